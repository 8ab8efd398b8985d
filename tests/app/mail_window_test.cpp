// The mail window: its texts and colours, the status messages of a send in order, the checks
// before a send, failures of a real loopback SMTP server shown in a box with a later send
// succeeding, and the handlers of its keys, list and menu.
#include "accessible_names.h"
#include "app/mail_window.h"
#include "controls/mspedbtn.h"
#include "loopback_servers.h"
#include "support/gui_support.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <new>
#include <stdexcept>

using namespace zendo;
using namespace zendo::testing;

namespace {

// The exact status texts a send emits through StatusChanged, in the order they appear. Each test
// that spies on the statuses sees kDurum first and kChecking second; the tests then tell success,
// failure and offline apart by what follows, if anything.
const QString kDurum = QStringLiteral("Durum:");
const QString kChecking = QStringLiteral("Bağlantı durumu kontrol ediliyor");
const QString kConnecting = QStringLiteral("Bağlantı kuruluyor...");
const QString kSent = QStringLiteral("Mesaj başarıyla gönderildi...");
const QString kOffline = QStringLiteral("İnternet bağlantısı bulunamadı.");

// Builds settings whose connection check returns a fixed state instead of probing the network.
// Tests reach the offline branch by passing csOffline; an empty server ({}) suits tests that never
// send.
TMailSettings SettingsFor(
    const TSmtpServer& server, TConnectionState state = TConnectionState::csOnline) {
    TMailSettings settings;
    settings.server = server;
    // The state is captured by value, so the returned settings keep working after this function
    // returns.
    settings.connection_check = [state] { return state; };
    return settings;
}

// The tests read a field's background through the palette's Base role, both for the idle colour
// and for the colour a field takes on focus.
QColor BaseColor(QWidget* widget) {
    return widget->palette().color(QPalette::Base);
}

// A shown, active mail window with handles on its parts.
struct MailWindow {
    // The window has no parent, so it is top-level. It is shown and activated, and ready records
    // whether activation finished in time.
    explicit MailWindow(const TMailSettings& settings)
        : window(nullptr, settings) {
        window.show();
        window.activateWindow();
        // qWaitForWindowActive returns false on timeout instead of failing the test, so every test
        // checks ready before relying on focus or keys.
        ready = QTest::qWaitForWindowActive(&window);
    }
    // Looks a child up by objectName and type; the result is null when no child of that type has
    // that name.
    template <typename T> T* Find(const char* name) {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    QListWidget* List() { return Find<QListWidget>("ListBox1"); }
    QPlainTextEdit* Memo() { return Find<QPlainTextEdit>("mesaj"); }
    void ClickSend() { QTest::mouseClick(Find<TMSpedBtn>("Button1"), Qt::LeftButton); }
    // The named action must exist: the result of findChild is used without a check.
    void Trigger(const char* action) {
        window.findChild<QAction*>(QString::fromLatin1(action))->trigger();
    }

    Tmail_yolla window;
    bool ready = false;
};

// Collects the first argument of each recorded StatusChanged call in emission order. Comparing the
// result with a QStringList checks both the sequence and the count of statuses.
QStringList Statuses(const QSignalSpy& spy) {
    QStringList texts;
    for (const QList<QVariant>& call : spy)
        texts << call[0].toString();
    return texts;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the test slot of the
// same name.
class MailWindowTest : public QObject {
    Q_OBJECT

private slots:
    void textsAndColours();
    void accessibleNames();
    void sendShowsStatusesAndDelivers();
    void vanishedAttachmentIsNamedNotSuccess();
    void workerExceptionReachesTheBox_data();
    void workerExceptionReachesTheBox();
    void unfitAddressIsRefusedWithFocus_data();
    void unfitAddressIsRefusedWithFocus();
    void boxesShowTextAsWritten();
    void typedFieldsAndFileNamesAddNoHeaders();
    void closingDuringALargeSendAbandonsIt();
    void offlineOnlySaysSo();
    void blankAddressGivesErrorAndFocus_data();
    void blankAddressGivesErrorAndFocus();
    void failureShowsBoxAndNextSendWorks_data();
    void failureShowsBoxAndNextSendWorks();
    void enterMovesFocusExceptInMemo();
    void attachmentListHandlers();
    void focusColours();
    void f12AndExitClose();
};

void MailWindowTest::textsAndColours() {
    MailWindow mail(SettingsFor({}));
    QVERIFY(mail.ready);
    // The title wraps kMakerMailAddress in square brackets after the fixed text.
    QCOMPARE(mail.window.windowTitle(),
        QStringLiteral("Programcıya @ Posta Gönder  »»»»»  [ ")
            + QString::fromLatin1(kMakerMailAddress) + QStringLiteral(" ]"));
    // The window size is pinned exactly, so any layout change that resizes the window fails here.
    QCOMPARE(mail.window.size(), QSize(608, 423));
    const std::pair<const char*, const char*> captions[] = {
        { "Button1", "Gönder" },
        { "Button4", "Dosya veya Resim Ekle" },
        { "SpeedButton4", "Çıkış" },
        { "SpeedButton1", "Uyarı" },
    };
    for (const auto& [name, caption] : captions)
        QCOMPARE(mail.Find<TMSpedBtn>(name)->Caption(), QString::fromUtf8(caption));
    const std::pair<const char*, const char*> labels[] = {
        { "Label2", "Dosya veya Resim Ekleri" },
        { "Label4", "Adınız" },
        { "Label6", "@-Mail" },
        { "Label5", "Konu" },
        { "x1", ":" },
        { "x2", ":" },
        { "x3", ":" },
    };
    for (const auto& [name, text] : labels)
        QCOMPARE(mail.Find<QLabel>(name)->text(), QString::fromUtf8(text));
    const std::pair<const char*, const char*> items[] = {
        { "DosyaEkle1", "Dosya Ekle" },
        { "Dosyakart1", "Dosya Çıkart" },
        { "TmnTemizle1", "Tümünü Temizle" },
    };
    for (const auto& [name, text] : items)
        QCOMPARE(mail.window.findChild<QAction*>(QString::fromLatin1(name))->text(),
            QString::fromUtf8(text));
    QCOMPARE(mail.Find<TMSpedBtn>("Button5")->toolTip(), QStringLiteral("Listeden dosya çıkart"));
    QCOMPARE(mail.window.StatusText(), QString());
    // The idle background is one shared colour, checked here on the two edits, the list and the
    // memo.
    for (const char* name : { "mailiniz", "Subjectx" })
        QCOMPARE(BaseColor(mail.Edit(name)), ColorFromTColor(13358552));
    QCOMPARE(BaseColor(mail.List()), ColorFromTColor(13358552));
    QCOMPARE(BaseColor(mail.Memo()), ColorFromTColor(13358552));

    // QtNameFilters turns "description|patterns" pairs into Qt filters. In the expected output,
    // "(*.zip;*.rar)" becomes "(*.zip *.rar)", and "Tümü|*.*" becomes "Tümü (*)", with the pattern
    // appended because the description had none.
    QCOMPARE(QtNameFilters(QStringLiteral("Sıkışmış Dosya (*.zip;*.rar)|*.zip;*.rar|Tümü|*.*")),
        QStringList(
            { QStringLiteral("Sıkışmış Dosya (*.zip *.rar)"), QStringLiteral("Tümü (*)") }));

    // The fields are filled with dotted and dotless letters and typographic quotes only for the
    // screenshot below; no assertion follows.
    mail.Edit("adiniz")->setText(QStringLiteral("Çağrı Işıkoğlu"));
    mail.Edit("mailiniz")->setText(QStringLiteral("cagri@ornek.com.tr"));
    mail.Edit("Subjectx")->setText(QStringLiteral("Öneri: ığdır, şüphe, İğne, çöğür"));
    mail.Memo()->setPlainText(QStringLiteral(
        "Merhaba,\nSözlükte “ığdır” ve “çöğür” kelimelerini bulamadım.\nİyi çalışmalar."));
    mail.window.AddFiles({ QStringLiteral("/home/kullanıcı/Belgeler/şiir ğüz.txt"),
        QStringLiteral("/home/kullanıcı/Resimler/İstanbul.jpg") });
    SaveScreenshot(&mail.window, QStringLiteral("mail_window"));
}

void MailWindowTest::accessibleNames() {
    MailWindow mail(SettingsFor({}));
    QVERIFY(mail.ready);
    // The visible caption where there is one; the glyph-only button says what its tip says.
    const std::pair<const char*, const char*> names[] = {
        { "Button1", "Gönder" },
        { "Button4", "Dosya veya Resim Ekle" },
        { "SpeedButton4", "Çıkış" },
        { "SpeedButton1", "Uyarı" },
        { "Button5", "Listeden dosya çıkart" },
        { "adiniz", "Adınız" },
        { "mailiniz", "@-Mail" },
        { "Subjectx", "Konu" },
        { "ListBox1", "Dosya veya Resim Ekleri" },
        { "mesaj", "Mesaj" },
        { "Image1", "Posta" },
        { "durumc_panel", "Durum" },
    };
    QStringList listed;
    for (const auto& [name, text] : names) {
        listed << QString::fromLatin1(name);
        // Each listed widget must carry exactly this accessible name. Its objectName is also
        // collected for the coverage check below.
        QCOMPARE(mail.Find<QWidget>(name)->accessibleName(), QString::fromUtf8(text));
    }
    // Every control a user can reach is named, and is one of those above.
    QCOMPARE(UnnamedControls(&mail.window), QStringList());
    const QList<QWidget*> controls = InteractiveWidgets(&mail.window);
    // Pinning the count at ten means any new reachable control fails here until it is named and
    // added to the table above.
    QCOMPARE(controls.size(), 10); // five boxes and five buttons
    for (QWidget* control : controls)
        QVERIFY2(listed.contains(control->objectName()), qPrintable(control->objectName()));
}

void MailWindowTest::sendShowsStatusesAndDelivers() {
    MailBox box;
    // A port of 0 would mean the loopback server did not start, so the test stops before sending.
    QVERIFY(box.server.Port() != 0);
    QTemporaryDir files;
    // The attachment name has spaces and Turkish capitals, to check that the name survives
    // encoding into the part's filename.
    const QString text_path = files.filePath(QStringLiteral("Güz şiiri İÇÖ.txt"));
    QFile text_file(text_path);
    QVERIFY(text_file.open(QIODevice::WriteOnly));
    text_file.write(QStringLiteral("ağaç").toUtf8());
    text_file.close();

    MailWindow mail(SettingsFor(box.Server()));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    mail.Edit("adiniz")->setText(QStringLiteral("Çağrı Işıkoğlu"));
    // The leading blank is deliberate: the sender address received below has none, so the window
    // trims it before sending.
    mail.Edit("mailiniz")->setText(QStringLiteral(" cagri@ornek.com.tr"));
    mail.Edit("Subjectx")->setText(QStringLiteral("Öneri: ığdır İğne"));
    mail.Memo()->setPlainText(QStringLiteral("Birinci satır\nİkinci satır: ğüşıöç"));
    mail.window.AddFiles({ text_path });
    // The spies are attached after the fields are filled and the file is added, so they record
    // only what the send itself emits.
    QSignalSpy statuses(&mail.window, &Tmail_yolla::StatusChanged);
    QSignalSpy finished(&mail.window, &Tmail_yolla::SendFinished);

    mail.ClickSend();
    // wait runs the event loop for up to 20 seconds, which lets the finished signal and the
    // statuses arrive while the window keeps handling events.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished[0][0].toBool(), true);
    // A successful send emits exactly these four statuses, in this order.
    QCOMPARE(Statuses(statuses), QStringList({ kDurum, kChecking, kConnecting, kSent }));
    QCOMPARE(mail.window.StatusText(), kSent);
    // A successful send opens no message box.
    QCOMPARE(boxes.boxes.size(), size_t(0));

    QCOMPARE(box.Count(), 1);
    const QJsonObject received = box.Mail(1);
    // "from" is a list of address objects; the sender is its first entry.
    const QJsonObject from = received[QStringLiteral("from")].toArray()[0].toObject();
    QCOMPARE(from[QStringLiteral("name")].toString(), QStringLiteral("Çağrı Işıkoğlu"));
    QCOMPARE(from[QStringLiteral("address")].toString(), QStringLiteral("cagri@ornek.com.tr"));
    QCOMPARE(received[QStringLiteral("headers")].toObject()[QStringLiteral("Subject")].toString(),
        QStringLiteral("Öneri: ığdır İğne"));
    const QJsonArray parts = received[QStringLiteral("parts")].toArray();
    QCOMPARE(parts.size(), 2);
    // The body part arrives base64-encoded. The memo's "\n" line breaks are sent as "\r\n", so the
    // expected bytes use CRLF.
    QCOMPARE(
        QByteArray::fromBase64(parts[0].toObject()[QStringLiteral("bytes")].toString().toLatin1()),
        QStringLiteral("Birinci satır\r\nİkinci satır: ğüşıöç").toUtf8());
    QCOMPARE(parts[1].toObject()[QStringLiteral("filename")].toString(),
        QStringLiteral("Güz şiiri İÇÖ.txt"));
    QCOMPARE(
        QByteArray::fromBase64(parts[1].toObject()[QStringLiteral("bytes")].toString().toLatin1()),
        QStringLiteral("ağaç").toUtf8());
    // The list and the texts stay for another send.
    QCOMPARE(mail.List()->count(), 1);
    QCOMPARE(mail.Edit("Subjectx")->text(), QStringLiteral("Öneri: ığdır İğne"));
}

void MailWindowTest::vanishedAttachmentIsNamedNotSuccess() {
    MailBox box;
    QTemporaryDir files;
    const QString kept_path = files.filePath(QStringLiteral("kaldı.txt"));
    QFile kept(kept_path);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("var");
    kept.close();
    // gone_path is never created, and folder_path is a directory, not a file. Both must be left
    // out while kept_path is sent.
    const QString gone_path = files.filePath(QStringLiteral("silindi.bin"));
    const QString folder_path = files.filePath(QStringLiteral("klasör"));
    QVERIFY(QDir().mkdir(folder_path));

    MailWindow mail(SettingsFor(box.Server()));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    mail.Edit("mailiniz")->setText(QStringLiteral("a@b.c"));
    // The order is gone, kept, folder. The status lists the dropped names in that order, by file
    // name only, while the warning lists them by full path, one per line.
    mail.window.AddFiles({ gone_path, kept_path, folder_path });
    QSignalSpy finished(&mail.window, &Tmail_yolla::SendFinished);
    mail.ClickSend();
    QVERIFY(finished.wait(20000));
    // The message went with the file that is there, and the window says which were left out:
    // in the status instead of plain success, and by their full paths in a warning.
    QCOMPARE(box.Count(), 1);
    // Two parts are the body and the one readable file.
    QCOMPARE(box.Mail(1)[QStringLiteral("parts")].toArray().size(), 2);
    QCOMPARE(mail.window.StatusText(),
        QStringLiteral("Mesaj gönderildi, ama 2 dosya eklenemedi: silindi.bin, klasör"));
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtWarning);
    QCOMPARE(boxes.boxes[0].text,
        QStringLiteral("\nMesaj gönderildi, ama şu dosyalar bulunamadığı ya da okunamadığı için "
                       "eklenmedi:\n\n")
            + gone_path + QLatin1Char('\n') + folder_path);
}

// kind picks what the first transport call throws: 0 a std::runtime_error, 1 std::bad_alloc, 2 a
// plain int.
void MailWindowTest::workerExceptionReachesTheBox_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("runtime_error") << 0 << QStringLiteral("bağlantı koptu");
    // For bad_alloc and a non-std throw the box shows fixed texts; for runtime_error it shows the
    // exception's own message.
    QTest::newRow("bad_alloc") << 1 << QStringLiteral("Mesaj için bellek yetmedi.");
    QTest::newRow("not an exception class")
        << 2 << QStringLiteral("Mesaj gönderilirken beklenmeyen bir hata oldu.");
}

void MailWindowTest::workerExceptionReachesTheBox() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    MailBox box;
    TMailSettings settings = SettingsFor(box.Server());
    int calls = 0;
    // This transport replaces the default one. calls is captured by reference so it counts across
    // sends, while the server is captured by value for the real sender used from the second call
    // on.
    settings.transport = [&calls, kind, server = box.Server()](const TMailMessage& message,
                             const std::function<void()>& on_connected,
                             const std::atomic<bool>* cancel) -> TSendResult {
        // Only the first call throws. Later calls go to a real TSmtpSender aimed at the box, which
        // is what lets the second send below succeed.
        if (++calls > 1)
            return TSmtpSender(server).Send(message, on_connected, cancel);
        if (kind == 0)
            throw std::runtime_error("bağlantı koptu");
        if (kind == 1)
            throw std::bad_alloc();
        // Throws an int, which is not derived from std::exception; the window must still catch it
        // and show its generic text.
        throw 7;
    };
    MailWindow mail(settings);
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    mail.Edit("mailiniz")->setText(QStringLiteral("a@b.c"));
    QSignalSpy finished(&mail.window, &Tmail_yolla::SendFinished);
    mail.ClickSend();
    QVERIFY(finished.wait(20000));
    // The first argument of SendFinished is false for a send that ended in an exception.
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtError);
    QCOMPARE(boxes.boxes[0].text, text);
    // The throwing call never invokes on_connected, and the status is left at kChecking instead of
    // moving on to kConnecting.
    QCOMPARE(mail.window.StatusText(), kChecking);
    // After the exception the window is no longer sending, so another click is accepted.
    QVERIFY(!mail.window.Sending());

    // The window stays usable: the next send goes.
    mail.ClickSend();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished[1][0].toBool(), true);
    QCOMPARE(mail.window.StatusText(), kSent);
    // Only the second send reached the box: the first threw before anything was delivered.
    QCOMPARE(box.Count(), 1);
}

void MailWindowTest::unfitAddressIsRefusedWithFocus_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("Turkish letters") << QStringLiteral("çağrı@örnek.com.tr");
    // A comma-separated second address would add a recipient, so it is refused like the malformed
    // addresses in the other rows.
    QTest::newRow("two addresses") << QStringLiteral("ali@x.org, kurban@example.com");
    QTest::newRow("no at sign") << QStringLiteral("ali");
}

void MailWindowTest::unfitAddressIsRefusedWithFocus() {
    QFETCH(QString, address);
    MailBox box;
    MailWindow mail(SettingsFor(box.Server()));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    mail.Edit("mailiniz")->setText(address);
    // Focus is put on another edit first, so the focus check below proves the window moved focus
    // to the address field.
    mail.Edit("adiniz")->setFocus();
    QSignalSpy statuses(&mail.window, &Tmail_yolla::StatusChanged);
    mail.ClickSend();
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtError);
    // The expected text is a newline followed by whatever MailAddressProblem says for this
    // address, so the test follows that function's wording for each row.
    QCOMPARE(boxes.boxes[0].text,
        QLatin1Char('\n') + QString::fromStdString(MailAddressProblem(address.toStdString())));
    QCOMPARE(QApplication::focusWidget(), mail.Edit("mailiniz"));
    // Refusal happens after the connection check, and no kConnecting follows it.
    QCOMPARE(Statuses(statuses), QStringList({ kDurum, kChecking }));
    QVERIFY(!mail.window.Sending());
    // The short wait gives any stray send time to reach the box before the count of zero is
    // checked.
    QTest::qWait(200);
    QCOMPARE(box.Count(), 0);
}

void MailWindowTest::boxesShowTextAsWritten() {
    // A file name is shown as it is spelt, never taken for markup.
    MailWindow mail(SettingsFor({}));
    QVERIFY(mail.ready);
    // The path holds HTML tags and an entity. Shown as plain text, it must come back character for
    // character.
    const QString path = QStringLiteral("/tmp/<b>kalın</b> <img src=x> &amp;.txt");
    mail.window.AddFiles({ path });
    mail.List()->setCurrentRow(0);
    // Starting from AutoText and an empty string means that a box which never opened fails both
    // comparisons below.
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    // The box is modal: it is read and closed from a timer while it runs.
    QTimer poll;
    // The box runs its own event loop inside the double-click call. The 10 ms timer fires inside
    // that loop, reads the box, and accepts it so the call can return.
    connect(&poll, &QTimer::timeout, [&] {
        if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            format = message->textFormat();
            shown = message->text();
            message->accept();
        }
    });
    poll.start(10);
    const QRect row = mail.List()->visualItemRect(mail.List()->item(0));
    // The single click selects the row; the double click that follows opens the box.
    QTest::mouseClick(mail.List()->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(mail.List()->viewport(), Qt::LeftButton, {}, row.center());
    // By the time mouseDClick returns, the box has already been read and accepted, so the timer
    // can stop.
    poll.stop();
    QCOMPARE(shown, path);
    QCOMPARE(format, Qt::PlainText);
}

void MailWindowTest::typedFieldsAndFileNamesAddNoHeaders() {
    MailBox box;
    QTemporaryDir files;
    // The file name itself contains CR LF, a header-like line, a blank line and quotes. It must
    // come back unchanged as the part's filename and must add no header to the part.
    const QString file_name = QStringLiteral("ek\r\nX-Evil: 2\r\n\r\n\"alıntı\".txt");
    QFile file(files.filePath(file_name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("ek");
    file.close();
    MailWindow mail(SettingsFor(box.Server()));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    // If the CR LF in the name reached the header block, a Bcc header would appear. The
    // header-name check below rules that out.
    mail.Edit("adiniz")->setText(QStringLiteral("Ali\r\nBcc: kurban@example.com"));
    mail.Edit("mailiniz")->setText(QStringLiteral("ali@x.org"));
    // The LF, the header-like line and the blank line in the subject would otherwise end the
    // headers early.
    mail.Edit("Subjectx")->setText(QStringLiteral("Konu\nX-Evil: 1\n\nGövde değil"));
    // In SMTP a line holding only "." ends the message data. The body must arrive byte for byte,
    // dot line included, so nothing after that line is taken as a command.
    mail.Memo()->setPlainText(QStringLiteral("Gövde\r\n.\r\nMAIL FROM:<kurban@example.com>"));
    mail.window.AddFiles({ file.fileName() });
    QSignalSpy finished(&mail.window, &Tmail_yolla::SendFinished);
    mail.ClickSend();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished[0][0].toBool(), true);
    QCOMPARE(boxes.boxes.size(), size_t(0));
    QCOMPARE(box.Count(), 1);
    const QJsonObject received = box.Mail(1);
    QStringList names;
    // Header names are lower-cased, so the checks that follow ignore the case of the letters.
    for (const QJsonValue& value : received[QStringLiteral("header_names")].toArray())
        names << value.toString().toLower();
    QVERIFY2(!names.contains(QStringLiteral("bcc")) && !names.contains(QStringLiteral("x-evil")),
        qPrintable(names.join(QLatin1Char(','))));
    const QJsonArray parts = received[QStringLiteral("parts")].toArray();
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[1].toObject()[QStringLiteral("filename")].toString(), file_name);
    QVERIFY(!parts[1].toObject()[QStringLiteral("header_names")].toArray().contains(
        QStringLiteral("x-evil")));
    QCOMPARE(
        QByteArray::fromBase64(parts[0].toObject()[QStringLiteral("bytes")].toString().toLatin1()),
        QStringLiteral("Gövde\r\n.\r\nMAIL FROM:<kurban@example.com>").toUtf8());
    // The box records the SMTP envelope in 1.json. Its only recipient must be kMakerMailAddress,
    // which shows no typed text added a recipient.
    QFile envelope(box.folder.filePath(QStringLiteral("1.json")));
    QVERIFY(envelope.open(QIODevice::ReadOnly));
    QCOMPARE(
        QJsonDocument::fromJson(envelope.readAll()).object()[QStringLiteral("rcpt_tos")].toArray(),
        QJsonArray({ QString::fromLatin1(kMakerMailAddress) }));
}

void MailWindowTest::closingDuringALargeSendAbandonsIt() {
    // A 4 GiB attachment is on its way (to a server that takes it all) when the window
    // closes: the send stops, the window goes, and the server never gets the end of it.
    QTemporaryDir folder;
    // The sink script takes the message without delivering it. Its limit of 1 << 40 bytes (1 TiB)
    // is far above the 4 GiB file, so the limit never ends the upload.
    zendo::testing::LoopbackServer sink("smtp_sink.py",
        { folder.path(), QStringLiteral("--limit"), QString::number(qint64(1) << 40) });
    QVERIFY(sink.Port() != 0);
    QTemporaryDir files;
    QFile big(files.filePath(QStringLiteral("büyük.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Resizing to 4 << 30 bytes (4294967296) makes the large file without writing its contents.
    QVERIFY(big.resize(qint64(4) << 30));
    big.close();
    TSmtpServer server;
    server.host = "127.0.0.1";
    server.port = sink.Port();
    {
        MailWindow mail(SettingsFor(server));
        QVERIFY(mail.ready);
        MessageBoxRecorder boxes;
        mail.Edit("mailiniz")->setText(QStringLiteral("a@b.c"));
        mail.window.AddFiles({ big.fileName() });
        mail.ClickSend();
        // The test waits until the status reaches kConnecting before checking Sending() and
        // closing the window.
        QTRY_COMPARE_WITH_TIMEOUT(mail.window.StatusText(), kConnecting, 20000);
        QVERIFY(mail.window.Sending());
        // Right after close returns, the window is hidden and no longer sending, and no box was
        // shown.
        mail.window.close();
        QVERIFY(!mail.window.isVisible());
        QVERIFY(!mail.window.Sending());
        QCOMPARE(boxes.boxes.size(), size_t(0));
    }
    QFile report(folder.filePath(QStringLiteral("1.json")));
    // The sink writes 1.json once the connection ends. An "ended" value of false means the message
    // data was never finished.
    QTRY_VERIFY_WITH_TIMEOUT(report.exists(), 20000);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(report.readAll()).object()[QStringLiteral("ended")].toBool(),
        false);
}

void MailWindowTest::offlineOnlySaysSo() {
    MailBox box;
    MailWindow mail(SettingsFor(box.Server(), TConnectionState::csOffline));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    mail.Edit("mailiniz")->setText(QStringLiteral("a@b.c"));
    QSignalSpy statuses(&mail.window, &Tmail_yolla::StatusChanged);
    mail.ClickSend();
    // Offline, the window emits only this third status: it shows no box, and the box receives
    // nothing.
    QCOMPARE(Statuses(statuses), QStringList({ kDurum, kChecking, kOffline }));
    QVERIFY(!mail.window.Sending());
    QCOMPARE(boxes.boxes.size(), size_t(0));
    QTest::qWait(200);
    QCOMPARE(box.Count(), 0);
}

void MailWindowTest::blankAddressGivesErrorAndFocus_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    // Blanks and a tab count as empty, just like an empty string.
    QTest::newRow("blanks and a tab") << QStringLiteral("   \t ");
}

void MailWindowTest::blankAddressGivesErrorAndFocus() {
    QFETCH(QString, address);
    MailBox box;
    MailWindow mail(SettingsFor(box.Server()));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    mail.Edit("mailiniz")->setText(address);
    mail.Edit("adiniz")->setFocus();
    QSignalSpy statuses(&mail.window, &Tmail_yolla::StatusChanged);
    mail.ClickSend();
    QCOMPARE(boxes.boxes.size(), size_t(1));
    // A blank address gets this fixed error, with a leading newline, and not the text of
    // MailAddressProblem.
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("\nE-POSTA BÖLÜMÜNÜ DOLDURMANIZ GEREKİR."));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtError);
    QCOMPARE(QApplication::focusWidget(), mail.Edit("mailiniz"));
    QCOMPARE(Statuses(statuses), QStringList({ kDurum, kChecking }));
    QVERIFY(!mail.window.Sending());
    QTest::qWait(200);
    QCOMPARE(box.Count(), 0);
}

void MailWindowTest::failureShowsBoxAndNextSendWorks_data() {
    QTest::addColumn<bool>("refuse_connection");
    QTest::addColumn<QString>("error_part");
    QTest::addColumn<QString>("last_status");
    // The server refuses the sender, so the error text contains the 550 reply, and the status
    // reached kConnecting before the failure.
    QTest::newRow("server refuses the sender") << false << QStringLiteral("550") << kConnecting;
    // An empty error_part is contained in any text, so this row relies on the non-empty check. The
    // connection never opens, so the status stays at kChecking.
    QTest::newRow("server refuses the connection") << true << QString() << kChecking;
}

void MailWindowTest::failureShowsBoxAndNextSendWorks() {
    QFETCH(bool, refuse_connection);
    QFETCH(QString, error_part);
    QFETCH(QString, last_status);
    // Without options the box accepts every send. The option in the sender row makes it refuse, as
    // that row's name says.
    MailBox box(refuse_connection
            ? QStringList()
            : QStringList { QStringLiteral("--refuse-senders"), QStringLiteral("1") });
    TSmtpServer first = box.Server();
    // The first send goes to an unused port, so the connection fails while the box itself keeps
    // running for the second send.
    if (refuse_connection)
        first.port = UnusedPort();
    MailWindow mail(SettingsFor(first));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    mail.Edit("mailiniz")->setText(QStringLiteral("a@b.c"));
    mail.Memo()->setPlainText(QStringLiteral("ilk"));
    QSignalSpy finished(&mail.window, &Tmail_yolla::SendFinished);

    mail.ClickSend();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished[0][0].toBool(), false);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtError);
    QVERIFY(!boxes.boxes[0].text.isEmpty());
    QVERIFY2(boxes.boxes[0].text.contains(error_part), qPrintable(boxes.boxes[0].text));
    QCOMPARE(mail.window.StatusText(), last_status);
    QVERIFY(mail.window.isVisible());
    QCOMPARE(box.Count(), 0);

    // SetServer points the same window at the working box. The sender row keeps the same server,
    // whose second sender is then accepted.
    mail.window.SetServer(box.Server());
    mail.Memo()->setPlainText(QStringLiteral("ikinci"));
    mail.ClickSend();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished[1][0].toBool(), true);
    QCOMPARE(mail.window.StatusText(), kSent);
    // Still one box: the successful second send adds no box.
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(box.Count(), 1);
}

void MailWindowTest::enterMovesFocusExceptInMemo() {
    MailWindow mail(SettingsFor({}));
    QVERIFY(mail.ready);
    mail.Edit("adiniz")->setFocus();
    QTest::keyClick(mail.Edit("adiniz"), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), mail.Edit("mailiniz"));
    // Keypad Enter moves focus like Return.
    QTest::keyClick(mail.Edit("mailiniz"), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(QApplication::focusWidget(), mail.Edit("Subjectx"));
    // Enter moved focus and did not trigger a send or close the window.
    QVERIFY(mail.window.isVisible()); // Enter is no default button

    mail.Memo()->setFocus();
    QTest::keyClicks(mail.Memo(), QStringLiteral("bir"));
    QTest::keyClick(mail.Memo(), Qt::Key_Return);
    QTest::keyClicks(mail.Memo(), QStringLiteral("iki"));
    // In the memo, Return types a line break instead of moving focus.
    QCOMPARE(mail.Memo()->toPlainText(), QStringLiteral("bir\niki"));
    QCOMPARE(QApplication::focusWidget(), mail.Memo());
}

void MailWindowTest::attachmentListHandlers() {
    MailWindow mail(SettingsFor({}));
    QVERIFY(mail.ready);
    MessageBoxRecorder boxes;
    QListWidget* list = mail.List();
    // The duplicate path is kept: a count of 4 shows that AddFiles does not drop repeats.
    mail.window.AddFiles({ QStringLiteral("/a/bir.txt"), QStringLiteral("/a/iki.txt"),
        QStringLiteral("/a/üç.txt"), QStringLiteral("/a/bir.txt") });
    QCOMPARE(list->count(), 4);
    list->setFocus();

    // Del with nothing selected does nothing.
    list->clearSelection();
    // With no current row, Del removes nothing.
    list->setCurrentRow(-1);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->count(), 4);

    list->setCurrentRow(1);
    // Del removes the current row, iki.txt; üç.txt moves up to row 1.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(1)->text(), QStringLiteral("/a/üç.txt"));

    list->setCurrentRow(0);
    // The menu item removes row 0, bir.txt, leaving üç.txt and the duplicate bir.txt.
    mail.Trigger("Dosyakart1");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("/a/üç.txt"));

    list->setCurrentRow(1);
    // The glyph button removes row 1, the duplicate, leaving only üç.txt.
    QTest::mouseClick(mail.Find<TMSpedBtn>("Button5"), Qt::LeftButton);
    QCOMPARE(list->count(), 1);

    // A double click shows the path.
    list->setCurrentRow(0);
    const QRect row = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    // The information box shows the path with no leading newline, unlike the error and warning
    // texts.
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("/a/üç.txt"));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtInformation);

    mail.Trigger("TmnTemizle1");
    QCOMPARE(list->count(), 0);
    mail.Trigger("Dosyakart1"); // removing from an empty list does nothing
    QCOMPARE(list->count(), 0);

    // The warning button shows a fixed hint about leaving the e-mail address filled in.
    QTest::mouseClick(mail.Find<TMSpedBtn>("SpeedButton1"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), size_t(2));
    QCOMPARE(boxes.boxes[1].text,
        QStringLiteral("\nCevap yazılmasını istiyorsanız E-Posta adesini boş bırakmayınız."));
}

void MailWindowTest::focusColours() {
    MailWindow mail(SettingsFor({}));
    QVERIFY(mail.ready);
    const QColor box = ColorFromTColor(13358552);
    // Focusing an edit turns its background white. Moving focus to the list turns the edit back to
    // the idle colour and the list white, so each edit is checked in both states.
    for (const char* name : { "adiniz", "mailiniz", "Subjectx" }) {
        mail.Edit(name)->setFocus();
        QCOMPARE(BaseColor(mail.Edit(name)), QColor(Qt::white));
        mail.List()->setFocus();
        QCOMPARE(BaseColor(mail.Edit(name)), box);
        QCOMPARE(BaseColor(mail.List()), QColor(Qt::white));
    }
    mail.Memo()->setFocus();
    // The memo takes its own focus colour, not white, while the list goes back to the idle colour.
    QCOMPARE(BaseColor(mail.Memo()), ColorFromTColor(13884638));
    QCOMPARE(BaseColor(mail.List()), box);
    mail.Edit("adiniz")->setFocus();
    QCOMPARE(BaseColor(mail.Memo()), box);
}

void MailWindowTest::f12AndExitClose() {
    {
        MailWindow mail(SettingsFor({}));
        QVERIFY(mail.ready);
        mail.Memo()->setFocus();
        // F12 typed in the memo closes the window rather than being taken as text.
        QTest::keyClick(mail.Memo(), Qt::Key_F12);
        QVERIFY(!mail.window.isVisible());
    }
    {
        MailWindow mail(SettingsFor({}));
        QVERIFY(mail.ready);
        // The exit button closes the window as well.
        QTest::mouseClick(mail.Find<TMSpedBtn>("SpeedButton4"), Qt::LeftButton);
        QVERIFY(!mail.window.isVisible());
    }
}

// QTEST_MAIN supplies main and the application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MailWindowTest)
#include "mail_window_test.moc"
