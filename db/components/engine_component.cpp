/*
 * Implements the process-wide engine component. A holder with a function-local static creates the
 * engine lazily, together with its default session. Create and Free count references, and the
 * destructor deactivates the engine and detaches any sessions still registered. Every setter
 * passes through CheckInactive and then writes into the core's settings. RegisterForwarders
 * installs lambdas on the core that route its trigger, error, compression and cipher callbacks to
 * the component's handlers. Trigger forwarding builds session, database and record wrappers on
 * demand and attaches them to the core objects. The session list and the auto-session numbers each
 * have their own mutex.
 */
#include "db/components/engine_component.h"

#include "db/components/component_errors.h"
#include "db/components/database_component.h"
#include "db/components/record_dataset.h"
#include "db/components/session_component.h"
#include "db/cursor/cursor.h"
#include "db/dataset/dataset_errors.h"
#include "db/storage/directory.h"
#include "db/storage/table_format.h"

#include <algorithm>
#include <exception>

namespace zolvek {

namespace {

// The implicit engine: created on first use, freed when the process ends (or by the last Free).
struct TEngineHolder {
    // Recursive because Create holds this lock and then calls Engine, which locks it again on the
    // same thread; a plain mutex would deadlock there.
    std::recursive_mutex lock;
    std::unique_ptr<TZOLVEKEngine> engine;

    ~TEngineHolder() {
        // The end of the process: tables opened exclusively write their headers as they close.
        try {
            engine.reset();
        } catch (...) {
            // A destructor is implicitly noexcept, so an exception leaving it would call
            // std::terminate during static destruction.
            NoteSwallowedFailure();
        }
    }
};

TEngineHolder& Holder() {
    // A function-local static is built on the first call, with thread-safe initialisation, and
    // destroyed at program exit.
    static TEngineHolder holder;
    return holder;
}

// Runs `step` for every element and reports the first failure once all have run.
template <class List, class Step> void ForEachKeepingFirstError(const List& list, Step step) {
    // Only the first exception is kept; later failures are still caught so the loop reaches every
    // element, but they are dropped.
    std::exception_ptr first;
    for (auto* element : list) {
        try {
            step(element);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace

// ---------------------------------------------------------------- Life

TZOLVEKEngine& TZOLVEKEngine::Engine() {
    TEngineHolder& holder = Holder();
    std::lock_guard guard(holder.lock);
    if (!holder.engine) {
        // Plain new is used because the constructor is private and std::make_unique could not
        // reach it.
        holder.engine.reset(new TZOLVEKEngine());
        // The session registers itself with the engine, which is in place by now.
        holder.engine->default_session_ = std::make_unique<TZOLVEKSession>("Session");
        holder.engine->default_session_->SetSessionName("Default");
    }
    return *holder.engine;
}

TZOLVEKEngine& TZOLVEKEngine::Create() {
    TEngineHolder& holder = Holder();
    std::lock_guard guard(holder.lock);
    TZOLVEKEngine& engine = Engine();
    // instance_count_ starts at 1 for the implicit engine. Engine() alone gives 1, the first
    // Create makes it 2, and a second Create finds 2 and raises kEngineExists.
    if (engine.instance_count_ >= 2)
        DatabaseError(kEngineExists);
    ++engine.instance_count_;
    return engine;
}

void TZOLVEKEngine::Free() {
    TEngineHolder& holder = Holder();
    std::lock_guard guard(holder.lock);
    // A Free on an engine the holder no longer owns does nothing. Example: count 2, Free gives 1
    // and returns; the next Free gives 0 and the engine is destroyed.
    if (holder.engine.get() != this || --instance_count_ > 0)
        return;
    // The holder is emptied before the destructor runs, so a later Engine() builds a fresh engine
    // with a fresh "Default" session.
    std::unique_ptr<TZOLVEKEngine> engine = std::move(holder.engine);
    engine.reset();
}

TZOLVEKEngine::TZOLVEKEngine()
    : core_(std::make_unique<TDataEngine>()) {
    // core_ is built in the initialiser list first, because the forwarders are installed into it.
    RegisterForwarders();
}

TZOLVEKEngine::~TZOLVEKEngine() {
    try {
        // Deactivation stops every session and the core while the component is still whole; a
        // failure is noted, not thrown, as this is a destructor.
        SetActive(false);
    } catch (...) {
        NoteSwallowedFailure();
    }
    default_session_.reset();
    // Session components the application still holds outlive the engine: they forget it.
    for (TZOLVEKSession* session : SessionsSnapshot())
        session->EngineGone();
    // The callbacks capture this. core_ is declared first, so it is destroyed after this body and
    // the other members; clearing them here leaves the core with no pointer back into a dying
    // component.
    core_->SetTriggerCallback(nullptr);
    core_->SetErrorCallback(nullptr);
    core_->Hooks() = {};
}

// ---------------------------------------------------------------- Activation

void TZOLVEKEngine::SetActive(bool active) {
    // Setting the current state again returns early, so OnStartup and OnShutdown fire only on a
    // real change.
    if (active == active_)
        return;
    if (active) {
        // OnStartup runs while active_ is still false, so the handler may still call setters such
        // as SetEngineType before the server check below.
        if (OnStartup)
            OnStartup(*this);
        // The database server is not part of this engine.
        if (engine_type_ == etServer)
            DatabaseError(kNotSupported);
        core_->StartEngine();
        // active_ is set only after StartEngine returns, so a throwing start leaves the engine
        // inactive.
        active_ = true;
        return;
    }
    std::vector<TZOLVEKSession*> sessions = SessionsSnapshot();
    // Reversed so the session registered last is deactivated first.
    std::reverse(sessions.begin(), sessions.end());
    std::exception_ptr first;
    // A session failure is held back so the core still stops, active_ is cleared and OnShutdown
    // runs; the failure is rethrown only at the end.
    try {
        ForEachKeepingFirstError(
            sessions, [](TZOLVEKSession* session) { session->SetActive(false); });
    } catch (...) {
        first = std::current_exception();
    }
    core_->StopEngine();
    active_ = false;
    if (OnShutdown)
        OnShutdown(*this);
    if (first)
        std::rethrow_exception(first);
}

// ---------------------------------------------------------------- Settings

void TZOLVEKEngine::CheckInactive() const {
    // DatabaseError raises, so each setter that calls this changes nothing while the engine is
    // active.
    if (active_)
        DatabaseError(kEngineActive);
}

void TZOLVEKEngine::SetEngineType(TEngineType type) {
    CheckInactive();
    engine_type_ = type;
}

void TZOLVEKEngine::SetEngineSignature(const std::string& signature) {
    CheckInactive();
    core_->SetEngineSignature(signature);
}

void TZOLVEKEngine::SetLargeFileSupport(bool value) {
    CheckInactive();
    Settings().LargeFileSupport = value;
}

void TZOLVEKEngine::SetLockFileName(const std::string& name) {
    CheckInactive();
    Settings().LockFileName = name;
}

void TZOLVEKEngine::SetMinimum(uint32_t TEngineSettings::*member, int32_t value, uint32_t minimum) {
    CheckInactive();
    // The comparison is signed, so a negative value clamps to the minimum instead of wrapping.
    // Example with minimum 8192: -1 and 4096 both store 8192, and 20000 stores 20000.
    Settings().*member = value < int32_t(minimum) ? minimum : uint32_t(value);
}

void TZOLVEKEngine::SetMaxTableDataBufferSize(int32_t value) {
    SetMinimum(&TEngineSettings::MaxTableDataBufferSize, value, 8192);
}
void TZOLVEKEngine::SetMaxTableDataBufferCount(int32_t value) {
    SetMinimum(&TEngineSettings::MaxTableDataBufferCount, value, 16);
}
void TZOLVEKEngine::SetMaxTableIndexBufferSize(int32_t value) {
    SetMinimum(&TEngineSettings::MaxTableIndexBufferSize, value, 32768);
}
void TZOLVEKEngine::SetMaxTableIndexBufferCount(int32_t value) {
    SetMinimum(&TEngineSettings::MaxTableIndexBufferCount, value, 8);
}
void TZOLVEKEngine::SetMaxTableBlobBufferSize(int32_t value) {
    SetMinimum(&TEngineSettings::MaxTableBlobBufferSize, value, 8192);
}
void TZOLVEKEngine::SetMaxTableBlobBufferCount(int32_t value) {
    SetMinimum(&TEngineSettings::MaxTableBlobBufferCount, value, 32);
}

void TZOLVEKEngine::SetExtension(std::string TEngineSettings::*member, const std::string& value) {
    CheckInactive();
    // An empty extension would name the data, index and BLOB files alike: it is refused by
    // leaving the old one in place.
    if (value.empty())
        return;
    // Example: "dat" is stored as ".dat", while ".dat" is stored unchanged.
    Settings().*member = value.front() == '.' ? value : "." + value;
}

void TZOLVEKEngine::SetTableDataExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableDataExtension, value);
}
void TZOLVEKEngine::SetTableIndexExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableIndexExtension, value);
}
void TZOLVEKEngine::SetTableBlobExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableBlobExtension, value);
}
void TZOLVEKEngine::SetTableDataBackupExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableDataBackupExtension, value);
}
void TZOLVEKEngine::SetTableIndexBackupExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableIndexBackupExtension, value);
}
void TZOLVEKEngine::SetTableBlobBackupExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableBlobBackupExtension, value);
}
void TZOLVEKEngine::SetTableDataUpgradeExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableDataUpgradeExtension, value);
}
void TZOLVEKEngine::SetTableIndexUpgradeExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableIndexUpgradeExtension, value);
}
void TZOLVEKEngine::SetTableBlobUpgradeExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableBlobUpgradeExtension, value);
}
void TZOLVEKEngine::SetTableDataTempExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableDataTempExtension, value);
}
void TZOLVEKEngine::SetTableIndexTempExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableIndexTempExtension, value);
}
void TZOLVEKEngine::SetTableBlobTempExtension(const std::string& value) {
    SetExtension(&TEngineSettings::TableBlobTempExtension, value);
}

void TZOLVEKEngine::SetCreateTempTablesInDatabase(bool value) {
    CheckInactive();
    Settings().CreateTempTablesInDatabase = value;
}

void TZOLVEKEngine::SetTableFilterIndexThreshhold(uint8_t value) {
    CheckInactive();
    // A value above 100 leaves the previous threshold in place without raising.
    if (value <= 100)
        Settings().TableFilterIndexThreshhold = value;
}

void TZOLVEKEngine::SetTableReadLockWaitTime(uint16_t value) {
    CheckInactive();
    Settings().TableReadLockWaitTime = value;
}
void TZOLVEKEngine::SetTableReadLockRetryCount(uint16_t value) {
    CheckInactive();
    Settings().TableReadLockRetryCount = value;
}
void TZOLVEKEngine::SetTableWriteLockWaitTime(uint16_t value) {
    CheckInactive();
    Settings().TableWriteLockWaitTime = value;
}
void TZOLVEKEngine::SetTableWriteLockRetryCount(uint16_t value) {
    CheckInactive();
    Settings().TableWriteLockRetryCount = value;
}
void TZOLVEKEngine::SetTableTransLockWaitTime(uint16_t value) {
    CheckInactive();
    Settings().TableTransLockWaitTime = value;
}
void TZOLVEKEngine::SetTableTransLockRetryCount(uint16_t value) {
    CheckInactive();
    Settings().TableTransLockRetryCount = value;
}
void TZOLVEKEngine::SetTableMaxReadLockCount(uint16_t value) {
    CheckInactive();
    // Zero leaves the previous count in place without raising.
    if (value != 0)
        Settings().TableMaxReadLockCount = value;
}

// ---------------------------------------------------------------- Events

// Each forwarder calls the handler if there is one and otherwise reports that it did nothing,
// so that the engine core keeps its own behaviour.
void TZOLVEKEngine::RegisterForwarders() {
    // Each lambda reads the handler member when it is called, so a handler set later takes effect
    // without registering again.
    core_->SetTriggerCallback([this](TDataEngine::TTriggerEvent event, TDataSession& session,
                                  const TDataEngine::TTriggerRecords& records) {
        ForwardTrigger(event, session, records);
    });
    core_->SetErrorCallback([this](TDataEngine::TErrorEvent event, TDataSession& session,
                                const std::string& table, const EZOLVEKEngineError& error) {
        return ForwardError(event, session, table, error);
    });
    TEngineHooks& hooks = core_->Hooks();
    // With && an unset handler yields false without being called, which the core takes as "not
    // handled".
    hooks.Compress
        = [this](const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out) {
              return on_compress_ && on_compress_(*this, data, size, level, out);
          };
    hooks.Decompress = [this](const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
        return on_decompress_ && on_decompress_(*this, data, size, out);
    };
    hooks.Cipher.Init = [this](std::span<const uint8_t> key, TCipherState& context) {
        return on_crypto_init_ && on_crypto_init_(*this, key, context);
    };
    hooks.Cipher.Encrypt = [this](TCipherState& context, uint8_t* blocks, size_t size) {
        return on_encrypt_block_ && on_encrypt_block_(*this, context, blocks, size);
    };
    hooks.Cipher.Decrypt = [this](TCipherState& context, uint8_t* blocks, size_t size) {
        return on_decrypt_block_ && on_decrypt_block_(*this, context, blocks, size);
    };
    hooks.Cipher.Reset = [this](TCipherState& context) {
        return on_crypto_reset_ && on_crypto_reset_(*this, context);
    };
}

void TZOLVEKEngine::SetOnCompress(TEngineCompressEvent handler) {
    // Handler changes are allowed only while inactive, as the header requires for compression and
    // cipher.
    CheckInactive();
    on_compress_ = std::move(handler);
}
void TZOLVEKEngine::SetOnDecompress(TEngineDecompressEvent handler) {
    CheckInactive();
    on_decompress_ = std::move(handler);
}
void TZOLVEKEngine::SetOnCryptoInit(TEngineCryptoInitEvent handler) {
    CheckInactive();
    on_crypto_init_ = std::move(handler);
}
void TZOLVEKEngine::SetOnEncryptBlock(TEngineCryptoBlockEvent handler) {
    CheckInactive();
    on_encrypt_block_ = std::move(handler);
}
void TZOLVEKEngine::SetOnDecryptBlock(TEngineCryptoBlockEvent handler) {
    CheckInactive();
    on_decrypt_block_ = std::move(handler);
}
void TZOLVEKEngine::SetOnCryptoReset(TEngineCryptoResetEvent handler) {
    CheckInactive();
    on_crypto_reset_ = std::move(handler);
}

namespace {

// A component wrapper kept with the engine object it wraps.
template <class T> class TWrapperAttachment final : public TObjectAttachment {
public:
    // Takes ownership of the wrapper, so the wrapper lives as long as the attachment on the engine
    // object.
    explicit TWrapperAttachment(std::unique_ptr<T> wrapper)
        : wrapper_(std::move(wrapper)) { }
    T* Wrapper() const { return wrapper_.get(); }

private:
    std::unique_ptr<T> wrapper_;
};

template <class T> T* AttachedWrapper(const TSafeObject& object) {
    // The result is null both when nothing is attached and when the attachment wraps another type.
    auto* attachment = dynamic_cast<TWrapperAttachment<T>*>(object.Attachment());
    return attachment != nullptr ? attachment->Wrapper() : nullptr;
}

template <class T> T& AttachWrapper(TSafeObject& object, std::unique_ptr<T> wrapper) {
    // The reference is taken before the move, because the unique_ptr is empty afterwards; the
    // attachment then owns the object.
    T& result = *wrapper;
    object.Attach(std::make_unique<TWrapperAttachment<T>>(std::move(wrapper)));
    return result;
}

// Points the record object at the event's images for the handler's call.
class TBoundRecord {
public:
    // Binds in the constructor and unbinds in the destructor, so Unbind runs even when the handler
    // throws.
    TBoundRecord(TZOLVEKRecordDataSet& record, const TDataEngine::TTriggerRecords& records,
        bool modifiable, void (TZOLVEKRecordDataSet::*bind)(uint8_t*, const uint8_t*, bool),
        void (TZOLVEKRecordDataSet::*unbind)())
        : record_(record)
        , unbind_(unbind) {
        (record_.*bind)(records.record, records.old_record, modifiable);
    }
    ~TBoundRecord() { (record_.*unbind_)(); }
    TBoundRecord(const TBoundRecord&) = delete;
    TBoundRecord& operator=(const TBoundRecord&) = delete;

private:
    TZOLVEKRecordDataSet& record_;
    void (TZOLVEKRecordDataSet::*unbind_)();
};

} // namespace

TZOLVEKSession& TZOLVEKEngine::TriggerSession(TDataSession& session) {
    // A wrapper that is already registered is reused, so each core session gets at most one
    // session component through this path.
    if (TZOLVEKSession* found = FindSessionOf(&session))
        return *found;
    // Registers with this engine; FindSessionOf finds it from now on.
    auto wrapper = std::make_unique<TZOLVEKSession>();
    wrapper->Adopt(&session);
    return AttachWrapper(session, std::move(wrapper));
}

TZOLVEKDatabase& TZOLVEKEngine::TriggerDatabase(
    TZOLVEKSession& session, TDataDirectory& directory) {
    // Linear search of the session's database components by the handle they wrap.
    for (size_t i = 0; i < session.DatabaseCount(); ++i) {
        if (session.Databases(i).Handle() == &directory)
            return session.Databases(i);
    }
    // A wrapper made before whose session has let go of it (closed) is made afresh.
    std::unique_ptr<TZOLVEKDatabase> wrapper(
        new TZOLVEKDatabase(session, TZOLVEKDatabase::TAdoptedTag {}));
    wrapper->Adopt(&directory);
    return AttachWrapper(directory, std::move(wrapper));
}

TZOLVEKRecordDataSet& TZOLVEKEngine::TriggerRecord(TSafeObject& cursor) {
    if (TZOLVEKRecordDataSet* found = AttachedWrapper<TZOLVEKRecordDataSet>(cursor))
        return *found;
    // The reference dynamic_cast throws std::bad_cast if the cursor object is not a TDataCursor.
    return AttachWrapper(
        cursor, std::make_unique<TZOLVEKRecordDataSet>(dynamic_cast<TDataCursor&>(cursor)));
}

void TZOLVEKEngine::ForwardTrigger(TDataEngine::TTriggerEvent event, TDataSession& session,
    const TDataEngine::TTriggerRecords& records) {
    const TEngineTriggerEvent* handler = nullptr;
    // There is no default case, so an unlisted event leaves handler null and returns below.
    switch (event) {
    case TDataEngine::BeforeInsertTrigger:
        handler = &BeforeInsertTrigger;
        break;
    case TDataEngine::AfterInsertTrigger:
        handler = &AfterInsertTrigger;
        break;
    case TDataEngine::BeforeUpdateTrigger:
        handler = &BeforeUpdateTrigger;
        break;
    case TDataEngine::AfterUpdateTrigger:
        handler = &AfterUpdateTrigger;
        break;
    case TDataEngine::BeforeDeleteTrigger:
        handler = &BeforeDeleteTrigger;
        break;
    case TDataEngine::AfterDeleteTrigger:
        handler = &AfterDeleteTrigger;
        break;
    }
    // Without a handler the engine keeps its own behaviour.
    if (handler == nullptr || !*handler)
        return;
    // Wrappers are built only after a handler is found, so events without handlers create no
    // objects.
    TZOLVEKSession& session_component = TriggerSession(session);
    TZOLVEKDatabase& database = TriggerDatabase(session_component, records.directory);
    TZOLVEKRecordDataSet& record = TriggerRecord(records.cursor);
    // Only the before-insert and before-update events let the handler change the record; after
    // events and deletes get it read-only.
    const bool modifiable
        = event == TDataEngine::BeforeInsertTrigger || event == TDataEngine::BeforeUpdateTrigger;
    // bound lives until the function returns, so the record stays bound for the whole handler
    // call.
    TBoundRecord bound(
        record, records, modifiable, &TZOLVEKRecordDataSet::Bind, &TZOLVEKRecordDataSet::Unbind);
    (*handler)(*this, session_component, database, record);
}

TDataEngine::TErrorAnswer TZOLVEKEngine::ForwardError(TDataEngine::TErrorEvent event,
    TDataSession& session, const std::string& table_name, const EZOLVEKEngineError& error) {
    const TEngineErrorEvent* handler = nullptr;
    switch (event) {
    case TDataEngine::InsertError:
        handler = &OnInsertError;
        break;
    case TDataEngine::UpdateError:
        handler = &OnUpdateError;
        break;
    case TDataEngine::DeleteError:
        handler = &OnDeleteError;
        break;
    }
    // Without a handler the error goes on, as the engine has it.
    if (handler == nullptr || !*handler)
        return TDataEngine::eaFail;
    // daFail is preset, so a handler that leaves action untouched lets the error go on.
    TDataAction action = daFail;
    (*handler)(*this, &TriggerSession(session), table_name, error, action);
    switch (action) {
    case daRetry:
        return TDataEngine::eaRetry;
    case daAbort:
        // The silent end of the operation: the dataset stays as it was and shows nothing.
        throw EAbort();
    case daFail:
        break;
    }
    return TDataEngine::eaFail;
}

// ---------------------------------------------------------------- Sessions

void TZOLVEKEngine::AddSession(TZOLVEKSession* session) {
    std::lock_guard guard(sessions_lock_);
    sessions_.push_back(session);
}

void TZOLVEKEngine::RemoveSession(TZOLVEKSession* session) {
    std::lock_guard guard(sessions_lock_);
    // Erase-remove drops every copy of the pointer; a pointer not in the list is a no-op.
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

std::vector<TZOLVEKSession*> TZOLVEKEngine::SessionsSnapshot() {
    std::lock_guard guard(sessions_lock_);
    // Returns a copy, so callers can walk it after the lock is released.
    return sessions_;
}

size_t TZOLVEKEngine::SessionCount() {
    std::lock_guard guard(sessions_lock_);
    return sessions_.size();
}

TZOLVEKSession* TZOLVEKEngine::LookupSession(std::string_view name) {
    // A name that is empty after TrimName selects the default session without taking the list
    // lock.
    if (TrimName(name).empty())
        return default_session_.get();
    std::lock_guard guard(sessions_lock_);
    for (TZOLVEKSession* session : sessions_) {
        // The first match in registration order wins.
        if (SameName(session->SessionName(), name))
            return session;
    }
    return nullptr;
}

TZOLVEKSession& TZOLVEKEngine::RequireSession(std::string_view name) {
    TZOLVEKSession* session = LookupSession(name);
    if (session == nullptr)
        DatabaseErrorFmt(kSessionNameInvalid, { name });
    return *session;
}

TZOLVEKSession* TZOLVEKEngine::FindSessionOf(const TDataSession* engine_session) {
    std::lock_guard guard(sessions_lock_);
    for (TZOLVEKSession* session : sessions_) {
        if (session->Handle() == engine_session)
            return session;
    }
    return nullptr;
}

int32_t TZOLVEKEngine::TakeAutoSessionNumber() {
    std::lock_guard guard(numbers_lock_);
    int32_t number = 0;
    // Takes the smallest non-negative number not in use. Example: with {0, 1, 3} taken, it returns
    // 2, and 3 stays taken.
    while (used_numbers_.count(number) > 0)
        ++number;
    used_numbers_.insert(number);
    return number;
}

void TZOLVEKEngine::ReturnAutoSessionNumber(int32_t number) {
    std::lock_guard guard(numbers_lock_);
    // Returned numbers become free for reuse; erasing a number that is not in use does nothing.
    used_numbers_.erase(number);
}

} // namespace zolvek
