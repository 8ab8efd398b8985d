// Several sessions and processes on one table: changes seen, edit locks, concurrent writers.
#include "cursor_fixture.h"
#include "glossary_changes.h"

#include "db/base/bytes.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/base_file.h"
#include "db/storage/records.h"
#include "support/faulty_os.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace zolvek {
namespace {

using namespace zolvek::testing;

TEST_F(CursorTest, ChangesOfAnotherProcessAreSeenAndTheRecordKept) {
    // Strict change detection checks the table at every operation, not only on a cache miss.
    session->Settings().StrictChangeDetection = true;
    GlossaryCursor g(*directory);
    for (const char* word : { "elma", "kiraz", "nar" })
        g.Insert(word);
    g.cursor.SelectIndex("INDEXX");
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    g.cursor.ReadNext(g.record.data());
    ASSERT_EQ(g.Word(g.record), "kiraz");
    EXPECT_EQ(g.cursor.SequenceNumber(), 2);
    std::string path = dir.Path();
    ASSERT_EQ(RunInChild([path] {
        TDataEngine engine;
        engine.StartEngine();
        TDataDirectory* directory = engine.CreateSession()->OpenDirectory("db", path, false);
        GlossaryCursor other(*directory);
        other.Insert("armut");
        return 0;
    }),
        0);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "kiraz");
    EXPECT_EQ(g.cursor.SequenceNumber(), 3);
    EXPECT_EQ(g.cursor.RecordCount(), 4);
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "armut", "elma", "kiraz", "nar" }));
}

TEST_F(CursorTest, AWalkInFileOrderReadsWhatAnotherProcessRewroteAheadOfIt) {
    // Records that follow one another in the file are read ahead in runs past the cache, and a
    // walk may return to a run while it goes on: a record rewritten by another process after the
    // run was read must be read as it now is, in whichever order the walk meets it. An index
    // cache of one page makes the walk read each leaf it steps to from the file, uncached.
    session->Settings().StrictChangeDetection = true;
    engine.Settings().MaxTableIndexBufferSize = 4096;
    GlossaryCursor g(*directory);
    constexpr int kWords = 4000; // leaves enough to outgrow the index cache
    auto word_of = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "w%04d", i);
        return std::string(text);
    };
    // The capitals are added apart from the others, so that the order of the words runs through
    // two stretches of the file at once.
    for (int i = 0; i < kWords; i += 2)
        g.Insert(word_of(i));
    for (int i = 1; i < kWords; i += 2)
        g.Insert("W" + word_of(i).substr(1));
    std::string path = dir.Path();
    for (const char* index : { "", "INDEXX" }) {
        SCOPED_TRACE(index);
        g.cursor.SelectIndex(index);
        g.cursor.MoveFirst();
        // Far enough for the walk to have read the run that holds both records: runs begin after
        // 4 records in a row and double as the walk goes on (4-13, 14-33, 34-73).
        for (int i = 0; i < 36; ++i)
            ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
        // Above every word: in the words' order the rewritten records move to the end.
        std::string rewritten = std::string("x rewritten ") + index;
        ASSERT_EQ(RunInChild([path, index, rewritten] {
            TDataEngine engine;
            engine.StartEngine();
            TDataDirectory* directory = engine.CreateSession()->OpenDirectory("db", path, false);
            GlossaryCursor other(*directory);
            other.cursor.SelectIndex(index);
            auto go = [&](int n) {
                other.cursor.MoveFirst();
                for (int i = 0; i < n; ++i) {
                    if (other.cursor.ReadNext(other.record.data()) != 0)
                        return false;
                }
                return true;
            };
            if (!go(40))
                return 1;
            other.Modify(rewritten + " 40");
            // In the words' order the 51st record is the 50th now.
            if (!go(index[0] == '\0' ? 51 : 50))
                return 1;
            other.Modify(rewritten + " 51");
            return 0;
        }),
            0);
        std::vector<std::string> seen;
        while (g.cursor.ReadNext(g.record.data()) == 0)
            seen.push_back(g.Word(g.record));
        ASSERT_GE(seen.size(), 46u);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), rewritten + " 40"), 1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), rewritten + " 51"), 1);
        if (index[0] == '\0') {
            EXPECT_EQ(seen[3], rewritten + " 40");
            EXPECT_EQ(seen[14], rewritten + " 51");
        } else {
            EXPECT_EQ(seen[seen.size() - 2], rewritten + " 40");
            EXPECT_EQ(seen.back(), rewritten + " 51");
        }
        EXPECT_EQ(seen.size() + 36, size_t(kWords));
    }
}

TEST_F(CursorTest, AScanOfExplanationsReadsWhatAnotherProcessRewroteAheadOfIt) {
    // Explanations read record after record come from runs of BLOB blocks read past the cache.
    // Another process rewrites explanations the run already holds: longer (the chain goes on in
    // new blocks), shorter, and as long (in place, under a new serial). With strict change
    // detection the scan reads them as they now are; without it, as they were or as they now
    // are; never an error, and never one record's explanation for another's.
    GlossaryCursor g(*directory);
    constexpr int kWords = 600;
    auto word_of = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "k%04d", i);
        return std::string(text);
    };
    auto text_of = [](int i, int version) {
        return std::string(size_t(300 + i * 37 % 400), char('a' + (i + version) % 26))
            + std::to_string(i);
    };
    std::map<std::string, std::string> stored;
    for (int i = 0; i < kWords; ++i)
        g.Insert(word_of(i), stored[word_of(i)] = text_of(i, 0));
    const std::string path = dir.Path();
    for (bool strict : { true, false }) {
        SCOPED_TRACE(strict);
        session->Settings().StrictChangeDetection = strict;
        const int version = strict ? 1 : 2;
        const std::map<std::string, std::string> before = stored;
        // Inside the run the scan has read by then (runs double from 16 blocks on).
        const std::map<int, size_t> rewrites
            = { { 62, 2000 }, { 64, 40 }, { 66, 0 }, { 100, 900 } };
        for (const auto& [i, length] : rewrites) {
            std::string& text = stored[word_of(i)];
            text = length == 0 ? std::string(text.size(), '#')
                               : text_of(i, version).substr(0, length);
            text.resize(std::max(text.size(), length), 'z');
        }
        g.cursor.MoveFirst();
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
            ASSERT_EQ(g.Explanation(g.record), before.at(g.Word(g.record)));
        }
        ASSERT_EQ(RunInChild([&] {
            TDataEngine engine;
            engine.StartEngine();
            GlossaryCursor other(*engine.CreateSession()->OpenDirectory("db", path, false));
            for (const auto& [i, length] : rewrites) {
                if (!Find(other, word_of(i)))
                    return 1;
                std::string word = word_of(i);
                other.Modify(word, &stored.at(word));
            }
            return 0;
        }),
            0);
        size_t read = 60;
        size_t rewritten_seen = 0;
        while (g.cursor.ReadNext(g.record.data()) == 0) {
            const std::string word = g.Word(g.record);
            const std::string text = g.Explanation(g.record);
            ++read;
            if (strict || text != before.at(word)) {
                ASSERT_EQ(text, stored.at(word)) << word;
            }
            rewritten_seen += text != before.at(word) ? 1 : 0;
        }
        EXPECT_EQ(read, size_t(kWords));
        if (strict) {
            EXPECT_EQ(rewritten_seen, rewrites.size());
        }
        EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
    }
}

TEST_F(CursorTest, EditLocksExcludeOtherSessionsAndProcesses) {
    session->Settings().LockRetryCount = 1;
    session->Settings().LockWaitTime = 10;
    GlossaryCursor g(*directory);
    g.Insert("kalem");
    g.cursor.MoveFirst();
    std::vector<uint8_t> edit(g.cursor.RecordSize());
    ASSERT_EQ(g.cursor.ReadNext(edit.data()), 0);
    ASSERT_EQ(g.cursor.ReadCurrent(edit.data(), true), 0);

    TDataSession* second = engine.CreateSession();
    second->Settings().LockRetryCount = 1;
    second->Settings().LockWaitTime = 10;
    GlossaryCursor other(*second->OpenDirectory("other", dir.Path(), false));
    other.cursor.MoveFirst();
    std::vector<uint8_t> their(other.cursor.RecordSize());
    ASSERT_EQ(other.cursor.ReadNext(their.data()), 0);
    EXPECT_EQ(CodeOf([&] { other.cursor.ReadCurrent(their.data(), true); }), ZOLVEK_RECLOCKFAILED);

    std::string path = dir.Path();
    EXPECT_EQ(RunInChild([path] {
        TDataEngine engine;
        engine.StartEngine();
        TDataSession* session = engine.CreateSession();
        session->Settings().LockRetryCount = 1;
        session->Settings().LockWaitTime = 10;
        GlossaryCursor child(*session->OpenDirectory("db", path, false));
        child.cursor.MoveFirst();
        child.cursor.ReadNext(child.record.data());
        return CodeOf([&] { child.cursor.ReadCurrent(child.record.data(), true); })
                == ZOLVEK_RECLOCKFAILED
            ? 0
            : 1;
    }),
        0);

    // The first edit posts; the other session's copy is now stale.
    std::string word = "kur\xFEun";
    g.cursor.WriteFieldValue(
        kWord, edit.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
    g.cursor.ModifyRecord(edit.data());
    EXPECT_EQ(
        CodeOf([&] { other.cursor.ReadCurrent(their.data(), true); }), ZOLVEK_KEYORRECDELETED);
    ASSERT_EQ(other.cursor.ReadCurrent(their.data()), 0);
    EXPECT_EQ(other.Word(their), word);
}

// Three processes insert, change and delete in one table at the same time; afterwards every
// change is there exactly once and the table is consistent.
TEST_F(CursorTest, ConcurrentWritersInSeveralProcesses) {
    std::string path = dir.Path();
    std::vector<std::unique_ptr<testing::ChildProcess>> writers;
    for (int w = 0; w < 3; ++w) {
        writers.push_back(std::make_unique<testing::ChildProcess>(
            [path, w] {
                TDataEngine engine;
                engine.StartEngine();
                GlossaryCursor g(*engine.CreateSession()->OpenDirectory("db", path, false));
                for (int i = 0; i < 400; ++i) {
                    g.Insert("w" + std::to_string(w) + "_" + std::to_string(i),
                        std::string(300 + i * 7, char('a' + w)));
                    if (i % 10 == 9) {
                        // Delete the first record of this writer that is still there.
                        g.cursor.SelectIndex("INDEXX");
                        std::vector<uint8_t> key(g.cursor.ActiveKeys().KeyLength());
                        std::vector<uint8_t> image(g.cursor.RecordSize(), 0);
                        std::string prefix = "W" + std::to_string(w) + "_";
                        g.cursor.WriteFieldValue(kWord, image.data(),
                            reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
                        g.cursor.ActiveKeys().BuildKey(image.data(), key.data());
                        g.cursor.SeekKey(key.data(), true, false, 1 + prefix.size());
                        if (g.cursor.ReadCurrent(g.record.data()) == 0
                            && g.Word(g.record).rfind(prefix.substr(1), 1) == 1)
                            g.DeleteCurrent();
                        g.cursor.SelectIndex("");
                    }
                }
                return 0;
            },
            120));
    }
    for (auto& writer : writers)
        EXPECT_EQ(writer->Join(), 0);
    GlossaryCursor g(*directory);
    EXPECT_EQ(g.cursor.RecordCount(), 3 * (400 - 40));
    EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
    std::map<char, int> per_writer;
    g.cursor.MoveFirst();
    while (g.cursor.ReadNext(g.record.data()) == 0) {
        std::string word = g.Word(g.record);
        ++per_writer[word[1]];
        EXPECT_EQ(g.Explanation(g.record)[0], char('a' + (word[1] - '0'))) << word;
    }
    EXPECT_EQ(per_writer, (std::map<char, int> { { '0', 360 }, { '1', 360 }, { '2', 360 } }));
}

// Without strict change detection a cursor learns of another writer only when it fetches a unit
// from the file, part way through a move. The move then starts again on the table as it is: it
// neither skips the record inserted after the current one nor steps from a leaf that is gone.
TEST_F(CursorTest, AChangeSeenPartWayThroughAMoveRestartsTheMove) {
    engine.Settings().MaxTableDataBufferSize = 1; // every record read is a fetch from the file
    GlossaryCursor g(*directory);
    for (const char* word : { "armut", "elma", "kiraz", "nar" })
        g.Insert(word);
    g.cursor.SelectIndex("INDEXX");
    g.cursor.MoveFirst();
    ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
    ASSERT_EQ(g.Word(g.record), "armut");

    TDataSession* other = engine.CreateSession();
    GlossaryCursor writer(*other->OpenDirectory("o", dir.Path(), false));
    writer.Insert("ayva");
    writer.cursor.SelectIndex("INDEXX");
    writer.cursor.MoveFirst();
    writer.cursor.ReadNext(writer.record.data());
    writer.cursor.ReadNext(writer.record.data());
    writer.cursor.ReadNext(writer.record.data());
    ASSERT_EQ(writer.Word(writer.record), "elma");
    writer.DeleteCurrent();

    std::vector<std::string> rest;
    while (g.cursor.ReadNext(g.record.data()) == 0)
        rest.push_back(g.Word(g.record));
    EXPECT_EQ(rest, (std::vector<std::string> { "ayva", "kiraz", "nar" }));
    EXPECT_EQ(g.cursor.RecordCount(), 4);
    EXPECT_TRUE(g.cursor.MoveToSequence(2));
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "ayva");
}

} // namespace
} // namespace zolvek
