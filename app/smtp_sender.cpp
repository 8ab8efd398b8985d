#include "app/smtp_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zendo {

namespace {

// RFC 5322: a header line should hold at most 78 characters (and must hold at most 998).
constexpr size_t kFoldWidth = 78;
// RFC 2047: an encoded word is at most 75 characters; "=?UTF-8?B?" and "?=" take 12 of them.
constexpr size_t kEncodedWordLimit = 75;
constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v
            = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint8_t(bytes[i + 1]) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool IsPrintableAscii(std::string_view text) {
    return std::all_of(
        text.begin(), text.end(), [](char c) { return uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F; });
}

// The length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
size_t SequenceLength(uint8_t lead) {
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// The characters of the line that ends `text`, which started at `column`.
size_t LastLineLength(std::string_view text, size_t column) {
    const size_t fold = text.rfind("\r\n");
    return fold == std::string_view::npos ? column + text.size() : text.size() - fold - 2;
}

// The length of an RFC 2047 "B" word that carries `bytes` bytes.
size_t EncodedWordLength(size_t bytes) {
    return kWordStart.size() + (bytes + 2) / 3 * 4 + kWordEnd.size();
}

// RFC 2047 words for `utf8`, joined by folding white space, one word a line: each word at most
// 75 characters and each line within kFoldWidth when the first starts at `column` (the value
// begins with a fold when not even one character fits there). A word never splits a character,
// holds as many as its line has room for, and ends after a blank where one is near: a decoder
// that keeps the blank between two words (against RFC 2047) then shows two blanks rather than a
// word cut in two.
std::string EncodedWords(std::string_view utf8, size_t column) {
    std::string out;
    size_t start = 0;
    while (start < utf8.size()) {
        const size_t lead = std::min(utf8.size() - start, SequenceLength(uint8_t(utf8[start])));
        // The line is chosen first, so that the word gets the room of the line it goes on.
        if (start > 0 || column + EncodedWordLength(lead) > kFoldWidth) {
            out += "\r\n ";
            column = 1;
        }
        const size_t room = std::min(kEncodedWordLimit, kFoldWidth - column);
        // Four base64 characters carry three bytes.
        const size_t overhead = kWordStart.size() + kWordEnd.size();
        const size_t bytes = std::max(lead, (room - overhead) / 4 * 3);
        size_t end = start + lead;
        while (end < utf8.size()) {
            const size_t next = std::min(utf8.size(), end + SequenceLength(uint8_t(utf8[end])));
            if (next - start > bytes)
                break;
            end = next;
        }
        if (end < utf8.size()) {
            const size_t blank = utf8.substr(start, end - start).rfind(' ');
            if (blank != std::string_view::npos && blank + 1 >= (end - start) / 2)
                end = start + blank + 1;
        }
        std::string word(kWordStart);
        word += Base64(utf8.substr(start, end - start));
        word += kWordEnd;
        out += word;
        column += word.size();
        start = end;
    }
    return out;
}

// `text` folded (RFC 5322) before blanks so that no line passes kFoldWidth, the first starting
// at `column`: a line break goes before a run of blanks that a word follows, and the blanks
// begin the next line. False when a word does not fit on a line of its own.
bool FoldAtBlanks(std::string_view text, size_t column, std::string* out) {
    out->clear();
    size_t line = column;
    bool line_has_text = false;
    size_t start = 0;
    while (start < text.size()) {
        // A piece: a run of blanks (none at the start of the text) and the word after it.
        size_t word = text.find_first_not_of(' ', start);
        if (word == std::string_view::npos)
            word = text.size();
        size_t end = text.find(' ', word);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // Blanks that end the text stay on their line: a line of blanks alone is no fold.
        if (line_has_text && word < end && start < word && line + piece.size() > kFoldWidth) {
            *out += "\r\n";
            line = 0;
        }
        *out += piece;
        line += piece.size();
        line_has_text = true;
        if (line > kFoldWidth)
            return false;
        start = end;
    }
    return true;
}

// Printable ASCII that no decoder takes for an encoded word.
bool PlainHeaderText(std::string_view text) {
    return IsPrintableAscii(text) && text.find("=?") == std::string_view::npos;
}

std::string WithCrlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string MessageId(std::string_view maker_address) {
    std::random_device random;
    std::uniform_int_distribution<uint64_t> digits;
    char unique[64];
    std::snprintf(unique, sizeof unique, "%lld.%016llx", static_cast<long long>(std::time(nullptr)),
        static_cast<unsigned long long>(digits(random)));
    const size_t at = maker_address.rfind('@');
    const std::string_view domain = at == std::string_view::npos ? std::string_view("localhost")
                                                                 : maker_address.substr(at + 1);
    // Appended piece by piece: GCC 12 at -O3 takes "<" + std::string for an overlapping copy.
    std::string id = "<";
    id += unique;
    id += ".zendo@";
    id += domain;
    id += '>';
    return id;
}

const char* ContentTypeFor(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    static const std::pair<const char*, const char*> kTypes[] = {
        { ".txt", "text/plain" },
        { ".htm", "text/html" },
        { ".html", "text/html" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".bmp", "image/bmp" },
        { ".png", "image/png" },
        { ".zip", "application/zip" },
        { ".rar", "application/vnd.rar" },
        { ".pdf", "application/pdf" },
        { ".doc", "application/msword" },
        { ".rtf", "application/rtf" },
        { ".xls", "application/vnd.ms-excel" },
    };
    for (const auto& [suffix, type] : kTypes) {
        if (extension == suffix)
            return type;
    }
    return "application/octet-stream";
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, CurlDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, CurlDeleter>;

bool Append(SlistHandle& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        return false;
    list.release();
    list.reset(grown);
    return true;
}

struct Callbacks {
    const std::function<void()>* on_connected;
    const std::atomic<bool>* cancel;
    // What `on_connected` threw: carried past the client's C frames and thrown again after
    // the transfer has ended cleanly.
    std::exception_ptr failure;
};

// An attachment: its file, opened when the message is built (so that a file removed or renamed
// later still goes out whole), and read a piece at a time while the message goes out, exactly
// `size` bytes, the length it had when it was opened.
struct TAttachmentSource {
    std::string path;
    int fd = -1;
    uint64_t size = 0;
    uint64_t offset = 0;
    // Why reading stopped before the end: errno of the failed read, or the file got shorter.
    int read_error = 0;
    bool shrunk = false;

    TAttachmentSource() = default;
    TAttachmentSource(const TAttachmentSource&) = delete;
    TAttachmentSource& operator=(const TAttachmentSource&) = delete;
    ~TAttachmentSource() {
        if (fd >= 0)
            close(fd);
    }
};

// `path` opened for reading when it is a regular file; null otherwise. The open does not block
// (a path that became a named pipe does not hold up the send) and is checked on the descriptor.
std::unique_ptr<TAttachmentSource> OpenAttachment(const std::string& path) {
    auto source = std::make_unique<TAttachmentSource>();
    source->path = path;
    source->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source->fd < 0)
        return nullptr;
    struct stat status { };
    if (fstat(source->fd, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    source->size = uint64_t(status.st_size);
    return source;
}

size_t ReadAttachment(char* buffer, size_t size, size_t count, void* data) {
    auto* source = static_cast<TAttachmentSource*>(data);
    const size_t wanted = size_t(std::min<uint64_t>(size * count, source->size - source->offset));
    if (wanted == 0)
        return 0;
    for (;;) {
        const ssize_t got = pread(source->fd, buffer, wanted, off_t(source->offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            source->read_error = errno;
            return CURL_READFUNC_ABORT;
        }
        if (got == 0) {
            source->shrunk = true;
            return CURL_READFUNC_ABORT;
        }
        source->offset += uint64_t(got);
        return size_t(got);
    }
}

int SeekAttachment(void* data, curl_off_t offset, int origin) {
    auto* source = static_cast<TAttachmentSource*>(data);
    if (origin != SEEK_SET || offset < 0 || uint64_t(offset) > source->size)
        return CURL_SEEKFUNC_CANTSEEK;
    source->offset = uint64_t(offset);
    return CURL_SEEKFUNC_OK;
}

// The reason a send stopped in an attachment's read callback, or empty.
std::string AttachmentReadError(const std::vector<std::unique_ptr<TAttachmentSource>>& sources) {
    for (const auto& source : sources) {
        if (source->read_error != 0)
            return "Ek dosya okunamad\xC4\xB1: " + source->path + " ("
                + std::strerror(source->read_error) + ")";
        if (source->shrunk)
            return "Ek dosya g\xC3\xB6nderilirken k\xC4\xB1sald\xC4\xB1: " + source->path;
    }
    return {};
}

// The address without the blanks and control characters at its ends.
std::string_view TrimmedAddress(std::string_view address) {
    while (!address.empty() && uint8_t(address.front()) <= 0x20)
        address.remove_prefix(1);
    while (!address.empty() && uint8_t(address.back()) <= 0x20)
        address.remove_suffix(1);
    return address;
}

// RFC 5322 dot-atom text: atoms of `allowed` characters joined by single dots.
bool IsDotAtom(std::string_view text, bool (*allowed)(char)) {
    if (text.empty() || text.front() == '.' || text.back() == '.'
        || text.find("..") != std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [&](char c) { return c == '.' || allowed(c); });
}

bool IsAtomText(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool IsHostText(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A host name: labels of letters, digits and hyphens, none starting or ending with a hyphen.
bool IsHostName(std::string_view host) {
    if (host.size() > 253 || !IsDotAtom(host, &IsHostText))
        return false;
    size_t start = 0;
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos)
            end = host.size();
        const std::string_view label = host.substr(start, end - start);
        if (label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        start = end + 1;
    }
    return true;
}

int OnPrerequest(void* data, char*, char*, int, int) {
    auto* callbacks = static_cast<Callbacks*>(data);
    try {
        if (callbacks->on_connected != nullptr && *callbacks->on_connected)
            (*callbacks->on_connected)();
    } catch (...) {
        callbacks->failure = std::current_exception();
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* callbacks = static_cast<const Callbacks*>(data);
    return callbacks->cancel != nullptr && callbacks->cancel->load() ? 1 : 0;
}

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string HeaderSafeText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (uint8_t(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

std::string EncodeHeaderText(std::string_view utf8, size_t column) {
    std::string safe = HeaderSafeText(utf8);
    const size_t first = safe.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    safe = safe.substr(first, safe.find_last_not_of(' ') + 1 - first);
    std::string folded;
    if (PlainHeaderText(safe) && FoldAtBlanks(safe, column, &folded))
        return folded;
    return EncodedWords(safe, column);
}

std::string FormatMailbox(std::string_view name, std::string_view address, size_t column) {
    const std::string safe_name = HeaderSafeText(name);
    // Built by appending: GCC 12 at -O3 takes "<" + a temporary for an overlapping copy.
    std::string mailbox = "<";
    mailbox += HeaderSafeText(address);
    mailbox += '>';
    if (safe_name.find_first_not_of(' ') == std::string::npos)
        return mailbox;
    std::string phrase;
    bool folded = false;
    if (PlainHeaderText(safe_name)) {
        // A quoted string may be folded at its blanks like the rest of the header.
        std::string quoted = "\"";
        for (char c : safe_name) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += "\"";
        folded = FoldAtBlanks(quoted, column, &phrase);
    }
    if (!folded)
        phrase = EncodedWords(safe_name, column);
    // The address on the phrase's last line when it fits there, else on a line of its own.
    const bool fits = LastLineLength(phrase, column) + 1 + mailbox.size() <= kFoldWidth;
    return phrase + (fits ? " " : "\r\n ") + mailbox;
}

std::string FormatMailDate(std::time_t when) {
    static const char* const kDays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::tm local {};
    localtime_r(&when, &local);
    const long offset_minutes = local.tm_gmtoff / 60;
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
        kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
        local.tm_hour, local.tm_min, local.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60,
        magnitude % 60);
    return text;
}

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "Mesaj i\xC3\xA7in bellek yetmedi.";
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Mesaj g\xC3\xB6nderilirken beklenmeyen bir hata oldu.";
    }
}

std::string MailAddressProblem(std::string_view address) {
    const std::string_view trimmed = TrimmedAddress(address);
    if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return uint8_t(c) >= 0x80; }))
        return "E-posta adresinde T\xC3\xBCrk\xC3\xA7"
               "e harfler (\xC3\xA7, \xC4\x9F, \xC4\xB1, "
               "\xC4\xB0, \xC3\xB6, \xC5\x9F, \xC3\xBC) ya da ba\xC5\x9Fka alfabelerin "
               "harfleri olamaz. Adresinizi bu harfler olmadan, "
               "\xC3\xB6rne\xC4\x9Fin ad@alan.com gibi yaz\xC4\xB1n\xC4\xB1z.";
    const size_t at = trimmed.rfind('@');
    const bool fit = at != std::string_view::npos && trimmed.size() <= 254 && at <= 64
        && IsDotAtom(trimmed.substr(0, at), &IsAtomText) && IsHostName(trimmed.substr(at + 1));
    if (!fit)
        return "E-posta adresi ge\xC3\xA7"
               "erli de\xC4\x9Fil. Tek bir adresi, "
               "bo\xC5\x9Fluksuz ve ad@alan.com bi\xC3\xA7iminde yaz\xC4\xB1n\xC4\xB1z.";
    return {};
}

std::string AttachmentDisposition(std::string_view file_name) {
    const std::string head = "Content-Disposition: attachment;";
    const bool quotable = IsPrintableAscii(file_name)
        && file_name.find_first_of("\"\\") == std::string_view::npos
        && file_name.find("=?") == std::string_view::npos;
    const std::string quoted = head + " filename=\"" + std::string(file_name) + "\"";
    if (quotable && quoted.size() <= kFoldWidth)
        return quoted;
    // RFC 2231: attribute characters stay, every other byte is %XX; the value is cut into
    // numbered sections between characters, one a line.
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> characters;
    for (size_t i = 0; i < file_name.size();) {
        const size_t length = std::min(file_name.size() - i, SequenceLength(uint8_t(file_name[i])));
        std::string encoded;
        for (char c : file_name.substr(i, length)) {
            const uint8_t byte = uint8_t(c);
            const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z')
                || (byte >= 'a' && byte <= 'z')
                || (byte != 0 && std::strchr("!#$&+-.^_`|~", byte) != nullptr);
            if (plain) {
                encoded += c;
            } else {
                encoded += '%';
                encoded += kHex[byte >> 4];
                encoded += kHex[byte & 15];
            }
        }
        characters.push_back(std::move(encoded));
        i += length;
    }
    const std::string charset = "UTF-8''";
    std::string whole = head + " filename*=" + charset;
    for (const std::string& character : characters)
        whole += character;
    if (whole.size() <= kFoldWidth)
        return whole;
    std::string out = head;
    size_t next = 0;
    for (int section = 0; next < characters.size(); ++section) {
        std::string line = " filename*" + std::to_string(section) + "*=";
        if (section == 0)
            line += charset;
        // Room for the ";" that ends every section but the last.
        do {
            line += characters[next++];
        } while (
            next < characters.size() && line.size() + characters[next].size() + 1 <= kFoldWidth);
        out += (section > 0 ? ";\r\n" : "\r\n") + line;
    }
    return out;
}

TSmtpSender::TSmtpSender(TSmtpServer server)
    : server_(std::move(server)) { }

namespace {

TSendResult SendMessage(const TSmtpServer& server, const TMailMessage& message,
    const std::function<void()>& on_connected, const std::atomic<bool>* cancel) {
    TSendResult result;
    result.error = MailAddressProblem(message.from_address);
    if (!result.error.empty())
        return result;
    GlobalInitOnce();
    // The open attachments, read by the client's callbacks until the handles below are gone.
    std::vector<std::unique_ptr<TAttachmentSource>> sources;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        result.error = "libcurl could not be initialised";
        return result;
    }
    CURL* handle = curl.get();

    // The message: a multipart/mixed body of the text and the attachments.
    MimeHandle mime(curl_mime_init(handle));
    curl_mimepart* text = curl_mime_addpart(mime.get());
    const std::string body = WithCrlf(message.body);
    if (!mime || text == nullptr || curl_mime_data(text, body.data(), body.size()) != CURLE_OK
        || curl_mime_type(text, "text/plain; charset=UTF-8") != CURLE_OK
        || curl_mime_encoder(text, "quoted-printable") != CURLE_OK)
        throw std::bad_alloc();

    // Each file is opened now and streamed while the message goes out; none is read whole.
    for (const std::string& path_text : message.attachment_paths) {
        std::unique_ptr<TAttachmentSource> source = OpenAttachment(path_text);
        if (!source) {
            result.attachments_left_out.push_back(path_text);
            continue;
        }
        const std::filesystem::path path(path_text);
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr
            || curl_mime_data_cb(part, curl_off_t(source->size), &ReadAttachment, &SeekAttachment,
                   nullptr, source.get())
                != CURLE_OK
            || curl_mime_type(part, ContentTypeFor(path)) != CURLE_OK
            || curl_mime_encoder(part, "base64") != CURLE_OK)
            throw std::bad_alloc();
        curl_slist* part_headers
            = curl_slist_append(nullptr, AttachmentDisposition(path.filename().string()).c_str());
        if (part_headers == nullptr || curl_mime_headers(part, part_headers, 1) != CURLE_OK) {
            curl_slist_free_all(part_headers);
            throw std::bad_alloc();
        }
        sources.push_back(std::move(source));
        ++result.attachments_sent;
    }

    SlistHandle headers;
    const std::string maker = HeaderSafeText(server.maker_address);
    // The typed values are folded after their header's name.
    const std::string from = "From: ";
    const std::string subject = "Subject: ";
    const bool headers_ok = Append(headers, "Date: " + FormatMailDate(std::time(nullptr)))
        && Append(headers,
            from
                + FormatMailbox(
                    message.from_name, TrimmedAddress(message.from_address), from.size()))
        && Append(headers, "Sender: <" + maker + ">") && Append(headers, "To: <" + maker + ">")
        && Append(headers, subject + EncodeHeaderText(message.subject, subject.size()))
        && Append(headers, "Message-ID: " + MessageId(maker))
        && Append(headers, "MIME-Version: 1.0");
    SlistHandle recipients;
    if (!headers_ok || !Append(recipients, "<" + maker + ">"))
        throw std::bad_alloc();

    char error_text[CURL_ERROR_SIZE] = {};
    Callbacks callbacks { &on_connected, cancel, nullptr };
    const std::string url = "smtp://" + server.host + ":" + std::to_string(server.port);
    const std::string envelope_sender = "<" + maker + ">";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, envelope_sender.c_str());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &OnPrerequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &callbacks);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &callbacks);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(handle);
    if (callbacks.failure)
        std::rethrow_exception(callbacks.failure);
    if (code != CURLE_OK) {
        // An attachment that could not be read to its end says so; the client would only say
        // that a callback stopped the transfer.
        result.error = AttachmentReadError(sources);
        if (result.error.empty())
            result.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        result.attachments_sent = 0;
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

TSendResult TSmtpSender::Send(const TMailMessage& message,
    const std::function<void()>& on_connected, const std::atomic<bool>* cancel) const {
    // Nothing escapes to the caller's thread: a failure of any kind is a message not sent.
    try {
        return SendMessage(server_, message, on_connected, cancel);
    } catch (...) {
        TSendResult result;
        result.error = CurrentExceptionText();
        return result;
    }
}

} // namespace zendo
