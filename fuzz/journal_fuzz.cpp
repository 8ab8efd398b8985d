// A valid glossary table with an arbitrary journal file beside it ("datalar.jnl"): the engine
// opens the table (which plays a hot journal back), reads it and verifies it. Only engine errors
// may leave the engine, and the table files afterwards must be exactly what an independent
// reading of the journal's documented layout says: unchanged when the header's checksum, the
// table's shape or the files do not hold, otherwise every record up to the first one whose
// fields or chained checksum fail written back, and each file cut to its length. A difference
// aborts with "journal applied wrongly".
//
// Input: the journal file. Tables live in a temporary folder (the journal serves files on disk
// only), in /dev/shm when the machine has it; the folder is made once per process and removed at
// exit.
#include "db/base/bytes.h"
#include "db/cursor/cursor.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/glossary_table.h"
#include "db/storage/session.h"
#include "db/storage/table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>

using namespace zolvek;

namespace {

using Bytes = std::vector<uint8_t>;
const char* const kNames[3] = { "datalar.dat", "datalar.idx", "datalar.blb" };
constexpr uint64_t kLargest = uint64_t(64) << 20;

// In one read: byte by byte, the instrumented stream took most of the target's time.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    Bytes bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in)
        abort();
    return bytes;
}

void WriteAll(const std::string& path, const uint8_t* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    if (!out)
        abort();
}

void Insert(TDataCursor& cursor, const std::string& word, const std::string& memo) {
    std::vector<uint8_t> image(cursor.RecordSize());
    cursor.InitNewRecord(image.data());
    cursor.WriteFieldValue(
        kGlossaryWord, image.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
    cursor.WriteFieldValue(
        kGlossaryLetter, image.data(), reinterpret_cast<const uint8_t*>(word.data()), 1);
    cursor.OpenBlobField(kGlossaryExplanation, image.data(), TBlobBuffer::bmWrite);
    cursor.WriteBlobBytes(kGlossaryExplanation, image.data(), 0,
        reinterpret_cast<const uint8_t*>(memo.data()), memo.size());
    cursor.InsertRecord(image.data());
    cursor.CloseBlobField(kGlossaryExplanation, image.data());
}

struct Template {
    std::string folder;
    std::array<Bytes, 3> files;
    uint16_t record_size = 0;
    uint16_t field_count = 0;
    uint32_t index_page_size = 0;
    uint32_t blob_block_size = 0;
};

const Template& TheTemplate() {
    static Template made = [] {
        Template t;
        // A memory file system when there is one: every input rewrites and syncs the table.
        std::string pattern
            = std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp")
            + "/zendo-journal-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        t.folder = pattern;
        // Outlives the template, which is gone by the time exit handlers run.
        static const std::string* const removed_at_exit = new std::string(t.folder);
        std::atexit([] { std::filesystem::remove_all(*removed_at_exit); });
        std::string seed = t.folder + "/seed";
        std::filesystem::create_directories(seed);
        {
            TDataEngine engine;
            engine.StartEngine();
            TDataDirectory* directory = engine.CreateSession()->OpenDirectory("s", seed, false);
            directory->ReleaseTable(directory->CreateTable("datalar", GlossaryDefinition()));
            TDataCursor cursor(*directory, "datalar");
            cursor.OpenTable();
            for (int i = 0; i < 12; ++i)
                Insert(cursor, "kelime" + std::to_string(10 + i), std::string(size_t(i * 90), 'm'));
        }
        for (size_t i = 0; i < 3; ++i)
            t.files[i] = ReadAll(seed + "/" + kNames[i]);
        const Bytes& data = t.files[0];
        t.record_size = LoadU16(data.data() + 45);
        t.field_count = LoadU16(data.data() + 47);
        t.blob_block_size = LoadU32(data.data() + 51);
        t.index_page_size = LoadU32(data.data() + 59);
        return t;
    }();
    return made;
}

uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t count) {
    return uint32_t(crc32(uLong(crc), bytes, uInt(count)));
}

// What the table files must hold after an open with `journal` beside them; `applies` tells
// whether the journal is to be played back at all.
// `too_large`: the playback would make a file larger than this target cares to write.
std::array<Bytes, 3> Expected(
    const Template& t, const uint8_t* journal, size_t size, bool& applies, bool& too_large) {
    std::array<Bytes, 3> files = t.files;
    applies = false;
    too_large = false;
    if (size < 72 || std::memcmp(journal, "ZOLVEKJR", 8) != 0 || LoadU32(journal + 8) != 1
        || LoadU32(journal + 12) != 512 || Crc(0, journal, 64) != LoadU32(journal + 64))
        return files;
    uint64_t seed = LoadU64(journal + 16);
    std::array<uint64_t, 3> length { LoadU64(journal + 24), LoadU64(journal + 32),
        LoadU64(journal + 40) };
    for (uint64_t l : length) {
        if (l > (uint64_t(1) << 48))
            return files;
    }
    if (seed == 0 || journal[48] != 7 || LoadU16(journal + 52) != t.record_size
        || LoadU16(journal + 54) != t.field_count || LoadU32(journal + 56) != t.index_page_size
        || LoadU32(journal + 60) != t.blob_block_size)
        return files;
    applies = true;
    uint8_t seed_bytes[8];
    StoreU64(seed_bytes, seed);
    uint32_t chain = Crc(0, seed_bytes, 8);
    for (size_t at = 512; at + 20 <= size;) {
        const uint8_t* head = journal + at;
        uint8_t which = head[0];
        uint32_t n = LoadU32(head + 4);
        uint64_t offset = LoadU64(head + 8);
        if (which >= 3 || head[1] != 0 || head[2] != 0 || head[3] != 0 || n == 0
            || n > (uint32_t(1) << 20) || offset > length[which] || n > length[which] - offset
            || size - at - 20 < n)
            break;
        uint32_t crc = Crc(Crc(chain, head, 16), head + 16, n);
        if (crc != LoadU32(head + 16 + n))
            break;
        if (offset + n > kLargest) {
            too_large = true;
            return files;
        }
        Bytes& file = files[which];
        if (file.size() < offset + n)
            file.resize(size_t(offset + n), 0);
        std::memcpy(file.data() + offset, head + 16, n);
        chain = crc;
        at += 20 + size_t(n);
    }
    for (size_t i = 0; i < 3; ++i) {
        if (files[i].size() > length[i])
            files[i].resize(size_t(length[i]));
    }
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // Lengths near the 48-bit limit would make the expected image (and the playback) huge.
    if (size > (size_t(1) << 21))
        return 0;
    const Template& t = TheTemplate();
    std::string table = t.folder + "/t";
    std::filesystem::remove_all(table);
    std::filesystem::create_directories(table);
    for (size_t i = 0; i < 3; ++i)
        WriteAll(table + "/" + kNames[i], t.files[i].data(), t.files[i].size());
    WriteAll(table + "/datalar.jnl", input, size);
    bool applies = false;
    bool too_large = false;
    std::array<Bytes, 3> expected = Expected(t, input, size, applies, too_large);
    // A hostile offset can ask for a file far larger than the input; such a playback is not
    // worth the disk here.
    if (too_large)
        return 0;
    {
        TDataEngine engine;
        engine.StartEngine();
        try {
            TDataDirectory* directory = engine.CreateSession()->OpenDirectory("t", table, false);
            TDataTable* opened = directory->AcquireTable("datalar", false, false);
            try {
                VerifyTable(*opened, 5);
            } catch (const EZOLVEKEngineError&) { }
            directory->ReleaseTable(opened);
        } catch (const EZOLVEKEngineError&) {
        } catch (...) {
            abort();
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        if (ReadAll(table + "/" + kNames[i]) != expected[i]) {
            fprintf(stderr, "journal applied wrongly: %s (journal %s)\n", kNames[i],
                applies ? "valid" : "not valid");
            abort();
        }
    }
    // A journal played back is invalidated: its 512-byte header zeroed (a shorter journal grows
    // to 512 zeros), the rest as it was. Any other journal is left as it was.
    Bytes journal = ReadAll(table + "/datalar.jnl");
    Bytes expected_journal(input, input + size);
    if (applies) {
        if (expected_journal.size() < 512)
            expected_journal.resize(512);
        std::fill(expected_journal.begin(), expected_journal.begin() + 512, uint8_t(0));
    }
    if (journal != expected_journal) {
        fprintf(stderr, "journal applied wrongly: a %s journal was changed wrongly\n",
            applies ? "valid" : "not valid");
        abort();
    }
    return 0;
}
