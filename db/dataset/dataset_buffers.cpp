// The window of record buffers: how many the links ask for, filling them around the current
// record, resynchronising them with the cursor, and navigation (First, Last, MoveBy, RecNo).
#include "db/dataset/dataset.h"

#include "db/dataset/data_links.h"

#include <algorithm>

namespace zolvek {

namespace {

// More buffers than any view shows; a link asking for more gets this many.
constexpr int32_t kMaxBufferCount = 1024;

} // namespace

// Sizes the window to the largest buffer_count_ that any link of any attached source asks for, or
// to one when none asks; nothing is sized while inactive.
void TDataSet::UpdateBufferCount() {
    if (state_ == dsInactive)
        return;
    int32_t count = 1;
    for (TDataSource* source : data_sources_) {
        for (TDataLink* link : source->links_)
            count = std::max(count, link->buffer_count_);
    }
    SetBufferCount(count);
}

// buffers_ always holds count + 1 buffers: rows below record_count_ are window records, and
// Buffer(record_count_) is the spare that every read goes into before it joins the window.
void TDataSet::SetBufferCount(int32_t count) {
    count = std::clamp(count, 1, kMaxBufferCount);
    if (count == buffer_count_ && buffers_.size() == size_t(count) + 1)
        return;
    // Shrinking drops the rows above the lowest of the active record and every active link's first
    // row. Example: 10 records, active 7, one active link at first row 5, new count 4: delta 5,
    // record_count_ 5 clamped to 4, active_record_ 2, the link's first row 0.
    if (count < buffer_count_ && record_count_ > 0) {
        // Keep the records from the first row any active link shows (or the active record),
        // so that no link loses the current record.
        int32_t delta = active_record_;
        for (TDataSource* source : data_sources_) {
            for (TDataLink* link : source->links_) {
                if (link->active_)
                    delta = std::min(delta, std::max(link->first_record_, 0));
            }
        }
        std::rotate(buffers_.begin(), buffers_.begin() + delta, buffers_.end());
        record_count_ = std::clamp(record_count_ - delta, 0, count);
        active_record_ -= delta;
        // A cursor record rotated out of the kept rows is marked unknown with -1.
        if (current_record_ != -1) {
            current_record_ -= delta;
            if (current_record_ < 0 || current_record_ >= record_count_)
                current_record_ = -1;
        }
        for (TDataSource* source : data_sources_) {
            for (TDataLink* link : source->links_)
                link->first_record_ -= delta;
        }
    }
    if (buffers_.size() > size_t(count) + 1)
        buffers_.resize(size_t(count) + 1);
    while (buffers_.size() < size_t(count) + 1)
        buffers_.push_back(std::make_unique<uint8_t[]>(record_buffer_size_));
    buffer_count_ = count;
    record_count_ = std::min(record_count_, buffer_count_);
    // New slots are filled in browse only; in the editing states the next re-read fills them.
    if (state_ == dsBrowse && record_count_ > 0 && record_count_ < buffer_count_) {
        // Growing reads below first; if data ends first, earlier records fill in above, each
        // pushing the rows down one, so every link's first row moves down by the number added.
        GetNextRecords();
        if (record_count_ < buffer_count_) {
            int32_t added = GetPriorRecords();
            for (TDataSource* source : data_sources_) {
                for (TDataLink* link : source->links_)
                    link->first_record_ += added;
            }
        }
    }
    if (Active())
        DataEvent(deDataSetChange);
}

// Discards all contents and allocates count + 1 buffers at the size the descendant now reports,
// leaving an empty window to be refilled.
void TDataSet::ReallocateBuffers() {
    int32_t count = std::max(buffer_count_, 1);
    buffers_.clear();
    record_buffer_size_ = GetRecordBufferSize();
    for (int32_t i = 0; i <= count; ++i)
        buffers_.push_back(std::make_unique<uint8_t[]>(record_buffer_size_));
    buffer_count_ = count;
    ClearBuffers();
}

// Afterwards buffer_count_ is 0, which Resync treats as a closed dataset.
void TDataSet::FreeBuffers() {
    buffers_.clear();
    buffer_count_ = 0;
    record_buffer_size_ = 0;
    calc_buffer_ = nullptr;
    filter_buffer_ = nullptr;
    ClearBuffers();
}

void TDataSet::ClearBuffers() {
    record_count_ = 0;
    active_record_ = 0;
    current_record_ = -1;
    bof_ = true;
    eof_ = true;
}

void TDataSet::ActivateBuffers() {
    record_count_ = 1;
    active_record_ = 0;
    current_record_ = 0;
    bof_ = false;
    eof_ = false;
}

// Moves one buffer pointer and shifts those between it by one place, without copying contents: on
// A B C D, MoveBuffer(0, 3) gives B C D A and MoveBuffer(3, 0) gives D A B C.
void TDataSet::MoveBuffer(int32_t from, int32_t to) {
    if (from == to)
        return;
    auto begin = buffers_.begin();
    if (from < to)
        std::rotate(begin + from, begin + from + 1, begin + to + 1);
    else
        std::rotate(begin + to, begin + from, begin + from + 1);
}

// Places the cursor by the buffer's bookmark flag: real and inserted records by their bookmark,
// bfBOF and bfEOF placeholders at the first or last record. -1 never equals an index, so an
// unknown position always re-positions.
void TDataSet::SetCurrentRecord(int32_t index) {
    if (current_record_ == index)
        return;
    uint8_t* buffer = Buffer(index);
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
        InternalSetToRecord(buffer);
        break;
    case bfBOF:
        InternalFirst();
        break;
    case bfEOF:
        InternalLast();
        break;
    }
    current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
    if (record_count_ > 0)
        SetCurrentRecord(active_record_);
}

// The cursor is set on the last row so that gmNext reads the record after it into the spare. With
// room the spare becomes the new last row; in a full window buffer 0 is rotated into the spare
// slot, so the window scrolls one row while active_record_ keeps its index.
bool TDataSet::GetNextRecord() {
    if (record_count_ > 0)
        SetCurrentRecord(record_count_ - 1);
    bool found = GetRecord(Buffer(record_count_), gmNext, true) == grOK;
    if (found) {
        if (record_count_ == 0)
            ActivateBuffers();
        else if (record_count_ < buffer_count_)
            ++record_count_;
        else
            MoveBuffer(0, record_count_);
        current_record_ = record_count_ - 1;
    } else {
        CursorPosChanged();
    }
    return found;
}

// The mirror at the top: the prior record goes from the spare to row 0. With room the window grows
// and active_record_ follows its record down; when full, the last row falls into the spare and
// active_record_ keeps its index.
bool TDataSet::GetPriorRecord() {
    if (record_count_ > 0)
        SetCurrentRecord(0);
    bool found = GetRecord(Buffer(record_count_), gmPrior, true) == grOK;
    if (found) {
        if (record_count_ == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(record_count_, 0);
            if (record_count_ < buffer_count_) {
                ++record_count_;
                ++active_record_;
            }
        }
        current_record_ = 0;
    } else {
        CursorPosChanged();
    }
    return found;
}

int32_t TDataSet::GetNextRecords() {
    int32_t fetched = 0;
    while (record_count_ < buffer_count_ && GetNextRecord())
        ++fetched;
    return fetched;
}

int32_t TDataSet::GetPriorRecords() {
    int32_t fetched = 0;
    while (record_count_ < buffer_count_ && GetPriorRecord())
        ++fetched;
    return fetched;
}

// With rmExact the cursor's record must still exist, or kRecordNotFound is raised; otherwise the
// current, next and prior records are tried in turn, and finding none leaves an empty window.
void TDataSet::Resync(TResyncMode mode) {
    if (buffer_count_ == 0)
        DatabaseError(kDataSetClosed);
    uint8_t* spare = Buffer(record_count_);
    if ((mode & rmExact) != 0) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK)
            DatabaseError(kRecordNotFound);
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK
        && GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // Rows to keep above the found record: with rmCenter, half the window rounded down, e.g. (10 -
    // 1) / 2 = 4; otherwise the old active row.
    int32_t before = (mode & rmCenter) != 0 ? (buffer_count_ - 1) / 2 : active_record_;
    // The found record moves from the spare to row 0 as the only, active record; each prior read
    // then pushes it one row down, which keeps active_record_ on it.
    MoveBuffer(record_count_, 0);
    ActivateBuffers();
    try {
        while (before > 0 && GetPriorRecord())
            --before;
        GetNextRecords();
        // A shortage at the end of the data is made up with more records above.
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

void TDataSet::InitRecord(uint8_t* buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        bof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    // bof_ is set after the reads because ActivateBuffers clears it; on empty data both flags stay
    // true from ClearBuffers.
    bof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        // Each prior read pushes the active row down, so the last record ends up active: 3 rows in
        // 10 buffers give active_record_ 2.
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
    CheckBrowseMode();
    int32_t moved = 0;
    DoBeforeScroll();
    // Nothing moves when already at the end being moved towards or when distance is 0, though
    // BeforeScroll has already fired.
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = false;
        eof_ = false;
        // Buffers shifted towards index 0 (negative) or away from it; the links follow.
        int32_t scrolled = 0;
        try {
            while (distance > 0) {
                if (active_record_ < record_count_ - 1) {
                    ++active_record_;
                } else {
                    // A read into a full window scrolls it up one row, counted -1 for the links;
                    // with room the record is appended and active_record_ steps onto it. Example:
                    // full window of 5, active 4, MoveBy(2): two reads, scrolled -2, active stays
                    // 4.
                    int32_t shift = record_count_ < buffer_count_ ? 0 : 1;
                    if (!GetNextRecord()) {
                        eof_ = true;
                        break;
                    }
                    scrolled -= shift;
                    if (active_record_ < record_count_ - 1)
                        ++active_record_;
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (active_record_ > 0) {
                    --active_record_;
                } else {
                    // With room, GetPriorRecord has pushed active_record_ to 1 and it steps back
                    // onto the new row 0; a full window scrolls down instead, counted +1.
                    int32_t shift = record_count_ < buffer_count_ ? 0 : 1;
                    if (!GetPriorRecord()) {
                        bof_ = true;
                        break;
                    }
                    scrolled += shift;
                    if (active_record_ > 0)
                        --active_record_;
                }
                ++distance;
                --moved;
            }
        } catch (...) {
            // Links get the scroll count even when a read fails, so their first rows match the
            // buffers already shifted.
            DataEvent(deDataSetScroll, nullptr, scrolled);
            throw;
        }
        DataEvent(deDataSetScroll, nullptr, scrolled);
        DoAfterScroll();
    }
    return moved;
}

int32_t TDataSet::RecNo() const {
    CheckActive();
    const uint8_t* buffer = nullptr;
    // While calculated fields are computed, the number is that of the buffer being calculated; an
    // empty window gives 0.
    if (state_ == dsCalcFields)
        buffer = calc_buffer_;
    else if (record_count_ > 0)
        buffer = ActiveBuffer();
    return buffer != nullptr ? GetRecNo(buffer) : 0;
}

void TDataSet::SetRecNo(int32_t recno) {
    CheckBrowseMode();
    if (recno == RecNo())
        return;
    DoBeforeScroll();
    // If the descendant cannot reach `recno`, no scroll follows and AfterScroll does not fire.
    if (InternalSetRecNo(recno)) {
        Resync(rmCenter);
        DoAfterScroll();
    } else {
        CursorPosChanged();
    }
}

int32_t TDataSet::RecordCount() const {
    CheckActive();
    return GetRecordCount();
}

} // namespace zolvek
