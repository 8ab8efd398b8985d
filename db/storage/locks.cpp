// Lock file, registry and lock bytes.
//
// Lock file layout (little-endian):
//   0   4   registry version, incremented (2147483647 wraps to 1) by every registry write
//   4   4   L = 4 + total length of the names
//   8   L-4 table names, each a length byte and that many characters; name k has slot k
#include "db/storage/locks.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/storage/engine.h"
#include "db/storage/table_format.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace zolvek {

namespace {

// Bounds the names area of the registry. Each slot's name takes at most 256 bytes: one length byte
// and up to 255 characters. ReadRegistry refuses a stored length whose names part exceeds this.
constexpr uint32_t kMaxRegistryBytes = TLockLayout::kMaxTables * 256;
constexpr TRetryPolicy kLockFilePolicy { 3, 32768 };
constexpr int kLockFileOpenAttempts = 11;

// Versions run from 1 to 2147483647 and then wrap back to 1, never to 0. Zero therefore stays the
// mark of a registry never written, which ReadRegistry looks for. For example, 5 becomes 6, and
// 2147483647 becomes 1.
uint32_t NextVersion(uint32_t version) {
    return version >= 2147483647u ? 1 : version + 1;
}

bool SameTableName(const std::string& a, const std::string& b) {
    return CompareFileNames(a, b, true) == 0;
}

} // namespace

// Makes one attempt at once and then up to `policy.retries` more, sleeping `policy.wait_ms` before
// each of them. With retries 2 that is at most three attempts and two sleeps. It returns false
// only when every attempt failed, and it leaves raising the error to the caller.
bool RetryLock(const TRetryPolicy& policy, const std::function<bool()>& attempt) {
    if (attempt())
        return true;
    for (uint32_t retry = 0; retry < policy.retries; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(policy.wait_ms));
        if (attempt())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// TDataTableLocks

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& directory, uint32_t slot, std::string name)
    : directory_(directory)
    , slot_(slot)
    , name_(std::move(name)) { }

// Returns false without locking when the directory is read-only, or when this table already holds
// a read lock, the write lock or its transaction byte. A fresh random read byte is drawn on every
// attempt, so concurrent readers spread over the table's read region. The byte actually won is
// kept for the unlock.
bool TDataTableLocks::ReadLockTable() {
    if (directory_.ReadOnly() || read_locked_ || write_locked_ || transaction_byte_)
        return false;
    const TEngineSettings& settings = directory_.Engine().Settings();
    TRetryPolicy policy { settings.TableReadLockWaitTime, settings.TableReadLockRetryCount };
    TEngineFile& file = directory_.LockFile();
    uint32_t r = 0;
    bool locked = RetryLock(policy, [&] {
        r = directory_.RandomReadByte();
        return file.LockRange(directory_.Layout().TableReadByte(slot_, r), 1);
    });
    if (!locked)
        directory_.RaiseTableError(ZOLVEK_READLOCK, name_);
    read_byte_ = r;
    read_locked_ = true;
    return true;
}

void TDataTableLocks::ReadUnlockTable() {
    if (directory_.ReadOnly() || !read_locked_)
        return;
    // The flag is cleared before the unlock is tried. Even when the unlock fails, this object no
    // longer counts itself as a reader.
    read_locked_ = false;
    if (!directory_.LockFile().UnlockRange(directory_.Layout().TableReadByte(slot_, read_byte_), 1))
        directory_.RaiseTableError(ZOLVEK_READUNLOCK, name_);
}

// The return value says whether this call took the transaction byte itself. The caller must pass
// that back to WriteUnlockTable to release only what it took. The order is fixed: transaction
// byte, then the own read byte is dropped, then the whole region is locked.
bool TDataTableLocks::WriteLockTable(bool take_transaction_byte) {
    if (directory_.ReadOnly() || write_locked_)
        return false;
    const TEngineSettings& settings = directory_.Engine().Settings();
    TRetryPolicy policy { settings.TableWriteLockWaitTime, settings.TableWriteLockRetryCount };
    TEngineFile& file = directory_.LockFile();
    const TLockLayout& layout = directory_.Layout();
    bool byte_taken = false;
    if (take_transaction_byte && !transaction_byte_) {
        if (!RetryLock(policy, [&] { return file.LockRange(layout.TransactionByte(slot_), 1); }))
            directory_.RaiseTableError(ZOLVEK_WRITELOCK, name_);
        transaction_byte_ = true;
        byte_taken = true;
    }
    // The write lock covers the table's whole read region, our own read byte included: give
    // that up first, the write lock excludes every reader anyway.
    if (read_locked_)
        ReadUnlockTable();
    bool locked = RetryLock(policy,
        [&] { return file.LockRange(layout.TableRegionStart(slot_), TLockLayout::kRegion); });
    // Undoes only a transaction byte taken by this call. A byte held from an earlier
    // TransLockTable stays with its owner.
    if (!locked) {
        if (byte_taken) {
            file.UnlockRange(layout.TransactionByte(slot_), 1);
            transaction_byte_ = false;
        }
        directory_.RaiseTableError(ZOLVEK_WRITELOCK, name_);
    }
    write_locked_ = true;
    return byte_taken;
}

void TDataTableLocks::WriteUnlockTable(bool release_transaction_byte) {
    if (directory_.ReadOnly())
        return;
    TEngineFile& file = directory_.LockFile();
    const TLockLayout& layout = directory_.Layout();
    bool failed = false;
    // Both unlocks are attempted before any error is raised. A failure of the region unlock still
    // lets the transaction byte go, and the two failures are merged into one raise.
    if (write_locked_) {
        write_locked_ = false;
        failed = !file.UnlockRange(layout.TableRegionStart(slot_), TLockLayout::kRegion);
    }
    if (release_transaction_byte && transaction_byte_) {
        transaction_byte_ = false;
        failed = !file.UnlockRange(layout.TransactionByte(slot_), 1) || failed;
    }
    if (failed)
        directory_.RaiseTableError(ZOLVEK_WRITEUNLOCK, name_);
}

// Returns false, taking nothing, when the byte is already held, including a hold set for all
// tables by DirectoryTransLock. A timeout here raises a database error, not a table error.
bool TDataTableLocks::TransLockTable() {
    if (directory_.ReadOnly() || transaction_byte_)
        return false;
    const TEngineSettings& settings = directory_.Engine().Settings();
    TRetryPolicy policy { settings.TableTransLockWaitTime, settings.TableTransLockRetryCount };
    TEngineFile& file = directory_.LockFile();
    if (!RetryLock(
            policy, [&] { return file.LockRange(directory_.Layout().TransactionByte(slot_), 1); }))
        directory_.RaiseDatabaseError(ZOLVEK_TRANSLOCK);
    transaction_byte_ = true;
    return true;
}

void TDataTableLocks::TransUnlockTable() {
    if (directory_.ReadOnly() || !transaction_byte_)
        return;
    transaction_byte_ = false;
    if (!directory_.LockFile().UnlockRange(directory_.Layout().TransactionByte(slot_), 1))
        directory_.RaiseDatabaseError(ZOLVEK_TRANSUNLOCK);
}

// ---------------------------------------------------------------------------------------------
// TDataDirectoryLocks

TDataDirectoryLocks::TDataDirectoryLocks(
    TDataEngine& engine, std::string database_name, std::string directory_path, bool in_memory)
    : engine_(engine)
    , database_name_(std::move(database_name))
    , directory_path_(std::move(directory_path))
    , in_memory_(in_memory)
    , lock_file_(engine.OpenFiles(), engine.Errors())
    , random_(std::random_device {}()) {
    // The lock file sits in the table directory under the configured name. The lock layout is
    // placed by the engine limits: its base offset and maximum record count.
    layout_.base = engine.Limits().lock_base;
    layout_.max_records = engine.Limits().max_record_count;
    lock_file_.SetName(directory_path_ + engine.Settings().LockFileName);
    lock_file_.SetDisplayName(database_name_);
    lock_file_.in_memory = in_memory_;
    lock_file_.hidden = true;
    lock_file_.plain_only = true;
}

// Close can throw, and an exception leaving a destructor would terminate the program. So any
// failure is only noted.
TDataDirectoryLocks::~TDataDirectoryLocks() {
    try {
        Close();
    } catch (...) {
        NoteSwallowedFailure();
    }
}

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t code) const {
    engine_.Errors().RaiseDatabaseError(code, database_name_);
}

void TDataDirectoryLocks::RaiseTableError(uint16_t code, const std::string& table) const {
    engine_.Errors().RaiseTableError(code, table);
}

// The draw covers 0 to kRegion-1 and maps 0 to 1, so byte 0 of a region is never returned. Value 1
// is drawn twice as often as the others.
uint32_t TDataDirectoryLocks::RandomReadByte() {
    return std::max<uint32_t>(
        1, std::uniform_int_distribution<uint32_t>(0, TLockLayout::kRegion - 1)(random_));
}

void TDataDirectoryLocks::CreateLockFile() {
    lock_file_.create_new = true;
    lock_file_.Create();
    // Everyone who may make files in the directory must be able to take locks in this one.
    if (!in_memory_)
        lock_file_.TakeAccessOf(directory_path_);
    // Version 0 here makes the first WriteRegistry store version 1. The directory scan then gives
    // every existing table a slot in advance.
    registry_version_ = 0;
    registry_read_ = true;
    if (!in_memory_) {
        const std::string& extension = engine_.Settings().TableDataExtension;
        std::error_code error;
        // Each regular file whose name ends in the data extension, compared as table names are,
        // becomes a slot numbered from 1 in scan order. With ".dat", "orders.dat" yields "orders".
        // A file named only ".dat" is skipped, as are names over 255 characters and any file
        // beyond kMaxTables.
        for (const auto& entry : std::filesystem::directory_iterator(directory_path_, error)) {
            if (!entry.is_regular_file(error))
                continue;
            std::string file_name = entry.path().filename().string();
            if (file_name.size() <= extension.size())
                continue;
            std::string tail = file_name.substr(file_name.size() - extension.size());
            if (!SameTableName(tail, extension))
                continue;
            std::string table = file_name.substr(0, file_name.size() - extension.size());
            if (tables_.size() >= TLockLayout::kMaxTables || table.size() > 255)
                continue;
            tables_.push_back(
                std::make_unique<TDataTableLocks>(*this, uint32_t(tables_.size() + 1), table));
        }
    }
    try {
        WriteRegistry();
    } catch (...) {
        // A lock file without its registry would be refused by every later opener.
        lock_file_.Close();
        try {
            lock_file_.Delete();
        } catch (const EZOLVEKEngineError&) {
            NoteSwallowedFailure();
        }
        throw;
    }
    lock_file_.Close();
}

void TDataDirectoryLocks::Open() {
    read_only_ = false;
    // A missing lock file is first created, together with its registry. Only an access-denied
    // failure is tolerated, and the open below then decides how the directory is used.
    if (!lock_file_.Exists()) {
        try {
            CreateLockFile();
        } catch (const EZOLVEKEngineError& error) {
            lock_file_.Close();
            tables_.clear();
            registry_read_ = false;
            // Refused: perhaps another process created it meanwhile, or the directory cannot
            // be written and is used read-only; the open below decides. A directory that is
            // not there, or a lock file that could not be written, is a failure.
            if (error.Code() != ZOLVEK_OSEACCES)
                throw;
        }
    }
    lock_file_.create_new = false;
    // Set before the open so that, when no lock file exists at all, every lock call of this object
    // returns early as read-only.
    read_only_ = true;
    if (!lock_file_.Exists())
        return;
    // Up to 11 opens, 100 ms apart, roughly a second in all, for a lock file that another process
    // may still be creating.
    for (int attempt = 0; attempt < kLockFileOpenAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        try {
            lock_file_.Open();
        } catch (const EZOLVEKEngineError&) {
            continue;
        }
        // Only a writable opener reads the registry, and it does so under the lock file's read
        // lock. A read-only opener never reads it and numbers its tables locally in RegisterTable.
        read_only_ = lock_file_.ReadOnlyByAttribute() || lock_file_.OpenedReadOnly();
        if (!registry_read_ && !read_only_) {
            try {
                LockFileReadLock();
                try {
                    ReadRegistry();
                } catch (...) {
                    LockFileReadUnlock();
                    throw;
                }
                LockFileReadUnlock();
            } catch (...) {
                // A registry that cannot be read is refused, not trusted.
                lock_file_.Close();
                tables_.clear();
                throw;
            }
        }
        return;
    }
}

void TDataDirectoryLocks::Close() {
    lock_file_.Close();
    tables_.clear();
    registry_read_ = false;
}

void TDataDirectoryLocks::LockFileReadLock() {
    if (read_only_)
        return;
    uint32_t r = 0;
    bool locked = RetryLock(kLockFilePolicy, [&] {
        r = RandomReadByte();
        return lock_file_.LockRange(layout_.LockFileReadByte(r), 1);
    });
    if (!locked)
        RaiseDatabaseError(ZOLVEK_LOCKREADLOCK);
    read_byte_ = r;
}

void TDataDirectoryLocks::LockFileReadUnlock() {
    if (read_only_)
        return;
    if (!lock_file_.UnlockRange(layout_.LockFileReadByte(read_byte_), 1))
        RaiseDatabaseError(ZOLVEK_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::LockFileWriteLock() {
    if (read_only_)
        return;
    if (!RetryLock(kLockFilePolicy, [&] {
            return lock_file_.LockRange(layout_.LockFileWriteStart(), TLockLayout::kRegion);
        }))
        RaiseDatabaseError(ZOLVEK_LOCKWRITELOCK);
}

void TDataDirectoryLocks::LockFileWriteUnlock() {
    if (read_only_)
        return;
    if (!lock_file_.UnlockRange(layout_.LockFileWriteStart(), TLockLayout::kRegion))
        RaiseDatabaseError(ZOLVEK_LOCKWRITEUNLOCK);
}

// Returns true only when it loaded a registry version it had not seen. It returns false for an
// empty or zeroed file and for the version already read. On each read it takes only the entries
// past the slots it already knows.
bool TDataDirectoryLocks::ReadRegistry() {
    uint8_t head[8] = {};
    int64_t size = lock_file_.Size();
    if (size >= 8)
        lock_file_.ReadAt(0, head, 8);
    // A file just created by another process that has not written its registry yet, or one
    // whose registry never reached the disk before a power cut (its length is there, its bytes
    // are zeros; a written registry has a version of 1 or more): no table has a slot yet.
    if (size < 8 || (LoadU32(head) == 0 && LoadU32(head + 4) == 0)) {
        if (!registry_read_) {
            registry_version_ = 0;
            registry_read_ = true;
        }
        return false;
    }
    uint32_t version = LoadU32(head);
    if (registry_read_ && version == registry_version_)
        return false;
    uint32_t length = LoadU32(head + 4);
    // The stored length must be at least 4 and within kMaxRegistryBytes of names. The file must
    // also hold all of them. A registry of "a" and "bc" stores the bytes 01 'a' 02 'b' 'c', giving
    // L = 4 + 5 = 9.
    if (length < 4 || length - 4 > kMaxRegistryBytes || uint64_t(size) < 8 + uint64_t(length - 4))
        RaiseDatabaseError(ZOLVEK_LOCKREADLOCK);
    std::vector<uint8_t> names(length - 4);
    if (!names.empty())
        lock_file_.ReadAt(8, names.data(), names.size());
    std::vector<std::string> parsed;
    for (size_t at = 0; at < names.size();) {
        size_t name_length = names[at];
        // A name running past the end, or more than kMaxTables names, is refused.
        if (at + 1 + name_length > names.size() || parsed.size() >= TLockLayout::kMaxTables)
            RaiseDatabaseError(ZOLVEK_LOCKREADLOCK);
        parsed.emplace_back(reinterpret_cast<const char*>(names.data() + at + 1), name_length);
        at += 1 + name_length;
    }
    // Known entries keep their slots: a registry only ever grows.
    if (parsed.size() < tables_.size())
        RaiseDatabaseError(ZOLVEK_LOCKREADLOCK);
    for (size_t slot = tables_.size(); slot < parsed.size(); ++slot)
        tables_.push_back(
            std::make_unique<TDataTableLocks>(*this, uint32_t(slot + 1), parsed[slot]));
    registry_version_ = version;
    registry_read_ = true;
    return true;
}

void TDataDirectoryLocks::WriteRegistry() {
    // The 8 header bytes are reserved first and filled once the names are in. One table "orders"
    // gives a 15-byte image with L = 11.
    std::vector<uint8_t> image(8);
    for (const auto& table : tables_) {
        image.push_back(uint8_t(table->Name().size()));
        image.insert(image.end(), table->Name().begin(), table->Name().end());
    }
    uint32_t version = NextVersion(registry_version_);
    StoreU32(image.data(), version);
    StoreU32(image.data() + 4, uint32_t(image.size() - 4));
    lock_file_.WriteAt(0, image.data(), image.size());
    // registry_version_ moves only after the write and flush return. When they throw, the next
    // write retries the same version.
    lock_file_.Flush();
    registry_version_ = version;
}

// A table opened as "datalar" and as "datalar.dat" is one table: it gets one slot, so that its
// openers meet on the same lock bytes. Names are registered without the data extension.
TDataTableLocks* TDataDirectoryLocks::RegisterTable(const std::string& given_name) {
    const std::string& extension = engine_.Settings().TableDataExtension;
    // Truncated to 255 characters, because the registry stores each name's length in one byte.
    std::string table_name = BuildTableFileName(given_name, "", extension).substr(0, 255);
    auto find = [&]() -> TDataTableLocks* {
        for (const auto& table : tables_) {
            if (SameTableName(BuildTableFileName(table->Name(), "", extension), table_name))
                return table.get();
        }
        return nullptr;
    };
    // A read-only directory cannot update the lock file. Unknown tables get slots in this process
    // only.
    if (read_only_) {
        if (TDataTableLocks* known = find())
            return known;
        tables_.push_back(
            std::make_unique<TDataTableLocks>(*this, uint32_t(tables_.size() + 1), table_name));
        return tables_.back().get();
    }
    LockFileWriteLock();
    try {
        // Re-reading under the lock file's write lock picks up tables registered by other
        // processes first. A new name is then appended after them, so no two processes give one
        // slot to different tables.
        ReadRegistry();
        TDataTableLocks* entry = find();
        if (entry == nullptr) {
            if (tables_.size() >= TLockLayout::kMaxTables)
                RaiseDatabaseError(ZOLVEK_DATABASEFULL);
            tables_.push_back(
                std::make_unique<TDataTableLocks>(*this, uint32_t(tables_.size() + 1), table_name));
            entry = tables_.back().get();
            WriteRegistry();
        }
        LockFileWriteUnlock();
        return entry;
    } catch (...) {
        LockFileWriteUnlock();
        throw;
    }
}

// One range covers the transaction bytes of all kMaxTables slots. Marking every known table as
// holding its byte makes their own TransLockTable return false, and keeps TransUnlockTable from
// unlocking bytes inside this range.
void TDataDirectoryLocks::DirectoryTransLock() {
    if (read_only_)
        return;
    const TEngineSettings& settings = engine_.Settings();
    TRetryPolicy policy { settings.TableTransLockWaitTime, settings.TableTransLockRetryCount };
    if (!RetryLock(policy, [&] {
            return lock_file_.LockRange(
                layout_.DirectoryTransactionStart(), TLockLayout::kMaxTables);
        }))
        RaiseDatabaseError(ZOLVEK_TRANSLOCK);
    for (const auto& table : tables_)
        table->transaction_byte_ = true;
}

void TDataDirectoryLocks::DirectoryTransUnlock() {
    if (read_only_)
        return;
    // The flags are cleared before the unlock, so a failed unlock leaves no table believing it
    // still holds its byte.
    for (const auto& table : tables_)
        table->transaction_byte_ = false;
    if (!lock_file_.UnlockRange(layout_.DirectoryTransactionStart(), TLockLayout::kMaxTables))
        RaiseDatabaseError(ZOLVEK_TRANSUNLOCK);
}

void TDataDirectoryLocks::DirectoryWriteLock() {
    if (read_only_)
        return;
    const TEngineSettings& settings = engine_.Settings();
    TRetryPolicy policy { settings.TableWriteLockWaitTime, settings.TableWriteLockRetryCount };
    // As in WriteLockTable, the directory write range covers the tables' read regions. Each
    // table's own read byte is given up first.
    for (const auto& table : tables_) {
        if (table->read_locked_)
            table->ReadUnlockTable();
    }
    if (!RetryLock(policy, [&] {
            return lock_file_.LockRange(
                layout_.DirectoryWriteStart(), layout_.DirectoryWriteLength());
        }))
        RaiseDatabaseError(ZOLVEK_TRANSLOCK);
    // Marks every known table as write-locked, so a per-table WriteLockTable returns false while
    // this lock is held.
    for (const auto& table : tables_)
        table->write_locked_ = true;
}

void TDataDirectoryLocks::DirectoryWriteUnlock() {
    if (read_only_)
        return;
    for (const auto& table : tables_)
        table->write_locked_ = false;
    if (!lock_file_.UnlockRange(layout_.DirectoryWriteStart(), layout_.DirectoryWriteLength()))
        RaiseDatabaseError(ZOLVEK_TRANSUNLOCK);
}

} // namespace zolvek
