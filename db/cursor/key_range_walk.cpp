// The index walks of the optimiser: marking the records of the keys in a range (one descent,
// then along the leaves, again from the root after a table change), finding the ends of a key
// run from the key statistics, whole-key ranges, and the key windows of answers.
#include "db/cursor/filter_optimizer.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/base/locale.h"
#include "db/expr/expr_eval.h"
#include "db/storage/index_file.h"
#include "db/storage/index_keys.h"
#include "db/storage/index_page.h"
#include "db/storage/records.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace zolvek {

using namespace engine_types;

namespace {

constexpr int kMaxWalkRestarts = 100;

// ---- The index walk ----

// The first entry of a page for which `below` is false (EntryCount + 1 when there is none).
template <typename Below> size_t FirstNotBelow(const TPage& page, const Below& below) {
    size_t lo = 1;
    size_t hi = page.EntryCount() + 1;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (below(page.Key(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The RecordID in the suffix of a non-unique key (a 4-byte integer with its sign bit inverted).
int32_t SuffixRecordID(const uint8_t* key, size_t key_length) {
    const uint8_t* p = key + key_length - kNonUniqueKeySuffix;
    uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return int32_t(bits ^ 0x80000000u);
}

void NoteMarked(TRangeExtent& extent, const TIndexKeyInfo& keys, const uint8_t* key) {
    size_t length = keys.KeyLength();
    if (!extent.any) {
        extent.any = true;
        extent.first.assign(key, key + length);
        extent.ids = !keys.Unique() && length >= kNonUniqueKeySuffix;
        if (extent.ids)
            extent.min_id = extent.max_id = SuffixRecordID(key, length);
    }
    if (extent.ids) {
        int32_t id = SuffixRecordID(key, length);
        extent.min_id = std::min(extent.min_id, id);
        extent.max_id = std::max(extent.max_id, id);
    }
}

// Fetches `child`, one level below `page`, into `page`; false when the fetch reported a table
// change. A tree deeper than any the engine builds, or a child that is no tree page, is damage.
bool FetchChild(TIndexTree& tree, uint32_t child, int& depth, TPinned<TPage>& page) {
    if (++depth > kMaxTreeDepth)
        tree.File().RaiseCorrupt();
    page = tree.FetchPage(child);
    if (!page)
        return false;
    if ((page->PageType() != ptNode && page->PageType() != ptLeaf) || page->EntryCount() == 0)
        tree.File().RaiseCorrupt();
    return true;
}

// The leaf that holds the last key the range does not end before (0 when every key is beyond
// it, or when the pages above the leaves do not agree with them); false when a page fetch
// reported a table change.
bool LastLeafOfRange(TIndexTree& tree, const TKeyRangeTest& test, uint32_t& leaf) {
    TIndexFile& file = tree.File();
    leaf = 0;
    TPinned<TPage> page = tree.FetchPage(tree.RootPage());
    if (!page)
        return false;
    if (!page->IsRoot() || page->EntryCount() == 0)
        file.RaiseCorrupt();
    auto within = [&test](const uint8_t* key) { return !test.Beyond(key); };
    int depth = 1;
    while (page->HasChildren()) {
        // A child whose first key is beyond the range holds no key of it.
        size_t pos = FirstNotBelow(*page, within) - 1;
        if (pos == 0)
            return true;
        uint32_t child = page->Ref(pos);
        if (!FetchChild(tree, child, depth, page))
            return false;
    }
    if (FirstNotBelow(*page, within) > 1)
        leaf = page->PageNumber();
    return true;
}

// One walk from the root; false when a page fetch reported a table change.
bool WalkOnce(TIndexTree& tree, const TKeyRangeTest& test, TRecordsBitmap& found,
    TRangeExtent* extent, TRecordsBitmap* undecided) {
    TIndexFile& file = tree.File();
    uint32_t root = tree.RootPage();
    if (root == 0)
        return true;
    TPinned<TPage> page = tree.FetchPage(root);
    if (!page)
        return false;
    if (!page->IsRoot() || page->EntryCount() == 0)
        file.RaiseCorrupt();
    auto below = [&test](const uint8_t* key) { return test.Below(key); };
    int depth = 1;
    while (page->HasChildren()) {
        // The last entry whose subtree starts below the range: the range starts in it.
        size_t pos = std::max<size_t>(FirstNotBelow(*page, below) - 1, 1);
        uint32_t child = page->Ref(pos);
        if (!FetchChild(tree, child, depth, page))
            return false;
    }
    const bool exact = test.Exact();
    const size_t key_length = tree.Keys().KeyLength();
    // Marks the record of one key of the range unless its verdict is out; true when marked.
    auto mark = [&](const uint8_t* key, uint32_t record) {
        TKeyVerdict verdict = exact ? TKeyVerdict::kIn : test.Accept(key);
        if (verdict == TKeyVerdict::kOut)
            return false;
        if (verdict == TKeyVerdict::kRecord && undecided != nullptr)
            undecided->SetBit(record);
        else
            found.SetBit(record);
        if (extent != nullptr)
            NoteMarked(*extent, tree.Keys(), key);
        return true;
    };
    auto within = [&test](const uint8_t* key) { return !test.Beyond(key); };
    // The keys of a leaf from entry `from` on; true when the range ends in it. Within a leaf the
    // range ends at the first key beyond it; only the leaf where the range ends needs a search.
    auto walk_page = [&](const TPage& leaf, size_t from) {
        size_t count = leaf.EntryCount();
        if (from > count)
            return false;
        bool ends_here = test.Beyond(leaf.Key(count));
        size_t end = ends_here ? FirstNotBelow(leaf, within) : count + 1;
        size_t last = 0;
        for (size_t i = from; i < end; ++i) {
            if (mark(leaf.Key(i), leaf.Ref(i)))
                last = i;
        }
        if (extent != nullptr && last != 0)
            extent->last.assign(leaf.Key(last), leaf.Key(last) + key_length);
        return ends_here;
    };
    if (walk_page(*page, FirstNotBelow(*page, below)))
        return true;
    // The leaves after the first are read once each. Those before the one where the range ends
    // hold nothing beyond it: a leaf the cache does not hold is decoded from its image, and only
    // the last one is fetched as a page, to be searched.
    uint32_t here = page->PageNumber();
    uint32_t next = page->NextPage();
    page.Reset();
    uint32_t last_leaf = 0;
    if (next != 0 && !LastLeafOfRange(tree, test, last_leaf))
        return false;
    TLeafImage image(file);
    const uint32_t limit = file.UnitCount() + 1;
    for (uint32_t walked = 0; next != 0 && here != last_leaf; ++walked) {
        if (walked > limit)
            file.RaiseCorrupt();
        TIndexTree::TWalkFetch fetched = TIndexTree::TWalkFetch::wfCached;
        if (next == last_leaf || last_leaf == 0) {
            page = tree.FetchPage(next);
            if (!page)
                return false;
            if (!page->IsLeaf())
                file.RaiseCorrupt();
        } else {
            fetched = tree.FetchLeafForWalk(next, page, image);
            if (fetched == TIndexTree::TWalkFetch::wfChanged)
                return false;
        }
        if (fetched == TIndexTree::TWalkFetch::wfCached) {
            if (page->PrevPage() != here)
                file.RaiseCorrupt();
            if (walk_page(*page, 1))
                return true;
            here = next;
            next = page->NextPage();
            page.Reset();
            continue;
        }
        if (image.PrevPage() != here)
            file.RaiseCorrupt();
        size_t last = 0;
        for (size_t i = 1; image.Next(); ++i) {
            if (mark(image.Key(), image.Ref()))
                last = i;
        }
        if (extent != nullptr && last != 0) {
            // The key of the last marked entry (the current one unless the leaf ends unmarked).
            if (last != image.EntryCount()) {
                image.Rewind();
                for (size_t i = 0; i < last; ++i)
                    image.Next();
            }
            extent->last.assign(image.Key(), image.Key() + key_length);
        }
        here = next;
        next = image.NextPage();
    }
    return true;
}

// Whole keys between two keys.
class TWholeKeyRange : public TKeyRangeTest {
public:
    TWholeKeyRange(const TIndexKeyInfo& keys, const uint8_t* low, const uint8_t* high)
        : keys_(keys)
        , low_(low)
        , high_(high) { }
    bool Below(const uint8_t* key) const override {
        return keys_.CompareKeys(key, low_, keys_.KeyLength()) < 0;
    }
    bool Beyond(const uint8_t* key) const override {
        return keys_.CompareKeys(key, high_, keys_.KeyLength()) > 0;
    }

private:
    const TIndexKeyInfo& keys_;
    const uint8_t* low_;
    const uint8_t* high_;
};

enum class TEndsFound { efChanged, efNone, efFound, efUnknown };

// One search for both ends of a key run from the root (see FindKeyRunEnds).
TEndsFound FindEndsOnce(TIndexTree& tree, const TKeyRangeTest& test, TKeyRunEnds& ends) {
    TIndexFile& file = tree.File();
    const size_t key_length = tree.Keys().KeyLength();
    if (tree.RootPage() == 0)
        return TEndsFound::efNone;
    auto below = [&test](const uint8_t* key) { return test.Below(key); };
    auto within = [&test](const uint8_t* key) { return !test.Beyond(key); };
    // Down to the leaf where `first_not` of a level puts the end, adding up the keys before.
    auto descend = [&](bool first, uint32_t& before, TPinned<TPage>& page) {
        page = tree.FetchPage(tree.RootPage());
        if (!page)
            return false;
        if (!page->IsRoot() || page->EntryCount() == 0)
            file.RaiseCorrupt();
        int depth = 1;
        while (page->HasChildren()) {
            size_t pos = first ? FirstNotBelow(*page, below) : FirstNotBelow(*page, within);
            // The start lies in the last child that starts below it; the end in the last child
            // that does not start beyond it.
            pos = pos > 1 ? pos - 1 : (first ? 1 : 0);
            if (pos == 0)
                return true;
            before += page->CountBefore(pos);
            uint32_t child = page->Ref(pos);
            if (!FetchChild(tree, child, depth, page))
                return false;
        }
        return true;
    };

    uint32_t before = 0;
    TPinned<TPage> page;
    if (!descend(true, before, page))
        return TEndsFound::efChanged;
    size_t pos = FirstNotBelow(*page, below);
    const uint32_t limit = file.UnitCount() + 1;
    for (uint32_t walked = 0; pos > page->EntryCount(); ++walked) {
        // Every key of this leaf is below: the run starts in the next one.
        if (walked > limit)
            file.RaiseCorrupt();
        before += uint32_t(page->EntryCount());
        uint32_t here = page->PageNumber();
        uint32_t next = page->NextPage();
        if (next == 0)
            return TEndsFound::efNone;
        page = tree.FetchPage(next);
        if (!page)
            return TEndsFound::efChanged;
        if (!page->IsLeaf() || page->PrevPage() != here)
            file.RaiseCorrupt();
        pos = 1;
    }
    if (test.Beyond(page->Key(pos)))
        return TEndsFound::efNone;
    ends.first = { page->PageNumber(), pos, before + uint32_t(pos) };
    ends.first_key.assign(page->Key(pos), page->Key(pos) + key_length);

    before = 0;
    if (!descend(false, before, page))
        return TEndsFound::efChanged;
    if (!page || !page->IsLeaf())
        return TEndsFound::efUnknown; // the pages above put the end before the start
    pos = FirstNotBelow(*page, within) - 1;
    if (pos == 0)
        return TEndsFound::efUnknown; // the leaf does not start with its key in the page above
    ends.last = { page->PageNumber(), pos, before + uint32_t(pos) };
    ends.last_key.assign(page->Key(pos), page->Key(pos) + key_length);
    if (ends.last.Ordinal < ends.first.Ordinal)
        return TEndsFound::efUnknown;
    return TEndsFound::efFound;
}

} // namespace

TKeyRunFound FindKeyRunEnds(TIndexTree& tree, const TKeyRangeTest& test, TKeyRunEnds& ends) {
    for (int attempt = 0;; ++attempt) {
        ends = TKeyRunEnds();
        switch (FindEndsOnce(tree, test, ends)) {
        case TEndsFound::efNone:
            return TKeyRunFound::krEmpty;
        case TEndsFound::efFound:
            return TKeyRunFound::krFound;
        case TEndsFound::efUnknown:
            return TKeyRunFound::krUnknown;
        case TEndsFound::efChanged:
            break;
        }
        if (attempt >= kMaxWalkRestarts)
            tree.File().RaiseCorrupt();
    }
}

void MarkKeyRange(TIndexTree& tree, const TKeyRangeTest& test, TRecordsBitmap& bitmap,
    TRangeExtent* extent, TRecordsBitmap* undecided) {
    TRecordsBitmap found;
    found.SetSize(bitmap.Size());
    TRecordsBitmap unsure;
    if (undecided != nullptr)
        unsure.SetSize(undecided->Size());
    for (int attempt = 0;; ++attempt) {
        if (extent != nullptr)
            *extent = TRangeExtent();
        if (WalkOnce(tree, test, found, extent, undecided != nullptr ? &unsure : nullptr)) {
            bitmap.OrWith(found);
            if (undecided != nullptr)
                undecided->OrWith(unsure);
            return;
        }
        if (attempt >= kMaxWalkRestarts)
            tree.File().RaiseCorrupt();
        found.ClearAll();
        unsure.ClearAll();
    }
}

void WidenWindow(const TIndexKeyInfo& keys, TKeyWindow& window, const uint8_t* key) {
    size_t length = keys.KeyLength();
    if (keys.CompareKeys(key, window.low.data(), length) < 0)
        window.low.assign(key, key + length);
    if (keys.CompareKeys(key, window.high.data(), length) > 0)
        window.high.assign(key, key + length);
}

TKeyWindows CombineWindows(TFilterHost& host, const TKeyWindows& a, bool a_empty,
    const TKeyWindows& b, bool b_empty, bool unite) {
    if (unite ? a_empty : b_empty)
        return b;
    if (unite ? b_empty : a_empty)
        return a;
    TKeyWindows result;
    auto find = [](const TKeyWindows& windows, uint8_t slot) -> const TKeyWindow* {
        for (const TKeyWindow& window : windows) {
            if (window.slot == slot)
                return &window;
        }
        return nullptr;
    };
    for (const TKeyWindow& window : a) {
        const TKeyWindow* other = find(b, window.slot);
        if (other == nullptr) {
            if (!unite)
                result.push_back(window);
            continue;
        }
        const TIndexKeyInfo& keys = host.FilterIndexTree(window.slot).Keys();
        size_t length = keys.KeyLength();
        TKeyWindow combined = window;
        bool take_other_low
            = (keys.CompareKeys(other->low.data(), window.low.data(), length) < 0) == unite;
        bool take_other_high
            = (keys.CompareKeys(other->high.data(), window.high.data(), length) > 0) == unite;
        if (take_other_low)
            combined.low = other->low;
        if (take_other_high)
            combined.high = other->high;
        result.push_back(std::move(combined));
    }
    if (!unite) {
        for (const TKeyWindow& window : b) {
            if (find(a, window.slot) == nullptr)
                result.push_back(window);
        }
    }
    return result;
}

void RangeToBitmap(
    TIndexTree& tree, const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
    bitmap.ClearAll();
    const TIndexKeyInfo& keys = tree.Keys();
    if (keys.CompareKeys(low, high, keys.KeyLength()) > 0)
        return;
    MarkKeyRange(tree, TWholeKeyRange(keys, low, high), bitmap);
}

} // namespace zolvek
