// The functions of the evaluator: the table that picks one evaluator per function code, and
// the text functions, conversion and choice (CAST, IF, IFNULL, NULLIF, COALESCE, CASE).
// The date, time and numeric functions are in expr_functions_numeric.cpp.
#include "db/expr/expr_eval_internal.h"

#include "db/base/locale.h"
#include "db/base/value_text.h"
#include "db/expr/expr_verifier.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace zolvek {

using namespace engine_types;
using namespace eval_internal;

// ---- Functions: one evaluator per function, chosen by EvalFunction from its table ----

bool TEvaluator::EvalInteger(TExpToken& argument, int64_t& value) {
    // True only when the argument loads as a number and fits int64. ToInteger truncates toward
    // zero, so 2.9 gives 2.
    Eval(argument);
    TNumber n;
    return LoadNumber(argument, n) && ToInteger(n, value);
}

// Text functions.

void TEvaluator::EvalUpperOrLower(TExpToken& node) {
    // The text is first copied into the node, and its case is then changed in place in the node's
    // own buffer. An empty text stays empty and NULL.
    Eval(*node.Args[0]);
    std::string_view text = node.Args[0]->TextValue();
    SetText(node, text);
    if (!text.empty()) {
        char* data = reinterpret_cast<char*>(node.Value.data());
        if (node.Op == fnUpper)
            UpperCaseLocale(locale_id_, data, text.size());
        else
            LowerCaseLocale(locale_id_, data, text.size());
    }
}

// The start is 1-based and raised to 1 when lower. The count defaults to the int64 maximum,
// meaning the rest of the text. SUBSTRING('hello', 2, 3) takes substr(1, 3), which is 'ell'. A
// start past the end or a negative count gives an empty, and so NULL, result. A start or count
// that is not a whole number gives NULL.
void TEvaluator::EvalSubstring(TExpToken& node) {
    Eval(*node.Args[0]);
    std::string_view text = node.Args[0]->TextValue();
    int64_t start = 0;
    if (!EvalInteger(*node.Args[1], start)) {
        SetNull(node);
        return;
    }
    start = std::max<int64_t>(start, 1);
    int64_t count = std::numeric_limits<int64_t>::max();
    if (node.Args.size() > 2 && !EvalInteger(*node.Args[2], count)) {
        SetNull(node);
        return;
    }
    if (count < 0 || start > int64_t(text.size())) {
        SetText(node, {});
        return;
    }
    SetText(node, text.substr(size_t(start - 1), size_t(std::min<int64_t>(count, INT64_MAX))));
}

// Args[0] is the text sought, Args[1] its replacement and Args[2] the text searched. Matches are
// replaced left to right without overlap: replacing 'a' with 'xy' in 'banana' gives 'bxynxynxy'.
// An empty text sought returns the source unchanged.
void TEvaluator::EvalReplace(TExpToken& node) {
    Eval(*node.Args[0]);
    Eval(*node.Args[1]);
    Eval(*node.Args[2]);
    std::string_view from = node.Args[0]->TextValue();
    std::string_view with = node.Args[1]->TextValue();
    std::string_view source = node.Args[2]->TextValue();
    if (from.empty()) {
        SetText(node, source);
        return;
    }
    std::string result;
    size_t pos = 0;
    for (;;) {
        size_t found = source.find(from, pos);
        if (found == std::string_view::npos)
            break;
        result.append(source, pos, found - pos);
        result.append(with);
        pos = found + from.size();
        // Checking inside the loop stops a growing result as soon as it passes the limit, without
        // building all of it.
        if (result.size() > kMaxComputedText) {
            SetNull(node);
            return;
        }
    }
    result.append(source, pos, std::string_view::npos);
    if (result.size() > kMaxComputedText) {
        SetNull(node);
        return;
    }
    SetText(node, result);
}

// Both arguments are evaluated before either is read. The views point into the arguments' buffers
// and stay valid only until those are evaluated again.
void TEvaluator::EvalTwoTexts(TExpToken& node, std::string_view& what, std::string_view& text) {
    Eval(*node.Args[0]);
    Eval(*node.Args[1]);
    what = node.Args[0]->TextValue();
    text = node.Args[1]->TextValue();
}

// The result is 1-based, or 0 when the text sought is empty or absent. POS('lo', 'hello') finds
// index 3 and returns 4.
void TEvaluator::EvalPos(TExpToken& node) {
    std::string_view what, text;
    EvalTwoTexts(node, what, text);
    int64_t result = 0;
    if (!what.empty()) {
        size_t found = text.find(what);
        result = found == std::string_view::npos ? 0 : int64_t(found) + 1;
    }
    SetInteger(node, result);
}

// Counts matches without overlap, because each search resumes after the previous match.
// OCCURS('aa', 'aaaa') is 2.
void TEvaluator::EvalOccurs(TExpToken& node) {
    std::string_view what, text;
    EvalTwoTexts(node, what, text);
    int64_t result = 0;
    if (!what.empty()) {
        for (size_t pos = text.find(what); pos != std::string_view::npos;
             pos = text.find(what, pos + what.size()))
            ++result;
    }
    SetInteger(node, result);
}

// TRIM(LEADING|TRAILING|BOTH c FROM a), LTRIM, RTRIM and ALLTRIM.
void TEvaluator::EvalTrim(TExpToken& node) {
    // Only the first character of `what` is trimmed, and an empty `what` leaves the text as it is.
    // fnTrimTrailing skips the leading side, fnTrimLeading skips the trailing side, and every
    // other code trims both.
    std::string_view what, text;
    EvalTwoTexts(node, what, text);
    if (!what.empty()) {
        char c = what[0];
        if (node.Op != fnTrimTrailing) {
            while (!text.empty() && text.front() == c)
                text.remove_prefix(1);
        }
        if (node.Op != fnTrimLeading) {
            while (!text.empty() && text.back() == c)
                text.remove_suffix(1);
        }
    }
    SetText(node, text);
}

// Counts the characters of the argument's text view.
void TEvaluator::EvalLength(TExpToken& node) {
    Eval(*node.Args[0]);
    SetInteger(node, int64_t(node.Args[0]->TextValue().size()));
}

// The text is read before the count is evaluated. A negative count becomes 0, so LEFT, RIGHT and
// REPEAT then give an empty, and so NULL, text.
bool TEvaluator::EvalTextAndCount(TExpToken& node, std::string_view& text, int64_t& count) {
    Eval(*node.Args[0]);
    text = node.Args[0]->TextValue();
    if (!EvalInteger(*node.Args[1], count)) {
        SetNull(node);
        return false;
    }
    count = std::max<int64_t>(count, 0);
    return true;
}

void TEvaluator::EvalLeft(TExpToken& node) {
    std::string_view text;
    int64_t count = 0;
    if (!EvalTextAndCount(node, text, count))
        return;
    // The count is capped at the text's length, so LEFT('abc', 5) is 'abc'.
    SetText(node, text.substr(0, size_t(std::min<int64_t>(count, int64_t(text.size())))));
}

void TEvaluator::EvalRight(TExpToken& node) {
    std::string_view text;
    int64_t count = 0;
    if (!EvalTextAndCount(node, text, count))
        return;
    // RIGHT('hello', 3) keeps 3 characters from substr(2), which is 'llo'.
    size_t keep = size_t(std::min<int64_t>(count, int64_t(text.size())));
    SetText(node, text.substr(text.size() - keep));
}

void TEvaluator::EvalRepeat(TExpToken& node) {
    std::string_view text;
    int64_t count = 0;
    if (!EvalTextAndCount(node, text, count))
        return;
    if (text.empty() || count == 0) {
        SetText(node, {});
        return;
    }
    // Dividing instead of multiplying avoids overflow. With a 4-character text, counts up to
    // kMaxComputedText / 4 are accepted.
    if (uint64_t(count) > kMaxComputedText / text.size()) {
        SetNull(node);
        return;
    }
    std::string result;
    result.reserve(text.size() * size_t(count));
    for (int64_t i = 0; i < count; ++i)
        result.append(text);
    SetText(node, result);
}

void TEvaluator::EvalConcat(TExpToken& node) {
    Eval(*node.Args[0]);
    Eval(*node.Args[1]);
    // The result is NULL only when both texts are empty or their total length passes
    // kMaxComputedText.
    SetConcatenation(node, node.Args[0]->TextValue(), node.Args[1]->TextValue());
}

// Conversion and choice.

void TEvaluator::EvalCast(TExpToken& node) {
    Eval(*node.Args[0]);
    // The argument's value is written into the node, converted by ConvertValue.
    ConvertValue(*node.Args[0], node);
}

// IF(c THEN a ELSE b) takes a when c is true; IFNULL(x THEN a ELSE b) takes a when x is NULL.
void TEvaluator::EvalIfOrIfNull(TExpToken& node) {
    TExpToken& test = *node.Args[0];
    Eval(test);
    // IF takes Args[1] when the test is true, and IFNULL takes it when the test is NULL; otherwise
    // Args[2] is taken. Only the chosen branch is evaluated.
    bool first = node.Op == fnIf ? IsTrue(test) : test.IsNull;
    TExpToken& chosen = first ? *node.Args[1] : *node.Args[2];
    Eval(chosen);
    ConvertValue(chosen, node);
}

void TEvaluator::EvalNullIf(TExpToken& node) {
    Eval(*node.Args[0]);
    Eval(*node.Args[1]);
    // Equal values, two NULLs among them, give NULL. Otherwise the first argument is converted
    // into the node.
    if (Comparison(opEqual, *node.Args[0], *node.Args[1], false, 0))
        SetNull(node);
    else
        ConvertValue(*node.Args[0], node);
}

void TEvaluator::EvalCoalesce(TExpToken& node) {
    // Arguments are evaluated in order, and those after the first non-NULL one are never
    // evaluated. If all are NULL, the node is NULL.
    for (auto& a : node.Args) {
        Eval(*a);
        if (!a->IsNull) {
            ConvertValue(*a, node);
            return;
        }
    }
    SetNull(node);
}

void TEvaluator::EvalCase(TExpToken& node) {
    TExpToken& conditions = *node.Args[0];
    TExpToken& results = *node.Args[1];
    // When no condition is true, the last result is taken. Only the chosen result is evaluated.
    size_t chosen = results.Args.size() - 1;
    for (size_t i = 0; i < conditions.Args.size(); ++i) {
        Eval(*conditions.Args[i]);
        if (IsTrue(*conditions.Args[i])) {
            chosen = i;
            break;
        }
    }
    Eval(*results.Args[chosen]);
    ConvertValue(*results.Args[chosen], node);
    // Eval's own ReleaseLarge reaches only the two lists, so the conditions and results inside
    // them are released here.
    ReleaseLarge(conditions);
    ReleaseLarge(results);
}

// Others.

void TEvaluator::EvalLastAutoInc(TExpToken& node) {
    SetInteger(node, 0); // the last value handed out is known only to the SQL engine
}

void TEvaluator::EvalCurrentGuid(TExpToken& node) {
    // Produces a new GUID text on each evaluation.
    SetText(node, NewGuidText());
}

void TEvaluator::EvalFunction(TExpToken& node) {
    // The evaluator of every function code, in the order of the codes. A code that names no
    // function evaluable here (TEXTSEARCH and TEXTOCCURS, which verification refuses, among
    // them) takes the mathematical functions' evaluator, which gives NULL for it.
    static constexpr std::array<FunctionEvaluator, 256> kEvaluators = [] {
        std::array<FunctionEvaluator, 256> table {};
        table.fill(&TEvaluator::EvalMathFunction);
        table[fnUpper] = &TEvaluator::EvalUpperOrLower;
        table[fnLower] = &TEvaluator::EvalUpperOrLower;
        table[fnSubstring] = &TEvaluator::EvalSubstring;
        table[fnReplace] = &TEvaluator::EvalReplace;
        table[fnPos] = &TEvaluator::EvalPos;
        table[fnOccurs] = &TEvaluator::EvalOccurs;
        table[fnTrimLeading] = &TEvaluator::EvalTrim;
        table[fnTrimTrailing] = &TEvaluator::EvalTrim;
        table[fnTrimBoth] = &TEvaluator::EvalTrim;
        table[fnLength] = &TEvaluator::EvalLength;
        table[fnLeft] = &TEvaluator::EvalLeft;
        table[fnRight] = &TEvaluator::EvalRight;
        table[fnRepeat] = &TEvaluator::EvalRepeat;
        table[fnConcat] = &TEvaluator::EvalConcat;
        table[fnCast] = &TEvaluator::EvalCast;
        // These loops take every code between the first and last named ones, so the codes between
        // them must stay contiguous.
        for (uint8_t code = fnExtractYear; code <= fnExtractMSecond; ++code)
            table[code] = &TEvaluator::EvalExtract;
        for (uint8_t code = fnYearsFromMSecs; code <= fnMSecsFromMSecs; ++code)
            table[code] = &TEvaluator::EvalMSecsPart;
        table[fnIf] = &TEvaluator::EvalIfOrIfNull;
        table[fnCoalesce] = &TEvaluator::EvalCoalesce;
        table[fnIfNull] = &TEvaluator::EvalIfOrIfNull;
        table[fnAbs] = &TEvaluator::EvalAbs;
        table[fnRound] = &TEvaluator::EvalRoundOrTrunc;
        table[fnMod] = &TEvaluator::EvalMod;
        table[fnAcos] = &TEvaluator::EvalMathFunction;
        table[fnAsin] = &TEvaluator::EvalMathFunction;
        table[fnAtan] = &TEvaluator::EvalMathFunction;
        table[fnAtan2] = &TEvaluator::EvalMathFunction;
        table[fnCeiling] = &TEvaluator::EvalCeilingOrFloor;
        table[fnCos] = &TEvaluator::EvalMathFunction;
        table[fnCot] = &TEvaluator::EvalMathFunction;
        table[fnDegrees] = &TEvaluator::EvalMathFunction;
        table[fnExp] = &TEvaluator::EvalMathFunction;
        table[fnFloor] = &TEvaluator::EvalCeilingOrFloor;
        table[fnLog] = &TEvaluator::EvalMathFunction;
        table[fnLog10] = &TEvaluator::EvalMathFunction;
        table[fnPi] = &TEvaluator::EvalPi;
        table[fnPower] = &TEvaluator::EvalMathFunction;
        table[fnRadians] = &TEvaluator::EvalMathFunction;
        table[fnRand] = &TEvaluator::EvalRand;
        table[fnSign] = &TEvaluator::EvalSign;
        table[fnSin] = &TEvaluator::EvalMathFunction;
        table[fnSqrt] = &TEvaluator::EvalMathFunction;
        table[fnTan] = &TEvaluator::EvalMathFunction;
        table[fnTrunc] = &TEvaluator::EvalRoundOrTrunc;
        table[fnLastAutoInc] = &TEvaluator::EvalLastAutoInc;
        table[fnIdentCurrent] = &TEvaluator::EvalLastAutoInc;
        table[fnCurrentDate] = &TEvaluator::EvalCurrentDate;
        table[fnCurrentTime] = &TEvaluator::EvalCurrentTime;
        table[fnCurrentTimestamp] = &TEvaluator::EvalCurrentTimestamp;
        table[fnCurrentGuid] = &TEvaluator::EvalCurrentGuid;
        table[fnNullIf] = &TEvaluator::EvalNullIf;
        table[fnCase] = &TEvaluator::EvalCase;
        return table;
    }();
    (this->*kEvaluators[node.Op])(node);
}

} // namespace zolvek
