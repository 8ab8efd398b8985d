// The rollback journal of a table: a file of its own beside the table's files (the table name
// with the extension ".jnl"), which holds, while a change is being written, every byte of the
// data, index and BLOB files that the change alters, as it was on disk (in stretches: an insert
// alters a few bytes of most pages it writes), and the length each file had before it. A change
// that does not finish is undone by writing those bytes back and cutting the files to their
// lengths: by the writer itself when a write fails, and by whichever process next finds the journal
// left behind by a writer that died
// ("hot"). The layout is described once, in journal.cpp.
//
// A change's journal is live from the first write of a table file it protects until Commit,
// which invalidates the journal with one write of its header. While it is live, the writer holds
// the live lock, one byte of the journal file itself at kLiveLockOffset: a journal with a valid
// header whose live lock nobody holds is hot. The byte lies in the journal file, which no other
// lock of the engine uses (the format's lock areas are in the lock file and the data files), and
// above any length the journal reaches; the share-lock byte of every physical file (the last
// possible byte, INT64_MAX) is another byte still.
//
// Thread-safety: used under its table's locks by the table's session thread. Lifetime: owned by
// the table object; attached to the table's files while they are open.
#pragma once

#include "db/storage/engine_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zolvek {

// What a journal must match to belong to a table: a journal left beside other files under the
// same name is never played back into them.
struct TJournalShape {
    uint16_t record_size = 0;
    uint16_t field_count = 0;
    uint32_t index_page_size = 0;
    uint32_t blob_block_size = 0;
    bool operator==(const TJournalShape&) const = default;
};

// Byte ranges [start, end) of one file, sorted and merged where they meet. A vector: a change
// holds a few dozen, and a flush adds them mostly in file order.
class TRangeSet {
public:
    using TRange = std::pair<uint64_t, uint64_t>;
    void Add(uint64_t start, uint64_t end);
    // Appends to `gaps` the parts of [start, end) that no range holds, in order.
    void AppendGaps(uint64_t start, uint64_t end, std::vector<TRange>& gaps) const;
    void Clear() { ranges_.clear(); }
    const std::vector<TRange>& Ranges() const { return ranges_; }

private:
    std::vector<TRange> ranges_;
};

class TTableJournal : public TWriteGuard {
public:
    static constexpr const char* kExtension = ".jnl";
    static constexpr uint64_t kLiveLockOffset = uint64_t(1) << 62;
    static constexpr size_t kHeaderSize = 512;
    // The bytes of the header that carry anything (the rest of its 512 are zero).
    static constexpr size_t kHeaderLength = 72;
    static constexpr size_t kMaxRecordBytes = size_t(1) << 20;
    static constexpr size_t kFiles = 3; // data, index, BLOB

    enum class TRecovery { NotHot, Recovered, Busy };

    TTableJournal(TOpenFileTable& files, TEngineErrors& errors);
    ~TTableJournal() override;
    TTableJournal(const TTableJournal&) = delete;
    TTableJournal& operator=(const TTableJournal&) = delete;

    // Guards the table's files (the BLOB file may be nullptr) and opens the journal when it
    // exists. `read_only`: this process may not write the table.
    void Attach(const std::string& path, const std::string& display_name, TEngineFile* data,
        TEngineFile* index, TEngineFile* blob, const TJournalShape& shape, bool read_only,
        bool exclusive);
    // Stops guarding and closes the journal; a live journal stays behind, hot.
    void Detach();
    bool Attached() const { return files_[0] != nullptr; }
    const std::string& Path() const { return file_.Name(); }

    // Whether writes of a change are synced (the journal before the first table write, the table
    // files before the commit, the commit itself).
    void SetDurable(bool durable) { durable_ = durable; }

    // ---- The writer's side ----
    bool Live() const { return live_; }
    // Protects a range that is about to be written: its bytes below the file's original length
    // go into the journal (read when it is written) unless they are there already. With
    // `image`, the `count` bytes that will be written there, only the stretches that the write
    // changes are saved: an insert changes a few bytes of each index page above its leaf (the
    // subtree counts), and the rest of a page stays as it was. With `before`, the `count`
    // bytes on disk there now (a copy the caller is sure of), nothing is read back. Nothing is
    // written yet.
    void Protect(TEngineFile& file, uint64_t offset, uint64_t count, const uint8_t* image = nullptr,
        const uint8_t* before = nullptr);
    // Whether a write at `offset` of `file` would overwrite bytes the file had when the change
    // began (which begins the change's journal): a unit past them needs no image.
    bool Overwrites(TEngineFile& file, uint64_t offset);
    // Writes what Protect gathered (with the header, the first time) and, when durable, syncs
    // it (and the directory of a journal just created): from then on the table files may be
    // written over the protected ranges.
    void WritePending();
    // TWriteGuard: Protect and WritePending, so that no write of a table file goes unprotected.
    void BeforeWrite(
        TEngineFile& file, uint64_t offset, size_t count, const uint8_t* bytes) override;
    // When durable, syncs every table file written since the journal became live.
    void SyncTableFiles();
    // The change is complete in the table files: syncs them when durable, invalidates the
    // journal with one write (synced when durable) and gives up the live lock.
    void Commit();
    // Puts back what the live journal protects (the table files as they were when it became
    // live), then invalidates it. On failure the journal stays live.
    void RollBack();
    // Gives up the live lock without invalidating: the journal is hot for the next process.
    void Abandon();

    // ---- Everyone's side ----
    // One system call: whether a journal with a valid header of this table is there (hot, or
    // live in another process or session).
    bool MayBeHot();
    // Requires: the caller holds the table's write lock (or has the table alone). Plays back a
    // hot journal: writes the protected bytes back, cuts the files to their lengths, syncs them,
    // invalidates the journal. Busy when another holds the live lock.
    TRecovery RecoverHot();

    // Statistics of the writer's side since the journal was made (for the benchmark).
    struct Statistics {
        uint64_t changes = 0;
        uint64_t writes = 0;
        uint64_t syncs = 0;
        uint64_t bytes = 0;
    };
    const Statistics& Stats() const { return stats_; }

private:
    struct TPending {
        uint8_t file;
        uint64_t offset;
        uint64_t length;
        // Where the bytes to be written and the bytes on disk start in pending_images_;
        // kNoImage when unknown.
        size_t image_at;
        size_t before_at;
    };
    static constexpr size_t kNoImage = SIZE_MAX;
    // A write protected with its image, whose bytes are in the journal: the write itself, when
    // it brings exactly those bytes, needs nothing more.
    struct TPromise {
        uint8_t file;
        uint64_t offset;
        uint64_t length;
        size_t image_at; // in promised_images_
    };

    int FileIndex(const TEngineFile& file) const;
    void Begin();
    void OpenJournal(bool create);
    void OpenExisting();
    void EncodeHeader(uint8_t* header) const;
    // Whether `header` (kHeaderLength bytes) is a valid journal header of this table.
    bool HeaderValid(const uint8_t* header) const;
    // Plays back the journal on disk (the live one of ours, or a hot one); Requires: the live
    // lock is held.
    bool PlayBack(bool must_be_ours);
    void Invalidate();
    void ReleaseLiveLock();
    void Reset();

    TEngineFile file_;
    std::string directory_path_;
    std::array<TEngineFile*, kFiles> files_ {};
    TJournalShape shape_;
    bool read_only_ = false;
    bool durable_ = false;

    bool live_ = false;
    bool lock_held_ = false;
    bool header_written_ = false;
    bool header_attempted_ = false;
    bool directory_unsynced_ = false;
    bool replaying_ = false;
    uint64_t seed_ = 0;
    uint32_t chain_ = 0; // checksum of the last record written
    uint64_t end_ = kHeaderSize; // where the next record goes
    std::array<uint64_t, kFiles> original_length_ {};
    std::array<bool, kFiles> present_ {};
    std::array<bool, kFiles> written_ {};
    // Per file: the protected ranges, start -> end, never overlapping.
    // Bytes that are equal in the file and in a protected write are not covered: a later write
    // of the change that alters them saves them then, as they still are on disk.
    std::array<TRangeSet, kFiles> covered_;
    std::vector<TPending> pending_;
    // Writes protected with their images, promised once WritePending has them in the journal.
    std::vector<TPending> pending_promises_;
    std::vector<uint8_t> pending_images_;
    // Sorted by file and offset.
    std::vector<TPromise> promised_;
    std::vector<uint8_t> promised_images_;
    Statistics stats_;
    // Scratch of WritePending, kept for its capacity.
    std::vector<uint8_t> out_;
    std::vector<uint8_t> before_;
    std::vector<TRangeSet::TRange> unsaved_;
    std::vector<TRangeSet::TRange> gaps_;
    std::array<TRangeSet, kFiles> saved_;
};

} // namespace zolvek
