/*
 * Implements the database component: helpers for names and paths, registration with a session,
 * connecting through that session's engine handle, settings that may change only while closed, and
 * thin transaction wrappers. Connected() means only that directory_ is non-null. Open runs
 * ConnectDirectory: events, name check, session lookup by name and rebinding, session activation,
 * and directory opening. Close runs DisconnectDirectory, which closes the datasets, clears the
 * state and releases the directory. Adopt sets directory_ directly, so an adopted database counts
 * as connected without ConnectDirectory, and its directory is not closed on disconnect.
 */
#include "db/components/database_component.h"

#include "db/components/component_errors.h"
#include "db/components/db_dataset.h"
#include "db/components/engine_component.h"
#include "db/components/session_component.h"
#include "db/dataset/dataset_errors.h"
#include "db/storage/directory.h"
#include "db/storage/table_format.h"

#include <algorithm>

namespace zolvek {

namespace {

// Only the space character is trimmed; tabs and other whitespace stay.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// The directory's name: no surrounding blanks, no leading or trailing backslashes.
std::string_view StripBackslashes(std::string_view text) {
    text = TrimBlanks(text);
    while (!text.empty() && text.front() == '\\')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '\\')
        text.remove_suffix(1);
    return text;
}

// Components keep paths in backslash form; the file system of this platform takes slashes.
std::string ToSlashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

} // namespace

// Callers convert slashes first: SetDatabaseName passes the ToBackslashes form, so "data/x" counts
// as a path.
bool IsPathName(std::string_view name) {
    return name.find(':') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

std::string ToBackslashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

bool IsMemoryName(std::string_view name) {
    // "/memory/" becomes "\\memory\\", then "memory", which matches in any letter case.
    return EqualsIgnoringCase(StripBackslashes(ToBackslashes(name)), "Memory");
}

// ---------------------------------------------------------------- Life

TZOLVEKDatabase::TZOLVEKDatabase()
    : session_(&TZOLVEKEngine::Engine().DefaultSession())
    , session_name_(session_->SessionName()) {
    session_->AddDatabase(this);
}

// A temporary database may connect with an empty name and may take a path as its name
// (ConnectDirectory, SetDatabaseName).
TZOLVEKDatabase::TZOLVEKDatabase(TZOLVEKSession& session, TTemporaryTag)
    : session_(&session)
    , session_name_(session.SessionName())
    , temporary_(true) {
    session_->AddDatabase(this);
}

TZOLVEKDatabase::TZOLVEKDatabase(TZOLVEKSession& session, TAdoptedTag)
    : session_(&session)
    , session_name_(session.SessionName()) {
    session_->AddDatabase(this);
}

// Only the directory is set, and no Before/After events run. DisconnectDirectory reads adopted_
// and does not close a directory the engine owns.
void TZOLVEKDatabase::Adopt(TDataDirectory* directory) {
    directory_ = directory;
    database_name_ = directory->DatabaseName();
    adopted_ = true;
}

TZOLVEKDatabase::~TZOLVEKDatabase() {
    try {
        // Destructors must not throw, so a failure while closing is only noted.
        Close();
    } catch (...) {
        NoteSwallowedFailure();
    }
    // The loop runs over a copy so that it stays valid if a dataset's DatabaseGone changes
    // datasets_.
    std::vector<TZOLVEKDBDataSet*> remaining = datasets_;
    for (TZOLVEKDBDataSet* dataset : remaining)
        dataset->DatabaseGone();
    // session_ is null after SessionGone, and then there is no session to unregister from.
    if (session_ != nullptr)
        session_->RemoveDatabase(this);
}

void TZOLVEKDatabase::SessionGone() {
    try {
        Close();
    } catch (...) {
        NoteSwallowedFailure();
    }
    // Clearing the pointer stops the destructor and DisconnectDirectory from using a session that
    // is going away.
    session_ = nullptr;
}

std::string_view TZOLVEKDatabase::EngineVersion() const {
    return kZOLVEKEngineVersion;
}

TZOLVEKDBDataSet& TZOLVEKDatabase::DataSets(size_t index) const {
    // ListIndexError raises, so the dereference below runs only for a valid index.
    if (index >= datasets_.size())
        ListIndexError(int64_t(index));
    return *datasets_[index];
}

// ---------------------------------------------------------------- Connection

void TZOLVEKDatabase::SetConnected(bool connected) {
    if (connected)
        Open();
    else
        Close();
}

void TZOLVEKDatabase::Open() {
    if (Connected())
        return;
    ConnectDirectory();
}

void TZOLVEKDatabase::Close() {
    if (!Connected())
        return;
    // The disconnect events fire only for a real disconnect. If DisconnectDirectory rethrows a
    // dataset's failure, AfterDisconnect is skipped, but the database is already closed.
    if (BeforeDisconnect)
        BeforeDisconnect(*this);
    DisconnectDirectory();
    if (AfterDisconnect)
        AfterDisconnect(*this);
}

void TZOLVEKDatabase::ConnectDirectory() {
    if (BeforeConnect)
        BeforeConnect(*this);
    // The name is checked after BeforeConnect, so that handler can still supply one.
    if (database_name_.empty() && !temporary_)
        DatabaseError(kDatabaseNameMissing);
    // SessionName may have changed since construction, so the session is looked up by name and the
    // registration moved if it differs.
    TZOLVEKSession& session = TZOLVEKEngine::Engine().RequireSession(session_name_);
    if (&session != session_)
        Rebind(session);
    session.SetActive(true);
    std::string name(StripBackslashes(database_name_));
    // The memory database gets an empty path. Otherwise Directory "C:\\data" is passed as
    // "C:/data".
    std::string path = IsMemoryName(database_name_) ? std::string() : ToSlashes(directory_path_);
    directory_ = session.Handle()->OpenDirectory(name, path, keep_tables_open_);
    if (AfterConnect)
        AfterConnect(*this);
}

void TZOLVEKDatabase::DisconnectDirectory() {
    // Datasets close from the last added to the first. Every one is tried, and only the first
    // failure is kept and rethrown at the end.
    disconnecting_ = true;
    std::exception_ptr first;
    std::vector<TZOLVEKDBDataSet*> datasets = datasets_;
    for (auto it = datasets.rbegin(); it != datasets.rend(); ++it) {
        try {
            (*it)->Close();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    // The state is cleared before CloseDirectory, so the database reads as closed even if that
    // call throws.
    TDataDirectory* directory = directory_;
    directory_ = nullptr;
    use_count_ = 0;
    disconnecting_ = false;
    const bool adopted = adopted_;
    adopted_ = false;
    // The directory is not closed when it is adopted, or when no session or session handle
    // remains.
    if (!adopted && session_ != nullptr && session_->Handle() != nullptr)
        session_->Handle()->CloseDirectory(directory);
    if (first)
        std::rethrow_exception(first);
}

void TZOLVEKDatabase::Rebind(TZOLVEKSession& session) {
    if (session_ != nullptr)
        session_->RemoveDatabase(this);
    session_ = &session;
    session_->AddDatabase(this);
}

void TZOLVEKDatabase::AddDataSet(TZOLVEKDBDataSet* dataset) {
    // Adding is idempotent, and removing drops every occurrence.
    if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end())
        datasets_.push_back(dataset);
}

void TZOLVEKDatabase::RemoveDataSet(TZOLVEKDBDataSet* dataset) {
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), dataset), datasets_.end());
}

// ---------------------------------------------------------------- Settings

void TZOLVEKDatabase::CheckClosed() const {
    if (Connected())
        DatabaseError(kDatabaseOpen);
}

void TZOLVEKDatabase::CheckOpen() const {
    if (!Connected())
        DatabaseError(kDatabaseClosed);
}

void TZOLVEKDatabase::SetDatabaseName(const std::string& name) {
    std::string value = ToBackslashes(name);
    // The comparison uses the backslash form, so setting "a/b" over "a\\b" does nothing, even
    // while open.
    if (value == database_name_)
        return;
    CheckClosed();
    if (!temporary_ && IsPathName(value))
        DatabaseErrorFmt(kDatabaseNameInvalid, { value });
    if (session_ != nullptr && !value.empty()) {
        TZOLVEKDatabase* other = session_->LookupDatabase(value);
        if (other != nullptr && other != this) {
            // Only an unused temporary database (no uses, no datasets) yields its name and is
            // freed. Any other holder of the name raises.
            if (!other->temporary_ || other->use_count_ > 0 || !other->datasets_.empty())
                DatabaseErrorFmt(kDatabaseNameExists, { value });
            session_->FreeTemporary(other);
        }
    }
    database_name_ = value;
}

void TZOLVEKDatabase::SetDirectory(const std::string& path) {
    std::string value(TrimBlanks(ToBackslashes(path)));
    while (!value.empty() && value.back() == '\\')
        value.pop_back();
    if (value == directory_path_)
        return;
    CheckClosed();
    directory_path_ = value;
}

void TZOLVEKDatabase::SetKeepConnection(bool keep) {
    keep_connection_ = keep;
    // The flag is stored in any state. The database closes only when nothing holds it.
    if (!keep && Connected() && use_count_ == 0 && datasets_.empty())
        Close();
}

void TZOLVEKDatabase::SetKeepTablesOpen(bool keep) {
    if (keep == keep_tables_open_)
        return;
    CheckClosed();
    keep_tables_open_ = keep;
}

void TZOLVEKDatabase::SetSessionName(const std::string& name) {
    if (name == session_name_)
        return;
    CheckClosed();
    // The name is not checked here. ConnectDirectory's RequireSession checks it at the next
    // connect.
    session_name_ = name;
}

// ---------------------------------------------------------------- Transactions

void TZOLVEKDatabase::BeginTransaction(const std::vector<std::string>& table_names) {
    CheckOpen();
    // Open state is checked first, then transaction state. Both errors are formatted with the
    // database name.
    if (directory_->InTransaction())
        DatabaseErrorFmt(kTransactionActive, { database_name_ });
    directory_->StartTransaction(table_names);
}

void TZOLVEKDatabase::CommitTransaction(bool force_flush) {
    CheckOpen();
    if (!directory_->InTransaction())
        DatabaseErrorFmt(kNoTransaction, { database_name_ });
    directory_->CommitTransaction(force_flush);
}

void TZOLVEKDatabase::RollbackTransaction() {
    CheckOpen();
    if (!directory_->InTransaction())
        DatabaseErrorFmt(kNoTransaction, { database_name_ });
    directory_->RollbackTransaction();
}

bool TZOLVEKDatabase::TransactionActive() const {
    // Returns false when closed instead of raising like the other transaction calls.
    return directory_ != nullptr && directory_->InTransaction();
}

} // namespace zolvek
