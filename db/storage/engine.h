// TDataEngine, the engine core of the process: the engine settings, the limits fixed at start,
// the open-file table, the error state and the list of sessions. The engine component creates
// one and configures it before starting it.
// Thread-safety: the session list, the file lists and the error state each have their own lock;
// settings change only while the engine is stopped.
#pragma once

#include "db/base/errors.h"
#include "db/base/locale.h"
#include "db/storage/cipher.h"
#include "db/storage/digest.h"
#include "db/storage/open_files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zolvek {

class TDataDirectory;
class TDataSession;
class TSafeObject;

// The engine settings (the engine component's published properties) with their defaults.
struct TEngineSettings {
    std::string LockFileName = "zolvek.lck";
    bool LargeFileSupport = false;
    std::string TableDataExtension = ".dat";
    std::string TableIndexExtension = ".idx";
    std::string TableBlobExtension = ".blb";
    std::string TableDataTempExtension = ".dat";
    std::string TableIndexTempExtension = ".idx";
    std::string TableBlobTempExtension = ".blb";
    std::string TableDataBackupExtension = ".dbk";
    std::string TableIndexBackupExtension = ".ibk";
    std::string TableBlobBackupExtension = ".bbk";
    std::string TableDataUpgradeExtension = ".dup";
    std::string TableIndexUpgradeExtension = ".iup";
    std::string TableBlobUpgradeExtension = ".bup";
    uint32_t MaxTableDataBufferSize = 32768;
    uint32_t MaxTableDataBufferCount = 8192;
    uint32_t MaxTableIndexBufferSize = 65536;
    uint32_t MaxTableIndexBufferCount = 8192;
    uint32_t MaxTableBlobBufferSize = 32768;
    uint32_t MaxTableBlobBufferCount = 8192;
    uint32_t TableReadLockWaitTime = 3;
    uint32_t TableReadLockRetryCount = 32768;
    uint32_t TableWriteLockWaitTime = 3;
    uint32_t TableWriteLockRetryCount = 32768;
    uint32_t TableTransLockWaitTime = 3;
    uint32_t TableTransLockRetryCount = 32768;
    uint32_t TableMaxReadLockCount = 100;
    uint8_t TableFilterIndexThreshhold = 1;
    bool CreateTempTablesInDatabase = false;
};

// Replacement routines for the engine's own compression and cipher, registered by the engine
// component. Each returns whether it did the work: an empty routine, or one that returns false,
// leaves the engine's zlib and Blowfish in charge, so files stay as they are without them.
//   Compress    deflates `size` bytes of a BLOB value at the field's level (1..9) into `out`.
//   Decompress  inflates stored bytes into `out`.
// A failure either throws is reported as 15001 or 15002 (TBlobFile::CompressValue).
// The cipher routines are used for passwords added after they are set (CreateCipherContext).
struct TEngineHooks {
    std::function<bool(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out)>
        Compress;
    std::function<bool(const uint8_t* data, size_t size, std::vector<uint8_t>& out)> Decompress;
    TCipherHooks Cipher;
};

// Limits fixed when the engine starts, and the base offsets of the lock regions.
struct TEngineLimits {
    uint64_t max_file_size = 4'000'000'000ull;
    uint32_t max_record_count = 200'000'000;
    // B: lock bytes are placed downwards from here, beyond the largest file the engine allows.
    uint64_t lock_base = 0xFFFFFFFFull;
};

class TDataEngine {
public:
    TDataEngine();
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    TEngineSettings& Settings() { return settings_; }
    const TEngineSettings& Settings() const { return settings_; }

    // The signature stamped into new table files; its digest is kept beside it.
    void SetEngineSignature(const std::string& signature);
    const std::string& EngineSignature() const { return signature_; }
    const TDigest& SignatureDigest() const { return signature_digest_; }
    // The digest of the default signature "ZOLVEK_SIG", which every engine accepts.
    static const TDigest& DefaultSignatureDigest();

    void StartEngine();
    // Frees every session (closing their directories and tables) and every open file; the
    // contents of memory tables are lost.
    void StopEngine();
    bool Started() const { return started_; }
    const TEngineLimits& Limits() const { return limits_; }

    TDataSession* CreateSession();
    void FreeSession(TDataSession* session);
    size_t SessionCount();

    // A file name in `directory` (given with or without its trailing '/') that does not exist
    // yet: the first five digits of the thread id, a counter, then `extension`.
    std::string UniqueTempName(
        const std::string& directory, const std::string& extension, bool in_memory);

    // The locales of the system, built on first use.
    const TLocaleList& Locales();

    TOpenFileTable& OpenFiles() { return open_files_; }
    TEngineErrors& Errors() { return errors_; }

    // Record change callbacks (triggers); the glossary registers none.
    enum TTriggerEvent {
        BeforeInsertTrigger,
        AfterInsertTrigger,
        BeforeUpdateTrigger,
        AfterUpdateTrigger,
        BeforeDeleteTrigger,
        AfterDeleteTrigger
    };
    // What a trigger sees of the change: the directory and the cursor (a TDataCursor) that
    // make it, and the record images, which the handler may change in the before events.
    // BeforeInsert: the caller's new record. AfterInsert: the record written, and the old copy
    // (blank). BeforeUpdate: the caller's changed record, and the record as it was read.
    // AfterUpdate: the record written, and the record as it was. BeforeDelete: the record
    // about to be deleted. AfterDelete: a blank record that carries only the deleted record's
    // number.
    struct TTriggerRecords {
        TDataDirectory& directory;
        TSafeObject& cursor;
        const std::string& table;
        uint8_t* record;
        const uint8_t* old_record; // nullptr when the event has none
    };
    using TTriggerCallback = std::function<void(
        TTriggerEvent event, TDataSession& session, const TTriggerRecords& records)>;
    void SetTriggerCallback(TTriggerCallback callback) { trigger_ = std::move(callback); }
    const TTriggerCallback& TriggerCallback() const { return trigger_; }

    // A failed insert, update or delete of a cursor: the callback answers fail (the error goes
    // on), abort (the change ends without it, nothing changed) or retry (the change starts
    // again from its first step). Without a callback every failure fails.
    enum TErrorEvent { InsertError, UpdateError, DeleteError };
    enum TErrorAnswer { eaFail, eaAbort, eaRetry };
    using TErrorCallback = std::function<TErrorAnswer(TErrorEvent event, TDataSession& session,
        const std::string& table, const EZOLVEKEngineError& error)>;
    void SetErrorCallback(TErrorCallback callback) { error_ = std::move(callback); }
    const TErrorCallback& ErrorCallback() const { return error_; }

    // Compression and cipher routines; none by default. Change them only while no table is open.
    TEngineHooks& Hooks() { return hooks_; }
    const TEngineHooks& Hooks() const { return hooks_; }

private:
    TEngineErrors errors_;
    TOpenFileTable open_files_;
    TEngineSettings settings_;
    TEngineLimits limits_;
    std::string signature_ = "ZOLVEK_SIG";
    TDigest signature_digest_;
    bool started_ = false;
    // Before the sessions: their key contexts refer to the cipher routines.
    TEngineHooks hooks_;
    std::mutex sessions_lock_;
    std::vector<std::unique_ptr<TDataSession>> sessions_;
    std::mutex temp_name_lock_;
    std::once_flag locales_built_;
    TLocaleList locales_;
    TTriggerCallback trigger_;
    TErrorCallback error_;
};

} // namespace zolvek
