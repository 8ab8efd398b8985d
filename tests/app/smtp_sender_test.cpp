// The SMTP sender against a real SMTP server on the loopback interface: what arrives is parsed
// with Python's email package and compared header by header and byte by byte.
#include "app/smtp_sender.h"
#include "loopback_servers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zendo;
using namespace zendo::testing;

namespace {

// Converts to UTF-8, the encoding in which every text field of TMailMessage and every attachment
// path is handed to the sender here.
std::string Utf8(const QString& text) {
    return text.toStdString();
}

// Returns the bytes it was given once the file is open, so a test can compare a received part with
// exactly what it put on disk; when the file cannot be opened nothing is written and an empty
// array comes back.
QByteArray WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return bytes;
}

// The mailbox reports each MIME part's decoded payload as base64 text under "parts"; this turns
// part `index` back into raw bytes, with index 0 the body text and the attachments following in
// order.
QByteArray PartBytes(const QJsonObject& mail, int index) {
    return QByteArray::fromBase64(mail[QStringLiteral("parts")]
                                      .toArray()[index]
                                      .toObject()[QStringLiteral("bytes")]
                                      .toString()
                                      .toLatin1());
}

// The JSON description of part `index` (content type, charset, transfer encoding, file name, its
// own header facts), indexed the same way as PartBytes.
QJsonObject Part(const QJsonObject& mail, int index) {
    return mail[QStringLiteral("parts")].toArray()[index].toObject();
}

// What is wrong with a header value as EncodeHeaderText or FormatMailbox folded it, when its
// first line started at `column`: a line over 78 characters, an RFC 2047 word over 75 or one
// whose bytes are no whole UTF-8 text alone, or a word ended early inside a word of the text
// while its line had room for the next character. `decoded` gets the words' text.
QStringList HeaderValueFaults(const std::string& value, size_t column, QByteArray* decoded) {
    // Each fault is one readable sentence; an empty list means the value passed every check.
    QStringList faults;
    const QByteArray text = QByteArray::fromStdString(value);
    // Lines are split on LF alone so that a LF with no CR before it can be found and reported.
    const QList<QByteArray> lines = text.split('\n');
    struct Word {
        QByteArray bytes;
        qsizetype start_column;
    };
    std::vector<Word> words;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        // Every line but the last must have ended in CR LF; chop drops that last byte, the CR when
        // it is there, before any length is measured.
        if (n + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                faults << QStringLiteral("bare line feed");
            line.chop(1);
        }
        // Only the first line shares its row with the header name and colon, so only it starts at
        // `column`; continuation lines start at 0 and their leading blank counts toward the limit.
        const qsizetype offset = n == 0 ? qsizetype(column) : 0;
        // 78 is the line length RFC 5322 recommends, counted here without the CR LF.
        if (offset + line.size() > 78)
            faults << QStringLiteral("line %1 has %2 characters").arg(n).arg(offset + line.size());
        // Each search starts one past the last start, so every encoded word on the line is visited
        // in order, whatever text lies between them.
        for (qsizetype at = line.indexOf("=?UTF-8?B?"); at >= 0;
             at = line.indexOf("=?UTF-8?B?", at + 1)) {
            // The base64 payload begins ten characters after the start, so the closing "?=" is
            // looked for from there; a word with no end stops the scan of this line.
            const qsizetype end = line.indexOf("?=", at + 10);
            if (end < 0) {
                faults << QStringLiteral("unterminated word");
                break;
            }
            // The word with its delimiters; RFC 2047 limits an encoded word to 75 characters.
            const QByteArray word = line.mid(at, end + 2 - at);
            if (word.size() > 75)
                faults << QStringLiteral("word of %1 characters").arg(word.size());
            // The payload lies between the 10-character "=?UTF-8?B?" opening and the 2-character
            // "?=" ending and is decoded from base64 to the bytes it carries.
            const QByteArray bytes = QByteArray::fromBase64(line.mid(at + 10, end - at - 10));
            // A stateless decoder keeps no half character for a later call, so a word that starts
            // or ends inside a multi-byte UTF-8 sequence reports an error here instead of being
            // joined with its neighbour.
            QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString chars = strict.decode(bytes);
            if (strict.hasError())
                faults
                    << QStringLiteral("word %1 splits a character").arg(QString::fromLatin1(word));
            // The start column is where the word begins on its own line; the check below uses it
            // to tell whether a longer word would still have fitted.
            words.push_back({ bytes, offset + at });
            // Payloads are joined in order; callers compare the join with the original text, so
            // any character left outside the words, blanks included, is caught there.
            decoded->append(bytes);
        }
    }
    // A word that ends inside a word of the text must be full: the next character would not
    // have fitted in it.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const QByteArray& bytes = words[i].bytes;
        // A blank at the end of one word or the start of the next means the split falls between
        // words of the text, where ending early is allowed.
        if (bytes.endsWith(' ') || words[i + 1].bytes.startsWith(' '))
            continue;
        const QString following = QString::fromUtf8(words[i + 1].bytes);
        // The next character is one UTF-16 unit, or two when it is a surrogate pair, so a
        // four-byte character is measured whole.
        const QString next = following.left(following.at(0).isHighSurrogate() ? 2 : 1);
        // 12 counts "=?UTF-8?B?" and "?="; (n + 2) / 3 * 4 is the padded base64 length of n bytes.
        // Example: a word carrying 40 bytes followed by "ğ" (2 bytes) gives 12 + 44 / 3 * 4 = 12 +
        // 56 = 68, so a word starting at column 5 would end at 73 and the split counts as a fault.
        const qsizetype grown = 12 + (bytes.size() + next.toUtf8().size() + 2) / 3 * 4;
        // A fault only when the grown word stays within both the 75-character word limit and the
        // 78-column line, measured from the word's own start.
        if (grown <= 75 && words[i].start_column + grown <= 78)
            faults << QStringLiteral("word %1 ends early: \"%2\" | \"%3\"")
                          .arg(i)
                          .arg(QString::fromUtf8(bytes), QString::fromUtf8(words[i + 1].bytes));
    }
    return faults;
}

// Runs `work` in a child process whose address space may grow by no more than `room` bytes:
// the child's exit code, or 128 and the signal that ended it.
int RunWithMemoryRoom(unsigned long long room, const std::function<int()>& work) {
    // Flushes every stdio stream first, so text still buffered in this process is not copied into
    // the child and written twice.
    std::fflush(nullptr);
    // The limit is set only in the child, so the test process itself keeps its address space
    // unlimited by it.
    const pid_t child = fork();
    if (child == 0) {
        // VmSize in /proc/self/status is the current virtual address space in kB; the limit is
        // that size plus `room`, so `room` is what the work may add.
        unsigned long long size_kb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmSize:", 0) == 0)
                size_kb = std::stoull(line.substr(7));
        }
        const rlimit limit { rlim_t(size_kb * 1024 + room), rlim_t(size_kb * 1024 + room) };
        // 90 marks a child that could not read its size or set the limit, so the caller can tell
        // this apart from the work's own codes.
        if (size_kb == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(90);
        // 91 stays only if work() returns without assigning; 92 marks any exception leaving the
        // work.
        int code = 91;
        try {
            code = work();
        } catch (...) {
            code = 92;
        }
        std::fflush(nullptr);
        // _exit ends the child without running exit handlers or static destructors of the copied
        // test process; the flush above is what writes its output.
        _exit(code);
    }
    int status = 0;
    // -1 when fork failed or the wait did not return this child.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    // A normal exit gives the work's code; death by a signal gives 128 plus its number, as a shell
    // reports it, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// Each slot is one Qt Test case; a slot ending in _data supplies rows, and QTest runs the slot of
// the same name once per row, with QFETCH reading that row's columns. Most cases send to a fresh
// MailBox and read back what it stored.
class SmtpSenderTest : public QObject {
    Q_OBJECT

private slots:
    void turkishMessageWithAttachmentsArrivesWhole();
    void missingAttachmentIsLeftOutAndNamed();
    void typedLineBreaksStayInTheirHeader_data();
    void typedLineBreaksStayInTheirHeader();
    void longHeadersAreFoldedAndArriveWhole_data();
    void longHeadersAreFoldedAndArriveWhole();
    void encodedWordsFillTheirRoomWithWholeCharacters_data();
    void encodedWordsFillTheirRoomWithWholeCharacters();
    void unfitAddressIsRefusedBeforeConnecting_data();
    void unfitAddressIsRefusedBeforeConnecting();
    void fileNamesArriveExactlyInFoldedParameters_data();
    void fileNamesArriveExactlyInFoldedParameters();
    void largeAttachmentIsStreamed();
    void attachmentChangedWhileSendingIsNeverHalfSent_data();
    void attachmentChangedWhileSendingIsNeverHalfSent();
    void attachmentOfSeveralMegabytesArrivesWhole();
    void refusedSenderFailsAndNextSendSucceeds();
    void refusedConnectionFails();
    void exceptionInTheConnectedCallbackFailsTheSend();
};

void SmtpSenderTest::turkishMessageWithAttachmentsArrivesWhole() {
    MailBox box;
    // A port of 0 would mean the server never started, and every later check would test nothing.
    QVERIFY(box.server.Port() != 0);
    QTemporaryDir files;
    // The attachment name mixes Turkish capitals, dotted and dotless i and blanks, so it cannot go
    // as plain ASCII and must still arrive unchanged.
    const QString text_path = files.filePath(QStringLiteral("Şiir ve Güz ığdır İÇÖ.txt"));
    // Mixed CR LF and bare LF in a file's bytes must arrive untouched, unlike the body, whose line
    // ends are normalised.
    const QByteArray text_bytes = WriteFile(text_path, QStringLiteral("Ağaç\r\nkuş\n").toUtf8());
    QByteArray binary;
    // Since 7 is odd, i * 7 runs through all 256 byte values in the first 256 bytes; any text
    // treatment of the attachment would alter them.
    for (int i = 0; i < 3000; ++i)
        binary.append(char((i * 7 + i / 256) & 0xFF));
    const QString binary_path = files.filePath(QStringLiteral("resim.bin"));
    WriteFile(binary_path, binary);

    const QString name = QStringLiteral("Çağrı Işıkoğlu İçözü");
    const QString subject = QStringLiteral(
        "Öneri: ğüşıöç İĞÜŞÖÇ sözlüğe yeni kelimeler eklenmeli mi, yoksa eskileri mi "
        "düzeltilmeli? Uzun bir konu satırı");
    // "çok uzun satır " is 15 characters, so 40 repeats make a 600-character line, longer than any
    // quoted-printable line may be, which must still decode back byte for byte.
    const QString long_line = QString(QStringLiteral("çok uzun satır ")).repeated(40);
    // The line ".tek nokta" starts with a dot, which the SMTP data phase treats specially, and
    // "From satırı   " keeps trailing blanks; both must come back exactly as typed.
    const QString body = QStringLiteral("Merhaba,\n\nSözlükte “ığdır” yok.\n") + long_line
        + QStringLiteral("\n.tek nokta\nFrom satırı   \nSon satır: ğüşıöç İĞÜŞÖÇ");

    TMailMessage message;
    message.from_name = Utf8(name);
    message.from_address = "cagri@ornek.com.tr";
    message.subject = Utf8(subject);
    message.body = Utf8(body);
    message.attachment_paths = { Utf8(text_path), Utf8(binary_path) };
    int connected = 0;
    // The callback is counted to show the sender called it exactly once for this one send.
    const TSendResult result = TSmtpSender(box.Server()).Send(message, [&] { ++connected; });
    QVERIFY2(result.ok, result.error.c_str());
    QCOMPARE(result.attachments_sent, size_t(2));
    QCOMPARE(connected, 1);
    QCOMPARE(box.Count(), 1);

    const QJsonObject mail = box.Mail(1);
    QVERIFY(!mail.isEmpty());
    // The Python parser's defect list must be empty: every header and part was well formed to it.
    QCOMPARE(mail[QStringLiteral("defects")].toArray().size(), 0);
    const QJsonObject from = mail[QStringLiteral("from")].toArray()[0].toObject();
    QCOMPARE(from[QStringLiteral("name")].toString(), name);
    QCOMPARE(from[QStringLiteral("address")].toString(), QStringLiteral("cagri@ornek.com.tr"));
    const QJsonObject to = mail[QStringLiteral("to")].toArray()[0].toObject();
    // To and Sender carry the maker's fixed address, whatever the message holds.
    QCOMPARE(to[QStringLiteral("address")].toString(), QString::fromLatin1(kMakerMailAddress));
    const QJsonObject sender = mail[QStringLiteral("sender")].toArray()[0].toObject();
    QCOMPARE(sender[QStringLiteral("address")].toString(), QString::fromLatin1(kMakerMailAddress));
    const QJsonObject headers = mail[QStringLiteral("headers")].toObject();
    QCOMPARE(headers[QStringLiteral("Subject")].toString(), subject);
    QCOMPARE(headers[QStringLiteral("MIME-Version")].toString(), QStringLiteral("1.0"));
    QVERIFY(headers[QStringLiteral("Message-ID")].toString().startsWith(QLatin1Char('<')));
    QVERIFY(!mail[QStringLiteral("date")].toString().isEmpty());
    QStringList names;
    for (const QJsonValue& value : mail[QStringLiteral("header_names")].toArray())
        names << value.toString().toLower();
    // Each of these headers must appear exactly once, so none was doubled or split off from
    // another.
    for (const char* header :
        { "date", "from", "sender", "to", "subject", "message-id", "mime-version" })
        QCOMPARE(names.count(QString::fromLatin1(header)), 1);

    // Seven-bit lines of legal length in CR LF only.
    QVERIFY(!mail[QStringLiteral("eight_bit")].toBool());
    // The raw message must use CR LF only, and 998 characters is the hard line limit of RFC 5322
    // that no line may pass.
    QCOMPARE(mail[QStringLiteral("bare_line_feeds")].toInt(), 0);
    QVERIFY(mail[QStringLiteral("longest_line")].toInt() <= 998);

    QCOMPARE(mail[QStringLiteral("content_type")].toString(), QStringLiteral("multipart/mixed"));
    QCOMPARE(mail[QStringLiteral("parts")].toArray().size(), 3);
    const QJsonObject text_part = Part(mail, 0);
    QCOMPARE(text_part[QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
    QCOMPARE(text_part[QStringLiteral("charset")].toString(), QStringLiteral("utf-8"));
    QCOMPARE(text_part[QStringLiteral("transfer_encoding")].toString(),
        QStringLiteral("quoted-printable"));
    // The body comes back with each LF turned into CR LF, the one change the text part may show.
    QCOMPARE(PartBytes(mail, 0), body.toUtf8().replace("\n", "\r\n"));

    const QJsonObject text_file = Part(mail, 1);
    QCOMPARE(text_file[QStringLiteral("disposition")].toString(), QStringLiteral("attachment"));
    QCOMPARE(text_file[QStringLiteral("filename")].toString(),
        QStringLiteral("Şiir ve Güz ığdır İÇÖ.txt"));
    QCOMPARE(text_file[QStringLiteral("transfer_encoding")].toString(), QStringLiteral("base64"));
    // Attachments travel as base64, so their bytes come back exactly, mixed line ends included.
    QCOMPARE(PartBytes(mail, 1), text_bytes);
    const QJsonObject binary_file = Part(mail, 2);
    QCOMPARE(binary_file[QStringLiteral("filename")].toString(), QStringLiteral("resim.bin"));
    QCOMPARE(binary_file[QStringLiteral("content_type")].toString(),
        QStringLiteral("application/octet-stream"));
    QCOMPARE(PartBytes(mail, 2), binary);

    // The envelope names the maker as sender and only recipient.
    QFile envelope(box.folder.filePath(QStringLiteral("1.json")));
    QVERIFY(envelope.open(QIODevice::ReadOnly));
    const QJsonObject route = QJsonDocument::fromJson(envelope.readAll()).object();
    // The envelope's MAIL FROM is the maker's address rather than the user's from_address, and
    // RCPT TO lists the maker alone.
    QCOMPARE(route[QStringLiteral("mail_from")].toString(), QString::fromLatin1(kMakerMailAddress));
    QCOMPARE(route[QStringLiteral("rcpt_tos")].toArray(),
        QJsonArray({ QString::fromLatin1(kMakerMailAddress) }));
}

void SmtpSenderTest::missingAttachmentIsLeftOutAndNamed() {
    MailBox box;
    QTemporaryDir files;
    const QString gone = files.filePath(QStringLiteral("silindi.txt"));
    WriteFile(gone, "x");
    // Written and then removed, so the path names a file that existed in this folder but no longer
    // does.
    QFile::remove(gone);
    const QString kept = files.filePath(QStringLiteral("kaldı.zip"));
    const QByteArray kept_bytes = WriteFile(kept, QByteArray("PK\x03\x04 zip-ish", 13));
    // A directory and a named pipe are no files to attach (the pipe would block a reader).
    const QString folder = files.filePath(QStringLiteral("klasör"));
    QVERIFY(QDir().mkdir(folder));
    const QString pipe = files.filePath(QStringLiteral("boru"));
    // mkfifo returns 0 on success; the pipe now exists as a path that is no regular file.
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    TMailMessage message;
    message.from_address = "a@b.c";
    // The four paths in this order; the result reports the three left out in the same order.
    message.attachment_paths = { Utf8(gone), Utf8(kept), Utf8(folder), Utf8(pipe) };
    const TSendResult result = TSmtpSender(box.Server()).Send(message);
    QVERIFY2(result.ok, result.error.c_str());
    // Only the zip goes out, and the send still succeeds: the others are reported by path instead
    // of failing the whole message.
    QCOMPARE(result.attachments_sent, size_t(1));
    QCOMPARE(result.attachments_left_out,
        std::vector<std::string>({ Utf8(gone), Utf8(folder), Utf8(pipe) }));
    const QJsonObject mail = box.Mail(1);
    QCOMPARE(mail[QStringLiteral("parts")].toArray().size(), 2);
    QCOMPARE(Part(mail, 1)[QStringLiteral("filename")].toString(), QStringLiteral("kaldı.zip"));
    QCOMPARE(Part(mail, 1)[QStringLiteral("content_type")].toString(),
        QStringLiteral("application/zip"));
    QCOMPARE(PartBytes(mail, 1), kept_bytes);
    // An empty name gives the bare address.
    const QJsonObject from = mail[QStringLiteral("from")].toArray()[0].toObject();
    // With no from_name, From carries the bare address, which the parser reports with an empty
    // name.
    QCOMPARE(from[QStringLiteral("name")].toString(), QString());
    QCOMPARE(from[QStringLiteral("address")].toString(), QStringLiteral("a@b.c"));
}

// The expected columns show each typed line break replaced by blanks, one for each CR and each LF:
// "\r\n" becomes two blanks, a lone "\n" or "\r" one.
void SmtpSenderTest::typedLineBreaksStayInTheirHeader_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected_name");
    QTest::addColumn<QString>("expected_subject");
    QTest::newRow("subject with CR LF")
        << QStringLiteral("Ali") << QStringLiteral("ali@x.org")
        << QStringLiteral("Merhaba\r\nBcc: kurban@example.com") << QStringLiteral("Ali")
        << QStringLiteral("Merhaba  Bcc: kurban@example.com");
    QTest::newRow("Turkish subject with LF and an empty line")
        << QStringLiteral("Ali") << QStringLiteral("ali@x.org")
        << QStringLiteral("Şikâyet\n\nX-Evil: 1") << QStringLiteral("Ali")
        << QStringLiteral("Şikâyet  X-Evil: 1");
    QTest::newRow("name with LF") << QStringLiteral("Ali\nBcc: kurban@example.com")
                                  << QStringLiteral("ali@x.org") << QStringLiteral("Konu")
                                  << QStringLiteral("Ali Bcc: kurban@example.com")
                                  << QStringLiteral("Konu");
    QTest::newRow("Turkish name with CR")
        << QStringLiteral("Çağrı\rX-Evil: 1") << QStringLiteral("ali@x.org")
        << QStringLiteral("Konu") << QStringLiteral("Çağrı X-Evil: 1") << QStringLiteral("Konu");
    // A quoted, backslashed name must come back as typed, and a subject that merely looks like an
    // RFC 2047 word must arrive as that same literal text rather than being decoded.
    QTest::newRow("quotes and backslash in the name")
        << QStringLiteral("Ali \"Veli\" \\ Can") << QStringLiteral("ali@x.org")
        << QStringLiteral("=?UTF-8?B?SGk=?=") << QStringLiteral("Ali \"Veli\" \\ Can")
        << QStringLiteral("=?UTF-8?B?SGk=?=");
}

void SmtpSenderTest::typedLineBreaksStayInTheirHeader() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, subject);
    QFETCH(QString, expected_name);
    QFETCH(QString, expected_subject);
    MailBox box;
    TMailMessage message;
    message.from_name = Utf8(name);
    message.from_address = Utf8(address);
    message.subject = Utf8(subject);
    message.body = "Gövde";
    const TSendResult result = TSmtpSender(box.Server()).Send(message);
    QVERIFY2(result.ok, result.error.c_str());
    const QJsonObject mail = box.Mail(1);
    QStringList names;
    for (const QJsonValue& value : mail[QStringLiteral("header_names")].toArray())
        names << value.toString().toLower();
    // Neither typed header may appear as a header of its own, whichever field it was typed into.
    QVERIFY2(!names.contains(QStringLiteral("bcc")) && !names.contains(QStringLiteral("x-evil")),
        qPrintable(names.join(QLatin1Char(','))));
    QCOMPARE(names.count(QStringLiteral("from")), 1);
    QCOMPARE(names.count(QStringLiteral("subject")), 1);
    QCOMPARE(mail[QStringLiteral("headers")].toObject()[QStringLiteral("Subject")].toString(),
        expected_subject);
    const QJsonArray from = mail[QStringLiteral("from")].toArray();
    QCOMPARE(from.size(), 1);
    QCOMPARE(from[0].toObject()[QStringLiteral("name")].toString(), expected_name);
    // The body arrives as the UTF-8 of "Gövde", so no header text spilled into it.
    QCOMPARE(PartBytes(mail, 0), QStringLiteral("Gövde").toUtf8());
    // The route never changes: the maker alone receives it.
    QFile envelope(box.folder.filePath(QStringLiteral("1.json")));
    QVERIFY(envelope.open(QIODevice::ReadOnly));
    // One recipient in the envelope, whatever the typed fields held.
    QCOMPARE(QJsonDocument::fromJson(envelope.readAll())
                 .object()[QStringLiteral("rcpt_tos")]
                 .toArray()
                 .size(),
        1);
}

void SmtpSenderTest::longHeadersAreFoldedAndArriveWhole_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("subject");
    // The name goes as several RFC 2047 words, whose blanks Python's address parser keeps: it
    // is read by RFC 2047 alone.
    QTest::addColumn<bool>("name_in_words");
    // "sozluk " is 7 characters; 215 repeats give 1,505, cut to 1,500, so the subject ends in the
    // middle of a word.
    const QString word = QStringLiteral("sozluk ");
    const QString turkish = QStringLiteral("Sözlüğe “ığdır”, “çöğür” ve İĞNE eklensin ");
    // A 1,500-character run gives the folder no blank to break at.
    QTest::newRow("1,500 ASCII characters without a blank")
        << QStringLiteral("Ali") << QString(1500, QLatin1Char('x')) << false;
    QTest::newRow("1,500 ASCII characters in words")
        << QStringLiteral("Ali") << word.repeated(215).left(1500) << false;
    // Runs of blanks must survive folding, since the subject is compared exactly.
    QTest::newRow("ASCII words with runs of blanks")
        << QStringLiteral("Ali")
        << QStringLiteral("bir   iki  ").repeated(30) + QStringLiteral("son") << false;
    // The 90-letter word is longer than a 78-column line on its own.
    QTest::newRow("ASCII with a word longer than a line")
        << QStringLiteral("Ali")
        << QStringLiteral("bak: ") + QString(90, QLatin1Char('y')) + QStringLiteral(" tamam")
        << false;
    QTest::newRow("long Turkish subject")
        << QStringLiteral("Çağrı") << turkish.repeated(30).trimmed() << false;
    // 1,200 "ğ" make 2,400 UTF-8 bytes in a single word of the text, far more than one encoded
    // word can carry.
    QTest::newRow("Turkish subject with a 1,200-letter word")
        << QStringLiteral("Ali") << QStringLiteral("ğ").repeated(1200) + QStringLiteral(" son")
        << false;
    // name_in_words is false here, so the name as the address parser reads it is compared as well,
    // quotes included.
    QTest::newRow("long ASCII name in words")
        << QStringLiteral("Ali Veli Can \"Kara\" ").repeated(40) << QStringLiteral("Konu") << false;
    // Rows with name_in_words true skip the address parser's name and are checked only through the
    // RFC 2047 decoding.
    QTest::newRow("1,200 ASCII characters of name without a blank")
        << QString(1200, QLatin1Char('a')) << QStringLiteral("Konu") << true;
    QTest::newRow("long Turkish name")
        << QStringLiteral("Çağrı Işıkoğlu İçözü ").repeated(30).trimmed() << QStringLiteral("Konu")
        << true;
    QTest::newRow("Turkish words longer than a word's room")
        << QStringLiteral("Şemsiyecilerimizdenmişsiniz ğüşıöçĞÜŞİÖÇ ").repeated(12).trimmed()
        << QStringLiteral("ışıklandırılamayabilecekleri şemsiyeler ").repeated(10).trimmed()
        << true;
}

// The rows mix characters of different UTF-8 widths: one-byte ASCII, two-byte Turkish letters,
// three-byte quotation marks and four-byte characters, which take two UTF-16 units.
void SmtpSenderTest::encodedWordsFillTheirRoomWithWholeCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("şemsiye") << QStringLiteral("şemsiye ğüşıöç İĞÜŞÖÇ ").repeated(6);
    QTest::newRow("two-byte letters only") << QStringLiteral("ğ").repeated(200);
    QTest::newRow("three-byte quotes") << QStringLiteral("“ığdır” ‘çöğür’ ").repeated(12);
    QTest::newRow("four-byte characters") << QStringLiteral("a😀b😀 ş").repeated(20);
    QTest::newRow("one long word")
        << QStringLiteral("Çekoslovakyalılaştıramadıklarımızdanmışsınız").repeated(4);
}

void SmtpSenderTest::encodedWordsFillTheirRoomWithWholeCharacters() {
    QFETCH(QString, text);
    // Every start of a character against every column a header name can leave.
    for (int skip = 0; skip < 4; ++skip) {
        const QString value = text.mid(skip).trimmed();
        // Columns 0 to 70 stand for the widths a header name and its colon can leave on the first
        // line; HeaderValueFaults measures the first line from the same column.
        for (size_t column = 0; column <= 70; ++column) {
            QByteArray decoded;
            QStringList faults
                = HeaderValueFaults(EncodeHeaderText(Utf8(value), column), column, &decoded);
            // Joining the payloads must give back the whole value, so every character, blanks
            // included, has to sit inside some encoded word.
            if (decoded != value.toUtf8())
                faults << QStringLiteral("subject decodes to %1").arg(QString::fromUtf8(decoded));
            QVERIFY2(faults.isEmpty(),
                qPrintable(QStringLiteral("subject at column %1 from %2: ").arg(column).arg(skip)
                    + faults.join(QStringLiteral("; "))));

            decoded.clear();
            // The same checks for a From value built by FormatMailbox; its address is no encoded
            // word, so the payloads must still join to the name alone.
            const std::string mailbox = FormatMailbox(Utf8(value), "ali@x.org", column);
            faults = HeaderValueFaults(mailbox, column, &decoded);
            if (decoded != value.toUtf8())
                faults << QStringLiteral("name decodes to %1").arg(QString::fromUtf8(decoded));
            QVERIFY2(faults.isEmpty(),
                qPrintable(QStringLiteral("From at column %1 from %2: ").arg(column).arg(skip)
                    + faults.join(QStringLiteral("; "))));
        }
    }
}

// Accepted rows are plain ASCII addresses once the blanks around them are trimmed; each refused
// row's name says what its input holds.
void SmtpSenderTest::unfitAddressIsRefusedBeforeConnecting_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << QStringLiteral("ali@x.org") << true;
    QTest::newRow("blanks around it")
        << QStringLiteral("  ali.veli+sozluk@ornek-alan.com.tr\t") << true;
    QTest::newRow("Turkish letters") << QStringLiteral("çağrı@örnek.com.tr") << false;
    QTest::newRow("Turkish letter in the domain") << QStringLiteral("ali@şirket.com") << false;
    QTest::newRow("dotless i") << QStringLiteral("ılık@x.org") << false;
    QTest::newRow("CR LF and a header")
        << QStringLiteral("ali@x.org\r\nBcc: kurban@example.com") << false;
    QTest::newRow("blank inside") << QStringLiteral("ali veli@x.org") << false;
    QTest::newRow("two addresses") << QStringLiteral("ali@x.org, kurban@example.com") << false;
    QTest::newRow("angle brackets") << QStringLiteral("ali@x.org> <kurban@example.com") << false;
    QTest::newRow("no at sign") << QStringLiteral("ali") << false;
    QTest::newRow("no domain") << QStringLiteral("ali@") << false;
    QTest::newRow("no local part") << QStringLiteral("@x.org") << false;
    QTest::newRow("two at signs") << QStringLiteral("ali@veli@x.org") << false;
    QTest::newRow("dot at the end of the local part") << QStringLiteral("ali.@x.org") << false;
    QTest::newRow("empty domain label") << QStringLiteral("ali@x..org") << false;
    QTest::newRow("quote") << QStringLiteral("\"ali\"@x.org") << false;
    QTest::newRow("300 characters")
        << QString(290, QLatin1Char('a')) + QStringLiteral("@x.org") << false;
}

void SmtpSenderTest::unfitAddressIsRefusedBeforeConnecting() {
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    MailBox box;
    TMailMessage message;
    message.from_name = "Ali";
    message.from_address = Utf8(address);
    message.subject = "Konu";
    message.body = "Gövde";
    // MailAddressProblem returns empty text for a usable address and a reason otherwise; the send
    // must agree with it.
    QCOMPARE(MailAddressProblem(Utf8(address)).empty(), accepted);
    int connected = 0;
    const TSendResult result = TSmtpSender(box.Server()).Send(message, [&] { ++connected; });
    if (!accepted) {
        QVERIFY(!result.ok);
        QCOMPARE(result.error, MailAddressProblem(Utf8(address)));
        // No callback and no stored mail: the address is refused before any connection is made,
        // with exactly the reason MailAddressProblem gives.
        QCOMPARE(connected, 0);
        QCOMPARE(box.Count(), 0);
        return;
    }
    QVERIFY2(result.ok, result.error.c_str());
    const QJsonObject mail = box.Mail(1);
    QCOMPARE(mail[QStringLiteral("defects")].toArray().size(), 0);
    const QJsonArray from = mail[QStringLiteral("from")].toArray();
    QCOMPARE(from.size(), 1);
    // The address arrives with the blanks around it trimmed.
    QCOMPARE(from[0].toObject()[QStringLiteral("address")].toString(), address.trimmed());
    QVERIFY(!mail[QStringLiteral("eight_bit")].toBool());
}

// Quotes, semicolons, line breaks, percent signs and tabs in a name each try to end or be misread
// in the filename parameter; every one must arrive exactly as the file on disk is named.
void SmtpSenderTest::fileNamesArriveExactlyInFoldedParameters_data() {
    QTest::addColumn<QString>("file_name");
    QTest::newRow("long Turkish name")
        << QStringLiteral("Çağrı Işıkoğlu'nun sözlüğe önerdiği şemsiye, ığdır ve çöğür ")
                .repeated(3)
            + QStringLiteral("ekleri.txt");
    QTest::newRow("long ASCII name without blanks")
        << QString(200, QLatin1Char('x')) + QStringLiteral(".zip");
    QTest::newRow("short ASCII name") << QStringLiteral("resim 1.jpg");
    QTest::newRow("quotes and a backslash") << QStringLiteral("\"alıntı\" ve \\ işaret.txt");
    QTest::newRow("ASCII quotes") << QStringLiteral("a\"b\".txt");
    QTest::newRow("CR LF and a header") << QStringLiteral("x\r\nX-Evil: 1\r\n\r\n<b>kalın<b>.txt");
    QTest::newRow("a second parameter") << QStringLiteral("a.txt\"; filename=\"zararlı.exe");
    QTest::newRow("semicolon") << QStringLiteral("a; filename=b.exe");
    QTest::newRow("encoded-word look") << QStringLiteral("=?UTF-8?B?SGk=?=.txt");
    QTest::newRow("percent and apostrophe") << QStringLiteral("%41 it's 100%.txt");
    QTest::newRow("tab") << QStringLiteral("sekme\tvar.txt");
}

void SmtpSenderTest::fileNamesArriveExactlyInFoldedParameters() {
    QFETCH(QString, file_name);
    MailBox box;
    QTemporaryDir files;
    const QString path = files.filePath(file_name);
    const QByteArray bytes = WriteFile(path, "içerik");
    // The file must really exist under the odd name, or the send would leave it out and test
    // nothing.
    QVERIFY(QFile::exists(path));
    TMailMessage message;
    message.from_address = "a@b.c";
    message.attachment_paths = { Utf8(path) };
    const TSendResult result = TSmtpSender(box.Server()).Send(message);
    QVERIFY2(result.ok, result.error.c_str());
    QCOMPARE(result.attachments_sent, size_t(1));
    const QJsonObject mail = box.Mail(1);
    QCOMPARE(mail[QStringLiteral("defects")].toArray().size(), 0);
    QCOMPARE(mail[QStringLiteral("parts")].toArray().size(), 2);
    const QJsonObject part = Part(mail, 1);
    QCOMPARE(part[QStringLiteral("filename")].toString(), file_name);
    QCOMPARE(part[QStringLiteral("disposition")].toString(), QStringLiteral("attachment"));
    QCOMPARE(PartBytes(mail, 1), bytes);
    // Even with a long name folded into parameters, no header line of the part may pass 78
    // columns.
    QVERIFY2(part[QStringLiteral("longest_header_line")].toInt() <= 78,
        qPrintable(QString::number(part[QStringLiteral("longest_header_line")].toInt())));
    QCOMPARE(part[QStringLiteral("encoded_word_faults")].toArray(), QJsonArray());
    QStringList names;
    for (const QJsonValue& name : part[QStringLiteral("header_names")].toArray())
        names << name.toString();
    names.sort();
    // The part has exactly these three headers, so nothing in the name became a header of its own.
    QCOMPARE(names,
        QStringList({ QStringLiteral("content-disposition"),
            QStringLiteral("content-transfer-encoding"), QStringLiteral("content-type") }));
    QVERIFY(!mail[QStringLiteral("eight_bit")].toBool());
}

void SmtpSenderTest::largeAttachmentIsStreamed() {
    // A 4 GiB file of which only the first bytes are written, sent by a process that may take
    // 1 GiB more memory: the file goes out a piece at a time until the server, which keeps only
    // the count and the first bytes, refuses the message once 8 MiB have come.
    QTemporaryDir folder;
    // The sink is given the folder for its report and a limit of 8 << 20 = 8,388,608 bytes, past
    // which it refuses the message.
    LoopbackServer counted(
        "smtp_sink.py", { folder.path(), QStringLiteral("--limit"), QString::number(8 << 20) });
    QVERIFY(counted.Port() != 0);
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("büyük.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The marker is 15 bytes, a multiple of 3, so its base64 is 20 characters with no padding and
    // the zero bytes after it encode as plain 'A's.
    const QByteArray marker("ZENDO4GBSPARSE!");
    QCOMPARE(file.write(marker), qint64(marker.size()));
    // Growing the file to 4 GiB after 15 written bytes leaves the rest reading as zero bytes.
    QVERIFY(file.resize(qint64(4) << 30));
    file.close();

    TSmtpServer server;
    server.host = "127.0.0.1";
    server.port = counted.Port();
    TMailMessage message;
    message.from_address = "a@b.c";
    message.body = "Büyük bir ek.";
    message.attachment_paths = { Utf8(path) };
    // With the address space limited to 1 << 30 bytes more, the child cannot hold the 4 GiB file
    // at once; a crash shows up as 128 plus a signal instead of 0.
    const int code = RunWithMemoryRoom(1ULL << 30, [&] {
        const TSendResult result = TSmtpSender(server).Send(message);
        std::fprintf(stderr, "send: ok %d, error \"%s\"\n", int(result.ok), result.error.c_str());
        // 0 means a failed send with an error text, the outcome expected since the sink refuses; 1
        // means success and 2 a failure with no text.
        return result.ok ? 1 : result.error.empty() ? 2 : 0;
    });
    QCOMPARE(code, 0);
    QFile report(folder.filePath(QStringLiteral("1.json")));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QJsonObject received = QJsonDocument::fromJson(report.readAll()).object();
    // More than 8 MiB reached the server, and "ended" false shows the message never came to its
    // end.
    QVERIFY(received[QStringLiteral("received")].toDouble() > 8 << 20);
    QVERIFY(!received[QStringLiteral("ended")].toBool());
    const QByteArray head
        = QByteArray::fromBase64(received[QStringLiteral("head")].toString().toLatin1());
    // The attachment's base64 starts on its own line with the marker's 20 characters and then
    // zero-byte groups, eight 'A's for six zero bytes, so the file's first bytes went first.
    QVERIFY(head.contains("\r\n" + marker.toBase64() + "AAAAAAAA"));
}

// Only a file cut short fails; a removed file or one grown at its end still arrives as it was when
// the message was built.
void SmtpSenderTest::attachmentChangedWhileSendingIsNeverHalfSent_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("removed") << QStringLiteral("remove") << true;
    QTest::newRow("grown") << QStringLiteral("grow") << true;
    QTest::newRow("cut short") << QStringLiteral("shrink") << false;
}

void SmtpSenderTest::attachmentChangedWhileSendingIsNeverHalfSent() {
    QFETCH(QString, change);
    QFETCH(bool, delivered);
    MailBox box;
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("değişen.txt"));
    // 200,000 'a' followed by "son", 200,003 bytes in all.
    const QByteArray bytes = WriteFile(path, QByteArray(200000, 'a') + "son");
    TMailMessage message;
    message.from_address = "a@b.c";
    message.attachment_paths = { Utf8(path) };
    // The file changes once the server has greeted, before the message goes out.
    const TSendResult result = TSmtpSender(box.Server()).Send(message, [&] {
        QFile file(path);
        if (change == QStringLiteral("remove")) {
            file.remove();
        } else if (change == QStringLiteral("grow")) {
            if (file.open(QIODevice::Append))
                file.write("eklenen");
        } else {
            // 1,000 bytes are left, fewer than the 200,003 the message was built with.
            file.resize(1000);
        }
    });
    QCOMPARE(result.ok, delivered);
    if (!delivered) {
        // The error text names the file and says it got shorter while being sent.
        QCOMPARE(QString::fromStdString(result.error),
            QStringLiteral("Ek dosya gönderilirken kısaldı: ") + path);
        // A short wait gives the server time to store anything that did arrive, so the zero count
        // means nothing was delivered.
        QTest::qWait(300);
        QCOMPARE(box.Count(), 0);
        return;
    }
    // The file as it was when the message was built.
    QVERIFY2(result.ok, result.error.c_str());
    // Part 1 equals the bytes written before the change, without the appended text.
    QCOMPARE(PartBytes(box.Mail(1), 1), bytes);
}

void SmtpSenderTest::attachmentOfSeveralMegabytesArrivesWhole() {
    MailBox box;
    QTemporaryDir files;
    QByteArray bytes;
    // 3 << 20 is 3,145,728 bytes, a multiple of 3; adding 17 gives 3,145,745, which leaves 2 bytes
    // over, so the base64 ends with a padded group.
    bytes.reserve(3 << 20);
    uint32_t state = 12345;
    while (bytes.size() < (3 << 20) + 17) {
        // A fixed-seed linear congruential step gives the same pseudo-random bytes on every run;
        // the state wraps at 32 bits and its top byte is kept.
        state = state * 1103515245u + 12345u;
        bytes.append(char(state >> 24));
    }
    const QString path = files.filePath(QStringLiteral("veri.bin"));
    WriteFile(path, bytes);
    TMailMessage message;
    message.from_address = "a@b.c";
    // The same path twice: each attachment is read on its own, and both parts must arrive whole.
    message.attachment_paths = { Utf8(path), Utf8(path) };
    const TSendResult result = TSmtpSender(box.Server()).Send(message);
    QVERIFY2(result.ok, result.error.c_str());
    QCOMPARE(result.attachments_sent, size_t(2));
    const QJsonObject mail = box.Mail(1);
    QCOMPARE(PartBytes(mail, 1), bytes);
    QCOMPARE(PartBytes(mail, 2), bytes);
}

void SmtpSenderTest::longHeadersAreFoldedAndArriveWhole() {
    QFETCH(QString, name);
    QFETCH(QString, subject);
    QFETCH(bool, name_in_words);
    MailBox box;
    TMailMessage message;
    message.from_name = Utf8(name);
    message.from_address = "ali@x.org";
    message.subject = Utf8(subject);
    message.body = "Gövde";
    const TSendResult result = TSmtpSender(box.Server()).Send(message);
    QVERIFY2(result.ok, result.error.c_str());
    const QJsonObject mail = box.Mail(1);
    QVERIFY(!mail.isEmpty());
    QCOMPARE(mail[QStringLiteral("defects")].toArray().size(), 0);
    QCOMPARE(mail[QStringLiteral("encoded_word_faults")].toArray(), QJsonArray());
    QCOMPARE(
        mail[QStringLiteral("headers")].toObject()[QStringLiteral("Subject")].toString(), subject);
    // from_rfc2047 is the From header decoded by RFC 2047 alone, which holds for every row,
    // including those whose name the address parser returns with extra blanks.
    const QJsonObject decoded = mail[QStringLiteral("from_rfc2047")].toObject();
    QCOMPARE(decoded[QStringLiteral("name")].toString(), name);
    QCOMPARE(decoded[QStringLiteral("address")].toString(), QStringLiteral("ali@x.org"));
    const QJsonArray from = mail[QStringLiteral("from")].toArray();
    QCOMPARE(from.size(), 1);
    QCOMPARE(from[0].toObject()[QStringLiteral("address")].toString(), QStringLiteral("ali@x.org"));
    if (!name_in_words)
        QCOMPARE(from[0].toObject()[QStringLiteral("name")].toString(), name);
    // Folded: no line of ours longer than RFC 5322 asks, no line of the message longer than it
    // allows.
    QVERIFY(!mail[QStringLiteral("eight_bit")].toBool());
    QVERIFY(mail[QStringLiteral("longest_line")].toInt() <= 998);
    // For each header, the longest physical line the mailbox found in it.
    const QJsonObject longest = mail[QStringLiteral("longest_header_lines")].toObject();
    for (const QString& header : { QStringLiteral("from"), QStringLiteral("subject") })
        QVERIFY2(longest[header].toInt() <= 78,
            qPrintable(header + QLatin1Char(' ') + QString::number(longest[header].toInt())));
    QStringList names;
    for (const QJsonValue& value : mail[QStringLiteral("header_names")].toArray())
        names << value.toString().toLower();
    QCOMPARE(names.count(QStringLiteral("subject")), 1);
    QCOMPARE(names.count(QStringLiteral("from")), 1);
    QCOMPARE(PartBytes(mail, 0), QStringLiteral("Gövde").toUtf8());
}

void SmtpSenderTest::refusedSenderFailsAndNextSendSucceeds() {
    // The server refuses senders once; the first send gets a 550 reply and the second is accepted,
    // so the same sender object still works after a refusal.
    MailBox box({ QStringLiteral("--refuse-senders"), QStringLiteral("1") });
    TMailMessage message;
    message.from_address = "a@b.c";
    message.body = "bir";
    const TSmtpSender sender(box.Server());
    int connected = 0;
    const TSendResult refused = sender.Send(message, [&] { ++connected; });
    QVERIFY(!refused.ok);
    QVERIFY2(QString::fromStdString(refused.error).contains(QStringLiteral("550")),
        refused.error.c_str());
    // The callback ran even though the send failed, so it comes before the sender is refused.
    QCOMPARE(connected, 1);
    QCOMPARE(box.Count(), 0);

    message.body = "iki";
    const TSendResult accepted = sender.Send(message, [&] { ++connected; });
    QVERIFY2(accepted.ok, accepted.error.c_str());
    // The callback ran again for the second send, once per send.
    QCOMPARE(connected, 2);
    QCOMPARE(box.Count(), 1);
    QCOMPARE(PartBytes(box.Mail(1), 0), QByteArray("iki"));
}

void SmtpSenderTest::refusedConnectionFails() {
    TSmtpServer nowhere;
    nowhere.host = "127.0.0.1";
    // Nothing listens on this loopback port, so the connection is refused.
    nowhere.port = UnusedPort();
    TMailMessage message;
    message.from_address = "a@b.c";
    int connected = 0;
    const TSendResult result = TSmtpSender(nowhere).Send(message, [&] { ++connected; });
    QVERIFY(!result.ok);
    QVERIFY(!result.error.empty());
    // No callback: it runs only after a server has been reached, which never happened here.
    QCOMPARE(connected, 0);
}

void SmtpSenderTest::exceptionInTheConnectedCallbackFailsTheSend() {
    // The callback runs inside the client's C code: its exception is carried past it and the
    // send fails with its text, instead of unwinding through frames that cannot be unwound.
    MailBox box;
    TMailMessage message;
    message.from_address = "a@b.c";
    message.body = "bir";
    const TSmtpSender sender(box.Server());
    const TSendResult failed
        = sender.Send(message, [] { throw std::runtime_error("durum yazılamadı"); });
    QVERIFY(!failed.ok);
    QCOMPARE(QString::fromStdString(failed.error), QStringLiteral("durum yazılamadı"));
    // A short wait so that a message, had one gone out, would be stored before counting.
    QTest::qWait(200);
    QCOMPARE(box.Count(), 0);
    // The same sender delivers normally after the exception.
    const TSendResult sent = sender.Send(message);
    QVERIFY2(sent.ok, sent.error.c_str());
    QCOMPARE(box.Count(), 1);
}

// QTEST_GUILESS_MAIN gives a main with a QCoreApplication and no widgets, enough for sockets and
// child processes.
QTEST_GUILESS_MAIN(SmtpSenderTest)
#include "smtp_sender_test.moc"
