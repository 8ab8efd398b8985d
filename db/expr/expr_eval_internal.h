// Private to the evaluator's files: the record-at-a-time evaluator TEvaluator, whose members
// are spread over expr_eval.cpp (nodes, comparisons, LIKE, IN, BETWEEN), expr_arithmetic.cpp,
// expr_functions.cpp and expr_functions_numeric.cpp, and the number and result helpers they share.
// Not part of the module's interface: include expr_eval.h instead.
#pragma once

#include "db/expr/expr_eval.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zolvek::eval_internal {

using i128 = __int128;

constexpr int kMaxDecimalDigits = 38;
constexpr int32_t kMsPerDay32 = 86'400'000;
constexpr int32_t kLastDayNumber = 3'652'059; // 31 December 9999
// Child values larger than this are released once their parent has used them, so that a
// chain of text operations never holds more than a few large texts at a time.
constexpr size_t kReleasedValueSize = 64 * 1024;

// Numbers (expr_numbers.cpp).
long double Pow10L(int n);
// Moves a decimal mantissa from one scale to another, rounding half away from zero when
// digits are dropped (or truncating with `truncate`); false on overflow.
bool Rescale(i128 m, int from, int to, i128& out, bool truncate = false);
long double ToLongDouble(const TNumber& n);
bool ToDecimal(const TNumber& n, int scale, i128& out, bool truncate = false);
// An integer value of a number, truncated toward zero; false when outside int64.
bool ToInteger(const TNumber& n, int64_t& out);
// Splits a timestamp into its day number and milliseconds; false outside the calendar.
bool SplitTimestamp(double stored, int32_t& day, int32_t& ms);
bool ValidDay(int64_t day);
bool ValidTime(int64_t ms);

// Results (expr_eval.cpp).
void SetNull(TExpToken& node);
void SetBoolean(TExpToken& node, bool value);
// A text result; an empty text is NULL, as empty strings are everywhere in the engine.
void SetText(TExpToken& node, std::string_view text);
// The text `a` followed by `b` (+ and CONCAT); NULL when longer than kMaxComputedText.
void SetConcatenation(TExpToken& node, std::string_view a, std::string_view b);
bool SetInteger(TExpToken& node, int64_t value);
bool SetReal(TExpToken& node, double value);

class TEvaluator {
public:
    TEvaluator(const uint8_t* record, uint32_t locale_id, const ReadColumnFunc& read_column)
        : record_(record)
        , locale_id_(locale_id)
        , read_column_(read_column) { }

    void Eval(TExpToken& node);

private:
    void EvalBinary(TExpToken& node);
    void EvalArithmetic(TExpToken& node);
    bool EvalDateArithmetic(TExpToken& node, const TExpToken& l, const TExpToken& r);
    void EvalExtended(TExpToken& node);
    void EvalFunction(TExpToken& node);

    // One evaluator per function (or per family of functions that differ in one step), each
    // computing the node from its arguments; EvalFunction picks it from its table by the
    // function code.
    using FunctionEvaluator = void (TEvaluator::*)(TExpToken& node);
    void EvalUpperOrLower(TExpToken& node);
    void EvalSubstring(TExpToken& node);
    void EvalReplace(TExpToken& node);
    void EvalPos(TExpToken& node);
    void EvalOccurs(TExpToken& node);
    void EvalTrim(TExpToken& node);
    void EvalLength(TExpToken& node);
    void EvalLeft(TExpToken& node);
    void EvalRight(TExpToken& node);
    void EvalRepeat(TExpToken& node);
    void EvalConcat(TExpToken& node);
    void EvalCast(TExpToken& node);
    void EvalIfOrIfNull(TExpToken& node);
    void EvalNullIf(TExpToken& node);
    void EvalCoalesce(TExpToken& node);
    void EvalCase(TExpToken& node);
    void EvalExtract(TExpToken& node);
    void EvalCurrentDate(TExpToken& node);
    void EvalCurrentTime(TExpToken& node);
    void EvalCurrentTimestamp(TExpToken& node);
    void EvalAbs(TExpToken& node);
    void EvalRoundOrTrunc(TExpToken& node);
    void EvalMod(TExpToken& node);
    void EvalCeilingOrFloor(TExpToken& node);
    void EvalSign(TExpToken& node);
    void EvalPi(TExpToken& node);
    void EvalRand(TExpToken& node);
    void EvalMSecsPart(TExpToken& node);
    void EvalMathFunction(TExpToken& node);
    void EvalLastAutoInc(TExpToken& node);
    void EvalCurrentGuid(TExpToken& node);
    // POS, OCCURS and TRIM: evaluates the two text arguments, the one sought (or trimmed) and
    // the one searched.
    void EvalTwoTexts(TExpToken& node, std::string_view& what, std::string_view& text);
    // Evaluates an argument that must be a whole number; false when it is NULL or is not one.
    bool EvalInteger(TExpToken& argument, int64_t& value);
    // LEFT, RIGHT and REPEAT: evaluates the text and the count (a negative count is 0); false,
    // with the node NULL, when the count is not a whole number.
    bool EvalTextAndCount(TExpToken& node, std::string_view& text, int64_t& count);
    // The start of the numeric functions: evaluates every argument; false, with the node NULL,
    // when one is NULL or the first is not a number; else `n` holds the first one's value.
    bool EvalNumericArguments(TExpToken& node, TNumber& n);
    bool Comparison(uint8_t op, const TExpToken& l, const TExpToken& r, bool case_insensitive,
        uint32_t partial);
    int Compare(const TExpToken& l, const TExpToken& r, bool case_insensitive, uint32_t partial,
        bool& ordered);
    void ReleaseLarge(TExpToken& node);

    const uint8_t* record_;
    uint32_t locale_id_;
    const ReadColumnFunc& read_column_;
};

} // namespace zolvek::eval_internal
