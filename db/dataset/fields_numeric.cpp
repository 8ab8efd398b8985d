// The numeric fields: the integer kinds (integer, smallint, word, autoinc, largeint), float and
// currency, BCD, and boolean, with their range checks and the roundings between them.
#include "db/dataset/fields.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/dataset/dataset.h"
#include "db/dataset/dataset_errors.h"
#include "db/dataset/fields_internal.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zolvek {

namespace {

// Doubles whose rounding fits int64 without overflow.
constexpr double kInt64Limit = 9.2e18;

bool RoundToInt64(double value, int64_t& result) {
    if (!std::isfinite(value) || value < -kInt64Limit || value > kInt64Limit)
        return false;
    // std::llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN, infinities
    // and values beyond plus or minus kInt64Limit give false instead.
    result = std::llround(value);
    return true;
}

bool FloatToCurrency(double value, TCurrency& result) {
    int64_t scaled = 0;
    // Currency holds the value times 10000. For 1.23456 the scaled 12345.6 rounds to 12346, that
    // is 1.2346.
    if (!RoundToInt64(value * 10000.0, scaled))
        return false;
    result.scaled = scaled;
    return true;
}

double CurrencyToFloat(TCurrency value) {
    return double(value.scaled) / 10000.0;
}

// Currency to an integer, rounding half away from zero.
int64_t CurrencyToInteger(TCurrency value) {
    // Division and % truncate toward zero, so rest keeps the sign of scaled. For 15000: whole 1,
    // rest 5000, result 2. For -15000: whole -1, rest -5000, result -2. For 12345: result 1.
    int64_t whole = value.scaled / 10000;
    int64_t rest = value.scaled % 10000;
    if (rest >= 5000)
        ++whole;
    else if (rest <= -5000)
        --whole;
    return whole;
}

bool IntegerToCurrency(int64_t value, TCurrency& result) {
    // The bound keeps value * 10000 inside int64.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
    if (value > kLimit || value < -kLimit)
        return false;
    result.scaled = value * 10000;
    return true;
}

} // namespace

TIntegerField::TIntegerField(std::string field_name)
    : TIntegerField(std::move(field_name), ftInteger, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max()) { }

// min_value_ and max_value_ are the range WriteChecked enforces for this kind. The storage width
// comes from the kind's own ReadValue and WriteValue.
TIntegerField::TIntegerField(
    std::string field_name, TFieldType data_type, int64_t min_value, int64_t max_value)
    : TField(std::move(field_name), data_type, 0)
    , min_value_(min_value)
    , max_value_(max_value) { }

// Integer layout: four signed bytes. Smallint, word and largeint define their own pair; autoinc
// uses this one.
bool TIntegerField::ReadValue(int64_t& value) const {
    uint8_t native[4];
    if (!GetData(native))
        return false;
    value = LoadI32(native);
    return true;
}

void TIntegerField::WriteValue(int64_t value) {
    uint8_t native[4];
    // The int32_t cast would wrap a value outside int32. WriteChecked checks the range before it
    // gets here.
    StoreI32(native, int32_t(value));
    SetData(native);
}

void TIntegerField::WriteChecked(int64_t value) {
    // Every setter of this class ends here, so the range check always comes before the narrowing
    // store.
    CheckRange(value, min_value_, max_value_);
    WriteValue(value);
}

std::string TIntegerField::AsString() const {
    int64_t value = 0;
    return ReadValue(value) ? std::to_string(value) : std::string();
}

void TIntegerField::SetAsString(std::string_view value) {
    if (value.empty())
        return Clear();
    int64_t parsed = 0;
    // Parsing takes the full int64 range and leaves the field's own limits to WriteChecked. For
    // example, "70000" parses for a smallint and then meets CheckRange against 32767.
    if (!TryTextToInteger(value, std::numeric_limits<int64_t>::min(),
            std::numeric_limits<int64_t>::max(), parsed))
        InvalidText(kInvalidInteger, value);
    WriteChecked(parsed);
}

int32_t TIntegerField::AsInteger() const {
    int64_t value = 0;
    // Null reads as 0. The cast is exact for the 32-bit and 16-bit kinds; TLargeintField defines
    // its own AsInteger with a range check.
    return ReadValue(value) ? int32_t(value) : 0;
}

void TIntegerField::SetAsInteger(int32_t value) {
    WriteChecked(value);
}

int64_t TIntegerField::AsLargeInt() const {
    int64_t value = 0;
    return ReadValue(value) ? value : 0;
}

void TIntegerField::SetAsLargeInt(int64_t value) {
    WriteChecked(value);
}

double TIntegerField::AsFloat() const {
    return double(AsLargeInt());
}

void TIntegerField::SetAsFloat(double value) {
    int64_t rounded = 0;
    // Rounds half away from zero before the range check, so 2.5 stores 3. NaN, infinities and
    // magnitudes past kInt64Limit raise ValueError.
    if (!RoundToInt64(value, rounded))
        ValueError();
    WriteChecked(rounded);
}

TCurrency TIntegerField::AsCurrency() const {
    TCurrency result;
    // A null field reads as 0 and so as zero currency. The conversion fails only beyond int64 max
    // / 10000, which only largeint values can reach.
    if (!IntegerToCurrency(AsLargeInt(), result))
        ValueError();
    return result;
}

void TIntegerField::SetAsCurrency(TCurrency value) {
    // Currency 1.5 (scaled 15000) stores 2, and the rounded value still passes the range check.
    WriteChecked(CurrencyToInteger(value));
}

TVariant TIntegerField::Value() const {
    int64_t value = 0;
    if (!ReadValue(value))
        return {};
    return TVariant(value);
}

// Smallint: two signed bytes with range -32768..32767.
TSmallintField::TSmallintField(std::string field_name)
    : TIntegerField(std::move(field_name), ftSmallint, -32768, 32767) { }

bool TSmallintField::ReadValue(int64_t& value) const {
    uint8_t native[2];
    if (!GetData(native))
        return false;
    value = LoadI16(native);
    return true;
}

void TSmallintField::WriteValue(int64_t value) {
    uint8_t native[2];
    StoreI16(native, int16_t(value));
    SetData(native);
}

// Word: two unsigned bytes with range 0..65535, read without sign.
TWordField::TWordField(std::string field_name)
    : TIntegerField(std::move(field_name), ftWord, 0, 65535) { }

bool TWordField::ReadValue(int64_t& value) const {
    uint8_t native[2];
    if (!GetData(native))
        return false;
    value = LoadU16(native);
    return true;
}

void TWordField::WriteValue(int64_t value) {
    uint8_t native[2];
    StoreU16(native, uint16_t(value));
    SetData(native);
}

// Autoinc keeps the integer layout and range; only its field type differs.
TAutoIncField::TAutoIncField(std::string field_name)
    : TIntegerField(std::move(field_name), ftAutoInc, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max()) { }

// Largeint: eight bytes with the full int64 range, so every int64 lies inside it.
TLargeintField::TLargeintField(std::string field_name)
    : TIntegerField(std::move(field_name), ftLargeint, std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max()) { }

int32_t TLargeintField::AsInteger() const {
    int64_t value = AsLargeInt();
    // Here a value outside int32 goes to CheckRange instead of being cut by the cast.
    CheckRange(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return int32_t(value);
}

bool TLargeintField::ReadValue(int64_t& value) const {
    uint8_t native[8];
    if (!GetData(native))
        return false;
    value = LoadI64(native);
    return true;
}

void TLargeintField::WriteValue(int64_t value) {
    uint8_t native[8];
    StoreI64(native, value);
    SetData(native);
}

// ---------------------------------------------------------------- Float and currency

TFloatField::TFloatField(std::string field_name)
    : TFloatField(std::move(field_name), ftFloat) { }

TFloatField::TFloatField(std::string field_name, TFieldType data_type)
    : TField(std::move(field_name), data_type, 0) { }

double TFloatField::AsFloat() const {
    uint8_t native[8];
    // Eight bytes holding a double; a null field reads as 0.0.
    return GetData(native) ? LoadDouble(native) : 0.0;
}

void TFloatField::SetAsFloat(double value) {
    // NaN and infinities are refused, so nothing written through this setter is non-finite.
    if (!std::isfinite(value))
        ValueError();
    uint8_t native[8];
    StoreDouble(native, value);
    SetData(native);
}

std::string TFloatField::AsString() const {
    return IsNull() ? std::string() : FloatToText(AsFloat());
}

void TFloatField::SetAsString(std::string_view value) {
    if (value.empty())
        return Clear();
    double parsed = 0;
    if (!TryTextToFloat(value, parsed))
        InvalidText(kInvalidFloat, value);
    SetAsFloat(parsed);
}

int32_t TFloatField::AsInteger() const {
    // Goes through AsLargeInt, so the double is rounded half away from zero before the int32
    // check; 2.5 gives 3.
    int64_t value = AsLargeInt();
    CheckRange(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return int32_t(value);
}

void TFloatField::SetAsInteger(int32_t value) {
    SetAsFloat(double(value));
}

int64_t TFloatField::AsLargeInt() const {
    int64_t value = 0;
    // A double that is NaN or beyond plus or minus kInt64Limit raises ValueError rather than
    // wrapping. A null field reads 0.0 and so gives 0.
    if (!RoundToInt64(AsFloat(), value))
        ValueError();
    return value;
}

void TFloatField::SetAsLargeInt(int64_t value) {
    SetAsFloat(double(value));
}

TCurrency TFloatField::AsCurrency() const {
    TCurrency value;
    if (!FloatToCurrency(AsFloat(), value))
        ValueError();
    return value;
}

void TFloatField::SetAsCurrency(TCurrency value) {
    // The scaled value is divided by 10000, so scaled 12345 stores 1.2345.
    SetAsFloat(CurrencyToFloat(value));
}

TVariant TFloatField::Value() const {
    if (IsNull())
        return {};
    return TVariant(AsFloat());
}

// The currency field stores a double exactly as TFloatField does; only its field type differs.
TCurrencyField::TCurrencyField(std::string field_name)
    : TFloatField(std::move(field_name), ftCurrency) { }

// ---------------------------------------------------------------- BCD

TBCDField::TBCDField(std::string field_name, int32_t size)
    : TField(std::move(field_name), ftBCD, size) { }

int32_t TBCDField::DataSize() const {
    // The record space is kBcdSize bytes whatever Size is. Size serves instead as the number of
    // decimal places.
    return int32_t(kBcdSize);
}

TCurrency TBCDField::AsCurrency() const {
    uint8_t native[kBcdSize];
    // A null field gives zero currency. A BCD that BcdToCurrency can't turn into the scaled form
    // raises ValueError.
    if (!GetData(native))
        return {};
    TBcd bcd;
    LoadBcd(native, bcd);
    TCurrency value;
    if (!BcdToCurrency(bcd, value.scaled))
        ValueError();
    return value;
}

void TBCDField::SetAsCurrency(TCurrency value) {
    // Size gives the decimal places kept, clamped to 0..4 because currency carries four. Size 6
    // gives 4; Size 2 gives 2.
    int places = std::clamp(Size(), 0, 4);
    uint8_t native[kBcdSize];
    StoreBcd(native, CurrencyToBcd(value.scaled, places));
    SetData(native);
}

std::string TBCDField::AsString() const {
    return IsNull() ? std::string() : CurrencyToText(AsCurrency().scaled);
}

void TBCDField::SetAsString(std::string_view value) {
    if (value.empty())
        return Clear();
    int64_t scaled = 0;
    // TryTextToBCD reads the text straight into the scaled currency form, which is then written
    // like any currency value.
    if (!TryTextToBCD(value, scaled))
        InvalidText(kInvalidBcd, value);
    SetAsCurrency(TCurrency { scaled });
}

int32_t TBCDField::AsInteger() const {
    int64_t value = AsLargeInt();
    CheckRange(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return int32_t(value);
}

void TBCDField::SetAsInteger(int32_t value) {
    SetAsLargeInt(value);
}

int64_t TBCDField::AsLargeInt() const {
    // Rounds the currency half away from zero, so 2.5 gives 3.
    return CurrencyToInteger(AsCurrency());
}

void TBCDField::SetAsLargeInt(int64_t value) {
    TCurrency currency;
    if (!IntegerToCurrency(value, currency))
        ValueError();
    SetAsCurrency(currency);
}

double TBCDField::AsFloat() const {
    return CurrencyToFloat(AsCurrency());
}

void TBCDField::SetAsFloat(double value) {
    TCurrency currency;
    // The double is scaled by 10000 and rounded. Digits past the fourth place are lost before the
    // places from Size apply.
    if (!FloatToCurrency(value, currency))
        ValueError();
    SetAsCurrency(currency);
}

TVariant TBCDField::Value() const {
    if (IsNull())
        return {};
    return TVariant(AsCurrency());
}

// ---------------------------------------------------------------- Boolean

TBooleanField::TBooleanField(std::string field_name)
    : TField(std::move(field_name), ftBoolean, 0) { }

bool TBooleanField::AsBoolean() const {
    uint8_t native[2];
    // Two bytes: any nonzero value reads true, and a null field reads false.
    return GetData(native) && LoadU16(native) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    uint8_t native[2];
    // Writes 1 or 0.
    StoreU16(native, value ? 1 : 0);
    SetData(native);
}

std::string TBooleanField::AsString() const {
    return IsNull() ? std::string() : BooleanToText(AsBoolean());
}

void TBooleanField::SetAsString(std::string_view value) {
    if (value.empty())
        return Clear();
    bool parsed = false;
    if (!TryTextToBoolean(value, parsed))
        InvalidText(kInvalidBoolean, value);
    SetAsBoolean(parsed);
}

TVariant TBooleanField::Value() const {
    if (IsNull())
        return {};
    return TVariant(AsBoolean());
}

} // namespace zolvek
