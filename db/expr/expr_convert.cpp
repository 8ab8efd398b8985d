// Conversions between value types (CAST and the implicit conversions of binding): the text form
// of every value, reading a text as a number, date, time, timestamp or boolean, and moving a
// number between numeric types.
#include "db/expr/expr_eval_internal.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/expr/expr_verifier.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace zolvek {

using namespace engine_types;
using namespace eval_internal;

namespace {

using u128 = unsigned __int128;

// Example: mantissa -1234 at scale 2 gives "-12.34". Mantissa 5 at scale 2 gives "0.05", because
// the loop runs until scale + 1 digits are written.
std::string DecimalText(i128 m, int scale) {
    u128 magnitude = m < 0 ? u128(0) - u128(m) : u128(m);
    // Digits from the last one, with the point after `scale` of them and at least one digit
    // before it.
    char reversed[96];
    size_t count = 0;
    int written = 0;
    do {
        if (written == scale && scale > 0)
            reversed[count++] = '.';
        reversed[count++] = char('0' + int(magnitude % 10));
        magnitude /= 10;
        ++written;
    } while (magnitude != 0 || written <= scale);
    if (m < 0)
        reversed[count++] = '-';
    std::string text;
    text.reserve(count);
    while (count > 0)
        text.push_back(reversed[--count]);
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    // Strips every byte up to 32, that is space and the control characters, from both ends.
    while (!text.empty() && uint8_t(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && uint8_t(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

// Accepts an optional sign, digits and at most one point. Anything else gives false, and so do no
// digit at all, overflow of the 128-bit mantissa or more than kMaxDecimalDigits decimals. Example:
// "12.5" at scale 2 reads as 125 with 1 decimal, and Rescale takes it from scale 1 to scale 2.
bool ParseDecimalText(std::string_view text, int scale, i128& out) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    i128 m = 0;
    int decimals = 0;
    bool dot = false;
    bool digit_seen = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        digit_seen = true;
        if (__builtin_mul_overflow(m, i128(10), &m) || __builtin_add_overflow(m, i128(c - '0'), &m))
            return false;
        if (dot)
            ++decimals;
        if (decimals > kMaxDecimalDigits)
            return false;
    }
    if (!digit_seen)
        return false;
    return Rescale(negative ? -m : m, decimals, scale, out);
}

// The text form of any value, for CAST to a text type; false when it has none.
bool ValueText(const TExpToken& from, std::string& text) {
    // Texts are taken as they stand; Bytes and VarBytes values are taken byte for byte as text.
    if (IsTextType(from.DataType) || from.DataType == ftBytes || from.DataType == ftVarBytes) {
        if (IsTextType(from.DataType))
            text.assign(from.TextValue());
        else
            text.assign(from.Value.begin(), from.Value.end());
        return true;
    }
    TNumber n;
    if (!LoadNumber(from, n))
        return false;
    // The formatting calls may throw. Any std::exception becomes false, which ConvertValue turns
    // into NULL.
    try {
        switch (from.DataType) {
        case ftBoolean:
            text = BooleanToText(n.integer != 0);
            return true;
        case ftDate:
            // A day or time outside its valid range has no text and gives false.
            if (!ValidDay(n.integer))
                return false;
            text = DateToText(int32_t(n.integer));
            return true;
        case ftTime:
            if (!ValidTime(n.integer))
                return false;
            text = TimeToText(int32_t(n.integer));
            return true;
        case ftTimestamp: {
            int32_t day = 0, ms = 0;
            // The split only checks that the timestamp is valid before it is formatted.
            if (!SplitTimestamp(n.real, day, ms))
                return false;
            text = DateTimeToText(n.real);
            return true;
        }
        case ftFloat:
            text = FloatToText(n.real);
            return true;
        case ftBcd:
            text = DecimalText(n.mantissa, n.scale);
            return true;
        // The remaining kinds print their integer value with std::to_string.
        default:
            text = std::to_string(n.integer);
            return true;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// Reads a text as a value of `to`'s type into `to`; false when it is not one.
bool TextToValue(std::string_view text, TExpToken& to) {
    // Blanks on both ends are trimmed first; a conversion that throws becomes false below.
    std::string owned(TrimBlanks(text));
    try {
        switch (to.DataType) {
        case ftBoolean:
            return SetInteger(to, TextToBoolean(owned) ? 1 : 0);
        case ftDate:
            return SetInteger(to, TextToDate(owned));
        case ftTime:
            return SetInteger(to, TextToTime(owned));
        case ftTimestamp: {
            TNumber n;
            n.kind = TNumber::kFloat;
            n.real = TextToDateTime(owned);
            return StoreNumber(to, n);
        }
        case ftFloat:
            return SetReal(to, TextToFloat(owned));
        case ftBcd: {
            TNumber n;
            n.kind = TNumber::kDecimal;
            n.scale = to.Scale;
            // The text is read at the target's scale, so "1.2" into scale 3 gives mantissa 1200.
            if (!ParseDecimalText(owned, to.Scale, n.mantissa))
                return false;
            return StoreNumber(to, n);
        }
        default: {
            std::string_view digits = owned;
            // std::from_chars takes a leading '-' but not '+', so a plus is dropped first. The
            // whole text must be consumed, so "12x" fails.
            if (!digits.empty() && digits[0] == '+')
                digits.remove_prefix(1);
            int64_t value = 0;
            auto [ptr, error]
                = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error != std::errc() || ptr != digits.data() + digits.size())
                return false;
            return SetInteger(to, value);
        }
        }
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void ConvertValue(const TExpToken& from, TExpToken& to) {
    uint8_t type = to.DataType;
    // The target type comes from to, and every branch leaves to holding either the converted value
    // or NULL. A NULL input or a zero type fills to.Value with zeros, at least one byte, and marks
    // it NULL.
    if (from.IsNull || type == 0) {
        to.Value.assign(std::max<uint32_t>(FixedValueSize(type), 1), 0);
        to.IsNull = true;
        return;
    }
    // Texts count as text except the graphic subtype and blobs of subtype 0. Bytes are Bytes,
    // VarBytes and blobs not of memo subtype.
    bool from_text = IsTextType(from.DataType) && from.SubType != stGraphic
        && !(from.DataType == ftBlob && from.SubType == 0);
    bool from_bytes = from.DataType == ftBytes || from.DataType == ftVarBytes
        || (from.DataType == ftBlob && from.SubType != stMemo);
    if (type == ftString || (type == ftBlob && to.SubType == stMemo)) {
        std::string text;
        if (!ValueText(from, text)) {
            SetNull(to);
            return;
        }
        // A String target keeps at most ValueSize - 1 characters. A text still longer than
        // kMaxComputedText gives NULL rather than being cut.
        if (type == ftString && to.ValueSize > 0 && text.size() > to.ValueSize - 1)
            text.resize(to.ValueSize - 1);
        if (text.size() > kMaxComputedText) {
            SetNull(to);
            return;
        }
        SetText(to, text);
        return;
    }
    if (type == ftBytes || type == ftVarBytes || type == ftBlob) {
        std::string bytes;
        if (!ValueText(from, bytes)) {
            SetNull(to);
            return;
        }
        // Bytes targets are padded with zeros or cut to ValueSize, VarBytes targets are only cut,
        // and blobs keep everything. An empty result counts as NULL.
        if (type == ftBytes) {
            bytes.resize(to.ValueSize, '\0');
        } else if (type == ftVarBytes && bytes.size() > to.ValueSize) {
            bytes.resize(to.ValueSize);
        }
        to.Value.assign(bytes.begin(), bytes.end());
        to.IsNull = bytes.empty();
        return;
    }
    if (from_text || from_bytes) {
        std::string_view text = from.TextValue();
        // Bytes read as text end at their first zero byte: the bytes '4', '2', 0, '7' read as
        // "42".
        if (from_bytes && !IsTextType(from.DataType))
            text = std::string_view(reinterpret_cast<const char*>(from.Value.data()),
                std::find(from.Value.begin(), from.Value.end(), 0) - from.Value.begin());
        if (!TextToValue(text, to))
            SetNull(to);
        return;
    }
    TNumber n;
    if (!LoadNumber(from, n)) {
        SetNull(to);
        return;
    }
    uint8_t source = from.DataType;
    if (source == ftTimestamp && (type == ftDate || type == ftTime)) {
        // A timestamp gives its date or its time of day.
        int32_t day = 0, ms = 0;
        // A timestamp that doesn't split gives NULL.
        if (SplitTimestamp(n.real, day, ms))
            SetInteger(to, type == ftDate ? day : ms);
        else
            SetNull(to);
        return;
    }
    switch (type) {
    case ftDate:
        // A time has no date, so time to date gives NULL; other numbers pass through StoreNumber.
        if (source == ftTime)
            SetNull(to);
        else
            StoreNumber(to, n);
        return;
    case ftTime: {
        if (source == ftDate) {
            SetInteger(to, 0); // a date's time of day is midnight
            return;
        }
        int64_t ms = 0;
        // A number becomes a time only as whole milliseconds within ValidTime, else NULL.
        if (ToInteger(n, ms) && ValidTime(ms))
            SetInteger(to, ms);
        else
            SetNull(to);
        return;
    }
    case ftTimestamp:
        // A date's day number times kMsPerDay32 gives the milliseconds of its midnight.
        if (source == ftDate)
            SetReal(to, double(n.integer) * kMsPerDay32);
        else
            StoreNumber(to, n);
        return;
    default:
        StoreNumber(to, n);
        return;
    }
}

} // namespace zolvek
