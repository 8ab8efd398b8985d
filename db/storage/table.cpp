// The shared table object.
#include "db/storage/table.h"

#include "db/base/errors.h"
#include "db/base/locale.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/locks.h"
#include "db/storage/session.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace zolvek {

namespace {

// Both record-lock bitmaps start with this many bits; EnsureLockBitmap grows them when a higher
// record is locked.
constexpr uint32_t kInitialLockBitmapSize = 8192;

SignatureDigests DigestsOf(const TDataEngine& engine) {
    // The engine's own signature digest and the default one, given together to each file-header
    // check.
    return SignatureDigests { engine.SignatureDigest(), TDataEngine::DefaultSignatureDigest() };
}

} // namespace

TDataTable::TDataTable(TDataDirectory& directory, std::string table_name)
    : directory_(directory)
    , table_name_(std::move(table_name))
    , data_file_(directory.Engine())
    , index_file_(directory.Engine(), data_file_.Header())
    , blob_file_(directory.Engine(), data_file_.Header())
    , journal_(directory.Engine().OpenFiles(), directory.Engine().Errors()) {
    // Each file uses this table as the owner of its cache and shows the table name in its
    // messages.
    for (TBufferedFile* file :
        { static_cast<TBufferedFile*>(&data_file_), static_cast<TBufferedFile*>(&index_file_),
            static_cast<TBufferedFile*>(&blob_file_) }) {
        file->SetCacheOwner(this);
        file->SetDisplayName(table_name_);
    }
    record_locks_.SetSize(kInitialLockBitmapSize);
    // Locks held back by a transaction are kept in a bitmap of their own, sized like
    // record_locks_.
    held_back_locks_.SetSize(kInitialLockBitmapSize);
    // The semaphore bitmap has a fixed size; semaphore numbers run from 1 to kMaxSemaphores.
    semaphores_.SetSize(TLockLayout::kMaxSemaphores);
}

TDataTable::~TDataTable() {
    try {
        // A forced close with discard, so open counts and transactions do not keep the files open.
        CloseTableObject(true, true);
    } catch (...) {
        // A destructor cannot report; the files are closed by their own destructors.
        NoteSwallowedFailure();
    }
}

TDataSession& TDataTable::Session() const {
    return directory_.Session();
}
TDataEngine& TDataTable::Engine() const {
    return directory_.Engine();
}

void TDataTable::RaiseError(uint16_t code) const {
    // Table errors always carry the table name.
    Engine().Errors().RaiseTableError(code, table_name_);
}

bool TDataTable::StrictChangeDetection() const {
    return Session().Settings().StrictChangeDetection;
}
bool TDataTable::ForceBufferFlush() const {
    return Session().Settings().ForceBufferFlush;
}

void TDataTable::SetTableName(const std::string& name) {
    table_name_ = name;
    for (TBufferedFile* file : { static_cast<TBufferedFile*>(&data_file_),
             static_cast<TBufferedFile*>(&index_file_), static_cast<TBufferedFile*>(&blob_file_) })
        file->SetDisplayName(table_name_);
}

// The file names and flags depend on table_name_, `temporary`, `exclusive` and `read_only`, so
// this runs before each open, create, delete or rename.
void TDataTable::SetFileNames() {
    const TEngineSettings& settings = Engine().Settings();
    const std::string& data_extension
        = temporary ? settings.TableDataTempExtension : settings.TableDataExtension;
    const std::string& index_extension
        = temporary ? settings.TableIndexTempExtension : settings.TableIndexExtension;
    const std::string& blob_extension
        = temporary ? settings.TableBlobTempExtension : settings.TableBlobExtension;
    data_file_.SetName(directory_.TableFileName(table_name_, data_extension));
    index_file_.SetName(directory_.TableFileName(table_name_, index_extension));
    blob_file_.SetName(directory_.TableFileName(table_name_, blob_extension));
    for (TBufferedFile* file :
        { static_cast<TBufferedFile*>(&data_file_), static_cast<TBufferedFile*>(&index_file_),
            static_cast<TBufferedFile*>(&blob_file_) }) {
        // The table's flags are copied into each of the three files.
        file->in_memory = directory_.InMemory();
        file->exclusive = exclusive;
        file->read_only = read_only;
        file->temporary = temporary;
    }
}

void TDataTable::OpenDataFile() {
    data_file_.Open();
    data_file_.ReadHeader();
    CheckDataFileHeader(data_file_.Header(), DigestsOf(Engine()), table_name_);
    // The cipher is cleared first so that reopening an unencrypted table does not keep a key from
    // an earlier open.
    data_file_.SetCipher(nullptr);
    if (data_file_.Header().Encrypted != 0) {
        TDigest check = data_file_.Header().PasswordCheck;
        TDataPassword* password = Session().FindPasswordByCheck(check);
        // Each time the application's callback answers true, the active passwords are searched
        // again; a false answer with no match gives up.
        while (password == nullptr && Session().AskPassword())
            password = Session().FindPasswordByCheck(check);
        if (password == nullptr)
            RaiseError(ZOLVEK_NOTSUFFTABLERIGHTS);
        password_ = password;
        data_file_.SetCipher(&password->Key());
    }
    // The index and BLOB files always use the data file's cipher, or none.
    index_file_.SetCipher(data_file_.Cipher());
    blob_file_.SetCipher(data_file_.Cipher());
    // The descriptors are read only after the cipher is chosen.
    data_file_.ReadDescriptors();
}

void TDataTable::OpenIndexFile() {
    try {
        index_file_.Open();
    } catch (const EZOLVEKEngineError& error) {
        // A missing index file is not made again here: a new one would hold no secondary index
        // definitions, and every program would then quietly lose them. Repair makes it again
        // from the records and says what was lost.
        if (error.Code() == ZOLVEK_OSENOENT)
            RaiseMissingFile(index_file_);
        throw;
    }
    index_file_.ReadHeader();
    CheckIndexFileHeader(index_file_.Header(), DigestsOf(Engine()), table_name_);
    index_file_.ReadDescriptorArea();
}

void TDataTable::RaiseMissingFile(const TBufferedFile& file) const {
    // Only the last path component is shown. Example: "/db/orders.dat" is reported as
    // "orders.dat".
    Engine().Errors().RaiseTableError(
        ZOLVEK_OSENOENT, std::filesystem::path(file.Name()).filename().string());
}

void TDataTable::VerifyHeaders() {
    auto locale_available = [](uint32_t locale) { return IsLocaleAvailable(locale); };
    VerifyDataFileHeader(data_file_.Header(), data_file_.Fields(), uint64_t(data_file_.Size()),
        locale_available, table_name_);
    // The index header and slots are not verified when index_recreated_ is set.
    if (!index_recreated_)
        VerifyIndexFileHeader(index_file_.Header(), index_file_.Slots(), data_file_.Fields(),
            data_file_.Header().IndexPageSize, table_name_);
    if (HasBlobFile()) {
        // Besides the header check, the block count and block headers are checked against the
        // actual file length.
        VerifyBlobFileHeader(blob_file_.Header(), table_name_);
        // The blocks the header counts are in the file, and the file reads as blocks of the
        // data header's BlobBlockSize: a damaged block size would otherwise cut every chain.
        if (blob_file_.WholeBlocksInFile() < uint64_t(blob_file_.UnitCount())
            || !blob_file_.BlockHeadersFitFile(8))
            RaiseError(ZOLVEK_HEADERCORRUPT);
    }
}

void TDataTable::OpenTableObject(bool keep_open_count, bool verify_headers) {
    // keep_open_count lets a caller reopen the table without counting one more open; an open that
    // is already complete only counts.
    if (!keep_open_count)
        ++open_count_;
    if (open_)
        return;
    index_recreated_ = false;
    // open_ is set before the try block, so CloseTableObject in the catch block really closes any
    // file that was opened part way.
    open_ = true;
    changed_ = false;
    try {
        SetFileNames();
        // The file-opening steps form a lambda because a recovered journal needs them run again.
        auto open_files = [&] {
            OpenDataFile();
            OpenIndexFile();
            if (HasBlobFile()) {
                try {
                    blob_file_.Open();
                } catch (const EZOLVEKEngineError& error) {
                    if (error.Code() == ZOLVEK_OSENOENT)
                        RaiseMissingFile(blob_file_);
                    throw;
                }
                blob_file_.ReadHeader();
                CheckBlobFileHeader(blob_file_.Header(), DigestsOf(Engine()), table_name_);
            }
        };
        open_files();
        // The table is read-only if any of its files opened read-only or the directory is
        // read-only. A file that is read-only by attribute also rules out a lock entry below.
        read_only_ = data_file_.OpenedReadOnly() || index_file_.OpenedReadOnly()
            || (HasBlobFile() && blob_file_.OpenedReadOnly()) || directory_.ReadOnly();
        read_only_by_attribute_ = data_file_.ReadOnlyByAttribute()
            || index_file_.ReadOnlyByAttribute()
            || (HasBlobFile() && blob_file_.ReadOnlyByAttribute());
        if (read_only_by_attribute_)
            read_only_ = true;

        lock_entry_ = nullptr;
        // Only shared tables that are writable by attribute, in a directory with a lock table,
        // take part in cross-process locking; others keep lock_entry_ null.
        if (!exclusive && !read_only_by_attribute_ && directory_.Locks() != nullptr)
            lock_entry_ = directory_.Locks()->RegisterTable(table_name_);
        // A change that a writer left unfinished is undone before anything of the table is
        // trusted; the headers read above may be its.
        AttachJournal();
        if (RecoverIfHot()) {
            // Everything read so far may have been the unfinished change's: read it all again,
            // with every check of an open.
            journal_.Detach();
            index_file_.Close();
            blob_file_.Close();
            data_file_.Close();
            index_recreated_ = false;
            open_files();
            AttachJournal();
        }
        // The headers are read again while the table read lock is held, so the ones verified below
        // are those read under the lock, not the ones read during the unlocked open.
        bool locked = lock_entry_ != nullptr && lock_entry_->ReadLockTable();
        try {
            if (locked) {
                data_file_.ReadHeader();
                index_file_.ReadHeader();
                if (HasBlobFile())
                    blob_file_.ReadHeader();
            }
            // Exclusive opens are verified too: they trust the files no more than shared ones.
            if (verify_headers)
                VerifyHeaders();
        } catch (...) {
            // The read lock is released before rethrowing, so a failed check does not leave it
            // held.
            if (locked)
                lock_entry_->ReadUnlockTable();
            throw;
        }
        if (locked)
            lock_entry_->ReadUnlockTable();
        // The caches start empty after the headers were re-read.
        data_file_.ResetCache();
        index_file_.ResetCache();
        if (HasBlobFile())
            blob_file_.ResetCache();
    } catch (...) {
        CloseTableObject(true, true);
        // After a failed open the count is zero, whatever earlier opens had counted.
        open_count_ = 0;
        throw;
    }
}

void TDataTable::CloseTableObject(bool discard, bool forced) {
    // A table that is not open is left alone. A forced close ignores the count, transactions and
    // KeepTablesOpen.
    if (!open_)
        return;
    if (!forced && open_count_ > 0)
        --open_count_;
    // An unforced close only drops one count while a transaction runs, others still hold the table
    // open, or the directory keeps shared tables open. Example: two opens give a count of 2; the
    // first close leaves 1 and returns, the second closes the files.
    if (!forced
        && (in_transaction_ || open_count_ > 0 || (directory_.KeepTablesOpen() && !exclusive)))
        return;
    // The first failure is kept while the later steps still run; the files are closed and the
    // state is reset before it is rethrown.
    std::exception_ptr failure;
    // Only exclusive writable tables write on close. A temporary table closed with discard drops
    // its buffers instead of writing them.
    if (exclusive && !read_only_) {
        try {
            if (temporary && discard)
                DiscardTableBuffers(true, false, false);
            else
                FlushTable(true, false, false, false, false);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        ReleaseAllLocks();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        journal_.Detach();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    index_file_.Close();
    blob_file_.Close();
    data_file_.Close();
    index_recreated_ = false;
    changed_ = false;
    in_transaction_ = false;
    open_ = false;
    open_count_ = 0;
    lock_entry_ = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void TDataTable::CreateTableFiles(const TableLayout& layout) {
    // A created table counts as opened once and is exclusive to this object.
    ++open_count_;
    open_ = true;
    exclusive = true;
    SetFileNames();
    try {
        data_file_.CreateFile();
        // Only now is it sure that nobody has a table of this name open.
        DeleteJournalFile();
        DataFileHeader& header = data_file_.Header();
        ApplyTableLayout(layout, header);
        data_file_.SetCipher(nullptr);
        if (layout.Encrypted) {
            // AddPassword ignores empty text, so an empty password is never found here; the
            // application is then asked until it supplies a match or gives up.
            Session().AddPassword(layout.Password);
            TDataPassword* password = Session().FindPassword(layout.Password);
            while (password == nullptr && Session().AskPassword())
                password = Session().FindPassword(layout.Password);
            if (password == nullptr)
                RaiseError(ZOLVEK_NOTSUFFTABLERIGHTS);
            password_ = password;
            header.Encrypted = 1;
            // The header keeps the password's check block, which OpenDataFile later matches with
            // FindPasswordByCheck.
            header.PasswordCheck = password->CheckBlock();
            data_file_.SetCipher(&password->Key());
        } else {
            header.Encrypted = 0;
            header.PasswordCheck = {};
        }
        index_file_.SetCipher(data_file_.Cipher());
        blob_file_.SetCipher(data_file_.Cipher());
        // The data file is written with its header and descriptors before the index file is
        // created.
        data_file_.SetDescriptors(layout.Fields, table_name_);
        data_file_.WriteHeader(true);
        data_file_.WriteDescriptors(true);

        index_file_.CreateFile();
        index_file_.Slots() = layout.IndexSlots;
        index_file_.Header().SecondaryIndexCount = layout.SecondaryIndexCount;
        index_file_.WriteHeader(true);
        index_file_.WriteDescriptorArea(true);

        if (HasBlobFile()) {
            blob_file_.CreateFile();
            blob_file_.WriteHeader(true);
        }
        data_file_.ResetCache();
        index_file_.ResetCache();
        if (HasBlobFile())
            blob_file_.ResetCache();
        read_only_ = false;
        read_only_by_attribute_ = false;
    } catch (...) {
        for (TBufferedFile* file :
            { static_cast<TBufferedFile*>(&data_file_), static_cast<TBufferedFile*>(&index_file_),
                static_cast<TBufferedFile*>(&blob_file_) }) {
            // Whether the file is open is read before Close. Files that were created are deleted,
            // while a file never opened is only closed, so a file of that name created by someone
            // else stays.
            bool created = file->IsOpen();
            file->Close();
            if (created) {
                try {
                    file->Delete();
                } catch (const EZOLVEKEngineError&) { }
            }
        }
        open_ = false;
        open_count_ = 0;
        throw;
    }
}

void TDataTable::FlushTable(
    bool trim, bool force_data, bool force_index, bool force_blob, bool force_os) {
    // Nothing is written for a closed or read-only table.
    if (!open_ || read_only_)
        return;
    // Inside a transaction the flush only marks the headers to be written at commit.
    if (in_transaction_) {
        MarkTableHeaders(force_data, force_index, force_blob);
        return;
    }
    bool os_flush = force_os || ForceBufferFlush();
    // With the journal, the bytes that the writes below overwrite go to it first (one write, and
    // a sync when durable); its commit syncs the table files and invalidates it.
    bool journaled = journal_.Attached();
    // The time a header staged for the journal carries is for this flush's write only.
    struct TStagedHeaderDrop {
        TDataFile& file;
        ~TStagedHeaderDrop() { file.DropStagedHeader(); }
    } drop_staged_header { data_file_ };
    if (journaled) {
        journal_.SetDurable(os_flush);
        ProtectFlush(force_data, force_index, force_blob);
        journal_.WritePending();
        // Syncing is left to the journal's commit, which syncs the table files itself.
        os_flush = false;
    }

    // What records point at goes first: BLOB blocks, then index pages, then the records, and the
    // data header last. A crash part way then leaves blocks that no record uses yet, or index
    // keys of records not yet written, rather than records whose memo chains were never
    // written; repair rebuilds the indexes and free lists from the whole records. The data header's
    // ChangeCount is the table's change stamp: it moves whenever any of the three files changed on
    // disk.
    bool blob_header = false;
    if (HasBlobFile() && blob_file_.IsOpen()) {
        bool blocks = blob_file_.FlushUnits(false);
        // WriteHeader's result tells whether a header was written; it feeds the data header
        // decision below.
        blob_header = blob_file_.WriteHeader(force_blob || blocks);
        if ((blocks || blob_header) && os_flush)
            blob_file_.Flush();
        if (trim)
            blob_file_.Trim();
    }
    bool index_header = false;
    if (index_file_.IsOpen()) {
        bool pages = index_file_.FlushUnits(false);
        index_header = index_file_.WriteHeader(force_index || pages);
        bool area = index_file_.WriteDescriptorArea();
        if ((pages || index_header || area) && os_flush)
            index_file_.Flush();
        if (trim)
            index_file_.Trim();
    }
    bool data_units = data_file_.FlushUnits(false);
    bool descriptors = data_file_.WriteDescriptors();
    // The data header is written when the data file changed or either other header was written, so
    // ChangeCount moves with any file.
    bool data_header
        = data_file_.WriteHeader(force_data || data_units || index_header || blob_header);
    if ((data_units || descriptors || data_header) && os_flush)
        data_file_.Flush();
    if (trim)
        data_file_.Trim();
    if (journaled)
        journal_.Commit();
}

void TDataTable::ProtectFlush(bool force_data, bool force_index, bool force_blob) {
    // Each unit with the bytes the flush will write, so that the journal saves only what they
    // change.
    std::vector<uint32_t> units;
    auto protect_units = [&](TBufferedFile& file) {
        // The dirty unit list is sorted and made unique, so each unit is journaled once.
        units.clear();
        file.DirtyUnits(units);
        std::sort(units.begin(), units.end());
        units.erase(std::unique(units.begin(), units.end()), units.end());
        for (uint32_t n : units) {
            // Units beyond UnitCount, or that the journal says the flush does not overwrite, are
            // skipped.
            if (n > file.UnitCount() || !journal_.Overwrites(file, file.UnitOffset(n)))
                continue;
            journal_.Protect(file, file.UnitOffset(n), file.UnitSizeOnDisk(),
                file.EncodeDirtyUnit(n), file.DiskImageOf(n));
        }
        // The result is true when the file had any dirty unit, even a skipped one, so the header
        // decisions below follow FlushTable's.
        return !units.empty();
    };
    // The headers that the flush will write, decided as it decides: a flush with nothing to
    // write makes no journal at all (and a write not foreseen here is protected by the guard).
    bool other_header = false;
    if (HasBlobFile() && blob_file_.IsOpen()) {
        bool blocks = protect_units(blob_file_);
        if (blocks || force_blob || blob_file_.Header().HeaderModified) {
            journal_.Protect(blob_file_, 0, kFileHeaderSize, blob_file_.StageHeader(),
                blob_file_.HeaderOnDisk());
            other_header = true;
        }
    }
    if (index_file_.IsOpen()) {
        bool pages = protect_units(index_file_);
        if (pages || force_index || index_file_.Header().HeaderModified) {
            journal_.Protect(index_file_, 0, kFileHeaderSize, index_file_.StageHeader(),
                index_file_.HeaderOnDisk());
            other_header = true;
        }
        if (index_file_.DescriptorsChanged())
            journal_.Protect(
                index_file_, kFileHeaderSize, index_file_.FirstUnitOffset() - kFileHeaderSize);
    }
    bool records = protect_units(data_file_);
    // The data header is protected under the same conditions that make FlushTable write it.
    if (records || force_data || other_header || data_file_.Header().HeaderModified)
        journal_.Protect(
            data_file_, 0, kFileHeaderSize, data_file_.StageHeader(), data_file_.HeaderOnDisk());
    if (data_file_.DescriptorsChanged())
        journal_.Protect(
            data_file_, kFileHeaderSize, data_file_.FirstUnitOffset() - kFileHeaderSize);
}

void TDataTable::MarkTableHeaders(bool data, bool index, bool blob) {
    // MarkTableHeaders stands in for writing during a transaction; the marked headers are written
    // by the flush at commit.
    if (data)
        data_file_.MarkHeaderChanged();
    if (index && index_file_.IsOpen())
        index_file_.MarkHeaderChanged();
    if (blob && HasBlobFile() && blob_file_.IsOpen())
        blob_file_.MarkHeaderChanged();
}

void TDataTable::DiscardTableBuffers(
    bool trim, bool reread_headers, bool reread_index_descriptors) {
    // Files that are not open are skipped; headers are reread only on request, and index
    // descriptors only when asked separately.
    auto discard = [&](TBufferedFile& file, const std::function<void()>& reread) {
        if (!file.IsOpen())
            return;
        file.DiscardAll();
        if (trim)
            file.Trim();
        if (reread_headers)
            reread();
    };
    discard(data_file_, [&] { data_file_.ReadHeader(); });
    discard(index_file_, [&] { index_file_.ReadHeader(); });
    if (HasBlobFile())
        discard(blob_file_, [&] { blob_file_.ReadHeader(); });
    if (reread_index_descriptors && index_file_.IsOpen())
        index_file_.ReadDescriptorArea();
}

void TDataTable::FlushTableToDisk() {
    // With ForceBufferFlush on, FlushTable already syncs the files it writes, so nothing more is
    // done here.
    if (!open_ || read_only_ || ForceBufferFlush())
        return;
    data_file_.Flush();
    if (index_file_.IsOpen())
        index_file_.Flush();
    if (HasBlobFile() && blob_file_.IsOpen())
        blob_file_.Flush();
}

void TDataTable::EmptyTableFiles() {
    bool os_flush = ForceBufferFlush();
    // The cache of each file is discarded before truncating, so a later flush cannot write old
    // units past the header.
    data_file_.DiscardAll();
    data_file_.TruncateToHeader(os_flush);
    data_file_.ResetHeader();
    index_file_.DiscardAll();
    index_file_.TruncateToHeader(os_flush);
    index_file_.ResetHeader();
    if (HasBlobFile()) {
        blob_file_.DiscardAll();
        blob_file_.TruncateToHeader(os_flush);
        blob_file_.ResetHeader();
    }
    // changed_ is set because the whole content is gone.
    changed_ = true;
    DiscardTableBuffers(true, false, false);
}

void TDataTable::DeleteTableFiles() {
    // The names are set first so the delete targets the current table name and extensions.
    SetFileNames();
    data_file_.Delete();
    index_file_.Delete();
    // A missing BLOB file is allowed; the data and index files are deleted without such a check.
    if (blob_file_.Exists())
        blob_file_.Delete();
    DeleteJournalFile();
}

// The journal belongs to the files: a new table of the same name must never find an old one.
void TDataTable::DeleteJournalFile() {
    // Memory directories never have a journal file, since AttachJournal attaches none for them.
    if (directory_.InMemory())
        return;
    std::string path = directory_.TableFileName(table_name_, TTableJournal::kExtension);
    TOpenFileTable& files = Engine().OpenFiles();
    if (files.Exists(path, false)) {
        int32_t result = files.Delete(path, false);
        // Delete and Rename return a negated error code; its negation is raised. Example: -5
        // raises code 5.
        if (result < 0)
            RaiseError(uint16_t(-result));
    }
}

void TDataTable::RenameTableFiles(
    const std::string& target_directory, const std::string& new_name, bool to_backup) {
    SetFileNames();
    const TEngineSettings& settings = Engine().Settings();
    std::string base = new_name;
    // Only the last component of new_name is used. Example: new_name "old/t2" with target "/bak"
    // gives names built from "t2" in "/bak/".
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    std::string directory = target_directory;
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    struct Move {
        TBufferedFile* file;
        const std::string& extension;
    };
    Move moves[] = {
        { &data_file_,
            to_backup ? settings.TableDataBackupExtension : settings.TableDataExtension },
        { &index_file_,
            to_backup ? settings.TableIndexBackupExtension : settings.TableIndexExtension },
        { &blob_file_,
            to_backup ? settings.TableBlobBackupExtension : settings.TableBlobExtension },
    };
    for (const Move& move : moves) {
        // Files that do not exist, such as an absent BLOB file, are skipped.
        if (!move.file->Exists())
            continue;
        std::string target
            = directory + BuildTableFileName(base, move.extension, settings.TableDataExtension);
        // Only a backup replaces an existing target file.
        if (to_backup && Engine().OpenFiles().Exists(target, directory_.InMemory()))
            Engine().OpenFiles().Delete(target, directory_.InMemory());
        move.file->Rename(target);
    }
    // The journal travels with the files; a backup copy has none (the table was open, so its
    // journal was played back and holds nothing).
    std::string journal = directory_.TableFileName(table_name_, TTableJournal::kExtension);
    TOpenFileTable& files = Engine().OpenFiles();
    if (!directory_.InMemory() && files.Exists(journal, false)) {
        int32_t result = to_backup ? files.Delete(journal, false)
                                   : files.Rename(journal,
                                       directory
                                           + BuildTableFileName(base, TTableJournal::kExtension,
                                               settings.TableDataExtension),
                                       false);
        if (result < 0)
            RaiseError(uint16_t(-result));
    }
}

// ---------------------------------------------------------------------------------------------
// The rollback journal

void TDataTable::AttachJournal() {
    // Any earlier journal is detached first, so a call after recovery starts afresh.
    journal_.Detach();
    // Memory and temporary tables are never journaled.
    if (directory_.InMemory() || temporary)
        return;
    TJournalShape shape;
    const DataFileHeader& header = data_file_.Header();
    shape.record_size = header.RecordSize;
    // The journal gets the table's shape from the data header just read.
    shape.field_count = header.FieldCount;
    shape.index_page_size = header.IndexPageSize;
    shape.blob_block_size = header.BlobBlockSize;
    journal_.Attach(directory_.TableFileName(table_name_, TTableJournal::kExtension), table_name_,
        &data_file_, &index_file_, HasBlobFile() ? &blob_file_ : nullptr, shape, read_only_,
        exclusive);
    // The journal is made durable only when the session forces buffer flushes.
    journal_.SetDurable(ForceBufferFlush());
}

bool TDataTable::RecoverIfHot() {
    if (!journal_.Attached())
        return false;
    const TEngineSettings& settings = Engine().Settings();
    // Busy results are retried. The sleep happens inside RecoverUnderWriteLock. Example: with
    // TableReadLockRetryCount 3, attempts 0 to 3 are tried and the fourth Busy raises
    // ZOLVEK_READLOCK.
    for (uint32_t attempt = 0;; ++attempt) {
        // The one system call of the read path: the journal's header.
        if (!journal_.MayBeHot())
            return false;
        TTableJournal::TRecovery result = RecoverUnderWriteLock();
        // Only the Recovered result reports that the table was rolled back; any other final result
        // returns false.
        if (result != TTableJournal::TRecovery::Busy)
            return result == TTableJournal::TRecovery::Recovered;
        // Another process is inside a change it journals: it has not finished yet.
        if (attempt >= settings.TableReadLockRetryCount)
            RaiseError(ZOLVEK_READLOCK);
    }
}

TTableJournal::TRecovery TDataTable::RecoverUnderWriteLock() {
    // A process that may not write learns from the journal whether it is hot and refuses then.
    if (read_only_ || lock_entry_ == nullptr)
        return journal_.RecoverHot();
    // The lock state before recovery is recorded so that every path can restore it.
    bool had_read = lock_entry_->ReadLocked();
    bool had_write = lock_entry_->WriteLocked();
    bool had_byte = lock_entry_->TransactionByteHeld();
    auto take_back = [&] {
        if (had_read)
            lock_entry_->ReadLockTable();
    };
    // A read lock is not turned into a write lock in place: it is dropped, the write lock taken,
    // and the read lock taken back afterwards.
    if (!had_write) {
        if (had_read)
            lock_entry_->ReadUnlockTable();
        try {
            lock_entry_->WriteLockTable(!had_byte);
        } catch (...) {
            // If the write lock cannot be had, the dropped read lock is taken back before
            // rethrowing.
            take_back();
            throw;
        }
    }
    TTableJournal::TRecovery result;
    try {
        result = journal_.RecoverHot();
    } catch (...) {
        if (!had_write) {
            try {
                // A failure to unlock is swallowed so that the recovery error is the one rethrown.
                lock_entry_->WriteUnlockTable(!had_byte);
            } catch (...) {
                NoteSwallowedFailure();
            }
            take_back();
        }
        throw;
    }
    // A write lock taken here is released before waiting, so the busy writer is not blocked by
    // this process.
    if (!had_write) {
        lock_entry_->WriteUnlockTable(!had_byte);
        // Waiting for a writer happens without any lock of ours in its way.
        if (result == TTableJournal::TRecovery::Busy)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(Engine().Settings().TableReadLockWaitTime));
        take_back();
    } else if (result == TTableJournal::TRecovery::Busy) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(Engine().Settings().TableReadLockWaitTime));
    }
    return result;
}

void TDataTable::ResolveUnfinishedChange() {
    try {
        // If rollback throws, the journal is abandoned.
        journal_.RollBack();
    } catch (...) {
        NoteSwallowedFailure();
        journal_.Abandon();
    }
    try {
        // The buffers are dropped and headers and descriptors reread, so the next access sees what
        // is on disk; failures here are swallowed too.
        DiscardTableBuffers(false, true, true);
    } catch (...) {
        NoteSwallowedFailure();
    }
}

// ---------------------------------------------------------------------------------------------
// Change detection and locks

bool TDataTable::CheckForChange() {
    // Nobody else writes a table open exclusively, nor one inside this session's transaction
    // (the transaction byte keeps other writers out); their headers and units may hold changes
    // not yet written, which a re-read would throw away as if someone else had moved the table.
    if (exclusive || in_transaction_)
        return false;
    // Recovery runs first; a recovered journal counts as a change even when the change stamp looks
    // the same.
    bool recovered = RecoverIfHot();
    if (!data_file_.ReReadHeaderReportChange() && !recovered)
        return false;
    // When a change is seen, every cached unit is dropped, since any of them may be stale.
    data_file_.DiscardAll();
    if (index_file_.IsOpen()) {
        uint8_t secondary_count = index_file_.Header().SecondaryIndexCount;
        index_file_.ReadHeader();
        index_file_.DiscardAll();
        // The index descriptor area is reread only when the secondary index count moved.
        if (index_file_.Header().SecondaryIndexCount != secondary_count)
            index_file_.ReadDescriptorArea();
    }
    if (HasBlobFile() && blob_file_.IsOpen()) {
        blob_file_.ReadHeader();
        blob_file_.DiscardAll();
    }
    return true;
}

bool TDataTable::BeginTableRead() {
    // The table read lock is taken only when no table lock of this object is held; the result is
    // whether CheckForChange saw a change.
    if (lock_entry_ != nullptr && !table_locked_ && lock_entry_->ReadLockTable())
        return CheckForChange();
    // A table this process may only read takes no locks, yet another user's process may be
    // writing it: each read looks at the journal first (it waits while a change is being
    // written, and refuses a change left unfinished, which only a writer can undo) and at the
    // change stamp.
    if (lock_entry_ == nullptr && read_only_by_attribute_ && !exclusive)
        return CheckForChange();
    return false;
}

void TDataTable::EndTableRead() {
    // EndTableRead unlocks under the same condition, so table_locked_ must not change between the
    // two calls.
    if (lock_entry_ != nullptr && !table_locked_)
        lock_entry_->ReadUnlockTable();
}

bool TDataTable::BeginTableWrite() {
    // Without a lock entry, or under a table lock, no write lock is taken and no change is
    // reported.
    if (lock_entry_ == nullptr || table_locked_)
        return false;
    // The argument is false inside a transaction.
    if (lock_entry_->WriteLockTable(!in_transaction_))
        return CheckForChange();
    return false;
}

void TDataTable::EndTableWrite() {
    // A change whose flush and undo both failed must not be read by others half-written.
    if (journal_.Live() && !exclusive && !in_transaction_)
        ResolveUnfinishedChange();
    // The write lock is released under the same condition under which BeginTableWrite took it.
    if (lock_entry_ != nullptr && !table_locked_)
        lock_entry_->WriteUnlockTable(!in_transaction_);
}

bool TDataTable::TryDataLock(uint64_t offset, uint64_t length) {
    // Tables without lock entries (exclusive, or read-only by attribute) lock nothing in the OS.
    if (lock_entry_ == nullptr || directory_.ReadOnly())
        return true;
    // The byte range is locked in the data file without waiting; false means someone else holds
    // it.
    return data_file_.LockRange(offset, length);
}

void TDataTable::EnsureLockBitmap(TRecordsBitmap& bitmap, uint32_t record) {
    // Bits run from 1 to Size, so a bitmap of exactly `record` bits is enough. Example: size 8192
    // and record 8193 give 16384; record 20000 gives 20000.
    if (record > bitmap.Size())
        bitmap.SetSize(std::max<uint32_t>(record, bitmap.Size() * 2));
}

bool TDataTable::RecordLocked(uint32_t record) const {
    // Record 0 and records beyond the bitmap are never locked.
    return record >= 1 && record <= record_locks_.Size() && record_locks_.GetBit(record);
}

bool TDataTable::LockRecord(uint32_t record) {
    // Under a table lock every record is already covered, so nothing is locked and no change is
    // reported.
    if (table_locked_)
        return false;
    if (record == 0 || RecordLocked(record))
        RaiseError(ZOLVEK_RECLOCKFAILED);
    EnsureLockBitmap(record_locks_, record);
    EnsureLockBitmap(held_back_locks_, record);
    bool changed = false;
    // A record still held back by this transaction reuses its OS lock, with no system call.
    if (held_back_locks_.GetBit(record)) {
        held_back_locks_.ClearBit(record);
    } else {
        const TSessionSettings& settings = Session().Settings();
        const TLockLayout& layout
            = directory_.Locks() != nullptr ? directory_.Locks()->Layout() : TLockLayout {};
        if (!settings.StrictChangeDetection)
            changed = BeginTableRead() || changed;
        uint32_t failures = 0;
        // Each failed try drops the read lock before sleeping. With LockRetryCount 15, the 16th
        // failure raises ZOLVEK_RECLOCKFAILED.
        while (!TryDataLock(layout.RecordByte(record), 1)) {
            EndTableRead();
            if (++failures > settings.LockRetryCount)
                RaiseError(ZOLVEK_RECLOCKFAILED);
            std::this_thread::sleep_for(std::chrono::milliseconds(settings.LockWaitTime));
            // The result is true if any change check during the attempts saw a change.
            changed = BeginTableRead() || changed;
        }
    }
    record_locks_.SetBit(record);
    return changed;
}

void TDataTable::UnlockRecord(uint32_t record) {
    if (table_locked_)
        return;
    bool locked = RecordLocked(record);
    // A record may be locked now, held back, or both; neither is an error.
    bool held_back
        = record >= 1 && record <= held_back_locks_.Size() && held_back_locks_.GetBit(record);
    if (!locked && !held_back)
        RaiseError(ZOLVEK_UNLOCKFAILED);
    if (locked)
        record_locks_.ClearBit(record);
    // Inside a transaction the record moves to the held-back set and its byte stays locked.
    if (in_transaction_) {
        // The byte stays locked until the transaction ends.
        EnsureLockBitmap(held_back_locks_, record);
        held_back_locks_.SetBit(record);
        return;
    }
    if (held_back)
        held_back_locks_.ClearBit(record);
    ReleaseRecordByte(record);
}

void TDataTable::ReleaseRecordByte(uint32_t record) {
    // Tables without a lock entry, and read-only directories, never locked the byte.
    if (lock_entry_ == nullptr || directory_.ReadOnly())
        return;
    if (!data_file_.UnlockRange(directory_.Locks()->Layout().RecordByte(record), 1))
        RaiseError(ZOLVEK_UNLOCKFAILED);
}

void TDataTable::ReleaseTableBytes() {
    if (lock_entry_ == nullptr || directory_.ReadOnly())
        return;
    const TLockLayout& layout = directory_.Locks()->Layout();
    // The whole-table lock covers max_records bytes from WholeTableStart.
    if (!data_file_.UnlockRange(layout.WholeTableStart(), layout.max_records))
        RaiseError(ZOLVEK_UNLOCKFAILED);
}

void TDataTable::UnlockAllRecords(bool held_back_ones) {
    TRecordsBitmap& set = held_back_ones ? held_back_locks_ : record_locks_;
    std::vector<uint32_t> records;
    // The positions are collected first because unlocking clears bits in the very set being
    // scanned.
    for (uint32_t position = 0; set.FindNext(position, 1);)
        records.push_back(position);
    // Held-back locks are released directly, along with a held-back table lock.
    if (held_back_ones) {
        for (uint32_t record : records) {
            held_back_locks_.ClearBit(record);
            ReleaseRecordByte(record);
        }
        if (table_lock_held_back_) {
            table_lock_held_back_ = false;
            ReleaseTableBytes();
        }
        return;
    }
    // Through UnlockRecord, records unlocked inside a transaction become held back rather than
    // released.
    for (uint32_t record : records)
        UnlockRecord(record);
    if (table_locked_)
        UnlockTableRecords();
}

bool TDataTable::LockTableRecords() {
    // A table lock cannot be taken while any record lock is held, nor twice.
    if (table_locked_ || record_locks_.CountBits() > 0)
        RaiseError(ZOLVEK_LOCKED);
    bool changed = false;
    if (table_lock_held_back_) {
        // A table lock held back by the transaction is taken up again without a system call.
        table_lock_held_back_ = false;
    } else {
        const TSessionSettings& settings = Session().Settings();
        const TLockLayout& layout
            = directory_.Locks() != nullptr ? directory_.Locks()->Layout() : TLockLayout {};
        TRetryPolicy policy { settings.LockWaitTime, settings.LockRetryCount };
        if (!RetryLock(
                policy, [&] { return TryDataLock(layout.WholeTableStart(), layout.max_records); }))
            RaiseError(ZOLVEK_LOCKED);
        // The change check runs only when no read, write or transaction lock is held.
        if (lock_entry_ != nullptr && !lock_entry_->ReadLocked() && !lock_entry_->WriteLocked()
            && !lock_entry_->TransactionByteHeld())
            changed = CheckForChange();
    }
    table_locked_ = true;
    return changed;
}

void TDataTable::UnlockTableRecords() {
    if (!table_locked_)
        RaiseError(ZOLVEK_UNLOCKFAILED);
    table_locked_ = false;
    // Inside a transaction the table lock is held back until commit or rollback releases it.
    if (in_transaction_) {
        table_lock_held_back_ = true;
        return;
    }
    ReleaseTableBytes();
}

bool TDataTable::LockSemaphore(uint32_t semaphore) {
    // Numbers outside 1 to kMaxSemaphores, or a semaphore already held, return false without a
    // system call.
    if (semaphore < 1 || semaphore > TLockLayout::kMaxSemaphores || semaphores_.GetBit(semaphore))
        return false;
    const TSessionSettings& settings = Session().Settings();
    const TLockLayout& layout
        = directory_.Locks() != nullptr ? directory_.Locks()->Layout() : TLockLayout {};
    TRetryPolicy policy { settings.LockWaitTime, settings.LockRetryCount };
    if (!RetryLock(policy, [&] { return TryDataLock(layout.SemaphoreByte(semaphore), 1); }))
        return false;
    semaphores_.SetBit(semaphore);
    return true;
}

bool TDataTable::UnlockSemaphore(uint32_t semaphore) {
    if (semaphore < 1 || semaphore > TLockLayout::kMaxSemaphores || !semaphores_.GetBit(semaphore))
        return false;
    // The bit is cleared before the OS unlock, so a failed unlock still counts it as released
    // here.
    semaphores_.ClearBit(semaphore);
    const TLockLayout& layout
        = directory_.Locks() != nullptr ? directory_.Locks()->Layout() : TLockLayout {};
    if (lock_entry_ == nullptr || directory_.ReadOnly())
        return true;
    return data_file_.UnlockRange(layout.SemaphoreByte(semaphore), 1);
}

void TDataTable::ReleaseAllLocks() {
    // in_transaction_ is cleared first, so UnlockRecord releases bytes instead of holding them
    // back; the held-back ones are then released too.
    in_transaction_ = false;
    UnlockAllRecords(false);
    UnlockAllRecords(true);
    for (uint32_t k = 1; k <= TLockLayout::kMaxSemaphores; ++k) {
        if (semaphores_.GetBit(k))
            UnlockSemaphore(k);
    }
    if (lock_entry_ != nullptr) {
        // Both the table read and write locks are dropped.
        lock_entry_->ReadUnlockTable();
        lock_entry_->WriteUnlockTable(false);
    }
}

void TDataTable::ReleaseHeldBackLocks() {
    UnlockAllRecords(true);
}

// ---------------------------------------------------------------------------------------------
// Transactions

void TDataTable::StartTableTransaction() {
    // Read-only tables and nested starts are ignored.
    if (read_only_ || in_transaction_)
        return;
    // An exclusive table writes its pending changes first, so a rollback, which discards the
    // buffers, drops only what the transaction changed.
    if (exclusive)
        FlushTable(false, false, false, false, false);
    if (lock_entry_ != nullptr) {
        // The transaction lock is taken per table only when the directory's transaction does not
        // already cover all tables.
        if (!directory_.TransactionCoversAllTables())
            lock_entry_->TransLockTable();
        // CheckForChange runs before in_transaction_ is set, since it does nothing inside a
        // transaction.
        CheckForChange();
    }
    in_transaction_ = true;
}

void TDataTable::CommitTableTransaction(bool flush_os, bool end) {
    if (!in_transaction_)
        return;
    // in_transaction_ is cleared because FlushTable only marks headers inside a transaction. With
    // end false the changes are written and the transaction goes on.
    in_transaction_ = false;
    if (!end) {
        FlushTable(false, false, false, false, flush_os);
        in_transaction_ = true;
        return;
    }
    // A commit whose writes fail leaves the transaction open with its changes still cached (and
    // the transaction byte still keeping other writers out): committing again writes what did
    // not reach the files, a rollback discards it. Ending it would leave part of it written and
    // the rest to be thrown away by the next change check.
    if (lock_entry_ != nullptr && !directory_.TransactionCoversAllTables()) {
        // The table write lock is held during the final flush.
        lock_entry_->WriteLockTable(false);
        try {
            FlushTable(true, false, false, false, flush_os);
        } catch (...) {
            // On failure the transaction stays open; the write lock is released and the
            // transaction lock kept.
            in_transaction_ = true;
            try {
                lock_entry_->WriteUnlockTable(false);
            } catch (...) {
                NoteSwallowedFailure();
            }
            throw;
        }
        lock_entry_->WriteUnlockTable(false);
        lock_entry_->TransUnlockTable();
    } else {
        try {
            FlushTable(true, false, false, false, flush_os);
        } catch (...) {
            in_transaction_ = true;
            throw;
        }
    }
    // Held-back record and table locks are released only after a successful flush.
    ReleaseHeldBackLocks();
    changed_ = false;
}

void TDataTable::RollbackTableTransaction() {
    if (!in_transaction_)
        return;
    in_transaction_ = false;
    // A commit that failed part way wrote some of the transaction: the journal puts it back.
    if (journal_.Live()) {
        try {
            journal_.RollBack();
        } catch (...) {
            NoteSwallowedFailure();
            journal_.Abandon();
        }
    }
    // Buffers are dropped and headers and descriptors reread, so the files' contents are what
    // remains.
    DiscardTableBuffers(true, true, true);
    ReleaseHeldBackLocks();
    if (lock_entry_ != nullptr && !directory_.TransactionCoversAllTables())
        lock_entry_->TransUnlockTable();
    changed_ = false;
}

} // namespace zolvek
