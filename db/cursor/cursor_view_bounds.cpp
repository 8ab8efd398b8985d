// The bounds of a sparse filtered view: the keys of its first and last record in the active
// index, found from the combined bitmap so that the moves to the ends of the view, and the
// steps that leave it, do not walk the index entry by entry up to its ends. The leaves are read
// from three places at once, each a little further every round, until the bounds are proven:
// forward from the first leaf (its first record of the view is the first one), backward from the
// last leaf (the mirror), and out both ways from the leaf of one record of the view (once the
// leaves read around it hold every record of the view, its first and last are the bounds). A
// view near the ends of the index is proven at once by the first two; an answer gathered in one
// place of the index by the third, after as many leaves as the answer spans.
#include "db/cursor/cursor.h"

#include "db/storage/records.h"

#include <algorithm>
#include <cstring>

namespace zolvek {

namespace {

// Leaves read around one place of the index, and what they hold of the view.
struct TBoundsRange {
    bool open = false;
    uint32_t back = 0; // the next leaf backward; 0: the range reaches the first leaf
    uint32_t forward = 0; // the next leaf forward; 0: the range reaches the last leaf
    uint32_t back_from = 0; // the leaf read last backward (its neighbour must link back)
    uint32_t forward_from = 0;
    uint32_t members = 0;
    std::vector<uint8_t> low; // the first and last key of the view among these leaves
    std::vector<uint8_t> high;

    bool LowProven(uint32_t total) const { return members > 0 && (back == 0 || members == total); }
    bool HighProven(uint32_t total) const {
        return members > 0 && (forward == 0 || members == total);
    }
};

} // namespace

bool TDataCursor::ViewBoundsActive() const {
    return bounds_found_ && filters_active_ && bounds_slot_ == active_slot_
        && active_slot_ != kNoIndexSlot && !pending_;
}

void TDataCursor::ForgetViewBounds() {
    bounds_tried_ = false;
    bounds_found_ = false;
}

// What leaf `page_no` holds of the view: false when the table changed (the running operation
// starts again) or the leaf is not the neighbour of `from` that the walk expects.
bool TDataCursor::ReadBoundsLeaf(uint32_t page_no, uint32_t from, bool forward, TBoundsLeaf& leaf,
    TPinned<TPage>& page, TLeafImage& image) {
    TIndexTree::TWalkFetch fetched = Tree().FetchLeafForWalk(page_no, page, image);
    if (fetched == TIndexTree::TWalkFetch::wfChanged)
        return false;
    const size_t length = keys_->KeyLength();
    leaf.members = 0;
    auto note = [&](const uint8_t* key, uint32_t record) {
        if (!combined_.GetBit(record))
            return;
        if (leaf.members++ == 0)
            std::memcpy(leaf.first.data(), key, length);
        std::memcpy(leaf.last.data(), key, length);
    };
    if (fetched == TIndexTree::TWalkFetch::wfCached) {
        leaf.prev = page->PrevPage();
        leaf.next = page->NextPage();
        for (size_t i = 1; i <= page->EntryCount(); ++i)
            note(page->Key(i), page->Ref(i));
        page.Reset();
    } else {
        leaf.prev = image.PrevPage();
        leaf.next = image.NextPage();
        while (image.Next())
            note(image.Key(), image.Ref());
    }
    // A level is one chain linked both ways; a leaf that does not link back is damage, which
    // the ordinary walk reports.
    return from == 0 || (forward ? leaf.prev : leaf.next) == from;
}

// Finds the bounds of the view once for the combined bitmap as it is (they stay true while
// records only leave the view). Nothing for a dense view, whose ends a walk reaches at once, for
// a pending run or a key list (which navigate by their own means), and nothing when the walk
// meets a table change or a damaged leaf chain: the view is then walked as before.
void TDataCursor::FindViewBounds() {
    if (bounds_tried_ && bounds_slot_ == active_slot_)
        return;
    bounds_tried_ = true;
    bounds_found_ = false;
    bounds_slot_ = active_slot_;
    if (!filters_active_ || active_slot_ == kNoIndexSlot || pending_ || UsingKeyList()
        || Tree().Empty())
        return;
    const uint32_t total = combined_.CountBits();
    const int64_t records = TableRecordCount();
    if (total == 0 || int64_t(total) * kBoundsDensity > records)
        return;
    const size_t length = keys_->KeyLength();
    TBoundsLeaf leaf;
    leaf.first.assign(length, 0);
    leaf.last.assign(length, 0);
    TPinned<TPage> page;
    TLeafImage image(table_->IndexFile());

    TBoundsRange head; // from the first leaf forward
    TBoundsRange tail; // from the last leaf backward
    TBoundsRange middle; // around the leaf of one record of the view
    TIndexPosition position;
    if (!Tree().First(position))
        return;
    head.open = true;
    head.forward = position.Page;
    if (!Tree().Last(position))
        return;
    tail.open = true;
    tail.back = position.Page;
    // The record in the middle of the view by record number, when it is in the index.
    uint32_t seed = 0;
    if (combined_.FindNext(seed, total / 2 + 1) && seed <= table_->DataFile().PhysicalCount()) {
        TPinned<TRecord> record(table_->DataFile().ReadRecord(this, seed));
        if (!record)
            return;
        if (!RecordDeleted(record->Data())) {
            bounds_key_.assign(length, 0);
            keys_->BuildKey(record->Data(), bounds_key_.data());
            if (Tree().Seek(bounds_key_.data(), length, position) == TSeekResult::srFound) {
                middle.open = true;
                middle.forward = position.Page;
                middle.back = position.Page; // read once, by the forward side
            }
        }
    }

    // One leaf more on one side of a range; false when the walk is to be given up.
    auto grow = [&](TBoundsRange& range, bool forward) {
        uint32_t& next = forward ? range.forward : range.back;
        uint32_t& from = forward ? range.forward_from : range.back_from;
        if (!ReadBoundsLeaf(next, from, forward, leaf, page, image))
            return false;
        if (leaf.members > 0) {
            if (range.members == 0 || !forward)
                range.low.assign(leaf.first.begin(), leaf.first.end());
            if (range.members == 0 || forward)
                range.high.assign(leaf.last.begin(), leaf.last.end());
            range.members += leaf.members;
        }
        if (&range == &middle && range.forward_from == 0 && range.back_from == 0) {
            // The leaf of the record: both sides go on from it.
            range.back_from = range.forward_from = next;
            range.back = leaf.prev;
            range.forward = leaf.next;
            return true;
        }
        from = next;
        next = forward ? leaf.next : leaf.prev;
        return true;
    };
    // Every leaf is read at most once by each range: more reads than that is a chain that runs
    // in a circle.
    const uint64_t limit = 3 * (uint64_t(table_->IndexFile().UnitCount()) + 1);
    uint64_t read = 0;
    const std::vector<uint8_t>* low = nullptr;
    const std::vector<uint8_t>* high = nullptr;
    for (uint64_t budget = 1; low == nullptr || high == nullptr; budget *= 2) {
        bool any = false;
        for (TBoundsRange* range : { &middle, &head, &tail }) {
            if (!range->open)
                continue;
            for (bool forward : { true, false }) {
                // The first leaf's range only grows forward, the last one's only backward; and
                // neither goes on once the bound it looks for is proven.
                if ((range == &head && (!forward || low != nullptr))
                    || (range == &tail && (forward || high != nullptr)))
                    continue;
                for (uint64_t n = 0; n < budget && (forward ? range->forward : range->back) != 0;
                     ++n) {
                    if (++read > limit || !grow(*range, forward))
                        return;
                    any = true;
                    if (range->LowProven(total) && range->HighProven(total))
                        break;
                }
            }
            if (low == nullptr && range->LowProven(total))
                low = &range->low;
            if (high == nullptr && range->HighProven(total))
                high = &range->high;
        }
        // Every range read to its ends without proving both bounds: the records of the view
        // have no keys in this index (the walk finds none either).
        if (!any && (low == nullptr || high == nullptr))
            return;
    }
    bounds_low_ = *low;
    bounds_high_ = *high;
    bounds_found_ = true;
}

} // namespace zolvek
