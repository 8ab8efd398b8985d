// The state machine of a dataset: setting and checking its state, leaving an edit before a move,
// the notifications to its data links (with controls disabled), and the before and after events.
#include "db/dataset/dataset.h"

#include "db/dataset/data_links.h"

namespace zolvek {

// An actual state change clears modified_ and tells the links; setting the same state does
// neither.
void TDataSet::SetState(TDataSetState state) {
    if (state_ == state)
        return;
    state_ = state;
    modified_ = false;
    DataEvent(deUpdateState);
}

void TDataSet::CheckActive() const {
    if (!Active())
        DatabaseError(kDataSetClosed);
}

void TDataSet::CheckInactive() const {
    if (state_ != dsInactive)
        DatabaseError(kDataSetOpen);
}

void TDataSet::CheckCanModify() const {
    if (!GetCanModify())
        DatabaseError(kDataSetReadOnly);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    // An open edit is posted if a field changed and cancelled otherwise, and a key edit is always
    // posted, so a move does not start from an open edit unless one of these throws.
    switch (state_) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::UpdateRecord() {
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
        DatabaseError(NotEditingMessage());
    DataEvent(deUpdateRecord);
}

// Calls nest; only the first records the state and makes deDataSetChange the event to send when
// the last EnableControls runs.
void TDataSet::DisableControls() {
    if (disable_count_ == 0) {
        disable_state_ = state_;
        enable_event_ = deDataSetChange;
    }
    ++disable_count_;
}

void TDataSet::EnableControls() {
    if (disable_count_ == 0 || --disable_count_ > 0)
        return;
    // Example: disable in browse, close and reopen: the close turned the pending event into
    // deLayoutChange and the state matches again, so only deLayoutChange is sent. Nothing is sent
    // if the dataset is closed at either end.
    if (disable_state_ != state_)
        DataEvent(deUpdateState);
    if (disable_state_ != dsInactive && state_ != dsInactive)
        DataEvent(enable_event_);
}

// ---------------------------------------------------------------- Notifications

void TDataSet::DataEvent(TDataEvent event, TField* field, int32_t info) {
    // A change to a stored data field marks the record modified and recalculates calculated fields
    // before the links hear of it.
    if (event == deFieldChange && field != nullptr && field->FieldKind() == fkData) {
        modified_ = true;
        UpdateCalcFields();
    }
    // While controls are disabled the links miss the event, and a close or layout change upgrades
    // the event sent on re-enabling to deLayoutChange; the field's OnChange fires either way.
    if (disable_count_ == 0)
        NotifyLinks(event, field, info);
    else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange)
        enable_event_ = deLayoutChange;
    if (event == deFieldChange && field != nullptr && field->OnChange)
        field->OnChange(*field);
}

void TDataSet::NotifyLinks(TDataEvent event, TField* field, int32_t info) {
    // By index: a handler may detach a source while the event travels.
    for (size_t i = 0; i < data_sources_.size(); ++i)
        data_sources_[i]->DataEvent(event, field, info);
}

void TDataSet::UpdateCalcFields() {
    if (AutoCalcFields && HasCalcFields() && (state_ == dsEdit || state_ == dsInsert))
        GetCalcFields(ActiveBuffer());
}

void TDataSet::AddDataSource(TDataSource* source) {
    data_sources_.push_back(source);
    // Attaching or detaching a source resizes the window to the links that remain.
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    data_sources_.erase(
        std::remove(data_sources_.begin(), data_sources_.end(), source), data_sources_.end());
    UpdateBufferCount();
}

void TDataSet::HandleException(std::exception_ptr error) noexcept {
    try {
        InternalHandleException(error);
    } catch (...) {
        // Nothing may leave: the callers are callbacks and destructors.
    }
}

// An unset handler is skipped, so each before and after event is optional.
void TDataSet::Fire(const TDataSetNotifyEvent& event, TDataSet& dataset) {
    if (event)
        event(dataset);
}

void TDataSet::DoBeforeOpen() {
    Fire(BeforeOpen, *this);
}
void TDataSet::DoAfterOpen() {
    Fire(AfterOpen, *this);
}
void TDataSet::DoBeforeClose() {
    Fire(BeforeClose, *this);
}
void TDataSet::DoAfterClose() {
    Fire(AfterClose, *this);
}
void TDataSet::DoBeforeInsert() {
    Fire(BeforeInsert, *this);
}
void TDataSet::DoAfterInsert() {
    Fire(AfterInsert, *this);
}
void TDataSet::DoBeforeEdit() {
    Fire(BeforeEdit, *this);
}
void TDataSet::DoAfterEdit() {
    Fire(AfterEdit, *this);
}
void TDataSet::DoBeforePost() {
    Fire(BeforePost, *this);
}
void TDataSet::DoAfterPost() {
    Fire(AfterPost, *this);
}
void TDataSet::DoBeforeCancel() {
    Fire(BeforeCancel, *this);
}
void TDataSet::DoAfterCancel() {
    Fire(AfterCancel, *this);
}
void TDataSet::DoBeforeDelete() {
    Fire(BeforeDelete, *this);
}
void TDataSet::DoAfterDelete() {
    Fire(AfterDelete, *this);
}
void TDataSet::DoBeforeScroll() {
    Fire(BeforeScroll, *this);
}
void TDataSet::DoAfterScroll() {
    Fire(AfterScroll, *this);
}
void TDataSet::DoBeforeRefresh() {
    Fire(BeforeRefresh, *this);
}
void TDataSet::DoAfterRefresh() {
    Fire(AfterRefresh, *this);
}
void TDataSet::DoOnNewRecord() {
    Fire(OnNewRecord, *this);
}

} // namespace zolvek
