// TStringField: a fixed-size text of the record encoding, and its conversions from and to the
// other kinds (integers, floats, booleans, dates, currency) with the texts they refuse.
#include "db/dataset/fields.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/dataset/dataset.h"
#include "db/dataset/dataset_errors.h"
#include "db/dataset/fields_internal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace zolvek {

TStringField::TStringField(std::string field_name, int32_t size, TFieldType data_type)
    : TField(std::move(field_name), data_type, size) { }

std::string TStringField::AsString() const {
    std::string value(size_t(DataSize()), '\0');
    if (!GetData(reinterpret_cast<uint8_t*>(value.data())))
        return {};
    // The stored text is zero-padded, so it ends at the first zero byte, which strlen finds. A
    // failed GetData gives empty text.
    value.resize(std::strlen(value.c_str()));
    return value;
}

void TStringField::SetAsString(std::string_view value) {
    // The field holds at most Size characters; a longer text is cut.
    std::string native(size_t(DataSize()), '\0');
    size_t length = std::min(value.size(), size_t(Size()));
    std::memcpy(native.data(), value.data(), length);
    SetData(reinterpret_cast<const uint8_t*>(native.data()));
}

int32_t TStringField::AsInteger() const {
    std::string text = AsString();
    int64_t value = 0;
    // The parse uses the int32 limits, so text out of that range fails here. The error names the
    // field's text.
    if (!TryTextToInteger(
            text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value))
        InvalidText(kInvalidInteger, text);
    return int32_t(value);
}

void TStringField::SetAsInteger(int32_t value) {
    // The number's text goes through SetAsString and is cut to Size like any text. -1234567 in a
    // field of Size 4 keeps "-123".
    SetAsString(std::to_string(value));
}

int64_t TStringField::AsLargeInt() const {
    std::string text = AsString();
    int64_t value = 0;
    if (!TryTextToInteger(
            text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value))
        InvalidText(kInvalidInteger, text);
    return value;
}

void TStringField::SetAsLargeInt(int64_t value) {
    SetAsString(std::to_string(value));
}

double TStringField::AsFloat() const {
    std::string text = AsString();
    double value = 0;
    if (!TryTextToFloat(text, value))
        InvalidText(kInvalidFloat, text);
    return value;
}

void TStringField::SetAsFloat(double value) {
    // Infinities and NaN raise ValueError rather than being written as text.
    if (!std::isfinite(value))
        ValueError();
    SetAsString(FloatToText(value));
}

bool TStringField::AsBoolean() const {
    std::string text = AsString();
    bool value = false;
    if (!TryTextToBoolean(text, value))
        InvalidText(kInvalidBoolean, text);
    return value;
}

void TStringField::SetAsBoolean(bool value) {
    SetAsString(BooleanToText(value));
}

TDateTime TStringField::AsDateTime() const {
    std::string text = AsString();
    double stored = 0;
    if (!TryTextToDateTime(text, stored))
        InvalidText(kInvalidDateTime, text);
    return TDateTime { stored };
}

void TStringField::SetAsDateTime(TDateTime value) {
    int32_t day = 0;
    int32_t ms = 0;
    // SplitDateTime only checks that the value is a valid timestamp before it is formatted.
    if (!SplitDateTime(value.stored, day, ms))
        ValueError();
    SetAsString(DateTimeToText(value.stored));
}

TCurrency TStringField::AsCurrency() const {
    std::string text = AsString();
    int64_t scaled = 0;
    // Currency text is read by the BCD parser into the scaled form.
    if (!TryTextToBCD(text, scaled))
        InvalidText(kInvalidBcd, text);
    return TCurrency { scaled };
}

void TStringField::SetAsCurrency(TCurrency value) {
    SetAsString(CurrencyToText(value.scaled));
}

TVariant TStringField::Value() const {
    // Null gives an empty variant; otherwise the variant holds the text AsString reads.
    if (IsNull())
        return {};
    return TVariant(AsString());
}

} // namespace zolvek
