// The dataset's life and properties: construction, open and close, its field objects bound to
// the field definitions, the filter properties, and the defaults of the hooks a descendant
// overrides. States, the buffer window, editing and bookmarks are in dataset_*.cpp.
#include "db/dataset/dataset.h"

#include "db/dataset/data_links.h"

#include <cassert>

namespace zolvek {

namespace {

// These are the types whose native value size follows the field's Size.
bool SizedType(TFieldType type) {
    return IsStringType(type) || type == ftBytes || type == ftVarBytes || type == ftBCD;
}

// Whether a field object of `field_type` can serve a definition of `def_type`.
bool CompatibleTypes(TFieldType field_type, TFieldType def_type) {
    // Integer and AutoInc may stand in for each other. Any string type fits any string definition,
    // and any BLOB type fits any BLOB definition.
    if (field_type == def_type)
        return true;
    if (IsStringType(field_type) && IsStringType(def_type))
        return true;
    if (IsBlobType(field_type) && IsBlobType(def_type))
        return true;
    return (field_type == ftInteger && def_type == ftAutoInc)
        || (field_type == ftAutoInc && def_type == ftInteger);
}

} // namespace

// The field definitions are built with a reference back to this dataset.
TDataSet::TDataSet()
    : field_defs_(*this) { }

TDataSet::~TDataSet() {
    // The subclass has closed the cursor (its destructor calls Close); only memory and the
    // links that still point here remain.
    assert(state_ == dsInactive);
    state_ = dsInactive;
    // The list is moved out before the sources are told. A DatasetDestroyed call that unlinks
    // itself from this dataset then changes an empty vector, not the one being iterated.
    std::vector<TDataSource*> sources = std::move(data_sources_);
    data_sources_.clear();
    for (TDataSource* source : sources)
        source->DatasetDestroyed();
}

// Saves the state and both state buffers, and the destructor puts all three back. Only the calc
// states replace calc_buffer_ and only dsFilter replaces filter_buffer_; every other state leaves
// both buffers as they were.
TDataSet::TTempState::TTempState(TDataSet& dataset, TDataSetState state, uint8_t* state_buffer)
    : dataset_(dataset)
    , saved_state_(dataset.state_)
    , saved_calc_buffer_(dataset.calc_buffer_)
    , saved_filter_buffer_(dataset.filter_buffer_) {
    dataset_.state_ = state;
    if (state == dsCalcFields || state == dsInternalCalc)
        dataset_.calc_buffer_ = state_buffer;
    else if (state == dsFilter)
        dataset_.filter_buffer_ = state_buffer;
}

TDataSet::TTempState::~TTempState() {
    dataset_.state_ = saved_state_;
    dataset_.calc_buffer_ = saved_calc_buffer_;
    dataset_.filter_buffer_ = saved_filter_buffer_;
}

// ---------------------------------------------------------------- Open and close

void TDataSet::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}

void TDataSet::Open() {
    // Opening a dataset that is not inactive does nothing, and DoBeforeOpen is not called.
    if (state_ != dsInactive)
        return;
    DoBeforeOpen();
    state_ = dsOpening;
    // OpenFields reads this flag to decide whether it creates field objects from the definitions.
    // UnbindFields clears it.
    default_fields_ = fields_.Count() == 0;
    try {
        InternalOpen();
        record_buffer_size_ = GetRecordBufferSize();
        UpdateBufferCount();
        ClearBuffers();
        GetNextRecords();
        bof_ = true;
    } catch (...) {
        state_ = dsInactive;
        try {
            InternalClose();
        } catch (...) {
            // The open's own error is the one to report.
        }
        UnbindFields();
        FreeBuffers();
        throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    // DoAfterScroll runs only when there is a record to stand on.
    if (!IsEmpty())
        DoAfterScroll();
}

void TDataSet::Close() {
    if (state_ == dsInactive)
        return;
    DoBeforeClose();
    // A pending edit ends without posting; the cursor is closed even when that fails, and
    // the first error is reported once the dataset is closed.
    std::exception_ptr error;
    // A pending edit or key entry is abandoned without posting. Its error is held until the close
    // has finished.
    try {
        if (state_ == dsEdit || state_ == dsInsert) {
            UpdateCursorPos();
            InternalCancel();
        } else if (state_ == dsSetKey) {
            EndSetKey(false);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The state becomes inactive before InternalClose, so the dataset is inactive even if the
    // cursor close throws.
    SetState(dsInactive);
    try {
        InternalClose();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    UnbindFields();
    FreeBuffers();
    DoAfterClose();
    if (error)
        std::rethrow_exception(error);
}

// The field definitions are rebuilt from the descendant. Default fields are created when the flag
// asks for them, and then every field object is bound to its definition.
void TDataSet::OpenFields() {
    field_defs_.Clear();
    InternalInitFieldDefs();
    field_defs_.SetUpdated(true);
    if (default_fields_) {
        for (int32_t i = 0; i < field_defs_.Count(); ++i) {
            const TFieldDef& def = field_defs_[i];
            if ((def.Attributes & faHiddenCol) != 0)
                continue;
            std::unique_ptr<TField> field = CreateFieldForType(def.Name, def.DataType, def.Size);
            // A definition whose type gets no field object from CreateFieldForType is skipped.
            if (!field)
                continue;
            field->required_ = def.Required();
            field->read_only_ = (def.Attributes & faReadonly) != 0;
            field->default_field_ = true;
            field->dataset_ = this;
            field->index_ = fields_.Count();
            fields_.fields_.push_back(std::move(field));
        }
    }
    calc_fields_size_ = 0;
    for (const auto& field : fields_.fields_) {
        // Each calculated field takes one byte plus its value in the calc buffer. Example: values
        // of 4 and 8 bytes get offsets 0 and 5, and calc_fields_size_ becomes 14.
        if (field->field_kind_ == fkCalculated) {
            field->offset_ = calc_fields_size_;
            calc_fields_size_ += 1 + field->DataSize();
            continue;
        }
        int32_t index = field_defs_.IndexOf(field->FieldName());
        // A field with no matching definition throws here. Fields already bound keep their
        // field_no_ until UnbindFields runs.
        if (index < 0)
            DatabaseErrorFmt(kFieldNotFound, { field->DisplayName() });
        const TFieldDef& def = field_defs_[index];
        if (!CompatibleTypes(field->DataType(), def.DataType)) {
            DatabaseErrorFmt(kFieldTypeMismatch,
                { field->DisplayName(), FieldTypeName(field->DataType()),
                    FieldTypeName(def.DataType) });
        }
        // The native value's size follows the field's Size: it must be the table's.
        if (SizedType(field->DataType()) && field->Size() != def.Size) {
            DatabaseErrorFmt(kFieldSizeMismatch,
                { field->DisplayName(), std::to_string(field->Size()), std::to_string(def.Size) });
        }
        field->field_no_ = def.FieldNo;
    }
}

// Default fields are destroyed and the user's fields are renumbered from 0. Each one's binding to
// a definition and calc offset is reset.
void TDataSet::UnbindFields() {
    auto& list = fields_.fields_;
    list.erase(std::remove_if(list.begin(), list.end(),
                   [](const std::unique_ptr<TField>& field) { return field->default_field_; }),
        list.end());
    for (size_t i = 0; i < list.size(); ++i) {
        list[i]->index_ = int32_t(i);
        list[i]->field_no_ = 0;
        list[i]->offset_ = -1;
    }
    calc_fields_size_ = 0;
    default_fields_ = false;
}

// Fields can be added only while the dataset is inactive, and a name already present is refused.
TField& TDataSet::AddField(std::unique_ptr<TField> field) {
    CheckInactive();
    if (fields_.FindField(field->FieldName()) != nullptr)
        DatabaseErrorFmt(kDuplicateFieldName, { field->FieldName() });
    field->dataset_ = this;
    field->index_ = fields_.Count();
    fields_.fields_.push_back(std::move(field));
    return *fields_.fields_.back();
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
    std::vector<TField*> list;
    size_t start = 0;
    // Names are split at ';' and trimmed of spaces, and empty names are skipped. Example: " A;
    // ;B;" gives A and B. The <= lets the empty piece after a trailing ';' be seen and skipped.
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string_view::npos)
            end = names.size();
        std::string_view name = names.substr(start, end - start);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (!name.empty())
            list.push_back(&FieldByName(name));
        start = end + 1;
    }
    return list;
}

// While active and filtered, a new filter text moves back to First so the change takes effect.
// SetFiltered does this whenever the dataset is active.
void TDataSet::SetFilter(const std::string& text) {
    if (Active() && filtered_) {
        CheckBrowseMode();
        filter_text_ = text;
        First();
    } else {
        filter_text_ = text;
    }
}

void TDataSet::SetFiltered(bool filtered) {
    if (Active()) {
        CheckBrowseMode();
        filtered_ = filtered;
        First();
    } else {
        filtered_ = filtered;
    }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
    if (Active() && filtered_) {
        CheckBrowseMode();
        filter_options_ = options;
        First();
    } else {
        filter_options_ = options;
    }
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    if (Active() && filtered_) {
        CheckBrowseMode();
        on_filter_record_ = std::move(handler);
        First();
    } else {
        on_filter_record_ = std::move(handler);
    }
}

bool TDataSet::Locate(const std::string&, const std::vector<TVariant>&, TLocateOptions) {
    // The base class supports no search. A descendant overrides this.
    DatabaseError(kNotSupported);
}

std::vector<TVariant> TDataSet::Lookup(
    const std::string&, const std::vector<TVariant>&, const std::string&) {
    DatabaseError(kNotSupported);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
    DatabaseError(kNotSupported);
}

void TDataSet::ClearCalcFields(uint8_t*) { }

int32_t TDataSet::GetRecNo(const uint8_t*) const {
    return -1;
}

// Returns the buffer that field values of the current state read from. Browsing with no records
// gives null.
uint8_t* TDataSet::GetActiveRecordBuffer() {
    switch (state_) {
    case dsBrowse:
    case dsBlockRead:
        return record_count_ == 0 ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
        return buffer_count_ > 0 ? ActiveBuffer() : nullptr;
    case dsCalcFields:
        return calc_buffer_;
    case dsFilter:
        return filter_buffer_;
    default:
        return nullptr;
    }
}

void TDataSet::InternalSetToRecord(uint8_t* buffer) {
    // Positions the cursor at the record in a buffer through the bookmark stored in that buffer.
    InternalGotoBookmark(GetBookmarkData(buffer));
}

void TDataSet::InternalRefresh() { }

bool TDataSet::InternalSetRecNo(int32_t) {
    DatabaseError(kNotSupported);
}

int32_t TDataSet::GetRecordCount() const {
    return -1;
}

bool TDataSet::IsSequenced() const {
    return true;
}

bool TDataSet::InternalBookmarkValid(const TBookmark&) {
    return false;
}

int TDataSet::InternalCompareBookmarks(const TBookmark&, const TBookmark&) {
    DatabaseError(kNotSupported);
}

void TDataSet::InternalHandleException(std::exception_ptr error) {
    HandleApplicationException(error);
}

bool TDataSet::GetCanModify() const {
    return true;
}

void TDataSet::InternalEdit() { }

void TDataSet::InternalInsert() { }

void TDataSet::InternalPost() {
    // The base post only checks that required fields hold values.
    CheckRequiredFields();
}

void TDataSet::InternalCancel() { }

void TDataSet::InternalDelete() {
    DatabaseError(kNotSupported);
}

void TDataSet::EndSetKey(bool) { }

std::string TDataSet::NotEditingMessage() const {
    return std::string(kNotEditing);
}

} // namespace zolvek
