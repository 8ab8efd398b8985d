/*
 * A modal window for mailing a message with attachments. The user fills in a name, an address, a
 * subject, a body and a list of files. Button1Click checks them, packs a TMailMessage and hands it
 * to a transport on a worker thread. Progress and the result come back to the UI thread through
 * queued calls to SetStatus and SendDone, and the shared cancel_ flag lets a closing window
 * abandon a send. StopWorker joins and frees the single worker_, and the destructor and closeEvent
 * both call it, so the thread never outlives the window its lambdas capture.
 */
#include "app/mail_window.h"

#include "app/pictures.h"
#include "controls/colors.h"
#include "controls/fonts.h"
#include "controls/message_box.h"
#include "controls/mspedbtn.h"
#include "controls/window_conventions.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QThread>

namespace zendo {

namespace {

constexpr TColor kWindowColor = 12635344;
constexpr TColor kBoxColor = 13358552;
constexpr TColor kMemoFocusColor = 13884638;

// Pairs of description and patterns, split by '|', with ';' between the patterns of a pair.
// QtNameFilters rewrites this into the form QFileDialog takes.
const char kFileFilter[] = "Sıkışmış Dosya (*.zip;*.rar)|*.zip;*.rar|Word Dosya Türü (*.doc)|"
                           "*.doc;*.rtf|Excel Dosya Türü (*.xls)|*.xls|Resim Dosyaları "
                           "(*.jpg;*.gif;*.bmp)|*.jpg;*.gif;*.bmp|Metin belgesi (*.txt)|*.txt|"
                           "Tümü|*.*";

// The toolkit's Trim: blanks and control characters at both ends go.
QString TrimBlanksAndControls(const QString& text) {
    // Any code unit at or below 0x20 counts as blank, so tabs and line breaks are trimmed as well.
    // For example, " \tabc\n" gives start 2 and end 5, which yields "abc"; an all-blank text
    // yields an empty string.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(start, end - start);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    // The label is sized to its text, so callers give only a position and never a width.
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(
    QWidget* parent, const char* name, const QRect& geometry, const QString& accessible_name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setAccessibleName(accessible_name);
    SetWidgetColor(edit, kBoxColor);
    return edit;
}

TMSpedBtn* MakeSpeedButton(QWidget* parent, const char* name, const QRect& geometry,
    const QString& caption, const QPixmap& glyph, int num_glyphs = 1) {
    auto* button = new TMSpedBtn(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->SetFlat(true);
    button->SetCaption(caption);
    button->SetGlyph(glyph, num_glyphs);
    // A screen reader reads the caption; a glyph-only button is named by its caller.
    button->setAccessibleName(caption);
    return button;
}

// A top-line bevel across the window: a shadow line over a highlight line.
void MakeBevel(QWidget* parent, const char* name, int top) {
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    // The width is read from the parent now, so this must run after the parent's size is fixed, or
    // the line would not span the window.
    bevel->setGeometry(0, top, parent->width(), 2);
}

} // namespace

QStringList QtNameFilters(const QString& toolkit_filter) {
    const QStringList pieces = toolkit_filter.split(QLatin1Char('|'));
    QStringList filters;
    // Pieces are taken in pairs, and a trailing piece without patterns is dropped. For example, "A
    // (*.zip;*.rar)|*.zip;*.rar|Tümü|*.*" gives "A (*.zip *.rar)" and "Tümü (*)".
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        QStringList patterns = pieces[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            // Qt matches any name with "*", whereas "*.*" would demand a dot in the file name.
            if (pattern == QStringLiteral("*.*"))
                pattern = QStringLiteral("*");
        }
        // Qt shows the patterns itself, from the last parentheses: a description that already
        // lists them ("Sıkışmış Dosya (*.zip;*.rar)") would show them twice.
        const QString description = pieces[i].section(QStringLiteral(" ("), 0, 0);
        filters << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
                + QLatin1Char(')');
    }
    return filters;
}

Tmail_yolla::Tmail_yolla(QWidget* owner, TMailSettings settings)
    : QDialog(owner,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint)
    , settings_(std::move(settings)) {
    // An empty check falls back to the system's own connection state, so Button1Click can always
    // call it.
    if (!settings_.connection_check)
        settings_.connection_check = SystemConnectionState;
    setObjectName(QStringLiteral("mail_yolla"));
    BuildLayout();
}

Tmail_yolla::~Tmail_yolla() {
    // Joins any send still running before the members its thread uses are destroyed.
    StopWorker();
}

void Tmail_yolla::Execute(QWidget* owner) {
    // Default settings: the system connection check, and an SMTP sender built from the default
    // server, since no transport is given.
    Tmail_yolla window(owner);
    window.exec();
}

void Tmail_yolla::BuildLayout() {
    // The size is fixed first because the picture's and the bevels' geometry below are computed
    // from width().
    setFixedSize(608, 423);
    SetWidgetColor(this, kWindowColor);
    setFont(WinFont("MS Sans Serif", -11));
    setWindowTitle(QStringLiteral("Programcıya @ Posta Gönder  »»»»»  [ ")
        + QString::fromLatin1(kMakerMailAddress) + QStringLiteral(" ]"));

    send_button_ = MakeSpeedButton(
        this, "Button1", QRect(3, 3, 65, 27), QStringLiteral("Gönder"), SendGlyph());
    auto* add_button = MakeSpeedButton(this, "Button4", QRect(75, 3, 145, 27),
        QStringLiteral("Dosya veya Resim Ekle"), AttachGlyph());
    auto* exit_button = MakeSpeedButton(
        this, "SpeedButton4", QRect(227, 3, 57, 27), QStringLiteral("Çıkış"), ExitGlyph(), 2);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(MailPicture());
    picture->setGeometry(width() - 34, 0, 34, 34);
    picture->setAccessibleName(QStringLiteral("Posta"));
    MakeBevel(this, "Bevel2", 33);
    MakeBevel(this, "Bevel1", 123);

    QLabel* name_label = MakeLabel(this, "Label4", QStringLiteral("Adınız"), 7, 48);
    QLabel* colon1 = MakeLabel(this, "x1", QStringLiteral(":"), 50, 48);
    adiniz_ = MakeEdit(this, "adiniz", QRect(57, 44, 134, 22), name_label->text());
    QLabel* mail_label = MakeLabel(this, "Label6", QStringLiteral("@-Mail"), 7, 74);
    QLabel* colon2 = MakeLabel(this, "x2", QStringLiteral(":"), 50, 74);
    mailiniz_ = MakeEdit(this, "mailiniz", QRect(57, 70, 134, 22), mail_label->text());
    mailiniz_->setAccessibleDescription(QStringLiteral("E-posta adresiniz"));
    auto* note_button = MakeSpeedButton(
        this, "SpeedButton1", QRect(194, 70, 53, 22), QStringLiteral("Uyarı"), NoteGlyph());
    QLabel* subject_label = MakeLabel(this, "Label5", QStringLiteral("Konu"), 7, 101);
    QLabel* colon3 = MakeLabel(this, "x3", QStringLiteral(":"), 50, 101);
    subjectx_ = MakeEdit(this, "Subjectx", QRect(57, 97, 312, 22), subject_label->text());

    QLabel* list_label
        = MakeLabel(this, "Label2", QStringLiteral("Dosya veya Resim Ekleri"), 377, 40);
    SetFontColor(list_label, clGreen);
    list_box_ = new QListWidget(this);
    list_box_->setObjectName(QStringLiteral("ListBox1"));
    list_box_->setGeometry(377, 56, 231, 64);
    list_box_->setFont(WinFont("Arial", -11));
    SetWidgetColor(list_box_, kBoxColor);
    SetFontColor(list_box_, clBlue);
    list_box_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_box_->setAccessibleName(list_label->text());
    auto* remove_button
        = MakeSpeedButton(this, "Button5", QRect(584, 37, 24, 18), QString(), RemoveGlyph(), 2);
    remove_button->setToolTip(QStringLiteral("Listeden dosya çıkart"));
    remove_button->setAccessibleName(remove_button->toolTip());

    mesaj_ = new QPlainTextEdit(this);
    mesaj_->setObjectName(QStringLiteral("mesaj"));
    mesaj_->setGeometry(0, 129, 608, 275);
    mesaj_->setFont(WinFont("Arial", -12));
    mesaj_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The "Tag" property set to 1 marks this box as one where Enter adds a line, unlike the other
    // boxes.
    mesaj_->setProperty("Tag", 1); // Enter makes a new line here
    mesaj_->setAccessibleName(QStringLiteral("Mesaj"));
    SetWidgetColor(mesaj_, kBoxColor);

    auto* status_bar = new QFrame(this);
    status_bar->setObjectName(QStringLiteral("durumc"));
    status_bar->setGeometry(0, 404, 608, 19);
    SetWidgetColor(status_bar, kWindowColor);
    status_panel_ = new QLabel(status_bar);
    status_panel_->setObjectName(QStringLiteral("durumc_panel"));
    status_panel_->setFrameShape(QFrame::Panel);
    status_panel_->setFrameShadow(QFrame::Sunken);
    status_panel_->setGeometry(0, 2, 608, 17);
    status_panel_->setIndent(2);
    status_panel_->setAccessibleName(QStringLiteral("Durum"));

    popup_menu_ = new QMenu(this);
    popup_menu_->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* add_item = popup_menu_->addAction(QStringLiteral("Dosya Ekle"));
    add_item->setObjectName(QStringLiteral("DosyaEkle1"));
    QAction* remove_item = popup_menu_->addAction(QStringLiteral("Dosya Çıkart"));
    remove_item->setObjectName(QStringLiteral("Dosyakart1"));
    popup_menu_->addSeparator();
    QAction* clear_item = popup_menu_->addAction(QStringLiteral("Tümünü Temizle"));
    clear_item->setObjectName(QStringLiteral("TmnTemizle1"));

    // Tab runs name, address, subject, attachment list and then message, whatever order the
    // widgets were created in.
    setTabOrder(adiniz_, mailiniz_);
    setTabOrder(mailiniz_, subjectx_);
    setTabOrder(subjectx_, list_box_);
    setTabOrder(list_box_, mesaj_);

    connect(send_button_, &TMSpedBtn::OnClick, this, &Tmail_yolla::Button1Click);
    connect(add_button, &TMSpedBtn::OnClick, this, &Tmail_yolla::Button4Click);
    connect(add_item, &QAction::triggered, this, &Tmail_yolla::Button4Click);
    connect(remove_button, &TMSpedBtn::OnClick, this, &Tmail_yolla::Button5Click);
    connect(remove_item, &QAction::triggered, this, &Tmail_yolla::Button5Click);
    connect(clear_item, &QAction::triggered, this, &Tmail_yolla::TmnTemizle1Click);
    connect(exit_button, &TMSpedBtn::OnClick, this, &QWidget::close);
    connect(note_button, &TMSpedBtn::OnClick, this, &Tmail_yolla::SpeedButton1Click);
    connect(list_box_, &QListWidget::itemDoubleClicked, this, &Tmail_yolla::ListBox1DblClick);
    connect(list_box_, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { popup_menu_->popup(list_box_->mapToGlobal(at)); });

    // The window filters these five boxes: focus changes recolour them (see eventFilter), and
    // Delete in the list removes a file.
    for (QWidget* box : { static_cast<QWidget*>(adiniz_), static_cast<QWidget*>(mailiniz_),
             static_cast<QWidget*>(subjectx_), static_cast<QWidget*>(list_box_),
             static_cast<QWidget*>(mesaj_) })
        box->installEventFilter(this);

    new TKeyPreview(this, true);
    new TWindowDrag(this,
        { this, list_label, name_label, subject_label, mail_label, colon1, colon2, colon3,
            status_bar, status_panel_ });
    adiniz_->setFocus();
}

bool Tmail_yolla::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        auto* box = static_cast<QWidget*>(watched);
        // Losing focus restores the box colour. Gaining it gives white, or the memo's own colour
        // for the message box.
        TColor color = kBoxColor;
        if (event->type() == QEvent::FocusIn)
            color = box == mesaj_ ? kMemoFocusColor : clWhite;
        SetWidgetColor(box, color);
    } else if (watched == list_box_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // Returning true consumes Delete, so the list box never handles the key itself.
        Button5Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Tmail_yolla::closeEvent(QCloseEvent* event) {
    // A send in flight is abandoned: the client gives up within a second.
    StopWorker();
    QDialog::closeEvent(event);
}

QString Tmail_yolla::StatusText() const {
    return status_panel_->text();
}

void Tmail_yolla::SetStatus(const QString& text) {
    status_panel_->setText(text);
    // Observers get every status line, including the intermediate ones that the panel replaces at
    // once.
    emit StatusChanged(text);
}

void Tmail_yolla::AddFiles(const QStringList& paths) {
    // Paths are appended as given, with no duplicate check. Each row later becomes one attachment,
    // so a path listed twice goes twice.
    list_box_->addItems(paths);
}

void Tmail_yolla::Button4Click() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The dialog allows several existing files, and every file picked is appended in one go.
    dialog.setNameFilters(QtNameFilters(QString::fromUtf8(kFileFilter)));
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() == QDialog::Accepted)
        AddFiles(dialog.selectedFiles());
}

void Tmail_yolla::Button5Click() {
    QListWidgetItem* item = list_box_->currentItem();
    // Only an item that is both current and selected is removed. takeItem hands the item over, so
    // it is deleted here; an empty list or no selection does nothing.
    if (list_box_->count() > 0 && item != nullptr && item->isSelected())
        delete list_box_->takeItem(list_box_->row(item));
}

void Tmail_yolla::TmnTemizle1Click() {
    // This clears only the list; files already sent are unaffected.
    list_box_->clear();
}

void Tmail_yolla::ListBox1DblClick() {
    QListWidgetItem* item = list_box_->currentItem();
    if (item != nullptr && item->isSelected())
        MessageDlg(this, item->text(), TMsgDlgType::mtInformation);
}

void Tmail_yolla::SpeedButton1Click() {
    MessageDlg(this,
        QStringLiteral("\nCevap yazılmasını istiyorsanız E-Posta adesini boş bırakmayınız."),
        TMsgDlgType::mtInformation);
}

void Tmail_yolla::Button1Click() {
    // worker_ stays set from the start of a send until SendDone or a close calls StopWorker, so a
    // second click in between is ignored.
    if (worker_ != nullptr)
        return; // one message at a time
    SetStatus(QStringLiteral("Durum:"));
    SetStatus(QStringLiteral("Bağlantı durumu kontrol ediliyor"));
    // Each check below returns before anything is built or sent. Going offline leaves a status
    // line, and a bad address opens a box and puts focus back on the address field.
    if (settings_.connection_check() == TConnectionState::csOffline) {
        SetStatus(QStringLiteral("İnternet bağlantısı bulunamadı."));
        return;
    }
    // The emptiness test trims blanks and control characters, so an address made only of spaces or
    // tabs counts as empty.
    if (TrimBlanksAndControls(mailiniz_->text()).isEmpty()) {
        MessageDlg(
            this, QStringLiteral("\nE-POSTA BÖLÜMÜNÜ DOLDURMANIZ GEREKİR."), TMsgDlgType::mtError);
        mailiniz_->setFocus();
        return;
    }
    // An address the From header cannot carry as it is (Turkish letters, blanks, two
    // addresses, a line break) is refused before anything goes out.
    const std::string address_problem = MailAddressProblem(mailiniz_->text().toStdString());
    if (!address_problem.empty()) {
        MessageDlg(this, QLatin1Char('\n') + QString::fromStdString(address_problem),
            TMsgDlgType::mtError);
        mailiniz_->setFocus();
        return;
    }

    TMailMessage message;
    message.from_name = adiniz_->text().toStdString();
    message.from_address = mailiniz_->text().toStdString();
    message.subject = subjectx_->text().toStdString();
    message.body = mesaj_->toPlainText().toStdString();
    // The paths are the file system's: spelt in its encoding, as the texts are not.
    for (int row = 0; row < list_box_->count(); ++row)
        message.attachment_paths.push_back(
            QFile::encodeName(list_box_->item(row)->text()).toStdString());

    // cancel_ is cleared here because StopWorker leaves it set after the previous send.
    cancel_ = false;
    // The button stays disabled until StopWorker runs, either from SendDone or from a close.
    send_button_->setEnabled(false);
    TMailTransport transport = settings_.transport;
    if (!transport) {
        // The sender is captured by value, so the worker holds its own copy and does not read
        // settings_ while sending.
        transport
            = [sender = TSmtpSender(settings_.server)](const TMailMessage& message,
                  const std::function<void()>& on_connected, const std::atomic<bool>* cancel) {
                  return sender.Send(message, on_connected, cancel);
              };
    }
    // transport and message are copied into the thread's lambda. The widgets are touched again
    // only through queued calls, which run on the UI thread.
    worker_ = QThread::create([this, transport, message] {
        // An exception that left the worker would end the program: every one becomes a failed
        // send, shown in the window's box.
        TSendResult result;
        try {
            result = transport(
                message,
                [this] {
                    // The transport calls this from the worker thread once connected. Queuing the
                    // status update keeps the label on the UI thread.
                    QMetaObject::invokeMethod(
                        this, [this] { SetStatus(QStringLiteral("Bağlantı kuruluyor...")); },
                        Qt::QueuedConnection);
                },
                &cancel_);
        } catch (...) {
            result = TSendResult();
            // A failed result with the exception's text takes the same path as an error returned
            // by the transport.
            result.error = CurrentExceptionText();
        }
        // Queued, so SendDone runs on the UI thread after this lambda ends. StopWorker's wait
        // there is then only for the thread to finish returning.
        QMetaObject::invokeMethod(
            this, [this, result] { SendDone(result); }, Qt::QueuedConnection);
    });
    worker_->start();
}

void Tmail_yolla::SendDone(const TSendResult& result) {
    // cancel_ is set only by StopWorker, which either already cleaned up after a close or has not
    // yet run for this send.
    if (cancel_)
        return; // abandoned when the window closed
    // The thread is joined and freed, and Send is enabled again, before any box is shown, so the
    // user can retry straight after an error.
    StopWorker();
    // Plain success needs the send to succeed with no attachment dropped.
    if (result.ok && result.attachments_left_out.empty()) {
        SetStatus(QStringLiteral("Mesaj başarıyla gönderildi..."));
    } else if (result.ok) {
        // Files that were gone or could not be read when the message was built went without:
        // the status and a warning name them instead of plain success.
        QStringList names;
        QStringList paths;
        for (const std::string& path : result.attachments_left_out) {
            // Each path is decoded back from the file system's encoding, the reverse of encodeName
            // in Button1Click. For example, "/home/a/x.zip" puts "x.zip" in the status line ("1
            // dosya eklenemedi: x.zip") and the full path in the warning.
            paths << QFile::decodeName(QByteArray::fromStdString(path));
            names << QFileInfo(paths.back()).fileName();
        }
        SetStatus(QStringLiteral("Mesaj gönderildi, ama %1 dosya eklenemedi: %2")
                      .arg(names.size())
                      .arg(names.join(QStringLiteral(", "))));
        MessageDlg(this,
            QStringLiteral("\nMesaj gönderildi, ama şu dosyalar bulunamadığı ya da okunamadığı "
                           "için eklenmedi:\n\n")
                + paths.join(QLatin1Char('\n')),
            TMsgDlgType::mtWarning);
    } else {
        // The client's own words; the status keeps its last message and the window stays.
        MessageDlg(this, QString::fromStdString(result.error), TMsgDlgType::mtError);
    }
    // This is emitted in all three outcomes; true covers a send that left files out.
    emit SendFinished(result.ok);
}

void Tmail_yolla::StopWorker() {
    if (worker_ == nullptr)
        return;
    // Set before waiting, so a transport that polls the flag can give up early.
    cancel_ = true;
    // This blocks the UI thread until the transport returns.
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    // Re-enabled here and nowhere else, so a button disabled by Button1Click comes back however
    // the send ended.
    send_button_->setEnabled(true);
}

} // namespace zendo
