/*
 * Shows a caption line above a column of words in a frame laid over its parent, sized to its rows
 * and placed at the top or the foot of a given rectangle. Offer fills and places it. Withdraw only
 * hides it, and every query reports nothing while it is hidden. The frame never takes the focus,
 * so another widget steers the selection through MoveSelection and ChooseSelected. A click and
 * ChooseSelected both pass through Choose, which emits Chosen with the word's text.
 */
#include "app/offer_list.h"

#include "app/window_frame.h"
#include "controls/colors.h"
#include "controls/fonts.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>

namespace zendo {

namespace {

constexpr TColor kListColor = 16120314; // the search boxes' colour: the list belongs to them
constexpr TColor kWordColor = 12615680; // the memo's text colour
constexpr int kBorder = 1;

} // namespace

TOfferList::TOfferList(QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("OfferList"));
    setFocusPolicy(Qt::NoFocus);
    // Each rule is keyed to an object name set below, so the style reaches only this frame, its
    // caption and its list; %3 is used twice so that the list's background matches the frame's.
    setStyleSheet(QStringLiteral("#OfferList { border: %1px solid %2; background: %3; }"
                                 "#OfferCaption { background: %4; color: %5; padding-left: 3px; }"
                                 "#OfferWords { border: none; background: %3; color: %6; }"
                                 "#OfferWords::item { padding-left: 3px; }"
                                 "#OfferWords::item:selected { background: %7; color: %8; }")
                      .arg(kBorder)
                      .arg(ColorFromTColor(clBtnShadow).name(), ColorFromTColor(kListColor).name(),
                          ColorFromTColor(kTitleBarColor).name(), ColorFromTColor(clBlue).name(),
                          ColorFromTColor(kWordColor).name(), ColorFromTColor(clHighlight).name(),
                          ColorFromTColor(clHighlightText).name()));
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("OfferCaption"));
    caption_->setFont(WinFont("Arial", -11, fsBold));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("OfferWords"));
    list_->setFont(WinFont("Arial", -12));
    // Neither the frame nor the list takes the focus, so the widget holding it keeps receiving the
    // keys and drives the list through MoveSelection and ChooseSelected.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setUniformItemSizes(true);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setAccessibleName(QStringLiteral("Öneriler"));
    connect(list_, &QListWidget::itemClicked, this, &TOfferList::Choose);
    hide();
}

void TOfferList::Offer(
    const QString& caption, const QStringList& words, const QRect& area, bool at_top) {
    caption_->setText(caption);
    list_->clear();
    list_->addItems(words);
    if (!words.isEmpty())
        list_->setCurrentRow(0);
    // For example, a caption font height of 14 and a row font height of 15 give 18 and 18; three
    // words then give rows of 54 and a frame height of min(area height, 2+18+54 = 74); at the foot
    // of an area from 0 to 299 the frame starts at 299+1-74 = 226.
    const int caption_height = caption_->fontMetrics().height() + 4;
    const int row_height = list_->fontMetrics().height() + 3;
    for (int row = 0; row < list_->count(); ++row)
        list_->item(row)->setSizeHint(QSize(0, row_height));
    const int width = area.width();
    const int inner = width - 2 * kBorder;
    const int rows_height = int(words.size()) * row_height;
    // When the area is shorter, the list keeps its full height, so the rows past the frame's edge
    // are cut off.
    const int height = std::min(area.height(), 2 * kBorder + caption_height + rows_height);
    caption_->setGeometry(kBorder, kBorder, inner, caption_height);
    list_->setGeometry(kBorder, kBorder + caption_height, inner, rows_height);
    // With no words only the caption shows, serving as a notice.
    list_->setVisible(!words.isEmpty());
    setGeometry(area.left(), at_top ? area.top() : area.bottom() + 1 - height, width, height);
    setAccessibleName(caption);
    // Raised so that the frame lies above its sibling widgets.
    raise();
    show();
}

void TOfferList::Withdraw() {
    // The rows stay until the next offer: a word chosen by a click may withdraw the list while
    // the click is still being delivered to its row.
    hide();
}

QString TOfferList::Caption() const {
    return isHidden() ? QString() : caption_->text();
}

QStringList TOfferList::Words() const {
    QStringList words;
    if (isHidden())
        return words;
    for (int row = 0; row < list_->count(); ++row)
        words << list_->item(row)->text();
    return words;
}

int TOfferList::Selected() const {
    return isHidden() ? -1 : list_->currentRow();
}

void TOfferList::MoveSelection(int step) {
    if (isHidden() || list_->count() == 0)
        return;
    // With four rows, row 3 and a step of 2 stays at row 3; with no current row (-1), a step of 1
    // lands on row 0.
    list_->setCurrentRow(std::clamp(list_->currentRow() + step, 0, list_->count() - 1));
}

bool TOfferList::ChooseSelected() {
    QListWidgetItem* item = isHidden() ? nullptr : list_->currentItem();
    if (item == nullptr)
        return false;
    Choose(item);
    return true;
}

void TOfferList::Choose(QListWidgetItem* item) {
    // A click can still arrive after Withdraw has hidden the frame; then nothing is emitted.
    if (item != nullptr && !isHidden())
        emit Chosen(item->text());
}

} // namespace zendo
