#include "app/main_window.h"

#include "app/about_window.h"
#include "app/form2.h"
#include "app/form3.h"
#include "app/glossary_setup.h"
#include "app/mail_window.h"
#include "app/offer_list.h"
#include "app/password_dialog.h"
#include "app/pictures.h"
#include "app/search_texts.h"
#include "app/single_instance.h"
#include "app/speech.h"
#include "controls/colors.h"
#include "controls/db_grid.h"
#include "controls/db_memo.h"
#include "controls/error_handler.h"
#include "controls/fonts.h"
#include "controls/message_box.h"
#include "controls/mspedbtn.h"
#include "controls/text_codec.h"
#include "controls/window_conventions.h"
#include "db/components/database_component.h"
#include "db/components/engine_component.h"
#include "db/storage/base_file.h"
#include "lexicon/lexicon.h"
#include "lexicon/turkish_text.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <cstring>
#include <exception>
#include <set>
#include <string_view>

namespace zendo {

namespace {

constexpr TColor kWindowColor = 8891584;
constexpr TColor kSearchBoxColor = 16120314;
constexpr TColor kGridColor = 13820136;
constexpr TColor kMemoTextColor = 12615680;

const char* const kKeyWordField = "ANAHTAR";
// The key word's size: a looked-up word longer than that can match nothing.
constexpr int kKeyWordSize = 175;
// At most this many words are offered.
constexpr size_t kOfferedWords = 5;
// How often a search that waits for the lexicon looks whether its part is in.
constexpr int kLexiconPollMs = 100;
// How often lookups held back while a modal window is open look whether it has closed.
constexpr int kHeldLookupPollMs = 100;

// Whether a modal window (the entry dialog, a message box, the mail or about window) is open:
// what it shows must not change under it.
bool ModalWindowOpen() {
    return QApplication::activeModalWidget() != nullptr;
}

QString WithTrailingSlash(QString directory) {
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    return directory;
}

TMSpedBtn* MakeTitleButton(QWidget* parent, const char* name, const QRect& geometry,
    const QString& caption, const QString& accessible_name) {
    auto* button = new TMSpedBtn(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->SetFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    if (!caption.isEmpty()) {
        button->SetCaption(caption);
        button->setFont(WinFont("Arial", -11, fsBold));
    }
    button->setAccessibleName(accessible_name);
    return button;
}

QAction* AddRadioItem(QMenu* menu, QActionGroup* group, const char* name, const QString& caption) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(true);
    group->addAction(item);
    return item;
}

// Runs an action before every key press that reaches a widget of `window` (once per key, not
// again for the parents it climbs to).
class TKeyWatch : public QObject {
public:
    TKeyWatch(QWidget* window, std::function<void()> action)
        : QObject(window)
        , window_(window)
        , action_(std::move(action)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (widget->window() == window_
            && (focus == nullptr || focus == widget || !widget->isAncestorOf(focus)))
            action_();
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> action_;
};

} // namespace

QString DatabaseDirectoryFor(const QString& executable_path) {
    const qsizetype slash = executable_path.lastIndexOf(QLatin1Char('/'));
    QString directory = slash >= 0 ? executable_path.left(slash + 1) : QString();
    if (directory.isEmpty())
        directory = QStringLiteral("/");
    return WithTrailingSlash(directory);
}

QString GlossaryDirectoryFor(const QString& executable_path) {
    const QString beside = DatabaseDirectoryFor(executable_path);
    const QString data_file = QStringLiteral("datalar")
        + QFile::decodeName(
            QByteArray::fromStdString(zolvek::TZOLVEKEngine::Engine().TableDataExtension()));
    if (QFileInfo::exists(beside + data_file))
        return beside;
    QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    if (data_home.isEmpty() || !QDir::isAbsolutePath(data_home))
        data_home = QDir::homePath() + QStringLiteral("/.local/share");
    return WithTrailingSlash(QDir::cleanPath(data_home + QStringLiteral("/zendo")));
}

Tformx::Tformx(QString database_directory, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , requested_directory_(std::move(database_directory))
    , frame_(this, QSize(kClientWidth, kClientHeight), true) {
    setObjectName(QStringLiteral("formx"));
    setWindowTitle(QStringLiteral("ZENDO"));
    setFixedSize(kClientWidth, kClientHeight);
    SetWidgetColor(this, kWindowColor);
    setFont(WinFont("MS Sans Serif", -11));
    BuildTable();
    BuildLayout();
    BuildMenus();
    password_prompt_ = std::make_unique<TPasswordPrompt>(this);

    form2_ = new TForm2(this);
    form3_ = new TForm3(this);

    lexicon_poll_ = new QTimer(this);
    lexicon_poll_->setObjectName(QStringLiteral("LexiconPoll"));
    lexicon_poll_->setInterval(kLexiconPollMs);
    connect(lexicon_poll_, &QTimer::timeout, this, Guarded([this] { LexiconPoll(); }));
    held_lookup_poll_ = new QTimer(this);
    held_lookup_poll_->setObjectName(QStringLiteral("HeldLookupPoll"));
    held_lookup_poll_->setInterval(kHeldLookupPollMs);
    connect(held_lookup_poll_, &QTimer::timeout, this, Guarded([this] { DeliverHeldLookups(); }));
    // Every key pressed in the window first brings the view up to date with the table.
    new TKeyWatch(this, [this] { RunGuarded([this] { CatchUp(); }); });
    // Ctrl+F from anywhere in the window: the search inside explanations.
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, Guarded([this] { FindShortcut(); }));

    new TKeyPreview(this, false);
    const std::initializer_list<QWidget*> handles
        = { this, frame_.Panel1, frame_.Panel2, frame_.Panel3, frame_.Panel4, frame_.Panel5,
              frame_.Panel6, frame_.Panel8, frame_.Panel11, frame_.Label1 };
    new TWindowDrag(this, handles);
    // A press on anything else (a control, the grid's frame, the title bar's edge strips) stays
    // there and never reaches a handle behind it.
    const std::set<QWidget*> handle_set(handles);
    for (QWidget* child : findChildren<QWidget*>()) {
        if (handle_set.count(child) == 0 && child->window() == this)
            child->setAttribute(Qt::WA_NoMousePropagation);
    }

    connect(
        qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                ApplicationEvents1Activate();
            else
                ApplicationEvents1Deactivate();
        });
}

Tformx::~Tformx() {
    // The lexicon reads the table through the directory that the open table holds.
    lexicon_.reset();
    RunGuarded([this] { table1_->Close(); });
}

void Tformx::BuildTable() {
    table1_ = std::make_unique<zolvek::TZOLVEKTable>();
    table1_->SetTableName("datalar");
    // The design-time directory; FormShow always replaces it before opening.
    table1_->SetDatabaseName("C:\\ZENDO\\DB");
    table1_->SetFilterOptions(zolvek::foCaseInsensitive);
    InstallFilterRecord();
    table1_->AutoDisplayLabels = false;
    table1_->CopyOnAppend = false;
    table1_anahtar_ = &table1_->AddField<zolvek::TStringField>(std::string(kKeyWordField), 175);
    table1_anahtar_->SetDisplayWidth(50);
    table1_anahtar_->SetOrigin("datalar.ANAHTAR");
    table1_aciklama_ = &table1_->AddField<zolvek::TMemoField>(std::string("ACIKLAMA"));
    table1_aciklama_->SetDisplayWidth(10);
    table1_aciklama_->SetOrigin("datalar.ACIKLAMA");
    table1_index_ = &table1_->AddField<zolvek::TStringField>(std::string("INDEX"), 1);
    table1_index_->SetDisplayWidth(1);
    table1_index_->SetOrigin("datalar.INDEX");
    data_source1_ = std::make_unique<zolvek::TDataSource>(table1_.get());
}

QLineEdit* Tformx::MakeSearchBox(QWidget* page, const char* name, const QString& mode) {
    auto* box = new QLineEdit(page);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(0, 0, 320, 25);
    box->setFont(WinFont("Tahoma", -11));
    SetFlatFrame(box, kSearchBoxColor, clBtnShadow);
    box->setToolTip(QStringLiteral("Esc : Yeni Sorgu"));
    box->setAccessibleName(QStringLiteral("Arama kutusu"));
    box->setAccessibleDescription(mode + QStringLiteral(". Esc : Yeni Sorgu"));
    box->installEventFilter(this);
    return box;
}

void Tformx::BuildLayout() {
    TPanel* title = frame_.Panel11;
    button1_ = MakeTitleButton(title, "Button1", QRect(3, 3, 96, 17),
        QStringLiteral("Sorgulama Türü"), QStringLiteral("Sorgulama Türü"));
    mspedbtn2_ = MakeTitleButton(title, "MSpedBtn2", QRect(103, 3, 56, 17),
        QStringLiteral("Hakkında"), QStringLiteral("Hakkında"));
    mspedbtn4_ = MakeTitleButton(title, "MSpedBtn4", QRect(292, 3, 16, 17), QString(),
        QStringLiteral("Simge durumuna küçült"));
    mspedbtn4_->SetGlyph(MinimiseGlyph());
    mspedbtn3_ = MakeTitleButton(
        title, "MSpedBtn3", QRect(309, 3, 16, 17), QString(), QStringLiteral("Kapat"));
    mspedbtn3_->SetGlyph(CloseGlyph());
    connect(button1_, &TMSpedBtn::OnClick, this, Guarded([this] { Button1Click(); }));
    connect(mspedbtn2_, &TMSpedBtn::OnClick, this, Guarded([this] { MSpedBtn2Click(); }));
    connect(mspedbtn4_, &TMSpedBtn::OnClick, this, Guarded([this] { MSpedBtn4Click(); }));
    connect(mspedbtn3_, &TMSpedBtn::OnClick, this, &QWidget::close);

    QWidget* work = frame_.Panel1;
    notebook1_ = new QStackedWidget(work);
    notebook1_->setObjectName(QStringLiteral("Notebook1"));
    notebook1_->setGeometry(3, 3, 320, 25);
    page_s1_ = new QWidget(notebook1_);
    page_s1_->setObjectName(QStringLiteral("S1"));
    page_s2_ = new QWidget(notebook1_);
    page_s2_->setObjectName(QStringLiteral("S2"));
    page_s3_ = new QWidget(notebook1_);
    page_s3_->setObjectName(QStringLiteral("S3"));
    page_s4_ = new QWidget(notebook1_);
    page_s4_->setObjectName(QStringLiteral("S4"));
    for (QWidget* page : { page_s1_, page_s2_, page_s3_, page_s4_ })
        notebook1_->addWidget(page);
    s1x_ = MakeSearchBox(page_s1_, "S1X", QStringLiteral("Sadece Benzerleri Göster (Gelişmiş)"));
    s2_ = MakeSearchBox(page_s2_, "S2", QStringLiteral("Sadece Benzerleri Göster"));
    s3_ = MakeSearchBox(page_s3_, "S3", QStringLiteral("Aranan Kayda Git"));
    s4_ = MakeSearchBox(page_s4_, "S4", QStringLiteral("Açıklamalarda Ara"));
    notebook1_->setCurrentWidget(page_s3_);
    connect(s3_, &QLineEdit::textChanged, this,
        Guarded([this](const QString& text) { S3Change(text); }));
    connect(s2_, &QLineEdit::textChanged, this,
        Guarded([this](const QString& text) { S2Change(text); }));
    connect(s1x_, &QLineEdit::textChanged, this,
        Guarded([this](const QString& text) { S1XChange(text); }));
    connect(s4_, &QLineEdit::textChanged, this,
        Guarded([this](const QString& text) { S4Change(text); }));

    auto* panel7 = new TPanel(work, clBtnShadow);
    panel7->setObjectName(QStringLiteral("Panel7"));
    panel7->setGeometry(5, 29, 318, 197);
    dbgrid1_ = new TDBGrid(panel7);
    dbgrid1_->setObjectName(QStringLiteral("DBGrid1"));
    dbgrid1_->setGeometry(2, 2, 314, 193);
    dbgrid1_->setFont(WinFont("Arial", -11));
    dbgrid1_->SetTitleFont(WinFont("MS Sans Serif", -11));
    SetWidgetColor(dbgrid1_->View(), kGridColor);
    SetFontColor(dbgrid1_->View(), clGreen);
    dbgrid1_->SetColumn(kKeyWordField, QStringLiteral("KELİME LİSTESİ"));
    dbgrid1_->View()->setAccessibleName(QStringLiteral("Kelime listesi"));
    dbgrid1_->RecordScrollBar()->setAccessibleName(
        QStringLiteral("Kelime listesi kaydırma çubuğu"));
    dbgrid1_->SetDataSource(data_source1_.get());
    dbgrid1_->View()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgrid1_->View(), &QWidget::customContextMenuRequested, this,
        Guarded([this](const QPoint& position) { ShowGridMenu(position); }));
    connect(dbgrid1_, &TDBGrid::DblClick, this, Guarded([this] { DBGrid1DblClick(); }));
    // Letters typed into the grid go to the search box, which moves the record with them.
    connect(dbgrid1_, &TDBGrid::TextTyped, this,
        Guarded([this](const QString& text) { GridTextTyped(text); }));
    // The offered words lie over the grid's rows, hidden until a search finds nothing.
    offers_ = new TOfferList(dbgrid1_);
    connect(offers_, &TOfferList::Chosen, this,
        Guarded([this](const QString& word) { OfferChosen(word); }));

    rzdbmemo1_ = new TDBMemo(work);
    rzdbmemo1_->setObjectName(QStringLiteral("RzDBMemo1"));
    rzdbmemo1_->setGeometry(5, 232, 318, 87);
    rzdbmemo1_->setFont(WinFont("Arial", -12));
    SetFlatFrame(rzdbmemo1_, kGridColor, clBtnShadow);
    SetFontColor(rzdbmemo1_, kMemoTextColor);
    rzdbmemo1_->setAccessibleName(QStringLiteral("Açıklama"));
    rzdbmemo1_->SetDataField("ACIKLAMA");
    rzdbmemo1_->SetDataSource(data_source1_.get());

    // Pronunciation, in the memo's lower right corner beside its scroll bar.
    speaker_ = new QToolButton(work);
    speaker_->setObjectName(QStringLiteral("Seslendir"));
    speaker_->setGeometry(288, 301, 16, 16);
    speaker_->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
    speaker_->setAutoRaise(true);
    speaker_->setFocusPolicy(Qt::NoFocus);
    speaker_->setToolTip(QStringLiteral("Kelimeyi seslendir (Ctrl+T)"));
    speaker_->setAccessibleName(QStringLiteral("Seslendir"));
    speaker_->setVisible(SpeechAvailable());
    connect(speaker_, &QToolButton::clicked, this, Guarded([this] { SpeakCurrent(); }));
    auto* speak = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    speak->setContext(Qt::WindowShortcut);
    connect(speak, &QShortcut::activated, this, Guarded([this] { SpeakCurrent(); }));
}

void Tformx::SpeakCurrent() {
    if (speaker_->isHidden() || !table1_->Active() || table1_->RecordCount() == 0)
        return;
    const QString word = FromCp1254(table1_->FieldByName("ANAHTAR").AsString());
    if (!word.isEmpty())
        SpeakTurkish(word);
}

void Tformx::BuildMenus() {
    mnmenu_ = new QMenu(this);
    mnmenu_->setObjectName(QStringLiteral("MNMENU"));
    auto* modes = new QActionGroup(mnmenu_);
    ss3_ = AddRadioItem(mnmenu_, modes, "SS3", QStringLiteral("Aranan Kayda Git"));
    ss2_ = AddRadioItem(mnmenu_, modes, "SS2", QStringLiteral("Sadece Benzerleri Göster"));
    ss1_ = AddRadioItem(
        mnmenu_, modes, "SS1", QStringLiteral("Sadece Benzerleri Göster (Gelişmiş)"));
    // The search inside explanations; its key shows in the menu's shortcut column.
    ss4_ = AddRadioItem(mnmenu_, modes, "SS4", QStringLiteral("Açıklamalarda Ara\tCtrl+F"));
    ss3_->setChecked(true);
    mnmenu_->addSeparator();
    QAction* about_modes = mnmenu_->addAction(QStringLiteral("Sorgulama Çeşitleri Hakkında..."));
    about_modes->setObjectName(QStringLiteral("Sorgulamaeitlerihakknda1"));
    connect(ss3_, &QAction::triggered, this, Guarded([this] { SS3Click(); }));
    connect(ss2_, &QAction::triggered, this, Guarded([this] { SS2Click(); }));
    connect(ss1_, &QAction::triggered, this, Guarded([this] { SS1Click(); }));
    connect(ss4_, &QAction::triggered, this, Guarded([this] { SS4Click(); }));
    connect(about_modes, &QAction::triggered, this,
        Guarded([this] { Sorgulamaeitlerihakknda1Click(); }));

    mns_ = new QMenu(this);
    mns_->setObjectName(QStringLiteral("MNS"));
    kayt_says1_ = mns_->addAction(QStringLiteral("Kayıt Sayısı :"));
    kayt_says1_->setObjectName(QStringLiteral("KaytSays1"));
    mns_->addSeparator();
    auto* orders = new QActionGroup(mns_);
    orijinal_sralama1_
        = AddRadioItem(mns_, orders, "OrijinalSralama1", QStringLiteral("Orijinal Sıralama"));
    adan_zye_sralama1_
        = AddRadioItem(mns_, orders, "AdanZyeSralama1", QStringLiteral("A'dan Z'ye Sıralama"));
    harf_grubuna_gre1_
        = AddRadioItem(mns_, orders, "HarfGrubunaGre1", QStringLiteral("Harf Grubuna Göre"));
    orijinal_sralama1_->setChecked(true);
    mns_->addSeparator();
    QAction* add = mns_->addAction(QStringLiteral("Yeni Kayıt Ekle"));
    add->setObjectName(QStringLiteral("YeniKaytEkle1"));
    QAction* correct = mns_->addAction(QStringLiteral("Kayıt Düzelt"));
    correct->setObjectName(QStringLiteral("KaytDzelt1"));
    connect(orijinal_sralama1_, &QAction::triggered, this,
        Guarded([this] { SortOrder(orijinal_sralama1_, ""); }));
    connect(adan_zye_sralama1_, &QAction::triggered, this,
        Guarded([this] { SortOrder(adan_zye_sralama1_, "INDEXX"); }));
    connect(harf_grubuna_gre1_, &QAction::triggered, this,
        Guarded([this] { SortOrder(harf_grubuna_gre1_, "ANAHTAR"); }));
    connect(add, &QAction::triggered, this, Guarded([this] { YeniKaytEkle1Click(); }));
    connect(correct, &QAction::triggered, this, Guarded([this] { KaytDzelt1Click(); }));

    mnhak_ = new QMenu(this);
    mnhak_->setObjectName(QStringLiteral("mnhak"));
    QAction* about = mnhak_->addAction(QStringLiteral("Hakkında..."));
    about->setObjectName(QStringLiteral("Hakknda1"));
    QAction* mail = mnhak_->addAction(QStringLiteral("Mail Yaz..."));
    mail->setObjectName(QStringLiteral("MailYaz1"));
    connect(about, &QAction::triggered, this, Guarded([this] { Tprogramci::Execute(this); }));
    connect(mail, &QAction::triggered, this, Guarded([this] { Tmail_yolla::Execute(this); }));
}

// ---- Start-up, title and frame ----

void Tformx::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_once_)
        return;
    shown_once_ = true;
    CenterOnScreen(this);
    RunGuarded([this] { FormShow(); });
    emit Shown();
}

void Tformx::FormShow() {
    database_directory_ = requested_directory_.isEmpty()
        ? GlossaryDirectoryFor(QCoreApplication::applicationFilePath())
        : WithTrailingSlash(QDir(requested_directory_).absolutePath());
    // The directory is a file-system path: its bytes go to the engine as the system spells them.
    table1_->SetDatabaseName(QFile::encodeName(database_directory_).toStdString());
    if (QDir(database_directory_).exists() && table1_->TablePresent()) {
        OpenGlossary();
        return;
    }
    MessageDlg(this, QStringLiteral("VERİ TABANLARINI BULAMADIM.\n\nPROGRAMI TEKRAR KURUN."),
        TMsgDlgType::mtWarning);
    // Without a glossary beside the program, nor one in the user's data folder, a glossary can
    // be built there before the program ends (a directory named on the command line is left as
    // it is).
    if (requested_directory_.isEmpty() && SetUpGlossary(this, database_directory_)) {
        OpenGlossary();
        return;
    }
    // The window closes once FormShow is over, which ends the program.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void Tformx::OpenGlossary() {
    notebook1_->setCurrentWidget(page_s3_);
    s3_->setFocus(Qt::OtherFocusReason);
    // Without its index file the table cannot be opened as it was: an index file made anew
    // would lack the sort orders that lived only in the lost one.
    const QString index_file = TableFile(false);
    if (!QFileInfo::exists(index_file)) {
        MessageDlg(this,
            QStringLiteral("Sözlüğün dizin dosyası bulunamadı:\n%1\n\nSözlük bu yüzden "
                           "açılmadı. Dizin dosyasını yedeğinden geri koyun ya da sözlüğü "
                           "\"zolvek repair\" ile onarın; sonra ZENDO'yu yeniden başlatın.")
                .arg(QDir::toNativeSeparators(index_file)),
            TMsgDlgType::mtWarning);
        return;
    }
    password_prompt_->BeginOpen(table1_->TableName());
    try {
        table1_->Open();
    } catch (const zolvek::EZOLVEKEngineError& error) {
        // The user declined to give the glossary's password: the program ends, as it does
        // without a glossary, with nothing more to say.
        if (password_prompt_->Cancelled()) {
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            return;
        }
        ReportOpenFailure(error);
        return;
    }
    UpdateTitle();
    // A glossary that can only be read is told at once, not at the first "Kaydet".
    if (table1_->ReadOnly())
        MessageDlg(this, ReadOnlyText(), TMsgDlgType::mtInformation);
    // The word services are extras: a failure to start them is shown, the window works on.
    RunGuarded([this] { CreateLexicon(); });
}

QString Tformx::TableFile(bool data) const {
    const zolvek::TZOLVEKEngine& engine = zolvek::TZOLVEKEngine::Engine();
    const std::string& extension
        = data ? engine.TableDataExtension() : engine.TableIndexExtension();
    // File names are bytes, as the engine hands them to the system.
    return database_directory_
        + QFile::decodeName(QByteArray::fromStdString(table1_->TableName() + extension));
}

QString Tformx::ReadOnlyText() {
    return QStringLiteral("Sözlük salt okunur açıldı: kelimeleri arayabilirsiniz, ama yeni "
                          "kayıt eklenemez ve açıklamalar düzeltilemez. (Sözlük dosyalarına "
                          "yazma izniniz yok.)");
}

bool Tformx::TableDamaged(zolvek::EngineCode code) {
    // The codes with which an open refuses headers, descriptors or units that do not hold.
    switch (code) {
    case zolvek::ZOLVEK_HEADERCORRUPT:
    case zolvek::ZOLVEK_FILECORRUPT:
    case zolvek::ZOLVEK_MEMOCORRUPT:
    case zolvek::ZOLVEK_INDEXCORRUPT:
    case zolvek::ZOLVEK_INVALIDIDXDESC:
    case zolvek::ZOLVEK_BADSIGNATURE: // the window's tables are all of the default signature
        return true;
    default:
        return false;
    }
}

QString Tformx::RepairCommand() const {
    QString directory = QDir::toNativeSeparators(QDir::cleanPath(database_directory_));
    // Quoted for the shell when it holds anything but plain path characters.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (!plain.match(directory).hasMatch())
        directory = QLatin1Char('\'')
            + directory.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    return QStringLiteral("zolvek repair %1 %2")
        .arg(directory, QFile::decodeName(QByteArray::fromStdString(table1_->TableName())));
}

void Tformx::ReportOpenFailure(const zolvek::EZOLVEKEngineError& error) {
    QString text = FromCp1254(error.what());
    // The engine's message first, then what the user can do about it, where that is clear.
    if (error.Code() == zolvek::ZOLVEK_OSEACCES
        && zolvek::TPhysicalFile::HeldExclusivelyElsewhere(
            QFile::encodeName(TableFile(true)).toStdString())) {
        text += QStringLiteral("\n\nSözlüğü şu anda başka bir program kullanıyor ve yalnız "
                               "kendisine ayırmış. O program sözlüğü kapattıktan sonra ZENDO'yu "
                               "yeniden başlatın.");
    } else if (error.Code() == zolvek::ZOLVEK_OSENOENT && !QFileInfo::exists(TableFile(false))) {
        text += QStringLiteral("\n\nSözlüğün dizin dosyası (%1) eksik. Dizin dosyasını "
                               "yedeğinden geri koyun ya da sözlüğü \"zolvek repair\" ile "
                               "onarın.")
                    .arg(QDir::toNativeSeparators(TableFile(false)));
    } else if (TableDamaged(error.Code())) {
        // The engine's own writes never leave such damage (a change that stops part way is
        // undone from the table's journal); it came from outside: a bad disk, another program,
        // files copied half-way. The repair tool is the way back.
        // Repair refuses damage to what describes the table as the open does: the user is
        // told where to go then.
        text += QStringLiteral("\n\nSözlüğün dosyaları bozulmuş, bu yüzden sözlük açılmadı. "
                               "Önce sözlüğün dosyalarının bir kopyasını alın, sonra sözlüğü şu "
                               "komutla onarın:\n\n%1\n\nOnarım da aynı hatayı verirse "
                               "sözlüğün dosyalarını yedeğinden geri koyun. Sonra ZENDO'yu "
                               "yeniden başlatın.")
                    .arg(RepairCommand());
    }
    MessageDlg(this, text, TMsgDlgType::mtError);
}

void Tformx::CatchUp() {
    // The record cache holds the whole table: without this, no read would ever miss it and
    // look at the table's change counters, and other programs' changes would never show.
    if (table1_->Active() && table1_->State() == zolvek::dsBrowse)
        table1_->Refresh();
}

void Tformx::UpdateTitle() {
    setWindowTitle(QString::fromStdString(CountTitle(table1_->RecordCount())));
}

void Tformx::closeEvent(QCloseEvent* event) {
    lexicon_poll_->stop();
    lexicon_.reset();
    RunGuarded([this] { table1_->Close(); });
    form2_->hide();
    event->accept();
}

void Tformx::ApplicationEvents1Activate() {
    frame_.Label1->SetColor(kTitleLabelColor);
    for (TPanel* strip : frame_.ActivationStrips())
        strip->SetColor(clBlue);
}

void Tformx::ApplicationEvents1Deactivate() {
    frame_.Label1->SetColor(kInactiveFrameColor);
    for (TPanel* strip : frame_.ActivationStrips())
        strip->SetColor(kInactiveFrameColor);
}

void Tformx::Button1Click() {
    mnmenu_->popup(button1_->mapToGlobal(QPoint(0, button1_->height())));
}

void Tformx::MSpedBtn2Click() {
    mnhak_->popup(mspedbtn2_->mapToGlobal(QPoint(0, mspedbtn2_->height())));
}

void Tformx::MSpedBtn4Click() {
    showMinimized();
}

bool Tformx::MNSPopup() {
    try {
        CatchUp();
        kayt_says1_->setText(QStringLiteral("Kayıt Sayısı :[%1]").arg(table1_->RecordCount()));
        return true;
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

void Tformx::ShowGridMenu(const QPoint& position) {
    if (MNSPopup())
        mns_->popup(dbgrid1_->View()->viewport()->mapToGlobal(position));
}

bool Tformx::eventFilter(QObject* watched, QEvent* event) {
    if (watched != s1x_ && watched != s2_ && watched != s3_ && watched != s4_)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        RunGuarded([&] {
            if (watched == s3_)
                S3KeyDown();
            else if (watched == s2_)
                S2KeyDown();
            else if (watched == s4_)
                S4KeyDown();
            else
                S1XKeyDown();
        });
    } else if (event->type() == QEvent::KeyPress && OfferKey(static_cast<QKeyEvent*>(event))) {
        return true;
    } else if (event->type() == QEvent::KeyRelease && watched == s1x_
        && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        // One release per key stroke, as the key is let go; held keys repeat presses only.
        RunGuarded([this] { S1XKeyUp(); });
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Search modes ----

void Tformx::SwitchMode(QAction* item, QWidget* page, QLineEdit* box, bool filtered) {
    auto choose_mode = [&] {
        item->setChecked(true);
        notebook1_->setCurrentWidget(page);
        if (box != nullptr) {
            box->setFocus(Qt::OtherFocusReason);
            box->clear();
        }
        WithdrawOffer();
    };
    if (!table1_->Active()) {
        // Nothing to filter: the open failed and was reported then. The mode is still chosen,
        // so that the menu and the box agree.
        choose_mode();
        return;
    }
    CatchUp();
    form2_->ShowNow();
    emit NoticeShown();
    try {
        choose_mode();
        table1_->SetFiltered(false);
        // The answer of a search inside explanations goes with its mode (unfiltered, this only
        // forgets it).
        table1_->SetRecordFilter({});
        // The record callback accepts every record outside the advanced mode. In the search
        // inside explanations it would only make the cursor read each answer's records to hear
        // so: that mode goes without it.
        if (item == ss4_)
            table1_->SetOnFilterRecord({});
        else
            InstallFilterRecord();
        explanations_waiting_ = false;
        table1_->First();
        table1_->SetFilter("");
    } catch (...) {
        form2_->hide();
        throw;
    }
    form2_->hide();
    if (filtered)
        table1_->SetFiltered(true);
    UpdateTitle();
}

void Tformx::SS3Click() {
    SwitchMode(ss3_, page_s3_, s3_, false);
}

void Tformx::SS2Click() {
    SwitchMode(ss2_, page_s2_, s2_, true);
}

void Tformx::SS1Click() {
    // The advanced box keeps its text and the holder its copy: the view is filtered at once by
    // what was typed there last.
    SwitchMode(ss1_, page_s1_, nullptr, true);
}

void Tformx::SS4Click() {
    // As "Aranan Kayda Git": an empty box and the whole table until a word is typed.
    SwitchMode(ss4_, page_s4_, s4_, false);
}

void Tformx::FindShortcut() {
    if (!ss4_->isChecked()) {
        SS4Click();
        return;
    }
    // Already searching the explanations: back to the box, its text selected to be typed over.
    s4_->setFocus(Qt::ShortcutFocusReason);
    s4_->selectAll();
}

void Tformx::Sorgulamaeitlerihakknda1Click() {
    const QStringList lines = {
        QStringLiteral("Aranan Kayda Git :"),
        QStringLiteral("Bütün kayıtlar görünür durumdadır. Yazdığınız kayda uyan kayıt varsa o "),
        QStringLiteral("kayda gidilir. Büyük küçük ayrılı yapılmaz."),
        QString(),
        QStringLiteral("Sadece Benzerleri Göster:"),
        QStringLiteral("Sadece yazdığınız bilgiye uyan kayıtlar gösterilir. Büyük küçük ayrımı "),
        QStringLiteral("yapılmaz."),
        QString(),
        QStringLiteral("Sadece Benzerleri Göster (Gelişmiş):"),
        QStringLiteral("Sadece yazdığınız bilgiye uyan kayıtlar gösterilir. Büyük küçük ayrımı "),
        QStringLiteral(
            "yapılmaz. Bu sorgulamanın diğerinden tek bir farkı vardır. Başına * (Yıldız "),
        QStringLiteral("= Joker) karakteri getirilirse yazılan bilgiyi kelimelerin içindede arar."),
    };
    MessageDlg(this, lines.join(QLatin1Char('\n')), TMsgDlgType::mtInformation);
}

void Tformx::S3Change(const QString& text) {
    if (!table1_->Active())
        return;
    bool found = true;
    if (!text.isEmpty()) {
        // Not found leaves the current record where it was.
        found = table1_->Locate(kKeyWordField, std::vector<zolvek::TVariant> { ToCp1254(text) },
            zolvek::loCaseInsensitive | zolvek::loPartialKey);
    } else {
        table1_->First();
    }
    UpdateOffer(s3_, found);
}

void Tformx::S3KeyDown() {
    s3_->clear();
    if (table1_->Active())
        table1_->First();
}

void Tformx::S2Change(const QString& text) {
    if (!table1_->Active())
        return;
    if (!text.isEmpty()) {
        table1_->SetFilter(PrefixFilterText(ToCp1254(text)));
    } else {
        table1_->SetFilter("");
        table1_->First();
    }
    UpdateTitle();
    UpdateOffer(s2_, table1_->RecordCount() > 0);
}

void Tformx::S2KeyDown() {
    if (table1_->Active()) {
        table1_->SetFilter("");
        table1_->First();
    }
    s2_->clear();
}

void Tformx::S1XChange(const QString& text) {
    string_grid1_cell_ = ToCp1254(text);
}

void Tformx::S1XKeyUp() {
    if (!table1_->Active())
        return;
    // The key words' index of the lexicon names the records the callback can accept, so that
    // only they are read; until it is in, or while the table has changes it was not told of,
    // every record is. An empty box and a lone "*" accept every record: the index names them
    // all, so that Esc and the "*" that starts a search inside the key words read none either.
    std::shared_ptr<const zolvek::TRecordsBitmap> candidates;
    std::exception_ptr failure;
    const std::string& typed = string_grid1_cell_;
    if (ss1_->isChecked() && lexicon_ != nullptr && !lexicon_->Failed()) {
        try {
            candidates = lexicon_->KeyWordCandidates(typed);
        } catch (...) {
            // A failed build is reported once the view is right.
            failure = std::current_exception();
        }
    }
    // The index applies the callback's own rule (its property tests compare the two record by
    // record): its answer is taken without reading the records.
    table1_->SetFilterRecordCandidates(std::move(candidates), true);
    // Switching the filter off and on installs a fresh record callback, which the cursor
    // evaluates over the whole table (or the candidates) for the text now in the box, and moves
    // to the first record.
    table1_->SetFiltered(false);
    table1_->SetFiltered(true);
    if (failure)
        std::rethrow_exception(failure);
    // The count follows the view, as in the other modes.
    UpdateTitle();
    UpdateOffer(s1x_, table1_->RecordCount() > 0);
}

void Tformx::S1XKeyDown() {
    s1x_->clear();
    string_grid1_cell_.clear();
    if (table1_->Active())
        table1_->First();
}

void Tformx::InstallFilterRecord() {
    table1_->SetOnFilterRecord(
        [this](zolvek::TDataSet& dataset, bool& accept) { Table1FilterRecord(dataset, accept); });
}

void Tformx::Table1FilterRecord(zolvek::TDataSet& dataset, bool& accept) {
    if (!ss1_->isChecked() || !accept)
        return;
    const std::string& typed = string_grid1_cell_;
    if (typed.empty() || typed == "*")
        return;
    // The callback runs once for every record of the table on each key: the column's field is
    // looked up by name once (the persistent fields live as long as the table), and the key
    // word is read into a buffer of the field's size.
    if (key_field_ == nullptr || key_field_->DataSet() != &dataset)
        key_field_ = &dataset.FieldByName(dbgrid1_->GridModel()->FieldName());
    const zolvek::TField& field = *key_field_;
    std::array<char, 256> value {};
    std::string_view key;
    if (field.DataType() == zolvek::ftString && size_t(field.DataSize()) <= value.size()) {
        if (field.GetData(reinterpret_cast<uint8_t*>(value.data())))
            key = std::string_view(value.data(), strnlen(value.data(), size_t(field.Size())));
        accept = AdvancedSearchAccepts(typed, key);
        return;
    }
    accept = AdvancedSearchAccepts(typed, field.AsString());
}

// ---- The search inside explanations ----

void Tformx::S4Change(const QString&) {
    SearchExplanations();
}

void Tformx::S4KeyDown() {
    s4_->clear();
    if (table1_->Active())
        table1_->First();
}

void Tformx::SearchExplanations() {
    explanations_waiting_ = false;
    if (!table1_->Active())
        return;
    const std::string typed = ToCp1254(s4_->text());
    if (lexicon::FoldedWords(typed).empty()) {
        // No word to look for: the whole table, as when the mode was chosen.
        WithdrawOffer();
        table1_->SetFiltered(false);
        table1_->SetRecordFilter({});
        table1_->First();
        UpdateTitle();
        return;
    }
    if (lexicon_ == nullptr)
        return;
    CatchUpLexicon();
    if (!lexicon_->ExplanationsReady()) {
        WithdrawOffer();
        // A build that failed has been reported: there is nothing to wait for.
        if (lexicon_->ExplanationsFailed())
            return;
        // The index of the explanations is still being built: the search runs when it is in.
        offers_->Offer(QStringLiteral("Açıklamalar hazırlanıyor..."), {}, OfferArea(), true);
        explanations_waiting_ = true;
        lexicon_poll_->start();
        return;
    }
    // Only the best row is needed: it becomes the current record.
    const lexicon::TExplanationResult result = lexicon_->SearchExplanations(typed, 1);
    // The answer is a filter of the table's own cursor, so that the grid shows it in the sort
    // order chosen, with the count, the memo and every menu working as in the other modes.
    // An answer of an index that has every change in is taken as it is: no record of it is
    // read (the grid reads the rows it shows). Otherwise its records are read, and those that
    // are gone drop out.
    auto place = [&](const zolvek::TRecordsBitmap& records) {
        zolvek::TFilterDefinition answer = lexicon::RecordsFilter(records);
        table1_->SetRecordFilter(
            std::move(answer.callback), std::move(answer.candidates), result.current);
        if (!table1_->Filtered())
            table1_->SetFiltered(true);
    };
    if (result.rows.empty()) {
        place(result.records);
    } else {
        // The ranking picks the current record: the best match (a key word that holds the typed
        // words before one whose explanation alone does) is highlighted and its explanation
        // shown. It is located by its key word: the first record of the view in the sort order
        // chosen whose key word equals it. Those are among the records whose key word equals it
        // without regard to letter case (found by one seek), so the locate runs on them alone,
        // and the whole answer then comes back with that record current.
        const std::vector<zolvek::TVariant> best { result.rows.front().key_word };
        zolvek::TRecordsBitmap same;
        if (result.current) {
            same.SetSize(result.records.Size());
            for (uint32_t record : lexicon_->RecordsWithKeyWord(result.rows.front().key_word)) {
                if (result.records.GetBit(record))
                    same.SetBit(record);
            }
        }
        uint32_t any = 0;
        if (same.FindNext(any)) {
            place(same);
            const bool found = table1_->Locate(kKeyWordField, best, 0);
            const zolvek::TBookmark at = table1_->GetBookmark();
            place(result.records);
            if (found)
                table1_->GotoBookmark(at);
        } else {
            place(result.records);
            table1_->Locate(kKeyWordField, best, 0);
        }
    }
    UpdateTitle();
    UpdateOffer(s4_, result.count > 0);
}

// ---- Offered words, lookups ----

void Tformx::CreateLexicon() {
    zolvek::TZOLVEKDatabase* database = table1_->Database();
    if (database == nullptr || database->Handle() == nullptr)
        return;
    lexicon::TLexiconOptions options;
    options.table_name = table1_->TableName();
    options.passwords = password_prompt_->Passwords();
    lexicon_ = std::make_unique<lexicon::TLexicon>(*database->Handle(), std::move(options));
}

void Tformx::CatchUpLexicon() {
    // After a failed build (reported once) the indexes that are in answer on: no build starts
    // again by itself, to fail and be reported at every key.
    if (lexicon_ == nullptr || lexicon_->Failed() || lexicon_->ExplanationsFailed()
        || !lexicon_->TableChangedElsewhere())
        return;
    // The present indexes answer meanwhile; the search on show is made again when it is done.
    lexicon_->Rebuild();
    lexicon_rebuilding_ = true;
    lexicon_poll_->start();
}

QLineEdit* Tformx::ActiveBox() const {
    QWidget* page = notebook1_->currentWidget();
    if (page == page_s1_)
        return s1x_;
    if (page == page_s2_)
        return s2_;
    if (page == page_s4_)
        return s4_;
    return s3_;
}

QRect Tformx::OfferArea() const {
    // The grid's rows, under its title and beside its scroll bar.
    QRect area = dbgrid1_->View()->geometry();
    area.setTop(area.top() + dbgrid1_->View()->horizontalHeader()->height());
    return area;
}

void Tformx::UpdateOffer(QLineEdit* box, bool found) {
    QString typed = box->text().trimmed();
    // The advanced mode's "*" asks for a search inside the key words; the word is what follows.
    if (box == s1x_ && typed.startsWith(QLatin1Char('*')))
        typed = typed.mid(1).trimmed();
    if (found || typed.isEmpty() || lexicon_ == nullptr || box != ActiveBox()) {
        WithdrawOffer();
        return;
    }
    const QString key = box->objectName() + QLatin1Char('\n') + typed;
    // The offer on show (or that nothing was to be offered) stands while the text does: the
    // arrow keys' releases search again in the advanced mode.
    if (key == offer_key_ && offer_waiting_box_ == nullptr)
        return;
    offer_key_ = key;
    CatchUpLexicon();
    if (!lexicon_->Ready()) {
        offers_->Withdraw();
        // A part that failed has been reported; one still building is waited for.
        offer_waiting_box_ = lexicon_->Failed() ? nullptr : box;
        if (offer_waiting_box_ != nullptr)
            lexicon_poll_->start();
        return;
    }
    offer_waiting_box_ = nullptr;
    const lexicon::TLexicon::TOffer offer = lexicon_->Offer(ToCp1254(typed), kOfferedWords);
    if (offer.kind == lexicon::TLexicon::TOffer::TKind::okNothing) {
        offers_->Withdraw();
        return;
    }
    QStringList words;
    for (const std::string& word : offer.key_words)
        words << FromCp1254(word);
    QString caption = QStringLiteral("Bunu mu demek istediniz?");
    if (offer.kind == lexicon::TLexicon::TOffer::TKind::okStems)
        caption = words.size() == 1 ? QStringLiteral("Kelimenin kökü:")
                                    : QStringLiteral("Kelimenin kökleri:");
    // Over an empty view the list sits under the grid's title; over a full one (the go-to mode
    // keeps every record in view, the current one in the middle) at the grid's foot.
    offers_->Offer(caption, words, OfferArea(), table1_->RecordCount() == 0);
}

void Tformx::WithdrawOffer() {
    offers_->Withdraw();
    offer_key_.clear();
    offer_waiting_box_ = nullptr;
}

void Tformx::OfferChosen(const QString& word) {
    QLineEdit* box = ActiveBox();
    QString text = word;
    // A search inside the key words stays one.
    if (box == s1x_ && box->text().trimmed().startsWith(QLatin1Char('*')))
        text.prepend(QLatin1Char('*'));
    WithdrawOffer();
    SearchAsTyped(box, text);
}

void Tformx::SearchAsTyped(QLineEdit* box, const QString& text) {
    box->setFocus(Qt::OtherFocusReason);
    if (box->text() != text) {
        // The box's change handler searches.
        box->setText(text);
    } else if (box == s3_) {
        S3Change(text);
    } else if (box == s2_) {
        S2Change(text);
    } else if (box == s4_) {
        S4Change(text);
    }
    box->end(false);
    // The advanced mode searches when a key is let go.
    if (box == s1x_)
        S1XKeyUp();
}

bool Tformx::OfferKey(QKeyEvent* event) {
    if (offers_->Selected() < 0 || (event->modifiers() & ~Qt::KeypadModifier) != 0)
        return false;
    switch (event->key()) {
    case Qt::Key_Down:
        offers_->MoveSelection(1);
        return true;
    case Qt::Key_Up:
        offers_->MoveSelection(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        RunGuarded([this] { offers_->ChooseSelected(); });
        return true;
    default:
        return false;
    }
}

void Tformx::LexiconPoll() {
    if (lexicon_ == nullptr) {
        lexicon_poll_->stop();
        return;
    }
    // A search made now would move the record under a modal window (the entry dialog saves
    // into the record it was opened on): the poll waits until it has closed.
    if (ModalWindowOpen())
        return;
    try {
        if (offer_waiting_box_ != nullptr) {
            if (lexicon_->Ready())
                UpdateOffer(offer_waiting_box_, false);
            else if (lexicon_->Failed()) // reported by another call that took it in
                offer_waiting_box_ = nullptr;
        }
        if (explanations_waiting_) {
            if (lexicon_->ExplanationsReady() && ss4_->isChecked()) {
                SearchExplanations();
            } else if (lexicon_->ExplanationsFailed()) {
                explanations_waiting_ = false;
                offers_->Withdraw();
            }
        }
        if (lexicon_rebuilding_) {
            if (lexicon_->Failed() || lexicon_->ExplanationsFailed()) {
                // Reported; the indexes that are in answer on.
                lexicon_rebuilding_ = false;
            } else if (lexicon_->TableChangedElsewhere()) {
                // Still building, or changed again since: a new build starts once this one is in.
                lexicon_->Rebuild();
            } else {
                lexicon_rebuilding_ = false;
                // What the window shows was answered by the old indexes: ask the new ones.
                if (ss4_->isChecked() && !s4_->text().isEmpty()) {
                    SearchExplanations();
                } else if (!offers_->isHidden()) {
                    offer_key_.clear();
                    UpdateOffer(ActiveBox(), false);
                }
            }
        }
    } catch (...) {
        // A part that failed to build has been reported once; nothing more to wait for.
        offer_waiting_box_ = nullptr;
        explanations_waiting_ = false;
        lexicon_rebuilding_ = false;
        lexicon_poll_->stop();
        throw;
    }
    if (offer_waiting_box_ == nullptr && !explanations_waiting_ && !lexicon_rebuilding_)
        lexicon_poll_->stop();
}

void Tformx::LookUp(const QString& word) {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    const QString text = word.simplified().left(kKeyWordSize);
    if (text.isEmpty() || !table1_->Active())
        return;
    CatchUp();
    SearchAsTyped(ActiveBox(), text);
    emit LookedUp();
}

bool Tformx::AcceptLookups(const QString& server_name) {
    auto* server = new TLookupServer(this);
    connect(server, &TLookupServer::WordArrived, this, Guarded([this](const QString& word) {
        // A word that comes while a modal window is open waits for it to close: the search
        // would move the record that the entry dialog is about to save into.
        if (ModalWindowOpen() || !held_lookups_.isEmpty()) {
            held_lookups_ << word;
            held_lookup_poll_->start();
            return;
        }
        LookUp(word);
    }));
    if (server->Listen(server_name))
        return true;
    delete server;
    return false;
}

void Tformx::DeliverHeldLookups() {
    if (ModalWindowOpen())
        return;
    held_lookup_poll_->stop();
    // One at a time: a lookup that opens a message box holds back the ones after it again.
    while (!held_lookups_.isEmpty() && !ModalWindowOpen())
        LookUp(held_lookups_.takeFirst());
    if (!held_lookups_.isEmpty())
        held_lookup_poll_->start();
}

void Tformx::GridTextTyped(const QString& text) {
    // The search box takes the letters, as if they had been typed there: its search moves the
    // record, and the grid's highlight with it. The key's release follows to the box.
    QLineEdit* box = ActiveBox();
    box->setFocus(Qt::OtherFocusReason);
    box->end(false);
    box->insert(text);
}

void Tformx::SortOrder(QAction* item, const std::string& index_name) {
    item->setChecked(true);
    if (!table1_->Active())
        return;
    CatchUp();
    table1_->SetIndexName(index_name);
    table1_->First();
}

// ---- Adding, correcting, viewing ----

void Tformx::YeniKaytEkle1Click() {
    if (!table1_->Active())
        return;
    if (table1_->ReadOnly()) {
        MessageDlg(this, ReadOnlyText(), TMsgDlgType::mtInformation);
        return;
    }
    QLineEdit* key_box = form3_->yeni_kelime();
    QPlainTextEdit* explanation_box = form3_->yeni_tamini();
    key_box->setReadOnly(false);
    key_box->clear();
    explanation_box->clear();
    form3_->Label2()->setText(QStringLiteral(".: Yeni Kayıt Ekle :."));
    form3_->Label2()->adjustSize();
    form3_->Execute();
    if (!form3_->ResultFlag())
        return;
    const std::string key_word = TrimControls(ToCp1254Composed(key_box->text()));
    key_box->setText(FromCp1254(key_word));
    const std::string explanation = TrimControls(ToCp1254Composed(explanation_box->toPlainText()));
    explanation_box->setPlainText(FromCp1254(explanation));
    if (!key_word.empty()) {
        CatchUpLexicon();
        table1_->Append();
        table1_->Edit();
        table1_anahtar_->SetAsString(key_word);
        table1_aciklama_->SetAsString(explanation);
        table1_index_->SetAsString(key_word.substr(0, 1));
        table1_->Post();
    }
    UpdateTitle();
    if (!key_word.empty() && lexicon_ != nullptr)
        lexicon_->KeyWordChanged(std::string_view(key_word).substr(0, kKeyWordSize));
}

bool Tformx::BackToRecord(const zolvek::TBookmark& bookmark, const std::string& key_word) {
    // Whatever moved the current record meanwhile, the correction goes to the record that the
    // dialog showed, if it is still there with the key word it showed.
    if (bookmark.empty() || !table1_->BookmarkValid(bookmark))
        return false;
    table1_->GotoBookmark(bookmark);
    return table1_anahtar_->AsString() == key_word;
}

void Tformx::KaytDzelt1Click() {
    if (!table1_->Active())
        return;
    CatchUp();
    if (table1_->RecordCount() == 0)
        return;
    if (table1_->ReadOnly()) {
        MessageDlg(this, ReadOnlyText(), TMsgDlgType::mtInformation);
        return;
    }
    QLineEdit* key_box = form3_->yeni_kelime();
    QPlainTextEdit* explanation_box = form3_->yeni_tamini();
    key_box->setReadOnly(true);
    const std::string key_word = table1_anahtar_->AsString();
    const zolvek::TBookmark opened_on = table1_->GetBookmark();
    key_box->setText(FromCp1254(key_word));
    explanation_box->setPlainText(MemoText(table1_aciklama_->AsString()));
    form3_->Label2()->setText(QStringLiteral(".: Bilgi Düzenleme :."));
    form3_->Label2()->adjustSize();
    form3_->Execute();
    if (!form3_->ResultFlag())
        return;
    const std::string explanation = TrimControls(ToCp1254Composed(explanation_box->toPlainText()));
    explanation_box->setPlainText(FromCp1254(explanation));
    // An emptied explanation is not saved: the record keeps the one it had.
    if (explanation.empty())
        return;
    CatchUpLexicon();
    // Other programs' changes first: the record may have gone meanwhile.
    CatchUp();
    if (!BackToRecord(opened_on, key_word)) {
        MessageDlg(this,
            QStringLiteral("\"%1\" kaydı artık sözlükte yok; başka bir program silmiş ya da "
                           "değiştirmiş olabilir. Açıklama kaydedilmedi.")
                .arg(FromCp1254(key_word)),
            TMsgDlgType::mtWarning);
        return;
    }
    table1_->Edit();
    table1_aciklama_->SetAsString(explanation);
    table1_->Post();
    if (lexicon_ != nullptr)
        lexicon_->KeyWordChanged(key_word);
}

void Tformx::DBGrid1DblClick() {
    if (!table1_->Active())
        return;
    editor_view_.Show(
        FromCp1254(table1_anahtar_->AsString()), MemoText(table1_aciklama_->AsString()));
}

} // namespace zendo
