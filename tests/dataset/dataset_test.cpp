/*
 * Exercises the dataset's life cycle on the fixture's test table. The areas covered are opening
 * and closing, misuse errors, navigation through the record window, bookmarks, the edit, insert,
 * post and cancel flow with its error handlers, filtering, fetch errors and calculated fields.
 * Each test fills the table with Fill(n), which gives records n1 to nn with IDs 10, 20 and so on,
 * as the StoredName and filter checks show. It then drives the dataset and compares three things:
 * the event names gathered between RecordEvents and TakeEvents, the hook call counters in
 * table.counts, and error texts captured through ErrorText.
 */
#include "dataset_fixture.h"

#include <gtest/gtest.h>

namespace zolvek::testing {
namespace {

// ---------------------------------------------------------------- Open and close

TEST_F(DataSetFixture, OpenAndCloseFireTheirEventsAndShowTheFirstRecord) {
    Fill(3);
    RecordEvents();
    table.Open();
    // AfterScroll fires here because the open lands on a record. The empty dataset below opens
    // without it.
    EXPECT_EQ(TakeEvents(), (Events { "BeforeOpen", "AfterOpen", "AfterScroll" }));
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_TRUE(table.Bof());
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(Name(), "n1");
    EXPECT_EQ(table.RecordCount(), 3);

    table.Close();
    EXPECT_EQ(TakeEvents(), (Events { "BeforeClose", "AfterClose" }));
    EXPECT_EQ(table.State(), dsInactive);
    EXPECT_EQ(table.counts.close, 1);
    // The fields were made from the definitions at open and went with the close.
    EXPECT_EQ(table.Fields().Count(), 0);
    // A second close on an inactive dataset does not reach the close hook again, so the counter
    // stays at one.
    table.Close();
    EXPECT_EQ(table.counts.close, 1);
}

TEST_F(DataSetFixture, EmptyDatasetIsAtBothEnds) {
    RecordEvents();
    table.Open();
    // With no record to land on, the open raises no AfterScroll.
    EXPECT_EQ(TakeEvents(), (Events { "BeforeOpen", "AfterOpen" }));
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_TRUE(table.Bof());
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecNo(), 0);
    // MoveBy returns the number of steps actually taken, and an empty view allows none in either
    // direction.
    EXPECT_EQ(table.MoveBy(1), 0);
    EXPECT_EQ(table.MoveBy(-1), 0);
    EXPECT_TRUE(table.FieldByName("NAME").IsNull());
    EXPECT_EQ(Name(), "");
    EXPECT_EQ(
        ErrorText([&] { table.Delete(); }), "Cannot perform this operation on an empty dataset");
    // Edit on an empty view inserts.
    table.Edit();
    EXPECT_EQ(table.State(), dsInsert);
}

TEST_F(DataSetFixture, FailedOpenLeavesTheDatasetClosed) {
    Fill(2);
    // The open hook throws to make the engine open fail part way through.
    table.on_open = [] { throw EZOLVEKEngineError(ZOLVEK_OSEACCES, TErrorContext {}); };
    try {
        table.Open();
        FAIL() << "the engine error did not pass";
    } catch (const EZOLVEKEngineError& error) {
        EXPECT_EQ(error.Code(), ZOLVEK_OSEACCES);
    }
    EXPECT_EQ(table.State(), dsInactive);
    // The failed open still runs the close hook once to clean up, and it drops the fields it made
    // from the definitions.
    EXPECT_EQ(table.counts.close, 1);
    EXPECT_EQ(table.Fields().Count(), 0);

    // A persistent field the table does not have fails the open the same way.
    table.on_open = nullptr;
    table.AddField<TStringField>("MISSING", 5);
    EXPECT_EQ(ErrorText([&] { table.Open(); }), "Field 'MISSING' not found");
    EXPECT_FALSE(table.Active());
    // The second failed open runs the close hook again, bringing the total to two.
    EXPECT_EQ(table.counts.close, 2);
    // The persistent field outlives the failed open but stays unbound, so its field number is
    // still zero.
    EXPECT_EQ(table.Fields().Count(), 1);
    EXPECT_EQ(table.Fields()[0].FieldNo(), 0);
}

TEST_F(DataSetFixture, MisuseRaisesTheFixedTexts) {
    Fill(2);
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* text;
    };
    const Case closed[] = {
        { "First", [&] { table.First(); }, "Cannot perform this operation on a closed dataset" },
        { "Next", [&] { table.Next(); }, "Cannot perform this operation on a closed dataset" },
        { "RecordCount", [&] { (void)table.RecordCount(); },
            "Cannot perform this operation on a closed dataset" },
        { "Append", [&] { table.Append(); }, "Cannot perform this operation on a closed dataset" },
        { "Delete", [&] { table.Delete(); }, "Cannot perform this operation on a closed dataset" },
        { "Post", [&] { table.Post(); }, "Dataset not in edit or insert mode" },
        { "FieldByName", [&] { table.FieldByName("ID"); }, "Field 'ID' not found" },
        { "field by position without fields", [&] { (void)table.Fields()[0]; },
            "Field index out of range" },
    };
    // Each case runs on the closed dataset, and the case name is streamed into the failure message
    // so a mismatch shows which action it came from.
    for (const Case& c : closed)
        EXPECT_EQ(ErrorText(c.action), c.text) << c.what;

    table.Open();
    // One buffer without links, and the spare after it.
    ASSERT_EQ(table.BufferCount(), 1);
    // The table has six fields and six definitions, so index 6 is one past the last. Buffer 2 is
    // past the spare at index 1.
    const Case open[] = {
        { "Post in browse", [&] { table.Post(); }, "Dataset not in edit or insert mode" },
        { "field write in browse", [&] { table.FieldByName("NAME").SetAsString("x"); },
            "Dataset not in edit or insert mode" },
        { "memo write in browse", [&] { table.FieldByName("NOTE").SetAsString("x"); },
            "Dataset not in edit or insert mode" },
        { "unknown field", [&] { table.FieldByName("NOPE"); }, "Field 'NOPE' not found" },
        { "field added while open", [&] { table.AddField<TIntegerField>("EXTRA"); },
            "Cannot perform this operation on an open dataset" },
        { "locate", [&] { table.Locate("NAME", TVariant("n1"), loCaseInsensitive); },
            "Capability not supported" },
        { "lookup", [&] { table.Lookup("NAME", { TVariant("n1") }, "ID"); },
            "Capability not supported" },
        { "field before the first", [&] { (void)table.Fields()[-1]; }, "Field index out of range" },
        { "field after the last", [&] { (void)table.Fields()[6]; }, "Field index out of range" },
        { "definition before the first", [&] { (void)table.FieldDefs()[-1]; },
            "Field index out of range" },
        { "definition after the last", [&] { (void)table.FieldDefs()[6]; },
            "Field index out of range" },
        { "buffer before the first", [&] { (void)table.Buffer(-1); },
            "List index out of bounds (-1)" },
        { "buffer after the spare", [&] { (void)table.Buffer(2); },
            "List index out of bounds (2)" },
    };
    for (const Case& c : open)
        EXPECT_EQ(ErrorText(c.action), c.text) << c.what;
    // None of the rejected calls changed the state.
    EXPECT_EQ(table.State(), dsBrowse);
    // The last positions of each list still answer.
    EXPECT_EQ(table.Fields()[5].FieldName(), "NOTE");
    EXPECT_EQ(table.FieldDefs()[5].Name, "NOTE");
    // Buffer 1 is the spare that follows the single record buffer, and it is still addressable.
    EXPECT_NE(table.Buffer(1), nullptr);

    table.Close();
    table.read_only = true;
    table.Open();
    // Each pointer to a member function is called in turn on the read-only dataset, and each one
    // must fail with the same text.
    for (auto action : { &TDataSet::Edit, &TDataSet::Append, &TDataSet::Insert })
        EXPECT_EQ(ErrorText([&] { (table.*action)(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(table.State(), dsBrowse);
}

// ---------------------------------------------------------------- Navigation

TEST_F(DataSetFixture, NavigationStopsAtBothEnds) {
    Fill(3);
    table.Open();
    table.Next();
    table.Next();
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_FALSE(table.Eof());
    table.Next();
    // Next on the last record only sets Eof. RecNo and the current values stay on record 3.
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(Name(), "n3");
    table.Prior();
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(table.RecNo(), 2);

    table.First();
    table.Prior();
    // Prior on the first record sets Bof and leaves n1 current.
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(Name(), "n1");
    // From record 1, only two records lie ahead of the three, so MoveBy(10) reports 2 steps and
    // ends at Eof.
    EXPECT_EQ(table.MoveBy(10), 2);
    EXPECT_TRUE(table.Eof());
    table.Last();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecNo(), 3);
    // From record 3 back to record 1 is two steps, so MoveBy(-10) returns -2.
    EXPECT_EQ(table.MoveBy(-10), -2);
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(table.RecNo(), 1);
}

TEST_F(DataSetFixture, MoveByAcrossTheWindowEdgeFetchesOneRecordPerStep) {
    Fill(20);
    TDataSource source(&table);
    TRecordingLink link;
    link.SetBufferCount(5);
    link.SetDataSource(&source);
    table.Open();
    EXPECT_EQ(table.BufferCount(), 5);

    THookCounts before = table.counts;
    // Starting on record 1 at the top of a five-record window, records 2 to 5 are already
    // buffered. Records 6, 7 and 8 each need one get_next, so the window scrolls by 3.
    EXPECT_EQ(table.MoveBy(7), 7);
    EXPECT_EQ(table.RecNo(), 8);
    EXPECT_EQ(Name(), "n8");
    // Four moves inside the window, three fetches beyond its edge.
    EXPECT_EQ(table.counts.get_next - before.get_next, 3);
    EXPECT_EQ(link.scrolls, (std::vector<int32_t> { 3 }));

    before = table.counts;
    // The window now holds records 4 to 8 with 8 current. Moving to 7, 6, 5 and 4 stays inside it.
    // Records 3 and 2 take two get_prior fetches, and the link sees a scroll of -2.
    EXPECT_EQ(table.MoveBy(-6), -6);
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_EQ(table.counts.get_prior - before.get_prior, 2);
    EXPECT_EQ(link.scrolls.back(), -2);
}

TEST_F(DataSetFixture, RecNoPositionsOnTheRecordWithThatNumber) {
    Fill(10);
    table.Open();
    RecordEvents();
    table.SetRecNo(7);
    EXPECT_EQ(table.RecNo(), 7);
    EXPECT_EQ(Name(), "n7");
    EXPECT_EQ(TakeEvents(), (Events { "BeforeScroll", "AfterScroll" }));
    table.SetRecNo(7);
    // Setting the number the dataset already stands on is not a move, so no scroll events fire.
    EXPECT_EQ(TakeEvents(), Events {});
    // No record with that number: the dataset stays where it was.
    table.SetRecNo(99);
    EXPECT_EQ(table.RecNo(), 7);
    table.Next();
    EXPECT_EQ(Name(), "n8");
}

// ---------------------------------------------------------------- Bookmarks

TEST_F(DataSetFixture, BookmarksRoundTrip) {
    Fill(6);
    table.Open();
    TBookmark first = table.GetBookmark();
    table.MoveBy(3);
    TBookmark fourth = table.GetBookmark();
    ASSERT_FALSE(fourth.empty());

    table.Last();
    table.GotoBookmark(fourth);
    EXPECT_EQ(table.RecNo(), 4);
    EXPECT_EQ(Name(), "n4");
    EXPECT_EQ(table.CompareBookmarks(first, fourth), -1);
    EXPECT_EQ(table.CompareBookmarks(fourth, first), 1);
    EXPECT_EQ(table.CompareBookmarks(fourth, fourth), 0);
    // An empty bookmark orders before any real one, and two empty ones compare equal.
    EXPECT_EQ(table.CompareBookmarks({}, first), -1);
    EXPECT_EQ(table.CompareBookmarks(first, {}), 1);
    EXPECT_EQ(table.CompareBookmarks({}, {}), 0);

    // Checking a bookmark moves the cursor; the dataset puts it back before the next move.
    EXPECT_TRUE(table.BookmarkValid(first));
    // Next still goes from n4 to n5, which shows the cursor was restored after the validity check.
    table.Next();
    EXPECT_EQ(Name(), "n5");

    table.Prior();
    // After Prior the current record is n4, which the fourth bookmark pointed at.
    table.Delete(); // n4
    EXPECT_FALSE(table.BookmarkValid(fourth));
    EXPECT_EQ(ErrorText([&] { table.GotoBookmark(fourth); }), "Record not found");

    table.Append();
    // A new record that has not been posted has no bookmark yet.
    EXPECT_TRUE(table.GetBookmark().empty());
}

// ---------------------------------------------------------------- Editing

TEST_F(DataSetFixture, EditPostWritesAndCancelRestores) {
    Fill(3);
    table.Open();
    table.Next();
    RecordEvents();

    table.Edit();
    EXPECT_EQ(TakeEvents(), (Events { "BeforeEdit", "AfterEdit" }));
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_FALSE(table.Modified());
    table.FieldByName("NAME").SetAsString("changed");
    EXPECT_TRUE(table.Modified());
    // OldValue still gives the stored value while the buffer holds the change.
    EXPECT_EQ(table.FieldByName("NAME").OldValue(), TVariant("n2"));
    table.Cancel();
    EXPECT_EQ(TakeEvents(), (Events { "BeforeCancel", "AfterCancel" }));
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(Name(), "n2");
    // StoredName reads the table row by its ID, so it shows that the cancelled change never
    // reached storage.
    EXPECT_EQ(table.StoredName(20), "n2");

    table.Edit();
    table.Edit(); // already editing: nothing
    // The hook count of two, one for each Edit that started editing, shows the repeated Edit did
    // not reach the edit hook.
    EXPECT_EQ(table.counts.edit, 2);
    table.FieldByName("NAME").SetAsString("changed");
    table.Post();
    EXPECT_EQ(TakeEvents(), (Events { "BeforeEdit", "AfterEdit", "BeforePost", "AfterPost" }));
    EXPECT_EQ(table.StoredName(20), "changed");
    EXPECT_EQ(Name(), "changed");
    EXPECT_EQ(table.RecNo(), 2);
}

TEST_F(DataSetFixture, LeavingEditModePostsAChangedRecordAndCancelsAnUnchangedOne) {
    Fill(3);
    table.Open();
    table.Edit();
    table.Next();
    // Leaving an unchanged edit cancels it, so nothing is posted.
    EXPECT_EQ(table.counts.cancel, 1);
    EXPECT_EQ(table.counts.post, 0);
    EXPECT_EQ(Name(), "n2");

    table.Edit();
    table.FieldByName("NAME").SetAsString("moved");
    table.Next();
    // The changed record is posted before the move, and it is stored under its ID 20.
    EXPECT_EQ(table.counts.post, 1);
    EXPECT_EQ(table.StoredName(20), "moved");
    EXPECT_EQ(Name(), "n3");
}

TEST_F(DataSetFixture, AppendInsertsANewRecordAndPostPlacesIt) {
    Fill(3);
    table.Open();
    RecordEvents();
    table.Append();
    EXPECT_EQ(TakeEvents(),
        (Events { "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll" }));
    EXPECT_EQ(table.State(), dsInsert);
    // The new record has no record number until it is posted.
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_TRUE(table.FieldByName("ID").IsNull());
    table.Edit(); // stays in insert
    EXPECT_EQ(table.State(), dsInsert);
    table.FieldByName("ID").SetAsInteger(15);
    table.FieldByName("NAME").SetAsString("new");
    table.Post();
    EXPECT_EQ(TakeEvents(), (Events { "BeforePost", "AfterPost" }));
    // The key orders it second; the dataset stands on it.
    EXPECT_EQ(Name(), "new");
    // ID 15 falls between 10 and 20, so after the post the record sits at position 2, and the
    // count rises to 4.
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_EQ(table.RecordCount(), 4);
}

TEST_F(DataSetFixture, InsertAndCancelReturnToTheRecordThatWasCurrent) {
    Fill(4);
    table.Open();
    table.MoveBy(2);
    RecordEvents();
    table.Insert();
    EXPECT_EQ(table.State(), dsInsert);
    table.FieldByName("NAME").SetAsString("draft");
    table.Cancel();
    EXPECT_EQ(TakeEvents(),
        (Events { "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
            "BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll" }));
    // The cancel scrolls back to n3, which was current before the insert, as the second
    // BeforeScroll and AfterScroll pair shows.
    EXPECT_EQ(Name(), "n3");
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(table.RecordCount(), 4);
}

TEST_F(DataSetFixture, AnErrorInOnNewRecordDropsTheNewRecord) {
    Fill(2);
    table.Open();
    table.OnNewRecord = [](TDataSet&) { throw EDatabaseError("no new records today"); };
    EXPECT_EQ(ErrorText([&] { table.Append(); }), "no new records today");
    EXPECT_EQ(table.State(), dsBrowse);
    // The failed OnNewRecord cancels the half-made insert, which runs the cancel hook once and
    // leaves the count at two.
    EXPECT_EQ(table.counts.cancel, 1);
    EXPECT_EQ(table.RecordCount(), 2);
}

TEST_F(DataSetFixture, AnErrorBeforePostLeavesTheEditIntact) {
    Fill(2);
    table.Open();
    table.Edit();
    table.FieldByName("NAME").SetAsString("kept");
    table.BeforePost = [](TDataSet&) { throw EDatabaseError("not now"); };
    EXPECT_EQ(ErrorText([&] { table.Post(); }), "not now");
    // The post hook never runs, so the state and the entered value are both kept for a later try.
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_EQ(Name(), "kept");
    EXPECT_EQ(table.counts.post, 0);

    table.BeforePost = nullptr;
    table.Post();
    EXPECT_EQ(table.StoredName(10), "kept");
}

TEST_F(DataSetFixture, RequiredFieldMustHaveAValue) {
    Fill(1);
    table.Open();
    table.Append();
    table.FieldByName("NAME").SetAsString("no key");
    EXPECT_EQ(ErrorText([&] { table.Post(); }), "Field 'ID' must have a value");
    // The required check fails the post but keeps the insert and its values.
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_EQ(Name(), "no key");
}

struct PostErrorCase {
    TDataAction action;
    const char* outcome;
};

std::string PostErrorName(const ::testing::TestParamInfo<PostErrorCase>& info) {
    // The action's numeric value picks the name, so this array's order has to follow the values of
    // TDataAction.
    const char* names[] = { "Fail", "Abort", "Retry" };
    return names[info.param.action];
}

class PostErrorTest : public DataSetFixture,
                      public ::testing::WithParamInterface<PostErrorCase> { };

TEST_P(PostErrorTest, OnPostErrorDecidesWhatAFailedPostDoes) {
    Fill(2);
    table.Open();
    table.Append();
    table.FieldByName("ID").SetAsInteger(10); // taken: the post fails with a key violation
    table.FieldByName("NAME").SetAsString("dup");
    int calls = 0;
    EngineCode seen = 0;
    table.OnPostError = [&](TDataSet& dataset, const EDatabaseError& error, TDataAction& action) {
        ++calls;
        seen = GetErrorCode(error);
        action = GetParam().action;
        // On retry the handler swaps in the free key 30, so the second attempt can succeed.
        if (action == daRetry)
            dataset.FieldByName("ID").SetAsInteger(30);
    };
    std::string outcome = "posted";
    try {
        table.Post();
    } catch (const EZOLVEKEngineError& error) {
        outcome = error.Code() == ZOLVEK_KEYVIOL ? "key violation" : "other engine error";
    } catch (const EAbort&) {
        outcome = "aborted";
    }
    EXPECT_EQ(outcome, GetParam().outcome);
    // The handler runs exactly once in every case. For retry, this means the repeated post
    // succeeded without another error.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, ZOLVEK_KEYVIOL);
    if (GetParam().action == daRetry) {
        EXPECT_EQ(table.State(), dsBrowse);
        EXPECT_EQ(table.StoredName(30), "dup");
    } else {
        // The failed post keeps the state and every entered value.
        EXPECT_EQ(table.State(), dsInsert);
        EXPECT_EQ(Name(), "dup");
        EXPECT_EQ(table.RecordCount(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, PostErrorTest,
    ::testing::Values(PostErrorCase { daFail, "key violation" },
        PostErrorCase { daAbort, "aborted" }, PostErrorCase { daRetry, "posted" }),
    PostErrorName);

TEST_F(DataSetFixture, AFailedEditStaysInBrowseUnlessRetried) {
    Fill(2);
    table.Open();
    RecordEvents();
    int failures = 2;
    // The counter starts at 2: the first Edit fails and decrements it to 1, and under the retry
    // handler the second call fails at 0 before the third attempt succeeds.
    table.on_edit = [&] {
        if (failures-- > 0)
            throw EZOLVEKEngineError(ZOLVEK_RECLOCKFAILED, TErrorContext {});
    };
    try {
        table.Edit();
        FAIL() << "the lock error did not pass";
    } catch (const EZOLVEKEngineError& error) {
        EXPECT_EQ(error.Code(), ZOLVEK_RECLOCKFAILED);
    }
    EXPECT_EQ(table.State(), dsBrowse);
    // The failed edit raised only BeforeEdit, with no AfterEdit.
    EXPECT_EQ(TakeEvents(), (Events { "BeforeEdit" }));

    table.OnEditError
        = [](TDataSet&, const EDatabaseError&, TDataAction& action) { action = daRetry; };
    table.Edit();
    EXPECT_EQ(table.State(), dsEdit);
    // The hook ran three times in all: once in the first Edit and twice in the retried one.
    EXPECT_EQ(table.counts.edit, 3);
}

TEST_F(DataSetFixture, DeleteMovesToTheNeighbour) {
    Fill(3);
    table.Open();
    table.Next();
    RecordEvents();
    table.Delete();
    EXPECT_EQ(
        TakeEvents(), (Events { "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll" }));
    EXPECT_EQ(Name(), "n3");
    table.Delete();
    // Deleting the last record, n3, moves the dataset to its prior record, n1.
    EXPECT_EQ(Name(), "n1");
    table.Delete();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_EQ(table.RecordCount(), 0);

    // Delete in the insert state only cancels the new record.
    table.Append();
    table.Delete();
    EXPECT_EQ(table.State(), dsBrowse);
    // Deleting in the insert state cancels instead, so the remove count stays at three from the
    // earlier deletes.
    EXPECT_EQ(table.counts.remove, 3);
}

TEST_F(DataSetFixture, CloseCancelsAPendingEdit) {
    Fill(2);
    table.Open();
    table.Edit();
    table.FieldByName("NAME").SetAsString("lost");
    table.Close();
    EXPECT_EQ(table.counts.cancel, 1);
    // The close cancelled the pending change, so the stored row still holds n1.
    EXPECT_EQ(table.StoredName(10), "n1");
}

TEST_F(DataSetFixture, RefreshRereadsAroundTheCurrentRecord) {
    Fill(3);
    table.Open();
    table.Next();
    RecordEvents();
    table.Refresh();
    // Refresh raises no scroll events and stays on record n2.
    EXPECT_EQ(TakeEvents(), (Events { "BeforeRefresh", "AfterRefresh" }));
    EXPECT_EQ(table.counts.refresh, 1);
    EXPECT_EQ(Name(), "n2");
}

TEST_F(DataSetFixture, AppendRecordTakesTheValuesInFieldOrder) {
    table.Open();
    // One value goes to each of the six fields in order. An empty TVariant leaves BORN null.
    table.AppendRecord({ TVariant(7), TVariant("seven"), TVariant(2.5), TVariant(), TVariant(true),
        TVariant("memo text") });
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(Name(), "seven");
    EXPECT_EQ(table.FieldByName("AMOUNT").AsFloat(), 2.5);
    EXPECT_TRUE(table.FieldByName("BORN").IsNull());
    EXPECT_EQ(table.StoredNote(7), "memo text");
}

// ---------------------------------------------------------------- Filter and fetch errors

TEST_F(DataSetFixture, OnFilterRecordHidesRecordsAndItsErrorsAreReported) {
    Fill(6);
    table.Open();
    table.SetOnFilterRecord([](TDataSet& dataset, bool& accept) {
        int32_t id = dataset.FieldByName("ID").AsInteger();
        if (id == 50)
            throw EDatabaseError("bad record");
        // IDs 10 to 60 arrive here. Only IDs divisible by 20 are accepted, and ID 50 throws before
        // accept is set.
        accept = id % 20 == 0;
    });
    // Stored only: no move while unfiltered.
    EXPECT_EQ(Name(), "n1");

    std::vector<std::string> reported;
    // Filter errors are sent to the application exception handler, and this handler collects their
    // texts.
    auto previous = SetApplicationExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(e.what());
        }
    });
    table.SetFiltered(true);
    EXPECT_EQ(table.State(), dsBrowse);
    // 20, 40 and 60 pass; 50 keeps the accept value it had when the handler failed (true).
    std::vector<std::string> names;
    for (table.First(); !table.Eof(); table.Next())
        names.push_back(Name());
    EXPECT_EQ(names, (std::vector<std::string> { "n2", "n4", "n5", "n6" }));
    EXPECT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), "bad record");
    // Restoring the previous handler keeps this one from catching errors in later tests.
    SetApplicationExceptionHandler(previous);

    table.SetFiltered(false);
    EXPECT_EQ(table.RecordCount(), 6);
    // Turning the filter off lets all six records through, and n1 becomes current again.
    EXPECT_EQ(Name(), "n1");
}

TEST_F(DataSetFixture, FetchErrorsPassUntouched) {
    Fill(3);
    table.Open();
    table.fail_reads = true;
    try {
        // With reads failing, the engine error from fetching towards the end reaches the caller
        // unchanged.
        table.Last();
        FAIL() << "the read error did not pass";
    } catch (const EZOLVEKEngineError& error) {
        EXPECT_EQ(error.Code(), ZOLVEK_READERR);
    }
    table.fail_reads = false;
    table.First();
    // Once reads work again, the dataset can still move normally.
    EXPECT_EQ(Name(), "n1");
}

// ---------------------------------------------------------------- Calculated fields

TEST_F(DataSetFixture, CalculatedFieldsAreComputedForEveryFetchedRecord) {
    Fill(3);
    // Persistent fields are added before the open, and the reference label stays usable after the
    // open.
    table.AddField<TIntegerField>("ID");
    table.AddField<TStringField>("NAME", 10);
    TStringField& label = table.AddField<TStringField>("LABEL", 12);
    label.SetFieldKind(fkCalculated);
    std::string calc_error;
    table.OnCalcFields = [&](TDataSet& dataset) {
        dataset.FieldByName("LABEL").SetAsString(dataset.FieldByName("NAME").AsString() + "!");
        calc_error = ErrorText([&] { dataset.FieldByName("NAME").SetAsString("x"); });
    };
    table.Open();
    // LABEL is the only calculated field, so the calculated area holds only the space for that one
    // field.
    EXPECT_EQ(table.CalcFieldsSize(), 1 + 13);
    EXPECT_EQ(label.AsString(), "n1!");
    table.Next();
    EXPECT_EQ(label.AsString(), "n2!");
    EXPECT_EQ(calc_error, "Dataset not in edit or insert mode");

    // A changed data field recomputes them while editing.
    table.Edit();
    table.FieldByName("NAME").SetAsString("m");
    // Setting NAME while editing runs OnCalcFields again at once. The cancel then restores both
    // NAME and the derived label.
    EXPECT_EQ(label.AsString(), "m!");
    table.Cancel();
    EXPECT_EQ(label.AsString(), "n2!");
}

} // namespace
} // namespace zolvek::testing
