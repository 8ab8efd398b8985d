/*
 * Manages a named engine session. It keeps the session's settings while inactive and pushes each
 * one into the engine session as soon as that session exists. It activates through the engine
 * component and the default session, and tracks the database components registered with it.
 * Activation creates the engine session last and installs a password callback that asks OnPassword
 * first, then the process-wide dialog. Deactivation walks the databases newest first, freeing
 * owned temporary ones and closing the rest. AcquireDatabase and ReleaseDatabase keep a
 * per-database use count that decides when a database is closed or freed.
 */
#include "db/components/session_component.h"

#include "db/components/component_errors.h"
#include "db/components/database_component.h"
#include "db/components/engine_component.h"
#include "db/dataset/dataset_errors.h"
#include "db/storage/table_format.h"

#include <algorithm>
#include <utility>

namespace zolvek {

namespace {

TPasswordDialog& InstalledPasswordDialog() {
    // A single function-local static, created on first use, holds the one dialog shared by every
    // session.
    static TPasswordDialog dialog;
    return dialog;
}

} // namespace

TPasswordDialog TZOLVEKSession::SetPasswordDialog(TPasswordDialog dialog) {
    // std::exchange installs the new dialog and hands back the old one, so a caller can restore it
    // later.
    return std::exchange(InstalledPasswordDialog(), std::move(dialog));
}

// ---------------------------------------------------------------- Life

TZOLVEKSession::TZOLVEKSession(std::string name)
    : engine_(&TZOLVEKEngine::Engine())
    , name_(std::move(name)) {
    // Registration happens here, so engine_ starts non-null; it becomes null only through
    // EngineGone.
    engine_->AddSession(this);
}

TZOLVEKSession::~TZOLVEKSession() {
    try {
        // A destructor must not throw, so a failed deactivation is noted and dropped, and the rest
        // of the teardown still runs.
        SetActive(false);
    } catch (...) {
        NoteSwallowedFailure();
    }
    // Permanent databases the application still holds outlive the session.
    std::vector<TZOLVEKDatabase*> remaining = databases_;
    for (TZOLVEKDatabase* database : remaining) {
        if (!database->Temporary())
            database->SessionGone();
    }
    // Destroying the owned pointers destroys the temporary databases themselves.
    temporary_databases_.clear();
    if (engine_ != nullptr) {
        // auto_number_ is -1 when no number was taken, so nothing is returned in that case.
        if (auto_number_ >= 0)
            engine_->ReturnAutoSessionNumber(auto_number_);
        engine_->RemoveSession(this);
    }
}

void TZOLVEKSession::Adopt(TDataSession* handle) {
    handle_ = handle;
    adopted_ = true;
}

std::string_view TZOLVEKSession::EngineVersion() const {
    return kZOLVEKEngineVersion;
}

bool TZOLVEKSession::IsDefault() const {
    // The default session is identified by address, not by name.
    return engine_ != nullptr && &engine_->DefaultSession() == this;
}

// ---------------------------------------------------------------- Activation

void TZOLVEKSession::SetActive(bool active) {
    if (active)
        Activate();
    else
        Deactivate();
}

void TZOLVEKSession::Activate() {
    // A call that re-enters during activation returns at once instead of starting a second
    // activation.
    if (Active() || activating_)
        return;
    if (engine_ == nullptr)
        DatabaseError(kSessionInactive);
    // A server engine refuses remote sessions before anything is started.
    if (engine_->EngineType() == etServer && session_type_ == stRemote)
        DatabaseError(kRemoteSessionWithServer);
    activating_ = true;
    try {
        engine_->SetActive(true);
        // OnStartup runs while the session is still inactive and before the name check, so a
        // handler can still set the session name.
        if (OnStartup)
            OnStartup(*this);
        if (session_name_.empty())
            DatabaseError(kSessionNameMissing);
        // Remote sessions talk to a database server, which this engine does not include.
        if (session_type_ == stRemote)
            DatabaseError(kNotSupported);
        // The default session is activated before this one. The default session itself skips this
        // step, which avoids recursing into itself.
        if (!IsDefault())
            engine_->DefaultSession().SetActive(true);
        handle_ = engine_->Core().CreateSession();
        ApplySettings();
        // The callback captures this, so password requests go through this session's
        // RequestPassword.
        handle_->SetPasswordCallback([this](TDataSession&) { return RequestPassword(); });
    } catch (...) {
        // On any failure the flag is cleared, a created handle is freed and the exception is
        // rethrown. A failure while freeing is swallowed so the original error is the one that
        // propagates.
        activating_ = false;
        if (handle_ != nullptr) {
            TDataSession* handle = handle_;
            // handle_ is cleared before freeing, so Active() already reports false.
            handle_ = nullptr;
            try {
                engine_->Core().FreeSession(handle);
            } catch (...) {
                NoteSwallowedFailure();
            }
        }
        throw;
    }
    activating_ = false;
}

void TZOLVEKSession::Deactivate() {
    if (!Active())
        return;
    std::exception_ptr first;
    // Works on a copy in reverse registration order, because freeing or closing a database can
    // change databases_.
    std::vector<TZOLVEKDatabase*> databases = databases_;
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
        try {
            if ((*it)->Temporary())
                FreeTemporary(*it);
            else
                (*it)->Close();
        } catch (...) {
            // Only the first failure is kept; the remaining databases are still closed and the
            // handle freed before it is rethrown.
            if (!first)
                first = std::current_exception();
        }
    }
    TDataSession* handle = handle_;
    handle_ = nullptr;
    // An adopted handle belongs to the engine and is only dropped. The flag is reset so the next
    // activation frees its own handle.
    const bool adopted = adopted_;
    adopted_ = false;
    if (engine_ != nullptr && !adopted)
        engine_->Core().FreeSession(handle);
    // OnShutdown runs after the handle is released and before any stored error is rethrown.
    if (OnShutdown)
        OnShutdown(*this);
    if (first)
        std::rethrow_exception(first);
}

void TZOLVEKSession::ApplySettings() {
    handle_->Settings() = settings_;
}

bool TZOLVEKSession::RequestPassword() {
    // A set OnPassword decides alone. Otherwise the installed dialog is asked, but never on a
    // server engine. With neither, false means the open is not retried.
    if (OnPassword) {
        bool continue_open = false;
        OnPassword(*this, continue_open);
        return continue_open;
    }
    const TPasswordDialog& dialog = InstalledPasswordDialog();
    if (engine_ != nullptr && engine_->EngineType() != etServer && dialog)
        return dialog(*this);
    return false;
}

// ---------------------------------------------------------------- Settings

void TZOLVEKSession::CheckInactive() const {
    if (Active())
        DatabaseError(kSessionActive);
}

void TZOLVEKSession::RequireActive() const {
    if (!Active())
        DatabaseError(kSessionInactive);
}

void TZOLVEKSession::SetAutoSessionName(bool value) {
    // The same-value return comes before the inactive check, so re-setting the current value is
    // accepted even while active.
    if (value == auto_session_name_)
        return;
    CheckInactive();
    // Without an engine the call changes nothing.
    if (engine_ == nullptr)
        return;
    if (value) {
        int32_t number = engine_->TakeAutoSessionNumber();
        // Numbers are 0-based but names 1-based: component "Sess" taking number 0 is named
        // "Sess_1".
        std::string name = name_ + "_" + std::to_string(number + 1);
        if (TZOLVEKSession* other = engine_->LookupSession(name);
            other != nullptr && other != this) {
            // On a clash the number goes back before raising, so it is not leaked.
            engine_->ReturnAutoSessionNumber(number);
            DatabaseErrorFmt(kSessionNameExists, { name });
        }
        auto_number_ = number;
        auto_session_name_ = true;
        session_name_ = name;
    } else {
        // Turning the option off keeps session_name_ as it is; only the number is returned.
        engine_->ReturnAutoSessionNumber(auto_number_);
        auto_number_ = -1;
        auto_session_name_ = false;
    }
}

void TZOLVEKSession::SetSessionName(const std::string& name) {
    // This comparison is exact, while the uniqueness check below uses SameName.
    if (name == session_name_)
        return;
    if (auto_session_name_)
        DatabaseError(kAutoSessionActive);
    CheckInactive();
    // Names that trim to empty skip the uniqueness check, so several sessions may share an empty
    // name.
    if (!TrimName(name).empty() && engine_ != nullptr) {
        TZOLVEKSession* other = nullptr;
        for (TZOLVEKSession* session : engine_->SessionsSnapshot()) {
            if (session != this && SameName(session->SessionName(), name))
                other = session;
        }
        if (other != nullptr)
            DatabaseErrorFmt(kSessionNameExists, { name });
    }
    session_name_ = name;
}

void TZOLVEKSession::SetSessionType(TSessionType type) {
    CheckInactive();
    session_type_ = type;
}

void TZOLVEKSession::SetForceBufferFlush(bool value) {
    // Each setter updates settings_ and, while active, the engine session too. ApplySettings then
    // carries the same values into the next activation.
    settings_.ForceBufferFlush = value;
    if (handle_ != nullptr)
        handle_->Settings().ForceBufferFlush = value;
}

void TZOLVEKSession::SetStrictChangeDetection(bool value) {
    settings_.StrictChangeDetection = value;
    if (handle_ != nullptr)
        handle_->Settings().StrictChangeDetection = value;
}

void TZOLVEKSession::SetLockRetryCount(uint8_t value) {
    settings_.LockRetryCount = value;
    if (handle_ != nullptr)
        handle_->Settings().LockRetryCount = value;
}

void TZOLVEKSession::SetLockWaitTime(uint16_t value) {
    settings_.LockWaitTime = value;
    if (handle_ != nullptr)
        handle_->Settings().LockWaitTime = value;
}

void TZOLVEKSession::SetLockProtocol(TLockProtocol value) {
    settings_.LockProtocol = value;
    if (handle_ != nullptr)
        handle_->Settings().LockProtocol = value;
}

void TZOLVEKSession::SetPrivateDir(const std::string& value) {
    settings_.PrivateDir = value;
    if (handle_ != nullptr)
        handle_->Settings().PrivateDir = value;
}

void TZOLVEKSession::SetProgressSteps(uint16_t value) {
    // Values above 100 are dropped silently and the setting keeps its old value.
    if (value > 100)
        return;
    settings_.ProgressSteps = value;
    if (handle_ != nullptr)
        handle_->Settings().ProgressSteps = value;
}

// ---------------------------------------------------------------- Passwords

void TZOLVEKSession::AddTablePassword(const std::string& password) {
    RequireActive();
    // Passwords go only to the engine session; settings_ does not keep them, so ApplySettings does
    // not reapply them.
    handle_->AddPassword(password);
}

void TZOLVEKSession::RemoveTablePassword(const std::string& password) {
    RequireActive();
    handle_->RemovePassword(password);
}

void TZOLVEKSession::ClearTablePasswords() {
    RequireActive();
    handle_->RemoveAllPasswords();
}

// ---------------------------------------------------------------- Databases

void TZOLVEKSession::AddDatabase(TZOLVEKDatabase* database) {
    databases_.push_back(database);
}

void TZOLVEKSession::RemoveDatabase(TZOLVEKDatabase* database) {
    // Erase-remove drops every occurrence; a pointer that was never added is a no-op.
    databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

void TZOLVEKSession::FreeTemporary(TZOLVEKDatabase* database) {
    auto it = std::find_if(temporary_databases_.begin(), temporary_databases_.end(),
        [&](const std::unique_ptr<TZOLVEKDatabase>& owned) { return owned.get() == database; });
    // A database the session does not own is left alone.
    if (it == temporary_databases_.end())
        return;
    // It is taken out of temporary_databases_ before its destructor runs, so nothing reached from
    // that destructor finds it still owned.
    std::unique_ptr<TZOLVEKDatabase> owned = std::move(*it);
    temporary_databases_.erase(it);
    // Its destructor closes it (and its datasets) and unregisters it.
    owned.reset();
}

TZOLVEKDatabase& TZOLVEKSession::Databases(size_t index) const {
    if (index >= databases_.size())
        ListIndexError(int64_t(index));
    return *databases_[index];
}

TZOLVEKDatabase* TZOLVEKSession::LookupDatabase(std::string_view name) const {
    // Both sides are compared after ToBackslashes. A database with an empty DatabaseName matches
    // only an empty request, and only if it is temporary. The first match in registration order
    // wins.
    std::string wanted = ToBackslashes(name);
    for (TZOLVEKDatabase* database : databases_) {
        if (database->DatabaseName().empty()) {
            if (wanted.empty() && database->Temporary())
                return database;
            continue;
        }
        if (!wanted.empty() && EqualsIgnoringCase(database->DatabaseName(), wanted))
            return database;
    }
    return nullptr;
}

TZOLVEKDatabase& TZOLVEKSession::AcquireDatabase(std::string_view name) {
    SetActive(true);
    TZOLVEKDatabase* database = LookupDatabase(name);
    bool created = false;
    if (database == nullptr) {
        auto temporary = std::unique_ptr<TZOLVEKDatabase>(
            new TZOLVEKDatabase(*this, TZOLVEKDatabase::TTemporaryTag {}));
        temporary->database_name_ = ToBackslashes(name);
        // A path name that is not a memory name also becomes the new database's Directory.
        if (IsPathName(temporary->database_name_) && !IsMemoryName(temporary->database_name_))
            temporary->SetDirectory(temporary->database_name_);
        temporary->keep_connection_ = KeepConnections;
        database = temporary.get();
        temporary_databases_.push_back(std::move(temporary));
        created = true;
    }
    try {
        if (!database->Connected())
            database->Open();
        // The use is counted only after Open succeeded. A database created in this call is freed
        // on failure, while an existing one is left as it was.
        ++database->use_count_;
    } catch (...) {
        if (created)
            FreeTemporary(database);
        throw;
    }
    return *database;
}

void TZOLVEKSession::ReleaseDatabase(TZOLVEKDatabase& database) {
    // Example: a count of 2 drops to 1 and the call returns. The next call drops it to 0, and
    // unless KeepConnection or a disconnect in progress holds it, the database is freed or closed.
    if (database.use_count_ > 0)
        --database.use_count_;
    if (database.use_count_ > 0 || database.keep_connection_ || database.disconnecting_)
        return;
    if (database.Temporary())
        FreeTemporary(&database);
    else
        database.Close();
}

} // namespace zolvek
