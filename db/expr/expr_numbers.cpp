// Numbers across the numeric types: the TNumber form (integers, floats, packed decimals as a
// 128-bit mantissa and a scale), loading and storing it from a node's value, comparing, rescaling
// and rounding decimals, and the calendar limits of dates, times and timestamps.
#include "db/expr/expr_eval_internal.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/expr/expr_verifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zolvek {

using namespace engine_types;
using namespace eval_internal;

namespace {

using u128 = unsigned __int128;

// This builds an exact power of ten by repeated multiplication. Rescale calls it only with n no
// larger than kMaxDecimalDigits.
i128 Pow10(int n) {
    i128 result = 1;
    for (int i = 0; i < n; ++i)
        result *= 10;
    return result;
}

// Digits are read most significant first, the high nibble of each byte before the low one. The low
// six bits of sign_scale give the scale and bit 0x80 the sign. Precision 3, bytes 0x12 0x30 and
// scale 1 give 123 at scale 1, that is 12.3. A nibble above 9, or more digits than i128 holds,
// makes the value unreadable.
bool DecimalFromBcd(const std::vector<uint8_t>& value, i128& m, int& scale) {
    if (value.size() < kBcdValueSize)
        return false;
    TBcd bcd;
    LoadBcd(value.data(), bcd);
    int precision = bcd.precision;
    int places = bcd.sign_scale & 0x3F;
    if (precision > 64 || places > 63)
        return false;
    i128 result = 0;
    for (int i = 0; i < precision; ++i) {
        uint8_t byte = bcd.fraction[i / 2];
        int digit = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        if (digit > 9)
            return false;
        if (__builtin_mul_overflow(result, i128(10), &result)
            || __builtin_add_overflow(result, i128(digit), &result))
            return false;
    }
    m = (bcd.sign_scale & 0x80) ? -result : result;
    scale = places;
    return true;
}

bool DecimalToBcd(i128 m, int scale, uint8_t* out) {
    if (scale < 0 || scale > 63)
        return false;
    TBcd bcd;
    // The magnitude is taken in unsigned arithmetic so that the i128 minimum negates without
    // overflow.
    u128 magnitude = m < 0 ? u128(0) - u128(m) : u128(m);
    char digits[64];
    int count = 0;
    while (magnitude != 0) {
        if (count >= 64)
            return false;
        digits[count++] = char(magnitude % 10);
        magnitude /= 10;
    }
    // Zero is stored with no digits at all, keeping its scale.
    if (count == 0) {
        bcd.precision = 0;
        bcd.sign_scale = uint8_t(scale);
        StoreBcd(out, bcd);
        return true;
    }
    // Leading zeros are added until there are at least as many digits as places, so 0.05 (mantissa
    // 5, scale 2) is stored as the two digits 0 and 5.
    while (count < scale)
        digits[count++] = 0;
    if (count > 64)
        return false;
    bcd.precision = uint8_t(count);
    bcd.sign_scale = uint8_t(scale | (m < 0 ? 0x80 : 0));
    // digits holds the least significant digit first, so it is read backwards to pack the most
    // significant digit into the first high nibble.
    for (int i = 0; i < count; ++i) {
        uint8_t digit = uint8_t(digits[count - 1 - i]);
        if (i % 2 == 0)
            bcd.fraction[i / 2] = uint8_t(digit << 4);
        else
            bcd.fraction[i / 2] |= digit;
    }
    StoreBcd(out, bcd);
    return true;
}

} // namespace

namespace eval_internal {

long double Pow10L(int n) {
    return std::pow(10.0L, n);
}

// Moves a decimal mantissa from one scale to another, rounding half away from zero when
// digits are dropped (or truncating with `truncate`); false on overflow.
bool Rescale(i128 m, int from, int to, i128& out, bool truncate) {
    if (to == from) {
        out = m;
        return true;
    }
    if (to > from) {
        if (m == 0) {
            out = 0;
            return true;
        }
        // Scaling up is the only direction that can fail, by overflowing i128; scaling down always
        // succeeds.
        if (to - from > kMaxDecimalDigits)
            return false;
        return !__builtin_mul_overflow(m, Pow10(to - from), &out);
    }
    // Dropping more digits than a mantissa can hold leaves 0, with no rounding.
    if (from - to > kMaxDecimalDigits) {
        out = 0;
        return true;
    }
    i128 divisor = Pow10(from - to);
    i128 quotient = m / divisor;
    i128 remainder = m % divisor;
    // Rounding is half away from zero: twice the dropped remainder's magnitude is compared with
    // the divisor. For -125 from scale 2 to 1, the quotient is -12 and the remainder -5; since 10
    // >= 10, the result moves to -13.
    if (!truncate) {
        i128 twice = remainder < 0 ? -remainder * 2 : remainder * 2;
        if (twice >= divisor)
            quotient += m < 0 ? -1 : 1;
    }
    out = quotient;
    return true;
}

long double ToLongDouble(const TNumber& n) {
    switch (n.kind) {
    case TNumber::kInteger:
        return n.integer;
    case TNumber::kFloat:
        return n.real;
    default:
        return (long double)n.mantissa / Pow10L(n.scale);
    }
}

bool ToDecimal(const TNumber& n, int scale, i128& out, bool truncate) {
    switch (n.kind) {
    case TNumber::kInteger:
        return Rescale(n.integer, 0, scale, out);
    case TNumber::kDecimal:
        return Rescale(n.mantissa, n.scale, scale, out, truncate);
    default: {
        long double scaled = (long double)n.real * Pow10L(scale);
        scaled = truncate ? std::trunc(scaled) : std::round(scaled);
        // The 1e37 limit keeps the rounded value inside i128's range before the cast.
        if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e37L)
            return false;
        out = i128(scaled);
        return true;
    }
    }
}

// An integer value of a number, truncated toward zero; false when outside int64.
bool ToInteger(const TNumber& n, int64_t& out) {
    switch (n.kind) {
    case TNumber::kInteger:
        out = n.integer;
        return true;
    case TNumber::kDecimal: {
        i128 whole = 0;
        // Truncating a decimal to scale 0 only divides, so its result needs no check.
        Rescale(n.mantissa, n.scale, 0, whole, true);
        if (whole > i128(std::numeric_limits<int64_t>::max())
            || whole < i128(std::numeric_limits<int64_t>::min()))
            return false;
        out = int64_t(whole);
        return true;
    }
    default: {
        double whole = std::trunc(n.real);
        // 2^63 is the first double past int64, so it is excluded while -2^63 is kept.
        if (!std::isfinite(whole) || whole >= 9223372036854775808.0
            || whole < -9223372036854775808.0)
            return false;
        out = int64_t(whole);
        return true;
    }
    }
}

// Splits a timestamp into its day number and milliseconds; false outside the calendar.
bool SplitTimestamp(double stored, int32_t& day, int32_t& ms) {
    if (!std::isfinite(stored))
        return false;
    // Flooring keeps the milliseconds of the day non-negative, and the clamp guards them against
    // rounding in large doubles. For example, 3 × kMsPerDay32 + 500 splits into day 3 and 500 ms.
    double days = std::floor(stored / double(kMsPerDay32));
    if (days < 1 || days > kLastDayNumber)
        return false;
    day = int32_t(days);
    ms = int32_t(stored - days * double(kMsPerDay32));
    ms = std::clamp(ms, 0, kMsPerDay32 - 1);
    return true;
}

bool ValidDay(int64_t day) {
    return day >= 1 && day <= kLastDayNumber;
}

bool ValidTime(int64_t ms) {
    return ms >= 0 && ms < kMsPerDay32;
}

} // namespace eval_internal

bool LoadNumber(const TExpToken& node, TNumber& number) {
    // A value shorter than its type's fixed size cannot be read and is treated like NULL.
    if (node.IsNull || node.Value.size() < FixedValueSize(node.DataType))
        return false;
    const uint8_t* value = node.Value.data();
    // The reset clears any earlier kind and fields; the integer cases write only number.integer.
    number = TNumber {};
    switch (node.DataType) {
    case ftBoolean:
        number.integer = LoadU16(value) != 0;
        return true;
    case ftSmallInt:
        number.integer = LoadI16(value);
        return true;
    case ftWord:
        number.integer = LoadU16(value);
        return true;
    case ftInteger:
    // Dates and times load as their integer day number and milliseconds.
    case ftDate:
    case ftTime:
        number.integer = LoadI32(value);
        return true;
    case ftLargeInt:
        number.integer = LoadI64(value);
        return true;
    case ftFloat:
    case ftTimestamp:
        number.kind = TNumber::kFloat;
        number.real = LoadDouble(value);
        // A stored infinity or NaN counts as unreadable.
        return std::isfinite(number.real);
    case ftBcd:
        number.kind = TNumber::kDecimal;
        return DecimalFromBcd(node.Value, number.mantissa, number.scale);
    default:
        return false;
    }
}

bool StoreNumber(TExpToken& node, const TNumber& number) {
    uint8_t type = node.DataType;
    uint32_t size = FixedValueSize(type);
    // The value is rebuilt at the fixed size of the node's own type, whatever kind the number has.
    node.Value.assign(size, 0);
    bool ok = false;
    int64_t low = 0, high = 0;
    if (type == ftBoolean) {
        StoreU16(node.Value.data(), ToLongDouble(number) != 0 ? 1 : 0);
        ok = true;
    } else if (IntegerValueRange(type, low, high)) {
        int64_t value = 0;
        if (ToInteger(number, value) && value >= low && value <= high) {
            ok = true;
            if (type == ftSmallInt)
                StoreI16(node.Value.data(), int16_t(value));
            else if (type == ftWord)
                StoreU16(node.Value.data(), uint16_t(value));
            else if (type == ftLargeInt)
                StoreI64(node.Value.data(), value);
            else
                StoreI32(node.Value.data(), int32_t(value));
        }
    } else if (type == ftFloat || type == ftTimestamp) {
        double value = double(ToLongDouble(number));
        // Integers and floats convert directly; only decimals go through the long double division.
        if (number.kind == TNumber::kInteger)
            value = double(number.integer);
        else if (number.kind == TNumber::kFloat)
            value = number.real;
        if (std::isfinite(value)) {
            StoreDouble(node.Value.data(), value);
            ok = true;
        }
    } else if (type == ftBcd) {
        i128 m = 0;
        // A decimal is first rounded to node.Scale, then packed.
        ok = ToDecimal(number, node.Scale, m) && DecimalToBcd(m, node.Scale, node.Value.data());
    }
    // On any failure the node becomes NULL with zeroed bytes, and false is returned.
    node.IsNull = !ok;
    if (!ok)
        std::fill(node.Value.begin(), node.Value.end(), uint8_t(0));
    return ok;
}

int CompareNumbers(const TNumber& a, const TNumber& b) {
    if (a.kind == TNumber::kInteger && b.kind == TNumber::kInteger)
        return a.integer < b.integer ? -1 : a.integer > b.integer;
    // Without floats, both sides move exactly to the larger scale, so 1.5 against 2 compares 15
    // with 20. If that overflows, the long double comparison below decides.
    if (a.kind != TNumber::kFloat && b.kind != TNumber::kFloat) {
        int sa = a.kind == TNumber::kDecimal ? a.scale : 0;
        int sb = b.kind == TNumber::kDecimal ? b.scale : 0;
        int common = std::max(sa, sb);
        i128 x = 0, y = 0;
        if (ToDecimal(a, common, x) && ToDecimal(b, common, y))
            return x < y ? -1 : x > y;
    }
    long double x = ToLongDouble(a);
    long double y = ToLongDouble(b);
    return x < y ? -1 : x > y;
}

} // namespace zolvek
