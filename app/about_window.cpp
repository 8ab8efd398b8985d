/*
 * Builds a frameless modal window of fixed-position panels, labels and two HTML panes, and fills
 * the panes the first time it is shown. The constructor fills in any missing page sources and lays
 * out the widgets. showEvent then runs FormShow once, which asks the connection check and hands
 * each pane to LoadPane. LoadPane fetches over the network, or reads the local copy through
 * ShowLocalPage when offline or after any failure. Every path ends in PaneSettled, which counts
 * down panes_pending_ and emits PagesLoaded once both panes are done. A double click on the title
 * bar rolls the window up to its caption and back, and a left click on the logo closes it.
 */
#include "app/about_window.h"

#include "app/pictures.h"
#include "controls/colors.h"
#include "controls/fonts.h"
#include "controls/mspedbtn.h"
#include "controls/panel.h"
#include "controls/window_conventions.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace zendo {

namespace {

constexpr TColor kFrameColor = 14614528;
constexpr TColor kTitleColor = 16747660;
constexpr TColor kOfferColor = 16728642;
constexpr TColor kShadowTextColor = 11777469;
// Height of the title bar; the two-pixel black line starts here and the work panel at 23, leaving
// it 516 - 23 = 493 pixels high.
constexpr int kTitleHeight = 21;
// Passed to QNetworkRequest::setTransferTimeout: a transfer that stays idle this long is aborted
// with an error, and the pane then falls back to its local copy.
constexpr int kFetchTimeoutMs = 15000;

// The height the window had before it was rolled up; kept for the program's run.
int g_remembered_height = 0;

// Lets the page choose its own encoding: decoderForHtml looks for a byte order mark or a meta
// charset and gives UTF-8 when it finds neither. Only a named charset that QStringDecoder cannot
// handle leaves it invalid, and then the bytes are read as UTF-8 anyway.
QString DecodePage(const QByteArray& bytes) {
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

// Creates a child label with its object name, geometry, font, alignment and TColor text colour
// already set; the caller supplies the text. Alignment defaults to top left.
QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry, const QFont& font,
    TColor color, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setFont(font);
    label->setAlignment(alignment);
    SetFontColor(label, color);
    return label;
}

} // namespace

// Only the presence of the intro page decides, so a folder holding just the programs page does not
// count. Example: for /opt/z/bin without the page, ../share/zendo is checked and, if it holds the
// page, returned cleaned as /opt/z/share/zendo; otherwise /opt/z/bin is returned.
QString LocalPagesDirectory(const QString& program_directory) {
    // Beside the program in the build tree (and in a portable copy); an installed program finds
    // them in its data folder, <prefix>/share/zendo beside <prefix>/bin.
    const QDir beside(program_directory);
    if (beside.exists(QString::fromLatin1(kLocalIntroPage)))
        return beside.path();
    const QString installed = beside.filePath(QStringLiteral("../share/zendo"));
    if (QDir(installed).exists(QString::fromLatin1(kLocalIntroPage)))
        return QDir::cleanPath(installed);
    return beside.path();
}

// Fills what the caller left empty in sources_ before BuildLayout runs: a missing connection check
// becomes SystemConnectionState, and an empty local directory becomes LocalPagesDirectory of the
// running program's directory.
Tprogramci::Tprogramci(QWidget* owner, TAboutSources sources)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
    , sources_(std::move(sources))
    , network_(new QNetworkAccessManager(this)) {
    if (!sources_.connection_check)
        sources_.connection_check = SystemConnectionState;
    if (sources_.local_directory.isEmpty())
        sources_.local_directory = LocalPagesDirectory(QCoreApplication::applicationDirPath());
    setObjectName(QStringLiteral("programci"));
    BuildLayout();
}

// Uses the default TAboutSources, so the panes go to the built-in addresses and to the directory
// the constructor works out.
void Tprogramci::Execute(QWidget* owner) {
    Tprogramci window(owner);
    window.exec();
}

// Places every widget at a fixed pixel position inside client_. The title bar, a two-pixel black
// line and the white work panel each span the full 768-pixel width, stacked at y 0, 21 and 23.
// Widgets that FormShow and the slots need later are kept in members; the rest are owned by their
// parents.
void Tprogramci::BuildLayout() {
    setWindowTitle(QStringLiteral("K O R V A N"));
    setFont(WinFont("MS Sans Serif", -11));
    // 772 by 520: the client size plus a two-pixel border on each side, which the layout margins
    // below leave uncovered.
    resize(kClientWidth + 2 * kBorderWidth, kClientHeight + 2 * kBorderWidth);
    // The frame is the window's own colour showing around the client area.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    frame->setSpacing(0);
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    frame->addWidget(client_);

    title_bar_ = new TPanel(client_, kTitleColor, TPanel::bvRaised);
    title_bar_->setObjectName(QStringLiteral("Panel2"));
    title_bar_->setGeometry(0, 0, kClientWidth, kTitleHeight);
    title_bar_->setFont(WinFont("MS Sans Serif", -11, fsBold));
    title_bar_->SetFontColor(clBlack);
    title_bar_->SetCaption(QStringLiteral("K O R V A N"));
    // The caption without the blanks between its letters, which a screen reader would spell.
    title_bar_->setAccessibleName(QStringLiteral("KORVAN"));
    title_bar_->setAccessibleDescription(
        QStringLiteral("Çift tıklayınca pencere toplanır ya da açılır"));
    auto* icon = new QLabel(title_bar_);
    icon->setObjectName(QStringLiteral("bilgi"));
    icon->setGeometry(4, 3, 16, 16);
    icon->setPixmap(KorvanIcon());
    icon->setAccessibleName(QStringLiteral("Bilgi"));
    auto* close_button = new TMSpedBtn(title_bar_);
    close_button->setObjectName(QStringLiteral("Kapt"));
    // At x 746 and 19 wide, the button ends at 765, three pixels short of the title bar's right
    // end.
    close_button->setGeometry(746, 2, 19, 17);
    close_button->SetFlat(true);
    close_button->SetGlyph(CloseGlyph());
    close_button->setToolTip(QStringLiteral("PENCEREYİ\nKAPATIR"));
    close_button->setAccessibleName(QStringLiteral("Kapat"));
    close_button->setAccessibleDescription(QStringLiteral("Pencereyi kapatır"));

    auto* black_line = new TPanel(client_, clBlack);
    black_line->setObjectName(QStringLiteral("Panel4"));
    black_line->setGeometry(0, kTitleHeight, kClientWidth, 2);

    auto* work = new TPanel(client_, clWhite);
    work->setObjectName(QStringLiteral("Panel1"));
    work->setGeometry(0, kTitleHeight + 2, kClientWidth, kClientHeight - kTitleHeight - 2);

    auto* logo_box = new QGroupBox(work);
    logo_box->setObjectName(QStringLiteral("GroupBox21"));
    logo_box->setGeometry(8, 3, 237, 126);
    logo_box->setFont(WinFont("Arial", -11, fsBold));
    SetWidgetColor(logo_box, clWhite);
    // Hidden until FormShow has started the loads; eventFilter watches its mouse events so that a
    // click closes the window.
    logo_ = new QLabel(logo_box);
    logo_->setObjectName(QStringLiteral("Image2"));
    logo_->setGeometry(4, 10, 230, 113);
    logo_->setPixmap(KorvanLogo());
    logo_->setVisible(false);
    logo_->setCursor(Qt::PointingHandCursor);
    logo_->setAccessibleName(QStringLiteral("KORVAN logosu"));
    logo_->setAccessibleDescription(QStringLiteral("Tıklayınca pencereyi kapatır"));
    logo_->installEventFilter(this);

    wwwdata_ = new QTextBrowser(work);
    wwwdata_->setObjectName(QStringLiteral("wwwdata"));
    wwwdata_->setGeometry(7, 141, 240, 172);
    wwwdata_->setAccessibleName(QStringLiteral("Programcı tanıtımı"));

    auto* offer_box = new QGroupBox(work);
    offer_box->setObjectName(QStringLiteral("GroupBox2"));
    offer_box->setGeometry(8, 316, 238, 56);
    SetWidgetColor(offer_box, clWhite);
    const QFont offer_font = WinFont("Arial", -13, fsBold);
    QLabel* offer1
        = MakeLabel(offer_box, "Label81", QRect(8, 12, 226, 18), offer_font, kOfferColor);
    offer1->setText(QStringLiteral("*İsteğe Bağlı Program Geliştirilir"));
    QLabel* offer2 = MakeLabel(offer_box, "Label4", QRect(8, 32, 226, 18), offer_font, kOfferColor);
    offer2->setText(QStringLiteral("*Mevcut programlar geliştirilir"));

    // Three copies of one text, one pixel apart, make a shadowed caption.
    const QFont shadow_font = WinFont("Arial", -24, fsBold | fsItalic);
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignTop;
    // Later siblings are drawn on top, so label42_ at (11,395) covers label41_ at (10,394) and
    // label40_ at (12,396). Those two show only as a one-pixel white edge at the top left and a
    // dark edge at the bottom right.
    label40_
        = MakeLabel(work, "Label40", QRect(12, 396, 230, 63), shadow_font, clWindowText, centred);
    label41_ = MakeLabel(work, "Label41", QRect(10, 394, 230, 63), shadow_font, clWhite, centred);
    label42_ = MakeLabel(
        work, "Label42", QRect(11, 395, 230, 63), shadow_font, kShadowTextColor, centred);
    lblsrm_ = MakeLabel(work, "lblsrm", QRect(12, 464, 229, 19), WinFont("Arial", -13, fsBold),
        clGray, Qt::AlignHCenter | Qt::AlignTop);
    // All four labels start with the text "%"; FormShow empties them on the first show while
    // label42_ still holds it.
    for (QLabel* label : { label40_, label41_, label42_, lblsrm_ }) {
        label->setWordWrap(true);
        label->setText(QStringLiteral("%"));
    }

    auto* programs_panel = new TPanel(work, clBtnFace);
    programs_panel->setObjectName(QStringLiteral("Panel3"));
    programs_panel->setGeometry(248, 8, 516, 481);
    www_all_prg_ = new QTextBrowser(programs_panel);
    www_all_prg_->setObjectName(QStringLiteral("wwwAllPrg"));
    www_all_prg_->setGeometry(0, 0, 516, 481);
    www_all_prg_->setAccessibleName(QStringLiteral("Tüm programlar"));

    // Links never navigate inside a pane. A click is resolved against the document's base URL,
    // which is the fetched page's address or the local file, and handed to the desktop's default
    // handler. A relative link in a local copy therefore opens a file beside it.
    for (QTextBrowser* pane : { wwwdata_, www_all_prg_ }) {
        pane->setOpenLinks(false);
        connect(pane, &QTextBrowser::anchorClicked, this, [pane](const QUrl& link) {
            QDesktopServices::openUrl(pane->document()->baseUrl().resolved(link));
        });
    }

    connect(close_button, &TMSpedBtn::OnClick, this, &QWidget::close);
    connect(title_bar_, &TPanel::DblClick, this, &Tprogramci::Panel2DblClick);
    new TKeyPreview(this, true);
    new TWindowDrag(this,
        { title_bar_, work, lblsrm_, label40_, label41_, label42_, logo_box, offer_box, offer1,
            offer2 });
}

// The base class runs first, then FormShow, only for the first show, so hiding and showing the
// window again does not start a second round of loads while panes_pending_ may still be counting.
void Tprogramci::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        FormShow();
    }
}

// Checks the connection once for both panes, starts both loads, then shows the logo and masks the
// panes. For wwwdata_, at 240 by 172, the mask keeps 237 by 169 pixels starting at (1,1).
void Tprogramci::FormShow() {
    if (label42_->text() == QStringLiteral("%")) {
        for (QLabel* label : { lblsrm_, label40_, label41_, label42_ })
            label->clear();
    }
    // Only csOffline counts as offline; any other state tries the fetch, and a failed fetch still
    // ends in the local copy.
    const bool online = sources_.connection_check() != TConnectionState::csOffline;
    // Set before either load starts: when offline, ShowLocalPage settles synchronously inside
    // LoadPane. A count set afterwards would miss those decrements, never reach zero and never
    // emit PagesLoaded.
    panes_pending_ = 2;
    LoadPane(wwwdata_, &intro_source_, sources_.intro_page, kLocalIntroPage, online);
    LoadPane(www_all_prg_, &programs_source_, sources_.programs_page, kLocalProgramsPage, online);
    logo_->setVisible(true);
    // Trim each pane's outer edge: one pixel at the top and left, two at the right and bottom.
    for (QTextBrowser* pane : { wwwdata_, www_all_prg_ })
        pane->setMask(QRegion(1, 1, pane->width() - 3, pane->height() - 3));
}

// Starts an asynchronous GET and returns at once; the reply's finished handler fills the pane.
// source points at the member that records where this pane's content came from, and file names its
// local copy.
void Tprogramci::LoadPane(
    QTextBrowser* pane, TPaneSource* source, const QUrl& address, const char* file, bool online) {
    if (!online) {
        ShowLocalPage(pane, source, file);
        return;
    }
    QNetworkRequest request(address);
    request.setTransferTimeout(kFetchTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, pane, source, file] {
        // deleteLater keeps the reply readable for the rest of this handler and frees it once
        // control returns to the event loop.
        reply->deleteLater();
        // A status of 0 means there is no HTTP status at all and is accepted like 200. Any other
        // code, such as 404 or 500, falls back to the local copy even when the transfer itself
        // succeeded.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && (status == 0 || status == 200)) {
            pane->setHtml(DecodePage(reply->readAll()));
            // Relative links and images in the fetched page then resolve against the reply's
            // address.
            pane->document()->setBaseUrl(reply->url());
            *source = TPaneSource::psWeb;
            PaneSettled();
        } else {
            // A page that cannot be fetched gives way to its local copy.
            ShowLocalPage(pane, source, file);
        }
    });
}

// Reads the named copy from sources_.local_directory. A missing or unreadable file empties the
// pane, rather than leaving earlier text, and marks it psNone. Either outcome counts as settled.
void Tprogramci::ShowLocalPage(QTextBrowser* pane, TPaneSource* source, const char* file) {
    const QString path = QDir(sources_.local_directory).filePath(QString::fromLatin1(file));
    QFile page(path);
    if (page.open(QIODevice::ReadOnly)) {
        pane->setHtml(DecodePage(page.readAll()));
        pane->document()->setBaseUrl(QUrl::fromLocalFile(path));
        *source = TPaneSource::psLocal;
    } else {
        pane->clear();
        *source = TPaneSource::psNone;
    }
    PaneSettled();
}

// Each LoadPane call leads to exactly one call here, whether online or offline, successful or
// fallen back; the second call brings the count from 1 to 0 and emits PagesLoaded.
void Tprogramci::PaneSettled() {
    if (--panes_pending_ == 0)
        emit PagesLoaded();
}

// Rolled up means the title bar's 21 pixels plus 4, which is 25 and below the 27 threshold. The
// next double click therefore restores g_remembered_height, while from any taller height the
// current height is saved first and the window then shrinks.
void Tprogramci::Panel2DblClick() {
    if (height() < 27) {
        resize(width(), g_remembered_height);
    } else {
        g_remembered_height = height();
        resize(width(), title_bar_->height() + 4);
    }
}

// Paints the whole window in the frame colour; client_ covers all of it except the two-pixel
// layout margins, so only the border shows this colour.
void Tprogramci::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ColorFromTColor(kFrameColor));
}

// Closes only on a left-button release that is still inside the logo's rectangle, so pressing and
// then dragging off the logo does nothing. The event is then consumed, and all other events go on
// to the base filter.
bool Tprogramci::eventFilter(QObject* watched, QEvent* event) {
    if (watched == logo_ && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
        && logo_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace zendo
