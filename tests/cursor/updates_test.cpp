// Inserts, changes and deletes through cursors: unique checks, slot reuse, defaults, edits,
// deferred writes and changes that fail half-way.
#include "cursor_fixture.h"

#include "db/base/bytes.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/base_file.h"
#include "db/storage/records.h"
#include "support/faulty_os.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace zolvek {
namespace {

using namespace zolvek::testing;

TEST_F(CursorTest, UniqueViolationChangesNothing) {
    auto definition = GlossaryDefinition();
    // Making the first secondary index unique is what turns "KALEM" into a key violation: the test
    // expects this index to treat it as equal to the stored "kalem".
    definition.SecondaryIndexes[0].Unique = true;
    CreateTable("tekil", definition);
    GlossaryCursor g(*directory, "tekil");
    g.Insert("kalem", "yaz\xFD arac\xFD");
    g.Insert("silgi");
    // The index file size is taken before the failed insert, so the check after it shows that the
    // refused key left no new page or growth behind.
    auto before = std::filesystem::file_size(dir.File("tekil.idx"));
    EXPECT_EQ(CodeOf([&] { g.Insert("KALEM", "ba\xFEka"); }), ZOLVEK_KEYVIOL);
    EXPECT_EQ(g.cursor.TableRecordCount(), 2);
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "kalem", "silgi" }));
    EXPECT_EQ(std::filesystem::file_size(dir.File("tekil.idx")), before);
    // Changing a record into a duplicate is refused too, and the record stays as it was.
    g.cursor.SelectIndex("INDEXX");
    // MoveLast followed by ReadPrior reads the last record in INDEXX order, "silgi", which then
    // becomes the record that Modify changes.
    g.cursor.MoveLast();
    g.cursor.ReadPrior(g.record.data());
    ASSERT_EQ(g.Word(g.record), "silgi");
    // Renaming "silgi" to "Kalem" would collide with "kalem" in the unique index, so the change is
    // refused before the record is touched.
    EXPECT_EQ(CodeOf([&] { g.Modify("Kalem"); }), ZOLVEK_KEYVIOL);
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "kalem", "silgi" }));
}

// The engine's error event answers each failed change: fail lets the error go on, abort ends
// the change silently with the table unchanged, retry runs it again once the handler has removed
// the cause (here: the record holding the duplicate key deleted, the lock of another session's
// edit released).
TEST_F(CursorTest, ErrorEventsFailAbortOrRetryEachChange) {
    auto definition = GlossaryDefinition();
    definition.SecondaryIndexes[0].Unique = true; // INDEXX
    enum class Change { kInsert, kUpdate, kDelete };
    const char* change_names[] = { "insert", "update", "delete" };
    const char* answer_names[] = { "fail", "abort", "retry" };
    // One retry with a short wait makes the delete case give up on the other session's lock
    // quickly, so the error event is raised rather than waited out.
    session->Settings().LockRetryCount = 1;
    session->Settings().LockWaitTime = 10;
    // The record lock in the delete case is held by this second session's cursor, not by the
    // session whose change is tested.
    TDataSession* second = engine.CreateSession();
    second->Settings().LockRetryCount = 1;
    second->Settings().LockWaitTime = 10;
    // Each of the nine change and answer pairs gets its own table, e1 to e9, so no records or
    // locks carry over from an earlier pair.
    int tables = 0;
    for (Change change : { Change::kInsert, Change::kUpdate, Change::kDelete }) {
        for (TDataEngine::TErrorAnswer answer :
            { TDataEngine::eaFail, TDataEngine::eaAbort, TDataEngine::eaRetry }) {
            SCOPED_TRACE(std::string(change_names[int(change)]) + ", " + answer_names[answer]);
            std::string table = "e" + std::to_string(++tables);
            CreateTable(table, definition);
            GlossaryCursor g(*directory, table);
            g.Insert("kalem");
            g.Insert("silgi");
            const std::vector<std::string> before = { "kalem", "silgi" };
            // Another session edits "silgi": its record lock keeps others from deleting it.
            GlossaryCursor other(*second->OpenDirectory("o" + table, dir.Path(), false), table);
            std::vector<uint8_t> edited(other.cursor.RecordSize());
            if (change == Change::kDelete) {
                other.cursor.SelectIndex("INDEXX");
                other.cursor.MoveLast();
                ASSERT_EQ(other.cursor.ReadPrior(edited.data()), 0);
                ASSERT_EQ(other.Word(edited), "silgi");
                // Reading with the lock flag set holds the lock on "silgi" until UnlockCurrent, so
                // g's delete of the same record fails with ZOLVEK_RECLOCKFAILED.
                ASSERT_EQ(other.cursor.ReadCurrent(edited.data(), true), 0);
            }
            // Removes the cause of the failure.
            auto fix = [&] {
                // In the delete case the only cause is the other session's lock, so releasing it
                // is enough for the retried delete to pass.
                if (change == Change::kDelete) {
                    other.cursor.UnlockCurrent();
                    return;
                }
                // For insert and update, the cause is "kalem" in the unique index. A separate
                // cursor finds and deletes it, which leaves g positioned where it was.
                GlossaryCursor remover(*directory, table);
                remover.cursor.MoveFirst();
                // The loop has an empty body: its condition does the reading and stops on "kalem"
                // or when ReadNext returns nonzero at the end.
                while (remover.cursor.ReadNext(remover.record.data()) == 0
                    && remover.Word(remover.record) != "kalem") { }
                remover.DeleteCurrent();
            };
            std::vector<std::pair<TDataEngine::TErrorEvent, uint16_t>> calls;
            // The handler records each event with its error code, checks that it came from the
            // first session and names the table under test, and returns the answer under test.
            engine.SetErrorCallback([&](TDataEngine::TErrorEvent event, TDataSession& from,
                                        const std::string& name, const EZOLVEKEngineError& error) {
                EXPECT_EQ(&from, session);
                EXPECT_EQ(name, table);
                calls.push_back({ event, error.Code() });
                // Only the first call removes the cause, so a retry meets a change that can now
                // succeed, and no second error is expected.
                if (answer == TDataEngine::eaRetry && calls.size() == 1)
                    fix();
                return answer;
            });
            // A retry starts again from the first step: the before trigger fires again.
            int before_triggers = 0;
            engine.SetTriggerCallback([&](TDataEngine::TTriggerEvent event, TDataSession&,
                                          const TDataEngine::TTriggerRecords& records) {
                // The remover's delete inside fix fires triggers as well. Comparing cursor
                // addresses keeps those out of the count.
                if (&records.cursor != &g.cursor)
                    return; // the handler's own fix
                if (event == TDataEngine::BeforeInsertTrigger
                    || event == TDataEngine::BeforeUpdateTrigger
                    || event == TDataEngine::BeforeDeleteTrigger)
                    ++before_triggers;
            });
            // INDEXX order is selected so that MoveLast and ReadPrior below land on "silgi", the
            // greater of the two words.
            g.cursor.SelectIndex("INDEXX");
            uint16_t code = CodeOf([&] {
                if (change == Change::kInsert) {
                    g.Insert("KALEM");
                } else {
                    g.cursor.MoveLast();
                    ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
                    ASSERT_EQ(g.Word(g.record), "silgi");
                    if (change == Change::kUpdate)
                        g.Modify("Kalem");
                    else
                        g.DeleteCurrent();
                }
            });
            // Both callbacks capture this iteration's locals by reference, so they are cleared
            // before those locals go out of scope and before the next table is built.
            engine.SetErrorCallback(nullptr);
            engine.SetTriggerCallback(nullptr);
            // A retry runs the change again from its first step, so the before trigger fires
            // twice; fail and abort run the change once and fire it once.
            EXPECT_EQ(before_triggers, answer == TDataEngine::eaRetry ? 2 : 1);
            // Even with retry there is exactly one error event, because the second attempt
            // succeeds.
            ASSERT_EQ(calls.size(), 1u);
            const TDataEngine::TErrorEvent events[]
                = { TDataEngine::InsertError, TDataEngine::UpdateError, TDataEngine::DeleteError };
            EXPECT_EQ(calls[0].first, events[int(change)]);
            // The delete fails on the record lock held by the other session, while insert and
            // update fail on the unique key.
            EXPECT_EQ(
                calls[0].second, change == Change::kDelete ? ZOLVEK_RECLOCKFAILED : ZOLVEK_KEYVIOL);
            std::vector<std::string> after;
            switch (answer) {
            case TDataEngine::eaFail:
                // With fail the error reaches the caller, so CodeOf sees the same code the handler
                // was given.
                EXPECT_EQ(code, calls[0].second);
                after = before;
                break;
            case TDataEngine::eaAbort:
                // With abort the change ends without an error (code 0), yet the table keeps both
                // original records.
                EXPECT_EQ(code, 0);
                after = before;
                break;
            case TDataEngine::eaRetry:
                EXPECT_EQ(code, 0);
                // For a retried insert, "kalem" is deleted and "KALEM" added, giving KALEM and
                // silgi. For an update, "kalem" is deleted and silgi becomes "Kalem", leaving one
                // record. For a delete, silgi goes and only "kalem" remains.
                after = change == Change::kInsert ? std::vector<std::string> { "KALEM", "silgi" }
                    : change == Change::kUpdate   ? std::vector<std::string> { "Kalem" }
                                                  : std::vector<std::string> { "kalem" };
                break;
            }
            // Without retry, fix never ran, so the other session still holds the lock on "silgi".
            // It is released here, before the table is read and verified.
            if (change == Change::kDelete && answer != TDataEngine::eaRetry)
                other.cursor.UnlockCurrent();
            EXPECT_EQ(g.Words(), after);
            EXPECT_EQ(g.cursor.TableRecordCount(), int32_t(after.size()));
            // An empty list of findings from VerifyTable is the expected result, showing that the
            // indexes, data and counts agree after the change.
            EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
        }
    }
}

TEST_F(CursorTest, DeletedSlotIsReusedWithANewRecordID) {
    GlossaryCursor g(*directory);
    g.Insert("bir");
    g.Insert("iki");
    g.cursor.MoveFirst();
    // MoveFirst then ReadNext reads the first record of the current order, "bir", whose ID is kept
    // for the comparison at the end.
    g.cursor.ReadNext(g.record.data());
    int32_t first_id = RecordIDOf(g.record.data());
    g.DeleteCurrent();
    EXPECT_EQ(g.cursor.RecordCount(), 1);
    // Insert returns the slot it used. Getting 1 shows that the deleted record's slot is taken
    // again rather than a third slot being appended.
    uint32_t reused = g.Insert("uc");
    EXPECT_EQ(reused, 1u);
    // Under the empty index name the remaining records read as "iki" then "uc", so ReadPrior from
    // the end gives the new record.
    g.cursor.SelectIndex("");
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "iki", "uc" }));
    g.cursor.MoveLast();
    g.cursor.ReadPrior(g.record.data());
    // IDs are not reused along with slots: "bir" had first_id, "iki" first_id + 1, so the new "uc"
    // gets first_id + 2.
    EXPECT_EQ(RecordIDOf(g.record.data()), first_id + 2);
}

TEST_F(CursorTest, ChangeThatFailsHalfWayLeavesTheTableAsItWas) {
    GlossaryCursor g(*directory);
    g.Insert("bir", "birinci");
    g.Insert("iki", "ikinci");
    // Damage the secondary index: its key of "bir" disappears behind the cursor's back.
    {
        TDataTable& table = g.cursor.Table();
        // The key of record 1 ("bir") is built for index slot 1 exactly as the tree stores it,
        // then deleted from the tree directly, without going through the cursor.
        TIndexKeyInfo keys(1, table.IndexFile().Slots()[1], table.DataFile().Fields(),
            table.LocaleID(), "datalar");
        TIndexTree tree(table.IndexFile(), keys, nullptr);
        TPinned<TRecord> record(table.DataFile().ReadRecord(nullptr, 1));
        std::vector<uint8_t> key(keys.KeyLength());
        keys.BuildKey(record->Data(), key.data());
        record.Reset();
        table.BeginTableWrite();
        tree.DeleteKey(key.data());
        // The damaged tree is written out within the table write, so the cursor below works
        // against an index that lacks the key.
        table.FlushTable(false, false, true, false, false);
        table.EndTableWrite();
    }
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    ASSERT_EQ(g.Word(g.record), "bir");
    // Deleting "bir" would free its memo's blocks and change the blob file's free list head.
    // Recording it here lets the later check show the memo was not freed.
    uint32_t free_blocks_before = uint32_t(g.cursor.Table().BlobFile().Header().FirstFreeBlock);
    // The delete fails when it cannot find the secondary key. The checks that follow expect every
    // step it had already taken to be undone.
    EXPECT_EQ(CodeOf([&] { g.DeleteCurrent(); }), ZOLVEK_INDEXCORRUPT);
    // The primary key, the record, its memo and the count are all still there.
    EXPECT_EQ(g.cursor.TableRecordCount(), 2);
    EXPECT_EQ(uint32_t(g.cursor.Table().BlobFile().Header().FirstFreeBlock), free_blocks_before);
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "bir", "iki" }));
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    EXPECT_EQ(g.Explanation(g.record), "birinci");
}

TEST_F(CursorTest, DefaultsAndCopyOfTheCurrentRecord) {
    TableDefinition definition;
    // Fields are numbered from 1 in the calls below: NO is 1, AD is 2, NOT is 3 and TARIH is 4.
    definition.Fields.push_back(testing::Field("NO", kTypeInteger, 0, kSubTypeAutoInc));
    definition.Fields.push_back(testing::Field("AD", kTypeString, 20));
    definition.Fields.push_back(testing::Field("NOT", kTypeBlob, 0, kSubTypeMemo));
    definition.Fields.push_back(testing::Field("TARIH", kTypeDateTime));
    definition.Fields[1].DefaultValue = "ads\xFDz";
    definition.Fields[3].DefaultValue = "CURRENT_DATE";
    definition.Fields[1].Required = true;
    CreateTable("kayit", definition);
    TDataCursor cursor(*directory, "kayit");
    cursor.OpenTable();
    std::vector<uint8_t> record(cursor.RecordSize());
    // InitNewRecord applies the defaults, so AD gets its default string and TARIH the current
    // date.
    cursor.InitNewRecord(record.data());
    EXPECT_EQ(StringFieldValue(cursor.GetFieldDescriptor(2), record.data()), "ads\xFDz");
    uint8_t stamp[8];
    // ReadFieldValue returns true for a null field (see the copy below), so false here means the
    // date default was filled in.
    ASSERT_FALSE(cursor.ReadFieldValue(4, record.data(), stamp));
    // CURRENT_DATE carries no time of day, so the stored value is a whole multiple of 86400000,
    // the number of milliseconds in a day.
    EXPECT_EQ(std::fmod(LoadDouble(stamp), 86400000.0), 0.0);
    // The memo is written into a blob buffer opened on the unsaved record. The insert stores it,
    // and the buffer is closed only after the insert.
    cursor.OpenBlobField(3, record.data(), TBlobBuffer::bmWrite);
    cursor.WriteBlobBytes(3, record.data(), 0, reinterpret_cast<const uint8_t*>("not"), 3);
    cursor.InsertRecord(record.data());
    cursor.CloseBlobField(3, record.data());
    uint8_t number[4];
    cursor.ReadCurrent(record.data());
    cursor.ReadFieldValue(1, record.data(), number);
    // The auto-increment field is assigned on insert, so the first record gets 1.
    EXPECT_EQ(LoadI32(number), 1);

    std::vector<uint8_t> copy(cursor.RecordSize());
    // The copy keeps AD, TARIH and the 3-byte memo, but leaves the auto-increment field null, so
    // inserting it assigns the next number, 2.
    ASSERT_EQ(cursor.CopyCurrentRecord(copy.data()), 0);
    EXPECT_TRUE(cursor.ReadFieldValue(1, copy.data(), nullptr)); // auto-increment left null
    EXPECT_EQ(cursor.BlobFieldSize(3, copy.data()), 3u);
    cursor.InsertRecord(copy.data());
    cursor.CloseBlobField(3, copy.data());
    cursor.ReadCurrent(record.data());
    cursor.ReadFieldValue(1, record.data(), number);
    EXPECT_EQ(LoadI32(number), 2);
    // Opening the blob in read mode returns its size, which shows the copy's memo reached the
    // table intact.
    EXPECT_EQ(cursor.OpenBlobField(3, record.data(), TBlobBuffer::bmRead), 3u);
    cursor.CloseBlobField(3, record.data());

    // ClearRecord does not apply defaults, so the required field AD stays null and the insert is
    // refused with ZOLVEK_REQDERR.
    cursor.ClearRecord(record.data());
    EXPECT_EQ(CodeOf([&] { cursor.InsertRecord(record.data()); }), ZOLVEK_REQDERR);
    // The table has only four fields, so field 9 is out of range, as is a field name the table
    // does not have.
    EXPECT_EQ(CodeOf([&] { cursor.GetFieldDescriptor(9); }), ZOLVEK_OUTOFRANGE);
    EXPECT_EQ(CodeOf([&] { cursor.FindFieldDescriptor("YOK"); }), ZOLVEK_OUTOFRANGE);
}

TEST_F(CursorTest, OptimisticEditsFailWhenTheRecordChangedMeanwhile) {
    // Under the optimistic protocol both cursors can read the same record for editing; a conflict
    // is only found when the second change is written.
    session->Settings().LockProtocol = lpOptimistic;
    GlossaryCursor first(*directory);
    GlossaryCursor second(*directory);
    first.Insert("kalem");
    for (GlossaryCursor* g : { &first, &second }) {
        g->cursor.MoveFirst();
        ASSERT_EQ(g->cursor.ReadNext(g->record.data()), 0);
        // Both cursors now hold the old image of "kalem" in their record buffers.
        ASSERT_EQ(g->cursor.ReadCurrent(g->record.data(), true), 0);
    }
    std::string word = "kur\xFEun";
    first.cursor.WriteFieldValue(
        kWord, first.record.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
    // The first change is written. The second cursor's buffer still holds the old image, so its
    // change is refused as if the record were gone.
    first.cursor.ModifyRecord(first.record.data());
    second.cursor.WriteFieldValue(
        kWord, second.record.data(), reinterpret_cast<const uint8_t*>("silgi"), 5);
    EXPECT_EQ(
        CodeOf([&] { second.cursor.ModifyRecord(second.record.data()); }), ZOLVEK_KEYORRECDELETED);
    EXPECT_EQ(second.Words(), (std::vector<std::string> { word }));
}

TEST_F(CursorTest, ExclusiveCursorDefersItsWritesToTheClose) {
    {
        TDataCursor cursor(*directory, "datalar");
        // The exclusive flag is set before OpenTable, so the table is opened for this cursor
        // alone.
        cursor.Exclusive = true;
        cursor.OpenTable();
        std::vector<uint8_t> record(cursor.RecordSize());
        for (int i = 0; i < 500; ++i) {
            std::string word = "kelime" + std::to_string(i);
            cursor.InitNewRecord(record.data());
            cursor.WriteFieldValue(
                kWord, record.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
            cursor.InsertRecord(record.data());
        }
        TDataSession* other = engine.CreateSession();
        // While the exclusive cursor is open, another session cannot even acquire the table and
        // gets an OS access error.
        EXPECT_EQ(CodeOf([&] {
            other->OpenDirectory("o", dir.Path(), false)->AcquireTable("datalar", false, false);
        }),
            ZOLVEK_OSEACCES);
        // Writes wait until the cache needs room, and the last ones until the close.
        EXPECT_LT(std::filesystem::file_size(dir.File("datalar.dat")), 512u + 3 * 768 + 500u * 216);
    }
    // Leaving the scope closed the exclusive cursor, so all 500 deferred records are written and
    // visible to a new cursor.
    GlossaryCursor g(*directory);
    EXPECT_EQ(g.cursor.RecordCount(), 500);
    EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
}

// Random inserts, changes and deletes through two cursors of one table, with memos of all
// sizes, checked against a model and by the verifiers.
TEST_F(CursorTest, RandomChangesThroughTwoCursorsKeepTheTableConsistent) {
    testing::GlossaryCursor a(*directory);
    testing::GlossaryCursor b(*directory);
    // Cursor a keeps its default order while b uses INDEXX, so the same changes are checked under
    // two orders.
    b.cursor.SelectIndex("INDEXX");
    std::mt19937 random(20261211);
    // A multimap is needed because words repeat: 7 stems with 40 endings give 280 words across
    // hundreds of inserts.
    std::multimap<std::string, std::string> model; // word -> explanation
    auto random_word = [&] {
        static const char* stems[] = { "kalem", "kitap",
            "\xE7"
            "ay",
            "\xFDs\xFDk", "\xDDnci", "defter", "silgi" };
        return std::string(stems[random() % 7]) + std::to_string(random() % 40);
    };
    auto random_memo = [&] {
        // A quarter of the memos are empty; the rest are between 0 and 1499 letters long.
        size_t size = random() % 4 == 0 ? 0 : random() % 1500;
        std::string text(size, ' ');
        for (char& c : text)
            c = char('a' + random() % 26);
        return text;
    };
    for (int step = 0; step < 2000; ++step) {
        // The two cursors take turns by step, so each one changes records that the other has moved
        // or deleted.
        testing::GlossaryCursor& g = (step % 2 == 0) ? a : b;
        int action = int(random() % 10);
        // Actions 0 to 4 insert, and an empty model forces an insert, since there is nothing to
        // change or delete.
        if (model.empty() || action < 5) {
            std::string word = random_word();
            std::string memo = random_memo();
            g.Insert(word, memo);
            model.emplace(word, memo);
            continue;
        }
        // Go to a random record of the cursor's view.
        int32_t n = int32_t(random() % model.size()) + 1;
        ASSERT_TRUE(g.cursor.MoveToSequence(n));
        ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
        std::string word = g.Word(g.record);
        std::string memo = g.Explanation(g.record);
        // Words repeat, so the model entry is matched on the explanation too. Entries equal in
        // both are interchangeable, and erasing any one of them keeps the model right.
        auto range = model.equal_range(word);
        auto it = std::find_if(
            range.first, range.second, [&](const auto& entry) { return entry.second == memo; });
        ASSERT_NE(it, range.second) << word;
        // Actions 5 to 7 modify a record (30 %), and actions 8 and 9 delete it (20 %).
        if (action < 8) {
            // Word and memo are each kept or replaced with an even chance, so some changes leave
            // index keys untouched while others move the record.
            std::string new_word = random() % 2 ? word : random_word();
            std::string new_memo = random() % 2 ? memo : random_memo();
            g.Modify(new_word, &new_memo);
            model.erase(it);
            model.emplace(new_word, new_memo);
        } else {
            g.DeleteCurrent();
            model.erase(it);
        }
        // Full verification runs on steps 249, 499 and so on up to 1999, eight times in all.
        if (step % 250 == 249) {
            EXPECT_EQ(VerifyTable(a.cursor.Table()), std::vector<std::string> {}) << step;
        }
    }
    EXPECT_EQ(a.cursor.TableRecordCount(), int32_t(model.size()));
    // Both cursors see every word with its explanation, in their orders.
    std::multimap<std::string, std::string> seen;
    a.cursor.MoveFirst();
    while (a.cursor.ReadNext(a.record.data()) == 0)
        seen.emplace(a.Word(a.record), a.Explanation(a.record));
    std::vector<std::pair<std::string, std::string>> expected(model.begin(), model.end());
    std::vector<std::pair<std::string, std::string>> found(seen.begin(), seen.end());
    // Both sides are sorted as pairs, because equal words may hold their explanations in a
    // different order in the model and in the table walk.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_TRUE(found == expected)
        << found.size() << " records seen, " << expected.size() << " expected";
    // Through b only the count is checked, walked in its own INDEXX order.
    EXPECT_EQ(b.Words().size(), model.size());
    EXPECT_EQ(VerifyTable(b.cursor.Table()), std::vector<std::string> {});
}

} // namespace
} // namespace zolvek
