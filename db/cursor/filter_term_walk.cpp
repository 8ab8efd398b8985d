// The walk of a term's ranges in an index: the order of the first key field against the bounds
// (texts, key bytes, NULL), the range test with its checks (partial comparisons under a locale,
// moved capitals, finite floats), the windows of what a walk marked, and the one-walk key run.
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

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Whether a float's key bytes hold a finite value (big-endian; a value >= 0 has its top bit
// set, any other has all bits inverted). A NaN of the positive sign is stored inverted and
// looks then like a tiny positive number (exponent 0): only its record can tell them apart.
TKeyVerdict FiniteKeyValue(const uint8_t* bytes) {
    constexpr uint64_t kTop = uint64_t(1) << 63;
    constexpr uint64_t kExponent = uint64_t(0x7FF) << 52;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | bytes[i];
    if ((bits & kTop) == 0)
        return std::isfinite(std::bit_cast<double>(~bits)) ? TKeyVerdict::kIn : TKeyVerdict::kOut;
    bits &= ~kTop;
    if ((bits & kExponent) == 0 && bits != 0)
        return TKeyVerdict::kRecord;
    return std::isfinite(std::bit_cast<double>(bits)) ? TKeyVerdict::kIn : TKeyVerdict::kOut;
}

// ---- Walking the range of a term ----

// A bound in the terms of the first key field: NULL, a text, or the key bytes of a value.
struct TTarget {
    bool null = false;
    std::string text;
    std::vector<uint8_t> bytes;
};

// The first key field of an index against a target, in value order (NULL lowest).
class TFirstFieldOrder {
public:
    TFirstFieldOrder(const TIndexKeyInfo& keys, bool text_case_insensitive, size_t prefix)
        : field_(keys.Field(0))
        , locale_(keys.LocaleID())
        , string_(field_.Field.DataType == kTypeString)
        , case_insensitive_(text_case_insensitive && locale_ != kAnsiStandardLocale)
        , prefix_(prefix) { }

    size_t TextCapacity() const { return field_.KeySize; }

    std::string_view Text(const uint8_t* key) const {
        const char* text = reinterpret_cast<const char*>(key + 1);
        return std::string_view(text, strnlen(text, field_.KeySize));
    }

    int Compare(const uint8_t* key, const TTarget& target) const {
        bool present = key[0] != 0;
        if (target.null)
            return present ? 1 : 0;
        if (!present)
            return -1;
        if (string_)
            return Sign(
                CompareLocaleStrings(locale_, Text(key), target.text, case_insensitive_, prefix_));
        return Sign(std::memcmp(key + 1, target.bytes.data(), field_.KeySize));
    }

private:
    const TKeyField& field_;
    uint32_t locale_;
    bool string_;
    bool case_insensitive_;
    size_t prefix_;
};

class TValueRangeTest : public TKeyRangeTest {
public:
    TValueRangeTest(const TFirstFieldOrder& order, const std::optional<TTarget>& low,
        bool low_inclusive, const std::optional<TTarget>& high, bool high_inclusive,
        bool descending)
        : order_(order)
        , low_(low)
        , low_inclusive_(low_inclusive)
        , high_(high)
        , high_inclusive_(high_inclusive)
        , descending_(descending) { }

    // Keys of a float field in the range are checked to hold finite values.
    void CheckFinite() { finite_ = true; }

    // A case-insensitive comparison under a locale whose constant holds letters upper-casing
    // moves: a key holding a moved capital among its first `compared` characters (0: all) is
    // decided by its record; in a `variant` walk every other key is out.
    void CheckFolding(uint32_t locale_id, size_t compared, bool variant) {
        fold_ = true;
        locale_ = locale_id;
        compared_ = compared;
        variant_ = variant;
    }

    // A partial comparison whose keys in the range are checked one by one: a key matches when
    // its first `length` characters are those of `key_text`, or compare equal to `text`.
    void CheckPartial(uint32_t locale_id, std::string key_text, std::string text,
        bool case_insensitive, size_t length) {
        partial_ = true;
        locale_ = locale_id;
        key_text_ = std::move(key_text);
        text_ = std::move(text);
        case_insensitive_ = case_insensitive;
        length_ = length;
    }

    bool Below(const uint8_t* key) const override {
        return descending_ ? AboveHigh(key) : BelowLow(key);
    }
    bool Beyond(const uint8_t* key) const override {
        return descending_ ? BelowLow(key) : AboveHigh(key);
    }
    bool Exact() const override { return !partial_ && !finite_ && !fold_; }
    TKeyVerdict Accept(const uint8_t* key) const override {
        if (finite_)
            return key[0] == 0 ? TKeyVerdict::kIn : FiniteKeyValue(key + 1);
        if (fold_) {
            if (key[0] == 0)
                return TKeyVerdict::kOut;
            std::string_view value = order_.Text(key);
            if (compared_ > 0)
                value = value.substr(0, compared_);
            for (char c : value) {
                if (IsMovedCapital(locale_, c))
                    return TKeyVerdict::kRecord;
            }
            if (variant_)
                return TKeyVerdict::kOut;
            if (!partial_)
                return TKeyVerdict::kIn;
        }
        if (key[0] == 0)
            return TKeyVerdict::kOut;
        // The given characters as they are (they hold no zero byte, so the text is no shorter).
        if (length_ < order_.TextCapacity() && std::memcmp(key + 1, key_text_.data(), length_) == 0)
            return TKeyVerdict::kIn;
        bool equal
            = CompareLocaleStrings(locale_, order_.Text(key), text_, case_insensitive_, length_)
            == 0;
        return equal ? TKeyVerdict::kIn : TKeyVerdict::kOut;
    }

private:
    bool BelowLow(const uint8_t* key) const {
        if (!low_)
            return false;
        int c = order_.Compare(key, *low_);
        return low_inclusive_ ? c < 0 : c <= 0;
    }
    bool AboveHigh(const uint8_t* key) const {
        if (!high_)
            return false;
        int c = order_.Compare(key, *high_);
        return high_inclusive_ ? c > 0 : c >= 0;
    }

    const TFirstFieldOrder& order_;
    std::optional<TTarget> low_;
    bool low_inclusive_;
    std::optional<TTarget> high_;
    bool high_inclusive_;
    bool descending_;
    bool finite_ = false;
    bool fold_ = false;
    bool variant_ = false;
    size_t compared_ = 0;
    bool partial_ = false;
    uint32_t locale_ = 0;
    std::string key_text_;
    std::string text_;
    bool case_insensitive_ = false;
    size_t length_ = 0;
};

// The order and the test of one walk of a term's range; the test refers to the order, so the
// two live and move together.
class TRangeWalk {
public:
    TRangeWalk(const TIndexKeyInfo& keys, bool case_insensitive, size_t prefix,
        const std::optional<TTarget>& low, bool low_inclusive, const std::optional<TTarget>& high,
        bool high_inclusive)
        : order_(keys, case_insensitive, prefix)
        , test_(order_, low, low_inclusive, high, high_inclusive, keys.Field(0).Descending) { }
    TRangeWalk(const TRangeWalk&) = delete;
    TRangeWalk& operator=(const TRangeWalk&) = delete;

    TValueRangeTest& Test() { return test_; }
    const TValueRangeTest& Test() const { return test_; }

private:
    TFirstFieldOrder order_;
    TValueRangeTest test_;
};

// A key run that owns what its test refers to: a copy of the index's key parameters.
class TOwnedKeyRun final : public TKeyRun {
public:
    TOwnedKeyRun(uint8_t slot, const TIndexKeyInfo& keys)
        : TKeyRun(slot)
        , keys_(keys) { }
    const TKeyRangeTest& Test() const override { return walk_->Test(); }

    TIndexKeyInfo keys_;
    std::unique_ptr<TRangeWalk> walk_;
};

class TTermWalker {
public:
    TTermWalker(TFilterHost& host, const TTerm& term, TIndexTree& tree)
        : host_(host)
        , term_(term)
        , tree_(tree)
        , keys_(tree.Keys())
        , locale_(keys_.LocaleID())
        , field_(*host.FilterField(term.field_no)) { }

    // Marks the records of every range; `windows` receives where the marked keys lie: in this
    // index, and in the RecordID order of a table without a primary key (from the suffixes).
    // Records only their values can decide go to `undecided`.
    void Mark(TRecordsBitmap& bitmap, TKeyWindows* windows, TRecordsBitmap& undecided) {
        for (const TValueRange& range : term_.ranges) {
            std::vector<std::string> texts = WalkTexts(range);
            for (size_t walk = 0; walk < texts.size(); ++walk) {
                std::unique_ptr<TRangeWalk> run = Walk(keys_, range, texts, walk);
                TRangeExtent extent;
                MarkKeyRange(
                    tree_, run->Test(), bitmap, windows != nullptr ? &extent : nullptr, &undecided);
                if (windows != nullptr && extent.any)
                    AddWindows(extent, *windows);
            }
        }
    }

    // The constant of a range as the keys hold it, and its variants with moved capitals: one
    // walk each.
    std::vector<std::string> WalkTexts(const TValueRange& range) {
        std::optional<TTarget> base = Target(range.low);
        std::vector<std::string> texts = { base && !base->null ? base->text : std::string() };
        if (term_.fold_sensitive && range.low.kind == TValueBound::kValue) {
            for (const auto& [position, capitals] : term_.fold_variants) {
                size_t known = texts.size();
                for (size_t t = 0; t < known; ++t) {
                    for (char capital : capitals) {
                        std::string variant = texts[t];
                        variant[position] = capital;
                        texts.push_back(std::move(variant));
                    }
                }
            }
        }
        return texts;
    }

    // The walk of `range` for texts[walk], over an index with the key parameters `keys`.
    std::unique_ptr<TRangeWalk> Walk(const TIndexKeyInfo& keys, const TValueRange& range,
        const std::vector<std::string>& texts, size_t walk) {
        // Under a locale a partial comparison walks the whole texts from the given characters
        // up to them followed by the highest character, and checks each key in between.
        const bool locale_partial
            = term_.string && term_.partial > 0 && locale_ != kAnsiStandardLocale;
        const size_t prefix = term_.string && !locale_partial ? term_.partial : 0;
        std::optional<TTarget> low = Target(range.low);
        std::optional<TTarget> high = Target(range.high);
        if (walk > 0)
            low->text = high->text = texts[walk];
        if (locale_partial && high && !high->null) {
            const uint8_t highest = keys.CharacterOrder()[255];
            high->text.append(std::max<size_t>(field_.Size, 1), char(highest));
        }
        auto run = std::make_unique<TRangeWalk>(keys, term_.case_insensitive, prefix, low,
            range.low.inclusive, high, range.high.inclusive);
        TValueRangeTest& test = run->Test();
        if (locale_partial && range.low.kind == TValueBound::kValue) {
            // Keys that hold the given characters as the index stores them are in.
            const TExpToken& constant = *range.low.constant;
            std::string stored = KeyText(constant, term_.case_insensitive && !term_.upper, locale_);
            test.CheckPartial(locale_, stored, std::string(constant.TextValue()),
                term_.case_insensitive, term_.partial);
        }
        if (term_.fold_sensitive)
            test.CheckFolding(locale_, term_.partial, walk > 0);
        if (FloatKeyed(field_))
            test.CheckFinite();
        return run;
    }

private:
    void Widen(TKeyWindows& windows, uint8_t slot, const std::vector<uint8_t>& low,
        const std::vector<uint8_t>& high) {
        for (TKeyWindow& window : windows) {
            if (window.slot != slot)
                continue;
            const TIndexKeyInfo& keys = host_.FilterIndexTree(slot).Keys();
            WidenWindow(keys, window, low.data());
            WidenWindow(keys, window, high.data());
            return;
        }
        windows.push_back({ slot, low, high });
    }

    void AddWindows(const TRangeExtent& extent, TKeyWindows& windows) {
        Widen(windows, keys_.Slot(), extent.first, extent.last);
        if (!extent.ids || keys_.Slot() == kPrimaryIndexSlot
            || !host_.FilterIndexDescriptor(kPrimaryIndexSlot).IsDefaultPrimary())
            return;
        const TIndexKeyInfo& primary = host_.FilterIndexTree(kPrimaryIndexSlot).Keys();
        std::vector<uint8_t> record(host_.FilterRecordSize(), 0);
        std::vector<uint8_t> low(primary.KeyLength(), 0);
        std::vector<uint8_t> high(primary.KeyLength(), 0);
        SetRecordID(record.data(), extent.min_id);
        primary.BuildKey(record.data(), low.data());
        SetRecordID(record.data(), extent.max_id);
        primary.BuildKey(record.data(), high.data());
        Widen(windows, kPrimaryIndexSlot, low, high);
    }

    std::optional<TTarget> Target(const TValueBound& bound) {
        if (bound.kind == TValueBound::kOpen)
            return std::nullopt;
        TTarget target;
        if (bound.kind == TValueBound::kNull) {
            target.null = true;
            return target;
        }
        const TExpToken& constant = *bound.constant;
        if (term_.string) {
            target.text = WalkText(constant, term_.case_insensitive, locale_);
            return target;
        }
        // The value's key bytes, encoded as the index encodes the field.
        std::vector<uint8_t> record(host_.FilterRecordSize(), 0);
        WriteFieldValue(field_, record.data(), constant.Value.data(), field_.PhysicalSize, locale_);
        std::vector<uint8_t> key(keys_.KeyLength(), 0);
        keys_.BuildKey(record.data(), key.data());
        const TKeyField& key_field = keys_.Field(0);
        target.bytes.assign(key.begin() + key_field.Offset + 1,
            key.begin() + key_field.Offset + 1 + key_field.KeySize);
        return target;
    }

    TFilterHost& host_;
    const TTerm& term_;
    TIndexTree& tree_;
    const TIndexKeyInfo& keys_;
    uint32_t locale_;
    const FieldDescriptor& field_;
};

} // namespace

void MarkTerm(TFilterHost& host, const TTerm& term, TIndexTree& tree, TRecordsBitmap& matches,
    TKeyWindows* windows, TRecordsBitmap& undecided) {
    TTermWalker(host, term, tree).Mark(matches, windows, undecided);
}

std::unique_ptr<TKeyRun> TermKeyRun(TFilterHost& host, const TTerm& term, uint8_t slot) {
    TIndexTree& tree = host.FilterIndexTree(slot);
    auto run = std::make_unique<TOwnedKeyRun>(slot, tree.Keys());
    TTermWalker walker(host, term, tree);
    const TValueRange& range = term.ranges.front();
    std::vector<std::string> texts = walker.WalkTexts(range);
    if (texts.size() != 1)
        return nullptr;
    run->walk_ = walker.Walk(run->keys_, range, texts, 0);
    return run;
}

} // namespace zolvek
