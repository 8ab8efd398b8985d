// The cursor's life and its indexes: construction, errors, open and close, the choice of the
// active index, and the trees of the index slots that updates, filters and locate share.
// Navigation, the view, change detection and bookmarks are in cursor_*.cpp beside this file.
#include "db/cursor/cursor.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/cursor/record_values.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/records.h"
#include "db/storage/session.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zolvek {

namespace {

// Marks "no index chosen yet". OpenTable sets it so that the first SetActiveIndex builds its keys
// instead of returning early.
constexpr uint8_t kUnselectedSlot = 128;

} // namespace

TDataCursor::TDataCursor(TDataDirectory& directory, std::string table_name)
    : directory_(directory)
    , table_name_(std::move(table_name))
    , read_column_([this](TExpToken& column, const uint8_t* image) { ReadColumn(column, image); }) {
}

TDataCursor::~TDataCursor() {
    DropAttachment();
    try {
        CloseTable();
    } catch (...) {
        // A destructor cannot report; the table object closes its files itself.
        NoteSwallowedFailure();
    }
}

void TDataCursor::RaiseError(uint16_t code) const {
    directory_.Engine().Errors().RaiseTableError(code, table_name_);
}

// Zero is success. Any other code is raised with the directory's database name and this table's
// name as context.
void TDataCursor::CheckResult(EngineCode code, const std::string& message) const {
    if (code == 0)
        return;
    directory_.Engine().Errors().RaiseError(
        code, "", "", directory_.DatabaseName(), table_name_, "", "", message, "", "", 0, 0);
}

void TDataCursor::OpenTable() {
    // A repeat call on an open cursor does nothing.
    if (table_ != nullptr)
        return;
    table_ = directory_.AcquireTable(table_name_, Exclusive, false);
    // Any failure after the table is acquired closes it again, which releases it back to the
    // directory.
    try {
        locale_id_ = table_->LocaleID();
        size_t record_size = table_->DataFile().Header().RecordSize;
        // Record buffers are sized from the data file header and key buffers to kMaxKeyLength, all
        // zero-filled.
        current_.assign(record_size, 0);
        start_current_.assign(record_size, 0);
        old_copy_.assign(record_size, 0);
        work_.assign(record_size, 0);
        key_.assign(kMaxKeyLength, 0);
        other_key_.assign(kMaxKeyLength, 0);
        range_start_.assign(kMaxKeyLength, 0);
        range_end_.assign(kMaxKeyLength, 0);
        leaf_ = std::make_unique<TPage>(table_->IndexFile());
        spare_leaf_ = std::make_unique<TPage>(table_->IndexFile());
        blobs_ = std::make_unique<TCursorBlobs>(*table_, this);
        active_slot_ = kUnselectedSlot;
        range_active_ = false;
        filters_active_ = false;
        filtered_count_ = 0;
        RememberCounters();
        // A recreated index file is rebuilt before an index is selected, so the trees are built
        // over rebuilt pages.
        if (table_->IndexFileRecreated())
            RebuildRecreatedIndex();
        // RecordNumberOrder opens without an index; otherwise the cursor opens in primary order.
        // The view is then computed and the cursor placed on the first record.
        SetActiveIndex(RecordNumberOrder ? kNoIndexSlot : kPrimaryIndexSlot);
        RecomputeView();
        MoveFirst();
    } catch (...) {
        CloseTable();
        throw;
    }
}

void TDataCursor::CloseTable() {
    if (table_ == nullptr)
        return;
    pending_.reset();
    filters_.clear();
    ClearKeyList();
    filters_active_ = false;
    window_active_ = false;
    ForgetViewBounds();
    filtered_count_ = 0;
    combined_.SetSize(0);
    range_bitmap_.SetSize(0);
    live_.SetSize(0);
    live_valid_ = false;
    blobs_.reset();
    tree_.reset();
    keys_.reset();
    leaf_.reset();
    spare_leaf_.reset();
    for (TUnitRun& run : record_runs_)
        run = TUnitRun();
    // An outstanding edit lock is released while table_ is still set. An engine error there is
    // ignored so that closing completes.
    if (edit_locked_) {
        edit_locked_ = false;
        try {
            table_->UnlockRecord(edit_record_);
        } catch (const EZOLVEKEngineError&) { }
    }
    position_ = {};
    record_number_ = 0;
    bof_ = eof_ = true;
    between_ = false;
    read_depth_ = 0;
    // table_ is cleared before ReleaseTable, so even if the release fails the cursor counts as
    // closed and a repeat call returns early.
    TDataTable* table = table_;
    table_ = nullptr;
    directory_.ReleaseTable(table);
}

void TDataCursor::SetActiveIndex(uint8_t slot) {
    // The no-index slot gets key info without a tree and forces filters active, so the view is
    // built through filtering.
    if (slot == active_slot_ && keys_ != nullptr)
        return;
    tree_.reset();
    if (slot == kNoIndexSlot) {
        keys_ = std::make_unique<TIndexKeyInfo>();
        filters_active_ = true;
    } else {
        const IndexSlots& index = table_->IndexFile().Index();
        keys_ = std::make_unique<TIndexKeyInfo>(
            slot, index.Slots[slot], table_->DataFile().Fields(), locale_id_, table_name_);
        tree_ = std::make_unique<TIndexTree>(table_->IndexFile(), *keys_, this);
    }
    active_slot_ = slot;
}

void TDataCursor::SelectIndex(const std::string& index_name) {
    const IndexSlots& index = table_->IndexFile().Index();
    std::string trimmed(TrimName(index_name));
    uint8_t slot = kPrimaryIndexSlot;
    // A blank name selects the primary slot; an unknown name raises ZOLVEK_INVALIDINDEXNAME before
    // anything changes.
    if (!trimmed.empty()) {
        int found = index.FindSecondary(trimmed);
        if (found < 0)
            directory_.Engine().Errors().RaiseIndexError(
                ZOLVEK_INVALIDINDEXNAME, index_name, table_name_);
        slot = uint8_t(found);
    }
    if (slot == active_slot_)
        return;
    TReadBracket bracket(*this);
    // The keys of a pending run are those of the index that is active now.
    MaterializeFilters();
    // Changing the index drops any key range and zeroes both bounds.
    bool had_range = range_active_;
    range_active_ = false;
    std::fill(range_start_.begin(), range_start_.end(), 0);
    std::fill(range_end_.begin(), range_end_.end(), 0);
    SetActiveIndex(slot);
    filters_active_ = AnyFilterActive() || slot == kNoIndexSlot;
    if (had_range) {
        // Filters evaluated within the range are evaluated again over the whole table.
        RecomputeView();
    } else {
        // The filters' answers do not depend on the order; the key list does.
        ComputeBounds();
        CombineFilters();
        BuildKeyList();
    }
    // Keeps the current record current in the new order.
    Reposition();
}

// Each slot's keys and tree are created on first use and then reused until ResetSlotIndexes
// discards them all.
TDataCursor::TSlotIndex& TDataCursor::SlotIndex(uint8_t slot) {
    if (slot_indexes_.size() < kIndexSlotCount)
        slot_indexes_.resize(kIndexSlotCount);
    TSlotIndex& entry = slot_indexes_[slot];
    if (entry.tree == nullptr) {
        const IndexSlots& index = table_->IndexFile().Index();
        entry.keys = std::make_unique<TIndexKeyInfo>(
            slot, index.Slots[slot], Fields(), locale_id_, table_name_);
        entry.tree = std::make_unique<TIndexTree>(table_->IndexFile(), *entry.keys, this);
    }
    return entry;
}

void TDataCursor::ResetSlotIndexes() {
    slot_indexes_.clear();
}

} // namespace zolvek
