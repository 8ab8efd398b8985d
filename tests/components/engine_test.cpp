// The engine, session and database components: the one engine and its settings, sessions and
// their names, passwords, databases by name and by path, use counts, transactions, and the
// engine's exception as it reaches the caller.
#include "components_fixture.h"

#include "db/components/component_errors.h"

namespace zolvek {
namespace {

using namespace zolvek::testing;

// Formats one of the component error texts with a single name argument, so expectations compare
// against the exact message that MisuseText captures.
std::string Fmt(std::string_view text, std::string_view name) {
    return FormatDatabaseText(text, { name });
}

// The engine is the process's: every test leaves it inactive with its defaults.
class EngineTest : public ComponentsTest {
protected:
    // The engine is one object for the whole process, reached through Engine(), so state one test
    // leaves on it carries into the next unless reset.
    TZOLVEKEngine& engine = TZOLVEKEngine::Engine();
    // Each test starts with an inactive engine, which the setters that refuse an active engine
    // depend on.
    void SetUp() override { engine.SetActive(false); }
    // Deactivating here also closes any table or session a test left open on the shared engine.
    void TearDown() override { engine.SetActive(false); }
};

TEST_F(EngineTest, OneEngineAtMostTwoReferences) {
    // Create returns the same object as Engine() and raises the instance count from 1 to 2; a
    // further Create is refused with kEngineExists.
    TZOLVEKEngine& placed = TZOLVEKEngine::Create();
    EXPECT_EQ(&placed, &engine);
    EXPECT_EQ(engine.InstanceCount(), 2);
    EXPECT_EQ(MisuseText([] { TZOLVEKEngine::Create(); }), kEngineExists);
    // Free lowers the count back to 1 without ending the engine, so Engine() still yields the same
    // address.
    placed.Free();
    EXPECT_EQ(engine.InstanceCount(), 1);
    EXPECT_EQ(&TZOLVEKEngine::Engine(), &engine);
    EXPECT_EQ(engine.DefaultSession().SessionName(), "Default");
    // The empty name finds the default session, and names match regardless of letter case;
    // RequireSession raises for an unknown name where LookupSession does not.
    EXPECT_EQ(engine.LookupSession(""), &engine.DefaultSession());
    EXPECT_EQ(engine.LookupSession("dEFAULT"), &engine.DefaultSession());
    EXPECT_EQ(MisuseText([&] { engine.RequireSession("Yok"); }), Fmt(kSessionNameInvalid, "Yok"));
}

TEST_F(EngineTest, SettersApplyTheirRulesAndRefuseAnActiveEngine) {
    EXPECT_EQ(engine.EngineVersion(), "4.24 Build 1");
    EXPECT_EQ(engine.LockFileName(), "zolvek.lck");
    EXPECT_EQ(engine.TableReadLockRetryCount(), 32768);
    EXPECT_EQ(engine.TableMaxReadLockCount(), 100);
    EXPECT_TRUE(engine.FilterRecordCounts);

    // The setters adjust values instead of storing them as given: a buffer size of 1000 reads back
    // as 32768, and a threshold of 150 reads back as 1.
    engine.SetMaxTableIndexBufferSize(1000);
    EXPECT_EQ(engine.MaxTableIndexBufferSize(), 32768u);
    engine.SetMaxTableIndexBufferSize(65536);
    engine.SetTableFilterIndexThreshhold(150);
    EXPECT_EQ(engine.TableFilterIndexThreshhold(), 1);
    // A max read lock count of 0 is ignored, so the earlier 100 stays.
    engine.SetTableMaxReadLockCount(0);
    EXPECT_EQ(engine.TableMaxReadLockCount(), 100);
    // A leading dot is added ("xyz" becomes ".xyz") and passed to the core settings at once; an
    // empty string is ignored, and ".dat" is set back so later tests do not inherit ".xyz".
    engine.SetTableDataExtension("xyz");
    EXPECT_EQ(engine.TableDataExtension(), ".xyz");
    EXPECT_EQ(engine.Core().Settings().TableDataExtension, ".xyz");
    engine.SetTableDataExtension("");
    EXPECT_EQ(engine.TableDataExtension(), ".xyz");
    engine.SetTableDataExtension(".dat");

    bool started = false;
    bool stopped = false;
    // The callbacks capture locals by reference, so they are reset to nullptr before the test
    // ends.
    engine.OnStartup = [&](TZOLVEKEngine&) { started = true; };
    engine.OnShutdown = [&](TZOLVEKEngine&) { stopped = true; };
    // Activation runs OnStartup and starts the core; from then on the lock file, extension and
    // buffer setters throw kEngineActive.
    engine.SetActive(true);
    EXPECT_TRUE(started);
    EXPECT_TRUE(engine.Core().Started());
    EXPECT_EQ(MisuseText([&] { engine.SetLockFileName("x.lck"); }), kEngineActive);
    EXPECT_EQ(MisuseText([&] { engine.SetTableDataExtension(".x"); }), kEngineActive);
    EXPECT_EQ(MisuseText([&] { engine.SetMaxTableDataBufferSize(65536); }), kEngineActive);
    // FilterRecordCounts is a plain field, so it can change while the engine is active.
    engine.FilterRecordCounts = false;
    engine.FilterRecordCounts = true;
    engine.SetActive(false);
    EXPECT_TRUE(stopped);
    engine.OnStartup = nullptr;
    engine.OnShutdown = nullptr;
}

TEST_F(EngineTest, DeactivatingTheEngineClosesTheTables) {
    CreateTableIn(dir.Path());
    GlossaryTable table(dir.Path());
    // Opening a table with no session name activates the default session.
    table.Open();
    EXPECT_TRUE(engine.DefaultSession().Active());
    // Deactivation closes the table, deactivates the default session and detaches the table from
    // its database; opening the table afterwards still works.
    engine.SetActive(false);
    EXPECT_FALSE(table.Active());
    EXPECT_FALSE(engine.DefaultSession().Active());
    EXPECT_EQ(table.Database(), nullptr);
    table.Open();
    EXPECT_TRUE(table.Active());
}

TEST_F(EngineTest, SessionNamesAndSettings) {
    TZOLVEKSession session("Oturum");
    // The constructor argument is not taken as the session name, so Open is refused with
    // kSessionNameMissing.
    EXPECT_EQ(MisuseText([&] { session.Open(); }), kSessionNameMissing);
    EXPECT_FALSE(session.Active());
    // Session names must be unique regardless of case, so "default" clashes with the default
    // session.
    EXPECT_EQ(
        MisuseText([&] { session.SetSessionName("default"); }), Fmt(kSessionNameExists, "default"));
    session.SetSessionName("Ikinci");
    // Table passwords need an active session, but lock wait time and progress steps can be set
    // earlier and reach the handle's settings on Open; 150 progress steps read back as 20.
    EXPECT_EQ(MisuseText([&] { session.AddTablePassword("gizli"); }), kSessionInactive);
    session.SetLockWaitTime(7);
    session.SetProgressSteps(150);
    EXPECT_EQ(session.ProgressSteps(), 20);
    session.Open();
    EXPECT_TRUE(engine.DefaultSession().Active());
    EXPECT_EQ(session.Handle()->Settings().LockWaitTime, 7);
    session.SetLockProtocol(lpOptimistic);
    EXPECT_EQ(session.Handle()->Settings().LockProtocol, lpOptimistic);
    // The name and the session type are fixed while the session is active.
    EXPECT_EQ(MisuseText([&] { session.SetSessionName("Baska"); }), kSessionActive);
    EXPECT_EQ(MisuseText([&] { session.SetSessionType(stRemote); }), kSessionActive);
    EXPECT_EQ(engine.LookupSession("IKINCI"), &session);

    TZOLVEKSession automatic("Pencere");
    // AutoSessionName builds the name from the constructor string plus a counter, "Pencere_1" and
    // then "Pencere_2", and refuses manual renaming.
    automatic.SetAutoSessionName(true);
    EXPECT_EQ(automatic.SessionName(), "Pencere_1");
    EXPECT_EQ(MisuseText([&] { automatic.SetSessionName("x"); }), kAutoSessionActive);
    TZOLVEKSession another("Pencere");
    another.SetAutoSessionName(true);
    EXPECT_EQ(another.SessionName(), "Pencere_2");
}

TEST_F(EngineTest, TemporaryDatabasesByPathAndTheirUseCounts) {
    CreateTableIn(dir.Path());
    GlossaryTable first(dir.Path());
    GlossaryTable second(dir.Path());
    first.Open();
    second.Open();
    // Two tables on one path share one temporary database in the default session, with a use count
    // of one per open dataset.
    TZOLVEKDatabase* database = first.Database();
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(second.Database(), database);
    EXPECT_TRUE(database->Temporary());
    EXPECT_EQ(database->UseCount(), 2);
    EXPECT_EQ(&database->Session(), &engine.DefaultSession());
    // Forward slashes became backslashes; the directory has no trailing one.
    EXPECT_EQ(database->DatabaseName(), ToBackslashes(dir.Path() + "/"));
    EXPECT_EQ(database->Directory(), ToBackslashes(dir.Path()));
    EXPECT_EQ(MisuseText([&] { first.SetDatabaseName("/elsewhere/"); }), kDataSetOpen);
    first.Close();
    second.Close();
    // After the last close the count is 0, yet the default session keeps the database connected.
    EXPECT_EQ(database->UseCount(), 0);
    EXPECT_TRUE(database->Connected());

    // A session without KeepConnections frees its temporary database with the last dataset.
    TZOLVEKSession session("Kisa");
    session.SetSessionName("Kisa");
    // With KeepConnections off, this session drops the temporary database as soon as its last
    // dataset closes.
    session.KeepConnections = false;
    GlossaryTable brief(dir.Path());
    brief.SetSessionName("Kisa");
    brief.Open();
    EXPECT_EQ(session.DatabaseCount(), 1u);
    EXPECT_EQ(&session.Databases(0), brief.Database());
    // Databases(i) checks its bounds and names the bad index in the message.
    EXPECT_EQ(MisuseText([&] { session.Databases(1); }), "List index out of bounds (1)");
    brief.Close();
    EXPECT_EQ(session.DatabaseCount(), 0u);

    // A missing directory is the engine's error; no temporary database stays behind.
    GlossaryTable nowhere(dir.Path() + "/yok");
    nowhere.SetSessionName("Kisa");
    // A missing directory surfaces as the engine code ZOLVEK_OSENOENT, not as a misuse text.
    EXPECT_EQ(CodeOf([&] { nowhere.Open(); }), ZOLVEK_OSENOENT);
    EXPECT_FALSE(nowhere.Active());
    EXPECT_EQ(session.DatabaseCount(), 0u);
}

TEST_F(EngineTest, NamedDatabasesAndTransactions) {
    CreateTableIn(dir.Path());
    TZOLVEKDatabase database;
    // A named database needs a name before Open; a name with separators is rejected, and the
    // message already shows it with backslashes.
    EXPECT_EQ(MisuseText([&] { database.Open(); }), kDatabaseNameMissing);
    EXPECT_EQ(MisuseText([&] { database.SetDatabaseName("C:/ZENDO/DB"); }),
        Fmt(kDatabaseNameInvalid, "C:\\ZENDO\\DB"));
    database.SetDatabaseName("Sozluk");
    // Extra trailing separators are stripped from the directory, and slashes become backslashes.
    database.SetDirectory(dir.Path() + "//");
    EXPECT_EQ(database.Directory(), ToBackslashes(dir.Path()));
    EXPECT_EQ(MisuseText([&] { database.BeginTransaction(); }), kDatabaseClosed);

    GlossaryTable table(dir.Path());
    // "sozluk" matches the database named "Sozluk" regardless of case, so the table binds to that
    // object instead of treating the name as a path.
    table.SetDatabaseName("sozluk");
    table.Open();
    EXPECT_EQ(table.Database(), &database);
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(database.DataSetCount(), 1u);
    EXPECT_EQ(&database.DataSets(0), &table);
    EXPECT_EQ(MisuseText([&] { database.DataSets(1); }), "List index out of bounds (1)");
    EXPECT_EQ(MisuseText([&] { database.SetDirectory("/x"); }), kDatabaseOpen);

    TZOLVEKDatabase clash;
    EXPECT_EQ(
        MisuseText([&] { clash.SetDatabaseName("SOZLUK"); }), Fmt(kDatabaseNameExists, "SOZLUK"));

    // Only one transaction may run at a time; the rollback discards the posted append, so after
    // Refresh the count is back to 0.
    database.BeginTransaction();
    EXPECT_TRUE(database.TransactionActive());
    EXPECT_EQ(MisuseText([&] { database.BeginTransaction(); }), Fmt(kTransactionActive, "Sozluk"));
    table.Append();
    table.word->SetAsString("deneme");
    table.Post();
    database.RollbackTransaction();
    EXPECT_EQ(MisuseText([&] { database.CommitTransaction(); }), Fmt(kNoTransaction, "Sozluk"));
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 0);

    // Closing the database closes its datasets.
    database.Close();
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(database.DataSetCount(), 0u);
}

// Cached updates, master-detail links, expression indexes, the database server and remote
// sessions are not part of this engine: each refuses with the same text and changes nothing.
TEST_F(EngineTest, WhatTheEngineLeavesOutIsRefusedAsNotSupported) {
    CreateTableIn(dir.Path());
    {
        GlossaryLoader loader(dir.Path());
        loader.Add("kalem");
        loader.Add("kap");
    }
    GlossaryTable table(dir.Path());
    table.Open();
    table.Next();
    // Each refused call is checked against this: the table is still open and browsing, with no
    // cached updates or master fields, and still on "kap", where Next moved it from "kalem".
    auto table_unchanged = [&] {
        return table.Active() && table.State() == dsBrowse && !table.CachedUpdates()
            && table.MasterFields().empty() && table.word->AsString() == "kap";
    };
    ASSERT_TRUE(table_unchanged());

    TZOLVEKTable expression_index;
    expression_index.SetTableName("ifadeli");
    expression_index.SetDatabaseName(dir.Path());
    expression_index.FieldDefs().Add("KELIME", ftString, 20);
    expression_index.IndexDefs().Add("BUYUK", "KELIME", ixExpression);

    TZOLVEKSession remote("Uzak");
    remote.SetSessionName("Uzak");
    remote.SetSessionType(stRemote);

    // Both the server engine's activation and its refusal of remote sessions leave it inactive;
    // it goes back to a client engine at the end.
    struct ClientAgain {
        TZOLVEKEngine& engine;
        ~ClientAgain() {
            engine.SetActive(false);
            engine.SetEngineType(etClient);
        }
    } client_again { engine };

    struct Case {
        const char* what;
        std::function<void()> action;
        std::string_view text;
        std::function<bool()> unchanged;
    };
    // The cases run in order, and the server-engine case leaves the type at etServer, which the
    // remote-session case after it needs.
    const Case cases[] = {
        { "cached updates on", [&] { table.SetCachedUpdates(true); }, kNotSupported,
            table_unchanged },
        { "ApplyUpdates", [&] { table.ApplyUpdates(); }, kNotSupported, table_unchanged },
        { "CommitUpdates", [&] { table.CommitUpdates(); }, kNotSupported, table_unchanged },
        { "CancelUpdates", [&] { table.CancelUpdates(); }, kNotSupported, table_unchanged },
        { "master fields", [&] { table.SetMasterFields("ANAHTAR"); }, kNotSupported,
            table_unchanged },
        { "expression index", [&] { expression_index.CreateTable(); }, kNotSupported,
            [&] { return !expression_index.TablePresent(); } },
        { "remote session", [&] { remote.Open(); }, kNotSupported,
            [&] { return !remote.Active(); } },
        { "server engine",
            [&] {
                // With the type switched on an inactive engine, activation fails with
                // kNotSupported, and both the engine and its core stay stopped.
                engine.SetActive(false);
                engine.SetEngineType(etServer);
                engine.SetActive(true);
            },
            kNotSupported, [&] { return !engine.Active() && !engine.Core().Started(); } },
        { "remote session with the server engine", [&] { remote.Open(); }, kRemoteSessionWithServer,
            [&] { return !remote.Active() && !engine.Active(); } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MisuseText(c.action), c.text) << c.what;
        EXPECT_TRUE(c.unchanged()) << c.what;
    }
    // What stays within the engine goes through.
    engine.SetEngineType(etClient);
    // The server case deactivated the engine, which closed the table, so it is reopened; switching
    // cached updates off and setting a blank master field list raise nothing.
    table.Open();
    EXPECT_EQ(MisuseText([&] {
        table.SetCachedUpdates(false);
        table.SetMasterFields(" ");
    }),
        "");
    EXPECT_TRUE(table.Active());
}

TEST_F(EngineTest, EncryptedTablesAskTheSessionForAPassword) {
    TableDefinition definition = GlossaryDefinition();
    definition.Encrypted = true;
    definition.Password = "anahtar kelime";
    {
        RawDirectory directory(dir.Path());
        directory->ReleaseTable(directory->CreateTable("gizli", definition));
        // The default session's passwords are cleared so the opens below begin with no password
        // known.
        engine.DefaultSession().ClearTablePasswords();
    }
    TZOLVEKSession session("Sifreli");
    session.SetSessionName("Sifreli");
    GlossaryTable table(dir.Path(), "gizli");
    table.SetSessionName("Sifreli");
    // Neither OnPassword nor a dialog: the engine refuses the table.
    EXPECT_EQ(CodeOf([&] { table.Open(); }), ZOLVEK_NOTSUFFTABLERIGHTS);

    int dialogs = 0;
    // With no OnPassword handler the dialog hook is called once, adds the password and returns
    // true; the hook is process-wide, so the previous one is restored.
    TPasswordDialog previous = TZOLVEKSession::SetPasswordDialog([&](TZOLVEKSession& asking) {
        ++dialogs;
        asking.AddTablePassword("anahtar kelime");
        return true;
    });
    table.Open();
    EXPECT_EQ(dialogs, 1);
    table.Close();
    TZOLVEKSession::SetPasswordDialog(previous);
    session.ClearTablePasswords();

    // OnPassword comes first; a wrong password and no retry leave the table closed.
    int asked = 0;
    // OnPassword is asked before the dialog; the first answer is wrong, continue_open makes the
    // open ask again, and the second answer opens the table.
    session.OnPassword = [&](TZOLVEKSession& asking, bool& continue_open) {
        ++asked;
        asking.AddTablePassword(asked == 1 ? "yanlis" : "anahtar kelime");
        continue_open = true;
    };
    table.Open();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(table.Active());
}

TEST_F(EngineTest, EngineErrorsReachTheCallerWithTheirContext) {
    CreateTableIn(dir.Path());
    // Cutting the data file down to 100 bytes makes the open fail inside the engine.
    std::filesystem::resize_file(dir.File("datalar.dat"), 100);
    GlossaryTable table(dir.Path());
    try {
        table.Open();
        FAIL() << "the open went through";
    } catch (const EZOLVEKEngineError& error) {
        EXPECT_EQ(error.ErrorTableName(), "datalar");
        EXPECT_EQ(error.ErrorCode(), error.Code());
        std::string prefix = "ZOLVEK Engine Error # " + std::to_string(error.Code()) + " ";
        EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix);
        EXPECT_EQ(std::string(error.what()),
            FormatEngineMessage(error.Code(), GetErrorMessage(error.Code(), error.Context())));
    }
    // After the failed open the table is closed and detached, and the path's temporary database
    // remains with a use count of 0.
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(engine.DefaultSession().LookupDatabase(dir.Path() + "/")->UseCount(), 0);
}

} // namespace
} // namespace zolvek
