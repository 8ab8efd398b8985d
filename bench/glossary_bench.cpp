// The glossary table against SQLite on the same data in the same run: the 371,000 words of the
// Turkish hunspell list as key words, each with a deterministic explanation of 200-600 bytes.
//   1. insert one record per change (SQLite: autocommit, synchronous=OFF, like our unsynced writes)
//   2. scan the key words in key-word order (a case-insensitive index on the word)
//   3. the same scan reading each explanation too
//   4. 1,000 seeks of random key words
//   5. the search box: the count of the key words beginning with "ka" in any letter case (a
//      filter expression answered from the index), the first 20 of them in key-word order, the
//      locate of the first of them, and the count of the key words that hold "ka" anywhere in
//      any letter case (a record callback over the whole table, as the advanced mode has it)
//   6. 10,000 rewrites of explanations of random records
//   7. the search box's keystrokes through the table component beside the same work through a
//      bare cursor: what the component layer adds
//   8. 1,000 inserts and 1,000 rewrites made durable one by one: ForceBufferFlush beside
//      synchronous=FULL; and what the rollback journal costs a change (writes, syncs, bytes)
// Each line prints both times and the ratio ours/SQLite (below 1.0: we are faster).
// Usage: glossary_bench [records] [work folder] [equal-memory|defaults] [reads|reads-zolvek]
// equal-memory gives the engine's caches the 2 MB that SQLite's page cache has by default.
// reads runs only the read lines (2-4) on the tables of an earlier `reads` run in the work
// folder, which it builds (step 1) and keeps when they are not there yet, and prints the best
// of three rounds of each side in processor time (steady on a busy machine); reads-zolvek runs
// only the engine's side (for a profiler; see ZENDO_BENCH_REPEAT below).
#include "dictionary.h"

#include "db/components/database_component.h"
#include "db/components/zolvek_table.h"
#include "db/cursor/cursor.h"
#include "db/dataset/data_links.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/glossary_table.h"
#include "db/storage/journal.h"
#include "db/storage/records.h"
#include "db/storage/session.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>

using namespace zolvek;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Seconds on the steady clock, or of this process's processor time (work without the waits
// for a busy machine's other core).
double Now(bool processor_time) {
    if (!processor_time)
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

void Check(int result, sqlite3* db, const char* what) {
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct Line {
    const char* name;
    double ours;
    double sqlite;
    std::string units = {}; // what the engine's caches did for it (reads mode)
};

// The advanced search mode's case fold, as the program has it: Turkish lower-case letters to
// their capitals through a table of the 256 bytes.
const std::array<char, 256>& FoldTable() {
    static const std::array<char, 256> table = [] {
        const std::string_view lower = "abc\xE7"
                                       "defg\xF0hi\xFDjklmno\xF6pqrs\xFEtu\xFCvwxyz";
        const std::string_view upper = "ABC\xC7"
                                       "DEFG\xD0HI\xDDJKLMNO\xD6PQRS\xDETU\xDCVWXYZ";
        std::array<char, 256> folds {};
        for (int i = 0; i < 256; ++i)
            folds[size_t(i)] = char(i);
        for (size_t i = 0; i < lower.size(); ++i)
            folds[uint8_t(lower[i])] = upper[i];
        return folds;
    }();
    return table;
}

std::string Fold(std::string_view text) {
    const std::array<char, 256>& fold = FoldTable();
    std::string folded(text);
    for (char& c : folded)
        c = fold[uint8_t(c)];
    return folded;
}

// Whether the fold of `text` holds `folded` (already folded) anywhere, without a copy.
bool FoldedContains(std::string_view text, std::string_view folded) {
    const std::array<char, 256>& fold = FoldTable();
    if (folded.size() > text.size())
        return false;
    for (size_t start = 0; start + folded.size() <= text.size(); ++start) {
        size_t i = 0;
        while (i < folded.size() && fold[uint8_t(text[start + i])] == folded[i])
            ++i;
        if (i == folded.size())
            return true;
    }
    return false;
}

// Runs a statement to its end; the first column of the last row, or -1.
int64_t RunQuery(sqlite3* db, const char* sql, std::vector<std::string>* rows = nullptr) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db, sql);
    int64_t last = -1;
    int result = 0;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        last = sqlite3_column_int64(statement, 0);
        if (rows != nullptr)
            rows->push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    Check(result, db, sql);
    sqlite3_finalize(statement);
    return last;
}

// ---- ZOLVEK ----

struct Ours {
    TDataEngine engine;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> record;

    Ours(const std::string& path, bool equal_memory, bool create = true) {
        if (equal_memory) {
            // SQLite's default page cache holds 2,048,000 bytes; give the three caches as much.
            engine.Settings().MaxTableDataBufferSize = 1'024'000;
            engine.Settings().MaxTableIndexBufferSize = 512'000;
            engine.Settings().MaxTableBlobBufferSize = 512'000;
        }
        engine.StartEngine();
        directory = engine.CreateSession()->OpenDirectory("bench", path, false);
        if (create)
            directory->ReleaseTable(directory->CreateTable("datalar", GlossaryDefinition()));
        cursor = std::make_unique<TDataCursor>(*directory, "datalar");
        cursor->OpenTable();
        record.resize(cursor->RecordSize());
    }

    void Insert(const std::string& word, const std::string& text) {
        cursor->InitNewRecord(record.data());
        cursor->WriteFieldValue(
            1, record.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
        cursor->WriteFieldValue(3, record.data(), reinterpret_cast<const uint8_t*>(word.data()), 1);
        cursor->OpenBlobField(2, record.data(), TBlobBuffer::bmWrite);
        cursor->WriteBlobBytes(
            2, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        cursor->InsertRecord(record.data(), false);
        cursor->CloseBlobField(2, record.data());
    }

    size_t Scan(bool with_memo) {
        size_t bytes = 0;
        cursor->MoveFirst();
        std::string buffer;
        while (cursor->ReadNext(record.data()) == 0) {
            bytes += StringFieldValue(cursor->GetFieldDescriptor(1), record.data()).size();
            if (with_memo) {
                size_t size = cursor->OpenBlobField(2, record.data(), TBlobBuffer::bmRead);
                buffer.resize(size);
                cursor->ReadBlobBytes(
                    2, record.data(), 0, reinterpret_cast<uint8_t*>(buffer.data()), size);
                cursor->CloseBlobField(2, record.data());
                bytes += size;
            }
        }
        return bytes;
    }

    bool Seek(const std::string& word) {
        std::vector<uint8_t> image(cursor->RecordSize(), 0);
        cursor->WriteFieldValue(
            1, image.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
        std::vector<uint8_t> key(cursor->ActiveKeys().KeyLength());
        cursor->ActiveKeys().BuildKey(image.data(), key.data());
        // The word alone, without the RecordID suffix: the first record with that word.
        bool found
            = cursor->SeekKey(key.data(), true, false, cursor->ActiveKeys().KeyFieldsLength(1));
        return found && cursor->ReadCurrent(record.data()) == 0;
    }

    // The "Sadece Benzerleri Göster" keystroke: a new expression filter, its record count.
    int32_t PrefixCount(const std::string& prefix) {
        TFilterDefinition definition;
        definition.expression = "[ANAHTAR]='" + prefix + "*'";
        definition.case_insensitive = true;
        definition.estimate = true;
        TFilter* filter = cursor->CreateFilter(std::move(definition));
        cursor->ActivateFilter(filter);
        int32_t count = cursor->RecordCount();
        cursor->FreeFilter(filter);
        return count;
    }

    // The same filter, then the first `rows` records of the view (the grid's rows).
    std::vector<std::string> PrefixRows(const std::string& prefix, int rows) {
        TFilterDefinition definition;
        definition.expression = "[ANAHTAR]='" + prefix + "*'";
        definition.case_insensitive = true;
        TFilter* filter = cursor->CreateFilter(std::move(definition));
        cursor->ActivateFilter(filter);
        std::vector<std::string> words;
        cursor->MoveFirst();
        while (int(words.size()) < rows && cursor->ReadNext(record.data()) == 0)
            words.emplace_back(StringFieldValue(cursor->GetFieldDescriptor(1), record.data()));
        cursor->FreeFilter(filter);
        return words;
    }

    // "Aranan Kayda Git": Locate with the options case-insensitive and partial key.
    bool LocatePrefix(const std::string& prefix) {
        std::vector<uint8_t> values(cursor->RecordSize(), 0);
        cursor->WriteFieldValue(
            1, values.data(), reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
        int32_t field = 1;
        return cursor->LocateRecord(
            std::span<const int32_t>(&field, 1), values.data(), true, prefix.size(), record.data());
    }

    // "Gelişmiş" with a leading "*": a record callback that looks for the folded text in the
    // key word, folding it as it goes (as the program's callback does).
    int32_t SubstringCount(const std::string& text) {
        const FieldDescriptor& field = cursor->GetFieldDescriptor(1);
        std::string wanted = Fold(text);
        TFilterDefinition definition;
        definition.restrict_to_earlier = true;
        definition.callback = [&](void*, size_t, const uint8_t* image, uint32_t) {
            return FoldedContains(StringFieldValue(field, image), wanted);
        };
        TFilter* filter = cursor->CreateFilter(std::move(definition));
        cursor->ActivateFilter(filter);
        int32_t count = cursor->RecordCount();
        cursor->FreeFilter(filter);
        return count;
    }

    void Rewrite(int32_t sequence, const std::string& text) {
        cursor->MoveToSequence(sequence);
        cursor->ReadCurrent(record.data());
        cursor->ReadCurrent(record.data(), true);
        cursor->OpenBlobField(2, record.data(), TBlobBuffer::bmWrite);
        cursor->TruncateBlobField(2, record.data(), 0);
        cursor->WriteBlobBytes(
            2, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        cursor->ModifyRecord(record.data(), true, false);
        cursor->CloseBlobField(2, record.data());
    }
};

// ---- SQLite ----

struct Peer {
    sqlite3* db = nullptr;
    explicit Peer(const std::string& path, bool create = true) {
        Check(sqlite3_open(path.c_str(), &db), db, "open");
        Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db, "pragma");
        if (!create)
            return;
        Check(sqlite3_exec(db,
                  "CREATE TABLE datalar (anahtar TEXT, aciklama BLOB, harf TEXT);"
                  "CREATE INDEX indexx ON datalar (anahtar COLLATE NOCASE);"
                  "CREATE INDEX anahtar ON datalar (harf COLLATE NOCASE, anahtar COLLATE NOCASE);",
                  nullptr, nullptr, nullptr),
            db, "create");
    }
    ~Peer() { sqlite3_close(db); }

    // One record per statement, in autocommit: one change each, as our inserts are.
    void InsertAll(const std::vector<std::string>& words, const std::vector<std::string>& texts) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO datalar VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (size_t i = 0; i < words.size(); ++i) {
            sqlite3_bind_text(insert, 1, words[i].data(), int(words[i].size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 2, texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, words[i].data(), 1, SQLITE_STATIC);
            Check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
};

// ---- The search box through the table component ----
//
// One keystroke of "Sadece Benzerleri Göster": the new filter text, the record count for the
// title, the grid's 20 rows and the explanation of the current record. The table component, with
// a data link of 20 rows as the grid, and a bare cursor on the same table object (the same
// caches) do the same work: the difference is what the component layer adds.

struct Keystrokes {
    static constexpr int kRows = 20;

    TZOLVEKTable table;
    TStringField* word = nullptr;
    TMemoField* explanation = nullptr;
    TDataSource source { &table };
    TDataLink grid;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> record;
    std::vector<uint8_t> current;
    TFilter* filter = nullptr;

    explicit Keystrokes(const std::string& directory) {
        table.SetTableName("datalar");
        table.SetDatabaseName(directory + "/");
        table.SetFilterOptions(foCaseInsensitive);
        word = &table.AddField<TStringField>("ANAHTAR", 175);
        explanation = &table.AddField<TMemoField>("ACIKLAMA");
        table.AddField<TStringField>("INDEX", 1);
        table.Open();
        table.SetFiltered(true);
        grid.SetDataSource(&source);
        grid.SetBufferCount(kRows);
        cursor = std::make_unique<TDataCursor>(*table.Database()->Handle(), "datalar");
        cursor->OpenTable();
        record.resize(cursor->RecordSize());
        current.resize(cursor->RecordSize());
    }

    static std::string FilterText(const std::string& typed) {
        std::string quoted;
        for (char c : typed + "*")
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return "[ANAHTAR]='" + quoted + "'";
    }

    // Bytes read: the count, the words of the rows, the explanation.
    size_t ThroughTable(const std::string& typed) {
        table.SetFilter(FilterText(typed));
        size_t bytes = size_t(table.RecordCount());
        for (int32_t row = 0; row < grid.RecordCount(); ++row) {
            TDataLink::TRowScope scope(grid, row);
            bytes += word->AsString().size();
        }
        return bytes + explanation->AsString().size();
    }

    size_t ThroughCursor(const std::string& typed) {
        if (filter != nullptr)
            cursor->FreeFilter(filter);
        TFilterDefinition definition;
        definition.expression = FilterText(typed);
        definition.case_insensitive = true;
        definition.estimate = true;
        filter = cursor->CreateFilter(std::move(definition));
        cursor->ActivateFilter(filter);
        size_t bytes = size_t(cursor->RecordCount());
        cursor->MoveFirst();
        int rows = 0;
        for (; rows < kRows && cursor->ReadNext(record.data()) == 0; ++rows) {
            bytes += StringFieldValue(cursor->GetFieldDescriptor(1), record.data()).size();
            if (rows == 0)
                current = record;
        }
        if (rows == 0)
            return bytes; // an empty view has no current record
        size_t size = cursor->OpenBlobField(2, current.data(), TBlobBuffer::bmRead);
        std::string text(size, '\0');
        cursor->ReadBlobBytes(2, current.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size);
        cursor->CloseBlobField(2, current.data());
        return bytes + size;
    }
};

// The keystrokes of `typing` (each text the search box holds after a key) both ways, three
// rounds each, the best round of each counted; one line to print.
std::string KeystrokeLine(const std::string& directory, const std::vector<std::string>& typing) {
    Keystrokes keystrokes(directory);
    double best_cursor = 1e9;
    double best_table = 1e9;
    size_t cursor_bytes = 0;
    size_t table_bytes = 0;
    for (int round = 0; round < 3; ++round) {
        auto t = Clock::now();
        cursor_bytes = 0;
        for (const std::string& typed : typing)
            cursor_bytes += keystrokes.ThroughCursor(typed);
        best_cursor = std::min(best_cursor, Seconds(t));
        t = Clock::now();
        table_bytes = 0;
        for (const std::string& typed : typing)
            table_bytes += keystrokes.ThroughTable(typed);
        best_table = std::min(best_table, Seconds(t));
    }
    char line[256];
    std::snprintf(line, sizeof line,
        "%zu search-box keystrokes (filter, count, %d rows, memo): cursor %.3f s, "
        "TZOLVEKTable %.3f s, ratio %.2f%s",
        typing.size(), Keystrokes::kRows, best_cursor, best_table, best_table / best_cursor,
        cursor_bytes == table_bytes ? "" : " (the two read different data)");
    return line;
}

// What a user types: the first one, two and three letters of random key words.
std::vector<std::string> TypedTexts(const std::vector<std::string>& words, size_t count) {
    std::mt19937 random(1254);
    std::vector<std::string> typing;
    while (typing.size() < count) {
        const std::string& word = words[random() % words.size()];
        for (size_t length = 1; length <= 3 && length <= word.size(); ++length)
            typing.push_back(word.substr(0, length));
    }
    return typing;
}

// 2-4: the two ordered scans and the seeks; SQLite's side of each only with a `peer`.
// The requests, read calls and units read of the three caches since `from`.
struct CacheCounts {
    TBufferedFile::Statistics data, index, blob;
    explicit CacheCounts(TDataTable& table)
        : data(table.DataFile().Stats())
        , index(table.IndexFile().Stats())
        , blob(table.BlobFile().Stats()) { }
    static std::string Since(TDataTable& table, const CacheCounts& from) {
        CacheCounts now(table);
        auto one = [](const char* what, const TBufferedFile::Statistics& a,
                       const TBufferedFile::Statistics& b) {
            char text[120];
            std::snprintf(text, sizeof text, "%s %llu/%llu/%llu", what,
                (unsigned long long)(b.requests - a.requests),
                (unsigned long long)(b.read_calls - a.read_calls),
                (unsigned long long)(b.units_read - a.units_read));
            return std::string(text);
        };
        return one("records", from.data, now.data) + ", " + one("pages", from.index, now.index)
            + ", " + one("blocks", from.blob, now.blob);
    }
};

void ReadLines(Ours& ours, Peer* peer, const std::vector<std::string>& words,
    const std::vector<size_t>& seeks, std::vector<Line>& lines, bool processor_time = false) {
    auto now = [processor_time] { return Now(processor_time); };
    ours.cursor->SelectIndex("INDEXX");
    TDataTable& table = ours.cursor->Table();
    for (bool with_memo : { false, true }) {
        CacheCounts counts(table);
        double t = now();
        size_t ours_bytes = ours.Scan(with_memo);
        double ours_scan = now() - t;
        std::string units = CacheCounts::Since(table, counts);
        const char* name
            = with_memo ? "ordered scan with the explanation" : "ordered scan of the key words";
        if (peer == nullptr) {
            lines.push_back({ name, ours_scan, 0, units });
            continue;
        }
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(peer->db,
            with_memo ? "SELECT anahtar, aciklama FROM datalar ORDER BY anahtar COLLATE NOCASE"
                      : "SELECT anahtar FROM datalar ORDER BY anahtar COLLATE NOCASE",
            -1, &scan, nullptr);
        size_t peer_bytes = 0;
        t = now();
        while (sqlite3_step(scan) == SQLITE_ROW) {
            peer_bytes += size_t(sqlite3_column_bytes(scan, 0));
            if (with_memo) {
                const void* blob = sqlite3_column_blob(scan, 1);
                peer_bytes += size_t(sqlite3_column_bytes(scan, 1)) + (blob != nullptr ? 0 : 0);
            }
        }
        lines.push_back({ name, ours_scan, now() - t, units });
        sqlite3_finalize(scan);
        if (ours_bytes != peer_bytes)
            std::fprintf(stderr, "scans read %zu and %zu bytes\n", ours_bytes, peer_bytes);
    }

    CacheCounts counts(table);
    double t = now();
    size_t found = 0;
    for (size_t s : seeks)
        found += ours.Seek(words[s]) ? 1 : 0;
    double ours_seek = now() - t;
    std::string units = CacheCounts::Since(table, counts);
    if (found != seeks.size())
        std::fprintf(stderr, "seeks found %zu of %zu\n", found, seeks.size());
    if (peer == nullptr) {
        lines.push_back({ "1,000 random key seeks", ours_seek, 0, units });
        return;
    }
    sqlite3_stmt* seek = nullptr;
    sqlite3_prepare_v2(peer->db,
        "SELECT rowid, anahtar, harf FROM datalar WHERE anahtar = ? COLLATE NOCASE LIMIT 1", -1,
        &seek, nullptr);
    t = now();
    size_t peer_found = 0;
    for (size_t s : seeks) {
        sqlite3_bind_text(seek, 1, words[s].data(), int(words[s].size()), SQLITE_STATIC);
        peer_found += sqlite3_step(seek) == SQLITE_ROW ? 1 : 0;
        sqlite3_reset(seek);
    }
    lines.push_back({ "1,000 random key seeks", ours_seek, now() - t, units });
    sqlite3_finalize(seek);
    if (peer_found != seeks.size())
        std::fprintf(stderr, "SQLite's seeks found %zu of %zu\n", peer_found, seeks.size());
}

} // namespace

// Processor time of this process, to tell work from waiting.
struct TCpuTime {
    double user = 0;
    double system = 0;
    TCpuTime operator-(const TCpuTime& other) const {
        return { user - other.user, system - other.system };
    }
};

TCpuTime CpuTime() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return { seconds(usage.ru_utime), seconds(usage.ru_stime) };
}

void PrintLines(const std::vector<Line>& lines) {
    std::printf("%-36s %12s %12s %8s\n", "operation", "ZOLVEK s", "SQLite s", "ratio");
    for (const Line& line : lines) {
        if (line.sqlite > 0)
            std::printf("%-36s %12.4f %12.4f %8.2f\n", line.name, line.ours, line.sqlite,
                line.ours / line.sqlite);
        else
            std::printf("%-36s %12.4f\n", line.name, line.ours);
    }
}

// The read lines alone, on tables kept in `work` from an earlier run of this mode: built here
// (both, one record per change as step 1 builds them) when they are not there for `count`.
int ReadsOnly(const std::string& work, size_t count, bool equal_memory, bool with_peer,
    const std::vector<std::string>& words, const std::vector<size_t>& seeks) {
    const std::string marker = work + "/built";
    size_t built = 0;
    if (std::FILE* file = std::fopen(marker.c_str(), "r")) {
        if (std::fscanf(file, "%zu", &built) != 1)
            built = 0;
        std::fclose(file);
    }
    if (built != count) {
        std::fprintf(stderr, "building %zu records in %s\n", count, work.c_str());
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work + "/zolvek");
        std::vector<std::string> texts(count);
        for (size_t i = 0; i < count; ++i)
            texts[i] = bench::Explanation(i);
        {
            Ours ours(work + "/zolvek", false);
            for (size_t i = 0; i < count; ++i)
                ours.Insert(words[i], texts[i]);
        }
        Peer peer(work + "/sqlite.db");
        peer.InsertAll(words, texts);
        std::FILE* file = std::fopen(marker.c_str(), "w");
        if (file == nullptr)
            throw std::runtime_error("cannot write " + marker);
        std::fprintf(file, "%zu\n", count);
        std::fclose(file);
    }
    Ours ours(work + "/zolvek", equal_memory, false);
    // ZENDO_BENCH_REPEAT=keys|seeks: one of the engine's lines alone, 40 times over, and its
    // mean processor time: for a profiler, and for comparing two builds run turn about.
    if (const char* repeat = std::getenv("ZENDO_BENCH_REPEAT")) {
        const std::string line = repeat;
        if (line != "keys" && line != "seeks") {
            std::fprintf(stderr, "ZENDO_BENCH_REPEAT is keys or seeks\n");
            return 2;
        }
        ours.cursor->SelectIndex("INDEXX");
        const int kTimes = 40;
        size_t done = 0;
        const double start = Now(true);
        for (int i = 0; i < kTimes; ++i) {
            if (line == "keys") {
                done += ours.Scan(false);
            } else {
                for (size_t s : seeks)
                    done += ours.Seek(words[s]) ? 1 : 0;
            }
        }
        std::printf("%s: %.4f s each (%zu bytes or records)\n", line.c_str(),
            (Now(true) - start) / kTimes, done);
        return 0;
    }
    std::unique_ptr<Peer> peer;
    if (with_peer)
        peer = std::make_unique<Peer>(work + "/sqlite.db", false);
    // Three rounds, the best time of each side counted: the lines last a tenth of a second.
    std::vector<Line> lines;
    for (int round = 0; round < 3; ++round) {
        std::vector<Line> these;
        ReadLines(ours, peer.get(), words, seeks, these, true);
        if (lines.empty()) {
            lines = these;
            continue;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            lines[i].units = these[i].units;
            lines[i].ours = std::min(lines[i].ours, these[i].ours);
            lines[i].sqlite = std::min(lines[i].sqlite, these[i].sqlite);
        }
    }
    std::printf("%zu records (ZOLVEK: %s, kept), ZOLVEK caches: %s; processor time, best of 3 "
                "rounds\n",
        count, work.c_str(), equal_memory ? "2 MB like SQLite's" : "the engine's defaults");
    PrintLines(lines);
    std::printf("the engine's caches in the last round (requests/read calls/units read):\n");
    for (const Line& line : lines)
        std::printf("  %s: %s\n", line.name, line.units.c_str());
    return 0;
}

int main(int argc, char** argv) {
    size_t count = bench::WordCountArgument(
        argc, argv, "[COUNT] [DIR] [equal-memory|defaults] [reads|reads-zolvek]");
    bool equal_memory = argc > 3 && std::string(argv[3]) == "equal-memory";
    std::string mode = argc > 4 ? argv[4] : "";
    if (!mode.empty() && mode != "reads" && mode != "reads-zolvek") {
        std::fprintf(stderr,
            "usage: %s [COUNT] [DIR] [equal-memory|defaults] [reads|reads-zolvek]\n", argv[0]);
        return 2;
    }
    std::string work = argc > 2
        ? argv[2]
        : (std::filesystem::temp_directory_path() / "zendo-glossary-bench").string();
    if (mode.empty()) {
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work + "/zolvek");
    }

    std::vector<std::string> words = bench::ReadDictionaryWords();
    if (words.empty()) {
        std::fprintf(stderr, "no dictionary at %s (install hunspell-tr)\n", bench::kDictionaryPath);
        return 1;
    }
    while (words.size() < count)
        words.push_back(words[words.size() % 1000] + "x");
    words.resize(count);

    std::mt19937 random(1055);
    std::vector<size_t> seeks(1000);
    for (size_t& s : seeks)
        s = random() % count;
    if (!mode.empty())
        return ReadsOnly(work, count, equal_memory, mode == "reads", words, seeks);
    std::vector<std::string> texts(count);
    for (size_t i = 0; i < count; ++i)
        texts[i] = bench::Explanation(i);
    std::vector<std::pair<int32_t, std::string>> rewrites(10000);
    for (auto& r : rewrites)
        r = { int32_t(random() % count) + 1, bench::Explanation(random()) };

    std::vector<Line> lines;
    Ours ours(work + "/zolvek", equal_memory);
    Peer peer(work + "/sqlite.db");

    TTableJournal& journal = ours.cursor->Table().Journal();
    TTableJournal::Statistics journal_start = journal.Stats();
    auto t = Clock::now();
    TCpuTime cpu_before = CpuTime();
    for (size_t i = 0; i < count; ++i)
        ours.Insert(words[i], texts[i]);
    double ours_insert = Seconds(t);
    TCpuTime ours_insert_cpu = CpuTime() - cpu_before;
    TTableJournal::Statistics journal_inserted = journal.Stats();
    t = Clock::now();
    cpu_before = CpuTime();
    peer.InsertAll(words, texts);
    TCpuTime sqlite_insert_cpu = CpuTime() - cpu_before;
    char insert_cpu_note[200];
    {
        char* text = insert_cpu_note;
        std::snprintf(text, sizeof insert_cpu_note,
            "inserts on the processor: ZOLVEK %.3f s user %.3f s system, SQLite %.3f s user "
            "%.3f s system",
            ours_insert_cpu.user, ours_insert_cpu.system, sqlite_insert_cpu.user,
            sqlite_insert_cpu.system);
    }
    lines.push_back({ "insert, one record per change", ours_insert, Seconds(t) });

    ReadLines(ours, &peer, words, seeks, lines);

    // The search box, in the original order as the glossary starts.
    ours.cursor->SelectIndex("");
    std::vector<std::string> notes;
    notes.push_back(insert_cpu_note);
    {
        const int kRepeats = 50;
        int32_t ours_count = 0;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i)
            ours_count = ours.PrefixCount("ka");
        double ours_time = Seconds(t);
        int64_t peer_count = 0;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i)
            peer_count = RunQuery(peer.db, "SELECT count(*) FROM datalar WHERE anahtar LIKE 'ka%'");
        lines.push_back({ "50 prefix counts 'ka*', any case", ours_time, Seconds(t) });
        notes.push_back("prefix count: ZOLVEK " + std::to_string(ours_count) + ", SQLite "
            + std::to_string(peer_count) + " (the Turkish collation also counts k\xE2...)");
    }
    {
        const int kRepeats = 1000;
        size_t ours_found = 0;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i)
            ours_found += ours.LocatePrefix("ka") ? 1 : 0;
        double ours_time = Seconds(t);
        std::string ours_word(
            StringFieldValue(ours.cursor->GetFieldDescriptor(1), ours.record.data()));
        sqlite3_stmt* locate = nullptr;
        sqlite3_prepare_v2(peer.db,
            "SELECT rowid, anahtar FROM datalar WHERE anahtar LIKE 'ka%' "
            "ORDER BY anahtar COLLATE NOCASE LIMIT 1",
            -1, &locate, nullptr);
        size_t peer_found = 0;
        std::string peer_word;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i) {
            if (sqlite3_step(locate) == SQLITE_ROW) {
                ++peer_found;
                peer_word = reinterpret_cast<const char*>(sqlite3_column_text(locate, 1));
            }
            sqlite3_reset(locate);
        }
        lines.push_back({ "1,000 locates of the first 'ka'", ours_time, Seconds(t) });
        sqlite3_finalize(locate);
        notes.push_back("locate: ZOLVEK " + ours_word + " (" + std::to_string(ours_found)
            + "), SQLite " + peer_word + " (" + std::to_string(peer_found) + ")");
    }
    ours.cursor->SelectIndex("INDEXX");
    {
        const int kRepeats = 100;
        std::vector<std::string> ours_rows;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i)
            ours_rows = ours.PrefixRows("ka", 20);
        double ours_time = Seconds(t);
        std::vector<std::string> peer_rows;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i) {
            peer_rows.clear();
            RunQuery(peer.db,
                "SELECT anahtar FROM datalar WHERE anahtar LIKE 'ka%' "
                "ORDER BY anahtar COLLATE NOCASE LIMIT 20",
                &peer_rows);
        }
        lines.push_back({ "100 x first 20 rows of 'ka*'", ours_time, Seconds(t) });
        // A small word list may hold no word that begins with "ka".
        auto span = [](const std::vector<std::string>& rows) {
            return rows.empty() ? std::string("none") : rows.front() + " .. " + rows.back();
        };
        notes.push_back("first rows: ZOLVEK " + span(ours_rows) + ", SQLite " + span(peer_rows));
    }
    ours.cursor->SelectIndex("");
    {
        const int kRepeats = 3;
        int32_t ours_count = 0;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i)
            ours_count = ours.SubstringCount("ka");
        double ours_time = Seconds(t);
        int64_t peer_count = 0;
        t = Clock::now();
        for (int i = 0; i < kRepeats; ++i)
            peer_count
                = RunQuery(peer.db, "SELECT count(*) FROM datalar WHERE anahtar LIKE '%ka%'");
        lines.push_back({ "3 substring counts '*ka', any case", ours_time, Seconds(t) });
        notes.push_back("substring count: ZOLVEK " + std::to_string(ours_count) + ", SQLite "
            + std::to_string(peer_count));
    }

    ours.cursor->SelectIndex("");
    t = Clock::now();
    for (const auto& [sequence, text] : rewrites)
        ours.Rewrite(sequence, text);
    double ours_rewrite = Seconds(t);
    TTableJournal::Statistics journal_rewritten = journal.Stats();
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(
        peer.db, "UPDATE datalar SET aciklama = ? WHERE rowid = ?", -1, &update, nullptr);
    t = Clock::now();
    for (const auto& [sequence, text] : rewrites) {
        sqlite3_bind_blob(update, 1, text.data(), int(text.size()), SQLITE_STATIC);
        sqlite3_bind_int(update, 2, sequence);
        Check(sqlite3_step(update), peer.db, "update");
        sqlite3_reset(update);
    }
    lines.push_back({ "10,000 explanation rewrites", ours_rewrite, Seconds(t) });
    sqlite3_finalize(update);

    std::string keystroke_line = KeystrokeLine(work + "/zolvek", TypedTexts(words, 300));

    // 8. The same two kinds of change, each made durable before it returns: ForceBufferFlush
    // beside synchronous=FULL, both with their rollback journals (fewer changes: each syncs).
    const size_t durable = std::min<size_t>(1000, count);
    // Texts no record holds yet: a rewrite with the value a row already has changes no page of
    // SQLite's, which then neither journals nor syncs anything.
    std::vector<std::pair<int32_t, std::string>> durable_rewrites(durable);
    for (size_t i = 0; i < durable; ++i)
        durable_rewrites[i] = { rewrites[i].first, bench::Explanation(i) + " (yeniden)" };
    ours.directory->Session().Settings().ForceBufferFlush = true;
    TTableJournal::Statistics journal_durable = journal.Stats();
    t = Clock::now();
    for (size_t i = 0; i < durable; ++i)
        ours.Insert(words[i] + "_s", texts[i]);
    double ours_durable_insert = Seconds(t);
    TTableJournal::Statistics journal_durable_inserted = journal.Stats();
    ours.cursor->SelectIndex("");
    t = Clock::now();
    for (size_t i = 0; i < durable; ++i)
        ours.Rewrite(durable_rewrites[i].first, durable_rewrites[i].second);
    double ours_durable_rewrite = Seconds(t);
    TTableJournal::Statistics journal_durable_rewritten = journal.Stats();
    ours.directory->Session().Settings().ForceBufferFlush = false;
    Check(sqlite3_exec(peer.db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), peer.db,
        "pragma");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(peer.db, "INSERT INTO datalar VALUES (?, ?, ?)", -1, &insert, nullptr);
    t = Clock::now();
    for (size_t i = 0; i < durable; ++i) {
        std::string word = words[i] + "_s";
        sqlite3_bind_text(insert, 1, word.data(), int(word.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, word.data(), 1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), peer.db, "insert");
        sqlite3_reset(insert);
    }
    lines.push_back({ "1,000 inserts, synced (FULL)", ours_durable_insert, Seconds(t) });
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(
        peer.db, "UPDATE datalar SET aciklama = ? WHERE rowid = ?", -1, &update, nullptr);
    t = Clock::now();
    for (size_t i = 0; i < durable; ++i) {
        sqlite3_bind_blob(update, 1, durable_rewrites[i].second.data(),
            int(durable_rewrites[i].second.size()), SQLITE_STATIC);
        sqlite3_bind_int(update, 2, durable_rewrites[i].first);
        Check(sqlite3_step(update), peer.db, "update");
        sqlite3_reset(update);
    }
    lines.push_back({ "1,000 rewrites, synced (FULL)", ours_durable_rewrite, Seconds(t) });
    sqlite3_finalize(update);
    Check(sqlite3_exec(peer.db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), peer.db,
        "pragma");

    // What the journal costs a change: its writes, syncs and bytes.
    auto per_change = [&](const char* what, const TTableJournal::Statistics& from,
                          const TTableJournal::Statistics& to) {
        double changes = double(std::max<uint64_t>(1, to.changes - from.changes));
        char text[200];
        std::snprintf(text, sizeof text,
            "journal per change, %s: %.2f writes, %.2f syncs, %.0f bytes", what,
            double(to.writes - from.writes) / changes, double(to.syncs - from.syncs) / changes,
            double(to.bytes - from.bytes) / changes);
        notes.push_back(text);
    };
    per_change("inserts", journal_start, journal_inserted);
    per_change("rewrites", journal_inserted, journal_rewritten);
    per_change("synced inserts", journal_durable, journal_durable_inserted);
    per_change("synced rewrites", journal_durable_inserted, journal_durable_rewritten);

    std::printf("%zu records (ZOLVEK: %s, SQLite %s), ZOLVEK caches: %s\n", count, work.c_str(),
        sqlite3_libversion(), equal_memory ? "2 MB like SQLite's" : "the engine's defaults");
    PrintLines(lines);
    for (const std::string& note : notes)
        std::printf("%s\n", Cp1254ToUtf8(note).c_str());
    std::printf("%s\n", keystroke_line.c_str());
    std::filesystem::remove_all(work);
    return 0;
}
