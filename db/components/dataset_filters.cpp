// The dataset's filters, locate, lookup and the find operations on the cursor's filters.
#include "db/components/component_errors.h"
#include "db/components/zolvek_dataset.h"
#include "db/cursor/cursor.h"
#include "db/dataset/dataset_errors.h"
#include "db/storage/table_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zolvek {

// ---------------------------------------------------------------- Building and placing filters

TFilter* TZOLVEKDataSet::BuildExpressionFilter(const std::string& text, TFilterOptions options) {
    // An empty text yields no filter, and PlaceFilter then frees any filter in the slot.
    if (text.empty())
        return nullptr;
    TFilterDefinition definition;
    definition.expression = text;
    definition.case_insensitive = (options & foCaseInsensitive) != 0;
    definition.no_partial_compare = (options & foNoPartialCompare) != 0;
    definition.estimate = true;
    return cursor_->CreateFilter(std::move(definition));
}

TFilter* TZOLVEKDataSet::BuildCallbackFilter() {
    // Candidates serve the one filter made next.
    std::shared_ptr<const TRecordsBitmap> candidates = std::move(callback_candidates_);
    callback_candidates_.reset();
    const bool exact = std::exchange(callback_candidates_exact_, false);
    if (!OnFilterRecord())
        return nullptr;
    TFilterDefinition definition;
    definition.candidates = std::move(candidates);
    definition.candidates_first_evaluation_only = true;
    // Candidates count as the answer only when they were marked exact and are present. Either way
    // they are used on the first evaluation only.
    definition.candidates_are_answer = exact && definition.candidates != nullptr;
    definition.callback = [this](void*, size_t size, const uint8_t* record, uint32_t) {
        return FilterCallback(record, size);
    };
    definition.dataset = this;
    // Asked only about the records the expression filter accepts.
    definition.restrict_to_earlier = true;
    definition.estimate = true;
    return cursor_->CreateFilter(std::move(definition));
}

TFilter* TZOLVEKDataSet::BuildRecordFilter() {
    if (!record_filter_)
        return nullptr;
    TFilterDefinition definition;
    definition.callback = record_filter_;
    definition.candidates = record_candidates_;
    // An exact answer holds for the moment it was found: the filter made now takes it unread;
    // one made again later (Filtered switched off and on) reads the candidates.
    if (std::exchange(record_candidates_exact_, false) && definition.candidates != nullptr) {
        definition.candidates_first_evaluation_only = true;
        definition.candidates_are_answer = true;
    }
    definition.dataset = this;
    definition.estimate = true;
    return cursor_->CreateFilter(std::move(definition));
}

void TZOLVEKDataSet::PlaceFilter(TFilter*& slot, TFilter* filter) {
    // Filters activate while Filtered is set or during FindRecord's find_filters_. Otherwise they
    // are only stored in their slot, inactive.
    bool activate = Filtered() || find_filters_;
    if (activate)
        CursorPosChanged();
    TFilter* old = slot;
    slot = filter;
    try {
        // The old filter is freed before the new one activates. On failure the old one is already
        // gone and the slot ends up null.
        if (old != nullptr)
            cursor_->FreeFilter(old);
        if (filter != nullptr && activate)
            cursor_->ActivateFilter(filter);
    } catch (...) {
        // A filter the cursor could not evaluate does not stay behind.
        if (filter != nullptr) {
            slot = nullptr;
            try {
                cursor_->FreeFilter(filter);
            } catch (...) {
                NoteSwallowedFailure();
            }
        }
        throw;
    }
}

void TZOLVEKDataSet::InstallFilters() {
    // The order is expression, then record, then callback. The callback filter uses
    // restrict_to_earlier, so it must follow the others.
    if (!filter_text_.empty())
        PlaceFilter(expression_filter_, BuildExpressionFilter(filter_text_, filter_options_));
    // A record filter removed while unfiltered is freed here.
    if (record_filter_ || record_filter_slot_ != nullptr)
        PlaceFilter(record_filter_slot_, BuildRecordFilter());
    if (OnFilterRecord())
        PlaceFilter(callback_filter_, BuildCallbackFilter());
}

// Deactivation runs in the reverse order of InstallFilters.
void TZOLVEKDataSet::RemoveFilters() {
    // Both stay in their slots, inactive, until they are replaced.
    if (callback_filter_ != nullptr)
        cursor_->DeactivateFilter(callback_filter_);
    if (record_filter_slot_ != nullptr)
        cursor_->DeactivateFilter(record_filter_slot_);
    if (expression_filter_ != nullptr)
        cursor_->DeactivateFilter(expression_filter_);
}

bool TZOLVEKDataSet::FilterCallback(const uint8_t* record, size_t size) {
    // The handler reads fields through a whole record buffer (calculated fields empty).
    filter_record_.assign(buffer_size_, 0);
    std::memcpy(filter_record_.data(), record, std::min(size, record_size_));
    return RunFilterRecord(filter_record_.data());
}

// ---------------------------------------------------------------- Filter properties

void TZOLVEKDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
    // When not filtering, the text is only stored, and InstallFilters builds it later.
    bool filtering = Active() && Filtered();
    if (filtering) {
        CheckBrowseMode();
        // A text that does not parse raises here, before anything is stored.
        if (text != filter_text_ || options != filter_options_)
            PlaceFilter(expression_filter_, BuildExpressionFilter(text, options));
    }
    // The text is stored only after any rebuild, so a text that fails to parse leaves the old text
    // and options in place.
    filter_text_ = text;
    filter_options_ = options;
    if (filtering)
        First();
}

void TZOLVEKDataSet::SetFilter(const std::string& text) {
    SetFilterData(text, filter_options_);
}

void TZOLVEKDataSet::SetFilterOptions(TFilterOptions options) {
    SetFilterData(filter_text_, options);
}

void TZOLVEKDataSet::SetFiltered(bool filtered) {
    if (!Active()) {
        filtered_ = filtered;
        return;
    }
    CheckBrowseMode();
    // First() runs even when the flag is unchanged. On an install failure, filtered_ is reset and
    // any filters placed so far are deactivated before rethrowing.
    if (filtered != filtered_) {
        filtered_ = filtered;
        if (filtered) {
            try {
                InstallFilters();
            } catch (...) {
                filtered_ = false;
                try {
                    RemoveFilters();
                } catch (...) {
                    NoteSwallowedFailure();
                }
                throw;
            }
        } else {
            RemoveFilters();
        }
    }
    First();
}

void TZOLVEKDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    // While filtering, the callback filter is rebuilt. An empty handler makes BuildCallbackFilter
    // return null, which frees the old filter.
    if (!Active() || !Filtered()) {
        on_filter_record_ = std::move(handler);
        return;
    }
    CheckBrowseMode();
    on_filter_record_ = std::move(handler);
    PlaceFilter(callback_filter_, BuildCallbackFilter());
    First();
}

void TZOLVEKDataSet::SetRecordFilter(
    TFilterCallback callback, std::shared_ptr<const TRecordsBitmap> candidates, bool exact) {
    // Candidates are dropped without a callback, and exactness holds only when candidates are
    // present.
    if (!callback)
        candidates.reset();
    if (!Active() || !Filtered()) {
        record_filter_ = std::move(callback);
        record_candidates_ = std::move(candidates);
        record_candidates_exact_ = exact && record_candidates_ != nullptr;
        return;
    }
    CheckBrowseMode();
    record_filter_ = std::move(callback);
    record_candidates_ = std::move(candidates);
    record_candidates_exact_ = exact && record_candidates_ != nullptr;
    PlaceFilter(record_filter_slot_, BuildRecordFilter());
    First();
}

// ---------------------------------------------------------------- Locate and lookup

bool TZOLVEKDataSet::LocateInTempBuffer(
    const std::string& key_fields, const std::vector<TVariant>& values, TLocateOptions options) {
    // The key values are written into the temp buffer under dsFilter state, and the cursor then
    // locates a record matching them.
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields = GetFieldList(key_fields);
    if (fields.size() > kMaxIndexFields)
        DatabaseError(kTooManyLocateFields);
    if (fields.empty())
        DatabaseError(kNoLocateFields);
    uint8_t* buffer = TempBuffer();
    TTempState filtering(*this, dsFilter, buffer);
    cursor_->ClearRecord(buffer);
    ClearCalcFields(buffer);
    for (size_t i = 0; i < fields.size(); ++i) {
        TField& field = *fields[i];
        if (IsBlobType(field.DataType()))
            DatabaseErrorFmt(kBlobFieldInLocate, { field.FieldName() });
        TVariant value;
        // With several values, field i takes values[i], and fields past the end get null. A single
        // value sets only the first field. With keys "A;B;C", {1,2} gives A=1, B=2, C=null, and
        // {5} gives A=5 with B and C null.
        if (values.size() > 1 && i < values.size())
            value = values[i];
        else if (values.size() == 1 && i == 0)
            value = values[0];
        if (value.IsNull())
            field.SetData(nullptr);
        else if (field.DataType() == ftLargeint && value.Holds<int64_t>())
            field.SetAsLargeInt(value.Get<int64_t>());
        else
            field.SetValue(value);
    }
    size_t partial_length = 0;
    // A partial key compares only the last field's text length: "Sm" gives 2. Non-string last
    // fields compare whole.
    if ((options & loPartialKey) != 0 && IsStringType(fields.back()->DataType()))
        partial_length = fields.back()->AsString().size();
    std::vector<int32_t> numbers;
    for (TField* field : fields) {
        int32_t number = FieldNumber(cursor_->Fields(), field->FieldName());
        // A field missing from the cursor (number at or below zero) or one that is not a data
        // field raises kFieldNotFound.
        if (number <= 0 || field->FieldKind() != fkData)
            DatabaseErrorFmt(kFieldNotFound, { field->FieldName() });
        numbers.push_back(number);
    }
    return cursor_->LocateRecord(
        numbers, buffer, (options & loCaseInsensitive) != 0, partial_length, buffer);
}

// Only ZOLVEK_NOCURRREC means not found and returns false. Every other engine error propagates.
bool TZOLVEKDataSet::ResyncFound() {
    try {
        Resync(rmExact | rmCenter);
    } catch (const EZOLVEKEngineError& error) {
        if (error.Code() != ZOLVEK_NOCURRREC)
            throw;
        return false;
    }
    return true;
}

bool TZOLVEKDataSet::Locate(
    const std::string& key_fields, const std::vector<TVariant>& values, TLocateOptions options) {
    // BeforeScroll always fires. AfterScroll fires only when the record was found and resynced.
    DoBeforeScroll();
    bool found = LocateInTempBuffer(key_fields, values, options) && ResyncFound();
    if (found)
        DoAfterScroll();
    return found;
}

std::vector<TVariant> TZOLVEKDataSet::Lookup(const std::string& key_fields,
    const std::vector<TVariant>& values, const std::string& result_fields) {
    // No scroll events and no Resync. The result values are read from the temp buffer after its
    // calculated fields are computed. Not found gives an empty vector.
    if (!LocateInTempBuffer(key_fields, values, 0))
        return {};
    uint8_t* buffer = TempBuffer();
    GetCalcFields(buffer);
    TTempState reading(*this, dsCalcFields, buffer);
    std::vector<TVariant> result;
    for (TField* field : GetFieldList(result_fields))
        result.push_back(field->Value());
    return result;
}

// ---------------------------------------------------------------- Find

bool TZOLVEKDataSet::FindRecord(bool restart, bool forward) {
    CheckBrowseMode();
    DoBeforeScroll();
    // An unfiltered dataset installs its filters only for this search, and find_filters_ makes
    // PlaceFilter activate them. They are deactivated afterwards but kept in their slots.
    bool switched = !Filtered();
    bool found = false;
    try {
        if (switched) {
            find_filters_ = true;
            InstallFilters();
        }
        if (restart) {
            CursorPosChanged();
            // After MoveFirst, ReadNext yields the first record that passes the filters. MoveLast
            // with ReadPrior yields the last one.
            if (forward)
                cursor_->MoveFirst();
            else
                cursor_->MoveLast();
        } else {
            UpdateCursorPos();
        }
        uint8_t* buffer = TempBuffer();
        EngineCode code = forward ? cursor_->ReadNext(buffer) : cursor_->ReadPrior(buffer);
        CursorPosChanged();
        // A read code of 0 counts as found.
        found = code == 0;
    } catch (...) {
        if (switched) {
            find_filters_ = false;
            try {
                RemoveFilters();
            } catch (...) {
                NoteSwallowedFailure();
            }
        }
        throw;
    }
    // The temporary filters are removed before ResyncFound repositions the dataset.
    if (switched) {
        find_filters_ = false;
        RemoveFilters();
    }
    if (found)
        found = ResyncFound();
    if (found)
        DoAfterScroll();
    return found;
}

} // namespace zolvek
