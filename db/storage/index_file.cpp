// The index file: header, descriptor slots and page units.
#include "db/storage/index_file.h"

#include "db/base/errors.h"
#include "db/storage/engine.h"
#include "db/storage/index_page.h"

#include <algorithm>
#include <vector>

namespace zolvek {

TIndexFile::TIndexFile(TDataEngine& engine, const DataFileHeader& data_header)
    : TBufferedFile(engine.OpenFiles(), engine.Errors())
    , engine_(engine)
    , data_header_(data_header) {
    KeepDiskImages(true);
}

std::unique_ptr<TBuffer> TIndexFile::CreateUnit() {
    return std::make_unique<TPage>(*this);
}

uint16_t TIndexFile::CorruptCode() const {
    return ZOLVEK_INDEXCORRUPT;
}

// Each cached unit is charged its payload plus 56 bytes. With a 4096-byte page and the 13-byte
// page header, that is 4096 - 13 + 56 = 4139, so a 1048576-byte budget allows 253 units, further
// capped by the count setting and never below 1. The std::max keeps a page size smaller than its
// header from underflowing.
uint32_t TIndexFile::CacheSizeInUnits() const {
    const TEngineSettings& settings = engine_.Settings();
    uint32_t unit = uint32_t(std::max(data_header_.IndexPageSize, kIndexPageHeaderSize))
        - kIndexPageHeaderSize + 56;
    return std::max<uint32_t>(
        1, std::min(settings.MaxTableIndexBufferSize / unit, settings.MaxTableIndexBufferCount));
}

void TIndexFile::CheckRoomForOneMore() {
    // This is the end of the last existing page. Once it lies past the engine's maximum file size,
    // no further page is allowed.
    uint64_t end_of_last = FirstUnitOffset() + uint64_t(UnitCount()) * UnitSizeOnDisk();
    if (end_of_last > engine_.Limits().max_file_size)
        RaiseError(ZOLVEK_TABLEFULL);
}

void TIndexFile::CountOneMoreUnit() {
    // NextPageNo is one past the last page number: UnitCount reports NextPageNo - 1, so a
    // NextPageNo of 1 means no pages.
    index_.Header.NextPageNo += 1;
    index_.Header.HeaderModified = true;
}

void TIndexFile::CreateFile() {
    Create();
    // The descriptor area is flagged as changed, so the next WriteDescriptorArea writes the empty
    // slots without needing force.
    index_.Header = IndexFileHeader::New(engine_.SignatureDigest());
    index_.Slots = {};
    index_.AreaChanged = true;
}

void TIndexFile::ReadHeader() {
    uint8_t image[IndexFileHeader::kSize];
    // The image noted is the raw bytes as they lie on disk, recorded before decryption. The
    // earlier note is dropped before reading so that a failed read leaves none behind.
    ForgetHeaderOnDisk();
    ReadAt(0, image, sizeof image);
    NoteHeaderOnDisk(image, sizeof image);
    if (cipher_ != nullptr)
        cipher_->DecryptBuffer(image, sizeof image);
    index_.Header.Decode(image);
    index_.Header.HeaderModified = false;
}

const uint8_t* TIndexFile::StageHeader() {
    // StageHeader works on a copy, adding 1 to ChangeCount just as WriteHeader does before
    // encoding, so the staged bytes match what WriteHeader would write. The held header is left
    // unchanged.
    IndexFileHeader next = index_.Header;
    next.ChangeCount += 1;
    next.Encode(staged_header_.data());
    if (cipher_ != nullptr)
        cipher_->EncryptBuffer(staged_header_.data(), staged_header_.size());
    return staged_header_.data();
}

bool TIndexFile::WriteHeader(bool force) {
    if (!force && !index_.Header.HeaderModified)
        return false;
    index_.Header.ChangeCount += 1;
    uint8_t image[IndexFileHeader::kSize];
    index_.Header.Encode(image);
    if (cipher_ != nullptr)
        cipher_->EncryptBuffer(image, sizeof image);
    ForgetHeaderOnDisk();
    WriteAt(0, image, sizeof image);
    NoteHeaderOnDisk(image, sizeof image);
    if (owner_ != nullptr)
        owner_->MarkChanged();
    index_.Header.HeaderModified = false;
    return true;
}

void TIndexFile::MarkHeaderChanged() {
    index_.Header.ChangeCount += 1;
    index_.Header.HeaderModified = true;
}

// Reports whether the header read back carries a different change count from the one held before
// the read.
bool TIndexFile::ReReadHeaderReportChange() {
    uint32_t before = index_.Header.ChangeCount;
    ReadHeader();
    return index_.Header.ChangeCount != before;
}

void TIndexFile::ReadDescriptorArea() {
    std::vector<uint8_t> area(kIndexDescriptorAreaSize);
    // The slots are checked against SecondaryIndexCount from the header already in memory, so
    // ReadHeader has to run before this.
    ReadAt(kFileHeaderSize, area.data(), area.size());
    if (cipher_ != nullptr)
        cipher_->DecryptBuffer(area.data(), area.size());
    // A SecondaryIndexCount that lost descriptors would drop those indexes without a word.
    if (!UnusedIndexSlotsEmpty(area.data(), index_.Header.SecondaryIndexCount))
        RaiseError(ZOLVEK_HEADERCORRUPT);
    index_.DecodeArea(area.data());
    index_.AreaChanged = false;
}

bool TIndexFile::WriteDescriptorArea(bool force) {
    if (!force && !index_.AreaChanged)
        return false;
    std::vector<uint8_t> area(kIndexDescriptorAreaSize);
    index_.EncodeArea(area.data());
    if (cipher_ != nullptr)
        cipher_->EncryptBuffer(area.data(), area.size());
    WriteAt(kFileHeaderSize, area.data(), area.size());
    index_.AreaChanged = false;
    if (owner_ != nullptr)
        owner_->MarkChanged();
    return true;
}

void TIndexFile::MarkDescriptorsChanged() {
    // A descriptor change also flags the header, so both the header and the area are written.
    index_.AreaChanged = true;
    index_.Header.HeaderModified = true;
}

void TIndexFile::SetFirstFreePage(int32_t page) {
    // Setting the same page again does not flag the header, which avoids a header write that would
    // change nothing.
    if (index_.Header.FirstFreePage == page)
        return;
    index_.Header.FirstFreePage = page;
    index_.Header.HeaderModified = true;
}

} // namespace zolvek
