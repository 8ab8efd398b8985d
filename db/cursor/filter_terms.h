// Private to the filter optimiser's files: the term, a comparison of a field with constants as
// the value ranges it selects; building one from an expression (filter_terms.cpp), and walking
// its ranges in an index (filter_term_walk.cpp). The plan (filter_optimizer.cpp) uses only these.
// Not part of the cursor's interface: include filter_optimizer.h instead.
#pragma once

#include "db/cursor/filter_optimizer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zolvek {

struct TValueBound {
    enum TKind { kOpen, kNull, kValue } kind = kOpen;
    bool inclusive = true;
    const TExpToken* constant = nullptr;

    static TValueBound Open() { return {}; }
    static TValueBound Null(bool inclusive) { return { kNull, inclusive, nullptr }; }
    static TValueBound Value(const TExpToken* c, bool inclusive) {
        return { kValue, inclusive, c };
    }
};

struct TValueRange {
    TValueBound low;
    TValueBound high;
};

struct TTerm {
    int32_t field_no = 0;
    bool string = false;
    // The tested operand is UPPER(field): its values are the keys of a case-insensitive index.
    bool upper = false;
    // An "=" or "<>" string comparison that ignores letter case.
    bool case_insensitive = false;
    uint32_t partial = 0; // characters compared by a partial string comparison
    std::vector<TValueRange> ranges; // united; none: no record
    bool complement = false; // the live records outside the ranges
    // A case-insensitive comparison whose constant holds letters that upper-casing moves to
    // another weight under the locale (Turkish i letters): the keys of such letters are decided
    // by their records, and those of the letters equal to them lie also where the constant
    // with the capitals of `fold_variants` (position, capitals) does.
    bool fold_sensitive = false;
    std::vector<std::pair<size_t, std::string>> fold_variants;
    bool NeedsCaseInsensitiveIndex() const { return string && (upper || case_insensitive); }
};

// The term of a comparison (or of LIKE, IN or BETWEEN) of a field with constants; nothing when
// the node is none or its field's key order is not the order the evaluation compares in.
std::optional<TTerm> BuildTerm(TExpToken& node, const TFilterHost& host);

// Marks the records of every range of `term` in `tree` (an index whose first key field is the
// term's field) in `matches`; `windows` (may be nullptr) receives where the marked keys lie: in
// this index, and in the RecordID order of a table without a primary key (from the suffixes).
// Records only their values can decide go to `undecided`.
void MarkTerm(TFilterHost& host, const TTerm& term, TIndexTree& tree, TRecordsBitmap& matches,
    TKeyWindows* windows, TRecordsBitmap& undecided);

// The one walk of the one range of `term` in the index of `slot`; nullptr when the range takes
// more than one walk (letters that upper-casing moves).
std::unique_ptr<TKeyRun> TermKeyRun(TFilterHost& host, const TTerm& term, uint8_t slot);

// Fields whose values the evaluation compares only when they are finite: an infinity or a NaN
// is equal to nothing, neither below nor above anything, while the index orders it by its bits.
bool FloatKeyed(const FieldDescriptor& field);

// The constant folded as case-insensitive keys are, or as written.
std::string KeyText(const TExpToken& constant, bool fold_case, uint32_t locale_id);
// The text a walk compares keys with. Case-insensitive comparisons meet the folded keys byte by
// byte with the folded constant under the default locale, and by the collation ignoring case
// under a table locale, with the constant as written. UPPER(field) meets the keys with the
// constant as written, where the keys' folding is upper-casing (UpperMeetsKeys).
std::string WalkText(const TExpToken& constant, bool case_insensitive, uint32_t locale_id);

} // namespace zolvek
