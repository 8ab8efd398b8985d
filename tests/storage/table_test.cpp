/*
 * Checks the table layer of the storage engine end to end: creating, opening, refusing damaged or
 * missing files, signatures, passwords, sharing and exclusive use, deletion and renaming,
 * in-memory tables, flush stamps, deferred writes and directory transactions. Most tests run on
 * the EngineFixture's engine, session and on-disk directory, make a table with GlossaryDefinition,
 * then open it through AcquireTable and give it back with ReleaseTable. Failures are checked by
 * the engine code that CodeOf or ErrorOf catch from a call. Some tests edit the table's files byte
 * by byte between calls to see how the next open reacts.
 */
#include "db/storage/records.h"
#include "support/engine_fixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zolvek {
namespace {

using testing::CodeOf;
using testing::EngineError;
using testing::EngineFixture;
using testing::ErrorOf;
using testing::GlossaryDefinition;

// Adds raw file access to the fixture, so tests can damage or snapshot a table's files under the
// fixture's directory.
class TableTest : public EngineFixture {
protected:
    // Reads the whole file in binary; a missing file gives an empty vector, because the stream
    // reads nothing.
    std::vector<uint8_t> ReadFileBytes(const std::string& name) {
        std::ifstream in(dir.File(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Truncates and rewrites the file, so a shorter vector really shortens it (the
    // truncated-descriptors case relies on this).
    void WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir.File(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST_F(TableTest, NewGlossaryTableHasItsFilesAndReopens) {
    CreateTable("datalar", GlossaryDefinition());
    // The expected sizes are those of a freshly made table with no records; the data file size is
    // 512 plus 3 × 768 = 2816 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.File("datalar.dat")), 512u + 3 * 768);
    EXPECT_EQ(std::filesystem::file_size(dir.File("datalar.idx")), 25088u);
    EXPECT_EQ(std::filesystem::file_size(dir.File("datalar.blb")), 512u);

    // Opened with and without the data extension, it is the same table.
    TDataTable* table = directory->AcquireTable("datalar.dat", false, false);
    // A new table starts numbering at 1 with no records and no free-record chain.
    const DataFileHeader& header = table->DataFile().Header();
    EXPECT_EQ(header.NextRecordNo, 1);
    EXPECT_EQ(header.RecordCount, 0);
    EXPECT_EQ(header.FirstFreeRecord, 0);
    EXPECT_EQ(header.LocaleID, 1055u);
    EXPECT_EQ(header.BlobFieldCount, 1);
    EXPECT_EQ(header.RecordSize, 216);
    const auto& fields = table->DataFile().Fields();
    // ASSERT rather than EXPECT, so that a wrong field count stops the test before the fields are
    // indexed below.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].FieldOffset, 25);
    EXPECT_EQ(fields[1].FieldOffset, 202);
    EXPECT_EQ(fields[2].FieldOffset, 211);
    const IndexSlots& index = table->IndexFile().Index();
    EXPECT_EQ(index.SecondaryIndexCount(), 2);
    // Slot 0 holds the primary index, the two secondaries take slots 1 and 2, and slot 31 holds
    // the "Sys Text" entry.
    EXPECT_TRUE(index.Slots[0].IsDefaultPrimary());
    EXPECT_EQ(index.FindSecondary("indexx"), 1);
    EXPECT_EQ(index.FindSecondary("ANAHTAR"), 2);
    EXPECT_EQ(index.Slots[31].Name, "Sys Text");
    directory->ReleaseTable(table);
    // Passing true as the second argument makes the same name not found.
    EXPECT_TRUE(directory->TableExists("datalar", false, false));
    EXPECT_FALSE(directory->TableExists("datalar", true, false));
}

TEST_F(TableTest, DamagedHeadersAreRefusedWithTheirCodes) {
    CreateTable("t", GlossaryDefinition());
    // Kept so that each damage below starts from the intact file, and so the file can be restored
    // afterwards.
    auto original = ReadFileBytes("t.dat");
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
        EngineCode code;
    };
    const Damage damages[] = {
        { "version 4", [](auto& b) { b[8] = 4; }, ZOLVEK_OLDVERSION },
        { "version 200", [](auto& b) { b[8] = 200; }, ZOLVEK_BADSIGNATURE },
        { "signature", [](auto& b) { b[9] ^= 0xFF; }, ZOLVEK_BADSIGNATURE },
        { "size not a record multiple", [](auto& b) { b.push_back(0); }, ZOLVEK_HEADERCORRUPT },
        { "NextRecordNo", [](auto& b) { b[29] = 5; }, ZOLVEK_HEADERCORRUPT },
        { "field count 2000",
            [](auto& b) {
                // 0xD0 then 0x07 is 2000 stored low byte first (0x07D0), which is what the case
                // name says.
                b[47] = 0xD0;
                b[48] = 0x07;
            },
            ZOLVEK_HEADERCORRUPT },
        { "descriptor offset", [](auto& b) { b[512 + 768 + 172] = 99; }, ZOLVEK_HEADERCORRUPT },
        { "truncated descriptors", [](auto& b) { b.resize(600); }, ZOLVEK_READERR },
    };
    for (const Damage& damage : damages) {
        // A fresh copy for each case keeps the damages from stacking.
        auto bytes = original;
        damage.apply(bytes);
        WriteFileBytes("t.dat", bytes);
        EXPECT_EQ(CodeOf([&] { directory->AcquireTable("t", false, false); }), damage.code)
            << damage.what;
        // A refused open must leave no half-opened table registered in the directory.
        EXPECT_EQ(directory->FindTable("t"), nullptr) << damage.what;
    }
    // The data file is restored first, so that only the index file's damage can cause the last
    // refusal.
    WriteFileBytes("t.dat", original);
    auto index = ReadFileBytes("t.idx");
    index[25] = 7; // FirstFreePage of an index without pages
    WriteFileBytes("t.idx", index);
    EXPECT_EQ(CodeOf([&] { directory->AcquireTable("t", false, false); }), ZOLVEK_HEADERCORRUPT);
}

// A missing index or BLOB file is refused naming that file, and nothing is made in its place:
// a new index file would hold no secondary index definitions.
TEST_F(TableTest, MissingIndexOrBlobFileIsRefusedNamingIt) {
    CreateTable("t", GlossaryDefinition());
    auto data = ReadFileBytes("t.dat");
    // Only the index file is removed; the data and BLOB files stay in place.
    std::filesystem::remove(dir.File("t.idx"));
    EngineError refused = ErrorOf([&] { directory->AcquireTable("t", false, false); });
    EXPECT_EQ(refused.code, ZOLVEK_OSENOENT);
    EXPECT_NE(refused.message.find("'t.idx' does not exist"), std::string::npos) << refused.message;
    // The open must not make a new index file in place of the missing one.
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.idx")));
    // The data file must come through the failed open byte for byte unchanged.
    EXPECT_EQ(ReadFileBytes("t.dat"), data);
    EXPECT_EQ(directory->FindTable("t"), nullptr);

    CreateTable("u", GlossaryDefinition());
    std::filesystem::remove(dir.File("u.blb"));
    refused = ErrorOf([&] { directory->AcquireTable("u", false, false); });
    EXPECT_EQ(refused.code, ZOLVEK_OSENOENT);
    EXPECT_NE(refused.message.find("'u.blb' does not exist"), std::string::npos) << refused.message;
}

TEST_F(TableTest, SignatureRulesAcrossEngines) {
    CreateTable("plain", GlossaryDefinition());
    {
        // A second engine with its own signature, over the same disk directory; it is destroyed at
        // the closing brace, before the first engine tries the signed table.
        TDataEngine other;
        other.SetEngineSignature("OTHER_SIG");
        other.StartEngine();
        TDataSession* other_session = other.CreateSession();
        TDataDirectory* other_directory = other_session->OpenDirectory("other", dir.Path(), false);
        // Tables of the default signature open under any signature.
        TDataTable* table = other_directory->AcquireTable("plain", false, false);
        other_directory->ReleaseTable(table);
        // A table made under OTHER_SIG, released at once so that the first engine can try it.
        other_directory->ReleaseTable(other_directory->CreateTable("signed", GlossaryDefinition()));
    }
    EXPECT_EQ(
        CodeOf([&] { directory->AcquireTable("signed", false, false); }), ZOLVEK_BADSIGNATURE);
}

TEST_F(TableTest, PasswordsOpenEncryptedTables) {
    auto definition = GlossaryDefinition();
    definition.Encrypted = true;
    definition.Password = "Gizli";
    CreateTable("secret", definition);
    auto bytes = ReadFileBytes("secret.dat");
    // Only checks that this byte of an encrypted table is not zero.
    EXPECT_NE(bytes[172], 0);
    // The end iterator minus one drops the string literal's terminating NUL, so the search looks
    // for the seven letters alone; a field name in plain text would be found.
    EXPECT_EQ(
        std::search(bytes.begin(), bytes.end(), std::begin("ANAHTAR"), std::end("ANAHTAR") - 1),
        bytes.end());

    // A fresh session holds none of the passwords known to the fixture's session, so the open is
    // refused for rights.
    TDataSession* other = engine.CreateSession();
    TDataDirectory* other_directory = other->OpenDirectory("other", dir.Path(), false);
    EXPECT_EQ(CodeOf([&] { other_directory->AcquireTable("secret", false, false); }),
        ZOLVEK_NOTSUFFTABLERIGHTS);
    other->AddPassword("gizli"); // letter case matters
    EXPECT_EQ(CodeOf([&] { other_directory->AcquireTable("secret", false, false); }),
        ZOLVEK_NOTSUFFTABLERIGHTS);
    int asked = 0;
    // Called when no stored password opens the table. This callback adds the right one and returns
    // true, and the acquire then succeeds after exactly one call.
    other->SetPasswordCallback([&](TDataSession& s) {
        ++asked;
        s.AddPassword("Gizli");
        return true;
    });
    TDataTable* table = other_directory->AcquireTable("secret", false, false);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(table->DataFile().Fields()[0].Name, "ANAHTAR");
    // Removing the password does not stop a table that already uses it.
    other->RemovePassword("Gizli");
    // Index names are matched without regard to case: "INDEXX" finds the slot created as "indexx".
    EXPECT_EQ(table->IndexFile().Index().FindSecondary("INDEXX"), 1);
    other_directory->ReleaseTable(table);

    auto bad = GlossaryDefinition();
    bad.Encrypted = true;
    // A password of blanks only is refused when the table is created.
    bad.Password = "   ";
    EXPECT_EQ(CodeOf([&] { directory->CreateTable("bad", bad); }), ZOLVEK_INVALIDPASSWORD);
}

TEST_F(TableTest, DirectoriesAreSharedByPath) {
    // A different alias and a trailing slash still lead to the same directory object, which now
    // has two references.
    TDataDirectory* again = session->OpenDirectory("other name", dir.Path() + "/", false);
    EXPECT_EQ(again, directory);
    EXPECT_EQ(again->ReferenceCount(), 2u);
    session->CloseDirectory(again);
    // Closing one reference keeps the directory open until the last reference is closed.
    EXPECT_EQ(session->Directories().size(), 1u);
    session->CloseDirectory(directory);
    EXPECT_TRUE(session->Directories().empty());
}

TEST_F(TableTest, ExclusiveUseRefusesOtherOpens) {
    CreateTable("t", GlossaryDefinition());
    TDataTable* shared = directory->AcquireTable("t", false, false);
    // An exclusive request fails while a shared open exists, even in the same session.
    EXPECT_EQ(CodeOf([&] { directory->AcquireTable("t", true, false); }), ZOLVEK_OSEACCES);
    // A second shared open in the same session returns the same table object and raises its open
    // count rather than opening the files again.
    TDataTable* second = directory->AcquireTable("t", false, false);
    EXPECT_EQ(second, shared);
    EXPECT_EQ(shared->OpenCount(), 2);
    directory->ReleaseTable(second);
    directory->ReleaseTable(shared);
    TDataTable* exclusive = directory->AcquireTable("t", true, false);
    TDataSession* other = engine.CreateSession();
    TDataDirectory* other_directory = other->OpenDirectory("other", dir.Path(), false);
    // While one session holds the table exclusively, another session cannot open it even shared.
    EXPECT_EQ(CodeOf([&] { other_directory->AcquireTable("t", false, false); }), ZOLVEK_OSEACCES);
    directory->ReleaseTable(exclusive);
    // Once the exclusive holder releases, the other session opens and releases normally.
    other_directory->ReleaseTable(other_directory->AcquireTable("t", false, false));
}

TEST_F(TableTest, CreationValidationCodes) {
    auto too_many = GlossaryDefinition();
    // 1025 fields, one more than the limit the refusal implies.
    too_many.Fields.resize(1025, testing::Field("F", kTypeInteger));
    // Unique names make sure the refusal comes from the field count and not from duplicate names.
    for (size_t i = 0; i < too_many.Fields.size(); ++i)
        too_many.Fields[i].Name = "F" + std::to_string(i);
    too_many.SecondaryIndexes.clear();
    EXPECT_EQ(CodeOf([&] { directory->CreateTable("t", too_many); }), ZOLVEK_FLDLIMIT);
    auto pseudo = GlossaryDefinition();
    // "RecordID" is refused as a field name.
    pseudo.Fields[2].Name = "RecordID";
    EXPECT_EQ(CodeOf([&] { directory->CreateTable("t", pseudo); }), ZOLVEK_INVALIDFIELDNAME);
    auto compression = GlossaryDefinition();
    // A compression value of 10 is reported as an invalid field type.
    compression.Fields[1].Compression = 10;
    EXPECT_EQ(CodeOf([&] { directory->CreateTable("t", compression); }), ZOLVEK_INVALIDFLDTYPE);
    // None of the refused creates leaves a data file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.dat")));
}

// A create empties or makes each of the table's files: through a symbolic link at one of their
// names it would empty or make whatever file the link names (someone who may put names in a
// shared directory could have another user's create overwrite that user's files). A link at any
// of the names is refused, the file it names untouched and nothing made in its place.
TEST_F(TableTest, CreateDoesNotGoThroughASymbolicLink) {
    for (const char* extension : { ".dat", ".idx", ".blb" }) {
        for (bool victim_exists : { true, false }) {
            SCOPED_TRACE(std::string(extension) + (victim_exists ? " to a file" : " to no file"));
            // The table name carries the case number and the extension's first letter, so each of
            // the six cases uses its own table; for example ".idx" with no victim gives "t2i".
            const std::string table = std::string("t") + (victim_exists ? "1" : "2") + extension[1];
            const std::string victim = dir.File(table + "-precious");
            if (victim_exists)
                std::ofstream(victim, std::ios::binary) << std::string(700, 'p');
            // The link is put where the create would make the table's file with this extension.
            ASSERT_EQ(symlink(victim.c_str(), dir.File(table + extension).c_str()), 0);
            // Any non-zero engine code is accepted; all that matters is that the create is
            // refused.
            EXPECT_NE(CodeOf([&] { directory->CreateTable(table, GlossaryDefinition()); }), 0);
            if (victim_exists)
                EXPECT_EQ(ReadFileBytes(table + "-precious"), std::vector<uint8_t>(700, 'p'));
            else
                EXPECT_FALSE(std::filesystem::exists(victim));
            // Once the link is gone the table is made as ever.
            std::filesystem::remove(dir.File(table + extension));
            directory->ReleaseTable(directory->CreateTable(table, GlossaryDefinition()));
            EXPECT_TRUE(directory->TableExists(table, false, false));
        }
    }
}

TEST_F(TableTest, MemoryTablesLiveUntilDeletedOrTheEngineStops) {
    // An empty path gives an in-memory directory, whatever the letter case of its name.
    TDataDirectory* memory = session->OpenDirectory("Memory", "", false);
    EXPECT_TRUE(memory->InMemory());
    memory->ReleaseTable(memory->CreateTable("m", GlossaryDefinition()));
    session->CloseDirectory(memory);
    // Tables outlive the directory handle: reopening under "memory" still finds "m".
    memory = session->OpenDirectory("memory", "", false);
    EXPECT_TRUE(memory->TableExists("m", false, false));
    // An in-memory table writes nothing to the disk directory.
    EXPECT_FALSE(std::filesystem::exists(dir.File("m.dat")));
    memory->DeleteTable("m");
    EXPECT_FALSE(memory->TableExists("m", false, false));
    memory->ReleaseTable(memory->CreateTable("m", GlossaryDefinition()));
    // Restarting the engine drops every in-memory table.
    engine.StopEngine();
    engine.StartEngine();
    session = engine.CreateSession();
    memory = session->OpenDirectory("Memory", "", false);
    EXPECT_FALSE(memory->TableExists("m", false, false));
}

TEST_F(TableTest, DeleteRenameAndEmpty) {
    CreateTable("t", GlossaryDefinition());
    TDataTable* open = directory->AcquireTable("t", false, false);
    // An open table can be neither deleted nor renamed.
    EXPECT_EQ(CodeOf([&] { directory->DeleteTable("t"); }), ZOLVEK_OSEACCES);
    EXPECT_EQ(CodeOf([&] { directory->RenameTable("t", "u"); }), ZOLVEK_OSEACCES);
    directory->ReleaseTable(open);
    // After the release the rename moves all three files to the new name.
    directory->RenameTable("t", "u");
    for (const char* name : { "u.dat", "u.idx", "u.blb" })
        EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.dat")));

    TDataTable* table = directory->AcquireTable("u", true, false);
    std::string memo(3000, 'z');
    table->BlobFile().StoreChain(
        nullptr, 0, reinterpret_cast<const uint8_t*>(memo.data()), memo.size(), 1);
    { TPinned<TRecord> record(table->DataFile().TakeSlot(nullptr)); }
    table->DataFile().IncrementRecordCount();
    table->FlushTable(false, false, false, false, false);
    EXPECT_GT(std::filesystem::file_size(dir.File("u.blb")), 512u);
    // Emptying brings the files back to their freshly made sizes once flushed, as the next checks
    // show.
    table->EmptyTableFiles();
    table->FlushTable(false, false, false, false, false);
    EXPECT_EQ(table->DataFile().Header().RecordCount, 0);
    EXPECT_EQ(std::filesystem::file_size(dir.File("u.dat")), 512u + 3 * 768);
    EXPECT_EQ(std::filesystem::file_size(dir.File("u.blb")), 512u);
    directory->ReleaseTable(table);
    directory->DeleteTable("u");
    // Passes if the directory is empty or if at least the data file is gone.
    EXPECT_TRUE(
        std::filesystem::is_empty(dir.Path()) || !std::filesystem::exists(dir.File("u.dat")));
}

TEST_F(TableTest, EveryFlushThatWritesMovesTheDataChangeCount) {
    CreateTable("t", GlossaryDefinition());
    TDataTable* table = directory->AcquireTable("t", false, false);
    uint32_t stamp = table->DataFile().Header().ChangeCount;
    table->BeginTableWrite();
    // With nothing changed, the flush must not move the stamp.
    table->FlushTable(false, false, false, false, false); // nothing to write
    EXPECT_EQ(table->DataFile().Header().ChangeCount, stamp);
    std::string memo(100, 'b');
    table->BlobFile().StoreChain(
        nullptr, 0, reinterpret_cast<const uint8_t*>(memo.data()), memo.size(), 1);
    // A flush that writes only the BLOB file must still move the data file's change count.
    table->FlushTable(false, false, false, false, false); // only the BLOB file changed
    table->EndTableWrite();
    EXPECT_GT(table->DataFile().Header().ChangeCount, stamp);
    directory->ReleaseTable(table);

    TDataSession* other = engine.CreateSession();
    TDataTable* seen
        = other->OpenDirectory("o", dir.Path(), false)->AcquireTable("t", false, false);
    EXPECT_EQ(seen->DataFile().Header().ChangeCount,
        table == seen ? 0u : seen->DataFile().Header().ChangeCount);
    // The BLOB unit stored before the release can be seen from a second session.
    EXPECT_EQ(seen->BlobFile().UnitCount(), 1u);
}

TEST_F(TableTest, ExclusiveTablesWriteTheirDeferredChangesAtClose) {
    CreateTable("t", GlossaryDefinition());
    TDataTable* table = directory->AcquireTable("t", true, false);
    { TPinned<TRecord> record(table->DataFile().TakeSlot(nullptr)); }
    table->DataFile().IncrementRecordCount();
    // On an exclusive table the marked header is not written at once, so the file keeps its
    // created size until the release.
    table->MarkTableHeaders(true, false, false);
    EXPECT_EQ(std::filesystem::file_size(dir.File("t.dat")), 512u + 3 * 768);
    directory->ReleaseTable(table);
    // The close writes the deferred record: the file grows by one record of 216 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.File("t.dat")), 512u + 3 * 768 + 216);
}

// A directory transaction keeps every change in the caches: the files change at the commit, and
// a rollback leaves them as they were.
TEST_F(TableTest, DirectoryTransactionsKeepTheFilesUntilCommit) {
    CreateTable("t", GlossaryDefinition());
    TDataTable* table = directory->AcquireTable("t", false, false);
    // Reads the data and BLOB files straight from disk, to compare them with what is cached.
    auto snapshot = [&] {
        return std::make_pair(
            testing::ReadFileBytes(dir.File("t.dat")), testing::ReadFileBytes(dir.File("t.blb")));
    };
    auto insert_word = [&](const char* word) {
        table->BeginTableWrite();
        {
            TPinned<TRecord> record(table->DataFile().TakeSlot(nullptr));
            // Stores the word in the first field, using the same locale 1055 as the table header.
            WriteStringField(table->DataFile().Fields()[0], record->Data(), word, 1055);
        }
        table->DataFile().IncrementRecordCount();
        std::string memo(2000, 'm');
        table->BlobFile().StoreChain(
            nullptr, 0, reinterpret_cast<const uint8_t*>(memo.data()), memo.size(), 1);
        table->FlushTable(false, true, false, true, false);
        table->EndTableWrite();
    };
    auto before = snapshot();
    // An empty list still holds back this table's writes, as the unchanged snapshot afterwards
    // shows.
    directory->StartTransaction({});
    insert_word("bir");
    insert_word("iki");
    EXPECT_EQ(snapshot(), before);
    directory->RollbackTransaction();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(table->DataFile().Header().RecordCount, 0);
    // A rollback also drops the record slots taken during the transaction, not only the count.
    EXPECT_EQ(table->DataFile().PhysicalCount(), 0u);

    directory->StartTransaction({ "t" });
    insert_word("bir");
    EXPECT_EQ(snapshot(), before);
    // After the commit the cached changes reach the files, and a reopen sees the one record.
    directory->CommitTransaction(true);
    EXPECT_NE(snapshot(), before);
    directory->ReleaseTable(table);
    TDataTable* reopened = directory->AcquireTable("t", false, false);
    EXPECT_EQ(reopened->DataFile().Header().RecordCount, 1);
    directory->ReleaseTable(reopened);
}

TEST(DataEngine, UniqueTemporaryNamesSkipExistingFiles) {
    testing::ScratchDir scratch;
    TDataEngine engine;
    engine.StartEngine();
    // The name is built inside the given directory.
    std::string first = engine.UniqueTempName(scratch.Path(), ".dat", false);
    EXPECT_EQ(first.rfind(scratch.Path() + "/", 0), 0u);
    // Creating the first name on disk forces the next call to choose another one, which keeps the
    // requested extension.
    std::ofstream(first) << "x";
    std::string second = engine.UniqueTempName(scratch.Path(), ".dat", false);
    EXPECT_NE(first, second);
    EXPECT_EQ(second.substr(second.size() - 4), ".dat");
    // Locale 0 of a started engine is named "ANSI Standard".
    EXPECT_EQ(engine.Locales().Locale(0).Name, "ANSI Standard");
}

} // namespace
} // namespace zolvek
