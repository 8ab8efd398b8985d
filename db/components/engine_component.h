// TZOLVEKEngine, the engine component: the one engine of the process with its published
// settings (defaults and setter rules), the activation of the engine core, the record-change,
// compression and cipher events, the list of session components and the numbers of auto-named
// sessions. The implicit engine and its "Default" session come into being on first use.
// Thread-safety: settings, activation and events belong to the thread that owns the components;
// the session list and the auto-session numbers have their own locks. Lifetime: the engine lives
// from its first use until the end of the process, or until its last reference is freed.
#pragma once

#include "db/dataset/dataset.h"
#include "db/storage/engine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolvek {

class TZOLVEKSession;
class TZOLVEKEngine;
class TZOLVEKDatabase;
class TZOLVEKRecordDataSet;

// The version text that every component reports.
inline constexpr std::string_view kZOLVEKEngineVersion = "4.24 Build 1";

enum TEngineType : uint8_t { etClient, etServer };

// A custom function of the SQL engine: kept and copied with the engine's settings; nothing in
// this layer calls it.
struct TZOLVEKFunction {
    std::string Name;
    std::string ResultType;
    std::vector<std::string> ParamTypes;
    friend bool operator==(const TZOLVEKFunction&, const TZOLVEKFunction&) = default;
};

using TEngineNotifyEvent = std::function<void(TZOLVEKEngine&)>;
// A record change made through the engine, before or after it: the session component of the
// engine session that makes it, the database component of its directory and the record object
// of its cursor (with the table's name and the record's values; see TZOLVEKRecordDataSet).
// Where no component wraps the session or the directory (a session or directory the engine was
// asked for directly), the engine component makes a wrapper on first use and keeps it with the
// engine object for that object's life; so does it make the record object of each cursor.
using TEngineTriggerEvent = std::function<void(TZOLVEKEngine&, TZOLVEKSession& session,
    TZOLVEKDatabase& database, TZOLVEKRecordDataSet& record)>;
// A failed insert, update or delete of a record: the session component of the engine session
// that tried it (nullptr when none wraps it), the table's name and the engine's error. The
// handler sets `action`: daFail (the default) lets the error go on; daAbort ends the change
// silently, with nothing changed (the silent exception EAbort, so that a post ends without a
// message and the dataset keeps its state and values); daRetry starts the change again from its
// first step, after the handler has removed the cause.
using TEngineErrorEvent = std::function<void(TZOLVEKEngine&, TZOLVEKSession* session,
    const std::string& table_name, const EZOLVEKEngineError& error, TDataAction& action)>;
// Replacement compression of BLOB values. A handler returns whether it did the work; false
// leaves zlib in charge for that value. OnCompress gets the plain value and the field's level
// (1..9), OnDecompress the stored bytes; both put their result in `out`. A handler that throws,
// or leaves `out` empty, fails the write with 15001 or the read with 15002.
using TEngineCompressEvent = std::function<bool(
    TZOLVEKEngine&, const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out)>;
using TEngineDecompressEvent = std::function<bool(
    TZOLVEKEngine&, const uint8_t* data, size_t size, std::vector<uint8_t>& out)>;
// Replacement table cipher. OnCryptoInit gets the key (the 16-byte digest of a password) and
// returns whether it keyed a cipher of its own, kept in `context`; only then are the other three
// asked, with that context, for that password's tables. OnEncryptBlock and OnDecryptBlock work
// in place on `size` bytes of whole 8-byte blocks, in CBC order; OnCryptoReset sets the chaining
// value back after every buffer. A block handler that returns false leaves that buffer to
// Blowfish keyed with the same digest. Their failures reach the caller unchanged.
using TEngineCryptoInitEvent
    = std::function<bool(TZOLVEKEngine&, std::span<const uint8_t> key, TCipherState& context)>;
using TEngineCryptoBlockEvent
    = std::function<bool(TZOLVEKEngine&, TCipherState& context, uint8_t* blocks, size_t size)>;
using TEngineCryptoResetEvent = std::function<bool(TZOLVEKEngine&, TCipherState& context)>;

class TZOLVEKEngine {
public:
    // The engine of the process; the first call creates it with the session "Default".
    static TZOLVEKEngine& Engine();
    // What placing an engine component does: the same engine with one more reference. With the
    // implicit engine and one placed engine in use, raises "An engine component already exists".
    static TZOLVEKEngine& Create();
    // Gives back one reference. The last one deactivates the engine, frees the sessions it owns
    // and the engine core; the next Engine() starts afresh.
    void Free();
    int32_t InstanceCount() const { return instance_count_; }

    ~TZOLVEKEngine();
    TZOLVEKEngine(const TZOLVEKEngine&) = delete;
    TZOLVEKEngine& operator=(const TZOLVEKEngine&) = delete;

    // The engine core the settings configure.
    TDataEngine& Core() { return *core_; }

    // ---- Activation ----

    bool Active() const { return active_; }
    // True: OnStartup, then the engine core starts. False: every session component is
    // deactivated (the last registered first), the core stops, OnShutdown.
    void SetActive(bool active);

    // ---- Published settings ----
    // Setters marked "inactive" raise "Cannot perform this operation when the engine is active"
    // while the engine is active.

    std::string_view EngineVersion() const { return kZOLVEKEngineVersion; }
    void SetEngineVersion(std::string_view) { } // read-only in effect
    TEngineType EngineType() const { return engine_type_; }
    void SetEngineType(TEngineType type); // inactive
    const std::string& EngineSignature() const { return core_->EngineSignature(); }
    void SetEngineSignature(const std::string& signature); // inactive
    const std::vector<TZOLVEKFunction>& Functions() const { return functions_; }
    void SetFunctions(const std::vector<TZOLVEKFunction>& functions) { functions_ = functions; }
    bool LargeFileSupport() const { return Settings().LargeFileSupport; }
    void SetLargeFileSupport(bool value); // inactive
    // Whether RecordCount of a filtered table counts the filtered view (true) or the table.
    bool FilterRecordCounts = true;
    const std::string& LockFileName() const { return Settings().LockFileName; }
    void SetLockFileName(const std::string& name); // inactive

    // Buffer limits (inactive); values below the minimum become the minimum.
    uint32_t MaxTableDataBufferSize() const { return Settings().MaxTableDataBufferSize; }
    void SetMaxTableDataBufferSize(int32_t value); // at least 8192
    uint32_t MaxTableDataBufferCount() const { return Settings().MaxTableDataBufferCount; }
    void SetMaxTableDataBufferCount(int32_t value); // at least 16
    uint32_t MaxTableIndexBufferSize() const { return Settings().MaxTableIndexBufferSize; }
    void SetMaxTableIndexBufferSize(int32_t value); // at least 32768
    uint32_t MaxTableIndexBufferCount() const { return Settings().MaxTableIndexBufferCount; }
    void SetMaxTableIndexBufferCount(int32_t value); // at least 8
    uint32_t MaxTableBlobBufferSize() const { return Settings().MaxTableBlobBufferSize; }
    void SetMaxTableBlobBufferSize(int32_t value); // at least 8192
    uint32_t MaxTableBlobBufferCount() const { return Settings().MaxTableBlobBufferCount; }
    void SetMaxTableBlobBufferCount(int32_t value); // at least 32

    // File extensions (inactive): a value without a leading period gets one; an empty value is
    // ignored.
    const std::string& TableDataExtension() const { return Settings().TableDataExtension; }
    void SetTableDataExtension(const std::string& value);
    const std::string& TableIndexExtension() const { return Settings().TableIndexExtension; }
    void SetTableIndexExtension(const std::string& value);
    const std::string& TableBlobExtension() const { return Settings().TableBlobExtension; }
    void SetTableBlobExtension(const std::string& value);
    const std::string& TableDataBackupExtension() const {
        return Settings().TableDataBackupExtension;
    }
    void SetTableDataBackupExtension(const std::string& value);
    const std::string& TableIndexBackupExtension() const {
        return Settings().TableIndexBackupExtension;
    }
    void SetTableIndexBackupExtension(const std::string& value);
    const std::string& TableBlobBackupExtension() const {
        return Settings().TableBlobBackupExtension;
    }
    void SetTableBlobBackupExtension(const std::string& value);
    const std::string& TableDataUpgradeExtension() const {
        return Settings().TableDataUpgradeExtension;
    }
    void SetTableDataUpgradeExtension(const std::string& value);
    const std::string& TableIndexUpgradeExtension() const {
        return Settings().TableIndexUpgradeExtension;
    }
    void SetTableIndexUpgradeExtension(const std::string& value);
    const std::string& TableBlobUpgradeExtension() const {
        return Settings().TableBlobUpgradeExtension;
    }
    void SetTableBlobUpgradeExtension(const std::string& value);
    const std::string& TableDataTempExtension() const { return Settings().TableDataTempExtension; }
    void SetTableDataTempExtension(const std::string& value);
    const std::string& TableIndexTempExtension() const {
        return Settings().TableIndexTempExtension;
    }
    void SetTableIndexTempExtension(const std::string& value);
    const std::string& TableBlobTempExtension() const { return Settings().TableBlobTempExtension; }
    void SetTableBlobTempExtension(const std::string& value);

    bool CreateTempTablesInDatabase() const { return Settings().CreateTempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool value); // inactive
    uint8_t TableFilterIndexThreshhold() const { return Settings().TableFilterIndexThreshhold; }
    // Inactive; a value above 100 is ignored.
    void SetTableFilterIndexThreshhold(uint8_t value);

    // Lock waits in milliseconds and retry counts (inactive).
    uint16_t TableReadLockWaitTime() const { return uint16_t(Settings().TableReadLockWaitTime); }
    void SetTableReadLockWaitTime(uint16_t value);
    uint16_t TableReadLockRetryCount() const {
        return uint16_t(Settings().TableReadLockRetryCount);
    }
    void SetTableReadLockRetryCount(uint16_t value);
    uint16_t TableWriteLockWaitTime() const { return uint16_t(Settings().TableWriteLockWaitTime); }
    void SetTableWriteLockWaitTime(uint16_t value);
    uint16_t TableWriteLockRetryCount() const {
        return uint16_t(Settings().TableWriteLockRetryCount);
    }
    void SetTableWriteLockRetryCount(uint16_t value);
    uint16_t TableTransLockWaitTime() const { return uint16_t(Settings().TableTransLockWaitTime); }
    void SetTableTransLockWaitTime(uint16_t value);
    uint16_t TableTransLockRetryCount() const {
        return uint16_t(Settings().TableTransLockRetryCount);
    }
    void SetTableTransLockRetryCount(uint16_t value);
    uint16_t TableMaxReadLockCount() const { return uint16_t(Settings().TableMaxReadLockCount); }
    // Inactive; 0 is ignored.
    void SetTableMaxReadLockCount(uint16_t value);

    // ---- Events ----

    TEngineNotifyEvent OnStartup;
    TEngineNotifyEvent OnShutdown;
    TEngineTriggerEvent BeforeInsertTrigger, AfterInsertTrigger;
    TEngineTriggerEvent BeforeUpdateTrigger, AfterUpdateTrigger;
    TEngineTriggerEvent BeforeDeleteTrigger, AfterDeleteTrigger;
    TEngineErrorEvent OnInsertError, OnUpdateError, OnDeleteError;

    // Compression and cipher (inactive): what a table stores depends on them, so they change
    // only while no table is open. A cipher handler applies to passwords added afterwards.
    const TEngineCompressEvent& OnCompress() const { return on_compress_; }
    void SetOnCompress(TEngineCompressEvent handler);
    const TEngineDecompressEvent& OnDecompress() const { return on_decompress_; }
    void SetOnDecompress(TEngineDecompressEvent handler);
    const TEngineCryptoInitEvent& OnCryptoInit() const { return on_crypto_init_; }
    void SetOnCryptoInit(TEngineCryptoInitEvent handler);
    const TEngineCryptoBlockEvent& OnEncryptBlock() const { return on_encrypt_block_; }
    void SetOnEncryptBlock(TEngineCryptoBlockEvent handler);
    const TEngineCryptoBlockEvent& OnDecryptBlock() const { return on_decrypt_block_; }
    void SetOnDecryptBlock(TEngineCryptoBlockEvent handler);
    const TEngineCryptoResetEvent& OnCryptoReset() const { return on_crypto_reset_; }
    void SetOnCryptoReset(TEngineCryptoResetEvent handler);

    // ---- Sessions ----

    // Case-insensitive search of the session list; an empty name gives the "Default" session.
    TZOLVEKSession* LookupSession(std::string_view name);
    // As LookupSession; none found raises "Session name '%s' is not valid".
    TZOLVEKSession& RequireSession(std::string_view name);
    TZOLVEKSession& DefaultSession() { return *default_session_; }
    size_t SessionCount();
    // The session component that wraps an engine session, or nullptr.
    TZOLVEKSession* FindSessionOf(const TDataSession* session);

private:
    friend class TZOLVEKSession;

    TZOLVEKEngine();
    TEngineSettings& Settings() { return core_->Settings(); }
    const TEngineSettings& Settings() const { return core_->Settings(); }
    void CheckInactive() const;
    void SetExtension(std::string TEngineSettings::*member, const std::string& value);
    void SetMinimum(uint32_t TEngineSettings::*member, int32_t value, uint32_t minimum);
    void ForwardTrigger(TDataEngine::TTriggerEvent event, TDataSession& session,
        const TDataEngine::TTriggerRecords& records);
    // The wrappers the trigger events hand over (see TEngineTriggerEvent).
    TZOLVEKSession& TriggerSession(TDataSession& session);
    TZOLVEKDatabase& TriggerDatabase(TZOLVEKSession& session, TDataDirectory& directory);
    TZOLVEKRecordDataSet& TriggerRecord(TSafeObject& cursor);
    TDataEngine::TErrorAnswer ForwardError(TDataEngine::TErrorEvent event, TDataSession& session,
        const std::string& table_name, const EZOLVEKEngineError& error);
    void RegisterForwarders();

    // Called by session components.
    void AddSession(TZOLVEKSession* session);
    void RemoveSession(TZOLVEKSession* session);
    // Sessions in registration order, copied under the list lock.
    std::vector<TZOLVEKSession*> SessionsSnapshot();
    int32_t TakeAutoSessionNumber();
    void ReturnAutoSessionNumber(int32_t number);

    std::unique_ptr<TDataEngine> core_;
    bool active_ = false;
    TEngineType engine_type_ = etClient;
    std::vector<TZOLVEKFunction> functions_;
    int32_t instance_count_ = 1;
    TEngineCompressEvent on_compress_;
    TEngineDecompressEvent on_decompress_;
    TEngineCryptoInitEvent on_crypto_init_;
    TEngineCryptoBlockEvent on_encrypt_block_;
    TEngineCryptoBlockEvent on_decrypt_block_;
    TEngineCryptoResetEvent on_crypto_reset_;

    std::mutex sessions_lock_;
    std::vector<TZOLVEKSession*> sessions_;
    std::unique_ptr<TZOLVEKSession> default_session_;
    std::mutex numbers_lock_;
    std::set<int32_t> used_numbers_;
};

} // namespace zolvek
