// Cursor changes: insert, modify and delete with the record lock of an edit, unique checks
// before anything is written, every index and BLOB chain maintained, and a change journal so
// that a change that fails half-way leaves the table as it was.
#include "db/cursor/cursor.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/cursor/record_values.h"
#include "db/storage/digest.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/records.h"
#include "db/storage/session.h"

#include <cstring>

namespace zolvek {

// Takes the table's write lock for one change and gives it back on every path.
class TDataCursor::TWriteBracket {
public:
    // Takes the table's write lock through BeginWrite, which also checks that the cursor may write
    // and, when the table changed since the cursor last looked, resynchronises the cursor before
    // the change begins.
    explicit TWriteBracket(TDataCursor& cursor)
        : cursor_(cursor) {
        cursor_.BeginWrite();
    }
    // EndWrite may run while a change's own error is unwinding the stack; an exception leaving a
    // destructor then would end the program, so any failure here is only noted.
    ~TWriteBracket() {
        try {
            cursor_.EndWrite();
        } catch (...) {
            NoteSwallowedFailure();
        }
    }

private:
    // Held by reference: a bracket lives on the stack of one change and must not outlive its
    // cursor.
    TDataCursor& cursor_;
};

namespace {

// An auto-increment field is an integer field with the auto-increment subtype; other integer
// fields take their values as given.
bool IsAutoIncrement(const FieldDescriptor& field) {
    return field.DataType == kTypeInteger && field.SubType == kSubTypeAutoInc;
}

// Compares the 16 bytes at offset 9, where ComputeRecordHash stores the record's digest, so two
// copies of a record match when their stored digests match.
bool SameHash(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a + 9, b + 9, 16) == 0;
}

// Gives back what a finished change still holds (its record lock) on every path: Run on the
// normal one, where a failure is the caller's to see; the destructor when repositioning after
// the change throws, where the change's own error goes on and a failure here is only noted.
class TDeferredRelease {
public:
    // An empty function makes the destructor do nothing.
    explicit TDeferredRelease(std::function<void()> release)
        : release_(std::move(release)) { }
    ~TDeferredRelease() {
        if (!release_)
            return;
        try {
            release_();
        } catch (...) {
            NoteSwallowedFailure();
        }
    }
    // Not copyable: a copy would give the release a second owner and run it twice.
    TDeferredRelease(const TDeferredRelease&) = delete;
    TDeferredRelease& operator=(const TDeferredRelease&) = delete;
    // The function is moved out and the member cleared before it is called, so a release that
    // throws from Run is not run again by the destructor.
    void Run() {
        std::function<void()> release = std::move(release_);
        release_ = nullptr;
        release();
    }

private:
    std::function<void()> release_;
};

} // namespace

// Either the cursor or the table being read-only is enough to refuse any change.
void TDataCursor::CheckWritable() const {
    if (ReadOnly || table_->ReadOnly())
        RaiseError(ZOLVEK_OSEACCES);
}

// Without a registered callback a trigger event costs nothing; the callback gets the session and a
// context with the directory, cursor, table name and both record images.
void TDataCursor::FireTrigger(int event, uint8_t* record, const uint8_t* old_record) {
    const TDataEngine::TTriggerCallback& callback = directory_.Engine().TriggerCallback();
    if (callback)
        callback(TDataEngine::TTriggerEvent(event), directory_.Session(),
            { directory_, *this, table_name_, record, old_record });
}

// An engine error goes to the error callback: eaRetry runs the whole change again from its start,
// eaAbort returns as if the change had succeeded without doing it, and anything else, as well as
// no callback at all, passes the error on. Only EZOLVEKEngineError is caught here; other
// exceptions pass straight through.
void TDataCursor::RunWithErrorEvent(int event, const std::function<void()>& change) {
    while (true) {
        try {
            change();
            return;
        } catch (const EZOLVEKEngineError& error) {
            // The failed attempt has released its locks and put the cursor back already.
            const TDataEngine::TErrorCallback& callback = directory_.Engine().ErrorCallback();
            TDataEngine::TErrorAnswer answer = callback ? callback(TDataEngine::TErrorEvent(event),
                                                   directory_.Session(), table_name_, error)
                                                        : TDataEngine::eaFail;
            if (answer == TDataEngine::eaRetry)
                continue;
            if (answer == TDataEngine::eaAbort)
                return;
            throw;
        }
    }
}

void TDataCursor::InsertRecord(uint8_t* buffer, bool reposition, bool hash, bool skip_unique,
    bool keep_autoinc, bool keep_record_number) {
    RunWithErrorEvent(TDataEngine::InsertError, [&] {
        InsertRecordOnce(buffer, reposition, hash, skip_unique, keep_autoinc, keep_record_number);
    });
}

void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlock, bool reposition, bool skip_unique) {
    RunWithErrorEvent(TDataEngine::UpdateError,
        [&] { ModifyRecordOnce(buffer, unlock, reposition, skip_unique); });
}

void TDataCursor::DeleteRecord(uint8_t* buffer, bool reposition) {
    RunWithErrorEvent(TDataEngine::DeleteError, [&] { DeleteRecordOnce(buffer, reposition); });
}

// When the table changed under its write lock or the remembered counters moved, the slot indexes
// are reset before resynchronising, so the cursor finds its place again in the current trees and
// not in stale copies.
bool TDataCursor::BeginWrite() {
    CheckWritable();
    bool changed = table_->BeginTableWrite();
    if (changed || CountersMoved()) {
        ResetSlotIndexes();
        Resynchronise();
    }
    return changed;
}

void TDataCursor::EndWrite() {
    table_->EndTableWrite();
}

// A record number of 0 means the cursor's current record. On an exclusive table no record lock is
// taken and false is returned, which is why callers keep their own flags of which locks they hold.
bool TDataCursor::LockCursorRecord(uint32_t record) {
    if (table_->exclusive)
        return false;
    bool changed = table_->LockRecord(record == 0 ? record_number_ : record);
    if (changed || CountersMoved())
        Resynchronise();
    return changed;
}

// Mirrors LockCursorRecord: nothing to give back on an exclusive table, and 0 again means the
// current record.
void TDataCursor::UnlockCursorRecord(uint32_t record) {
    if (table_->exclusive)
        return;
    table_->UnlockRecord(record == 0 ? record_number_ : record);
}

// A shared table is flushed at once so that others see the change; an exclusive one only marks its
// headers, unless even_if_exclusive forces the flush. The counters are remembered afterwards so
// the next CountersMoved check compares against the state after this change.
void TDataCursor::CommitChange(
    bool even_if_exclusive, bool trim, bool data_header, bool index_header, bool blob_header) {
    if (!table_->exclusive || even_if_exclusive)
        table_->FlushTable(trim, data_header, index_header, blob_header, false);
    else
        table_->MarkTableHeaders(data_header, index_header, blob_header);
    RememberCounters();
}

// The headers and the index slot descriptions are copied before each file begins its change, so
// RollbackFailedChange can put back exactly the state from before the first unit was touched.
void TDataCursor::BeginChangeJournal() {
    journal_.open = true;
    journal_.data = table_->DataFile().Header();
    journal_.index = table_->IndexFile().Index();
    if (table_->HasBlobFile())
        journal_.blob = table_->BlobFile().Header();
    table_->DataFile().BeginChange();
    table_->IndexFile().BeginChange();
    if (table_->HasBlobFile())
        table_->BlobFile().BeginChange();
}

// Once the journal is closed, RollbackFailedChange does nothing; the changes call this only after
// CommitChange, so a failing commit still leaves the change to be rolled back.
void TDataCursor::EndChangeJournal() {
    journal_.open = false;
    table_->DataFile().EndChange();
    table_->IndexFile().EndChange();
    if (table_->HasBlobFile())
        table_->BlobFile().EndChange();
}

// After a change failed: the table as it was, the cursor's index back, its locks given back.
// The change's own error is the one that goes on, so failures here are not reported.
void TDataCursor::AbandonChange(uint8_t saved_slot, const std::function<void()>& release_locks) {
    // The table is put back before the slot and the locks: releasing the record lock first would
    // let another session see the half-done change.
    RollbackFailedChange();
    try {
        SetActiveIndex(saved_slot);
        release_locks();
    } catch (const EDatabaseError&) { }
}

// Puts the table back as it was when the failed change began: the units and headers in the
// caches, and, for a shared table whose flush may have written part of the change, the files.
void TDataCursor::RollbackFailedChange() {
    if (!journal_.open)
        return;
    journal_.open = false;
    // The change's own error is the one the caller gets; a file that cannot be put back now is
    // written again by the next flush, since the restored units stay dirty.
    // Each file is put back on its own: one that fails must not leave the others changed.
    bool restored = true;
    // Each file's rollback is tried on its own; a failure only clears `restored`, so the remaining
    // files are still put back.
    auto roll_back = [&restored](TBufferedFile& file) {
        try {
            file.RollbackChange();
        } catch (const EDatabaseError&) {
            restored = false;
        }
    };
    roll_back(table_->DataFile());
    roll_back(table_->IndexFile());
    if (table_->HasBlobFile())
        roll_back(table_->BlobFile());
    // The headers saved at BeginChangeJournal replace the current ones and are marked modified, so
    // the next flush writes them over whatever the failed change may have flushed.
    table_->DataFile().Header() = journal_.data;
    table_->IndexFile().Index() = journal_.index;
    table_->DataFile().Header().HeaderModified = true;
    table_->IndexFile().Header().HeaderModified = true;
    if (table_->HasBlobFile()) {
        table_->BlobFile().Header() = journal_.blob;
        table_->BlobFile().Header().HeaderModified = true;
    }
    // The index slot descriptions were just replaced, so the cursor's slot indexes must be built
    // afresh from them.
    ResetSlotIndexes();
    // Flushing is attempted only when every file was put back; otherwise the dirty units wait for
    // the next flush rather than writing a mixed state now.
    if (restored && !table_->exclusive) {
        try {
            table_->FlushTable(false, true, true, table_->HasBlobFile(), false);
        } catch (const EDatabaseError&) { }
    }
    RememberCounters();
}

// Writes the digest of the record's fields at offset 9, the bytes that SameHash compares.
void TDataCursor::ComputeRecordHash(uint8_t* record) const {
    TDigest digest = zolvek::ComputeRecordHash(Fields(), record, RecordSize());
    std::memcpy(record + 9, digest.data(), digest.size());
}

// ---------------------------------------------------------------------------------------------
// Edits

EngineCode TDataCursor::ReadCurrent(uint8_t* buffer, bool lock) {
    // Both cracks together mean there is no current record; only one of them means the cursor
    // stands before the first or after the last record, and in every such case the caller's buffer
    // is cleared.
    auto read = [&] {
        LoadCurrentRecord(0);
        FindVisible(0);
        EngineCode code = 0;
        if (bof_ && eof_)
            code = ZOLVEK_NOCURRREC;
        else if (bof_)
            code = ZOLVEK_BOF;
        else if (eof_)
            code = ZOLVEK_EOF;
        if (code != 0) {
            ClearRecord(buffer);
        } else {
            // The caller now holds this record as the current one.
            between_ = false;
            std::memcpy(buffer, current_.data(), current_.size());
        }
        return code;
    };
    // A plain read takes no lock and runs as its own operation under Stable.
    if (!lock)
        return Stable(read);
    // Starting an edit: the record lock's own change check puts the cursor right.
    TReadBracket bracket(*this);
    CheckWritable();
    LoadCurrentRecord(0);
    // The image of the record when the edit begins; ModifyRecordOnce compares it later to detect a
    // change by another session.
    old_copy_ = current_;
    bool pessimistic = directory_.Session().Settings().LockProtocol == lpPessimistic;
    if (!pessimistic) {
        // Without the pessimistic protocol nothing is locked now: the caller's buffer must still
        // carry the stored record's digest and the record must be live.
        if (!SameHash(buffer, old_copy_.data()) || RecordDeleted(old_copy_.data())
            || record_number_ == 0)
            RaiseError(ZOLVEK_KEYORRECDELETED);
    } else if (record_number_ != 0) {
        // The record is locked first and then loaded again, since the lock's change check may have
        // moved the cursor or shown another session's change; the digest check is skipped on an
        // exclusive table.
        uint32_t record = record_number_;
        LockCursorRecord(record);
        LoadCurrentRecord(0);
        if (!table_->exclusive
            && (!SameHash(buffer, current_.data()) || RecordDeleted(current_.data()))) {
            UnlockCursorRecord(record);
            RaiseError(ZOLVEK_KEYORRECDELETED);
        }
        // The edit counts as locked only when a real lock was taken, which never happens on an
        // exclusive table.
        edit_locked_ = !table_->exclusive;
        edit_record_ = record;
        old_copy_ = current_;
    }
    return read();
}

void TDataCursor::UnlockCurrent() {
    if (edit_locked_) {
        edit_locked_ = false;
        UnlockCursorRecord(edit_record_);
    }
    std::fill(old_copy_.begin(), old_copy_.end(), 0);
}

void TDataCursor::InsertRecordOnce(uint8_t* buffer, bool reposition, bool hash, bool skip_unique,
    bool keep_autoinc, bool keep_record_number) {
    CheckWritable();
    // Cleared so that the after-insert trigger gets an all-zero image as the old record.
    std::fill(old_copy_.begin(), old_copy_.end(), 0);
    FireTrigger(TDataEngine::BeforeInsertTrigger, buffer, nullptr);
    TWriteBracket write(*this);
    TDataFile& data = table_->DataFile();
    // The number the next TakeSlot will hand out; it is locked now and checked again at TakeSlot.
    uint32_t record = data.NextFreeRecordNumber();
    LockCursorRecord(record);
    uint8_t saved_slot = active_slot_;
    try {
        // The new record, complete, before anything is written.
        std::memcpy(work_.data(), buffer, work_.size());
        work_[0] = kRecordStatusLive;
        // With keep_record_number the buffer's link is kept; otherwise it is 0 until it is set to
        // the new record number after the blobs are written.
        SetRecordLink(work_.data(), keep_record_number ? RecordLink(buffer) : 0);
        int32_t last_autoinc = data.Header().LastAutoIncValue;
        for (const FieldDescriptor& field : Fields()) {
            if (!IsAutoIncrement(field))
                continue;
            // A null auto-increment field takes the next counter value unless keep_autoinc is set;
            // a value already given only raises the counter, so a field carrying 25 against a last
            // value of 10 leaves 25 as the last value. Every auto-increment field of the record
            // shares the one running counter.
            if (FieldIsNull(field, work_.data()) && !keep_autoinc) {
                last_autoinc = NextCounterValue(last_autoinc);
                uint8_t value[4];
                StoreI32(value, last_autoinc);
                zolvek::WriteFieldValue(field, work_.data(), value, 4, locale_id_);
            } else if (!FieldIsNull(field, work_.data())) {
                last_autoinc
                    = std::max(last_autoinc, LoadI32(FieldValuePointer(field, work_.data())));
            }
        }
        if (HasConstraints(Fields()))
            CheckConstraints(Fields(), work_.data(), locale_id_, table_name_);
        int32_t record_id = NextCounterValue(data.Header().LastRecordID);
        SetRecordID(work_.data(), record_id);
        if (hash)
            ComputeRecordHash(work_.data());
        uint8_t index_count = IndexCount();
        // Slots 0 through index_count are all checked. A violation here raises before the journal
        // opens, so nothing has been written.
        if (!skip_unique) {
            for (uint8_t slot = 0; slot <= index_count; ++slot) {
                TSlotIndex& index = SlotIndex(slot);
                if (!index.keys->Unique())
                    continue;
                index.keys->BuildKey(work_.data(), key_.data());
                if (index.tree->KeyExists(key_.data()))
                    directory_.Engine().Errors().RaiseIndexError(
                        ZOLVEK_KEYVIOL, index.keys->IndexName(), table_name_);
            }
        }

        // The journal opens only after every check passed; from here on a failure is rolled back.
        BeginChangeJournal();
        TPinned<TRecord> slot_buffer(data.TakeSlot(this));
        // A slot other than the one locked means the free list and the header disagree.
        if (!slot_buffer || slot_buffer->Number() != record)
            RaiseError(ZOLVEK_FILECORRUPT);
        data.IncrementRecordCount();
        if (last_autoinc != data.Header().LastAutoIncValue)
            data.SetLastAutoIncValue(last_autoinc);
        data.SetLastRecordID(record_id);
        for (uint8_t slot = 0; slot <= index_count; ++slot) {
            TSlotIndex& index = SlotIndex(slot);
            index.keys->BuildKey(work_.data(), key_.data());
            index.tree->InsertKey(key_.data(), record);
        }
        // Pending blobs are written with work_ before it is copied into the slot, so the record
        // stores what WritePendingBlobs leaves in it.
        bool wrote_blob = table_->HasBlobFile() && blobs_->WritePendingBlobs(work_.data());
        SetRecordLink(work_.data(), record);
        std::memcpy(slot_buffer->Data(), work_.data(), work_.size());
        slot_buffer->MarkDirty();
        // The slot is unpinned before CommitChange flushes the table.
        slot_buffer.Reset();
        current_ = work_;
        record_number_ = record;
        SetRecordLink(buffer, record);
        // The data and index headers always changed; the blob header only when a blob was written.
        CommitChange(false, false, true, true, wrote_blob);
        EndChangeJournal();
    } catch (...) {
        AbandonChange(saved_slot, [&] { UnlockCursorRecord(record); });
        throw;
    }
    // Taken before repositioning, which may load other records into the cursor's buffers.
    std::vector<uint8_t> written = work_; // what the after trigger sees
    // Should repositioning throw, the destructor still gives back the record lock while the
    // repositioning error goes on.
    TDeferredRelease unlock([&] { UnlockCursorRecord(record); });
    SetActiveIndex(saved_slot);
    if (reposition) {
        ComputeBounds();
        FiltersAfterWrite(record);
        bof_ = eof_ = false;
        Reposition();
    }
    // The lock is given back before the after trigger runs, so the trigger can change this record
    // itself.
    unlock.Run();
    FireTrigger(TDataEngine::AfterInsertTrigger, written.data(), old_copy_.data());
}

void TDataCursor::ModifyRecordOnce(
    uint8_t* buffer, bool unlock, bool reposition, bool skip_unique) {
    CheckWritable();
    // The trigger sees the image saved when the edit began as the old record.
    FireTrigger(TDataEngine::BeforeUpdateTrigger, buffer, old_copy_.data());
    TWriteBracket write(*this);
    bool optimistic = directory_.Session().Settings().LockProtocol == lpOptimistic;
    uint32_t record = record_number_;
    if (record == 0)
        RaiseError(ZOLVEK_NOCURRREC);
    // Loaded again after the write lock, since BeginWrite may have resynchronised the cursor.
    LoadCurrentRecord(0);
    bool optimistic_lock = false;
    // Under the optimistic protocol the stored record must still match the image from the start of
    // the edit; only then is it locked for the change itself.
    if (optimistic && !table_->exclusive) {
        if (!SameHash(old_copy_.data(), current_.data()) || RecordDeleted(current_.data()))
            RaiseError(ZOLVEK_KEYORRECDELETED);
        LockCursorRecord(record);
        optimistic_lock = true;
    }
    if (RecordDeleted(current_.data()))
        RaiseError(ZOLVEK_KEYORRECDELETED);
    uint8_t saved_slot = active_slot_;
    // Run once on every path, by AbandonChange after a failure or by the deferred release after
    // success: the optimistic lock is given back only once, since its flag is cleared, and the
    // blob block numbers are restored from the old image.
    auto finish = [&]() {
        if (optimistic_lock) {
            optimistic_lock = false;
            UnlockCursorRecord(record);
        }
        if (table_->HasBlobFile())
            blobs_->RestoreBlockNumbers(old_copy_.data());
    };
    try {
        std::memcpy(work_.data(), buffer, work_.size());
        work_[0] = kRecordStatusLive;
        SetRecordLink(work_.data(), record);
        if (HasConstraints(Fields()))
            CheckConstraints(Fields(), work_.data(), locale_id_, table_name_);
        // The record keeps its stored ID, and its digest is always computed afresh, unlike an
        // insert, where the caller chooses.
        SetRecordID(work_.data(), RecordIDOf(current_.data()));
        ComputeRecordHash(work_.data());
        uint8_t index_count = IndexCount();
        if (!skip_unique) {
            for (uint8_t slot = 0; slot <= index_count; ++slot) {
                TSlotIndex& index = SlotIndex(slot);
                if (!index.keys->Unique())
                    continue;
                index.keys->BuildKey(current_.data(), other_key_.data());
                index.keys->BuildKey(work_.data(), key_.data());
                // A unique key counts as violated only when it differs from the record's own old
                // key under the collation and the new key already exists, so rewriting a record
                // with its own key passes.
                if (index.keys->CompareKeys(key_.data(), other_key_.data(), index.keys->KeyLength())
                        != 0
                    && index.tree->KeyExists(key_.data()))
                    directory_.Engine().Errors().RaiseIndexError(
                        ZOLVEK_KEYVIOL, index.keys->IndexName(), table_name_);
            }
        }

        BeginChangeJournal();
        bool index_changed = false;
        for (uint8_t slot = 0; slot <= index_count; ++slot) {
            TSlotIndex& index = SlotIndex(slot);
            index.keys->BuildKey(current_.data(), other_key_.data());
            index.keys->BuildKey(work_.data(), key_.data());
            // Byte equality: a key that compares equal under the collation but differs in its
            // bytes must still be rewritten.
            if (std::memcmp(key_.data(), other_key_.data(), index.keys->KeyLength()) != 0) {
                // index_changed decides whether the index header is written at commit.
                index.tree->ReplaceIndexKey(other_key_.data(), key_.data(), record);
                index_changed = true;
            }
        }
        bool wrote_blob = table_->HasBlobFile() && blobs_->WritePendingBlobs(work_.data());
        {
            // The record is overwritten in place in its own slot; a slot that can no longer be
            // read means another session deleted it.
            TPinned<TRecord> stored(table_->DataFile().ReadRecord(this, record));
            if (!stored)
                RaiseError(ZOLVEK_KEYORRECDELETED);
            std::memcpy(stored->Data(), work_.data(), work_.size());
            stored->MarkDirty();
        }
        current_ = work_;
        CommitChange(false, false, true, index_changed, wrote_blob);
        EndChangeJournal();
    } catch (...) {
        AbandonChange(saved_slot, [&] { finish(); });
        throw;
    }
    // The pessimistic edit lock from ReadCurrent is given back only on request; an optimistic lock
    // is given back by finish instead.
    if (unlock && !optimistic && edit_locked_) {
        edit_locked_ = false;
        UnlockCursorRecord(edit_record_);
    }
    std::vector<uint8_t> written = work_; // what the after trigger sees
    TDeferredRelease release_lock(finish);
    SetActiveIndex(saved_slot);
    if (reposition) {
        ComputeBounds();
        FiltersAfterWrite(record);
        bof_ = eof_ = false;
        Reposition();
    }
    release_lock.Run();
    FireTrigger(TDataEngine::AfterUpdateTrigger, written.data(), old_copy_.data());
    std::fill(old_copy_.begin(), old_copy_.end(), 0);
}

void TDataCursor::DeleteRecordOnce(uint8_t* buffer, bool reposition) {
    CheckWritable();
    // The record's image before the delete goes to the before trigger, which fires before the
    // write lock is taken.
    LoadCurrentRecord(0);
    old_copy_ = current_;
    FireTrigger(TDataEngine::BeforeDeleteTrigger, old_copy_.data(), nullptr);
    TWriteBracket write(*this);
    uint32_t record = record_number_;
    if (record == 0)
        RaiseError(ZOLVEK_NOCURRREC);
    // Loaded again after BeginWrite, which may have resynchronised the cursor.
    LoadCurrentRecord(0);
    if (!table_->exclusive
        && (!SameHash(buffer, current_.data()) || RecordDeleted(current_.data())))
        RaiseError(ZOLVEK_KEYORRECDELETED);
    // A record already locked by this cursor's edit reuses that lock; otherwise the delete takes
    // its own.
    bool own_lock = !(edit_locked_ && edit_record_ == record);
    if (own_lock)
        LockCursorRecord(record);
    uint8_t saved_slot = active_slot_;
    // Both branches give back the lock; the edit's branch also ends the edit, since the record is
    // gone.
    auto release = [&]() {
        if (own_lock)
            UnlockCursorRecord(record);
        else {
            edit_locked_ = false;
            UnlockCursorRecord(record);
        }
    };
    try {
        BeginChangeJournal();
        uint8_t index_count = IndexCount();
        for (uint8_t slot = 0; slot <= index_count; ++slot) {
            TSlotIndex& index = SlotIndex(slot);
            // The keys are built from the stored record, not from the caller's buffer, so the
            // entries removed are those actually in the indexes.
            index.keys->BuildKey(current_.data(), key_.data());
            index.tree->DeleteKey(key_.data());
        }
        TDataFile& data = table_->DataFile();
        data.DecrementRecordCount();
        bool wrote_blob = false;
        if (table_->HasBlobFile()) {
            // The blob fields are cleared in a copy, so current_ keeps the record as it was.
            work_ = current_;
            blobs_->ClearRecordBlobs(work_.data());
            wrote_blob = blobs_->WritePendingBlobs(work_.data());
        }
        {
            TPinned<TRecord> stored(data.ReadRecord(this, record));
            if (!stored)
                RaiseError(ZOLVEK_KEYORRECDELETED);
            data.FreeSlot(stored.get());
        }
        CommitChange(false, false, true, true, wrote_blob);
        EndChangeJournal();
    } catch (...) {
        AbandonChange(saved_slot, [&] { release(); });
        throw;
    }
    TDeferredRelease release_lock(release);
    SetActiveIndex(saved_slot);
    if (reposition) {
        ComputeBounds();
        FiltersAfterDelete(record);
        bof_ = eof_ = false;
        Reposition();
    }
    release_lock.Run();
    // The after trigger gets an all-zero record that carries only the link to the deleted record's
    // number.
    std::vector<uint8_t> gone(current_.size(), 0);
    SetRecordLink(gone.data(), record);
    FireTrigger(TDataEngine::AfterDeleteTrigger, gone.data(), nullptr);
    std::fill(old_copy_.begin(), old_copy_.end(), 0);
}

// The index file of this table was made afresh at open: the primary index is rebuilt from the
// records, the secondary definitions are gone.
void TDataCursor::RebuildRecreatedIndex() {
    // A read-only table keeps its index as it is.
    if (table_->ReadOnly())
        return;
    TWriteBracket write(*this);
    TIndexFile& file = table_->IndexFile();
    IndexSlots& index = file.Index();
    // A primary slot with root page 0 is an empty tree; the record count is set to 0 and counted
    // again from the live records.
    index.ResetPrimary();
    index.SetRootPage(kPrimaryIndexSlot, 0);
    TDataFile& data = table_->DataFile();
    data.SetRecordCount(0);
    // Reset so the primary slot index is built on the empty tree just set up.
    ResetSlotIndexes();
    TSlotIndex& primary = SlotIndex(kPrimaryIndexSlot);
    // Every physical slot from 1 to PhysicalCount is read in file order; deleted records are
    // skipped and add nothing to the count.
    for (uint32_t n = 1; n <= data.PhysicalCount(); ++n) {
        TPinned<TRecord> record(data.ReadRecord(nullptr, n, true, rdForward));
        if (RecordDeleted(record->Data()))
            continue;
        data.IncrementRecordCount();
        primary.keys->BuildKey(record->Data(), key_.data());
        // The record is unpinned before the key goes in, since InsertKey may need cache pages.
        record.Reset();
        primary.tree->InsertKey(key_.data(), n);
    }
    index.SetTextIndex({}, file.Context(Fields(), table_name_));
    file.MarkDescriptorsChanged();
    // The rebuilt index is flushed even on an exclusive table; only the index header is written.
    CommitChange(true, false, false, true, false);
    table_->ClearIndexFileRecreated();
    // Reset again so the cursor's slot indexes match the committed index.
    ResetSlotIndexes();
}

} // namespace zolvek
