// Sparse filtered views (an exact set of records, as the search inside explanations and the
// advanced search give the window): their navigation in every order of the glossary against
// the records of the set walked in the order of the whole index. Random Turkish glossaries, sets
// gathered in one place of the index, spread over it, or both, between the size of a key list
// and a quarter of the table; the same after another process changed the table.
#include "cursor_fixture.h"

#include "db/storage/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

namespace zolvek {
namespace {

using testing::CursorTest;
using testing::GlossaryCursor;
using testing::GlossaryDefinition;
using testing::RunInChild;

// A record of the whole index in its order.
struct Entry {
    uint32_t record = 0;
    std::string word;
    std::vector<uint8_t> bookmark;
};

// The table walked unfiltered in the order of `index`.
std::vector<Entry> WholeIndex(GlossaryCursor& g, const std::string& index) {
    g.cursor.SelectIndex(index);
    std::vector<Entry> entries;
    g.cursor.MoveFirst();
    while (g.cursor.ReadNext(g.record.data()) == 0) {
        Entry entry;
        entry.record = g.cursor.CurrentRecordNumber();
        entry.word = g.Word(g.record);
        entry.bookmark.resize(g.cursor.BookmarkSize());
        g.cursor.GetBookmark(entry.bookmark.data());
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Random key words from a few Turkish stems (many share their first letters, so that a set of
// one stem's words is gathered in one place of an index) with random endings, in both cases.
std::string RandomWord(std::mt19937& random) {
    static const char* kStems[] = { "kal",
        "\xE7"
        "ay",
        "\xFD"
        "s\xFD",
        "\xDD"
        "n",
        "I\xFEk",
        "\xF0"
        "ar",
        "\xF6"
        "z",
        "\xFC"
        "st",
        "\xE2"
        "le",
        "\xEE"
        "ma",
        "\xFB"
        "sl",
        "gez", "G\xD6L",
        "\xDE"
        "ek",
        "\xC7"
        "i",
        "ekm", "dil", "su" };
    static const char kLetters[] = "abc\xE7"
                                   "defg\xF0h\xFDijklmno\xF6prs\xFEtu\xFCvyz"
                                   "\xE2\xEE\xFB"
                                   "ABC\xC7"
                                   "DEFG\xD0HI\xDDJKLMNO\xD6PRS\xDETU\xDCVYZ";
    std::string word = kStems[random() % std::size(kStems)];
    size_t tail = random() % 6;
    for (size_t i = 0; i < tail; ++i)
        word += kLetters[random() % (sizeof(kLetters) - 1)];
    return word;
}

// A callback filter that accepts exactly `set` and is told so (it is taken unread).
TFilter* ExactSetFilter(TDataCursor& cursor, std::shared_ptr<const TRecordsBitmap> set) {
    TFilterDefinition definition;
    definition.callback
        = [set](void*, size_t, const uint8_t*, uint32_t record) { return set->GetBit(record); };
    definition.candidates = set;
    definition.candidates_first_evaluation_only = true;
    definition.candidates_are_answer = true;
    return cursor.CreateFilter(std::move(definition));
}

// The records of `set` in the order of the whole index.
std::vector<Entry> Members(const std::vector<Entry>& whole, const TRecordsBitmap& set) {
    std::vector<Entry> members;
    for (const Entry& entry : whole) {
        if (set.GetBit(entry.record))
            members.push_back(entry);
    }
    return members;
}

// The filtered cursor shows exactly `members` (in the order of `whole`), from either end, with
// their counts, sequence numbers and bookmarks; a bookmark of a record outside the set lands
// between the members around it.
void ExpectView(GlossaryCursor& g, const std::vector<Entry>& whole,
    const std::vector<Entry>& members, std::mt19937& random) {
    ASSERT_EQ(g.cursor.RecordCount(), int32_t(members.size()));
    auto sequence = [&](uint32_t record) {
        for (size_t i = 0; i < whole.size(); ++i) {
            if (whole[i].record == record)
                return int32_t(i + 1);
        }
        return int32_t(0);
    };
    g.cursor.MoveFirst();
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), ZOLVEK_BOF);
    g.cursor.MoveFirst();
    for (const Entry& member : members) {
        ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
        ASSERT_EQ(g.cursor.CurrentRecordNumber(), member.record) << member.word;
        EXPECT_EQ(g.cursor.SequenceNumber(), sequence(member.record));
    }
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);
    if (!members.empty()) {
        ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
        EXPECT_EQ(g.cursor.CurrentRecordNumber(), members.back().record);
    }
    g.cursor.MoveLast();
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);
    g.cursor.MoveLast();
    for (auto member = members.rbegin(); member != members.rend(); ++member)
        ASSERT_EQ(g.cursor.ReadPrior(g.record.data()) == 0 ? g.cursor.CurrentRecordNumber() : 0,
            member->record);
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), ZOLVEK_BOF);

    // Bookmarks: of members, and of records around and outside the set.
    for (int probe = 0; probe < 12 && !whole.empty(); ++probe) {
        const size_t at = random() % whole.size();
        const Entry& target = whole[at];
        const bool member = std::any_of(members.begin(), members.end(),
            [&](const Entry& m) { return m.record == target.record; });
        const Entry* after = nullptr;
        const Entry* before = nullptr;
        for (size_t i = at + 1; i < whole.size() && after == nullptr; ++i) {
            for (const Entry& m : members) {
                if (m.record == whole[i].record)
                    after = &m;
            }
        }
        for (size_t i = at; i-- > 0 && before == nullptr;) {
            for (const Entry& m : members) {
                if (m.record == whole[i].record)
                    before = &m;
            }
        }
        SCOPED_TRACE(::testing::Message()
            << "bookmark of " << target.word << (member ? " (in the set)" : " (outside)"));
        EXPECT_EQ(g.cursor.GotoBookmark(target.bookmark.data()), member);
        if (member) {
            ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
            EXPECT_EQ(g.cursor.CurrentRecordNumber(), target.record);
            EXPECT_EQ(g.cursor.SequenceNumber(), int32_t(at + 1));
            ASSERT_EQ(g.cursor.ReadNext(g.record.data()) == 0, after != nullptr);
            if (after != nullptr) {
                EXPECT_EQ(g.cursor.CurrentRecordNumber(), after->record);
            }
            continue;
        }
        ASSERT_EQ(g.cursor.ReadNext(g.record.data()) == 0, after != nullptr);
        if (after != nullptr) {
            EXPECT_EQ(g.cursor.CurrentRecordNumber(), after->record);
        }
        g.cursor.GotoBookmark(target.bookmark.data());
        if (after != nullptr) {
            ASSERT_EQ(g.cursor.ReadPrior(g.record.data()) == 0, before != nullptr);
            if (before != nullptr) {
                EXPECT_EQ(g.cursor.CurrentRecordNumber(), before->record);
            }
        } else if (!members.empty()) {
            // Past the last member: after the last record of the view.
            ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
            EXPECT_EQ(g.cursor.CurrentRecordNumber(), members.back().record);
        }
    }
}

enum class Shape { kGathered, kGatheredAndStray, kSpread, kOneStem };

const char* ShapeName(Shape shape) {
    switch (shape) {
    case Shape::kGathered:
        return "a run of the index";
    case Shape::kGatheredAndStray:
        return "a run and strays";
    case Shape::kSpread:
        return "spread";
    case Shape::kOneStem:
        return "one stem's words";
    }
    return "";
}

// A set of about `size` records: a run of `whole` (the order of the index navigated), records
// anywhere, or the words of one stem.
std::shared_ptr<TRecordsBitmap> MakeSet(const std::vector<Entry>& whole, uint32_t slots,
    Shape shape, size_t size, std::mt19937& random) {
    auto set = std::make_shared<TRecordsBitmap>();
    set->SetSize(slots);
    size = std::min(size, whole.size());
    switch (shape) {
    case Shape::kGathered:
    case Shape::kGatheredAndStray: {
        size_t start = random() % (whole.size() - size + 1);
        for (size_t i = start; i < start + size; ++i)
            set->SetBit(whole[i].record);
        if (shape == Shape::kGatheredAndStray) {
            for (int i = 0; i < 3; ++i)
                set->SetBit(whole[random() % whole.size()].record);
        }
        break;
    }
    case Shape::kSpread:
        while (set->CountBits() < size)
            set->SetBit(whole[random() % whole.size()].record);
        break;
    case Shape::kOneStem: {
        const std::string stem = whole[random() % whole.size()].word.substr(0, 2);
        for (const Entry& entry : whole) {
            if (entry.word.compare(0, 2, stem) == 0)
                set->SetBit(entry.record);
        }
        break;
    }
    }
    return set;
}

class SparseViews : public CursorTest,
                    public ::testing::WithParamInterface<int32_t> { // index page size
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        TableDefinition definition = GlossaryDefinition();
        definition.IndexPageSize = GetParam();
        CreateTable("datalar", definition);
    }
};

TEST_P(SparseViews, NavigateAsTheWholeIndexWalkedThroughTheSet) {
    std::mt19937 random(uint32_t(GetParam()) * 7919u);
    GlossaryCursor g(*directory);
    const size_t kRecords = 900;
    for (size_t i = 0; i < kRecords; ++i)
        g.Insert(RandomWord(random));
    // Between a key list (1 % of the records) and a quarter of them, and one beyond.
    const size_t sizes[] = { 12, 40, 150, 220, 400 };
    for (const char* index : { "", "INDEXX", "ANAHTAR" }) {
        for (Shape shape :
            { Shape::kGathered, Shape::kGatheredAndStray, Shape::kSpread, Shape::kOneStem }) {
            for (size_t size : sizes) {
                SCOPED_TRACE(::testing::Message()
                    << "order '" << index << "', " << ShapeName(shape) << ", " << size);
                std::vector<Entry> whole = WholeIndex(g, index);
                auto set = MakeSet(
                    whole, g.cursor.Table().DataFile().PhysicalCount(), shape, size, random);
                // The view of an exact answer taken unread, and the same records evaluated by
                // asking the callback about each.
                for (bool exact : { true, false }) {
                    TFilter* filter = nullptr;
                    if (exact) {
                        filter = ExactSetFilter(g.cursor, set);
                    } else {
                        TFilterDefinition definition;
                        definition.callback = [set](void*, size_t, const uint8_t*, uint32_t r) {
                            return set->GetBit(r);
                        };
                        filter = g.cursor.CreateFilter(std::move(definition));
                    }
                    g.cursor.ActivateFilter(filter);
                    ExpectView(g, whole, Members(whole, *set), random);
                    g.cursor.FreeFilter(filter);
                }
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

// Another process inserts, deletes and renames records while the view is shown: the next
// operation shows the set's records as the table now holds them, in the order it now has.
TEST_P(SparseViews, FollowTheChangesOfAnotherProcess) {
    std::mt19937 random(uint32_t(GetParam()) * 104729u);
    GlossaryCursor g(*directory);
    for (size_t i = 0; i < 700; ++i)
        g.Insert(RandomWord(random));
    const std::string path = dir.Path();
    for (const char* index : { "", "ANAHTAR" }) {
        for (Shape shape : { Shape::kGathered, Shape::kGatheredAndStray, Shape::kSpread }) {
            SCOPED_TRACE(::testing::Message() << "order '" << index << "', " << ShapeName(shape));
            std::vector<Entry> whole = WholeIndex(g, index);
            auto set = MakeSet(whole, g.cursor.Table().DataFile().PhysicalCount(), shape,
                60 + random() % 80, random);
            TFilter* filter = ExactSetFilter(g.cursor, set);
            g.cursor.ActivateFilter(filter);
            ExpectView(g, whole, Members(whole, *set), random);
            // Inside the set and around it: deletes, renames that move records elsewhere in
            // the order (or into the run), and inserts (which may reuse a deleted slot).
            std::vector<uint32_t> targets;
            for (int i = 0; i < 12; ++i)
                targets.push_back(whole[random() % whole.size()].record);
            const uint32_t seed = uint32_t(random());
            ASSERT_EQ(RunInChild([&] {
                TDataEngine child_engine;
                child_engine.StartEngine();
                GlossaryCursor child(
                    *child_engine.CreateSession()->OpenDirectory("db", path, false));
                std::mt19937 child_random(seed);
                std::set<uint32_t> done;
                for (size_t i = 0; i < targets.size(); ++i) {
                    if (!done.insert(targets[i]).second)
                        continue;
                    child.cursor.MoveFirst();
                    while (child.cursor.ReadNext(child.record.data()) == 0
                        && child.cursor.CurrentRecordNumber() != targets[i]) { }
                    if (child.cursor.CurrentRecordNumber() != targets[i])
                        continue;
                    if (i % 3 == 0)
                        child.DeleteCurrent();
                    else
                        child.Modify(RandomWord(child_random));
                }
                for (int i = 0; i < 8; ++i)
                    child.Insert(RandomWord(child_random));
                return 0;
            }),
                0);
            // The model is taken by another cursor; the view's first operation notices the
            // change.
            GlossaryCursor fresh(*directory);
            std::vector<Entry> now = WholeIndex(fresh, index);
            ExpectView(g, now, Members(now, *set), random);
            g.cursor.FreeFilter(filter);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IndexPageSizes, SparseViews, ::testing::Values(1024, 4096));

} // namespace
} // namespace zolvek
