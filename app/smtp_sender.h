// TSmtpSender: one message to the maker over SMTP through libcurl, and the message itself:
// RFC 5322 headers with RFC 2047 words for Turkish text, a quoted-printable UTF-8 body and
// base64 attachments named per RFC 2231, read from their files a piece at a time while they go
// out. Free of Qt widgets, so it can be tested alone.
// Thread-safety: a TSmtpSender holds only its server settings; Send may run on any thread,
// blocks until the server has answered or the connection failed, and throws nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zendo {

// The maker's mail server and address. The server is the machine's own mail transfer agent, as
// with Unix mail programs; it relays the message to the maker.
inline constexpr char kMakerMailHost[] = "localhost";
inline constexpr uint16_t kMakerMailPort = 25;
inline constexpr char kMakerMailAddress[] = "korvan@localhost";

struct TSmtpServer {
    std::string host = kMakerMailHost;
    uint16_t port = kMakerMailPort;
    // The envelope sender, the Sender header and the only recipient.
    std::string maker_address = kMakerMailAddress;
};

// A message as the user typed it, in UTF-8.
struct TMailMessage {
    std::string from_name;
    // Blanks and control characters at its ends do not count; MailAddressProblem says whether
    // the rest can be sent.
    std::string from_address;
    std::string subject;
    // Lines end in LF, CR LF or CR.
    std::string body;
    // Files to attach in this order, spelt as the file system spells them (the mail names each
    // by its last component, taken for UTF-8). A path that is no longer a regular file that can
    // be opened is left out, and named in TSendResult::attachments_left_out.
    std::vector<std::string> attachment_paths;
};

struct TSendResult {
    bool ok = false;
    // Why the message did not go when !ok: the client's error text, or one of the sender's own
    // (an unfit address, an attachment that could not be read to its end), in Turkish.
    std::string error;
    size_t attachments_sent = 0;
    // The attachment paths that were left out of the message, in list order (also when !ok).
    std::vector<std::string> attachments_left_out;
};

class TSmtpSender {
public:
    explicit TSmtpSender(TSmtpServer server = {});

    const TSmtpServer& Server() const { return server_; }

    // Connects, sends `message` to the maker and disconnects, also after a failure.
    // `on_connected` runs on the calling thread once the server has accepted the connection and
    // greeted, before the message goes out. Setting `*cancel` aborts within about a second.
    TSendResult Send(const TMailMessage& message, const std::function<void()>& on_connected = {},
        const std::atomic<bool>* cancel = nullptr) const;

private:
    TSmtpServer server_;
};

// The error text of a send that ended in the exception now being handled: its own text, or
// Turkish words where it has none a user could read (out of memory, an unknown exception).
// Requires: called inside a catch block.
std::string CurrentExceptionText();

// Empty when `address`, without the blanks and control characters at its ends, is one address
// that the From header can carry as it is (local@domain of ASCII letters, digits and the signs
// RFC 5322 allows there); else the reason, in Turkish words for the user.
std::string MailAddressProblem(std::string_view address);

// The pieces of the header, for the sender and its tests.

// `text` with every control character (CR and LF among them) turned into a blank, so that no
// typed text can start a header line of its own.
std::string HeaderSafeText(std::string_view text);
// Header values are folded so that every line holds at most 78 characters; `column` is the
// length of what comes before the value on its first line ("Subject: " is 9).
//
// Unstructured header text (a subject), without blanks at its ends: printable ASCII as it is,
// folded at its blanks; other text, or a word too long for a line, as RFC 2047 "B" words of at
// most 75 characters, one a line, never splitting a character.
std::string EncodeHeaderText(std::string_view utf8, size_t column = 0);
// A mailbox for From: "name" <address>, the name quoted (and folded at its blanks) or
// RFC 2047-encoded as above; only the address when the name is blank.
// Requires: MailAddressProblem(address) is empty.
std::string FormatMailbox(std::string_view name, std::string_view address, size_t column = 0);
// The Date header value, e.g. "Tue, 05 Mar 2024 14:07:09 +0300", in local time.
std::string FormatMailDate(std::time_t when);
// Content-Disposition of an attachment: filename="name" for a printable ASCII name without
// quotes, backslashes or "=?" that fits on the line; else the RFC 2231 form
// filename*=UTF-8''percent-encoded, split when it is long into filename*0*=UTF-8''...;
// filename*1*=... on lines of at most 78 characters, never inside a character.
std::string AttachmentDisposition(std::string_view file_name);

} // namespace zendo
