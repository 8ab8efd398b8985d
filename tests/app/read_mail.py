"""Parses a message saved by smtp_server.py with Python's email package and prints, as JSON,
its headers (raw and decoded), the addresses, every part with its decoded bytes in base64, and
facts about its lines."""
import base64
import email
import email.header
import email.quoprimime
import email.policy
import email.utils
import json
import re
import sys

ENCODED_WORD = re.compile(r"=\?([^?\s]+)\?([bBqQ])\?([^?\s]*)\?=")


def addresses(message, name):
    header = message[name]
    if header is None:
        return []
    return [{"name": a.display_name, "address": a.addr_spec} for a in header.addresses]


def rfc2047_mailbox(message, name):
    """The first header `name` as RFC 2047 reads it: the blanks between two encoded words are no
    part of the text (Python 3.11's address parser keeps them in a display name)."""
    for header, raw in message.raw_items():
        if header.lower() == name.lower():
            unfolded = raw.replace("\r", "").replace("\n", "")
            text = str(email.header.make_header(email.header.decode_header(unfolded)))
            display_name, address = email.utils.parseaddr(text)
            return {"name": display_name, "address": address}
    return None


def longest_header_lines(head):
    """The longest line of each header of the raw header block, continuation lines included,
    by lower-case header name."""
    longest = {}
    name = None
    for line in head.split(b"\r\n"):
        if line[:1] not in (b" ", b"\t"):
            name = line.split(b":", 1)[0].decode("latin-1").lower()
        longest[name] = max(longest.get(name, 0), len(line))
    return longest


def header_lines(items):
    """The lines of header fields given as (name, raw value) pairs, folded as they arrived."""
    lines = []
    for name, raw in items:
        lines.extend((name + ": " + raw.lstrip(" \t")).split("\r\n"))
    return lines


def encoded_word_faults(items):
    """What is wrong with the RFC 2047 words of the header fields, each word taken alone: a word
    longer than 75 characters, or one whose bytes are no whole text in its charset (a character
    split between two words)."""
    faults = []
    for name, raw in items:
        for match in ENCODED_WORD.finditer(raw):
            word, charset, encoding, text = match.group(0), *match.groups()
            if len(word) > 75:
                faults.append(f"{name}: {len(word)} characters: {word}")
            try:
                if encoding in "bB":
                    data = base64.b64decode(text, validate=True)
                else:
                    data = email.quoprimime.header_decode(text).encode("latin-1")
                data.decode(charset, "strict")
            except (ValueError, LookupError) as error:
                faults.append(f"{name}: {word}: {error}")
    return faults


def main():
    raw = open(sys.argv[1], "rb").read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    head = raw.split(b"\r\n\r\n", 1)[0]
    lines = raw.split(b"\r\n")
    parts = []
    for part in message.iter_parts() if message.is_multipart() else [message]:
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "disposition": part.get_content_disposition(),
            "filename": part.get_filename(),
            "bytes": base64.b64encode(payload).decode("ascii"),
            "header_names": [name.lower() for name in part.keys()],
            "longest_header_line": max(len(line) for line in header_lines(part.raw_items())),
            "encoded_word_faults": encoded_word_faults(part.raw_items()),
        })
    print(json.dumps({
        # Header names as they start lines of the raw header: continuation lines are skipped.
        "header_names": [line.split(b":", 1)[0].decode("latin-1")
                         for line in head.split(b"\r\n") if line[:1] not in (b" ", b"\t")],
        "headers": {name: str(message[name]) for name in message.keys()},
        "defects": [str(d) for d in message.defects],
        "from": addresses(message, "From"),
        "from_rfc2047": rfc2047_mailbox(message, "From"),
        "to": addresses(message, "To"),
        "sender": addresses(message, "Sender"),
        "date": message["Date"].datetime.isoformat() if message["Date"] else None,
        "content_type": message.get_content_type(),
        "parts": parts,
        "longest_line": max(len(line) for line in lines),
        "longest_header_lines": longest_header_lines(head),
        "encoded_word_faults": encoded_word_faults(message.raw_items()),
        "bare_line_feeds": raw.replace(b"\r\n", b"").count(b"\n"),
        "eight_bit": any(byte > 127 for byte in raw),
    }, ensure_ascii=False))


if __name__ == "__main__":
    main()
