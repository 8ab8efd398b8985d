"""An SMTP server for the tests of very large messages, which it does not keep.

Listens on 127.0.0.1 at a free port and prints the port on its first line of output. It takes
the dialogue of one message at a time; of the DATA phase it counts the bytes and keeps only the
first 64 KiB. When a message passes --limit bytes it answers 552 and closes the connection; a
message that ends before the limit is accepted. After each message (accepted or cut off) it
writes FOLDER/N.json with the count of bytes received, whether the message ended, and the first
bytes in base64. The server stops by itself after --lifetime seconds.
"""
import argparse
import asyncio
import base64
import json
import os

KEPT = 64 * 1024


class Session:
    def __init__(self, folder, limit, counter):
        self.folder = folder
        self.limit = limit
        self.counter = counter

    def save(self, received, head, ended):
        self.counter[0] += 1
        base = os.path.join(self.folder, str(self.counter[0]))
        with open(base + ".part", "w", encoding="utf-8") as out:
            json.dump({"received": received, "ended": ended,
                       "head": base64.b64encode(head).decode("ascii")}, out)
        os.rename(base + ".part", base + ".json")

    async def data(self, reader, writer):
        received = 0
        head = b""
        tail = b""
        while True:
            chunk = await reader.read(1 << 20)
            if not chunk:
                self.save(received, head, False)
                return False
            received += len(chunk)
            if len(head) < KEPT:
                head += chunk[:KEPT - len(head)]
            window = tail + chunk
            if window.endswith(b"\r\n.\r\n") or window == b".\r\n":
                self.save(received, head, True)
                writer.write(b"250 2.0.0 Message accepted\r\n")
                return True
            tail = window[-5:]
            if received > self.limit:
                self.save(received, head, False)
                writer.write(b"552 5.3.4 Message size exceeds fixed limit\r\n")
                await writer.drain()
                return False

    async def serve(self, reader, writer):
        writer.write(b"220 zendo-sink ESMTP\r\n")
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                verb = line[:4].upper()
                if verb in (b"EHLO", b"HELO"):
                    writer.write(b"250 zendo-sink\r\n")
                elif verb in (b"MAIL", b"RCPT", b"RSET", b"NOOP"):
                    writer.write(b"250 OK\r\n")
                elif verb == b"DATA":
                    writer.write(b"354 End data with <CR><LF>.<CR><LF>\r\n")
                    await writer.drain()
                    if not await self.data(reader, writer):
                        break
                elif verb == b"QUIT":
                    writer.write(b"221 Bye\r\n")
                    break
                else:
                    writer.write(b"502 Command not implemented\r\n")
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()


async def serve(folder, limit, lifetime):
    counter = [0]
    server = await asyncio.start_server(
        lambda r, w: Session(folder, limit, counter).serve(r, w), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.sleep(lifetime)
    server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--limit", type=int, default=16 << 20)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    asyncio.run(serve(args.folder, args.limit, args.lifetime))


if __name__ == "__main__":
    main()
