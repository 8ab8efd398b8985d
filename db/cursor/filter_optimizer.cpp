// Filter optimisation: plans, key ranges of comparisons and the index walks that answer them.
//
// A comparison of a field with a constant is answered by the first index whose first key field
// is that field; only that field's part of the keys is compared, so compound indexes, the
// RecordID suffix of non-unique indexes and the later key fields never matter. The range of a
// comparison is first written in value order (NULL below every value), then walked in the
// index's order: a descending field walks it from the high end.
//
// Every answer equals the one of evaluating each record (the definition of the language):
// - "<>", NOT IN and NOT BETWEEN are the live records outside the "=", IN or BETWEEN range,
//   so NULL values are in them, as the evaluation has it;
// - ordered comparisons of strings take a NULL as the empty text, so "<" and "<=" include NULLs;
//   the other types exclude NULLs from every ordered comparison;
// - only "=" and "<>" string comparisons can ignore letter case (the filter option), so an
//   ordered string comparison needs an index that keeps case; UPPER(field) compares the
//   folded values of a case-insensitive index with the constant as written, where folding
//   is upper-casing for the constant's characters;
// - under a table locale the walk compares with the collation itself (ignoring case by the
//   collation for case-insensitive comparisons, whose order the case-keeping key order
//   refines), and partial comparisons check each key in the range against the given characters,
//   since a collation may weigh the first n characters of a text otherwise than the whole.
#include "db/cursor/filter_optimizer.h"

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

struct TFilterPlan::TNode {
    enum TShape { kScan, kConstant, kTerm, kAnd, kOr, kNot } shape = kScan;
    TExpToken* expr = nullptr;
    uint8_t level = 0;
    std::unique_ptr<TNode> left;
    std::unique_ptr<TNode> right;
    TTerm term;
};

namespace {

bool IsAnd(const TExpToken& node) {
    return node.Kind == nkBinary && node.Op == opAnd && node.Left && node.Right;
}
bool IsOr(const TExpToken& node) {
    return node.Kind == nkBinary && node.Op == opOr && node.Left && node.Right;
}
bool IsNot(const TExpToken& node) {
    return node.Kind == nkUnary && node.Op == opNot && node.Left;
}

std::unique_ptr<TFilterPlan::TNode> BuildNode(TExpToken& expr, const TFilterHost& host) {
    auto node = std::make_unique<TFilterPlan::TNode>();
    node->expr = &expr;
    if (!ReferencesColumn(expr)) {
        // Computed once, reading nothing.
        node->shape = TFilterPlan::TNode::kConstant;
        node->level = 2;
        return node;
    }
    if (IsAnd(expr) || IsOr(expr)) {
        node->left = BuildNode(*expr.Left, host);
        node->right = BuildNode(*expr.Right, host);
        uint8_t a = node->left->level;
        uint8_t b = node->right->level;
        if (IsAnd(expr)) {
            node->shape = TFilterPlan::TNode::kAnd;
            node->level = (a == 2 && b == 2) ? 2 : ((a > 0 || b > 0) ? 1 : 0);
        } else {
            node->shape = TFilterPlan::TNode::kOr;
            node->level = (a == 2 && b == 2) ? 2 : ((a > 0 && b > 0) ? 1 : 0);
        }
        return node;
    }
    if (IsNot(expr)) {
        node->left = BuildNode(*expr.Left, host);
        node->shape = TFilterPlan::TNode::kNot;
        // The complement is taken among the live records, which the primary index lists
        // without reading a record.
        node->level = node->left->level;
        return node;
    }
    if (std::optional<TTerm> term = BuildTerm(expr, host)) {
        node->shape = TFilterPlan::TNode::kTerm;
        node->level = 2;
        node->term = std::move(*term);
    }
    return node;
}

void AndNot(TRecordsBitmap& bitmap, TRecordsBitmap& excluded) {
    excluded.Invert();
    bitmap.AndWith(excluded);
}

class TPlanEvaluator {
public:
    explicit TPlanEvaluator(TFilterHost& host)
        : host_(host)
        , slots_(host.FilterRecordSlots()) { }

    // `windows` receives the key windows of the answer (nothing known: none).
    void Eval(
        const TFilterPlan::TNode& node, TRecordsBitmap& bitmap, bool all, TKeyWindows& windows) {
        bitmap.SetSize(slots_);
        windows.clear();
        if (node.level == 0) {
            host_.FilterScanRecords(bitmap, *node.expr, all);
            return;
        }
        switch (node.shape) {
        case TFilterPlan::TNode::kConstant:
            Evaluate(*node.expr, nullptr, host_.FilterLocaleID(), ReadColumnFunc());
            if (!IsTrue(*node.expr))
                bitmap.ClearAll();
            else if (all)
                bitmap.Assign(host_.FilterLiveRecords());
            return;
        case TFilterPlan::TNode::kTerm:
            EvalTerm(node, bitmap, all, windows);
            return;
        case TFilterPlan::TNode::kAnd: {
            // The side that reads fewer records first; the other only meets what it accepted.
            bool right_first = node.right->level > node.left->level;
            const TFilterPlan::TNode& first = right_first ? *node.right : *node.left;
            const TFilterPlan::TNode& second = right_first ? *node.left : *node.right;
            TKeyWindows first_windows;
            Eval(first, bitmap, all, first_windows);
            TKeyWindows second_windows;
            Eval(second, bitmap, false, second_windows);
            windows = CombineWindows(host_, first_windows, false, second_windows, false, false);
            return;
        }
        case TFilterPlan::TNode::kOr: {
            if (node.level < 2) {
                host_.FilterScanRecords(bitmap, *node.expr, all);
                return;
            }
            TRecordsBitmap left;
            left.Assign(bitmap);
            TKeyWindows left_windows;
            Eval(*node.left, left, all, left_windows);
            TKeyWindows right_windows;
            Eval(*node.right, bitmap, all, right_windows);
            windows = CombineWindows(
                host_, left_windows, Empty(left), right_windows, Empty(bitmap), true);
            bitmap.OrWith(left);
            return;
        }
        case TFilterPlan::TNode::kNot: {
            TRecordsBitmap operand;
            operand.Assign(bitmap);
            TKeyWindows ignored;
            Eval(*node.left, operand, all, ignored);
            if (all)
                bitmap.Assign(host_.FilterLiveRecords());
            AndNot(bitmap, operand);
            return;
        }
        case TFilterPlan::TNode::kScan:
            host_.FilterScanRecords(bitmap, *node.expr, all);
            return;
        }
    }

private:
    static bool Empty(const TRecordsBitmap& bitmap) {
        uint32_t first = 0;
        return !bitmap.FindNext(first);
    }

    void EvalTerm(
        const TFilterPlan::TNode& node, TRecordsBitmap& bitmap, bool all, TKeyWindows& windows) {
        const TTerm& term = node.term;
        int slot = ChooseIndexForField(host_, term.field_no, term.NeedsCaseInsensitiveIndex());
        if (slot < 0) {
            // The index is gone since the plan was made.
            host_.FilterScanRecords(bitmap, *node.expr, all);
            return;
        }
        TRecordsBitmap matches;
        matches.SetSize(slots_);
        TRecordsBitmap undecided;
        undecided.SetSize(slots_);
        MarkTerm(host_, term, host_.FilterIndexTree(uint8_t(slot)), matches,
            term.complement ? nullptr : &windows, undecided);
        uint32_t first = 0;
        if (undecided.FindNext(first)) {
            // Their records decide: the comparison itself is evaluated on them (a complement's
            // answer is the opposite of the range's).
            TRecordsBitmap answer;
            answer.Assign(undecided);
            host_.FilterScanRecords(answer, *node.expr, false);
            if (term.complement)
                AndNot(undecided, answer);
            else
                undecided.AndWith(answer);
            matches.OrWith(undecided);
        }
        if (term.complement) {
            if (all)
                bitmap.Assign(host_.FilterLiveRecords());
            AndNot(bitmap, matches);
        } else if (all) {
            bitmap.Assign(matches);
        } else {
            bitmap.AndWith(matches);
        }
    }

    TFilterHost& host_;
    uint32_t slots_;
};

} // namespace

int ChooseIndexForField(const TFilterHost& host, int32_t field_no, bool case_insensitive) {
    const FieldDescriptor* field = host.FilterField(field_no);
    if (field == nullptr || field_no <= 0)
        return -1;
    uint8_t count = std::min<uint8_t>(host.FilterIndexCount(), kMaxSecondaryIndexes);
    for (uint8_t slot = 0; slot <= count; ++slot) {
        const IndexDescriptor& index = host.FilterIndexDescriptor(slot);
        if (index.FieldCount == 0 || index.FieldList[0] != uint16_t(field_no))
            continue;
        if (field->DataType == kTypeString && index.CaseInsensitive != case_insensitive)
            continue;
        return slot;
    }
    return -1;
}

TFilterPlan::TFilterPlan(TExpToken& tree, const TFilterHost& host, bool index_ranges) {
    if (index_ranges) {
        root_ = BuildNode(tree, host);
    } else {
        root_ = std::make_unique<TNode>();
        root_->expr = &tree;
    }
}

TFilterPlan::~TFilterPlan() = default;

std::unique_ptr<TKeyRun> TFilterPlan::KeyRun(TFilterHost& host) const {
    const TNode& node = *root_;
    if (node.shape != TNode::kTerm || node.level != 2)
        return nullptr;
    const TTerm& term = node.term;
    if (term.complement || term.ranges.size() != 1 || !term.fold_variants.empty())
        return nullptr;
    int slot = ChooseIndexForField(host, term.field_no, term.NeedsCaseInsensitiveIndex());
    if (slot < 0)
        return nullptr;
    return TermKeyRun(host, term, uint8_t(slot));
}

uint8_t TFilterPlan::Level() const {
    return root_->level;
}

void TFilterPlan::Evaluate(
    TFilterHost& host, TRecordsBitmap& bitmap, bool all_records, TKeyWindows* windows) {
    TKeyWindows found;
    TPlanEvaluator(host).Eval(*root_, bitmap, all_records, found);
    if (windows != nullptr)
        *windows = std::move(found);
}

} // namespace zolvek
