// TField, what every field kind shares: its name, definition and dataset, the value in the
// active record buffer, the conversions a kind does not override, and the field list with the
// factory of field objects by type. The kinds are in fields_*.cpp.
#include "db/dataset/fields.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/dataset/dataset.h"
#include "db/dataset/dataset_errors.h"

#include <algorithm>
#include <cstring>

namespace zolvek {

namespace {

// Text of the error RequireDataSet raises for a field that was never added to a dataset; %s
// becomes the field's display name.
constexpr std::string_view kDataSetMissing = "Field '%s' has no dataset";

} // namespace

TField::TField(std::string field_name, TFieldType data_type, int32_t size)
    : field_name_(std::move(field_name))
    , data_type_(data_type)
    , size_(size) { }

// An empty label counts as unset, so assigning an empty label brings the field name back.
const std::string& TField::DisplayLabel() const {
    return display_label_.empty() ? field_name_ : display_label_;
}

// CheckInactive raises when the dataset is open; a field not yet added to a dataset can change its
// kind freely.
void TField::SetFieldKind(TFieldKind kind) {
    if (dataset_ != nullptr)
        dataset_->CheckInactive();
    field_kind_ = kind;
}

// A width set above 0 wins; otherwise string kinds take their Size in characters (an ftString of
// Size 30 gives 30) and every other kind gives 10.
int32_t TField::DisplayWidth() const {
    if (display_width_ > 0)
        return display_width_;
    return IsStringType(data_type_) ? size_ : 10;
}

TDataSet& TField::RequireDataSet() const {
    if (dataset_ == nullptr)
        DatabaseErrorFmt(kDataSetMissing, { DisplayName() });
    return *dataset_;
}

// The dataset picks the record buffer for its current state and copies DataSize() bytes into
// value; a null value asks only whether the field is null.
bool TField::GetData(uint8_t* value) const {
    return RequireDataSet().ReadFieldData(*this, value);
}

void TField::SetData(const uint8_t* value) {
    RequireDataSet().WriteFieldData(*this, value);
}

// GetData returns false for null, so no buffer is needed to test for null.
bool TField::IsNull() const {
    return !GetData(nullptr);
}

// Writes null through the dataset; TBlobField overrides this to empty its value through a write
// stream.
void TField::Clear() {
    SetData(nullptr);
}

void TField::AccessError(std::string_view type_name) const {
    DatabaseErrorFmt(kFieldAccessError, { DisplayName(), type_name });
}

void TField::ValueError() const {
    DatabaseErrorFmt(kFieldValueError, { DisplayName() });
}

// Both bounds are inclusive: 300 against 0..255 raises with the texts "300", the display name, "0"
// and "255", in that order.
void TField::CheckRange(int64_t value, int64_t min_value, int64_t max_value) const {
    if (value < min_value || value > max_value) {
        DatabaseErrorFmt(kFieldRangeError,
            { std::to_string(value), DisplayName(), std::to_string(min_value),
                std::to_string(max_value) });
    }
}

// Each accessor a kind does not override lands here and raises, naming the requested type;
// AccessError never returns, so these bodies have no return statement.
std::string TField::AsString() const {
    AccessError("String");
}
void TField::SetAsString(std::string_view) {
    AccessError("String");
}
int32_t TField::AsInteger() const {
    AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
    AccessError("Integer");
}
int64_t TField::AsLargeInt() const {
    AccessError("LargeInt");
}
void TField::SetAsLargeInt(int64_t) {
    AccessError("LargeInt");
}
double TField::AsFloat() const {
    AccessError("Float");
}
void TField::SetAsFloat(double) {
    AccessError("Float");
}
bool TField::AsBoolean() const {
    AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
    AccessError("Boolean");
}
TDateTime TField::AsDateTime() const {
    AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
    AccessError("DateTime");
}
TCurrency TField::AsCurrency() const {
    AccessError("Currency");
}
void TField::SetAsCurrency(TCurrency) {
    AccessError("Currency");
}
TVariant TField::Value() const {
    AccessError("Variant");
}

// Dispatches on the variant's alternative: an int64 goes through SetAsLargeInt, even one built
// from an int32; a string alternative reaches the last branch, SetAsString.
void TField::SetValue(const TVariant& value) {
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                Clear();
            else if constexpr (std::is_same_v<T, bool>)
                SetAsBoolean(v);
            else if constexpr (std::is_same_v<T, int64_t>)
                SetAsLargeInt(v);
            else if constexpr (std::is_same_v<T, double>)
                SetAsFloat(v);
            else if constexpr (std::is_same_v<T, TCurrency>)
                SetAsCurrency(v);
            else if constexpr (std::is_same_v<T, TDateTime>)
                SetAsDateTime(v);
            else
                SetAsString(v);
        },
        value.Storage());
}

// The base shows AsString unchanged, so a kind without a string accessor raises the String access
// error here too.
std::string TField::DisplayText() const {
    return AsString();
}

// Value() is read while old_value holds the dataset in dsOldValue, so it comes from the buffer
// that state selects rather than the edited one.
TVariant TField::OldValue() const {
    TDataSet& dataset = RequireDataSet();
    TDataSet::TTempState old_value(dataset, dsOldValue);
    return Value();
}

// Null gives empty text; currency and date-time alternatives are formatted from their scaled and
// stored numbers.
std::string TField::VariantText(const TVariant& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, bool>)
                return BooleanToText(v);
            else if constexpr (std::is_same_v<T, int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return FloatToText(v);
            else if constexpr (std::is_same_v<T, TCurrency>)
                return CurrencyToText(v.scaled);
            else if constexpr (std::is_same_v<T, TDateTime>)
                return DateTimeToText(v.stored);
            else
                return v;
        },
        value.Storage());
}

// ---------------------------------------------------------------- Factory and list

std::unique_ptr<TField> CreateFieldForType(
    std::string field_name, TFieldType data_type, int32_t size) {
    // Each enumerator has a case; the four string types share TStringField and keep their own
    // type, and Size is passed only to the string, BCD, bytes and varbytes kinds.
    switch (data_type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
        return std::make_unique<TStringField>(std::move(field_name), size, data_type);
    case ftSmallint:
        return std::make_unique<TSmallintField>(std::move(field_name));
    case ftInteger:
        return std::make_unique<TIntegerField>(std::move(field_name));
    case ftWord:
        return std::make_unique<TWordField>(std::move(field_name));
    case ftAutoInc:
        return std::make_unique<TAutoIncField>(std::move(field_name));
    case ftLargeint:
        return std::make_unique<TLargeintField>(std::move(field_name));
    case ftBoolean:
        return std::make_unique<TBooleanField>(std::move(field_name));
    case ftFloat:
        return std::make_unique<TFloatField>(std::move(field_name));
    case ftCurrency:
        return std::make_unique<TCurrencyField>(std::move(field_name));
    case ftBCD:
        return std::make_unique<TBCDField>(std::move(field_name), size);
    case ftDate:
        return std::make_unique<TDateField>(std::move(field_name));
    case ftTime:
        return std::make_unique<TTimeField>(std::move(field_name));
    case ftDateTime:
        return std::make_unique<TDateTimeField>(std::move(field_name));
    case ftBytes:
        return std::make_unique<TBytesField>(std::move(field_name), size);
    case ftVarBytes:
        return std::make_unique<TVarBytesField>(std::move(field_name), size);
    case ftMemo:
        return std::make_unique<TMemoField>(std::move(field_name));
    case ftGraphic:
        return std::make_unique<TGraphicField>(std::move(field_name));
    case ftBlob:
    case ftFmtMemo:
        return std::make_unique<TBlobField>(std::move(field_name), data_type);
    // These types have no field class, so callers must handle a nullptr result.
    case ftUnknown:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
        return nullptr;
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

// A linear scan in field order; with two names equal apart from case, the first one wins.
TField* TFields::FindField(std::string_view name) const {
    for (const auto& field : fields_) {
        if (SameFieldName(field->FieldName(), name))
            return field.get();
    }
    return nullptr;
}

// The error names the text the caller asked for, not a stored field name.
TField& TFields::FieldByName(std::string_view name) const {
    TField* field = FindField(name);
    if (field == nullptr)
        DatabaseErrorFmt(kFieldNotFound, { name });
    return *field;
}

} // namespace zolvek
