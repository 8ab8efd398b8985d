// The evaluator's walk over a tree: one node at a time, its operands first, with comparisons,
// AND and OR, LIKE, IN and BETWEEN, and the results it stores in the nodes. Arithmetic,
// functions, conversions, numbers and LIKE matching are in files of their own (expr_*.cpp).
#include "db/expr/expr_eval_internal.h"

#include "db/base/bytes.h"
#include "db/base/locale.h"
#include "db/expr/expr_verifier.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zolvek {

using namespace engine_types;

namespace eval_internal {

// Marks the node NULL and zeroes its existing bytes in place, leaving the buffer's size as it was.
void SetNull(TExpToken& node) {
    node.IsNull = true;
    std::fill(node.Value.begin(), node.Value.end(), uint8_t(0));
}

// A boolean is two bytes, the first 1 or 0 and the second 0. This is the layout IsTrue reads with
// LoadU16 for ftBoolean or untyped nodes.
void SetBoolean(TExpToken& node, bool value) {
    node.Value.resize(2);
    node.Value[0] = value ? 1 : 0;
    node.Value[1] = 0;
    node.IsNull = false;
}

// A text result; an empty text is NULL, as empty strings are everywhere in the engine.
void SetText(TExpToken& node, std::string_view text) {
    // One byte beyond the text holds a terminating zero. The memcpy is skipped for an empty text,
    // whose data pointer may be null.
    node.Value.resize(text.size() + 1);
    if (!text.empty())
        std::memcpy(node.Value.data(), text.data(), text.size());
    node.Value[text.size()] = 0;
    node.IsNull = text.empty();
}

// The text `a` followed by `b` (+ and CONCAT); NULL when longer than kMaxComputedText.
void SetConcatenation(TExpToken& node, std::string_view a, std::string_view b) {
    if (a.size() + b.size() > kMaxComputedText) {
        SetNull(node);
        return;
    }
    node.Value.resize(a.size() + b.size() + 1);
    if (!a.empty())
        std::memcpy(node.Value.data(), a.data(), a.size());
    if (!b.empty())
        std::memcpy(node.Value.data() + a.size(), b.data(), b.size());
    node.Value[a.size() + b.size()] = 0;
    // Only two empty inputs give NULL, so 'ab' followed by an empty text stays 'ab'.
    node.IsNull = a.empty() && b.empty();
}

// Returns StoreNumber's result, so callers can tell whether the value could be stored in the node.
bool SetInteger(TExpToken& node, int64_t value) {
    TNumber number;
    number.integer = value;
    return StoreNumber(node, number);
}

bool SetReal(TExpToken& node, double value) {
    TNumber number;
    number.kind = TNumber::kFloat;
    number.real = value;
    return StoreNumber(node, number);
}

} // namespace eval_internal

using namespace eval_internal;

// Frees the value buffers of the node's direct children that are not constants and whose capacity
// exceeds kReleasedValueSize. Swapping with an empty vector returns the memory, which clear()
// would not. The child is then marked NULL so its emptied buffer is not read as a value. Constants
// are skipped because Eval never recomputes them.
void TEvaluator::ReleaseLarge(TExpToken& node) {
    auto release = [](TExpToken* child) {
        if (child && child->Kind != nkConstant && child->Value.capacity() > kReleasedValueSize) {
            std::vector<uint8_t>().swap(child->Value);
            child->IsNull = true;
        }
    };
    release(node.Left.get());
    release(node.Right.get());
    for (auto& arg : node.Args)
        release(arg.get());
}

// Computes a node after its operands and stores the result in the node itself. Constants keep
// their stored value, and columns are read from record_ through read_column_, or are NULL when no
// reader was given.
void TEvaluator::Eval(TExpToken& node) {
    switch (node.Kind) {
    case nkConstant:
        return;
    case nkColumn:
        if (read_column_)
            read_column_(node, record_);
        else
            SetNull(node);
        return;
    case nkUnary: {
        TExpToken& operand = *node.Left;
        Eval(operand);
        // A NULL operand makes NOT, negation and any other unary operator NULL alike.
        if (operand.IsNull) {
            SetNull(node);
            return;
        }
        if (node.Op == opNot) {
            SetBoolean(node, !IsTrue(operand));
            return;
        }
        TNumber n;
        if (!LoadNumber(operand, n)) {
            SetNull(node);
            return;
        }
        // Any unary operator other than opNegate stores the loaded number unchanged.
        if (node.Op == opNegate) {
            if (n.kind == TNumber::kInteger) {
                // The smallest int64 has no int64 negation, so the result is NULL instead of a
                // wrapped value.
                if (n.integer == std::numeric_limits<int64_t>::min()) {
                    SetNull(node);
                    return;
                }
                n.integer = -n.integer;
            } else if (n.kind == TNumber::kFloat) {
                n.real = -n.real;
            } else {
                // Neither integer nor float: the number is held as a mantissa, and only its sign
                // is flipped.
                n.mantissa = -n.mantissa;
            }
        }
        StoreNumber(node, n);
        return;
    }
    case nkBinary:
    case nkStringCompare:
        EvalBinary(node);
        break;
    case nkExtended:
        EvalExtended(node);
        break;
    case nkFunction:
        EvalFunction(node);
        break;
    default:
        SetNull(node);
        return;
    }
    // Only binary, extended and function nodes get here. Unary and column nodes return before
    // their children could be released.
    ReleaseLarge(node);
}

// Returns -1, 0 or 1. `ordered` is false only when neither side is text or bytes and one of them
// cannot be loaded as a number, and then the 0 means nothing.
int TEvaluator::Compare(const TExpToken& l, const TExpToken& r, bool case_insensitive,
    uint32_t partial, bool& ordered) {
    ordered = true;
    if (IsTextType(l.DataType) || IsTextType(r.DataType)) {
        int result = CompareLocaleStrings(
            locale_id_, l.TextValue(), r.TextValue(), case_insensitive, partial);
        return result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    // Chosen by the left side's type. The common prefix decides first, then the shorter value
    // comes first, so {1,2} against {1,2,3} gives -1.
    if (l.DataType == ftBytes || l.DataType == ftVarBytes) {
        size_t common = std::min(l.Value.size(), r.Value.size());
        int result = common ? std::memcmp(l.Value.data(), r.Value.data(), common) : 0;
        if (result == 0)
            result = l.Value.size() < r.Value.size() ? -1 : l.Value.size() > r.Value.size();
        return result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    TNumber a, b;
    if (!LoadNumber(l, a) || !LoadNumber(r, b)) {
        ordered = false;
        return 0;
    }
    // A date against a timestamp compares the date's midnight.
    if (l.DataType == ftDate && r.DataType == ftTimestamp)
        a.integer *= kMsPerDay32;
    // For example, day number 2 against a timestamp becomes 2 × 86,400,000 = 172,800,000.
    if (r.DataType == ftDate && l.DataType == ftTimestamp)
        b.integer *= kMsPerDay32;
    return CompareNumbers(a, b);
}

// With NULLs, = is true only for two NULLs and <> is its opposite, so NULL <> 5 is true. For
// non-text ordering, < and > are false and <= and >= are true only when both are NULL. Text
// ordering with a NULL goes on to Compare.
bool TEvaluator::Comparison(
    uint8_t op, const TExpToken& l, const TExpToken& r, bool case_insensitive, uint32_t partial) {
    bool text = IsTextType(l.DataType) || IsTextType(r.DataType);
    if (op == opEqual || op == opNotEqual) {
        if (l.IsNull || r.IsNull) {
            bool equal = l.IsNull && r.IsNull;
            return op == opEqual ? equal : !equal;
        }
    } else if (!text && (l.IsNull || r.IsNull)) {
        if (op == opLess || op == opGreater)
            return false;
        return l.IsNull && r.IsNull;
    }
    bool ordered = true;
    int c = Compare(l, r, case_insensitive, partial, ordered);
    // Values that cannot be ordered satisfy only <>.
    if (!ordered)
        return op == opNotEqual;
    switch (op) {
    case opEqual:
        return c == 0;
    case opNotEqual:
        return c != 0;
    case opGreater:
        return c > 0;
    case opLess:
        return c < 0;
    case opGreaterOrEqual:
        return c >= 0;
    case opLessOrEqual:
        return c <= 0;
    default:
        return false;
    }
}

// AND and OR evaluate the right operand first and skip the left one once the right decides. For
// example, in x AND y with y false, x is never evaluated. A NULL operand counts as false through
// IsTrue, so the result is always a boolean.
void TEvaluator::EvalBinary(TExpToken& node) {
    TExpToken& l = *node.Left;
    TExpToken& r = *node.Right;
    switch (node.Op) {
    case opAnd:
        Eval(r);
        if (!IsTrue(r)) {
            SetBoolean(node, false);
            return;
        }
        Eval(l);
        SetBoolean(node, IsTrue(l));
        return;
    case opOr:
        Eval(r);
        if (IsTrue(r)) {
            SetBoolean(node, true);
            return;
        }
        Eval(l);
        SetBoolean(node, IsTrue(l));
        return;
    case opEqual:
    case opNotEqual:
    case opGreater:
    case opLess:
    case opGreaterOrEqual:
    case opLessOrEqual: {
        Eval(l);
        Eval(r);
        // The case-insensitive flag and the partial length apply only to a string-compare node
        // whose left side is text. Every other comparison runs exact with a partial length of 0.
        bool string_compare = node.Kind == nkStringCompare && IsTextType(l.DataType);
        SetBoolean(node,
            Comparison(node.Op, l, r, string_compare && node.CaseInsensitive,
                string_compare ? node.PartialLength : 0));
        return;
    }
    default:
        EvalArithmetic(node);
        return;
    }
}

void TEvaluator::EvalExtended(TExpToken& node) {
    TExpToken& tested = *node.Args[0];
    Eval(tested);
    switch (node.Op) {
    case opLike:
    case opNotLike: {
        TExpToken& pattern = *node.Args[1];
        Eval(pattern);
        // The escape is the first character of the third argument's text, or 0 when that argument
        // is absent or empty.
        char escape = 0;
        if (node.Args.size() > 2) {
            Eval(*node.Args[2]);
            std::string_view text = node.Args[2]->TextValue();
            escape = text.empty() ? 0 : text[0];
        }
        // A NULL text or pattern makes LIKE false, so NOT LIKE on it is true.
        bool like = !tested.IsNull && !pattern.IsNull
            && MatchLike(locale_id_, tested.TextValue(), pattern.TextValue(), escape);
        SetBoolean(node, node.Op == opLike ? like : !like);
        return;
    }
    case opIn:
    case opNotIn: {
        bool found = false;
        // Stops at the first match, leaving later list items unevaluated. Since Comparison treats
        // two NULLs as equal, a NULL tested value is found by a NULL item.
        for (size_t i = 1; i < node.Args.size() && !found; ++i) {
            Eval(*node.Args[i]);
            found = Comparison(opEqual, tested, *node.Args[i], false, 0);
        }
        SetBoolean(node, node.Op == opIn ? found : !found);
        return;
    }
    case opBetween:
    case opNotBetween: {
        // The upper bound is evaluated only when the lower bound holds. In 5 BETWEEN 7 AND 9, 5 >=
        // 7 is false, Args[2] is never evaluated, and NOT BETWEEN gives true.
        Eval(*node.Args[1]);
        bool between = Comparison(opGreaterOrEqual, tested, *node.Args[1], false, 0);
        if (between) {
            Eval(*node.Args[2]);
            between = Comparison(opLessOrEqual, tested, *node.Args[2], false, 0);
        }
        SetBoolean(node, node.Op == opBetween ? between : !between);
        return;
    }
    default:
        SetNull(node);
        return;
    }
}

// NULL is false. A boolean or untyped (DataType 0) node is true when its first two bytes are
// nonzero. Any other type is true when it loads as a nonzero number, and false when it cannot be
// loaded.
bool IsTrue(const TExpToken& node) {
    if (node.IsNull)
        return false;
    if (node.DataType == ftBoolean || node.DataType == 0)
        return node.Value.size() >= 2 && LoadU16(node.Value.data()) != 0;
    TNumber n;
    return LoadNumber(node, n) && ToLongDouble(n) != 0;
}

// Builds a fresh evaluator for each call. The result is left in `node` and in the nodes below it.
void Evaluate(
    TExpToken& node, const uint8_t* record, uint32_t locale_id, const ReadColumnFunc& read_column) {
    TEvaluator evaluator(record, locale_id, read_column);
    evaluator.Eval(node);
}

} // namespace zolvek
