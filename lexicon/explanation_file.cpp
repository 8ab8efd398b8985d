// The file of the search inside explanations ("<table>.aix"): the arrays of a built
// TExplanationIndex as they stand after EndBuild, behind a header with the table's stamp (the
// words with an entry of 14 bytes each, which the index keeps in 8). Every integer is
// little-endian, written and read through db/base/bytes.h.
//
// Header, 128 bytes:
//   offset size
//      0    8  magic "ZENDOAIX"
//      8    4  version (1)
//     12    4  crc32 (zlib) of every byte from offset 16 to the end of the file
//     16    4  the table's ChangeCount            48    8  LastUpdated (the double's bits)
//     20    4  RecordCount                        56    8  size of the data file
//     24    4  NextRecordNo                       64    8  size of the BLOB file (0: none)
//     28    4  LastRecordID                       72    4  the index file's ChangeCount
//     32    4  LastAutoIncValue                   76    4  the BLOB file's ChangeCount
//     36    4  LastBlobSerial
//     40    4  FirstFreeRecord
//     44    4  LocaleID
//     80    4  R, entries of records_ (the highest record number + 1; 0 for an empty table)
//     84    4  L, entries of by_rank_ (the live records)
//     88    4  T, the words of the texts (text_words_)
//     92    4  K, the words of the key words (key_words_)
//     96    4  D, dense_ bitmaps
//    100    4  bytes of terms_text_
//    104    4  bytes of postings_
//    108    4  bytes of keys_text_
//    112   16  zero
// Then the arrays, each right after the one before, and nothing after the last:
//   records_         R x 10: key offset in keys_text_ (4), key length (1), live (1: 0 or 1),
//                    rank (4)
//   by_rank_         L x 4: record numbers in key-word order
//   text words       T x 14: offset in terms_text_ (4), postings: offset of the list in
//                    postings_ or number of the bitmap in dense_ (4), count (4), length (1),
//                    dense (1: 0 or 1)
//   key-word words   K x 14: the same
//   dense_           D x ceil((R - 1) / 64) x 8: the bitmaps' words (see TRecordsBitmap::Words)
//   terms_text_, postings_, keys_text_: their bytes
//
// A file is taken only when all of this holds, so that nothing read from it can lead a search
// outside an array or to a wrong answer: the magic, the version and the stamp; the size the
// counts give; the checksum; record 0 not live and every key word inside keys_text_; by_rank_
// naming each live record once, with rank 2 * (position + 1), and no other record live; the
// words of each vocabulary non-empty, in strictly ascending order, inside terms_text_ (the
// text words' letters one after another, filling it; each key-word word the letters of a text
// word, at the same offset); the dense words numbering the bitmaps in
// order, each bitmap holding exactly `count` records and nothing above R - 1; the other words'
// lists of delta-coded record numbers (varints of at most 5 bytes) one after another, filling
// postings_, each `count` records ascending from 1 and below R; every record of a list or a
// bitmap live.
#include "lexicon/explanation_file.h"

#include "db/base/bytes.h"
#include "db/storage/base_file.h"
#include "db/storage/os_layer.h"
#include "lexicon/explanation_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace zendo::lexicon {

using zolvek::LoadU32;
using zolvek::LoadU64;
using zolvek::StoreU32;
using zolvek::StoreU64;

namespace {

constexpr std::string_view kMagic = "ZENDOAIX";
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 128;
constexpr size_t kChecksumAt = 12;
constexpr size_t kCheckedFrom = 16;
constexpr size_t kStampAt = 16;
constexpr size_t kCountsAt = 80;
constexpr size_t kRecordEntry = 10;
constexpr size_t kTermEntry = 14;
// The file is read whole into memory: a larger one is not taken.
constexpr uint64_t kLargestFile = uint64_t(1) << 32;

uint32_t Checksum(const uint8_t* bytes, size_t size) {
    uLong crc = crc32(0, nullptr, 0);
    while (size > 0) {
        const size_t part = std::min<size_t>(size, UINT_MAX);
        crc = crc32(crc, bytes, uInt(part));
        bytes += part;
        size -= part;
    }
    return uint32_t(crc);
}

void StoreStamp(uint8_t* p, const TTableStamp& stamp) {
    StoreU32(p + 0, stamp.change_count);
    zolvek::StoreI32(p + 4, stamp.record_count);
    zolvek::StoreI32(p + 8, stamp.next_record_no);
    zolvek::StoreI32(p + 12, stamp.last_record_id);
    zolvek::StoreI32(p + 16, stamp.last_auto_inc_value);
    zolvek::StoreI32(p + 20, stamp.last_blob_serial);
    zolvek::StoreI32(p + 24, stamp.first_free_record);
    StoreU32(p + 28, stamp.locale_id);
    StoreU64(p + 32, stamp.last_updated);
    StoreU64(p + 40, stamp.data_size);
    StoreU64(p + 48, stamp.blob_size);
    StoreU32(p + 56, stamp.index_change_count);
    StoreU32(p + 60, stamp.blob_change_count);
}

TTableStamp LoadStamp(const uint8_t* p) {
    TTableStamp stamp;
    stamp.change_count = LoadU32(p + 0);
    stamp.record_count = zolvek::LoadI32(p + 4);
    stamp.next_record_no = zolvek::LoadI32(p + 8);
    stamp.last_record_id = zolvek::LoadI32(p + 12);
    stamp.last_auto_inc_value = zolvek::LoadI32(p + 16);
    stamp.last_blob_serial = zolvek::LoadI32(p + 20);
    stamp.first_free_record = zolvek::LoadI32(p + 24);
    stamp.locale_id = LoadU32(p + 28);
    stamp.last_updated = LoadU64(p + 32);
    stamp.data_size = LoadU64(p + 40);
    stamp.blob_size = LoadU64(p + 48);
    stamp.index_change_count = LoadU32(p + 56);
    stamp.blob_change_count = LoadU32(p + 60);
    return stamp;
}

// The counts of the header and where each array lies in the file.
struct TLayout {
    uint32_t records = 0;
    uint32_t ranked = 0;
    uint32_t terms = 0;
    uint32_t key_terms = 0;
    uint32_t dense = 0;
    uint32_t terms_text = 0;
    uint32_t postings = 0;
    uint32_t keys_text = 0;

    uint64_t bitmap_words = 0; // per dense bitmap
    uint64_t records_at = 0;
    uint64_t by_rank_at = 0;
    uint64_t terms_at = 0;
    uint64_t key_terms_at = 0;
    uint64_t dense_at = 0;
    uint64_t terms_text_at = 0;
    uint64_t postings_at = 0;
    uint64_t keys_text_at = 0;
    uint64_t end = 0;

    void Place() {
        const uint64_t slots = records == 0 ? 0 : uint64_t(records) - 1;
        bitmap_words = (slots + 63) / 64;
        records_at = kHeaderSize;
        by_rank_at = records_at + uint64_t(records) * kRecordEntry;
        terms_at = by_rank_at + uint64_t(ranked) * 4;
        key_terms_at = terms_at + uint64_t(terms) * kTermEntry;
        dense_at = key_terms_at + uint64_t(key_terms) * kTermEntry;
        terms_text_at = dense_at + uint64_t(dense) * bitmap_words * 8;
        postings_at = terms_text_at + terms_text;
        keys_text_at = postings_at + postings;
        end = keys_text_at + keys_text;
    }
    void Store(uint8_t* p) const {
        for (uint32_t value :
            { records, ranked, terms, key_terms, dense, terms_text, postings, keys_text }) {
            StoreU32(p, value);
            p += 4;
        }
    }
    void Load(const uint8_t* p) {
        for (uint32_t* value :
            { &records, &ranked, &terms, &key_terms, &dense, &terms_text, &postings, &keys_text }) {
            *value = LoadU32(p);
            p += 4;
        }
        Place();
    }
};

// Closes a descriptor of the system-call layer when it goes.
class TDescriptor {
public:
    explicit TDescriptor(int fd)
        : fd_(fd) { }
    ~TDescriptor() {
        if (fd_ >= 0)
            zolvek::OSLayer().Close(fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return fd_; }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return zolvek::OSLayer().Close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

std::vector<uint8_t> TExplanationIndex::FileImage(const TTableStamp& stamp) const {
    // Only the index as built is kept: a change since would have to be kept as well.
    if (stamp.encrypted || !changed_words_.empty() || !changed_key_words_.empty()
        || stale_.CountBits() > 0 || by_rank_.size() != live_records_)
        return {};
    TLayout layout;
    layout.records = uint32_t(records_.size());
    layout.ranked = uint32_t(by_rank_.size());
    layout.terms = uint32_t(text_words_.Size());
    layout.key_terms = uint32_t(key_words_.Size());
    layout.dense = uint32_t(dense_.size());
    layout.terms_text = uint32_t(terms_text_.size());
    layout.postings = uint32_t(postings_.size());
    layout.keys_text = uint32_t(keys_text_.size());
    layout.Place();
    std::vector<uint8_t> image(layout.end, 0);
    uint8_t* out = image.data();
    std::copy(kMagic.begin(), kMagic.end(), out);
    StoreU32(out + 8, kVersion);
    StoreStamp(out + kStampAt, stamp);
    layout.Store(out + kCountsAt);

    uint8_t* p = out + layout.records_at;
    for (const TRecordInfo& info : records_) {
        StoreU32(p, info.key_offset);
        p[4] = info.key_length;
        p[5] = info.live ? 1 : 0;
        StoreU32(p + 6, info.rank);
        p += kRecordEntry;
    }
    for (uint32_t record : by_rank_) {
        StoreU32(p, record);
        p += 4;
    }
    for (const TVocabulary* vocabulary : { &text_words_, &key_words_ }) {
        for (uint32_t term = 0; term < vocabulary->Size(); ++term) {
            const uint32_t text_word = vocabulary == &key_words_ ? vocabulary->word[term] : term;
            const uint32_t begin = vocabulary->list[term];
            const uint32_t end = vocabulary->list[term + 1];
            const uint32_t dense = begin == end ? vocabulary->DenseOf(term) : UINT32_MAX;
            uint32_t count = 0;
            if (begin != end) {
                // Every number's last byte has its high bit clear.
                for (uint32_t at = begin; at < end; ++at)
                    count += postings_[at] < 0x80 ? 1 : 0;
            } else if (dense < dense_.size()) {
                count = dense_[dense].CountBits();
            } else {
                return {};
            }
            StoreU32(p, text_words_.word[text_word]);
            StoreU32(p + 4, begin != end ? begin : dense);
            StoreU32(p + 8, count);
            p[12] = uint8_t(TextWord(text_word).size());
            p[13] = begin != end ? 0 : 1;
            p += kTermEntry;
        }
    }
    for (const zolvek::TRecordsBitmap& bitmap : dense_) {
        if (bitmap.WordsInUse() != layout.bitmap_words)
            return {};
        const uint64_t* words = bitmap.Words();
        for (size_t i = 0; i < layout.bitmap_words; ++i) {
            StoreU64(p, words[i]);
            p += 8;
        }
    }
    std::copy(terms_text_.begin(), terms_text_.end(), p);
    p += terms_text_.size();
    std::copy(postings_.begin(), postings_.end(), p);
    p += postings_.size();
    std::copy(keys_text_.begin(), keys_text_.end(), p);
    StoreU32(out + kChecksumAt, Checksum(out + kCheckedFrom, image.size() - kCheckedFrom));
    return image;
}

bool TExplanationIndex::LoadFileImage(std::span<const uint8_t> image, const TTableStamp& stamp) {
    *this = TExplanationIndex();
    if (!DecodeFileImage(image, stamp)) {
        *this = TExplanationIndex();
        return false;
    }
    stale_.SetSize(uint32_t(records_.size()));
    return true;
}

bool TExplanationIndex::DecodeFileImage(std::span<const uint8_t> image, const TTableStamp& stamp) {
    if (stamp.encrypted || image.size() < kHeaderSize)
        return false;
    const uint8_t* in = image.data();
    if (!std::equal(kMagic.begin(), kMagic.end(), in) || LoadU32(in + 8) != kVersion)
        return false;
    TTableStamp held = LoadStamp(in + kStampAt);
    if (!(held == stamp))
        return false;
    TLayout layout;
    layout.Load(in + kCountsAt);
    if (layout.end != image.size())
        return false;
    for (size_t i = kCountsAt + 32; i < kHeaderSize; ++i) {
        if (in[i] != 0)
            return false;
    }
    if (LoadU32(in + kChecksumAt) != Checksum(in + kCheckedFrom, image.size() - kCheckedFrom))
        return false;
    // Each dense bitmap belongs to one word: no more of them than words.
    if (uint64_t(layout.dense) > uint64_t(layout.terms) + layout.key_terms)
        return false;
    const uint32_t slots = layout.records == 0 ? 0 : layout.records - 1;

    terms_text_.assign(reinterpret_cast<const char*>(in + layout.terms_text_at), layout.terms_text);
    postings_.assign(in + layout.postings_at, in + layout.postings_at + layout.postings);
    keys_text_.assign(reinterpret_cast<const char*>(in + layout.keys_text_at), layout.keys_text);

    // The records, and the key-word order.
    records_.resize(layout.records);
    const uint8_t* p = in + layout.records_at;
    size_t live = 0;
    for (TRecordInfo& info : records_) {
        info.key_offset = LoadU32(p);
        info.key_length = p[4];
        if (p[5] > 1)
            return false;
        info.live = p[5] == 1;
        info.rank = LoadU32(p + 6);
        if (uint64_t(info.key_offset) + info.key_length > keys_text_.size())
            return false;
        live += info.live ? 1 : 0;
        p += kRecordEntry;
    }
    if (!records_.empty() && records_[0].live)
        return false;
    if (live != layout.ranked)
        return false;
    by_rank_.resize(layout.ranked);
    for (size_t i = 0; i < by_rank_.size(); ++i) {
        const uint32_t record = LoadU32(p);
        p += 4;
        // Ranks differ, so no record is named twice; with the count of live ones, every live
        // record is named.
        if (record == 0 || record >= records_.size() || !records_[record].live
            || uint64_t(records_[record].rank) != 2 * (uint64_t(i) + 1))
            return false;
        by_rank_[i] = record;
    }
    live_records_ = live;

    // The words, their lists and their bitmaps.
    struct TTermEntry {
        uint32_t offset;
        uint32_t postings;
        uint32_t count;
        uint8_t length;
        bool dense;
    };
    std::vector<uint32_t> dense_counts;
    dense_counts.reserve(layout.dense);
    uint64_t next_posting = 0;
    uint64_t next_text = 0;
    const uint8_t* postings = postings_.data();
    auto load_terms = [&](TVocabulary& vocabulary, uint32_t count, bool text_words) {
        vocabulary.word.reserve(size_t(count) + (text_words ? 1 : 0));
        vocabulary.list.reserve(size_t(count) + 1);
        std::string_view previous;
        for (uint32_t i = 0; i < count; ++i) {
            TTermEntry term;
            term.offset = LoadU32(p);
            term.postings = LoadU32(p + 4);
            term.count = LoadU32(p + 8);
            term.length = p[12];
            if (p[13] > 1)
                return false;
            term.dense = p[13] == 1;
            p += kTermEntry;
            if (term.length == 0 || term.count == 0 || term.count > slots
                || uint64_t(term.offset) + term.length > terms_text_.size())
                return false;
            if (text_words) {
                if (term.offset != next_text)
                    return false;
                next_text += term.length;
                vocabulary.word.push_back(term.offset);
            } else {
                // The letters of a text word: that word's, found by where they begin.
                const std::vector<uint32_t>& starts = text_words_.word;
                auto found = std::lower_bound(starts.begin(), starts.end() - 1, term.offset);
                if (found == starts.end() - 1 || *found != term.offset
                    || *(found + 1) - *found != term.length)
                    return false;
                vocabulary.word.push_back(uint32_t(found - starts.begin()));
            }
            const std::string_view text
                = std::string_view(terms_text_).substr(term.offset, term.length);
            if (i > 0 && !(previous < text))
                return false;
            previous = text;
            vocabulary.list.push_back(uint32_t(next_posting));
            if (term.dense) {
                if (term.postings != dense_counts.size())
                    return false;
                vocabulary.dense.emplace_back(i, term.postings);
                dense_counts.push_back(term.count);
                continue;
            }
            if (term.postings != next_posting)
                return false;
            uint64_t at = next_posting;
            uint64_t record = 0;
            for (uint32_t n = 0; n < term.count; ++n) {
                uint32_t delta = 0;
                for (int shift = 0;; shift += 7) {
                    if (at >= postings_.size() || shift > 28)
                        return false;
                    const uint8_t byte = postings[at++];
                    if (shift == 28 && byte > 0x0F)
                        return false;
                    delta |= uint32_t(byte & 0x7F) << shift;
                    if ((byte & 0x80) == 0)
                        break;
                }
                record += delta;
                if (delta == 0 || record > slots || !records_[size_t(record)].live)
                    return false;
            }
            next_posting = at;
        }
        vocabulary.list.push_back(uint32_t(next_posting));
        if (text_words)
            vocabulary.word.push_back(uint32_t(next_text));
        return true;
    };
    if (!load_terms(text_words_, layout.terms, true) || next_text != terms_text_.size()
        || !load_terms(key_words_, layout.key_terms, false) || next_posting != postings_.size()
        || dense_counts.size() != layout.dense)
        return false;

    // The live records as a bitmap's words: a bitmap may hold no other.
    std::vector<uint64_t> live_words(layout.bitmap_words, 0);
    for (uint32_t record = 1; record < records_.size(); ++record) {
        if (records_[record].live)
            live_words[(record - 1) / 64] |= uint64_t(1) << ((record - 1) % 64);
    }
    dense_.resize(layout.dense);
    std::vector<uint64_t> words(layout.bitmap_words);
    const uint64_t last_mask = slots % 64 == 0 ? ~uint64_t(0) : (uint64_t(1) << (slots % 64)) - 1;
    for (size_t d = 0; d < dense_.size(); ++d) {
        uint64_t count = 0;
        uint64_t dead = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = LoadU64(p);
            p += 8;
            count += uint64_t(std::popcount(words[i]));
            dead |= words[i] & ~live_words[i];
        }
        if (dead != 0 || (!words.empty() && (words.back() & ~last_mask) != 0))
            return false;
        if (count != dense_counts[d])
            return false;
        dense_[d].AssignWords(slots, words.data());
    }
    return true;
}

std::optional<TTableStamp> StampOfExplanationFile(std::span<const uint8_t> image) {
    if (image.size() < kCountsAt)
        return std::nullopt;
    return LoadStamp(image.data() + kStampAt);
}

std::optional<std::vector<uint8_t>> ReadExplanationFile(const std::string& path) {
    // Never through a symbolic link, and only a regular file: whoever may put something under
    // the name in a shared directory cannot have another file read in its place.
    TDescriptor file(zolvek::OSLayer().Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (file.Get() < 0)
        return std::nullopt;
    struct stat info;
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0
        || uint64_t(info.st_size) > kLargestFile)
        return std::nullopt;
    std::vector<uint8_t> bytes(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = zolvek::OSLayer().ReadAt(
            file.Get(), bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0)
            return std::nullopt;
        done += size_t(n);
    }
    return bytes;
}

namespace {

// The process that made a temporary file of `path` ("<path>.<pid>-<serial>.tmp"), or 0 when
// `name` is not one.
pid_t WriterOfTemporary(std::string_view name, std::string_view base) {
    if (!name.starts_with(base) || name.size() <= base.size() + 1 || name[base.size()] != '.'
        || !name.ends_with(".tmp"))
        return 0;
    name = name.substr(base.size() + 1, name.size() - base.size() - 5);
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
        return 0;
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9)
        return 0;
    return pid_t(std::stol(std::string(name.substr(0, dash))));
}

// Removes the temporary files that writers of `path` which no longer run left behind (a window
// killed while it wrote: each is as large as the file). A file whose writer still runs, or runs
// as another user, stays; so does anything else in the folder.
void RemoveAbandonedTemporaries(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t writer = WriterOfTemporary(entry->d_name, base);
        if (writer > 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH)
            abandoned.push_back(folder + entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : abandoned) {
        struct stat info;
        if (::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            (void)::unlink(name.c_str());
    }
}

} // namespace

bool WriteExplanationFile(
    const std::string& path, const std::vector<uint8_t>& image, const std::string& model) {
    // Something else under the name (a symbolic link, a folder) is left alone. The rename below
    // would replace a link that came meanwhile, never write through it.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;
    RemoveAbandonedTemporaries(path);
    // A name of its own in the same folder, made here (O_EXCL): several windows, of several
    // users, may write at once, each its own file, and the last rename wins.
    static std::atomic<uint32_t> serial { 0 };
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary
            = path + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
        fd = zolvek::OSLayer().Open(
            temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false; // a read-only folder, for one
    }
    if (fd < 0)
        return false;
    TDescriptor file(fd);
    zolvek::TakeAccessOfFile(file.Get(), model);
    bool written = true;
    size_t done = 0;
    while (written && done < image.size()) {
        const ssize_t n = zolvek::OSLayer().WriteAt(
            file.Get(), image.data() + done, image.size() - done, off_t(done));
        written = n > 0;
        done += written ? size_t(n) : 0;
    }
    // The bytes reach the disk before the name does: after a crash the name holds the old file
    // or the new one, whole.
    written = written && zolvek::OSLayer().Sync(file.Get()) == 0;
    written = file.Close() && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        (void)::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace zendo::lexicon
