// Terms: a comparison of a field (or UPPER of a field) with constants, or LIKE, IN or BETWEEN on
// one, read as the value ranges it selects, with what letter case, partial comparison and the
// letters that upper-casing moves under a locale ask of the index and of the walk.
#include "db/cursor/filter_terms.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/base/locale.h"
#include "db/expr/expr_eval.h"
#include "db/storage/index_file.h"
#include "db/storage/index_keys.h"
#include "db/storage/index_page.h"
#include "db/storage/records.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace zolvek {

using namespace engine_types;

namespace {

// Index walks one case-insensitive comparison may take for the letters upper-casing moves.
constexpr size_t kMaxFoldWalks = 16;

// ---- Terms: comparisons of a field with constants ----

bool IsComparison(const TExpToken& node) {
    return (node.Kind == nkBinary || node.Kind == nkStringCompare) && node.Op >= opEqual
        && node.Op <= opLessOrEqual && node.Left && node.Right;
}

// A column, or UPPER of a column.
bool IsFieldOperand(const TExpToken& node) {
    if (node.Kind == nkColumn)
        return true;
    return node.Kind == nkFunction && node.Op == fnUpper && node.Args.size() == 1
        && node.Args[0]->Kind == nkColumn;
}

const TExpToken& ColumnOf(const TExpToken& operand) {
    return operand.Kind == nkColumn ? operand : *operand.Args[0];
}

uint8_t Mirror(uint8_t op) {
    switch (op) {
    case opLess:
        return opGreater;
    case opGreater:
        return opLess;
    case opLessOrEqual:
        return opGreaterOrEqual;
    case opGreaterOrEqual:
        return opLessOrEqual;
    default:
        return op;
    }
}

// Field types whose key order is the order the evaluation compares their values in.
bool OptimisableType(const FieldDescriptor& field) {
    switch (field.DataType) {
    case kTypeString:
        return field.SubType != kSubTypeWide;
    case kTypeDate:
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeFloat:
    case kTypeTime:
    case kTypeDateTime:
    case kTypeWord:
    case kTypeLargeInt:
        return true;
    default:
        return false;
    }
}

} // namespace

// The constant folded as case-insensitive keys are, or as written.
std::string KeyText(const TExpToken& constant, bool fold_case, uint32_t locale_id) {
    std::string text(constant.TextValue());
    if (fold_case)
        FoldCaseLocale(locale_id, text);
    return text;
}

// The text a walk compares keys with. Case-insensitive comparisons meet the folded keys byte by
// byte with the folded constant under the default locale, and by the collation ignoring case
// under a table locale, with the constant as written. UPPER(field) meets the keys with the
// constant as written, where the keys' folding is upper-casing (UpperMeetsKeys).
std::string WalkText(const TExpToken& constant, bool case_insensitive, uint32_t locale_id) {
    return KeyText(constant, case_insensitive && locale_id == kAnsiStandardLocale, locale_id);
}

// Fields whose values the evaluation compares only when they are finite: an infinity or a NaN
// is equal to nothing, neither below nor above anything, while the index orders it by its bits.
bool FloatKeyed(const FieldDescriptor& field) {
    return field.DataType == kTypeFloat || field.DataType == kTypeDateTime;
}

namespace {

class TTermBuilder {
public:
    explicit TTermBuilder(const TFilterHost& host)
        : host_(host)
        , locale_(host.FilterLocaleID()) {
        for (int c = 1; c < 256 && folds_as_upper_; ++c)
            folds_as_upper_ = UpperCaseMeetsKeys(locale_, char(c));
    }

    std::optional<TTerm> Build(TExpToken& node) {
        if (IsComparison(node))
            return Comparison(node);
        if (node.Kind == nkExtended && !node.Args.empty()) {
            if (node.Op == opIn || node.Op == opNotIn)
                return InList(node);
            if ((node.Op == opBetween || node.Op == opNotBetween) && node.Args.size() == 3)
                return Between(node);
        }
        return std::nullopt;
    }

private:
    // Fills the field part of the term; false when the operand is no (UPPER of a) field of an
    // optimisable type.
    bool Field(const TExpToken& operand, TTerm& term) {
        if (!IsFieldOperand(operand))
            return false;
        const FieldDescriptor* field = host_.FilterField(ColumnOf(operand).FieldNo);
        if (field == nullptr || !OptimisableType(*field))
            return false;
        term.field_no = ColumnOf(operand).FieldNo;
        term.string = field->DataType == kTypeString;
        term.upper = operand.Kind == nkFunction;
        if (term.upper && !term.string)
            return false;
        field_ = field;
        return true;
    }

    // A constant that can be compared through the field's key: NULL, a text for a string
    // field, a value of the field's own type otherwise.
    bool Fits(const TExpToken& constant) const {
        if (constant.Kind != nkConstant)
            return false;
        // A NULL of another type (a NULL text against a number, say) leads the evaluation to
        // compare texts.
        if (constant.IsNull)
            return constant.DataType == 0 || field_->DataType == kTypeString
                || constant.DataType == field_->DataType;
        if (field_->DataType == kTypeString)
            return constant.DataType == ftString;
        if (constant.DataType != field_->DataType || constant.Value.size() < field_->PhysicalSize)
            return false;
        // An infinite constant is no number to the evaluation: it compares with nothing.
        return !FloatKeyed(*field_) || std::isfinite(LoadDouble(constant.Value.data()));
    }

    // Under a locale an ordered comparison takes a NULL string as the empty text, which the
    // collation may find equal to a text of ignorable characters; keys order NULL first.
    bool OrderedTextSafe(const TExpToken& constant) const {
        if (!field_ || field_->DataType != kTypeString || locale_ == kAnsiStandardLocale)
            return true;
        return !constant.IsNull
            && CompareLocaleStrings(locale_, constant.TextValue(), {}, false) > 0;
    }

    // Case-insensitive keys hold folded texts, which are the upper-cased ones except where a
    // locale's capital weighs otherwise than its letter (Turkish: the capital of î is Î, the
    // key holds İ). UPPER(field) compared with a constant meets the keys as it meets the
    // upper-cased values when none of the constant's characters is of those weights; an
    // ordered comparison only when the locale folds every character as it upper-cases it.
    bool UpperMeetsKeys(const TTerm& term, const TExpToken& constant, bool ordered) const {
        if (!term.upper || folds_as_upper_)
            return true;
        if (ordered)
            return false;
        if (constant.IsNull)
            return true;
        for (char c : constant.TextValue()) {
            if (!UpperCaseMeetsKeys(locale_, c))
                return false;
        }
        return true;
    }

    bool HasIndex(const TTerm& term) const {
        return ChooseIndexForField(host_, term.field_no, term.NeedsCaseInsensitiveIndex()) >= 0;
    }

    std::optional<TTerm> Comparison(TExpToken& node) {
        TExpToken* tested = node.Left.get();
        TExpToken* constant = node.Right.get();
        uint8_t op = node.Op;
        if (!IsFieldOperand(*tested) && IsFieldOperand(*constant)) {
            std::swap(tested, constant);
            op = Mirror(op);
        }
        TTerm term;
        if (!Field(*tested, term) || !Fits(*constant))
            return std::nullopt;
        bool string_compare = node.Kind == nkStringCompare && term.string;
        term.case_insensitive = string_compare && node.CaseInsensitive;
        term.partial = string_compare ? node.PartialLength : 0;
        const bool null = constant->IsNull;
        const bool ordered = op != opEqual && op != opNotEqual;
        if (ordered && !OrderedTextSafe(*constant))
            return std::nullopt;
        if (!UpperMeetsKeys(term, *constant, ordered))
            return std::nullopt;
        if (term.case_insensitive && locale_ != kAnsiStandardLocale && !constant->IsNull) {
            // Case-insensitive keys are upper-cased texts; the collation ignores case otherwise
            // for a few letters. A constant that holds letters equal to them is answered from
            // a few more ranges, and their keys from their records.
            std::string_view text = constant->TextValue();
            if (term.partial > 0)
                text = text.substr(0, term.partial);
            size_t walks = 1;
            for (size_t i = 0; i < text.size(); ++i) {
                if (IsCaseFoldableCharacter(locale_, text[i]))
                    continue;
                term.fold_sensitive = true;
                const std::string& variants = CaseFoldVariants(locale_, text[i]);
                if (variants.empty())
                    continue;
                term.fold_variants.push_back({ i, variants });
                walks *= 1 + variants.size();
                if (walks > kMaxFoldWalks)
                    return std::nullopt;
            }
        }
        if (term.partial > 0 && locale_ != kAnsiStandardLocale) {
            // The range of a partial comparison under a collation holds every match only when
            // the given characters are weighed one by one.
            std::string text = WalkText(*constant, term.case_insensitive, locale_);
            for (char c : text) {
                if (!IsSimpleCollationCharacter(locale_, c))
                    return std::nullopt;
            }
        }
        auto value = [&](bool inclusive) { return TValueBound::Value(constant, inclusive); };
        auto add = [&](TValueBound low, TValueBound high) { term.ranges.push_back({ low, high }); };
        // NULL is below every value. Only texts take it as the empty text in ordered
        // comparisons; for the other types an ordered comparison with a NULL holds for no value.
        const TValueBound not_null = term.string ? TValueBound::Open() : TValueBound::Null(false);
        switch (op) {
        case opEqual:
        case opNotEqual:
            if (null)
                add(TValueBound::Null(true), TValueBound::Null(true));
            else
                add(value(true), value(true));
            term.complement = op == opNotEqual;
            break;
        case opLess:
            if (!null)
                add(not_null, value(false));
            break;
        case opLessOrEqual:
            if (null)
                add(TValueBound::Null(true), TValueBound::Null(true));
            else
                add(not_null, value(true));
            break;
        case opGreater:
            if (null) {
                if (term.string)
                    add(TValueBound::Null(false), TValueBound::Open());
            } else {
                add(value(false), TValueBound::Open());
            }
            break;
        case opGreaterOrEqual:
            if (null) {
                if (term.string)
                    add(TValueBound::Open(), TValueBound::Open());
                else
                    add(TValueBound::Null(true), TValueBound::Null(true));
            } else {
                add(value(true), TValueBound::Open());
            }
            break;
        default:
            return std::nullopt;
        }
        if (!HasIndex(term))
            return std::nullopt;
        return term;
    }

    std::optional<TTerm> InList(TExpToken& node) {
        TTerm term;
        if (!Field(*node.Args[0], term))
            return std::nullopt;
        for (size_t i = 1; i < node.Args.size(); ++i) {
            const TExpToken& element = *node.Args[i];
            if (!Fits(element) || !UpperMeetsKeys(term, element, false))
                return std::nullopt;
            if (element.IsNull)
                term.ranges.push_back({ TValueBound::Null(true), TValueBound::Null(true) });
            else
                term.ranges.push_back(
                    { TValueBound::Value(&element, true), TValueBound::Value(&element, true) });
        }
        term.complement = node.Op == opNotIn;
        if (!HasIndex(term))
            return std::nullopt;
        return term;
    }

    std::optional<TTerm> Between(TExpToken& node) {
        TTerm term;
        if (!Field(*node.Args[0], term))
            return std::nullopt;
        const TExpToken& low = *node.Args[1];
        const TExpToken& high = *node.Args[2];
        if (!Fits(low) || !Fits(high) || low.IsNull || high.IsNull || !OrderedTextSafe(low)
            || !OrderedTextSafe(high) || !UpperMeetsKeys(term, low, true))
            return std::nullopt;
        term.ranges.push_back({ TValueBound::Value(&low, true), TValueBound::Value(&high, true) });
        term.complement = node.Op == opNotBetween;
        if (!HasIndex(term))
            return std::nullopt;
        return term;
    }

    const TFilterHost& host_;
    uint32_t locale_;
    bool folds_as_upper_ = true;
    const FieldDescriptor* field_ = nullptr;
};

} // namespace

std::optional<TTerm> BuildTerm(TExpToken& node, const TFilterHost& host) {
    return TTermBuilder(host).Build(node);
}

} // namespace zolvek
