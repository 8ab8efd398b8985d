// Navigation with crack semantics: stepping in the active order through the leaf copies,
// loading the current record, seeks, the moves and reads, sequence numbers and record counts.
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

// The run of records a forward walk in file order reads at a time: each run read costs a change
// check (a lock, the header, the journal) besides its read, which at 32 KB took a tenth of an
// ordered scan of the glossary's key words.
constexpr size_t kNavigationRunBytes = 128 * 1024;
// Records in a row that must have followed the file before a walk begins a stretch of runs.
constexpr uint32_t kLoadsBeforeARun = 4;

} // namespace

// One entry forward or backward in the active order; false when there is none. Within the
// current leaf copy this costs no page fetch.
bool TDataCursor::StepOnce(bool forward) {
    if (active_slot_ == kNoIndexSlot) {
        uint32_t slots = table_->DataFile().PhysicalCount();
        uint32_t n = record_number_;
        if (filters_active_ && combined_.Size() > 0)
            return forward ? combined_.FindNext(n, 1) && (record_number_ = n, true)
                           : combined_.FindPrior(n, 1) && (record_number_ = n, true);
        if (forward ? n >= slots : n <= 1)
            return false;
        record_number_ = forward ? n + 1 : n - 1;
        return true;
    }
    if (!position_.Valid())
        return false;
    if (UsingKeyList())
        return StepInKeyList(forward);
    for (int attempt = 0; attempt < 2; ++attempt) {
        size_t count = leaf_->EntryCount();
        if (forward && position_.Entry < count) {
            ++position_.Entry;
        } else if (!forward && position_.Entry > 1 && count > 0) {
            position_.Entry = std::min(position_.Entry, count + 1) - 1;
        } else {
            uint32_t neighbour = forward ? leaf_->NextPage() : leaf_->PrevPage();
            if (neighbour == 0)
                return false;
            TIndexPosition saved = position_;
            if (!CopyLeaf(neighbour, true)) {
                // The leaf is gone (another change): find the place again and step from there.
                // Losing it again while finding the place means the index itself is damaged;
                // finding the place again would only lose it once more, without end.
                if (resynchronising_)
                    directory_.Engine().Errors().RaiseTableError(ZOLVEK_INDEXCORRUPT, table_name_);
                Resynchronise();
                if (!position_.Valid())
                    return false;
                continue;
            }
            // A level is one chain linked both ways; a neighbour that does not link back is a
            // damaged index, and following it could run in a circle.
            if ((forward ? leaf_->PrevPage() : leaf_->NextPage()) != saved.Page)
                directory_.Engine().Errors().RaiseTableError(ZOLVEK_INDEXCORRUPT, table_name_);
            if (leaf_->EntryCount() == 0) {
                CopyLeaf(saved.Page);
                return false;
            }
            position_.Page = neighbour;
            position_.Entry = forward ? 1 : leaf_->EntryCount();
        }
        if (position_.Ordinal > 0)
            position_.Ordinal = forward ? position_.Ordinal + 1 : position_.Ordinal - 1;
        record_number_ = leaf_->Ref(position_.Entry);
        return true;
    }
    return false;
}

bool TDataCursor::StepBy(int32_t n) {
    if (n == 0)
        return true;
    bool forward = n > 0;
    for (int64_t step = 0; step < (forward ? int64_t(n) : -int64_t(n)); ++step) {
        TIndexPosition saved_position = position_;
        uint32_t saved_record = record_number_;
        size_t saved_list_pos = key_list_pos_;
        bool moved_off = false;
        while (true) {
            if (!StepOnce(forward)) {
                break;
            }
            if (active_slot_ != kNoIndexSlot && !InRange(leaf_->Key(position_.Entry))) {
                moved_off = true;
                break;
            }
            if (filters_active_ && active_slot_ != kNoIndexSlot && !InFilteredView()) {
                moved_off = true;
                // Every record of the view lies in the filters' key window: beyond it the
                // search for the next one can stop.
                if (!InViewHere())
                    break;
                continue;
            }
            moved_off = false;
            goto stepped;
        }
        // The step failed: stay on the last entry of the view that was reached.
        if (moved_off || position_.Page != saved_position.Page || record_number_ != saved_record) {
            if (active_slot_ == kNoIndexSlot) {
                record_number_ = saved_record;
            } else if (!saved_position.Valid() || !PositionOn(saved_position)) {
                SetEmptyView();
                return false;
            } else {
                position_.Ordinal = saved_position.Ordinal;
                key_list_pos_ = saved_list_pos;
            }
        }
        if (forward)
            eof_ = true;
        else
            bof_ = true;
        return false;
    stepped:;
    }
    bof_ = eof_ = false;
    return true;
}

void TDataCursor::LoadCurrentRecord(int direction) {
    if (record_number_ == 0 || record_number_ > table_->DataFile().PhysicalCount()) {
        std::fill(current_.begin(), current_.end(), 0);
        return;
    }
    TReadDirection read_direction
        = direction == 2 ? rdBackward : (direction == 1 ? rdForward : rdNone);
    sequential_ = direction == 1 ? record_number_ == last_loaded_ + 1
                                 : (direction == 2 && record_number_ + 1 == last_loaded_);
    sequential_loads_ = sequential_ ? sequential_loads_ + 1 : 0;
    last_loaded_ = record_number_;
    if (direction == 1) {
        // Forward through records that follow one another in the file: they come from runs read
        // past the cache, which the walk would only churn, as a filter's record scan reads them.
        // An index in the order of the words interleaves a few such stretches of the file (the
        // words that begin with a capital letter were added apart from the others), so a few
        // runs are kept, the one used longest ago replaced. A run is as current as the cache:
        // it is dropped with it when the table changed.
        TDataFile& data = table_->DataFile();
        const uint32_t full_run = uint32_t(
            std::max<size_t>(1, kNavigationRunBytes / std::max<size_t>(1, data.UnitSizeOnDisk())));
        TUnitRun* run = nullptr;
        uint32_t run_records = full_run;
        for (TUnitRun& candidate : record_runs_) {
            if (candidate.Covers(record_number_))
                run = &candidate;
        }
        if (run == nullptr) {
            // A walk that comes back to where one of its runs ended goes on with that stretch,
            // twice as far. A stretch begins only after some records in a row followed the file,
            // and as far as they did: the neighbours scattered words have now and then read no
            // run for a record or two, which the cache's own read-ahead serves better.
            for (TUnitRun& candidate : record_runs_) {
                if (candidate.EndsBefore(record_number_)) {
                    run = &candidate;
                    run_records
                        = uint32_t(std::min<uint64_t>(full_run, 2 * uint64_t(candidate.Count())));
                }
            }
            if (run == nullptr && sequential_ && sequential_loads_ >= kLoadsBeforeARun) {
                run = &record_runs_[0];
                for (TUnitRun& candidate : record_runs_) {
                    if (candidate.LastUse() < run->LastUse())
                        run = &candidate;
                }
                run_records
                    = uint32_t(std::min<uint64_t>(full_run, 2 * (uint64_t(sequential_loads_) + 1)));
            }
        }
        if (run != nullptr) {
            run->NoteUse(++run_uses_);
            if (data.ScanRecordInto(this, record_number_, run_records, *run, current_.data()))
                return;
            // The table changed: read it as any record is read, below.
        }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        TPinned<TRecord> record(
            table_->DataFile().ReadRecord(this, record_number_, direction != 0, read_direction));
        if (record) {
            std::memcpy(current_.data(), record->Data(), current_.size());
            return;
        }
        if (record_number_ > table_->DataFile().PhysicalCount()) {
            std::fill(current_.begin(), current_.end(), 0);
            return;
        }
    }
    TPinned<TRecord> record(table_->DataFile().ReadRecord(nullptr, record_number_));
    std::memcpy(current_.data(), record->Data(), current_.size());
}

// A seek is an operation of its own: the change check comes first, and the record it lands on
// is loaded, so that a resynchronisation after a change seen later finds this record again and
// not the one the cursor stood on before the seek.
bool TDataCursor::SeekKey(const uint8_t* key, bool nearest, bool keep_crack, size_t length) {
    return Stable([&] {
        between_ = false;
        bool found = SeekPosition(key, nearest, keep_crack, length);
        LoadCurrentRecord(0);
        return found;
    });
}

bool TDataCursor::SeekPosition(const uint8_t* key, bool nearest, bool keep_crack, size_t length) {
    bool was_bof = bof_;
    bool was_eof = eof_;
    if (length == 0 || length > keys_->KeyLength())
        length = keys_->KeyLength();
    if (active_slot_ == kNoIndexSlot || (range_active_ && first_ordinal_ == 0)) {
        SetEmptyView();
        return false;
    }
    bool found = false;
    // A key beyond the bounds of a sparse view lands, with `nearest`, where a walk from it
    // would land: on the first or the last record of the view.
    if (nearest && filters_active_ && !UsingKeyList())
        FindViewBounds();
    const bool bounded = nearest && ViewBoundsActive();
    if (UsingKeyList()) {
        found = SeekInKeyList(key, nearest, length);
    } else if ((range_active_ && keys_->CompareKeys(key, range_start_.data(), length) < 0)
        || (WindowActive() && keys_->CompareKeys(key, window_low_.data(), length) < 0)
        || (bounded && keys_->CompareKeys(key, bounds_low_.data(), length) < 0)) {
        GotoFirstOfView();
    } else if ((range_active_ && keys_->CompareKeys(key, range_end_.data(), length) > 0)
        || (WindowActive() && keys_->CompareKeys(key, window_high_.data(), length) > 0)
        || (bounded && keys_->CompareKeys(key, bounds_high_.data(), length) > 0)) {
        if (GotoLastOfView())
            eof_ = true;
    } else {
        TIndexPosition position;
        TSeekResult result = Tree().Seek(key, length, position);
        bof_ = eof_ = false;
        switch (result) {
        case TSeekResult::srEmpty:
            SetEmptyView();
            return false;
        case TSeekResult::srFound:
            found = PositionOn(position);
            break;
        case TSeekResult::srAfter:
            PositionOn(position);
            if (!nearest)
                StepBy(-1);
            break;
        case TSeekResult::srBeyond:
            PositionOn(position);
            eof_ = true;
            break;
        }
        if (!position_.Valid()) {
            SetEmptyView();
            return false;
        }
        if (!InRange(leaf_->Key(position_.Entry))) {
            if (!GotoLastOfView())
                return false;
            eof_ = true;
            found = false;
        }
        if (filters_active_ && !InFilteredView()) {
            found = false;
            if (nearest && !StepBy(1)) {
                StepBy(-1);
                eof_ = true;
            }
        }
    }
    if (keep_crack && !(bof_ && eof_)) {
        if (was_bof && !was_eof) {
            GotoFirstOfView();
            bof_ = true;
        } else if (was_eof && !was_bof) {
            GotoLastOfView();
            eof_ = true;
        }
    }
    return found;
}

void TDataCursor::MoveFirst() {
    return Stable([&] {
        between_ = false;
        GotoFirstOfView();
        LoadCurrentRecord(1);
        FindVisible(1);
        if (bof_ && eof_)
            return;
        StepBy(-1);
        LoadCurrentRecord(2);
        FindVisible(2);
        if (!eof_)
            bof_ = true;
    });
}

void TDataCursor::MoveLast() {
    return Stable([&] {
        between_ = false;
        GotoLastOfView();
        LoadCurrentRecord(2);
        FindVisible(2);
        if (bof_ && eof_)
            return;
        StepBy(1);
        LoadCurrentRecord(1);
        FindVisible(1);
        if (!bof_)
            eof_ = true;
    });
}

EngineCode TDataCursor::ReadNext(uint8_t* buffer) {
    return Stable([&]() -> EngineCode {
        // Between a gone record and the one after it, the next record is the one after it.
        if (bof_)
            GotoFirstOfView();
        else if (!between_)
            StepBy(1);
        between_ = false;
        LoadCurrentRecord(1);
        FindVisible(1);
        if (eof_) {
            ClearRecord(buffer);
            return ZOLVEK_EOF;
        }
        std::memcpy(buffer, current_.data(), current_.size());
        return 0;
    });
}

EngineCode TDataCursor::ReadPrior(uint8_t* buffer) {
    return Stable([&]() -> EngineCode {
        // Between a gone record and the one after it, the one before is the gone one's.
        between_ = false;
        if (eof_)
            GotoLastOfView();
        else
            StepBy(-1);
        LoadCurrentRecord(2);
        FindVisible(2);
        if (bof_) {
            ClearRecord(buffer);
            return ZOLVEK_BOF;
        }
        std::memcpy(buffer, current_.data(), current_.size());
        return 0;
    });
}

int32_t TDataCursor::SequenceNumber() const {
    if ((bof_ && eof_) || position_.Ordinal == 0 || first_ordinal_ <= 0)
        return 0;
    return int32_t(int64_t(position_.Ordinal) - first_ordinal_ + 1);
}

// A count operation: it sees the changes of others as a move would.
int32_t TDataCursor::RecordCount() {
    return Stable([&] {
        if (filters_active_)
            return FilteredCount();
        if (first_ordinal_ <= 0 || last_ordinal_ <= 0)
            return 0;
        return int32_t(last_ordinal_ - first_ordinal_ + 1);
    });
}

int32_t TDataCursor::TableRecordCount() const {
    return table_->DataFile().Header().RecordCount;
}

bool TDataCursor::MoveToSequence(int32_t n) {
    return Stable([&] {
        between_ = false;
        if (active_slot_ == kNoIndexSlot) {
            uint32_t position = 0;
            if (n < 1 || !combined_.FindNext(position, uint32_t(n))) {
                eof_ = true;
                return false;
            }
            record_number_ = position;
            bof_ = eof_ = false;
        } else if (UsingKeyList()) {
            if (n < 1 || !MoveToSequenceInKeyList(n))
                return false;
        } else {
            if (!GotoFirstOfView())
                return false;
            if (n < SequenceNumber()) {
                bof_ = true;
                return false;
            }
            if (!GotoLastOfView())
                return false;
            if (n > SequenceNumber()) {
                eof_ = true;
                return false;
            }
            TIndexPosition position;
            if (!Tree().GotoOrdinal(uint32_t(first_ordinal_ - 1 + n), position)
                || !PositionOn(position))
                return false;
            bof_ = eof_ = false;
        }
        LoadCurrentRecord(1);
        FindVisible(1);
        return SequenceNumber() == n;
    });
}

} // namespace zolvek
