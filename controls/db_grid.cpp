/*
 * Builds the read-only one-column data grid: a table view whose rows are the data link's window of
 * record buffers, a model that reads each painted cell through that window, and a separate scroll
 * bar that stands for the whole dataset. Every link notification ends in DataChanged, which resets
 * or repaints the model, reselects the active record and refreshes the scroll bar. Navigation
 * keys, the wheel, clicks and scroll-bar actions move the dataset itself, and the view follows
 * only through the link's notifications. UpdateRowMetrics derives the window's size from the
 * grid's height and runs again on each resize and font change.
 */
#include "controls/db_grid.h"

#include "controls/colors.h"
#include "controls/error_handler.h"
#include "controls/text_codec.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace zendo {

namespace {

// The non-sequenced scroll bar: the start, somewhere in the middle, the end.
constexpr int kUnsequencedTop = 0;
// With the range 0 to 4, the value 2 centres the thumb. Positions 1 and 3 occur only while
// dragging, and a drag released between the ends moves nothing.
constexpr int kUnsequencedMiddle = 2;
constexpr int kUnsequencedBottom = 4;

// Data is read only in these states. Both data() and UpdateScrollBar test this first.
bool ShowsRecords(const zolvek::TDataSet& dataset) {
    switch (dataset.State()) {
    case zolvek::dsBrowse:
    case zolvek::dsEdit:
    case zolvek::dsInsert:
    case zolvek::dsSetKey:
        return true;
    default:
        // A temporary state (a record callback, calculated fields) has put another buffer in
        // place of the window's: a paint that comes in a nested event loop shows nothing.
        return false;
    }
}

} // namespace

// The table view inside the grid: its input goes to the grid.
class TGridView : public QTableView {
public:
    TGridView(TDBGrid& grid)
        : QTableView(&grid)
        , grid_(grid) { }

protected:
    // KeyPress accepts navigation keys and printable text. Keys it ignores, such as Ctrl
    // combinations, fall through to the table view's own handling.
    void keyPressEvent(QKeyEvent* event) override {
        grid_.KeyPress(event);
        if (!event->isAccepted())
            QTableView::keyPressEvent(event);
    }
    // The view never scrolls itself: the wheel moves the current record instead.
    void wheelEvent(QWheelEvent* event) override { grid_.Wheel(event); }
    // The press never reaches QTableView, so the view cannot change its own selection. The
    // highlight comes only from ShowActiveRow.
    void mousePressEvent(QMouseEvent* event) override { grid_.MousePress(event); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Dragging selects nothing: the selection is the dataset's current record.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    // The view's own type-ahead would move its highlight and leave the dataset where it was.
    void keyboardSearch(const QString&) override { }
    // MousePress has already moved the record to the row under the first click, so the signal
    // concerns the row now current.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            emit grid_.DblClick();
        event->accept();
    }

private:
    TDBGrid& grid_;
};

// Activation, a whole-dataset change and a layout change can all alter the number of rows, so
// these pass true and force a model reset.
void TGridDataLink::ActiveChanged() {
    grid_.DataChanged(true);
}

void TGridDataLink::DataSetChanged() {
    grid_.DataChanged(true);
}

// A scroll or a record edit passes false. DataChanged then only repaints, unless the row count has
// drifted.
void TGridDataLink::DataSetScrolled(int32_t) {
    grid_.DataChanged(false);
}

void TGridDataLink::RecordChanged(zolvek::TField*) {
    grid_.DataChanged(false);
}

void TGridDataLink::LayoutChanged() {
    grid_.DataChanged(true);
}

TDBGridModel::TDBGridModel(zolvek::TDataLink& link, QObject* parent)
    : QAbstractTableModel(parent)
    , link_(link) { }

// The row count is the link's, not the dataset's total. The grid sets the link's buffer count to
// the rows that fit.
int TDBGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !link_.Active())
        return 0;
    return link_.RecordCount();
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    // A row at or past the link's current count reads no buffer.
    if (!index.isValid() || !link_.Active() || index.row() >= link_.RecordCount())
        return {};
    zolvek::TDataSet* dataset = link_.DataSet();
    if (!ShowsRecords(*dataset))
        return {};
    try {
        // The field is looked up by name on every paint, inside the row scope for index.row(). An
        // unknown name therefore shows an empty cell rather than failing.
        zolvek::TDataLink::TRowScope row(link_, index.row());
        zolvek::TField* field = dataset->FindField(field_name_);
        if (field == nullptr)
            return {};
        return FromCp1254(field->DisplayText());
    } catch (...) {
        // A paint has no caller to tell; the cell stays empty.
        return {};
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section != 0)
        return {};
    if (role == Qt::DisplayRole)
        return title_;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

// Cells are selectable so that ShowActiveRow can highlight one, and not editable.
Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// The model keeps no rows of its own. An empty reset makes the view ask rowCount and every cell
// again.
void TDBGridModel::Reset() {
    beginResetModel();
    endResetModel();
}

// With zero rows there is no range to announce, and index(-1, 0) would be invalid.
void TDBGridModel::RowsChanged() {
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, 0), { Qt::DisplayRole });
}

// link_ is declared before model_, so the link exists when the model takes a reference to it.
TDBGrid::TDBGrid(QWidget* parent)
    : QWidget(parent)
    , link_(*this)
    , model_(new TDBGridModel(link_, this))
    , view_(new TGridView(*this))
    , scroll_bar_(new QScrollBar(Qt::Vertical, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);
    layout->addWidget(scroll_bar_);
    // Focus given to the grid lands on the view, whose keyPressEvent forwards to KeyPress.
    setFocusProxy(view_);

    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view only ever holds the rows that fit. The separate scroll_bar_ stands for the whole
    // dataset.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setAutoScroll(false);
    view_->setTabKeyNavigation(false);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    // A fixed size keeps the height that UpdateRowMetrics sets. A minimum of 1 stops a small
    // font's row height from being raised.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->horizontalHeader()->setSectionsClickable(false);
    view_->horizontalHeader()->setHighlightSections(false);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // The title keeps its own colour whatever colour the cells' text takes.
    SetFontColor(view_->horizontalHeader(), clWindowText);
    // The current row stays highlighted when the grid has no focus.
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
        palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
        palette.color(QPalette::Active, QPalette::HighlightedText));
    view_->setPalette(palette);

    scroll_bar_->setFocusPolicy(Qt::NoFocus);
    // The bar stays disabled until UpdateScrollBar finds an active dataset.
    scroll_bar_->setEnabled(false);
    // actionTriggered comes before the bar applies the action, so ScrollBarAction can move the
    // dataset and then overrule the slider's position.
    connect(scroll_bar_, &QScrollBar::actionTriggered, this, &TDBGrid::ScrollBarAction);
    // Sizes the rows and the link's window before any data source is set. With the link inactive,
    // the DataChanged it ends with clears the selection.
    UpdateRowMetrics();
}

TDBGrid::~TDBGrid() {
    // The link's notifications must not reach a half-destroyed grid, and the view must not ask
    // the model about a link that is gone.
    link_.SetDataSource(nullptr);
    // Left to QWidget's destructor, these children would be deleted after link_, a member
    // destroyed before the base class. The view goes first because it reads the model.
    delete view_;
    delete model_;
}

void TDBGrid::SetDataSource(zolvek::TDataSource* source) {
    link_.SetDataSource(source);
    // The buffer count is set after attaching, so the new dataset's window matches the rows that
    // fit.
    link_.SetBufferCount(visible_rows_);
    DataChanged(true);
}

void TDBGrid::SetColumn(const std::string& field_name, const QString& title) {
    model_->SetFieldName(field_name);
    model_->SetTitle(title);
    // Every cell's text and the title change. The reset clears the selection, so ShowActiveRow
    // puts the highlight back.
    model_->Reset();
    ShowActiveRow();
}

void TDBGrid::SetTitleFont(const QFont& font) {
    view_->horizontalHeader()->setFont(font);
    UpdateRowMetrics();
}

void TDBGrid::DataChanged(bool rows_changed) {
    // dataChanged cannot add or remove rows. If the view's row count differs from the model's (say
    // 10 shown and 9 left after a delete), a reset is forced even for a scroll.
    if (rows_changed || view_->verticalHeader()->count() != model_->rowCount())
        model_->Reset();
    else
        model_->RowsChanged();
    ShowActiveRow();
    UpdateScrollBar();
}

void TDBGrid::ShowActiveRow() {
    QItemSelectionModel* selection = view_->selectionModel();
    if (!link_.Active() || link_.RecordCount() == 0) {
        selection->clear();
        return;
    }
    // ActiveRecord is the current record's place within the window, and so it is its row in the
    // model.
    const QModelIndex current = model_->index(link_.ActiveRecord(), 0);
    selection->setCurrentIndex(
        current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A sequenced view maps the 1-based RecNo onto the bar's 0-based value: record 42 gives 41, and a
// RecNo below 1 gives 0. Otherwise only start, middle or end can be shown.
int TDBGrid::ScrollBarPosition() const {
    zolvek::TDataSet* dataset = link_.DataSet();
    if (!link_.Active() || dataset == nullptr)
        return 0;
    if (dataset->Sequenced())
        return std::max(0, dataset->RecNo() - 1);
    if (dataset->Bof())
        return kUnsequencedTop;
    if (dataset->Eof())
        return kUnsequencedBottom;
    return kUnsequencedMiddle;
}

void TDBGrid::UpdateScrollBar() {
    const QSignalBlocker blocker(scroll_bar_);
    zolvek::TDataSet* dataset = link_.DataSet();
    if (!link_.Active() || dataset == nullptr || !ShowsRecords(*dataset)) {
        scroll_bar_->setRange(0, 0);
        scroll_bar_->setEnabled(false);
        return;
    }
    // Reading the record count can raise. The failure is reported and the bar is left as set so
    // far.
    RunGuarded([&] {
        if (dataset->Sequenced()) {
            const int count = dataset->RecordCount();
            scroll_bar_->setRange(0, std::max(0, count - 1));
            scroll_bar_->setPageStep(visible_rows_);
            // The bar is enabled only when records outnumber rows: 8 records with 10 visible rows
            // leave it disabled.
            scroll_bar_->setEnabled(count > visible_rows_);
        } else {
            // Without numbering, the three positions are all it has. One page step is one
            // position, and the bar is always usable.
            scroll_bar_->setRange(kUnsequencedTop, kUnsequencedBottom);
            scroll_bar_->setPageStep(1);
            scroll_bar_->setEnabled(true);
        }
        scroll_bar_->setValue(ScrollBarPosition());
    });
}

void TDBGrid::ScrollBarAction(int action) {
    zolvek::TDataSet* dataset = link_.DataSet();
    if (!link_.Active() || dataset == nullptr)
        return;
    RunGuarded([&] {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            dataset->MoveBy(1);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            dataset->MoveBy(-1);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            dataset->MoveBy(visible_rows_);
            break;
        case QAbstractSlider::SliderPageStepSub:
            dataset->MoveBy(-visible_rows_);
            break;
        case QAbstractSlider::SliderToMinimum:
            dataset->First();
            break;
        case QAbstractSlider::SliderToMaximum:
            dataset->Last();
            break;
        case QAbstractSlider::SliderMove: {
            // sliderPosition follows the thumb during a drag, before the bar's value changes.
            const int position = scroll_bar_->sliderPosition();
            if (dataset->Sequenced())
                dataset->SetRecNo(position + 1);
            else if (position <= kUnsequencedTop)
                dataset->First();
            else if (position >= kUnsequencedBottom)
                dataset->Last();
            break;
        }
        default:
            break;
        }
    });
    // The bar shows where the dataset went, not where the mouse put it.
    scroll_bar_->setSliderPosition(ScrollBarPosition());
}

void TDBGrid::MoveBy(int distance) {
    zolvek::TDataSet* dataset = link_.DataSet();
    // A zero distance is dropped here, since Wheel can produce zero steps.
    if (!link_.Active() || dataset == nullptr || distance == 0)
        return;
    RunGuarded([&] { dataset->MoveBy(distance); });
}

void TDBGrid::KeyPress(QKeyEvent* event) {
    zolvek::TDataSet* dataset = link_.DataSet();
    const bool active = link_.Active() && dataset != nullptr;
    // Accepted first, so navigation keys are consumed even with no dataset. Only unhandled keys
    // are ignored at the end.
    event->accept();
    switch (event->key()) {
    case Qt::Key_Up:
        MoveBy(-1);
        return;
    case Qt::Key_Down:
        MoveBy(1);
        return;
    case Qt::Key_PageUp:
        MoveBy(-visible_rows_);
        return;
    case Qt::Key_PageDown:
        MoveBy(visible_rows_);
        return;
    case Qt::Key_Home:
        if (active)
            RunGuarded([&] { dataset->First(); });
        return;
    case Qt::Key_End:
        if (active)
            RunGuarded([&] { dataset->Last(); });
        return;
    default:
        break;
    }
    // The keypad flag is dropped so keypad digits count as text. Shift alone is allowed so
    // capitals count, and any other modifier sends the key on.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const QString text = event->text();
    // isPrint on the first character keeps control text, such as that of Enter or Escape, from
    // being reported as typing.
    if ((modifiers & ~Qt::ShiftModifier) == 0 && !text.isEmpty() && text.front().isPrint()) {
        emit TextTyped(text);
        return;
    }
    event->ignore();
}

void TDBGrid::Wheel(QWheelEvent* event) {
    event->accept();
    // High-resolution wheels send fractions of a step, which are carried over. For example, 60
    // then 90 makes 150, which is one step of 120 with 30 kept. Division truncates toward zero, so
    // -150 gives -1 and keeps -30.
    wheel_remainder_ += event->angleDelta().y();
    const int steps = wheel_remainder_ / QWheelEvent::DefaultDeltasPerStep;
    wheel_remainder_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    // A positive delta, the wheel turned away from the user, moves back through the records.
    MoveBy(-steps);
}

void TDBGrid::MousePress(QMouseEvent* event) {
    event->accept();
    // The base press handler never runs, so focus is taken here.
    view_->setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || !link_.Active())
        return;
    const int row = view_->rowAt(event->position().toPoint().y());
    // A row of -1, below the last row, moves nothing. Clicking row 5 while the active record is
    // row 2 moves by 3.
    if (row >= 0)
        MoveBy(row - link_.ActiveRecord());
}

void TDBGrid::UpdateRowMetrics() {
    // A font 13 pixels high gives rows of 16, and a title 13 high gives a header of 17. A grid 200
    // high then shows (200 - 17) / 16 = 11 rows. At least one row is kept, however small the grid.
    const int row_height = view_->fontMetrics().height() + 3;
    view_->verticalHeader()->setDefaultSectionSize(row_height);
    const int title_height = view_->horizontalHeader()->fontMetrics().height() + 4;
    view_->horizontalHeader()->setFixedHeight(title_height);
    const int rows_height = height() - title_height;
    visible_rows_ = std::max(1, rows_height / row_height);
    // Changing the buffer count can raise. The failure is reported, and the refresh below still
    // runs.
    if (link_.BufferCount() != visible_rows_)
        RunGuarded([&] { link_.SetBufferCount(visible_rows_); });
    DataChanged(true);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateRowMetrics();
}

void TDBGrid::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A font change alters the row and title heights, and with them how many rows fit.
    if (event->type() == QEvent::FontChange)
        UpdateRowMetrics();
}

} // namespace zendo
