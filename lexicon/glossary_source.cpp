/*
 * Gives the word services their reads of the glossary table through the engine. TGlossaryKeys
 * keeps one read-only cursor on the key-word index with buffers it reuses from call to call; a
 * lookup writes the word into a blank record, builds the index key from it, seeks, and reads rows
 * while they hold the same word. ScanGlossary opens a cursor of its own and hands every row to a
 * callback in index order. TWorkerSession makes a session, adds the passwords, opens the
 * directory, and frees the session when it is destroyed or when setup fails.
 */
#include "lexicon/glossary_source.h"

#include "db/base/errors.h"
#include "db/base/locale.h"
#include "db/cursor/cursor.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/glossary_table.h"
#include "db/storage/records.h"
#include "db/storage/session.h"
#include "db/storage/table.h"
#include "lexicon/explanation_file.h"

#include <bit>

namespace zendo::lexicon {

using namespace zolvek;

namespace {

constexpr const char* kKeyWordIndex = "INDEXX";

// The record's explanation into `text` (whose buffer a scan reuses from record to record).
void ReadExplanation(TDataCursor& cursor, uint8_t* record, std::string& text) {
    // The buffer is reused from record to record, so an explanation that is not read must not keep
    // the previous record's text.
    text.clear();
    // When ReadFieldValue, given no buffer, answers true, the text stays empty; otherwise the
    // whole blob is copied in from offset 0.
    if (cursor.ReadFieldValue(kGlossaryExplanation, record, nullptr))
        return;
    size_t size = cursor.OpenBlobField(kGlossaryExplanation, record, TBlobBuffer::bmRead);
    // Sized to what OpenBlobField reports, so ReadBlobBytes writes into the string's own storage.
    text.resize(size);
    cursor.ReadBlobBytes(
        kGlossaryExplanation, record, 0, reinterpret_cast<uint8_t*>(text.data()), size);
    cursor.CloseBlobField(kGlossaryExplanation, record);
}

} // namespace

TGlossaryKeys::TGlossaryKeys(TDataDirectory& directory, const std::string& table_name)
    : cursor_(std::make_unique<TDataCursor>(directory, table_name)) {
    cursor_->ReadOnly = true;
    cursor_->OpenTable();
    // Seek's keys and the ReadNext walk both depend on this index being the active one.
    cursor_->SelectIndex(kKeyWordIndex);
    // record_ takes the rows that are read, image_ is the blank record a key is built from, and
    // key_ holds one key of the active index.
    record_.resize(cursor_->RecordSize());
    image_.resize(cursor_->RecordSize());
    key_.resize(cursor_->ActiveKeys().KeyLength());
}

TGlossaryKeys::~TGlossaryKeys() = default;

std::vector<TGlossaryRecord> TGlossaryKeys::Find(std::string_view word, bool with_explanations) {
    return Seek(word, with_explanations, false);
}

std::string TGlossaryKeys::StoredForm(std::string_view word) {
    // With `first` set, Seek stops at the first match; an empty result becomes "".
    std::vector<TGlossaryRecord> found = Seek(word, false, true);
    return found.empty() ? std::string() : found.front().key_word;
}

uint32_t TGlossaryKeys::ChangeCount() {
    cursor_->RecordCount(); // a read: takes in the other programs' changes
    return cursor_->Table().DataFile().Header().ChangeCount;
}

TTableStamp TGlossaryKeys::Stamp() {
    TDataTable& table = cursor_->Table();
    // Held while the counters and sizes are read: a writer of another process changes them
    // only under its write lock.
    struct TReadLock {
        TDataTable& table;
        explicit TReadLock(TDataTable& t)
            : table(t) {
            // The lock is released in the destructor, so it is also released when a read below
            // throws; a failed release is swallowed because a throwing destructor would end the
            // program.
            table.BeginTableRead();
        }
        ~TReadLock() {
            try {
                table.EndTableRead();
            } catch (...) {
                // The lock goes with the process at the latest.
                NoteSwallowedFailure();
            }
        }
        TReadLock(const TReadLock&) = delete;
        TReadLock& operator=(const TReadLock&) = delete;
    } lock(table);
    // BeginTableRead looks for changes only when it takes the lock (not in a read-only folder).
    table.CheckForChange();
    const DataFileHeader& header = table.DataFile().Header();
    TTableStamp stamp;
    stamp.change_count = header.ChangeCount;
    stamp.record_count = header.RecordCount;
    stamp.next_record_no = header.NextRecordNo;
    stamp.last_record_id = header.LastRecordID;
    stamp.last_auto_inc_value = header.LastAutoIncValue;
    stamp.last_blob_serial = header.LastBlobSerial;
    stamp.first_free_record = header.FirstFreeRecord;
    stamp.locale_id = header.LocaleID;
    // The stored time's bits are copied unchanged, so two stamps compare equal only when the
    // table's LastUpdated value is identical.
    stamp.last_updated = std::bit_cast<uint64_t>(header.LastUpdated);
    stamp.encrypted = header.Encrypted != 0;
    stamp.data_size = uint64_t(table.DataFile().Size());
    // The index file's counter is read only when that file is open, and the blob file's values
    // only when the table has one and it is open.
    if (table.IndexFile().IsOpen())
        stamp.index_change_count = table.IndexFile().Header().ChangeCount;
    if (table.HasBlobFile() && table.BlobFile().IsOpen()) {
        stamp.blob_size = uint64_t(table.BlobFile().Size());
        stamp.blob_change_count = table.BlobFile().Header().ChangeCount;
    }
    return stamp;
}

uint32_t TGlossaryKeys::LocaleID() const {
    return cursor_->Table().LocaleID();
}

std::vector<TGlossaryRecord> TGlossaryKeys::Seek(
    std::string_view word, bool with_explanations, bool first) {
    std::vector<TGlossaryRecord> found;
    const FieldDescriptor& field = cursor_->GetFieldDescriptor(kGlossaryWord);
    // A word the field cannot hold, or one that the field would store differently (trailing
    // blanks are cut), is no key word of the table.
    if (word.empty() || word.size() >= field.PhysicalSize || word.back() == ' '
        || word.find('\0') != std::string_view::npos)
        return found;
    // The record is cleared first, so the key holds only this word and nothing left from an
    // earlier seek.
    cursor_->ClearRecord(image_.data());
    cursor_->WriteFieldValue(
        kGlossaryWord, image_.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
    const TIndexKeyInfo& keys = cursor_->ActiveKeys();
    keys.BuildKey(image_.data(), key_.data());
    // The key word alone, without the RecordID that ends the keys of this index.
    cursor_->SeekKey(key_.data(), true, false, keys.KeyFieldsLength(1));
    uint32_t locale = cursor_->Table().LocaleID();
    // A nonzero code means no row was read, and the result stays empty.
    EngineCode code = cursor_->ReadCurrent(record_.data());
    while (code == 0) {
        std::string_view stored = StringFieldValue(field, record_.data());
        // Rows with the same key word sit together in index order, so the first row that differs,
        // with letter case ignored, ends the walk.
        if (CompareLocaleStrings(locale, stored, word, true) != 0)
            break;
        TGlossaryRecord entry;
        entry.record = cursor_->CurrentRecordNumber();
        entry.key_word = std::string(stored);
        if (with_explanations)
            ReadExplanation(*cursor_, record_.data(), entry.explanation);
        found.push_back(std::move(entry));
        if (first)
            break;
        code = cursor_->ReadNext(record_.data());
    }
    return found;
}

uint32_t ScanGlossary(TDataDirectory& directory, const std::string& table_name,
    bool with_explanations, const std::function<void(const TGlossaryRecord&)>& visit) {
    TDataCursor cursor(directory, table_name);
    cursor.ReadOnly = true;
    cursor.OpenTable();
    cursor.SelectIndex(kKeyWordIndex);
    std::vector<uint8_t> record(cursor.RecordSize());
    const FieldDescriptor& field = cursor.GetFieldDescriptor(kGlossaryWord);
    // Kept outside the loop so its strings reuse their capacity; `visit` must copy anything it
    // keeps, because the next row overwrites the entry.
    TGlossaryRecord entry;
    cursor.MoveFirst();
    while (cursor.ReadNext(record.data()) == 0) {
        entry.record = cursor.CurrentRecordNumber();
        entry.key_word.assign(StringFieldValue(field, record.data()));
        if (with_explanations)
            ReadExplanation(cursor, record.data(), entry.explanation);
        visit(entry);
    }
    return cursor.Table().DataFile().Header().ChangeCount;
}

TWorkerSession::TWorkerSession(
    TDataEngine& engine, const std::string& path, const std::vector<std::string>& passwords)
    : engine_(engine) {
    session_ = engine_.CreateSession();
    // If a password or the directory throws, the destructor does not run for a half-built object,
    // so the session is freed here before the rethrow.
    try {
        for (const std::string& password : passwords)
            session_->AddPassword(password);
        directory_ = session_->OpenDirectory("", path, false);
    } catch (...) {
        engine_.FreeSession(session_);
        throw;
    }
}

TWorkerSession::~TWorkerSession() {
    engine_.FreeSession(session_);
}

} // namespace zendo::lexicon
