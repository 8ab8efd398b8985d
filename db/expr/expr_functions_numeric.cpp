// The date, time and numeric functions of the evaluator: EXTRACT, the current date and time,
// ABS, ROUND and TRUNC, MOD, CEILING and FLOOR, SIGN, PI, RAND, the parts of a number of
// milliseconds and the mathematical functions; expr_functions.cpp picks them by function code.
#include "db/expr/expr_eval_internal.h"

#include "db/base/value_text.h"

#include "db/expr/expr_verifier.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <random>

namespace zolvek {

using namespace engine_types;
using namespace eval_internal;

namespace {

// Each thread has its own engine, seeded once from std::random_device on first use, so RAND needs
// no lock and threads never share a sequence.
std::mt19937_64& RandomEngine() {
    thread_local std::mt19937_64 engine { std::random_device {}() };
    return engine;
}

} // namespace

// Dates and times.

// EXTRACT(part FROM a), the part being the function code.
void TEvaluator::EvalExtract(TExpToken& node) {
    // The function code names the part. Codes up to fnExtractDayOfYear are date parts. Codes from
    // fnExtractHour on are indexed as hour, minute, second and millisecond.
    uint8_t code = node.Op;
    TExpToken& a = *node.Args[0];
    Eval(a);
    TNumber n;
    if (!LoadNumber(a, n)) {
        SetNull(node);
        return;
    }
    int32_t day = 0, ms = 0;
    bool has_date = false;
    // A date is stored as a day number and a time as milliseconds since midnight. Any other type
    // is read as a timestamp in n.real, which SplitTimestamp divides into both.
    if (a.DataType == ftDate) {
        if (!ValidDay(n.integer)) {
            SetNull(node);
            return;
        }
        day = int32_t(n.integer);
        has_date = true;
    } else if (a.DataType == ftTime) {
        if (!ValidTime(n.integer)) {
            SetNull(node);
            return;
        }
        ms = int32_t(n.integer);
    } else {
        if (!SplitTimestamp(n.real, day, ms)) {
            SetNull(node);
            return;
        }
        has_date = true;
    }
    if (code <= fnExtractDayOfYear) {
        // A time has no date parts.
        if (!has_date) {
            SetNull(node);
            return;
        }
        int year = 0, month = 0, mday = 0;
        DecodeDate(day, year, month, mday);
        int day_of_week = (day - 1) % 7 + 1; // 1 January of year 1 was a Monday
        switch (code) {
        case fnExtractYear:
            SetInteger(node, year);
            return;
        case fnExtractMonth:
            SetInteger(node, month);
            return;
        case fnExtractDay:
            SetInteger(node, mday);
            return;
        case fnExtractDayOfWeek:
            SetInteger(node, day_of_week);
            return;
        case fnExtractDayOfYear:
            SetInteger(node, day - EncodeDate(year, 1, 1) + 1);
            return;
        default: { // WEEK: the week's Thursday decides the year it belongs to
            // Week days run from 1 (Monday) to 7, so this is the Thursday of the same Monday-based
            // week. If 1 January is a Friday (day_of_week 5), its Thursday is 31 December, so that
            // day belongs to a week of the year before.
            int32_t thursday = day - day_of_week + 4;
            if (!ValidDay(thursday)) {
                SetNull(node);
                return;
            }
            int thursday_year = 0, m = 0, d = 0;
            DecodeDate(thursday, thursday_year, m, d);
            // Weeks are counted within the Thursday's own year. A Thursday 0 to 6 days after 1
            // January gives week 1, and one 7 to 13 days after gives week 2.
            SetInteger(node, (thursday - EncodeDate(thursday_year, 1, 1)) / 7 + 1);
            return;
        }
        }
    }
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeTime(ms, hour, minute, second, millisecond);
    int parts[] = { hour, minute, second, millisecond };
    // A date reaches here with ms still 0, so its hour, minute, second and millisecond are all 0.
    SetInteger(node, parts[code - fnExtractHour]);
}

void TEvaluator::EvalCurrentDate(TExpToken& node) {
    int32_t day = 0, ms = 0;
    LocalNow(day, ms);
    SetInteger(node, day);
}

void TEvaluator::EvalCurrentTime(TExpToken& node) {
    int32_t day = 0, ms = 0;
    LocalNow(day, ms);
    SetInteger(node, ms);
}

void TEvaluator::EvalCurrentTimestamp(TExpToken& node) {
    int32_t day = 0, ms = 0;
    LocalNow(day, ms);
    // This uses the same layout that SplitTimestamp takes apart: the day number times kMsPerDay32
    // plus the milliseconds of the day, held as a double.
    SetReal(node, double(day) * kMsPerDay32 + ms);
}

// Numeric functions.

bool TEvaluator::EvalNumericArguments(TExpToken& node, TNumber& n) {
    for (auto& a : node.Args)
        Eval(*a);
    for (auto& a : node.Args) {
        if (a->IsNull) {
            SetNull(node);
            return false;
        }
    }
    // All arguments are evaluated and checked for NULL, but only the first is loaded into n;
    // callers load any second one themselves. With no arguments, as in PI or RAND(), n keeps its
    // default and the call succeeds. On false the node is already NULL.
    if (!node.Args.empty() && !LoadNumber(*node.Args[0], n)) {
        SetNull(node);
        return false;
    }
    return true;
}

void TEvaluator::EvalAbs(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    if (n.kind == TNumber::kInteger) {
        // The int64 minimum has no positive int64 counterpart, so its absolute value is NULL
        // rather than an overflow.
        if (n.integer == std::numeric_limits<int64_t>::min()) {
            SetNull(node);
            return;
        }
        n.integer = n.integer < 0 ? -n.integer : n.integer;
    } else if (n.kind == TNumber::kFloat) {
        n.real = std::fabs(n.real);
    } else {
        n.mantissa = n.mantissa < 0 ? -n.mantissa : n.mantissa;
    }
    // StoreNumber writes the result in the node's own data type, which gives NULL if it does not
    // fit there.
    StoreNumber(node, n);
}

// ROUND(a [TO n]) and TRUNC(a [TO n]).
void TEvaluator::EvalRoundOrTrunc(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    // places defaults to 0. A second argument is truncated to an integer, and one that cannot
    // become an int64 gives NULL.
    int64_t places = 0;
    if (node.Args.size() > 1) {
        TNumber p;
        if (!LoadNumber(*node.Args[1], p) || !ToInteger(p, places)) {
            SetNull(node);
            return;
        }
    }
    bool truncate = node.Op == fnTrunc;
    if (n.kind == TNumber::kFloat) {
        // Double exponents reach about ±308, so larger counts are clamped. With places 1, 1.25
        // scales to 12.5, std::round takes it away from zero to 13, and dividing gives 1.3. With
        // places -2, 1250 becomes 12.5, then 13, then 1300.
        places = std::clamp<int64_t>(places, -308, 308);
        long double factor = Pow10L(int(std::llabs(places)));
        long double x = n.real;
        long double scaled = places >= 0 ? x * factor : x / factor;
        // Above 1e30 the scaled value has no fractional digits left, so n is left unchanged.
        if (std::isfinite(scaled) && std::fabs(scaled) < 1e30L) {
            scaled = truncate ? std::trunc(scaled) : std::round(scaled);
            n.real = double(places >= 0 ? scaled / factor : scaled * factor);
        }
    } else if (n.kind == TNumber::kDecimal) {
        // A decimal keeps its scale: digits past keep are rounded or cut, then refilled with
        // zeros. keep never exceeds the scale, so asking for more places changes nothing.
        int keep = int(std::clamp<int64_t>(places, -kMaxDecimalDigits, n.scale));
        i128 reduced = 0;
        if (keep < n.scale) {
            if (keep >= 0) {
                // Take 12.345 (mantissa 12345, scale 3) to 1 place. Rescale gives 123, because
                // twice the dropped 45 is below 100. Scaling back gives 12300, that is 12.300.
                Rescale(n.mantissa, n.scale, keep, reduced, truncate);
                Rescale(reduced, keep, n.scale, n.mantissa);
            } else {
                // For negative places the value is first cut to its whole part, which is then
                // treated as having -keep places and rounded. For 1250.00 (125000, scale 2) to -2:
                // whole part 1250, then 12 with a dropped half, so 13, then 130000 at scale 2,
                // that is 1300.00.
                Rescale(n.mantissa, n.scale, 0, reduced, true);
                i128 whole = 0;
                Rescale(reduced, -keep, 0, whole, truncate);
                // Scaling back multiplies by 10 to the power scale - keep, which can overflow and
                // then gives NULL.
                if (!Rescale(whole, 0, n.scale - keep, n.mantissa)) {
                    SetNull(node);
                    return;
                }
            }
        }
    }
    StoreNumber(node, n);
}

void TEvaluator::EvalMod(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    TNumber m;
    int64_t x = 0, y = 0;
    // Both operands are truncated to int64 first, so MOD(7.9, 3) is 7 % 3 = 1. A divisor of 0, or
    // an operand outside int64, gives NULL.
    if (!LoadNumber(*node.Args[1], m) || !ToInteger(n, x) || !ToInteger(m, y) || y == 0) {
        SetNull(node);
        return;
    }
    // x % -1 is always 0, and the int64 minimum % -1 would overflow, so that case is answered
    // directly. The sign follows the dividend as C++ % does: MOD(-7, 3) is -1.
    SetInteger(node, y == -1 ? 0 : x % y);
}

void TEvaluator::EvalCeilingOrFloor(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    uint8_t code = node.Op;
    if (n.kind == TNumber::kInteger) {
        SetInteger(node, n.integer);
        return;
    }
    if (n.kind == TNumber::kDecimal) {
        i128 whole = 0;
        // Truncating toward zero and scaling back shows whether a fraction was dropped. For -2.5
        // (mantissa -25, scale 1), whole is -2 and back is -20. FLOOR then moves to -3 while
        // CEILING keeps -2, since truncation already moved negative values up.
        Rescale(n.mantissa, n.scale, 0, whole, true);
        i128 back = 0;
        Rescale(whole, 0, n.scale, back);
        if (back != n.mantissa) {
            if (code == fnCeiling && n.mantissa > 0)
                ++whole;
            if (code == fnFloor && n.mantissa < 0)
                --whole;
        }
        if (whole > i128(std::numeric_limits<int64_t>::max())
            || whole < i128(std::numeric_limits<int64_t>::min())) {
            SetNull(node);
            return;
        }
        SetInteger(node, int64_t(whole));
        return;
    }
    TNumber rounded;
    rounded.kind = TNumber::kFloat;
    rounded.real = code == fnCeiling ? std::ceil(n.real) : std::floor(n.real);
    int64_t value = 0;
    if (!ToInteger(rounded, value)) {
        SetNull(node);
        return;
    }
    SetInteger(node, value);
}

void TEvaluator::EvalSign(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    long double x = ToLongDouble(n);
    SetInteger(node, x > 0 ? 1 : x < 0 ? -1 : 0);
}

void TEvaluator::EvalPi(TExpToken& node) {
    TNumber n;
    // Arguments are still evaluated, so a NULL argument makes the result NULL.
    if (!EvalNumericArguments(node, n))
        return;
    SetReal(node, 3.14159265358979323846);
}

void TEvaluator::EvalRand(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    // Without an argument the result lies in [0, 1). With one it is scaled: RAND(10) lies in [0,
    // 10), and a negative argument gives a value in (argument, 0].
    double range = node.Args.empty() ? 1.0 : double(ToLongDouble(n));
    std::uniform_real_distribution<double> distribution(0.0, 1.0);
    SetReal(node, distribution(RandomEngine()) * range);
}

// YEARSFROMMSECS ... MSECSFROMMSECS: one part each of a number of milliseconds.
void TEvaluator::EvalMSecsPart(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    int64_t ms = 0;
    if (!ToInteger(n, ms)) {
        SetNull(node);
        return;
    }
    // A year here is a fixed 365 days (365 × 24 × 3,600,000 ms). Each step takes the whole count
    // of one unit and keeps the rest, so 3,661,001 ms gives 1 hour, 1 minute, 1 second and 1
    // millisecond.
    constexpr int64_t kYear = 31'536'000'000;
    int64_t parts[6];
    // C++ division truncates toward zero, so a negative count gives parts that are all zero or
    // negative.
    parts[0] = ms / kYear;
    ms %= kYear;
    parts[1] = ms / kMsPerDay32;
    ms %= kMsPerDay32;
    parts[2] = ms / 3'600'000;
    ms %= 3'600'000;
    parts[3] = ms / 60'000;
    ms %= 60'000;
    parts[4] = ms / 1000;
    parts[5] = ms % 1000;
    // Codes from fnYearsFromMSecs on pick years, days, hours, minutes, seconds and milliseconds,
    // in that order.
    SetInteger(node, parts[node.Op - fnYearsFromMSecs]);
}

// The mathematical functions of one number (two for ATAN2 and POWER): a float, NULL for a
// domain error; a code without a function of its own gives NULL too.
void TEvaluator::EvalMathFunction(TExpToken& node) {
    TNumber n;
    if (!EvalNumericArguments(node, n))
        return;
    double x = double(ToLongDouble(n));
    double y = 0;
    if (node.Args.size() > 1) {
        TNumber m;
        if (!LoadNumber(*node.Args[1], m)) {
            SetNull(node);
            return;
        }
        y = double(ToLongDouble(m));
    }
    double result;
    switch (node.Op) {
    case fnAcos:
        result = std::acos(x);
        break;
    case fnAsin:
        result = std::asin(x);
        break;
    case fnAtan:
        result = std::atan(x);
        break;
    case fnAtan2:
        result = std::atan2(x, y);
        break;
    case fnCos:
        result = std::cos(x);
        break;
    case fnCot: {
        double t = std::tan(x);
        // A tangent of exactly zero has no cotangent. The NaN becomes NULL when stored.
        result = t == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0 / t;
        break;
    }
    case fnDegrees:
        result = x * 180.0 / 3.14159265358979323846;
        break;
    case fnExp:
        result = std::exp(x);
        break;
    case fnLog:
        // Logarithms and square roots outside their domain are set to NaN explicitly, so they also
        // become NULL.
        result = x > 0 ? std::log(x) : std::numeric_limits<double>::quiet_NaN();
        break;
    case fnLog10:
        result = x > 0 ? std::log10(x) : std::numeric_limits<double>::quiet_NaN();
        break;
    case fnPower:
        result = std::pow(x, y);
        break;
    case fnRadians:
        result = x * 3.14159265358979323846 / 180.0;
        break;
    case fnSin:
        result = std::sin(x);
        break;
    case fnSqrt:
        result = x >= 0 ? std::sqrt(x) : std::numeric_limits<double>::quiet_NaN();
        break;
    case fnTan:
        result = std::tan(x);
        break;
    default:
        result = std::numeric_limits<double>::quiet_NaN();
        break;
    }
    SetReal(node, result); // NaN and infinities become NULL
}

} // namespace zolvek
