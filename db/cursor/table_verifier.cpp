// Record, free-list and BLOB checks of a table.
#include "db/cursor/table_verifier.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/storage/index_verifier.h"
#include "db/storage/records.h"
#include "db/storage/table.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace zolvek {

namespace {

// Keeps finding lines up to a limit and only counts the ones past it. Take adds one summary line
// for those, so the returned list can hold limit + 1 lines.
class TFindings {
public:
    explicit TFindings(size_t limit)
        : limit_(limit) { }
    void Add(const std::string& line) {
        if (lines_.size() < limit_)
            lines_.push_back(line);
        else
            ++dropped_;
    }
    // This lets a scan stop once further findings would only be counted. The last loop of
    // CheckBlobs uses it that way.
    bool Full() const { return lines_.size() >= limit_; }
    // This moves the lines out, so it is meant to be called once, at the end of a check.
    std::vector<std::string> Take() {
        if (dropped_ > 0)
            lines_.push_back(std::to_string(dropped_) + " more findings left out");
        return std::move(lines_);
    }

private:
    size_t limit_;
    size_t dropped_ = 0;
    std::vector<std::string> lines_;
};

// Block ownership: 0 free of claims, -1 on the free list, r > 0 in a chain of record r.
void CheckBlobs(
    TDataTable& table, const std::vector<std::vector<uint8_t>>& records, TFindings& findings) {
    TBlobFile& blobs = table.BlobFile();
    uint32_t blocks = blobs.UnitCount();
    // As far as the file holds blocks: a damaged count must not size an allocation.
    uint32_t held = blobs.UnitsHeld();
    // Example: the header says 500 blocks and the file holds 480. Then blocks becomes 480, owner
    // gets 481 slots, and any block number above 480 is reported as outside the file.
    if (held < blocks) {
        findings.Add("the BLOB header counts " + std::to_string(blocks) + " blocks, the file holds "
            + std::to_string(held));
        blocks = held;
    }
    size_t capacity = blobs.BlockPayloadCapacity();
    // Indexed directly by block number from 1 to blocks. Slot 0 is never used.
    std::vector<int64_t> owner(size_t(blocks) + 1, 0);
    const auto& fields = table.DataFile().Fields();
    for (size_t r = 0; r < records.size(); ++r) {
        const std::vector<uint8_t>& image = records[r];
        if (image.empty() || RecordDeleted(image.data()))
            continue;
        // Record numbers start at 1, so records[0] is record 1.
        uint32_t record = uint32_t(r + 1);
        for (const FieldDescriptor& field : fields) {
            if (field.DataType != kTypeBlob || FieldIsNull(field, image.data()))
                continue;
            // The reference starts after the field's first byte. It holds the first block number,
            // then the serial at offset + 5.
            const uint8_t* reference = image.data() + field.FieldOffset + 1;
            int32_t first = LoadI32(reference);
            int32_t serial = LoadI32(reference + 4);
            std::string where = "record " + std::to_string(record) + " field " + field.Name;
            if (first <= 0 || uint32_t(first) > blocks) {
                findings.Add(where + ": BLOB reference to block " + std::to_string(first)
                    + " outside the file");
                continue;
            }
            uint32_t previous = 0;
            uint64_t total = 0;
            uint64_t stored = 0;
            uint32_t chain = 0;
            // The chain ends at a block whose Next is 0.
            for (uint32_t n = uint32_t(first); n != 0;) {
                if (n > blocks) {
                    findings.Add(where + ": chain leads to block " + std::to_string(n)
                        + " outside the file");
                    break;
                }
                // A block is claimed before it is read. A chain that loops back on itself, or a
                // block shared with another chain, therefore stops here instead of walking
                // forever.
                if (owner[n] != 0) {
                    findings.Add(
                        where + ": block " + std::to_string(n) + " is also used elsewhere");
                    break;
                }
                owner[n] = record;
                TPinned<TBlock> block(blobs.GetBlock(nullptr, n));
                if (block->Serial() != serial)
                    findings.Add(where + ": block " + std::to_string(n) + " has serial "
                        + std::to_string(block->Serial()) + ", the record "
                        + std::to_string(serial));
                if (block->Previous() != previous)
                    findings.Add(where + ": block " + std::to_string(n) + " links back to "
                        + std::to_string(block->Previous()) + ", not " + std::to_string(previous));
                // Only the first block of a chain may carry the total size. Every later block must
                // hold 0 there.
                if (chain == 0)
                    total = block->TotalSize();
                else if (block->TotalSize() != 0)
                    findings.Add(where + ": block " + std::to_string(n)
                        + " after the first carries a total size");
                stored += block->Used();
                ++chain;
                previous = n;
                n = block->Next();
            }
            // The block count is checked only when the stored bytes match the total. Example: with
            // capacity 1000 and total 2500, (2500 + 999) / 1000 = 3 blocks are expected, so a
            // chain of 2 or 4 blocks is reported.
            if (stored != total)
                findings.Add(where + ": chain holds " + std::to_string(stored)
                    + " bytes, its first block says " + std::to_string(total));
            else if (total > 0 && chain != (total + capacity - 1) / capacity)
                findings.Add(where + ": " + std::to_string(chain) + " blocks for "
                    + std::to_string(total) + " bytes");
        }
    }
    uint32_t visited = 0;
    // The free list is walked with the same owner table. A block already claimed by a chain or by
    // the list itself stops the walk.
    for (int32_t n = blobs.Header().FirstFreeBlock; n != 0;) {
        if (n < 0 || uint32_t(n) > blocks) {
            findings.Add(
                "free block list leads to block " + std::to_string(n) + " outside the file");
            break;
        }
        if (owner[size_t(n)] != 0) {
            // A negative owner means the list has reached this block before. A positive owner
            // means a record's chain claimed it.
            findings.Add("free block " + std::to_string(n)
                + (owner[size_t(n)] < 0 ? " is on the free list twice" : " is also in a chain"));
            break;
        }
        owner[size_t(n)] = -1;
        // This bounds the walk to the number of blocks, whatever the links say.
        if (++visited > blocks)
            break;
        TPinned<TBlock> block(blobs.GetBlock(nullptr, uint32_t(n)));
        n = int32_t(block->Next());
    }
    // A block that no chain and no free-list entry claimed belongs nowhere.
    for (uint32_t n = 1; n <= blocks && !findings.Full(); ++n) {
        if (owner[n] == 0)
            findings.Add("block " + std::to_string(n) + " is neither in a chain nor free");
    }
}

// What each record image says of itself: its RecordHash, its status, its RecordID, the null
// flags of its BLOB fields.
void CheckRecordImages(
    TDataFile& data, const std::vector<std::vector<uint8_t>>& records, TFindings& findings) {
    const auto& fields = data.Fields();
    const TDigest no_hash {};
    // Pairs are sorted by RecordID and then by record number, so records sharing an ID end up next
    // to each other.
    std::vector<std::pair<int32_t, uint32_t>> ids; // RecordID, record
    for (size_t r = 0; r < records.size(); ++r) {
        const uint8_t* image = records[r].data();
        size_t size = records[r].size();
        uint32_t n = uint32_t(r + 1);
        std::string where = "record " + std::to_string(n);
        TDigest stored;
        std::memcpy(stored.data(), RecordHashOf(image), stored.size());
        // The hash is worked out for every slot, but it is reported only for live records that are
        // not all zeros.
        bool hash_ok = stored == no_hash || stored == ComputeRecordHash(fields, image, size);
        if (RecordDeleted(image)) {
            // A free slot links to another one; its own number marks a live record.
            if (RecordLink(image) == n)
                findings.Add(where + ": its status reads deleted, but it carries its own number");
            continue;
        }
        // This tests the status byte and every byte from offset 5 on. Bytes 1 to 4 are not looked
        // at.
        if (image[0] == 0
            && std::all_of(image + 5, image + size, [](uint8_t b) { return b == 0; })) {
            findings.Add(where + ": the slot is all zeros (a write that did not reach the disk)");
            continue;
        }
        if (!hash_ok)
            findings.Add(where + ": its values do not match its RecordHash");
        // Only live slots with content take part in the RecordID check.
        ids.emplace_back(RecordIDOf(image), n);
        for (const FieldDescriptor& field : fields) {
            if (field.DataType == kTypeBlob && FieldIsNull(field, image)
                && LoadU32(image + field.FieldOffset + 1) != 0)
                findings.Add(where + " field " + field.Name + ": null, but it refers to block "
                    + std::to_string(LoadU32(image + field.FieldOffset + 1)));
        }
    }
    std::sort(ids.begin(), ids.end());
    // Example: the pairs (7,3) and (7,9) report record 9 as sharing record 3's ID. Three records
    // with one ID give two lines.
    for (size_t i = 1; i < ids.size(); ++i) {
        if (ids[i].first == ids[i - 1].first)
            findings.Add("record " + std::to_string(ids[i].second) + ": its RecordID "
                + std::to_string(ids[i].first) + " is record " + std::to_string(ids[i - 1].second)
                + "'s too");
    }
}

} // namespace

// Index findings come first and share the same limit. Then every slot is copied once, and the
// record, count, free-list and BLOB checks all work from those copies.
std::vector<std::string> VerifyTable(TDataTable& table, size_t max_findings) {
    TFindings findings(max_findings);
    for (const std::string& line : VerifyTableIndexes(table, nullptr, max_findings))
        findings.Add(line);

    TDataFile& data = table.DataFile();
    uint32_t slots = data.PhysicalCount();
    std::vector<std::vector<uint8_t>> records(slots);
    uint32_t live = 0;
    uint32_t deleted = 0;
    // A read error ends the check here, because every later check needs all the images.
    try {
        for (uint32_t n = 1; n <= slots; ++n) {
            TPinned<TRecord> record(data.ReadRecord(nullptr, n, true, rdForward));
            records[n - 1].assign(record->Data(), record->Data() + record->Size());
            if (RecordDeleted(record->Data()))
                ++deleted;
            else
                ++live;
        }
    } catch (const EZOLVEKEngineError& error) {
        findings.Add(std::string("records cannot be read: ") + error.what());
        return findings.Take();
    }
    CheckRecordImages(data, records, findings);
    // Live counts every slot not marked deleted, including all-zero slots.
    if (int64_t(live) != data.Header().RecordCount)
        findings.Add("RecordCount is " + std::to_string(data.Header().RecordCount) + " but "
            + std::to_string(live) + " records are live");

    // This is indexed by record number. A second visit to the same number means the list loops.
    std::vector<bool> on_list(size_t(slots) + 1, false);
    uint32_t listed = 0;
    for (int32_t n = data.Header().FirstFreeRecord; n != 0;) {
        if (n < 0 || uint32_t(n) > slots) {
            findings.Add(
                "free record list leads to record " + std::to_string(n) + " outside the file");
            break;
        }
        if (on_list[size_t(n)]) {
            findings.Add("free record list runs in a circle at record " + std::to_string(n));
            break;
        }
        on_list[size_t(n)] = true;
        const std::vector<uint8_t>& image = records[size_t(n - 1)];
        // The walk stops at a live record, because its link bytes cannot be trusted to lead
        // further.
        if (!RecordDeleted(image.data())) {
            findings.Add("live record " + std::to_string(n) + " is on the free record list");
            break;
        }
        ++listed;
        n = int32_t(RecordLink(image.data()));
    }
    // Example: 5 deleted slots and a list that reaches 3 of them. A list that was cut short by one
    // of the breaks above is also counted here.
    if (listed != deleted)
        findings.Add(std::to_string(deleted) + " deleted records but " + std::to_string(listed)
            + " on the free record list");

    // A BLOB read error is caught, so the findings gathered so far are still returned.
    if (table.HasBlobFile()) {
        try {
            CheckBlobs(table, records, findings);
        } catch (const EZOLVEKEngineError& error) {
            findings.Add(std::string("BLOB blocks cannot be read: ") + error.what());
        }
    }
    return findings.Take();
}

} // namespace zolvek
