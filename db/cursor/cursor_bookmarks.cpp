// Bookmarks: their size and form (the record number, or the key in an index order), going to
// one, and comparing two.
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

// A bookmark is 4 bytes (the record number) in record-number order, else the active index's full
// key length; an index with 12-byte keys gives 12-byte bookmarks.
size_t TDataCursor::BookmarkSize() const {
    return active_slot_ == kNoIndexSlot ? 4 : keys_->KeyLength();
}

void TDataCursor::GetBookmark(uint8_t* bookmark) const {
    size_t size = BookmarkSize();
    // Zeroing first makes an empty view, or a position on no leaf entry, yield an all-zero
    // bookmark.
    std::memset(bookmark, 0, size);
    if (bof_ && eof_)
        return;
    if (active_slot_ == kNoIndexSlot) {
        StoreU32(bookmark, record_number_);
        return;
    }
    if (position_.Valid() && position_.Entry <= leaf_->EntryCount())
        std::memcpy(bookmark, leaf_->Key(position_.Entry), size);
}

bool TDataCursor::GotoBookmark(const uint8_t* bookmark, bool keep_crack, bool inside_bracket) {
    auto go = [&] {
        between_ = false;
        if (active_slot_ == kNoIndexSlot) {
            uint32_t slots = table_->DataFile().PhysicalCount();
            // Numbers outside the file are clamped into 1..slots: bookmark 900 in a 500-slot file
            // goes to record 500.
            record_number_ = slots == 0 ? 0 : std::clamp<uint32_t>(LoadU32(bookmark), 1, slots);
            bof_ = eof_ = slots == 0;
        } else {
            SeekPosition(bookmark, true, keep_crack, 0);
        }
        LoadCurrentRecord(1);
        FindVisible(1);
        std::vector<uint8_t> here(BookmarkSize());
        GetBookmark(here.data());
        // After the cursor moves to a visible record, its own bookmark is compared with the one
        // asked for, to tell whether it reached the same record.
        const bool same = !(bof_ && eof_) && CompareBookmarks(here.data(), bookmark) == 0;
        // The bookmarked record is gone: the cursor stands between it and the one after it.
        between_ = !same && !bof_ && !eof_;
        // With keep_crack, landing on a neighbour still counts as success.
        return keep_crack || same;
    };
    if (inside_bracket)
        return go();
    // Callers already inside a bracket run the move directly; other calls are wrapped in Stable.
    return Stable(go);
}

int TDataCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
    if (active_slot_ == kNoIndexSlot) {
        uint32_t x = LoadU32(a);
        uint32_t y = LoadU32(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Index bookmarks compare as keys over the whole key length, so their order follows the index.
    return keys_->CompareKeys(a, b, keys_->KeyLength());
}

} // namespace zolvek
