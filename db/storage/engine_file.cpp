// Table files on top of the open-file table.
#include "db/storage/engine_file.h"

#include "db/base/errors.h"

namespace zolvek {

TEngineFile::TEngineFile(TOpenFileTable& files, TEngineErrors& errors)
    : files_(files)
    , errors_(errors) { }

// A file still open at destruction is handed back to the open-file table together with its handle.
// Closed files need nothing.
TEngineFile::~TEngineFile() {
    if (base_ != nullptr)
        files_.Close(base_, handle_);
}

void TEngineFile::RaiseError(uint16_t code) const {
    errors_.RaiseTableError(code, DisplayName());
}

// An open file counts as existing without asking the table. Otherwise the table is asked, using
// the same in_memory flag that Open and Create pass.
bool TEngineFile::Exists() {
    return base_ != nullptr || files_.Exists(name_, in_memory);
}

// Opening an open file returns at once, so the options set since the first open are not applied
// again. RaiseError never returns, so nothing after a failed check runs.
void TEngineFile::Open() {
    if (base_ != nullptr)
        return;
    if (!files_.Exists(name_, in_memory))
        RaiseError(ZOLVEK_OSENOENT);
    TFileOpenOptions options;
    options.read_only = read_only;
    options.exclusive = exclusive;
    options.temporary = temporary;
    options.hidden = hidden;
    options.plain_only = plain_only;
    TOpenResult result;
    // A negative result carries the error code negated: a result of -N raises code N, and base_
    // and handle_ stay unchanged.
    int32_t handle = files_.Open(name_, in_memory, options, result);
    if (handle < 0)
        RaiseError(uint16_t(-handle));
    base_ = result.file;
    handle_ = handle;
    // The read-only state comes from the table's result, so it can differ from the read_only
    // option that was requested.
    opened_read_only_ = result.read_only;
    read_only_by_attribute_ = result.read_only_by_attribute;
}

void TEngineFile::Close() {
    if (base_ == nullptr)
        return;
    // base_ is cleared before the table's Close is called. If that call raises, IsOpen already
    // reports false and the destructor does not close the same base file a second time.
    TBaseFile* base = base_;
    base_ = nullptr;
    files_.Close(base, handle_);
    handle_ = 0;
}

void TEngineFile::Create() {
    // Create first closes any file this object has open. read_only and exclusive are not passed
    // on, so a created file always starts out writable, which is why both read-only flags are
    // reset here.
    Close();
    TFileOpenOptions options;
    options.temporary = temporary;
    options.hidden = hidden;
    options.create_new = create_new;
    options.plain_only = plain_only;
    TOpenResult result;
    int32_t handle = files_.Create(name_, in_memory, options, result);
    if (handle < 0)
        RaiseError(uint16_t(-handle));
    base_ = result.file;
    handle_ = handle;
    opened_read_only_ = false;
    read_only_by_attribute_ = false;
}

void TEngineFile::TakeAccessOf(const std::string& model) {
    if (base_ != nullptr)
        base_->TakeAccessOf(model);
}

void TEngineFile::Delete() {
    int32_t result = files_.Delete(name_, in_memory);
    if (result < 0)
        RaiseError(uint16_t(-result));
}

void TEngineFile::Rename(const std::string& new_path) {
    int32_t result = files_.Rename(name_, new_path, in_memory);
    if (result < 0)
        RaiseError(uint16_t(-result));
    // The new path is taken only after the table's rename succeeds, because a failure raises
    // before this line.
    name_ = new_path;
}

// While the file is closed, closed_section_ stands in so that ReadAt and WriteAt always have a
// mutex to lock. The mutex is recursive so the same thread can take it again, for instance from a
// write guard that reads this file.
std::recursive_mutex& TEngineFile::AccessSection() {
    return base_ != nullptr ? base_->AccessSection() : closed_section_;
}

int64_t TEngineFile::Seek(TSeekOrigin origin, int64_t offset) {
    if (base_ == nullptr)
        RaiseError(ZOLVEK_OSEBADF);
    return base_->Seek(handle_, origin, offset);
}

int64_t TEngineFile::Size() {
    if (base_ == nullptr)
        RaiseError(ZOLVEK_OSEBADF);
    int64_t size = base_->GetSize();
    if (size < 0)
        RaiseError(ZOLVEK_READERR);
    return size;
}

size_t TEngineFile::Read(void* buffer, size_t count, bool allow_short) {
    if (base_ == nullptr)
        RaiseError(ZOLVEK_OSEBADF);
    int64_t done = base_->Read(handle_, buffer, count);
    // For example, count 512 with 300 bytes read raises the read error unless allow_short is set.
    // In that case 300 is returned.
    if (done < 0 || (size_t(done) < count && !allow_short))
        RaiseError(ZOLVEK_READERR);
    return size_t(done);
}

void TEngineFile::Write(const void* buffer, size_t count) {
    if (base_ == nullptr)
        RaiseError(ZOLVEK_OSEBADF);
    int64_t done = base_->Write(handle_, buffer, count);
    if (done < 0 || size_t(done) < count)
        RaiseError(ZOLVEK_WRITEERR);
}

size_t TEngineFile::ReadAt(uint64_t offset, void* buffer, size_t count, bool allow_short) {
    // Holding the section across both Seek and Read keeps another user of the same base file from
    // moving the position in between.
    std::lock_guard guard(AccessSection());
    if (Seek(soBeginning, int64_t(offset)) < 0)
        RaiseError(ZOLVEK_READERR);
    return Read(buffer, count, allow_short);
}

void TEngineFile::WriteAt(uint64_t offset, const void* buffer, size_t count) {
    std::lock_guard guard(AccessSection());
    // The guard is asked before the seek, under the section, and may raise to refuse. Once it has
    // raised, nothing is seeked or written.
    if (guard_ != nullptr)
        guard_->BeforeWrite(*this, offset, count, static_cast<const uint8_t*>(buffer));
    if (Seek(soBeginning, int64_t(offset)) < 0)
        RaiseError(ZOLVEK_WRITEERR);
    Write(buffer, count);
}

void TEngineFile::Truncate(uint64_t size) {
    // Writing 0 bytes at `size` cuts the file there, as Write's contract says. Going through
    // WriteAt means the write guard also sees the cut, with a count of 0.
    WriteAt(size, nullptr, 0);
}

void TEngineFile::Flush() {
    if (base_ == nullptr)
        RaiseError(ZOLVEK_OSEBADF);
    // Data that never reaches the disk is a failed write, however well the writes went.
    if (!base_->Flush(handle_))
        RaiseError(ZOLVEK_WRITEERR);
}

// Returns false for a closed file without touching the base file. The same holds for UnlockRange.
bool TEngineFile::LockRange(uint64_t offset, uint64_t length) {
    return base_ != nullptr && base_->Lock(offset, length);
}

bool TEngineFile::UnlockRange(uint64_t offset, uint64_t length) {
    return base_ != nullptr && base_->Unlock(offset, length);
}

} // namespace zolvek
