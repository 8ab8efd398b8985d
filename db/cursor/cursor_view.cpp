// The view of a cursor: the key bounds of its range and filters, the records it shows (visible
// to the filters and inside the range), its first and last record, and the cursor range.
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

void TDataCursor::RecomputeView() {
    ComputeBounds();
    if (filters_active_)
        RecomputeFilters();
}

void TDataCursor::ComputeBounds() {
    int32_t count = table_->DataFile().Header().RecordCount;
    if (!range_active_ || filters_active_ || active_slot_ == kNoIndexSlot) {
        first_ordinal_ = 1;
        last_ordinal_ = count;
        return;
    }
    size_t length = keys_->KeyLength();
    if (keys_->CompareKeys(range_start_.data(), range_end_.data(), length) > 0) {
        first_ordinal_ = 0;
        last_ordinal_ = 0;
        return;
    }
    TIndexPosition first;
    TIndexPosition last;
    if (!Tree().SeekAtOrAfter(range_start_.data(), length, first)
        || !Tree().SeekAtOrBefore(range_end_.data(), length, last)
        || first.Ordinal > last.Ordinal) {
        first_ordinal_ = 0;
        last_ordinal_ = 0;
        return;
    }
    first_ordinal_ = first.Ordinal;
    last_ordinal_ = last.Ordinal;
}

bool TDataCursor::InRange(const uint8_t* key) const {
    if (!range_active_)
        return true;
    size_t length = keys_->KeyLength();
    return keys_->CompareKeys(key, range_start_.data(), length) >= 0
        && keys_->CompareKeys(key, range_end_.data(), length) <= 0;
}

void TDataCursor::SetEmptyView() {
    position_ = {};
    record_number_ = 0;
    bof_ = true;
    eof_ = true;
    between_ = false;
}

// The leaf copy of page `page_no`. The copy made before is kept too: a cursor that steps back
// and forth across the border of two leaves copies neither of them again.
bool TDataCursor::CopyLeaf(uint32_t page_no, bool walk) {
    if (leaf_->PageNumber() != page_no)
        std::swap(leaf_, spare_leaf_);
    return walk ? Tree().CopyLeafForWalk(page_no, *leaf_) : Tree().CopyLeaf(page_no, *leaf_);
}

bool TDataCursor::PositionOn(const TIndexPosition& position) {
    if (!position.Valid() || !CopyLeaf(position.Page) || leaf_->EntryCount() == 0)
        return false;
    position_ = position;
    position_.Entry = std::clamp<size_t>(position.Entry, 1, leaf_->EntryCount());
    record_number_ = leaf_->Ref(position_.Entry);
    return true;
}

bool TDataCursor::GotoFirstOfView() {
    return GotoEndOfView(true);
}

bool TDataCursor::GotoLastOfView() {
    return GotoEndOfView(false);
}

// The first (or last) record of the view: the first key in the range, then onwards to the first
// entry the filters accept. An empty view sets both flags.
bool TDataCursor::GotoEndOfView(bool first) {
    bof_ = eof_ = false;
    if (active_slot_ == kNoIndexSlot) {
        uint32_t slots = table_->DataFile().PhysicalCount();
        uint32_t n = first ? 0 : slots + 1;
        bool found = false;
        if (filters_active_ && combined_.Size() > 0)
            found = first ? combined_.FindNext(n, 1) : combined_.FindPrior(n, 1);
        else if (slots > 0)
            found = (n = first ? 1 : slots, true);
        if (!found) {
            SetEmptyView();
            return false;
        }
        record_number_ = n;
        return true;
    }
    if (filters_active_ && FilterViewEmpty()) {
        SetEmptyView();
        return false;
    }
    if (UsingKeyList())
        return GotoListEnd(first);
    if (pending_ && pending_->run->Slot() == active_slot_) {
        // The run's end, found by its ordinal, then on to the first key of it in the answer.
        TIndexPosition position;
        uint32_t ordinal = first ? pending_->ends.first.Ordinal : pending_->ends.last.Ordinal;
        if (!Tree().GotoOrdinal(ordinal, position) || !PositionOn(position)) {
            SetEmptyView();
            return false;
        }
        while (!InFilteredView()) {
            if (!StepOnce(first) || !InViewHere()) {
                SetEmptyView();
                return false;
            }
        }
        return true;
    }
    // The view starts at the range start, at the filters' key window or at the first record of
    // a sparse view, whichever is later.
    const size_t length = keys_->KeyLength();
    const uint8_t* from = nullptr;
    if (range_active_)
        from = first ? range_start_.data() : range_end_.data();
    auto narrow = [&](const uint8_t* edge) {
        if (from == nullptr || (keys_->CompareKeys(edge, from, length) > 0) == first)
            from = edge;
    };
    if (WindowActive())
        narrow(first ? window_low_.data() : window_high_.data());
    if (filters_active_)
        FindViewBounds();
    if (ViewBoundsActive())
        narrow(first ? bounds_low_.data() : bounds_high_.data());
    TIndexPosition position;
    bool found;
    if (from != nullptr)
        found = first ? Tree().SeekAtOrAfter(from, length, position)
                      : Tree().SeekAtOrBefore(from, length, position);
    else
        found = first ? Tree().First(position) : Tree().Last(position);
    if (!found || !PositionOn(position) || !InView(leaf_->Key(position_.Entry))) {
        SetEmptyView();
        return false;
    }
    while (filters_active_ && !InFilteredView()) {
        if (!StepOnce(first) || !InViewHere()) {
            SetEmptyView();
            return false;
        }
    }
    return true;
}

bool TDataCursor::WindowActive() const {
    return filters_active_ && window_active_ && window_slot_ == active_slot_
        && active_slot_ != kNoIndexSlot;
}

bool TDataCursor::InViewHere() {
    if (pending_ && pending_->run->Slot() == active_slot_ && position_.Ordinal > 0)
        return !pending_->empty && position_.Ordinal >= pending_->ends.first.Ordinal
            && position_.Ordinal <= pending_->ends.last.Ordinal;
    return InView(leaf_->Key(position_.Entry));
}

bool TDataCursor::InFilteredView() {
    if (pending_ && pending_->run->Slot() != active_slot_)
        MaterializeFilters();
    if (!pending_)
        return combined_.GetBit(record_number_);
    if (pending_->empty || !position_.Valid() || position_.Entry > leaf_->EntryCount()
        || !InViewHere())
        return false;
    const TKeyRangeTest& test = pending_->run->Test();
    if (test.Exact())
        return true;
    switch (test.Accept(leaf_->Key(position_.Entry))) {
    case TKeyVerdict::kIn:
        return true;
    case TKeyVerdict::kOut:
        return false;
    case TKeyVerdict::kRecord:
        break;
    }
    return PendingRecordAccepted(record_number_);
}

bool TDataCursor::InView(const uint8_t* key) const {
    if (!InRange(key))
        return false;
    size_t length = keys_->KeyLength();
    if (ViewBoundsActive()
        && (keys_->CompareKeys(key, bounds_low_.data(), length) < 0
            || keys_->CompareKeys(key, bounds_high_.data(), length) > 0))
        return false;
    if (!WindowActive())
        return true;
    return keys_->CompareKeys(key, window_low_.data(), length) >= 0
        && keys_->CompareKeys(key, window_high_.data(), length) <= 0;
}

bool TDataCursor::IsVisible(uint32_t record, const uint8_t* image) {
    if (table_->DataFile().PhysicalCount() == 0 || record == 0)
        return false;
    if (RecordDeleted(image)) {
        if (filters_active_)
            MaterializeFilters();
        if (filters_active_ && record <= combined_.Size()) {
            range_bitmap_.ClearBit(record);
            for (auto& filter : filters_)
                filter->bitmap_.ClearBit(record);
            if (combined_.GetBit(record) && filtered_count_ > 0)
                --filtered_count_;
            combined_.ClearBit(record);
        }
        return false;
    }
    if (active_slot_ == kNoIndexSlot)
        return true;
    if (filters_active_) {
        if (pending_ && pending_->run->Slot() == active_slot_) {
            // The record of the current entry, when its key is in the answer.
            if (record != record_number_ || !InFilteredView())
                return false;
            return FiltersAccept(record, image);
        }
        MaterializeFilters();
        // Only records of the combined bitmap are in the view; those the filters test again.
        if (record > combined_.Size() || !combined_.GetBit(record))
            return false;
        return FiltersAccept(record, image);
    }
    if (range_active_) {
        keys_->BuildKey(image, key_.data());
        return InRange(key_.data());
    }
    return true;
}

void TDataCursor::FindVisible(int direction) {
    // An index holds at most one key per record slot, and the search passes over the view at
    // most once each way: a walk that steps further runs in a circle through a damaged leaf
    // chain.
    uint64_t budget = 2 * uint64_t(table_->DataFile().PhysicalCount()) + 4;
    auto step = [&](int32_t n) {
        if (budget-- == 0)
            directory_.Engine().Errors().RaiseTableError(ZOLVEK_INDEXCORRUPT, table_name_);
        StepBy(n);
        LoadCurrentRecord(n > 0 ? 1 : 2);
    };
    if (direction != 2) {
        while (!eof_) {
            if (IsVisible(record_number_, current_.data()))
                return;
            step(1);
        }
        while (!bof_) {
            if (IsVisible(record_number_, current_.data())) {
                eof_ = true;
                return;
            }
            step(-1);
        }
    } else {
        while (!bof_) {
            if (IsVisible(record_number_, current_.data()))
                return;
            step(-1);
        }
        while (!eof_) {
            if (IsVisible(record_number_, current_.data())) {
                bof_ = true;
                return;
            }
            step(1);
        }
    }
    SetEmptyView();
    LoadCurrentRecord(0);
}

void TDataCursor::SetCursorRange(bool raw_keys, const uint8_t* start, size_t start_fields,
    const uint8_t* end, size_t end_fields) {
    if (active_slot_ == kNoIndexSlot)
        return;
    size_t length = keys_->KeyLength();
    auto bound = [&](const uint8_t* values, size_t fields, std::vector<uint8_t>& key, bool high) {
        std::fill(key.begin(), key.end(), 0);
        if (values == nullptr) {
            if (high)
                keys_->HighestKey(key.data());
            else
                keys_->LowestKey(key.data());
            return;
        }
        if (raw_keys)
            std::memcpy(key.data(), values, length);
        else
            keys_->BuildKey(values, key.data());
        // Given fields bound the range; the rest of the key (the RecordID suffix of a
        // non-unique index included) spans everything.
        size_t given = fields == 0 ? keys_->FieldCount() : std::min(fields, keys_->FieldCount());
        size_t position = keys_->KeyFieldsLength(given);
        if (high)
            keys_->FillKeyHigh(key.data(), position);
        else
            keys_->FillKeyLow(key.data(), position);
    };
    TReadBracket bracket(*this);
    bound(start, start_fields, range_start_, false);
    bound(end, end_fields, range_end_, true);
    range_active_ = true;
    RecomputeView();
    Reposition();
}

void TDataCursor::ClearCursorRange() {
    TReadBracket bracket(*this);
    range_active_ = false;
    std::fill(range_start_.begin(), range_start_.end(), 0);
    std::fill(range_end_.begin(), range_end_.end(), 0);
    RecomputeView();
    Reposition();
}

} // namespace zolvek
