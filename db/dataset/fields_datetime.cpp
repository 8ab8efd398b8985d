// The date and time fields: timestamps, dates and times, stored as the record encoding keeps
// them, read and written as TDateTime, and their texts.
#include "db/dataset/fields.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/dataset/dataset.h"
#include "db/dataset/dataset_errors.h"
#include "db/dataset/fields_internal.h"

#include <cmath>
#include <cstring>

namespace zolvek {

TDateTimeField::TDateTimeField(std::string field_name)
    : TDateTimeField(std::move(field_name), ftDateTime) { }

TDateTimeField::TDateTimeField(std::string field_name, TFieldType data_type)
    : TField(std::move(field_name), data_type, 0) { }

// Timestamp layout: eight bytes holding the double as is. False when GetData fails; the readers
// below turn that into empty text, a zero TDateTime or a null variant.
bool TDateTimeField::ReadStored(double& stored) const {
    uint8_t native[8];
    if (!GetData(native))
        return false;
    stored = LoadDouble(native);
    return true;
}

void TDateTimeField::WriteStored(double stored) {
    int32_t day = 0;
    int32_t ms = 0;
    // SplitDateTime serves only as a check: the value must split and its day must lie in
    // 0..kMaxDayNumber, else ValueError. The double itself is stored unchanged.
    if (!SplitDateTime(stored, day, ms) || day < 0 || day > kMaxDayNumber)
        ValueError();
    uint8_t native[8];
    StoreDouble(native, stored);
    SetData(native);
}

std::string TDateTimeField::StoredToText(double stored) const {
    return DateTimeToText(stored);
}

bool TDateTimeField::TextToStored(std::string_view text, double& stored) const {
    return TryTextToDateTime(text, stored);
}

std::string_view TDateTimeField::InvalidTextMessage() const {
    return kInvalidDateTime;
}

// The shared conversions call ReadStored, WriteStored, StoredToText and TextToStored. TDateField
// and TTimeField define these for their own layouts, so these bodies serve all three kinds.
std::string TDateTimeField::AsString() const {
    double stored = 0;
    return ReadStored(stored) ? StoredToText(stored) : std::string();
}

void TDateTimeField::SetAsString(std::string_view value) {
    // An empty text clears the field instead of failing to parse.
    if (value.empty())
        return Clear();
    double stored = 0;
    if (!TextToStored(value, stored))
        InvalidText(InvalidTextMessage(), value);
    WriteStored(stored);
}

TDateTime TDateTimeField::AsDateTime() const {
    double stored = 0;
    return ReadStored(stored) ? TDateTime { stored } : TDateTime {};
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
    WriteStored(value.stored);
}

// A null field reads as the zero TDateTime, so AsFloat gives 0.
double TDateTimeField::AsFloat() const {
    return AsDateTime().stored;
}

void TDateTimeField::SetAsFloat(double value) {
    WriteStored(value);
}

TVariant TDateTimeField::Value() const {
    double stored = 0;
    if (!ReadStored(stored))
        return {};
    return TVariant(TDateTime { stored });
}

TDateField::TDateField(std::string field_name)
    : TDateTimeField(std::move(field_name), ftDate) { }

// Date layout: a 4-byte day number, multiplied by kMsPerDay on reading, so a date reads back as
// its midnight.
bool TDateField::ReadStored(double& stored) const {
    uint8_t native[4];
    if (!GetData(native))
        return false;
    stored = double(LoadI32(native)) * double(kMsPerDay);
    return true;
}

void TDateField::WriteStored(double stored) {
    int32_t day = 0;
    int32_t ms = 0;
    // Only the day is kept and the time of day is dropped. The lower bound here is kMinDayNumber,
    // not 0 as for timestamps.
    if (!SplitDateTime(stored, day, ms) || day < kMinDayNumber || day > kMaxDayNumber)
        ValueError();
    uint8_t native[4];
    StoreI32(native, day);
    SetData(native);
}

std::string TDateField::StoredToText(double stored) const {
    // The int32_t cast cuts the division toward zero. One and a half days' worth of milliseconds
    // gives day 1.
    return DateToText(int32_t(stored / double(kMsPerDay)));
}

bool TDateField::TextToStored(std::string_view text, double& stored) const {
    int32_t day = 0;
    if (!TryTextToDate(text, day))
        return false;
    stored = double(day) * double(kMsPerDay);
    return true;
}

std::string_view TDateField::InvalidTextMessage() const {
    return kInvalidDate;
}

TTimeField::TTimeField(std::string field_name)
    : TDateTimeField(std::move(field_name), ftTime) { }

// Time layout: a 4-byte count of milliseconds since midnight, read back with no day part.
bool TTimeField::ReadStored(double& stored) const {
    uint8_t native[4];
    if (!GetData(native))
        return false;
    stored = double(LoadI32(native));
    return true;
}

void TTimeField::WriteStored(double stored) {
    int32_t day = 0;
    int32_t ms = 0;
    // Only the time-of-day milliseconds of the split are stored; the day is dropped and its range
    // is not checked.
    if (!SplitDateTime(stored, day, ms))
        ValueError();
    uint8_t native[4];
    StoreI32(native, ms);
    SetData(native);
}

std::string TTimeField::StoredToText(double stored) const {
    return TimeToText(int32_t(stored));
}

bool TTimeField::TextToStored(std::string_view text, double& stored) const {
    int32_t ms = 0;
    if (!TryTextToTime(text, ms))
        return false;
    stored = double(ms);
    return true;
}

std::string_view TTimeField::InvalidTextMessage() const {
    return kInvalidTime;
}

} // namespace zolvek
