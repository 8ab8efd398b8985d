// The engine component's events. Compression and cipher: handlers that replace zlib and Blowfish
// for the tables of the process, what the files then hold, and how the engine falls back on its
// own routines when a handler declines or none is assigned. Record changes: the triggers with
// the session, database and record they hand over, and the error events' fail, abort, retry.
#include "components_fixture.h"

#include "db/components/component_errors.h"
#include "db/components/record_dataset.h"
#include "db/dataset/dataset_errors.h"
#include "db/storage/blob_file.h"
#include "db/storage/cipher.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zolvek {
namespace {

using namespace zolvek::testing;

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end())
        != haystack.end();
}

Bytes Prefix(const Bytes& bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
}

// A memo long enough for three 512-byte blocks, and not the same from one block to the next.
std::string MemoText() {
    std::string text;
    for (int line = 0; text.size() < 1400; ++line)
        text += "satir " + std::to_string(line) + ": kelimenin gizli anlami burada yazili. ";
    return text;
}

// The test's "compression": a marker with the level, then the value reversed, every byte
// flipped. Reversible, and nothing like a zlib stream.
Bytes Pack(const uint8_t* data, size_t size, int level) {
    Bytes out = { 'Z', 'Q', uint8_t(level) };
    for (size_t i = size; i > 0; --i)
        out.push_back(uint8_t(data[i - 1] ^ 0x5A));
    return out;
}

Bytes Unpack(const uint8_t* data, size_t size) {
    if (size < 3 || data[0] != 'Z' || data[1] != 'Q')
        throw std::runtime_error("not packed by this test");
    Bytes out;
    for (size_t i = size; i > 3; --i)
        out.push_back(uint8_t(data[i - 1] ^ 0x5A));
    return out;
}

// The test's "cipher": CBC over a XOR with 8 bytes folded from the key. Its chaining value lives
// in the state that OnCryptoInit makes, so a missing reset would show.
struct XorCipher {
    std::array<uint8_t, 8> key {};
    std::array<uint8_t, 8> chain {};

    explicit XorCipher(std::span<const uint8_t> material) {
        for (size_t i = 0; i < material.size(); ++i)
            key[i % 8] ^= material[i];
    }
    void Encrypt(uint8_t* blocks, size_t size) {
        for (size_t at = 0; at < size; at += 8) {
            for (size_t i = 0; i < 8; ++i)
                blocks[at + i] ^= key[i] ^ chain[i];
            std::copy_n(blocks + at, 8, chain.begin());
        }
    }
    void Decrypt(uint8_t* blocks, size_t size) {
        for (size_t at = 0; at < size; at += 8) {
            std::array<uint8_t, 8> cipher;
            std::copy_n(blocks + at, 8, cipher.begin());
            for (size_t i = 0; i < 8; ++i)
                blocks[at + i] ^= key[i] ^ chain[i];
            chain = cipher;
        }
    }
};

// What the handlers saw.
struct Calls {
    std::vector<Bytes> compressed; // the plain values handed to OnCompress
    std::vector<int> levels;
    std::vector<Bytes> decompressed; // the stored bytes handed to OnDecompress
    std::vector<Bytes> keys;
    int encrypts = 0;
    int decrypts = 0;
    int resets = 0;
};

// The engine is the process's: every test leaves it inactive and without handlers.
class EngineEventsTest : public ComponentsTest {
protected:
    TZOLVEKEngine& engine = TZOLVEKEngine::Engine();
    Calls calls;

    void SetUp() override { engine.SetActive(false); }
    void TearDown() override {
        engine.SetActive(false);
        ClearHandlers();
    }

    void ClearHandlers() {
        engine.SetOnCompress(nullptr);
        engine.SetOnDecompress(nullptr);
        engine.SetOnCryptoInit(nullptr);
        engine.SetOnEncryptBlock(nullptr);
        engine.SetOnDecryptBlock(nullptr);
        engine.SetOnCryptoReset(nullptr);
    }

    // Handlers that pack with Pack/Unpack when `handles`, and otherwise only look.
    void SetPackingHandlers(bool handles) {
        engine.SetOnCompress([this, handles](TZOLVEKEngine&, const uint8_t* data, size_t size,
                                 int level, Bytes& out) {
            calls.compressed.emplace_back(data, data + size);
            calls.levels.push_back(level);
            if (handles)
                out = Pack(data, size, level);
            return handles;
        });
        engine.SetOnDecompress(
            [this, handles](TZOLVEKEngine&, const uint8_t* data, size_t size, Bytes& out) {
                calls.decompressed.emplace_back(data, data + size);
                if (handles)
                    out = Unpack(data, size);
                return handles;
            });
    }

    // OnCryptoInit always keys the XOR cipher; the block handlers do the work when `handles`.
    void SetCipherHandlers(bool handles) {
        engine.SetOnCryptoInit(
            [this](TZOLVEKEngine&, std::span<const uint8_t> key, TCipherState& context) {
                calls.keys.emplace_back(key.begin(), key.end());
                context = std::make_shared<XorCipher>(key);
                return true;
            });
        engine.SetOnEncryptBlock(
            [this, handles](TZOLVEKEngine&, TCipherState& context, uint8_t* blocks, size_t size) {
                ++calls.encrypts;
                EXPECT_EQ(size % 8, 0u);
                if (handles)
                    static_cast<XorCipher*>(context.get())->Encrypt(blocks, size);
                return handles;
            });
        engine.SetOnDecryptBlock(
            [this, handles](TZOLVEKEngine&, TCipherState& context, uint8_t* blocks, size_t size) {
                ++calls.decrypts;
                EXPECT_EQ(size % 8, 0u);
                if (handles)
                    static_cast<XorCipher*>(context.get())->Decrypt(blocks, size);
                return handles;
            });
        engine.SetOnCryptoReset([this](TZOLVEKEngine&, TCipherState& context) {
            ++calls.resets;
            static_cast<XorCipher*>(context.get())->chain = {};
            return true;
        });
    }

    // Appends one glossary record with a memo and closes the table and the engine, so that
    // everything is on disk.
    void WriteRecord(const std::string& path, const std::string& table_name,
        const std::string& word, const std::string& memo) {
        GlossaryTable table(path, table_name);
        table.Open();
        table.Append();
        table.word->SetAsString(word);
        table.letter->SetAsString(word.substr(0, 1));
        table.explanation->SetAsString(memo);
        table.Post();
        table.Close();
        engine.SetActive(false);
    }

    // The memo of the first record of a table opened afresh.
    std::string ReadMemo(const std::string& path, const std::string& table_name) {
        GlossaryTable table(path, table_name);
        table.Open();
        table.First();
        return table.explanation->AsString();
    }
};

TEST_F(EngineEventsTest, HandlersChangeOnlyWhileTheEngineIsInactive) {
    const std::vector<std::pair<const char*, std::function<void()>>> setters = {
        { "OnCompress", [&] { engine.SetOnCompress(nullptr); } },
        { "OnDecompress", [&] { engine.SetOnDecompress(nullptr); } },
        { "OnCryptoInit", [&] { engine.SetOnCryptoInit(nullptr); } },
        { "OnEncryptBlock", [&] { engine.SetOnEncryptBlock(nullptr); } },
        { "OnDecryptBlock", [&] { engine.SetOnDecryptBlock(nullptr); } },
        { "OnCryptoReset", [&] { engine.SetOnCryptoReset(nullptr); } },
    };
    SetPackingHandlers(true);
    SetCipherHandlers(true);
    engine.SetActive(true);
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MisuseText(set), kEngineActive);
    }
    EXPECT_TRUE(engine.OnCompress());
    EXPECT_TRUE(engine.OnCryptoReset());
    engine.SetActive(false);
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MisuseText(set), "");
    }
    EXPECT_FALSE(engine.OnCompress());
    EXPECT_FALSE(engine.OnDecompress());
    EXPECT_FALSE(engine.OnCryptoInit());
    EXPECT_FALSE(engine.OnEncryptBlock());
    EXPECT_FALSE(engine.OnDecryptBlock());
    EXPECT_FALSE(engine.OnCryptoReset());
}

// A compressed memo goes through OnCompress and OnDecompress; what the BLOB file holds is the
// handler's result when it does the work, and zlib's when it declines.
TEST_F(EngineEventsTest, CompressionHandlersStoreTheirOwnBytesOrLeaveItToZlib) {
    const std::string text = MemoText();
    const Bytes plain = BytesOf(text);
    const Bytes packed = Pack(plain.data(), plain.size(), 6);
    const Bytes deflated = CompressBlobValue(plain.data(), plain.size(), 6, "datalar");
    struct Case {
        const char* name;
        bool handles;
        const Bytes& stored;
        const Bytes& not_stored;
    };
    const Case cases[] = {
        { "the handlers pack", true, packed, deflated },
        { "the handlers decline", false, deflated, packed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        calls = {};
        SetPackingHandlers(c.handles);
        TableDefinition definition = GlossaryDefinition();
        definition.Fields[1].Compression = 6;
        CreateTableIn(scratch.Path(), "datalar", definition);
        WriteRecord(scratch.Path(), "datalar", "kelime", text);

        ASSERT_FALSE(calls.compressed.empty());
        for (size_t i = 0; i < calls.compressed.size(); ++i) {
            EXPECT_EQ(calls.compressed[i], plain);
            EXPECT_EQ(calls.levels[i], 6);
        }
        const Bytes file = ReadFileBytes(scratch.File("datalar.blb"));
        EXPECT_TRUE(Contains(file, Prefix(c.stored, 64)));
        EXPECT_FALSE(Contains(file, Prefix(c.not_stored, 64)));

        EXPECT_EQ(ReadMemo(scratch.Path(), "datalar"), text);
        ASSERT_FALSE(calls.decompressed.empty());
        EXPECT_EQ(calls.decompressed.back(), c.stored);
        engine.SetActive(false);

        // Without handlers the engine reads with zlib: only zlib's bytes read back.
        ClearHandlers();
        if (c.handles)
            EXPECT_EQ(CodeOf([&] { ReadMemo(scratch.Path(), "datalar"); }), ZOLVEK_UNCOMPRESS);
        else
            EXPECT_EQ(ReadMemo(scratch.Path(), "datalar"), text);
        engine.SetActive(false);
    }
}

// A handler that throws, or that does the work and leaves nothing, fails the write with 15001
// and the read with 15002.
TEST_F(EngineEventsTest, FailingCompressionHandlersReportTheEngineCodes) {
    const std::string text = MemoText();
    enum Fault { Throws, LeavesNothing };
    struct Case {
        const char* name;
        bool on_write;
        Fault fault;
        EngineCode code;
    };
    const Case cases[] = {
        { "OnCompress throws", true, Throws, ZOLVEK_COMPRESS },
        { "OnCompress leaves nothing", true, LeavesNothing, ZOLVEK_COMPRESS },
        { "OnDecompress throws", false, Throws, ZOLVEK_UNCOMPRESS },
        { "OnDecompress leaves nothing", false, LeavesNothing, ZOLVEK_UNCOMPRESS },
    };
    int faulty_calls = 0;
    auto faulty = [&](Fault fault, Bytes& out) {
        ++faulty_calls;
        if (fault == Throws)
            throw std::runtime_error("handler failed");
        out.clear();
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        faulty_calls = 0;
        SetPackingHandlers(true);
        if (c.on_write)
            engine.SetOnCompress([&](TZOLVEKEngine&, const uint8_t*, size_t, int, Bytes& out) {
                return faulty(c.fault, out);
            });
        TableDefinition definition = GlossaryDefinition();
        definition.Fields[1].Compression = 6;
        CreateTableIn(scratch.Path(), "datalar", definition);
        if (c.on_write) {
            GlossaryTable table(scratch.Path());
            table.Open();
            table.Append();
            table.word->SetAsString("kelime");
            table.explanation->SetAsString(text);
            EXPECT_EQ(CodeOf([&] { table.Post(); }), c.code);
            table.Cancel();
            EXPECT_EQ(table.RecordCount(), 0);
        } else {
            WriteRecord(scratch.Path(), "datalar", "kelime", text);
            engine.SetOnDecompress([&](TZOLVEKEngine&, const uint8_t*, size_t, Bytes& out) {
                return faulty(c.fault, out);
            });
            EXPECT_EQ(CodeOf([&] { ReadMemo(scratch.Path(), "datalar"); }), c.code);
        }
        EXPECT_EQ(faulty_calls, 1);
        engine.SetActive(false);
        ClearHandlers();
    }
}

// An encrypted table made, written, closed and read again under the cipher handlers. When the
// block handlers do the work the files hold their output (the password check block included,
// so Blowfish no longer opens the table); when they decline, Blowfish keyed with the same
// digest does, and the table is an ordinary encrypted one.
TEST_F(EngineEventsTest, CipherHandlersEncipherTheTableOrLeaveItToBlowfish) {
    const std::string text = "Bu kelimenin gizli anlami: yalnizca parolayi bilen okur.";
    const TDigest key = DigestText("parola");
    auto decipher_blocks = [&](const Bytes& file, bool with_handler_cipher) {
        // The BLOB file: a 512-byte header, then 512-byte blocks, each enciphered on its own.
        Bytes plain;
        for (size_t at = 0; at + 512 <= file.size(); at += 512) {
            Bytes block(file.begin() + at, file.begin() + at + 512);
            if (with_handler_cipher)
                XorCipher(key).Decrypt(block.data(), block.size());
            else
                TBlowfishContext(key).DecryptBuffer(block.data(), block.size());
            plain.insert(plain.end(), block.begin(), block.end());
        }
        return plain;
    };
    struct Case {
        const char* name;
        bool handles;
    };
    const Case cases[]
        = { { "the block handlers encipher", true }, { "the block handlers decline", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        calls = {};
        SetCipherHandlers(c.handles);
        TableDefinition definition = GlossaryDefinition();
        definition.Encrypted = true;
        definition.Password = "parola";
        CreateTableIn(scratch.Path(), "gizli", definition);
        WriteRecord(scratch.Path(), "gizli", "sifre", text);

        ASSERT_FALSE(calls.keys.empty());
        EXPECT_EQ(calls.keys.front(), Bytes(key.begin(), key.end()));
        EXPECT_GT(calls.encrypts, 0);
        EXPECT_GT(calls.resets, 0);
        const Bytes blobs = ReadFileBytes(scratch.File("gizli.blb"));
        EXPECT_FALSE(Contains(blobs, BytesOf(text)));
        EXPECT_TRUE(Contains(decipher_blocks(blobs, c.handles), BytesOf(text)));
        EXPECT_FALSE(Contains(decipher_blocks(blobs, !c.handles), BytesOf(text)));
        EXPECT_FALSE(Contains(ReadFileBytes(scratch.File("gizli.dat")), BytesOf("sifre")));

        // Read back in a session that is given the password again.
        engine.DefaultSession().Open();
        engine.DefaultSession().AddTablePassword("parola");
        calls.decrypts = 0;
        EXPECT_EQ(ReadMemo(scratch.Path(), "gizli"), text);
        EXPECT_GT(calls.decrypts, 0);
        engine.SetActive(false);

        // Without handlers the engine's Blowfish takes the password only for the second case.
        ClearHandlers();
        engine.DefaultSession().Open();
        engine.DefaultSession().AddTablePassword("parola");
        if (c.handles)
            EXPECT_EQ(
                CodeOf([&] { ReadMemo(scratch.Path(), "gizli"); }), ZOLVEK_NOTSUFFTABLERIGHTS);
        else
            EXPECT_EQ(ReadMemo(scratch.Path(), "gizli"), text);
        engine.SetActive(false);
    }
}

// A handler that declines to key a cipher leaves the password with Blowfish and is not asked
// about its blocks.
TEST_F(EngineEventsTest, DecliningCryptoInitKeepsBlowfish) {
    SetCipherHandlers(true);
    engine.SetOnCryptoInit([&](TZOLVEKEngine&, std::span<const uint8_t> key, TCipherState&) {
        calls.keys.emplace_back(key.begin(), key.end());
        return false;
    });
    TableDefinition definition = GlossaryDefinition();
    definition.Encrypted = true;
    definition.Password = "parola";
    CreateTableIn(dir.Path(), "gizli", definition);
    WriteRecord(dir.Path(), "gizli", "sifre", "Blowfish ile saklanan aciklama metni.");
    EXPECT_FALSE(calls.keys.empty());
    EXPECT_EQ(calls.encrypts, 0);
    EXPECT_EQ(calls.resets, 0);

    ClearHandlers();
    engine.DefaultSession().Open();
    engine.DefaultSession().AddTablePassword("parola");
    EXPECT_EQ(ReadMemo(dir.Path(), "gizli"), "Blowfish ile saklanan aciklama metni.");
}

// ---- Record events ----

class RecordEventsTest : public ComponentsTest {
protected:
    TZOLVEKEngine& engine = TZOLVEKEngine::Engine();

    void TearDown() override {
        for (TEngineTriggerEvent* event : { &engine.BeforeInsertTrigger, &engine.AfterInsertTrigger,
                 &engine.BeforeUpdateTrigger, &engine.AfterUpdateTrigger,
                 &engine.BeforeDeleteTrigger, &engine.AfterDeleteTrigger })
            *event = nullptr;
        engine.OnInsertError = nullptr;
        engine.OnUpdateError = nullptr;
        engine.OnDeleteError = nullptr;
    }
};

// What one trigger saw.
struct Seen {
    std::string event;
    TZOLVEKSession* session;
    TZOLVEKDatabase* database;
    TZOLVEKRecordDataSet* record;
    std::string table;
    std::string word; // ANAHTAR of the record
    std::string old_word; // of the old values; "-" when there are none
    uint32_t number;
    bool modifiable;
};

// The triggers of an append, an edit and a delete through the table component: the session
// component and the temporary database the table uses, one record object for its cursor with
// the table's name and the record's values (old and new for an update, the number of a deleted
// record), writable only before the change; a value set in a before trigger is what is written.
TEST_F(RecordEventsTest, TriggersSeeTheSessionTheDatabaseAndTheRecord) {
    CreateTableIn(dir.Path());
    std::vector<Seen> seen;
    auto watch = [&](const char* name, bool set_letter) {
        return [&seen, name, set_letter](TZOLVEKEngine&, TZOLVEKSession& session,
                   TZOLVEKDatabase& database, TZOLVEKRecordDataSet& record) {
            seen.push_back({ name, &session, &database, &record, record.TableName(),
                record.AsString("anahtar"),
                record.HasOldValues() ? record.OldAsString("ANAHTAR") : "-", record.RecordNumber(),
                record.CanModify() });
            if (set_letter) {
                record.SetAsString("INDEX", "Z");
            } else if (!record.CanModify()) {
                EXPECT_EQ(MisuseText([&] { record.SetAsString("INDEX", "Z"); }), kDataSetReadOnly);
            }
            EXPECT_EQ(MisuseText([&] { record.AsString("YOK"); }),
                FormatDatabaseText(kFieldNotFound, { "YOK" }));
        };
    };
    engine.BeforeInsertTrigger = watch("before insert", true);
    engine.AfterInsertTrigger = watch("after insert", false);
    engine.BeforeUpdateTrigger = watch("before update", false);
    engine.AfterUpdateTrigger = watch("after update", false);
    engine.BeforeDeleteTrigger = watch("before delete", false);
    engine.AfterDeleteTrigger = watch("after delete", false);

    GlossaryTable table(dir.Path());
    table.Open();
    table.Append();
    table.word->SetAsString("kalem");
    table.letter->SetAsString("k");
    table.Post();
    EXPECT_EQ(table.letter->AsString(), "Z"); // set by the before-insert trigger
    const uint32_t number = table.Cursor()->CurrentRecordNumber();
    table.Edit();
    table.word->SetAsString("kalemler");
    table.Post();
    table.Delete();

    struct Expected {
        const char* event;
        const char* word;
        const char* old_word;
        uint32_t number;
        bool modifiable;
    };
    const std::vector<Expected> expected = {
        { "before insert", "kalem", "-", 0, true },
        { "after insert", "kalem", "", number, false },
        { "before update", "kalemler", "kalem", number, true },
        { "after update", "kalemler", "kalem", number, false },
        { "before delete", "kalemler", "-", number, false },
        { "after delete", "", "-", number, false },
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].event);
        EXPECT_EQ(seen[i].event, expected[i].event);
        EXPECT_EQ(seen[i].session, &engine.DefaultSession());
        EXPECT_EQ(seen[i].database, table.Database());
        EXPECT_EQ(seen[i].record, seen[0].record);
        EXPECT_EQ(&seen[i].record->Cursor(), table.Cursor());
        EXPECT_EQ(seen[i].table, "datalar");
        EXPECT_EQ(seen[i].word, expected[i].word);
        EXPECT_EQ(seen[i].old_word, expected[i].old_word);
        if (i > 0) {
            EXPECT_EQ(seen[i].number, expected[i].number);
        }
        EXPECT_EQ(seen[i].modifiable, expected[i].modifiable);
    }
    // Between events the record object holds no record.
    EXPECT_FALSE(seen[0].record->Active());
    EXPECT_EQ(MisuseText([&] { seen[0].record->AsString("ANAHTAR"); }), kTableNotEditing);
}

// A change through a session and a directory that the engine was asked for directly: the
// triggers get wrappers, made once and kept with the engine's objects, which go with them.
TEST_F(RecordEventsTest, TriggersOfAnEngineSessionGetWrappersThatGoWithIt) {
    CreateTableIn(dir.Path());
    std::vector<std::pair<TZOLVEKSession*, TZOLVEKDatabase*>> seen;
    engine.AfterInsertTrigger = [&](TZOLVEKEngine&, TZOLVEKSession& session,
                                    TZOLVEKDatabase& database, TZOLVEKRecordDataSet& record) {
        seen.push_back({ &session, &database });
        EXPECT_EQ(record.AsString("ANAHTAR"), "kalem");
    };
    engine.DefaultSession().Open();
    const size_t sessions = engine.SessionCount();
    TDataSession* raw = engine.Core().CreateSession();
    TDataDirectory* directory = raw->OpenDirectory("ham", dir.Path(), false);
    {
        TDataCursor cursor(*directory, "datalar");
        cursor.OpenTable();
        std::vector<uint8_t> image(cursor.RecordSize());
        for (int i = 0; i < 2; ++i) {
            cursor.InitNewRecord(image.data());
            cursor.WriteFieldValue(
                kGlossaryWord, image.data(), reinterpret_cast<const uint8_t*>("kalem"), 5);
            cursor.InsertRecord(image.data());
        }
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0].first->Handle(), raw);
    EXPECT_EQ(seen[0].second->Handle(), directory);
    EXPECT_EQ(seen[0].second->DatabaseName(), "ham");
    EXPECT_EQ(&seen[0].second->Session(), seen[0].first);
    EXPECT_EQ(engine.FindSessionOf(raw), seen[0].first);
    EXPECT_EQ(engine.SessionCount(), sessions + 1);
    engine.Core().FreeSession(raw);
    EXPECT_EQ(engine.SessionCount(), sessions);
}

// The error events through the table component, for a post of an append or an edit that breaks
// a unique index and for a delete of a record another session is editing: fail raises the
// engine error, abort ends the operation silently (EAbort: the dataset keeps its state and
// values, the table is unchanged), retry runs it again once the handler has removed the cause
// (deleted the record that holds the key, cancelled the other session's edit).
TEST_F(RecordEventsTest, ErrorEventsOfPostsAndDeletesFailAbortOrRetry) {
    TableDefinition definition = GlossaryDefinition();
    definition.SecondaryIndexes[0].Unique = true; // INDEXX
    TZOLVEKSession& session = engine.DefaultSession();
    const uint8_t saved_retries = session.LockRetryCount();
    const uint16_t saved_wait = session.LockWaitTime();
    session.SetLockRetryCount(1);
    session.SetLockWaitTime(10);
    TZOLVEKSession second("Ikinci");
    second.SetSessionName("Ikinci");
    second.SetLockRetryCount(1);
    second.SetLockWaitTime(10);
    enum class Operation { kAppend, kEdit, kDelete };
    const char* operation_names[] = { "append", "edit", "delete" };
    int tables = 0;
    for (Operation operation : { Operation::kAppend, Operation::kEdit, Operation::kDelete }) {
        for (TDataAction action : { daFail, daAbort, daRetry }) {
            SCOPED_TRACE(
                std::string(operation_names[int(operation)]) + " " + std::to_string(action));
            const std::string name = "tekil" + std::to_string(++tables);
            CreateTableIn(dir.Path(), name, definition);
            GlossaryTable table(dir.Path(), name);
            table.Open();
            for (const char* word : { "kalem", "silgi" }) {
                table.Append();
                table.word->SetAsString(word);
                table.Post();
            }
            // Another session edits "silgi", holding its record lock.
            GlossaryTable other(dir.Path(), name);
            other.SetSessionName("Ikinci");
            other.Open();
            other.SetIndexName("INDEXX");
            if (operation == Operation::kDelete) {
                ASSERT_TRUE(other.Locate("ANAHTAR", "silgi", 0));
                other.Edit();
            }
            int calls = 0;
            TEngineErrorEvent handler
                = [&](TZOLVEKEngine&, TZOLVEKSession* from, const std::string& table_name,
                      const EZOLVEKEngineError& error, TDataAction& answer) {
                      ++calls;
                      EXPECT_EQ(from, &session);
                      EXPECT_EQ(table_name, name);
                      EXPECT_EQ(error.Code(),
                          operation == Operation::kDelete ? ZOLVEK_RECLOCKFAILED : ZOLVEK_KEYVIOL);
                      answer = action;
                      if (action != daRetry)
                          return;
                      if (operation == Operation::kDelete) {
                          other.Cancel();
                          return;
                      }
                      ASSERT_TRUE(other.Locate("ANAHTAR", "kalem", 0));
                      other.Delete();
                  };
            engine.OnInsertError = operation == Operation::kAppend ? handler : nullptr;
            engine.OnUpdateError = operation == Operation::kEdit ? handler : nullptr;
            engine.OnDeleteError = operation == Operation::kDelete ? handler : nullptr;
            ASSERT_TRUE(table.Locate("ANAHTAR", "silgi", 0));
            std::string raised;
            try {
                if (operation == Operation::kAppend) {
                    table.Append();
                    table.word->SetAsString("KALEM");
                    table.Post();
                } else if (operation == Operation::kEdit) {
                    table.Edit();
                    table.word->SetAsString("KALEM");
                    table.Post();
                } else {
                    table.Delete();
                }
            } catch (const EZOLVEKEngineError& error) {
                raised = "engine error " + std::to_string(error.Code());
            } catch (const EAbort&) {
                raised = "abort";
            }
            engine.OnInsertError = engine.OnUpdateError = engine.OnDeleteError = nullptr;
            EXPECT_EQ(calls, 1);
            const TDataSetState editing[] = { dsInsert, dsEdit, dsBrowse };
            std::vector<std::string> after = { "kalem", "silgi" };
            if (action == daRetry) {
                EXPECT_EQ(raised, "");
                EXPECT_EQ(table.State(), dsBrowse);
                after = operation == Operation::kAppend
                    ? std::vector<std::string> { "KALEM", "silgi" }
                    : operation == Operation::kEdit ? std::vector<std::string> { "KALEM" }
                                                    : std::vector<std::string> { "kalem" };
            } else {
                const std::string code = std::to_string(
                    operation == Operation::kDelete ? ZOLVEK_RECLOCKFAILED : ZOLVEK_KEYVIOL);
                EXPECT_EQ(raised, action == daFail ? "engine error " + code : "abort");
                EXPECT_EQ(table.State(), editing[int(operation)]);
                if (operation != Operation::kDelete) {
                    EXPECT_EQ(table.word->AsString(), "KALEM");
                    table.Cancel();
                } else {
                    other.Cancel();
                }
            }
            table.SetIndexName("INDEXX");
            EXPECT_EQ(table.Words(), after);
        }
    }
    session.SetLockRetryCount(saved_retries);
    session.SetLockWaitTime(saved_wait);
}
} // namespace
} // namespace zolvek
