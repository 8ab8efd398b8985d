// B-tree operations on one index slot.
#include "db/storage/btree.h"

#include "db/base/errors.h"

#include <algorithm>
#include <cstring>

namespace zolvek {

namespace {

// Thrown when a page fetch reports that the table changed underneath: the walk starts over
// from the root (the change discarded the cached pages, and any change made to them so far).
struct TTreeRestart { };

// A table that keeps changing while one operation runs is treated as damaged rather than
// walked forever.
constexpr int kMaxRestarts = 100;

} // namespace

// Clears the search path when built and again when destroyed. Each Restartable attempt therefore
// starts with an empty path, and the pages pinned in path_ are released on every exit, including a
// TTreeRestart thrown from the middle of a descent or a change.
class TIndexTree::TPathGuard {
public:
    explicit TPathGuard(TIndexTree& tree)
        : tree_(tree) {
        tree_.ResetPath();
    }
    ~TPathGuard() { tree_.ResetPath(); }
    TPathGuard(const TPathGuard&) = delete;
    TPathGuard& operator=(const TPathGuard&) = delete;

private:
    TIndexTree& tree_;
};

// Checks the page format stored for this slot against the key description it is opened with. Every
// later page fetch compares pages with format_, so a disagreement here would make every page read
// as damaged.
TIndexTree::TIndexTree(TIndexFile& file, const TIndexKeyInfo& keys, TUnitRequester* requester)
    : file_(file)
    , keys_(keys)
    , requester_(requester)
    , slot_(keys.Slot())
    , format_(TPageFormat::ForSlot(file, keys.Slot())) {
    // A slot out of range, a zero key length, or any difference in length, uniqueness, compression
    // or key statistics is treated as a damaged index.
    if (slot_ >= kIndexSlotCount || format_.KeyLength != keys.KeyLength()
        || format_.Unique != keys.Unique() || format_.Compression != keys.Compression()
        || format_.NoKeyStatistics != keys.NoKeyStatistics() || format_.KeyLength == 0) {
        RaiseCorrupt();
    }
    // Every page must hold two entries, or splits could not make room.
    size_t data = file.PayloadSize();
    // An entry is the key plus 4 bytes, or 8 bytes when key statistics are kept. Example: with a
    // 20-byte key and statistics each entry is 28 bytes; a 56-byte payload holds 2 and passes,
    // while a 55-byte payload holds 1 and is refused.
    size_t widest = size_t(format_.KeyLength) + (format_.NoKeyStatistics ? 4 : 8);
    if (data / widest < 2)
        RaiseCorrupt();
}

// Runs body and returns its result. Only TTreeRestart is caught; other exceptions pass through.
// Attempts 0 to 100 are made, and a restart on attempt 100 raises a corrupt error instead of
// trying again, so a body runs at most 101 times.
template <typename Body> auto TIndexTree::Restartable(Body&& body) -> decltype(body()) {
    for (int attempt = 0;; ++attempt) {
        try {
            return body();
        } catch (const TTreeRestart&) {
            if (attempt >= kMaxRestarts)
                RaiseCorrupt();
        }
    }
}

void TIndexTree::RaiseCorrupt() const {
    file_.RaiseCorrupt();
}

// The length can be shorter than the key length, which lets searches match on a key prefix.
int TIndexTree::Compare(const uint8_t* a, const uint8_t* b, size_t length) const {
    return keys_.CompareKeys(a, b, length);
}

// A negative stored root reads as 0 (no root) here. FetchRoot instead raises a corrupt error for
// it.
uint32_t TIndexTree::RootPage() const {
    int32_t root = file_.Index().RootPage(slot_);
    return root > 0 ? uint32_t(root) : 0;
}

void TIndexTree::SetRoot(uint32_t page_no) {
    file_.SetRootPage(slot_, int32_t(page_no));
}

// Leaf-chain walks count their steps against this bound: one more than the number of pages. A
// cycle in the next or previous links therefore ends as a corrupt error instead of an endless
// loop.
uint32_t TIndexTree::ChainLimit() const {
    return file_.UnitCount() + 1;
}

// ---- Page fetches ----

TPinned<TPage> TIndexTree::Fetch(uint32_t page_no) {
    // Valid page numbers run from 1 to UnitCount. Anything else means a damaged reference.
    if (page_no == 0 || page_no > file_.UnitCount())
        RaiseCorrupt();
    TBuffer* unit = file_.GetUnit(requester_, slot_, page_no, false, rdNone);
    // A null unit means the requester saw the table change. Throwing sends the walk back to
    // Restartable, which starts it again from the root.
    if (unit == nullptr)
        throw TTreeRestart {};
    TPinned<TPage> page(unit);
    if (page->Format() != format_)
        RaiseCorrupt();
    return page;
}

// Same as Fetch, but a table change gives an empty pin instead of an exception. Corrupt errors
// still propagate.
TPinned<TPage> TIndexTree::FetchPage(uint32_t page_no) {
    try {
        return Fetch(page_no);
    } catch (const TTreeRestart&) {
        return TPinned<TPage>();
    }
}

TIndexTree::TWalkFetch TIndexTree::FetchLeafForWalk(
    uint32_t page_no, TPinned<TPage>& page, TLeafImage& image) {
    // Releases any page the caller still has pinned before it is replaced.
    page.Reset();
    if (page_no == 0 || page_no > file_.UnitCount())
        RaiseCorrupt();
    bool changed = false;
    // Gives either a cached unit or, when the page is not cached, its bytes in walk_image_.
    // Changed reports a table change, and the caller repositions.
    TBuffer* unit = file_.GetUnitOrImage(requester_, slot_, page_no, walk_image_, changed);
    if (changed)
        return TWalkFetch::wfChanged;
    if (unit != nullptr) {
        page = TPinned<TPage>(unit);
        if (page->Format() != format_ || !page->IsLeaf())
            RaiseCorrupt();
        return TWalkFetch::wfCached;
    }
    // An uncached page is checked through the leaf image; bytes it refuses count as damage.
    if (!image.Assign(walk_image_, format_))
        RaiseCorrupt();
    return TWalkFetch::wfImage;
}

TPinned<TPage> TIndexTree::FetchRoot() {
    int32_t root = file_.Index().RootPage(slot_);
    // Root 0 is an empty index: an empty pin, not an error.
    if (root == 0)
        return TPinned<TPage>();
    if (root < 0)
        RaiseCorrupt();
    TPinned<TPage> page = Fetch(uint32_t(root));
    // A root must be marked as a root and hold at least one entry; an emptied root is freed by
    // CollapseRoot or RemoveAt.
    if (!page->IsRoot() || page->EntryCount() == 0)
        RaiseCorrupt();
    return page;
}

TPinned<TPage> TIndexTree::FetchChild(const TPage& parent, size_t pos, int& depth) {
    // Bounds the descent, so a cycle among child references cannot recurse without end.
    if (depth >= kMaxTreeDepth)
        RaiseCorrupt();
    TPinned<TPage> child = Fetch(parent.Ref(pos));
    // Below the root only plain node or leaf pages are allowed, and never empty ones. The depth
    // counter grows only after the child passed these checks.
    if ((child->PageType() != ptNode && child->PageType() != ptLeaf) || child->EntryCount() == 0)
        RaiseCorrupt();
    ++depth;
    return child;
}

// For steps along the leaf level: a page that is no longer a leaf of this index means the
// position is stale, which the cursor repairs by repositioning.
TPinned<TPage> TIndexTree::TryFetchLeaf(uint32_t page_no) {
    // Unlike Fetch, every failure here, including a table change, yields an empty pin. Steps along
    // the leaf level report a lost position rather than throw.
    if (page_no == 0 || page_no > file_.UnitCount())
        return TPinned<TPage>();
    TBuffer* unit = file_.GetUnit(requester_, slot_, page_no, false, rdNone);
    if (unit == nullptr)
        return TPinned<TPage>();
    TPinned<TPage> page(unit);
    if (page->Format() != format_ || !page->IsLeaf())
        return TPinned<TPage>();
    return page;
}

// ---- In-page searches ----

size_t TIndexTree::FindInsertPos(const TPage& page, const uint8_t* key) const {
    // Binary search over entries 1 to count. It returns the equal entry, else the last entry below
    // the key, else 0 when the key sorts before all entries. Example: keys 10, 20, 30 and key 25:
    // mid 2 (20 < 25) sets pos 2 and lo 3; mid 3 (30 > 25) sets hi 2; the result is 2. Key 5 gives
    // 0.
    size_t count = page.EntryCount();
    if (count == 0)
        RaiseCorrupt();
    size_t lo = 1;
    size_t hi = count;
    size_t pos = 0;
    while (lo <= hi) {
        size_t mid = (lo + hi) / 2;
        int result = Compare(page.Key(mid), key, format_.KeyLength);
        if (result < 0) {
            pos = mid;
            lo = mid + 1;
        } else if (result == 0) {
            return mid;
        } else {
            hi = mid - 1;
        }
    }
    return pos;
}

size_t TIndexTree::FindDeletePos(const TPage& page, const uint8_t* key) const {
    // Raises a result of 0 to 1. A key below every separator then descends into the first child,
    // and at a leaf entry 1 is the one compared.
    return std::max<size_t>(FindInsertPos(page, key), 1);
}

namespace {

// The last entry comparing below (strictly, or not above) the key over `length` bytes.
template <typename Compare>
size_t LastBelow(
    const TPage& page, const uint8_t* key, size_t length, bool or_equal, const Compare& compare) {
    // Same binary search as FindInsertPos, with or_equal choosing whether equal keys count as
    // below. Returns 0 when no entry qualifies.
    size_t lo = 1;
    size_t hi = page.EntryCount();
    size_t pos = 0;
    while (lo <= hi) {
        size_t mid = (lo + hi) / 2;
        int result = compare(page.Key(mid), key, length);
        if (result < 0 || (or_equal && result == 0)) {
            pos = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return pos;
}

} // namespace

// ---- The search path of a change ----

void TIndexTree::ResetPath() {
    // Only levels 1 to depth_ are cleared; index 0 of path_ is never used by the path.
    for (int d = depth_; d >= 1; --d) {
        path_[size_t(d)].page.Reset();
        path_[size_t(d)].pos = 0;
        path_[size_t(d)].parent = 0;
    }
    depth_ = 0;
}

// Returns false for an empty index. Otherwise the root becomes level 1 with no recorded position
// or parent.
bool TIndexTree::LoadRootIntoPath() {
    ResetPath();
    TPinned<TPage> root = FetchRoot();
    if (!root)
        return false;
    depth_ = 1;
    path_[1].page = std::move(root);
    path_[1].pos = 0;
    path_[1].parent = 0;
    return true;
}

// The child is fetched before anything in the path changes. If FetchChild throws, depth_ and the
// current levels stay as they were.
void TIndexTree::DescendPath(size_t pos) {
    const TPage& page = *path_[size_t(depth_)].page;
    int depth = depth_;
    TPinned<TPage> child = FetchChild(page, pos, depth);
    TPathStep& step = path_[size_t(depth)];
    step.page = std::move(child);
    step.pos = 0;
    // Records the parent's page number so the step knows which page holds its entry.
    step.parent = page.PageNumber();
    depth_ = depth;
}

// ---- Insert ----

void TIndexTree::InsertKey(const uint8_t* key, uint32_t record) {
    // The whole insert runs under Restartable. Each retry descends again from a fresh root, and
    // the guard clears the path between attempts.
    Restartable([&] {
        TPathGuard guard(*this);
        // An empty index gets a root leaf holding just this key.
        if (!LoadRootIntoPath()) {
            TPinned<TPage> page = AllocatePage();
            page->SetPageType(ptRootLeaf);
            // Inserting after position 0 makes the key the first entry, which is why the reference
            // goes to entry 1.
            page->InsertEntry(0, key);
            page->SetRef(1, record);
            page->AdjustPackedSize(1, true);
            SetRoot(page->PageNumber());
            return;
        }
        for (;;) {
            TPathStep& step = path_[size_t(depth_)];
            // At an inner page a position of 0 means the key is below every separator. It descends
            // into the first child, and that entry's key is lowered later through
            // PropagateFirstKey.
            step.pos = FindInsertPos(*step.page, key);
            if (step.page->IsLeaf())
                break;
            DescendPath(std::max<size_t>(step.pos, 1));
        }
        const TPathStep& leaf = path_[size_t(depth_)];
        // The duplicate check comes before any count or entry is changed, so refusing the key
        // leaves the tree as it was.
        if (leaf.pos > 0 && Compare(leaf.page->Key(leaf.pos), key, format_.KeyLength) == 0)
            file_.Errors().RaiseIndexError(ZOLVEK_KEYVIOL, keys_.IndexName(), file_.DisplayName());
        // The counts on the way down change only now that the key is known to go in.
        for (int d = 1; d < depth_; ++d) {
            TPathStep& step = path_[size_t(d)];
            // Uses the same clamped position the descent followed, so each count raised belongs to
            // the entry actually passed through.
            step.page->IncrementSubtreeCount(std::max<size_t>(step.pos, 1));
        }
        // Leaf entries carry a subtree count of 0.
        InsertAt(depth_, key, record, 0);
    });
}

// Inserts an entry after the recorded position of `depth`, then splits the page when it is
// overfull and inserts the new page's entry into the parent the same way.
void TIndexTree::InsertAt(int depth, const uint8_t* key, uint32_t ref, uint32_t count) {
    // The position recorded in the path is the entry after which to insert.
    TPathStep& step = path_[size_t(depth)];
    TPage& page = *step.page;
    size_t pos = page.InsertEntry(step.pos, key);
    // Stores the position InsertEntry reports. A split and the first-key propagation then see the
    // new entry's real place.
    step.pos = pos;
    page.SetRef(pos, ref);
    page.SetSubtreeCount(pos, count);
    page.AdjustPackedSize(pos, true);
    // Has an effect only when the new entry became the first of its page.
    PropagateFirstKey(depth, key);
    if (page.IsOverfull())
        SplitAt(depth);
}

// Splits the overfull page at `depth` and enters the new right half into the parent, or under
// a new root when the page was the root.
void TIndexTree::SplitAt(int depth) {
    TPage& page = *path_[size_t(depth)].page;
    // Captured before SplitPage, which turns the page into a plain node or leaf and drops its root
    // type.
    bool was_root = page.IsRoot();
    TPinned<TPage> right = AllocatePage();
    SplitPage(page, *right);
    if (was_root) {
        // A page marked as root anywhere but level 1 is reported as a full table.
        if (depth != 1)
            file_.RaiseError(ZOLVEK_TABLEFULL);
        // The old root and its new right half become the two entries of a new root, so the tree
        // grows by one level at the top.
        TPinned<TPage> root = AllocatePage();
        root->SetPageType(ptRoot);
        root->InsertEntry(0, page.Key(1));
        root->SetRef(1, page.PageNumber());
        root->SetSubtreeCount(1, page.SubtreeTotal());
        root->InsertEntry(1, right->Key(1));
        root->SetRef(2, right->PageNumber());
        root->SetSubtreeCount(2, right->SubtreeTotal());
        SetRoot(root->PageNumber());
        return;
    }
    // A non-root page needs a parent on the path.
    if (depth < 2)
        RaiseCorrupt();
    TPathStep& up = path_[size_t(depth - 1)];
    TPage& parent = *up.page;
    // Clamps a 0 position the same way the descent did. The parent entry found must point at the
    // split page.
    size_t p = std::max<size_t>(up.pos, 1);
    if (p > parent.EntryCount() || parent.Ref(p) != page.PageNumber())
        RaiseCorrupt();
    // The split page lost half its entries, so the parent's count for it is recomputed.
    parent.SetSubtreeCount(p, page.SubtreeTotal());
    up.pos = p;
    // The right half is entered after the split page's entry, carrying its first key and total.
    // This may split the parent in turn.
    InsertAt(depth - 1, right->Key(1), right->PageNumber(), right->SubtreeTotal());
}

// A new first key of the page at `depth` becomes the key of its entry in every ancestor for
// which it is the first key too.
void TIndexTree::PropagateFirstKey(int depth, const uint8_t* key) {
    // Walks upward while the entry at level d is the first of its page. It replaces the key of the
    // parent's entry for that page each time. Example: a new first key in a leaf whose parent
    // position is 3 changes entry 3 of the parent and stops there, because position 3 is not 1.
    for (int d = depth; d > 1 && path_[size_t(d)].pos == 1;) {
        --d;
        TPathStep& step = path_[size_t(d)];
        // A parent position of 0 comes from a descent through a key below every separator; the
        // entry actually followed is 1.
        if (step.pos == 0)
            step.pos = 1;
        step.page->ReplaceKey(step.pos, key);
    }
}

void TIndexTree::SplitPage(TPage& old_page, TPage& new_page) {
    const uint32_t old_no = old_page.PageNumber();
    const uint32_t new_no = new_page.PageNumber();
    // The right neighbour is fetched before anything changes.
    TPinned<TPage> after;
    // The neighbour's fetch can throw. Doing it first means a failure leaves no half-made split.
    if (old_page.NextPage() != 0)
        after = Fetch(old_page.NextPage());

    size_t n = old_page.EntryCount();
    // Example: 7 entries keep 4 on the old page, and entries 5 to 7 move to the new one.
    size_t move = n / 2;
    size_t keep = n - move;
    // Both halves become plain pages; SplitAt supplies a new root when the old page was one.
    TPageType type = old_page.HasChildren() ? ptNode : ptLeaf;
    old_page.SetPageType(type);
    new_page.SetPageType(type);
    new_page.InsertEntriesFrom(0, old_page, keep + 1, move);
    old_page.RemoveEntries(keep + 1, move);

    // The new page goes between the old page and its former right neighbour on the level.
    if (after)
        after->SetPrevPage(new_no);
    new_page.SetNextPage(old_page.NextPage());
    old_page.SetNextPage(new_no);
    new_page.SetPrevPage(old_no);

    old_page.RecalcPackedSize();
    // The new page's first entry no longer follows the entry it followed before, so its
    // compression is computed again.
    if (new_page.EntryCount() > 0)
        new_page.RecomputeCompression(1);
    new_page.RecalcPackedSize();

    if (old_page.IsCompressedLeaf()) {
        // Halves by count may pack unevenly: move entries across until both fit.
        const size_t limit = old_page.PageDataSize();
        // Shifts entries one at a time across the split until the page that was too big fits. The
        // last entries of the old page go to the front of the new one, or the first entries of the
        // new page go to the end of the old one. Each page keeps at least one entry.
        if (old_page.PackedSize() > limit) {
            while (old_page.PackedSize() > limit && old_page.EntryCount() > 1) {
                size_t last = old_page.EntryCount();
                new_page.InsertEntriesFrom(0, old_page, last, 1);
                old_page.AdjustPackedSize(last, false);
                old_page.RemoveEntry(last);
                new_page.AdjustPackedSize(1, true);
            }
        } else {
            while (new_page.PackedSize() > limit && new_page.EntryCount() > 1) {
                size_t count = old_page.EntryCount();
                old_page.InsertEntriesFrom(count, new_page, 1, 1);
                old_page.AdjustPackedSize(count + 1, true);
                new_page.AdjustPackedSize(1, false);
                new_page.RemoveEntry(1);
            }
        }
    }
    // If both halves still do not fit after shifting, the pages are treated as damaged.
    if (old_page.IsOverfull() || new_page.IsOverfull())
        RaiseCorrupt();
}

// ---- Delete ----

void TIndexTree::DeleteKey(const uint8_t* key) {
    // The key must be present, so an empty index is treated as damage.
    Restartable([&] {
        TPathGuard guard(*this);
        if (!LoadRootIntoPath())
            RaiseCorrupt();
        for (;;) {
            TPathStep& step = path_[size_t(depth_)];
            // The descent goes down through the entry FindDeletePos picks at each level, and the
            // leaf must then hold the key exactly.
            step.pos = FindDeletePos(*step.page, key);
            if (step.page->IsLeaf())
                break;
            DescendPath(step.pos);
        }
        const TPathStep& leaf = path_[size_t(depth_)];
        if (Compare(leaf.page->Key(leaf.pos), key, format_.KeyLength) != 0)
            RaiseCorrupt();
        // Counts on the way down drop only once the key has been found.
        for (int d = 1; d < depth_; ++d) {
            TPathStep& step = path_[size_t(d)];
            step.page->DecrementSubtreeCount(step.pos);
        }
        RemoveAt(depth_);
    });
}

// Removes the entry at the recorded position of `depth`, then frees an emptied leaf, merges or
// redistributes an under-filled non-leaf page, or shortens the tree at the root.
void TIndexTree::RemoveAt(int depth) {
    // Removes one entry and repairs the tree upward. It can recurse into the parent level through
    // RemoveAt, SplitAt or Rebalance.
    TPathStep& step = path_[size_t(depth)];
    TPage& page = *step.page;
    size_t pos = step.pos;
    if (pos < 1 || pos > page.EntryCount())
        RaiseCorrupt();
    // The packed size is adjusted while the entry is still present.
    page.AdjustPackedSize(pos, false);
    // Stores the position RemoveEntry reports for the next step.
    step.pos = page.RemoveEntry(pos);
    size_t count = page.EntryCount();
    // Removing the first entry gives the page a new first key, and the ancestors' keys follow it.
    if (count > 0 && pos == 1)
        PropagateFirstKey(depth, page.Key(1));

    if (page.IsLeaf()) {
        if (count > 0) {
            // In a compressed leaf the successor of the removed entry may share fewer bytes
            // with its new predecessor and take more room than the entry freed.
            if (page.IsOverfull())
                SplitAt(depth);
            return;
        }
        // A root leaf emptied by this removal leaves the index empty.
        if (depth == 1) {
            FreePage(page);
            SetRoot(0);
            return;
        }
        // An emptied leaf leaves its level's chain and the free list takes it. The parent's entry
        // for it, still named by the path's position there, is removed next.
        UnlinkFromLevel(page);
        FreePage(page);
        RemoveAt(depth - 1);
        return;
    }
    // A node root is not rebalanced; it is only shortened when one child is left.
    if (depth == 1) {
        CollapseRoot();
        return;
    }
    // Example: with capacity 9 the threshold is 4, so a page with 4 entries stays and a page with
    // 3 is rebalanced.
    if (count >= page.Capacity() / 2)
        return;
    Rebalance(depth);
}

void TIndexTree::Rebalance(int depth) {
    TPathStep& step = path_[size_t(depth)];
    TPage& page = *step.page;
    const uint32_t page_no = page.PageNumber();
    TPathStep& up = path_[size_t(depth - 1)];
    TPage& parent = *up.page;
    const size_t p = up.pos;
    const size_t m = parent.EntryCount();
    // The parent's recorded entry must point at this page before any sibling is read.
    if (p < 1 || p > m || parent.Ref(p) != page_no)
        RaiseCorrupt();
    const size_t capacity = page.Capacity();
    const size_t count = page.EntryCount();

    if (m == 1) {
        // No sibling under the same parent: a neighbour on the level belongs to another parent,
        // whose entry could not be kept right from here. An under-filled page stays; an empty
        // one leaves the tree.
        if (count > 0)
            return;
        UnlinkFromLevel(page);
        FreePage(page);
        RemoveAt(depth - 1);
        return;
    }

    const size_t width = page.EntryWidth();
    // Scratch space is kept between calls and only grows.
    if (scratch_.size() < 3 * page.PageDataSize())
        scratch_.resize(3 * page.PageDataSize());

    if (p != 1) {
        const uint32_t left_no = parent.Ref(p - 1);
        // The left sibling under the same parent must also be this page's left neighbour on the
        // level.
        if (left_no != page.PrevPage())
            RaiseCorrupt();
        int sibling_depth = depth - 1;
        TPinned<TPage> left = FetchChild(parent, p - 1, sibling_depth);
        if (left->PageType() != page.PageType())
            RaiseCorrupt();
        // Merges only when the combined entries stay strictly below capacity. Example: capacity 10
        // with 6 on the left and 3 here gives 9, so the pages merge.
        if (count + left->EntryCount() < capacity) {
            TPinned<TPage> after;
            if (page.NextPage() != 0)
                after = Fetch(page.NextPage());
            // This page's entries follow the left page's entries, and the left page takes over
            // this page's place in the level chain.
            left->InsertEntriesFrom(left->EntryCount(), page, 1, count);
            left->SetNextPage(page.NextPage());
            if (after)
                after->SetPrevPage(left_no);
            page.SetPrevPage(0);
            page.SetNextPage(0);
            FreePage(page);
            // The left page's count is updated before the parent's entry for this page is removed,
            // which may rebalance the parent.
            parent.SetSubtreeCount(p - 1, left->SubtreeTotal());
            RemoveAt(depth - 1);
            return;
        }
        // Otherwise the entries of both pages are laid end to end in scratch as raw fixed-width
        // bytes and split anew. Example: 8 on the left and 3 here make 11; the left keeps 6 and
        // this page gets 5.
        size_t total = left->EntryCount() + count;
        if (total * width > scratch_.size())
            RaiseCorrupt();
        std::memcpy(scratch_.data(), left->EntryBytes(), left->EntryCount() * width);
        std::memcpy(scratch_.data() + left->EntryCount() * width, page.EntryBytes(), count * width);
        size_t keep = (total + 1) / 2;
        left->AssignEntries(scratch_.data(), keep);
        page.AssignEntries(scratch_.data() + keep * width, total - keep);
        // This page now starts with an entry taken from the left, so its parent key changes.
        parent.ReplaceKey(p, page.Key(1));
        parent.SetSubtreeCount(p, page.SubtreeTotal());
        parent.SetSubtreeCount(p - 1, left->SubtreeTotal());
        return;
    }

    // The first child has only a right sibling, and it is entry 2 (this parent holds at least
    // two).
    const uint32_t right_no = parent.Ref(2);
    if (right_no != page.NextPage())
        RaiseCorrupt();
    int sibling_depth = depth - 1;
    TPinned<TPage> right = FetchChild(parent, 2, sibling_depth);
    if (right->PageType() != page.PageType())
        RaiseCorrupt();
    // Merging into the right sibling puts this page's entries in front of its own, and the right
    // page takes over this page's left link.
    if (count + right->EntryCount() < capacity) {
        TPinned<TPage> before;
        if (page.PrevPage() != 0)
            before = Fetch(page.PrevPage());
        right->InsertEntriesFrom(0, page, 1, count);
        right->SetPrevPage(page.PrevPage());
        if (before)
            before->SetNextPage(right_no);
        page.SetPrevPage(0);
        page.SetNextPage(0);
        FreePage(page);
        // The right page now starts with this page's old first key, which entry 2 takes on before
        // entry 1 is removed.
        parent.ReplaceKey(2, right->Key(1));
        parent.SetSubtreeCount(2, right->SubtreeTotal());
        // Entry 1 goes; the right page's entry becomes the first and its key moves up.
        up.pos = 1;
        RemoveAt(depth - 1);
        return;
    }
    // Example: 2 entries here and 9 on the right make 11; this page keeps 5 and the right page
    // gets 6.
    size_t total = right->EntryCount() + count;
    if (total * width > scratch_.size())
        RaiseCorrupt();
    std::memcpy(scratch_.data(), page.EntryBytes(), count * width);
    std::memcpy(scratch_.data() + count * width, right->EntryBytes(), right->EntryCount() * width);
    size_t keep = total / 2;
    page.AssignEntries(scratch_.data(), keep);
    right->AssignEntries(scratch_.data() + keep * width, total - keep);
    parent.SetSubtreeCount(1, page.SubtreeTotal());
    parent.ReplaceKey(2, right->Key(1));
    parent.SetSubtreeCount(2, right->SubtreeTotal());
    // An emptied page took its first entries from the right: its first key is new.
    if (std::memcmp(parent.Key(1), page.Key(1), format_.KeyLength) != 0) {
        parent.ReplaceKey(1, page.Key(1));
        up.pos = 1;
        PropagateFirstKey(depth - 1, page.Key(1));
    }
}

// A root left with one child hands the root over to it (repeatedly, while the new root has a
// single child too).
void TIndexTree::CollapseRoot() {
    // Takes the root's pin out of the path. The loop ends once the root is a root leaf, because
    // that type is not ptRoot.
    TPinned<TPage> root = std::move(path_[1].page);
    while (root->PageType() == ptRoot) {
        if (root->EntryCount() == 0) {
            FreePage(*root);
            SetRoot(0);
            return;
        }
        // A root with two or more children stays as it is.
        if (root->EntryCount() > 1)
            return;
        int depth = 1;
        TPinned<TPage> child = FetchChild(*root, 1, depth);
        // The only child becomes the root, keeping whether it is a leaf. It clears its level links
        // because it is now alone on its level.
        child->SetPageType(child->IsLeaf() ? ptRootLeaf : ptRoot);
        child->SetPrevPage(0);
        child->SetNextPage(0);
        // The root reference is moved to the child before the old root is freed.
        SetRoot(child->PageNumber());
        FreePage(*root);
        root = std::move(child);
    }
}

// Both neighbours are fetched before either link changes. A fetch that throws therefore leaves the
// chain intact.
void TIndexTree::UnlinkFromLevel(TPage& page) {
    TPinned<TPage> before;
    TPinned<TPage> after;
    if (page.PrevPage() != 0)
        before = Fetch(page.PrevPage());
    if (page.NextPage() != 0)
        after = Fetch(page.NextPage());
    if (after)
        after->SetPrevPage(page.PrevPage());
    if (before)
        before->SetNextPage(page.NextPage());
    page.SetPrevPage(0);
    page.SetNextPage(0);
}

// Equal keys skip the duplicate check. Delete and insert are two separate restartable operations.
void TIndexTree::ReplaceIndexKey(const uint8_t* old_key, const uint8_t* new_key, uint32_t record) {
    // A new key that is taken already is refused while the old key is still in place.
    if (Compare(old_key, new_key, format_.KeyLength) != 0 && KeyExists(new_key))
        file_.Errors().RaiseIndexError(ZOLVEK_KEYVIOL, keys_.IndexName(), file_.DisplayName());
    DeleteKey(old_key);
    InsertKey(new_key, record);
}

// ---- Pages ----

TPinned<TPage> TIndexTree::AllocatePage() {
    // Freed pages form a list through their next-page links, starting at the file header's
    // FirstFreePage.
    const uint32_t pages = file_.UnitCount();
    const int32_t free_page = file_.Header().FirstFreePage;
    if (free_page != 0) {
        // A head outside 1 to the page count is a damaged list.
        if (free_page < 0 || uint32_t(free_page) > pages)
            RaiseCorrupt();
        TBuffer* unit = file_.GetUnit(requester_, slot_, uint32_t(free_page), false, rdNone);
        if (unit == nullptr)
            throw TTreeRestart {};
        TPinned<TPage> page(unit);
        // Only an empty page may be on the free list; anything else is a damaged list.
        if (page->EntryCount() != 0 || page->NextPage() > pages)
            RaiseCorrupt();
        // The list head moves on to the next free page before this one is reused.
        file_.SetFirstFreePage(int32_t(page->NextPage()));
        page->InitForIndex(slot_);
        page->MarkDirty();
        return page;
    }
    // With no free page, the file is asked for the page one past the current count.
    TBuffer* unit = file_.GetUnit(requester_, slot_, pages + 1, false, rdNone);
    if (unit == nullptr)
        throw TTreeRestart {};
    TPinned<TPage> page(unit);
    page->InitForIndex(slot_);
    page->MarkDirty();
    return page;
}

// Pushes the page onto the free list. Example: with head 7, freeing page 12 sets page 12's next
// page to 7 and the head to 12. A negative head is stored as 0.
void TIndexTree::FreePage(TPage& page) {
    page.ClearEntries();
    page.SetNextPage(uint32_t(std::max(file_.Header().FirstFreePage, 0)));
    file_.SetFirstFreePage(int32_t(page.PageNumber()));
}

// ---- Searches and navigation ----

uint32_t TIndexTree::Ordinal(uint32_t before, size_t entry) const {
    // An ordinal of 0 means unknown; it is what an index without key statistics always gives.
    return format_.NoKeyStatistics ? 0 : before + uint32_t(entry);
}

// With statistics, the count is the root's subtree total. Without them, it walks the leaf chain
// from the leftmost leaf, adding the entries, and clamps the sum to the 32-bit range.
uint32_t TIndexTree::KeyCount() {
    return Restartable([&]() -> uint32_t {
        TPinned<TPage> page = FetchRoot();
        if (!page)
            return 0;
        if (!format_.NoKeyStatistics)
            return page->SubtreeTotal();
        int depth = 1;
        while (page->HasChildren())
            page = FetchChild(*page, 1, depth);
        uint64_t total = 0;
        uint32_t limit = ChainLimit();
        for (uint32_t walked = 0;; ++walked) {
            if (walked > limit)
                RaiseCorrupt();
            total += page->EntryCount();
            if (page->NextPage() == 0)
                break;
            page = Fetch(page->NextPage());
        }
        return uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    });
}

// Finds the first entry not below the key over length bytes. It returns false when every key is
// below, and sets equal when that entry matches.
bool TIndexTree::LowerBound(
    const uint8_t* key, size_t length, TIndexPosition& position, bool& equal) {
    auto compare
        = [this](const uint8_t* a, const uint8_t* b, size_t n) { return Compare(a, b, n); };
    return Restartable([&]() -> bool {
        equal = false;
        TPinned<TPage> page = FetchRoot();
        if (!page)
            return false;
        uint32_t before = 0;
        int depth = 1;
        while (page->HasChildren()) {
            // The descent picks the last separator strictly below the key. With a prefix search,
            // an equal separator can follow matches that sit at the end of the previous child;
            // those are found by stepping forward along the leaves.
            size_t pos = std::max<size_t>(LastBelow(*page, key, length, false, compare), 1);
            // Adds the entries of the subtrees to the left of the chosen one, giving the ordinal's
            // base.
            before += page->CountBefore(pos);
            page = FetchChild(*page, pos, depth);
        }
        // Example: leaf keys 10, 20, 30 with key 20: LastBelow gives 1, so pos is 2 and equal is
        // true. With key 35, pos 4 exceeds the count and the walk moves to the next leaf's entry
        // 1.
        size_t pos = LastBelow(*page, key, length, false, compare) + 1;
        uint32_t limit = ChainLimit();
        for (uint32_t walked = 0; pos > page->EntryCount(); ++walked) {
            // Every key of this leaf is below: the answer starts the next leaf.
            if (walked > limit)
                RaiseCorrupt();
            before += uint32_t(page->EntryCount());
            uint32_t next = page->NextPage();
            if (next == 0)
                return false;
            page = Fetch(next);
            if (!page->IsLeaf())
                RaiseCorrupt();
            pos = 1;
        }
        position.Page = page->PageNumber();
        position.Entry = pos;
        position.Ordinal = Ordinal(before, pos);
        equal = Compare(page->Key(pos), key, length) == 0;
        return true;
    });
}

// Matches over the whole key length.
bool TIndexTree::KeyExists(const uint8_t* key) {
    TIndexPosition position;
    bool equal = false;
    return LowerBound(key, format_.KeyLength, position, equal) && equal;
}

bool TIndexTree::SeekAtOrAfter(const uint8_t* key, size_t length, TIndexPosition& position) {
    bool equal = false;
    return LowerBound(key, length, position, equal);
}

// srBeyond leaves the position on the last entry when every key is below the search key. srEmpty
// resets the position.
TSeekResult TIndexTree::Seek(const uint8_t* key, size_t length, TIndexPosition& position) {
    bool equal = false;
    if (LowerBound(key, length, position, equal))
        return equal ? TSeekResult::srFound : TSeekResult::srAfter;
    if (Last(position))
        return TSeekResult::srBeyond;
    position = TIndexPosition();
    return TSeekResult::srEmpty;
}

// Finds the last entry not above the key over length bytes, using or_equal for both the descent
// and the leaf.
bool TIndexTree::SeekAtOrBefore(const uint8_t* key, size_t length, TIndexPosition& position) {
    auto compare
        = [this](const uint8_t* a, const uint8_t* b, size_t n) { return Compare(a, b, n); };
    return Restartable([&]() -> bool {
        TPinned<TPage> page = FetchRoot();
        if (!page)
            return false;
        uint32_t before = 0;
        int depth = 1;
        while (page->HasChildren()) {
            size_t pos = std::max<size_t>(LastBelow(*page, key, length, true, compare), 1);
            before += page->CountBefore(pos);
            page = FetchChild(*page, pos, depth);
        }
        // A result of 0 at the leaf means every key of the index is above the search key.
        size_t pos = LastBelow(*page, key, length, true, compare);
        if (pos == 0)
            return false;
        position.Page = page->PageNumber();
        position.Entry = pos;
        position.Ordinal = Ordinal(before, pos);
        return true;
    });
}

// The leftmost leaf's first entry; its ordinal is 1, or 0 without statistics.
bool TIndexTree::First(TIndexPosition& position) {
    return Restartable([&]() -> bool {
        TPinned<TPage> page = FetchRoot();
        if (!page)
            return false;
        int depth = 1;
        while (page->HasChildren())
            page = FetchChild(*page, 1, depth);
        position.Page = page->PageNumber();
        position.Entry = 1;
        position.Ordinal = Ordinal(0, 1);
        return true;
    });
}

// Follows the last entry at each level, adding the counts of everything before it.
bool TIndexTree::Last(TIndexPosition& position) {
    return Restartable([&]() -> bool {
        TPinned<TPage> page = FetchRoot();
        if (!page)
            return false;
        uint32_t before = 0;
        int depth = 1;
        while (page->HasChildren()) {
            size_t last = page->EntryCount();
            before += page->CountBefore(last);
            page = FetchChild(*page, last, depth);
        }
        position.Page = page->PageNumber();
        position.Entry = page->EntryCount();
        position.Ordinal = Ordinal(before, position.Entry);
        return true;
    });
}

// Ordinals start at 1, so 0 finds nothing.
bool TIndexTree::GotoOrdinal(uint32_t ordinal, TIndexPosition& position) {
    if (ordinal == 0)
        return false;
    if (format_.NoKeyStatistics) {
        // Without counts: along the leaves from the first one.
        TIndexPosition at;
        // Finding the first leaf and walking from it are two separate restartable steps.
        if (!First(at))
            return false;
        return Restartable([&]() -> bool {
            TPinned<TPage> page = Fetch(at.Page);
            uint32_t before = 0;
            uint32_t limit = ChainLimit();
            for (uint32_t walked = 0;; ++walked) {
                if (walked > limit || !page->IsLeaf())
                    RaiseCorrupt();
                // Before stays below ordinal through the walk, so the unsigned difference cannot
                // wrap. Example: leaves of 3 and 4 entries with ordinal 5: 5 exceeds 3, so before
                // becomes 3; then 5 - 3 = 2 fits the second leaf, giving its entry 2.
                if (ordinal - before <= page->EntryCount()) {
                    position.Page = page->PageNumber();
                    position.Entry = ordinal - before;
                    position.Ordinal = 0;
                    return true;
                }
                before += uint32_t(page->EntryCount());
                if (page->NextPage() == 0)
                    return false;
                page = Fetch(page->NextPage());
            }
        });
    }
    return Restartable([&]() -> bool {
        TPinned<TPage> page = FetchRoot();
        // An ordinal beyond the root's total lies past the last key.
        if (!page || ordinal > page->SubtreeTotal())
            return false;
        uint32_t before = 0;
        int depth = 1;
        while (page->HasChildren()) {
            size_t chosen = 0;
            // Scans the subtree counts left to right until the remaining ordinal falls within one.
            for (size_t pos = 1; pos <= page->EntryCount(); ++pos) {
                uint32_t count = page->SubtreeCount(pos);
                if (ordinal - before <= count) {
                    chosen = pos;
                    break;
                }
                before += count;
            }
            // Counts that do not add up to the parent's total mean damage.
            if (chosen == 0)
                RaiseCorrupt();
            page = FetchChild(*page, chosen, depth);
        }
        size_t entry = ordinal - before;
        if (entry < 1 || entry > page->EntryCount())
            RaiseCorrupt();
        position.Page = page->PageNumber();
        position.Entry = entry;
        position.Ordinal = ordinal;
        return true;
    });
}

// Returns stLost when the leaf is gone, no longer a leaf of this index, or empty; the cursor then
// repositions.
TStepResult TIndexTree::Next(TIndexPosition& position) {
    TPinned<TPage> page = TryFetchLeaf(position.Page);
    if (!page || page->EntryCount() == 0)
        return TStepResult::stLost;
    // Clamps an entry beyond the page's end, so a position left past the end by removals steps on
    // to the next leaf.
    size_t entry = std::min(position.Entry, page->EntryCount());
    if (entry < page->EntryCount()) {
        position.Entry = entry + 1;
        if (position.Ordinal != 0)
            ++position.Ordinal;
        return TStepResult::stMoved;
    }
    uint32_t limit = ChainLimit();
    // Skips empty leaves along the chain. The ordinal advances only when it is known (non-zero).
    for (uint32_t walked = 0; page->NextPage() != 0; ++walked) {
        if (walked > limit)
            RaiseCorrupt();
        uint32_t next = page->NextPage();
        page = TryFetchLeaf(next);
        if (!page)
            return TStepResult::stLost;
        if (page->EntryCount() > 0) {
            position.Page = next;
            position.Entry = 1;
            if (position.Ordinal != 0)
                ++position.Ordinal;
            return TStepResult::stMoved;
        }
    }
    return TStepResult::stEnd;
}

// Mirror of Next toward the front of the index: clamps the entry, skips empty leaves backward and
// lowers a known ordinal.
TStepResult TIndexTree::Prior(TIndexPosition& position) {
    TPinned<TPage> page = TryFetchLeaf(position.Page);
    if (!page || page->EntryCount() == 0)
        return TStepResult::stLost;
    size_t entry = std::min(position.Entry, page->EntryCount());
    if (entry > 1) {
        position.Entry = entry - 1;
        if (position.Ordinal != 0)
            --position.Ordinal;
        return TStepResult::stMoved;
    }
    uint32_t limit = ChainLimit();
    for (uint32_t walked = 0; page->PrevPage() != 0; ++walked) {
        if (walked > limit)
            RaiseCorrupt();
        uint32_t prev = page->PrevPage();
        page = TryFetchLeaf(prev);
        if (!page)
            return TStepResult::stLost;
        if (page->EntryCount() > 0) {
            position.Page = prev;
            position.Entry = page->EntryCount();
            if (position.Ordinal != 0)
                --position.Ordinal;
            return TStepResult::stMoved;
        }
    }
    return TStepResult::stEnd;
}

// Copies the full key and the entry's reference. Returns false for a stale page or entry.
bool TIndexTree::ReadEntry(const TIndexPosition& position, uint8_t* key, uint32_t& record) {
    TPinned<TPage> page = TryFetchLeaf(position.Page);
    if (!page || position.Entry < 1 || position.Entry > page->EntryCount())
        return false;
    std::memcpy(key, page->Key(position.Entry), format_.KeyLength);
    record = page->Ref(position.Entry);
    return true;
}

// Finds the entry again by its key to refresh both the position and its ordinal. Returns false
// when the entry is gone.
bool TIndexTree::UpdateOrdinal(TIndexPosition& position) {
    std::vector<uint8_t> key(format_.KeyLength);
    uint32_t record = 0;
    if (!ReadEntry(position, key.data(), record))
        return false;
    TIndexPosition found;
    bool equal = false;
    if (!LowerBound(key.data(), format_.KeyLength, found, equal) || !equal)
        return false;
    position = found;
    return true;
}

// Like FetchLeafForWalk, but it fills the caller's page copy. A cached page is copied only when
// the copy is not already current; an uncached page is loaded from the image bytes.
bool TIndexTree::CopyLeafForWalk(uint32_t page_no, TPage& copy) {
    if (page_no == 0 || page_no > file_.UnitCount())
        return false;
    bool changed = false;
    TBuffer* unit = file_.GetUnitOrImage(requester_, slot_, page_no, walk_image_, changed);
    if (changed)
        return false;
    if (unit != nullptr) {
        TPinned<TPage> page(unit);
        if (page->Format() != format_ || !page->IsLeaf())
            return false;
        if (!copy.IsCurrentCopyOf(*page))
            copy.CopyFrom(*page);
        return true;
    }
    copy.LoadCopy(walk_image_.data(), page_no, slot_);
    return copy.IsLeaf();
}

// Reads through the cache only. A page that is stale or not a leaf leaves the copy untouched and
// returns false.
bool TIndexTree::CopyLeaf(uint32_t page_no, TPage& copy) {
    TPinned<TPage> page = TryFetchLeaf(page_no);
    if (!page)
        return false;
    if (!copy.IsCurrentCopyOf(*page))
        copy.CopyFrom(*page);
    return true;
}

} // namespace zolvek
