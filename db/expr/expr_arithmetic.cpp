// Arithmetic of the evaluator: + - * / and MOD on numbers of every type (with the result type's
// range and scale), + as concatenation of texts, and date, time and timestamp arithmetic.
#include "db/expr/expr_eval_internal.h"

#include "db/expr/expr_verifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zolvek {

using namespace engine_types;
using namespace eval_internal;

// Handles + and - when at least one operand is a date, time or timestamp, and returns true once
// node holds the result or NULL. False sends the caller on to plain numeric arithmetic.
bool TEvaluator::EvalDateArithmetic(TExpToken& node, const TExpToken& l, const TExpToken& r) {
    uint8_t lt = l.DataType;
    uint8_t rt = r.DataType;
    bool l_dt = lt == ftDate || lt == ftTime || lt == ftTimestamp;
    bool r_dt = rt == ftDate || rt == ftTime || rt == ftTimestamp;
    if (!l_dt && !r_dt)
        return false;
    TNumber a, b;
    // An operand that won't load as a number gives NULL, and the case still counts as handled.
    if (!LoadNumber(l, a) || !LoadNumber(r, b)) {
        SetNull(node);
        return true;
    }
    bool add = node.Op == opAdd;
    // The date-like operand first: integer + date is date + integer.
    if (add && !l_dt)
        std::swap(a, b), std::swap(lt, rt);
    // A date counts whole days, so it is scaled to milliseconds. A time or timestamp is taken as
    // it loads.
    auto as_ms = [](const TNumber& n, uint8_t type) -> long double {
        if (type == ftDate)
            return (long double)n.integer * kMsPerDay32;
        return ToLongDouble(n);
    };
    switch (lt) {
    case ftDate:
    case ftTime: {
        // Only for subtraction of two dates or two times; the result is a plain integer.
        if (!add && rt == lt) { // days between dates, milliseconds between times
            SetInteger(node, a.integer - b.integer);
            return true;
        }
        int64_t count = 0; // days for a date, milliseconds for a time
        // A count that can't become an integer gives NULL.
        if (!ToInteger(b, count)) {
            SetNull(node);
            return true;
        }
        int64_t result = 0;
        if (lt == ftTime) {
            // A time of day wraps around midnight.
            int64_t shift = count % kMsPerDay32;
            result = (a.integer % kMsPerDay32) + (add ? shift : -shift);
            result %= kMsPerDay32;
            if (result < 0)
                result += kMsPerDay32;
        } else if (add ? __builtin_add_overflow(a.integer, count, &result)
                       : __builtin_sub_overflow(a.integer, count, &result)) {
            // Day arithmetic that overflows int64 gives NULL.
            SetNull(node);
            return true;
        }
        SetInteger(node, result);
        return true;
    }
    default: { // timestamp
        long double result;
        // A timestamp minus any date-like value gives the gap in milliseconds, each side turned to
        // milliseconds by as_ms. Otherwise the other operand is added or subtracted as it loads.
        if (!add && (rt == ftDate || rt == ftTime || rt == ftTimestamp))
            result = as_ms(a, lt) - as_ms(b, rt);
        else
            result = add ? as_ms(a, lt) + ToLongDouble(b) : as_ms(a, lt) - ToLongDouble(b);
        SetReal(node, double(result));
        return true;
    }
    }
}

void TEvaluator::EvalArithmetic(TExpToken& node) {
    TExpToken& l = *node.Left;
    TExpToken& r = *node.Right;
    Eval(l);
    Eval(r);
    // Concatenation is decided before the NULL test, so SetConcatenation handles NULL operands of
    // a text +.
    if (node.Op == opAdd && IsTextType(node.DataType)) {
        SetConcatenation(node, l.TextValue(), r.TextValue());
        return;
    }
    // A zero result type counts as no result and gives NULL.
    if (l.IsNull || r.IsNull || node.DataType == 0) {
        SetNull(node);
        return;
    }
    if ((node.Op == opAdd || node.Op == opSubtract) && EvalDateArithmetic(node, l, r))
        return;
    TNumber a, b;
    if (!LoadNumber(l, a) || !LoadNumber(r, b)) {
        SetNull(node);
        return;
    }
    TNumber result;
    switch (node.DataType) {
    case ftFloat: {
        long double x = ToLongDouble(a);
        long double y = ToLongDouble(b);
        long double z = 0;
        switch (node.Op) {
        case opAdd:
            z = x + y;
            break;
        case opSubtract:
            z = x - y;
            break;
        case opMultiply:
            z = x * y;
            break;
        case opDivide:
            // Division by zero gives NULL, not an infinity. Any operator other than these four
            // also gives NULL.
            if (y == 0) {
                SetNull(node);
                return;
            }
            z = x / y;
            break;
        default:
            SetNull(node);
            return;
        }
        SetReal(node, double(z));
        return;
    }
    case ftBcd: {
        int scale = node.Scale;
        // Operands that are not decimals count as scale 0.
        int sa = a.kind == TNumber::kDecimal ? a.scale : 0;
        int sb = b.kind == TNumber::kDecimal ? b.scale : 0;
        i128 x = 0, y = 0, z = 0;
        if (!ToDecimal(a, sa, x) || !ToDecimal(b, sb, y)) {
            SetNull(node);
            return;
        }
        bool ok = true;
        switch (node.Op) {
        case opAdd:
        case opSubtract: {
            // Example: 1.5 (15 at scale 1) + 0.25 (25 at scale 2) aligns to scale 2 as 150 + 25 =
            // 175. Rescale then brings 1.75 to the node's scale.
            int common = std::max(sa, sb);
            i128 xa = 0, yb = 0;
            ok = Rescale(x, sa, common, xa) && Rescale(y, sb, common, yb)
                && !(node.Op == opAdd ? __builtin_add_overflow(xa, yb, &z)
                                      : __builtin_sub_overflow(xa, yb, &z))
                && Rescale(z, common, scale, z);
            break;
        }
        case opMultiply:
            // A product's scale is the sum of the operand scales: for 1.5 × 0.25, 15 × 25 = 375 at
            // scale 3.
            ok = !__builtin_mul_overflow(x, y, &z) && Rescale(z, sa + sb, scale, z);
            break;
        case opDivide: {
            if (y == 0) {
                ok = false;
                break;
            }
            // x / 10^sa ÷ y / 10^sb at `scale`, one extra digit for rounding.
            i128 numerator = 0;
            // Example: 1.5 / 4 at scale 2 has sa 1 and sb 0, so shift is 2 and numerator is 1500.
            // Then q is 375 at scale 3, which Rescale brings to scale 2.
            int shift = scale + sb - sa + 1;
            if (shift >= 0) {
                ok = Rescale(x, 0, shift, numerator);
            } else {
                ok = Rescale(x, -shift, 0, numerator, true);
            }
            if (!ok)
                break;
            i128 q = numerator / y;
            ok = Rescale(q, scale + 1, scale, z);
            break;
        }
        default:
            ok = false;
        }
        if (!ok) {
            SetNull(node);
            return;
        }
        result.kind = TNumber::kDecimal;
        result.mantissa = z;
        result.scale = scale;
        StoreNumber(node, result);
        return;
    }
    default: {
        int64_t x = 0, y = 0, z = 0;
        if (!ToInteger(a, x) || !ToInteger(b, y)) {
            SetNull(node);
            return;
        }
        bool overflow = false;
        switch (node.Op) {
        case opAdd:
            overflow = __builtin_add_overflow(x, y, &z);
            break;
        case opSubtract:
            overflow = __builtin_sub_overflow(x, y, &z);
            break;
        case opMultiply:
            overflow = __builtin_mul_overflow(x, y, &z);
            break;
        case opMod:
            // MOD by zero gives NULL. For y == -1 the result is 0 directly, since x % -1 overflows
            // for the smallest int64.
            if (y == 0) {
                overflow = true;
                break;
            }
            z = (y == -1) ? 0 : x % y;
            break;
        // Any other operator, division included, gives NULL for these result types.
        default:
            overflow = true;
        }
        // Overflow in add, subtract or multiply gives NULL instead of a wrapped value.
        if (overflow) {
            SetNull(node);
            return;
        }
        SetInteger(node, z);
        return;
    }
    }
}

} // namespace zolvek
