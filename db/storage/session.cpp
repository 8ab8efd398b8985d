// Sessions and their table passwords.
#include "db/storage/session.h"

#include "db/storage/directory.h"
#include "db/storage/engine.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace zolvek {

namespace {

// Only spaces and tabs are stripped, from both ends; a string of nothing but blanks gives the
// empty string. Example: "  Memory\t" becomes "Memory".
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// TMPDIR is used when it is set and not empty, otherwise "/tmp". The result is never empty, so
// back() is defined, and it always ends in '/'.
std::string TempPath() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    if (path.back() != '/')
        path += '/';
    return path;
}

} // namespace

bool IsMemoryDatabase(const std::string& database_name) {
    // The name is trimmed first, so " Memory " is compared with "Memory" just as "Memory" is.
    return CompareFileNames(Trim(database_name), "Memory", true) == 0;
}

// An empty path stays empty for a memory database. Otherwise it becomes the current directory. If
// getcwd fails, the path stays empty and no '/' is added. Example: " data " gives "data/".
std::string NormaliseDirectoryPath(const std::string& path, bool memory_database) {
    std::string trimmed = Trim(path);
    if (trimmed.empty()) {
        if (memory_database)
            return {};
        char* cwd = getcwd(nullptr, 0);
        if (cwd != nullptr) {
            trimmed = cwd;
            std::free(cwd);
        }
    }
    if (!trimmed.empty() && trimmed.back() != '/')
        trimmed += '/';
    return trimmed;
}

// ---------------------------------------------------------------------------------------------
// TDataPassword

TDataPassword::TDataPassword(std::string text, const TCipherHooks* cipher)
    : text_(std::move(text))
    , digest_(DigestText(text_))
    , key_(CreateCipherContext(digest_, cipher)) { }

TDigest TDataPassword::CheckBlock() const {
    // The check block is a copy of the digest, enciphered in place with this password's own key.
    // Matches undoes it, so a block made by CheckBlock deciphers back to the same digest.
    TDigest block = digest_;
    key_->EncryptBuffer(block.data(), block.size());
    return block;
}

bool TDataPassword::Matches(const TDigest& check) const {
    TDigest block = check;
    // The stored check is deciphered on a copy, so the caller's block is never changed.
    key_->DecryptBuffer(block.data(), block.size());
    return block == digest_;
}

// ---------------------------------------------------------------------------------------------
// TDataSession

TDataSession::TDataSession(TDataEngine& engine)
    : engine_(engine) {
    // PrivateDir starts as the temporary directory, with a trailing '/'.
    settings_.PrivateDir = TempPath();
}

TDataSession::~TDataSession() {
    // Directories are popped from the back, so the one opened last is destroyed first, and all of
    // them go before any password. Only then can the key contexts that their tables use be
    // destroyed.
    DropAttachment();
    // Directories close their tables, which still use the key contexts of the passwords.
    while (!directories_.empty())
        directories_.pop_back();
    active_passwords_.clear();
    spare_passwords_.clear();
}

TDataDirectory* TDataSession::OpenDirectory(const std::string& database_name,
    const std::string& path, bool keep_tables_open, bool name_must_match) {
    // An existing directory is shared when its memory kind and its normalised path match and, on
    // request, its trimmed database name too. Sharing adds a reference; keep_tables_open is
    // applied only to a newly made directory.
    bool memory = IsMemoryDatabase(database_name);
    std::string normalised = NormaliseDirectoryPath(path, memory);
    for (const auto& directory : directories_) {
        if (directory->InMemory() != memory)
            continue;
        if (CompareFileNames(directory->Path(), normalised, memory) != 0)
            continue;
        if (name_must_match
            && CompareFileNames(Trim(directory->DatabaseName()), Trim(database_name), true) != 0)
            continue;
        directory->AddReference();
        return directory.get();
    }
    auto directory = std::make_unique<TDataDirectory>(*this, database_name, normalised, memory);
    // If Open throws, the unique_ptr destroys the new directory and nothing is added to
    // directories_.
    directory->Open();
    directory->SetKeepTablesOpen(keep_tables_open);
    directories_.push_back(std::move(directory));
    return directories_.back().get();
}

void TDataSession::CloseDirectory(TDataDirectory* directory) {
    auto it = std::find_if(directories_.begin(), directories_.end(),
        [&](const std::unique_ptr<TDataDirectory>& d) { return d.get() == directory; });
    // A pointer this session does not own, or one whose count is already zero, is ignored. The
    // directory is destroyed when its last reference goes.
    if (it == directories_.end() || (*it)->ReferenceCount() == 0)
        return;
    if ((*it)->RemoveReference() == 0)
        directories_.erase(it);
}

void TDataSession::AddPassword(const std::string& text) {
    // Empty text and a password already active are ignored. A spare with the same text is moved
    // back rather than made again, so tables that kept its pointer and key context keep using the
    // same object.
    if (text.empty() || FindPassword(text) != nullptr)
        return;
    auto spare = std::find_if(spare_passwords_.begin(), spare_passwords_.end(),
        [&](const std::unique_ptr<TDataPassword>& p) { return p->Text() == text; });
    if (spare != spare_passwords_.end()) {
        active_passwords_.push_back(std::move(*spare));
        spare_passwords_.erase(spare);
        return;
    }
    active_passwords_.push_back(std::make_unique<TDataPassword>(text, &engine_.Hooks().Cipher));
}

// A removed password becomes spare and is not destroyed, because open tables may still point to
// its key context.
void TDataSession::RemovePassword(const std::string& text) {
    auto it = std::find_if(active_passwords_.begin(), active_passwords_.end(),
        [&](const std::unique_ptr<TDataPassword>& p) { return p->Text() == text; });
    if (it == active_passwords_.end())
        return;
    spare_passwords_.push_back(std::move(*it));
    active_passwords_.erase(it);
}

void TDataSession::RemoveAllPasswords() {
    // Each active password is moved to the spares; the moved-from null pointers are then cleared
    // away.
    for (auto& password : active_passwords_)
        spare_passwords_.push_back(std::move(password));
    active_passwords_.clear();
}

TDataPassword* TDataSession::FindPassword(const std::string& text) const {
    for (const auto& password : active_passwords_) {
        if (password->Text() == text)
            return password.get();
    }
    return nullptr;
}

TDataPassword* TDataSession::FindPasswordByCheck(const TDigest& check) const {
    // Only active passwords are tried, in the order they were added, and the first whose key
    // deciphers `check` to its digest wins. Spare passwords are never matched.
    for (const auto& password : active_passwords_) {
        if (password->Matches(check))
            return password.get();
    }
    return nullptr;
}

bool TDataSession::AskPassword() {
    // With no callback set, the answer is false, so the callers' loops that ask again stop at
    // once.
    return password_callback_ ? password_callback_(*this) : false;
}

} // namespace zolvek
