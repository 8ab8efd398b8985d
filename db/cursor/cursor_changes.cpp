// Change detection: the table's counters remembered at each read, the resynchronisation after
// another cursor or process changed the table, and finding the current record again after it.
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

void TDataCursor::RememberCounters() {
    remembered_change_count_ = table_->DataFile().Header().ChangeCount;
}

bool TDataCursor::CountersMoved() const {
    return remembered_change_count_ != table_->DataFile().Header().ChangeCount;
}

void TDataCursor::BeginRead() {
    if (read_depth_++ > 0)
        return;
    if (!table_->exclusive && table_->StrictChangeDetection())
        table_->BeginTableRead();
    if (CountersMoved())
        Resynchronise();
}

void TDataCursor::EndRead() {
    if (read_depth_ == 0 || --read_depth_ > 0)
        return;
    table_->EndTableRead();
}

void TDataCursor::Resynchronise() {
    RememberCounters();
    if (keys_ == nullptr)
        return; // still opening: there is no view yet
    bool outer = !resynchronising_;
    resynchronising_ = true;
    try {
        RecomputeView();
        Reposition();
    } catch (...) {
        if (outer)
            resynchronising_ = false;
        throw;
    }
    if (outer)
        resynchronising_ = false;
}

bool TDataCursor::CheckTableChanged() {
    bool changed = table_ != nullptr && table_->BeginTableRead();
    if (changed)
        changed_in_operation_ = true;
    return changed;
}

uint32_t TDataCursor::ReadAheadUnits(const TBufferedFile& file, int) {
    // Records are read ahead only where the reads follow the file: in record-number order (a
    // filter's record scan too) as far as the cache allows, and in an index's order while the
    // records read lie next to each other in the file (a primary index in insertion order, a
    // secondary one that happens to follow the file), twice as far as they have followed it so
    // far. A glossary's words added over the years lie scattered: there a few neighbours in a
    // row must not make every record that follows a read of half the cache. Random access
    // reads one.
    if (table_ == nullptr || &file != &table_->DataFile())
        return 1;
    if (active_slot_ == kNoIndexSlot || scanning_)
        return file.ReadAheadLimit();
    if (!sequential_)
        return 1;
    const uint64_t followed_units
        = uint64_t(sequential_loads_) * RecordSize() / std::max<size_t>(1, file.UnitSizeOnDisk());
    return uint32_t(std::min<uint64_t>(file.ReadAheadLimit(), 2 * (followed_units + 1)));
}

void TDataCursor::RefreshCursor() {
    TReadBracket bracket(*this);
    if (!table_->exclusive)
        table_->BeginTableRead();
    table_->CheckForChange();
    if (CountersMoved())
        Resynchronise();
}

// Finds the current record again after the table changed: the same record when it is still in
// the view, else the next key. A cursor that stood before the first or after the last record
// stands there again. One that stood on a record now gone stands between it and the record
// after it (see between_), and stays there while the record after it is still in the view.
void TDataCursor::Reposition() {
    const bool on_record = !bof_ && !eof_ && record_number_ != 0;
    const bool was_between = between_;
    bool found = false;
    between_ = false;
    if (active_slot_ == kNoIndexSlot) {
        uint32_t slots = table_->DataFile().PhysicalCount();
        if (slots == 0) {
            SetEmptyView();
            LoadCurrentRecord(0);
            return;
        }
        found = record_number_ >= 1 && record_number_ <= slots;
        record_number_ = std::clamp<uint32_t>(record_number_, 1, slots);
        if (!(bof_ && eof_) || record_number_ == 0)
            bof_ = eof_ = false;
    } else if (record_number_ == 0 || (bof_ && eof_)) {
        GotoFirstOfView();
        if (!(bof_ && eof_))
            bof_ = true;
    } else {
        keys_->BuildKey(current_.data(), key_.data());
        found = SeekPosition(key_.data(), true, true, 0);
    }
    const uint32_t landed = record_number_;
    LoadCurrentRecord(0);
    FindVisible(0);
    between_ = on_record && !bof_ && !eof_ && (was_between || !found || record_number_ != landed);
}

} // namespace zolvek
