// Editing a dataset: insert, append, edit, post, cancel, delete and refresh, whole records from
// values, required fields, and reading and writing field data in the active record buffer.
#include "db/dataset/dataset.h"

#include "db/dataset/data_links.h"

namespace zolvek {

// Syncs the cursor to the active record and runs `operation`. On EDatabaseError, `error_event` may
// answer daFail to rethrow it, daAbort to raise the silent EAbort, or any other answer to run the
// step again, looping as long as it asks; other exceptions pass through.
void TDataSet::CheckOperation(
    void (TDataSet::*operation)(), const TDataSetErrorEvent& error_event) {
    for (;;) {
        try {
            UpdateCursorPos();
            (this->*operation)();
            return;
        } catch (const EDatabaseError& error) {
            TDataAction action = daFail;
            if (error_event)
                error_event(*this, error, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort();
            // daRetry: the handler has removed the cause; run the step again.
        }
    }
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    // If OnNewRecord throws, the new record is cancelled, the window is rebuilt in browse state
    // and the handler's exception propagates; failures of the cancel itself are dropped so they
    // cannot replace it.
    try {
        DoOnNewRecord();
    } catch (...) {
        // The new record is dropped again, with anything the handler left pending.
        try {
            UpdateCursorPos();
            InternalCancel();
        } catch (...) { }
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    // Field writes made by OnNewRecord set modified_, so clearing it here means that a record only
    // filled with defaults is cancelled rather than posted by CheckBrowseMode.
    modified_ = false;
    DataEvent(deDataSetChange);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    TBookmark old_current = GetBookmark();
    // The records from the active one on move down a row; a cursor on one of them is no
    // longer known by its index (on the active record it stays right: the new buffer
    // carries that record's bookmark).
    if (current_record_ > active_record_)
        current_record_ = -1;
    // The spare buffer is rotated into the active row, pushing the active and later rows down; in
    // a full window the last row falls into the spare slot and record_count_ stays. An empty
    // dataset has no bookmark to carry, so its new record is flagged bfBOF.
    MoveBuffer(record_count_, active_record_);
    uint8_t* buffer = ActiveBuffer();
    InitRecord(buffer);
    if (record_count_ == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, old_current);
    if (record_count_ < buffer_count_)
        ++record_count_;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    uint8_t* buffer = Buffer(0);
    InitRecord(buffer);
    // Flagged bfEOF, the new record sends the cursor to the last record when GetPriorRecords
    // positions on it, so the rows read above are the final ones of the data. As each pushes
    // active_record_ down, the new record stays active at the bottom, and eof_ stays true from
    // ClearBuffers.
    SetBookmarkFlag(buffer, bfEOF);
    record_count_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    if (record_count_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoAfterEdit();
}

void TDataSet::Post() {
    // UpdateRecord sends deUpdateRecord to the links first and raises when the dataset is not in
    // edit, insert or set-key state.
    UpdateRecord();
    if (state_ == dsSetKey) {
        DataEvent(deCheckBrowseMode);
        EndSetKey(true);
        SetState(dsBrowse);
        DataEvent(deDataSetChange);
        return;
    }
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    SetState(dsBrowse);
    // Resync(0) is not exact: if the posted record cannot be found again, a neighbour becomes
    // current.
    Resync(0);
    DoAfterPost();
}

void TDataSet::Cancel() {
    if (state_ == dsSetKey) {
        EndSetKey(false);
        SetState(dsBrowse);
        DataEvent(deDataSetChange);
        return;
    }
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DataEvent(deCheckBrowseMode);
    DoBeforeCancel();
    // Only a cancelled insert removes a row, so only then do the scroll events fire.
    bool scrolls = state_ == dsInsert;
    if (scrolls)
        DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    DoAfterCancel();
    if (scrolls)
        DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (record_count_ == 0)
        DatabaseError(kDataSetEmpty);
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    SetState(dsBrowse);
    Resync(0);
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::Refresh() {
    DoBeforeRefresh();
    CheckBrowseMode();
    UpdateCursorPos();
    try {
        InternalRefresh();
    } catch (...) {
        Resync(0);
        throw;
    }
    Resync(0);
    DoAfterRefresh();
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
    // Extra values are ignored and fields past the last value keep their contents: 3 values for 5
    // fields set fields 0 to 2.
    size_t count = std::min(values.size(), size_t(fields_.Count()));
    for (size_t i = 0; i < count; ++i)
        fields_[int32_t(i)].SetValue(values[i]);
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
    Append();
    SetFields(values);
    Post();
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
    Insert();
    SetFields(values);
    Post();
}

void TDataSet::CheckRequiredFields() {
    for (int32_t i = 0; i < fields_.Count(); ++i) {
        TField& field = fields_[i];
        // Only writable fkData fields are checked; fields of other kinds never raise.
        if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull())
            DatabaseErrorFmt(kFieldRequired, { field.DisplayName() });
    }
}

bool TDataSet::ReadFieldData(const TField& field, uint8_t* value) {
    uint8_t* record = GetActiveRecordBuffer();
    if (record == nullptr)
        return false;
    return GetFieldData(field, record, value);
}

void TDataSet::WriteFieldData(TField& field, const uint8_t* value) {
    switch (state_) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
        break;
    default:
        DatabaseError(NotEditingMessage());
    }
    // Stored data fields cannot be written while calculating, and a read-only one can still take a
    // key or filter value.
    if (field.FieldKind() == fkData) {
        if (state_ == dsCalcFields)
            DatabaseError(NotEditingMessage());
        if (field.ReadOnly() && state_ != dsSetKey && state_ != dsFilter)
            DatabaseErrorFmt(kFieldReadOnly, { field.DisplayName() });
    }
    uint8_t* record = GetActiveRecordBuffer();
    if (record == nullptr)
        DatabaseError(NotEditingMessage());
    SetFieldData(field, record, value);
    // Writes made during calculation, filtering or new-value setup send no deFieldChange, so they
    // neither set modified_ nor start another calculation.
    if (state_ != dsCalcFields && state_ != dsFilter && state_ != dsNewValue)
        DataEvent(deFieldChange, &field);
}

void TDataSet::CheckBlobWrite(const TField& field) {
    if (field.ReadOnly())
        DatabaseErrorFmt(kFieldReadOnly, { field.DisplayName() });
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
        DatabaseError(NotEditingMessage());
}

void TDataSet::GetCalcFields(uint8_t* buffer) {
    if (!HasCalcFields())
        return;
    // The handler runs with the dataset in dsCalcFields on `buffer`, where WriteFieldData accepts
    // writes only to fields that are not fkData.
    TTempState calculating(*this, dsCalcFields, buffer);
    ClearCalcFields(buffer);
    if (OnCalcFields)
        OnCalcFields(*this);
}

bool TDataSet::RunFilterRecord(uint8_t* record) {
    if (!on_filter_record_)
        return true;
    // Without a handler every record passes. An exception from the handler goes to HandleException
    // instead of leaving, and the record keeps whatever `accept` held at that moment, true unless
    // the handler changed it.
    bool accept = true;
    TTempState filtering(*this, dsFilter, record);
    try {
        on_filter_record_(*this, accept);
    } catch (...) {
        HandleException(std::current_exception());
    }
    return accept;
}

} // namespace zolvek
