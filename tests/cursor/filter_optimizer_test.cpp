// The optimiser changes no answer: random tables (strings, integers, dates, floats and booleans
// with NULLs; case-insensitive, descending and compound indexes; the default locale and
// Turkish) and random filter expressions. The bitmap of the optimised evaluation must equal the
// bitmap of reading and evaluating every record, and the view (count, both directions, sequence
// numbers) must hold exactly those records. ZENDO_FILTER_PROPERTY_ROUNDS=n runs n times as many.
#include "cursor_fixture.h"

#include "db/base/bytes.h"
#include "db/base/value_text.h"
#include "db/storage/records.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>

namespace zolvek {
namespace {

using testing::EngineFixture;
using testing::Field;

// Field numbers of the six columns in the order RandomDefinition declares them, counted from 1
// (kS1 = 1 up to kB = 6); FieldName's table is indexed by these and leaves entry 0 empty.
enum : int32_t { kS1 = 1, kS2, kN, kD, kF, kB };

// Letters of both cases (Turkish ones included), a digit, a blank and punctuation.
const std::string kAlphabet = "aAbkKzZ\xFDI"
                              "i\xDD\xFE\xDE\xE7\xC7\xF0\xD0\xF6\xDC\xE2\xEE\xCE"
                              "0 .-";

// Every table, record and expression comes from the one generator, which RunTable seeds, so a seed
// replays the same run; any added, removed or reordered Pick or Chance call changes what each seed
// produces.
class FilterProperty : public EngineFixture {
protected:
    std::mt19937 random_;

    // Uniform in 0..n-1; every caller passes a positive n, so n - 1 does not wrap.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }

    // The length is drawn from 0..max_length inclusive, so empty texts occur: RandomText(3) yields
    // 0 to 3 characters.
    std::string RandomText(size_t max_length) {
        std::string text;
        size_t length = Pick(max_length + 1);
        for (size_t i = 0; i < length; ++i)
            text += kAlphabet[Pick(kAlphabet.size())];
        return text;
    }

    // Six fixed fields; each secondary index is added with its own chance, so a table may have
    // none at all, and its optional direction flags are drawn only when the index is added.
    TableDefinition RandomDefinition(uint32_t locale) {
        TableDefinition definition;
        definition.Fields
            = { Field("S1", kTypeString, 6), Field("S2", kTypeString, 4), Field("N", kTypeInteger),
                  Field("D", kTypeDate), Field("F", kTypeFloat), Field("B", kTypeBoolean) };
        definition.LocaleID = locale;
        definition.IndexPageSize = 1024; // small pages: several leaves and levels
        auto index = [&](std::string name, std::vector<int32_t> fields, bool ci,
                         std::vector<bool> desc = {}) {
            IndexDefinition d;
            d.Name = std::move(name);
            d.Fields = std::move(fields);
            d.CaseInsensitive = ci;
            d.DescFields = std::move(desc);
            // One of the first four values of TIndexCompression, so every index of a table may be
            // compressed differently.
            d.Compression = TIndexCompression(Pick(4));
            definition.SecondaryIndexes.push_back(d);
        };
        if (Chance(0.7))
            index("SCI", { kS1 }, true, { Chance(0.3) });
        if (Chance(0.6))
            index("SCS", { kS1 }, false, { Chance(0.3) });
        // Compound over a text and an integer, each with its own direction flag.
        if (Chance(0.5))
            index("S2X", { kS2, kN }, Chance(0.5), { Chance(0.5), Chance(0.5) });
        if (Chance(0.6))
            index("NX", { kN }, false, { Chance(0.5) });
        // Date first, then S1, with S1 always ascending.
        if (Chance(0.5))
            index("DS", { kD, kS1 }, Chance(0.5), { Chance(0.5), false });
        if (Chance(0.5))
            index("FX", { kF }, false, { Chance(0.5) });
        if (Chance(0.4))
            index("BX", { kB, kN }, false);
        return definition;
    }

    // Starts from a cleared record; N, D, F and B are each left unwritten one time in about seven,
    // which gives the NULL cases. S1 and S2 stay below their declared widths of 6 and 4.
    void FillRandom(TDataCursor& cursor, std::vector<uint8_t>& record) {
        cursor.ClearRecord(record.data());
        auto text = [&](int32_t field, size_t max) {
            std::string value = RandomText(max);
            cursor.WriteFieldValue(
                field, record.data(), reinterpret_cast<const uint8_t*>(value.data()), value.size());
        };
        text(kS1, 5);
        text(kS2, 3);
        uint8_t value[8];
        if (!Chance(0.15)) {
            // Pick(11) gives 0..10, so N is -5..5; Constant draws -6..6, so constants such as 6 or
            // -6 match no stored value.
            StoreI32(value, int32_t(Pick(11)) - 5);
            cursor.WriteFieldValue(kN, record.data(), value, 4);
        }
        if (!Chance(0.15)) {
            // Within three days of a base date; Constant reaches four days either side, so some
            // date constants lie beyond every stored value.
            StoreI32(value, EncodeDate(2005, 12, 1) + int32_t(Pick(7)) - 3);
            cursor.WriteFieldValue(kD, record.data(), value, 4);
        }
        if (!Chance(0.15)) {
            // Infinities and NaN are no numbers to the evaluation: equal to nothing.
            static const double kFloats[] = { -2.5, -1, -0.0, 0, 0.5, 1, 2.5, 1e10,
                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::quiet_NaN() };
            StoreDouble(value, kFloats[Pick(std::size(kFloats))]);
            cursor.WriteFieldValue(kF, record.data(), value, 8);
        }
        if (!Chance(0.15)) {
            // The boolean is stored as a 16-bit 0 or 1.
            StoreU16(value, uint16_t(Pick(2)));
            cursor.WriteFieldValue(kB, record.data(), value, 2);
        }
    }

    // Doubles each single quote: a'b becomes 'a''b'.
    std::string Quoted(std::string text) {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }

    // About 40% of constants end in one or two asterisks, and some others get an asterisk followed
    // by one more character; an empty draw can yield just '*'.
    std::string StringConstant() {
        std::string text = RandomText(3);
        if (Chance(0.4))
            text += Chance(0.8) ? "*" : "**";
        else if (Chance(0.1))
            text = text + "*" + RandomText(1);
        return Quoted(text);
    }

    // Booleans have no order.
    std::string Operator(int32_t field = 0) {
        static const char* kOps[] = { "=", "<>", "<", ">", "<=", ">=" };
        // For B only the first two operators (= and <>) are drawn; with the default field 0 all
        // six are.
        return kOps[Pick(field == kB ? 2 : std::size(kOps))];
    }

    // Any field gets NULL about one time in twelve. For N, "1.5" puts a fraction against an
    // integer column.
    std::string Constant(int32_t field) {
        if (Chance(0.08))
            return "NULL";
        switch (field) {
        case kS1:
        case kS2:
            return StringConstant();
        case kN:
            return Chance(0.2) ? "1.5" : std::to_string(int(Pick(13)) - 6);
        case kD:
            // Dates go in as quoted texts made by DateToText, so the filter must convert text to
            // date.
            return Quoted(DateToText(EncodeDate(2005, 12, 1) + int32_t(Pick(9)) - 4));
        case kF: {
            // Only finite constants; stored infinities and NaN never equal any of them.
            static const char* kFloats[] = { "-2.5", "0", "0.5", "1", "2", "1E10", "-1" };
            return kFloats[Pick(std::size(kFloats))];
        }
        default:
            return Chance(0.5) ? "TRUE" : "FALSE";
        }
    }

    // Bracketed and bare names alternate, so both spellings go through the parser.
    std::string FieldName(int32_t field) {
        static const char* kNames[] = { "", "[S1]", "S2", "[N]", "D", "[F]", "B" };
        return kNames[field];
    }

    // The field is drawn before the shape; shapes 0 to 3 (four of sixteen) are plain comparisons,
    // and shapes 8 to 13 ignore the drawn field.
    std::string Atom() {
        int32_t field = int32_t(1 + Pick(6));
        switch (Pick(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return FieldName(field) + " " + Operator(field) + " " + Constant(field);
        case 4:
            // Constant on the left of the operator.
            return Constant(field) + " " + Operator(field) + " " + FieldName(field);
        case 5:
            return FieldName(field) + (Chance(0.5) ? " IS NULL" : " IS NOT NULL");
        case 6: {
            std::string list = Constant(field);
            // One to three constants: Pick(3) adds zero, one or two more.
            for (size_t i = Pick(3); i > 0; --i)
                list += ", " + Constant(field);
            return FieldName(field) + (Chance(0.3) ? " NOT IN (" : " IN (") + list + ")";
        }
        case 7:
            // B has no order, so BETWEEN uses N instead; the bounds are drawn independently, and a
            // low bound above the high one gives an empty range.
            if (field == kB)
                field = kN;
            return FieldName(field) + (Chance(0.3) ? " NOT BETWEEN " : " BETWEEN ")
                + Constant(field) + " AND " + Constant(field);
        case 8:
            // Operator() without a field offers all six operators.
            return "UPPER([S1]) " + Operator() + " "
                + (Chance(0.5) ? "UPPER(" + StringConstant() + ")" : StringConstant());
        case 9:
            return std::string("[S1]") + (Chance(0.3) ? " NOT LIKE " : " LIKE ")
                + Quoted(RandomText(2) + (Chance(0.7) ? "%" : ""));
        case 10:
            return Chance(0.5) ? "[B]" : "NOT [B]";
        case 11:
            return Chance(0.5) ? "TRUE" : "1 = 2";
        case 12:
            // N against itself, so the answer rests only on the operator and on whether N is NULL.
            return "[N] " + Operator() + " [N]";
        case 13:
            return "LOWER([S1]) = " + StringConstant();
        case 14:
            // A NULL text against a number: compared as texts.
            return Chance(0.5) ? "LENGTH([S1]) > 2"
                               : FieldName(Chance(0.5) ? kN : kF) + " " + Operator() + " ''";
        default:
            return FieldName(kS1) + " = " + StringConstant();
        }
    }

    // At most three levels of operators below the top: with depth 3 a tree has up to 8 atoms, and
    // at each level a leaf is chosen 35% of the time.
    std::string Expression(int depth) {
        if (depth == 0 || Chance(0.35))
            return Atom();
        switch (Pick(4)) {
        case 0:
            return Expression(depth - 1) + " AND " + Expression(depth - 1);
        case 1:
            return Expression(depth - 1) + " OR " + Expression(depth - 1);
        case 2:
            return "NOT (" + Expression(depth - 1) + ")";
        default:
            return "(" + Expression(depth - 1) + ")";
        }
    }

    // Turns a bitmap into a set of record numbers so the two evaluations compare as plain values.
    static std::set<uint32_t> Bits(const TRecordsBitmap& bitmap) {
        std::set<uint32_t> bits;
        for (uint32_t r = 0; bitmap.FindNext(r);)
            bits.insert(r);
        return bits;
    }

    // Both evaluations of one expression, then the view of the optimised one.
    void CheckExpression(TDataCursor& cursor, const std::string& text) {
        // index_ranges = false forces reading and evaluating every record; the optimised
        // definition copies the same case and partial flags and differs only in keeping the
        // default index_ranges.
        TFilterDefinition plain;
        plain.expression = text;
        plain.case_insensitive = Chance(0.5);
        plain.no_partial_compare = Chance(0.15);
        plain.index_ranges = false;
        TFilterDefinition optimised;
        optimised.expression = text;
        optimised.case_insensitive = plain.case_insensitive;
        optimised.no_partial_compare = plain.no_partial_compare;
        SCOPED_TRACE(text + (plain.case_insensitive ? " [ci]" : "")
            + (plain.no_partial_compare ? " [no partial]" : ""));

        // The reference filter is freed before the optimised one is made, so only one filter is
        // active on the cursor at a time.
        TFilter* reference = cursor.CreateFilter(std::move(plain));
        cursor.ActivateFilter(reference);
        std::set<uint32_t> expected = Bits(reference->Bitmap());
        EXPECT_EQ(cursor.RecordCount(), int32_t(expected.size()));
        cursor.FreeFilter(reference);

        TFilter* filter = cursor.CreateFilter(std::move(optimised));
        cursor.ActivateFilter(filter);
        // The view first: a filter whose answer is a run of index keys is navigated on the
        // keys before anything asks for its bitmap or its count.
        std::vector<uint8_t> record(cursor.RecordSize());
        std::vector<uint32_t> forward;
        std::vector<int32_t> sequence;
        cursor.MoveFirst();
        while (cursor.ReadNext(record.data()) == 0) {
            forward.push_back(cursor.CurrentRecordNumber());
            sequence.push_back(cursor.SequenceNumber());
            // Stops a view that keeps repeating records, which would otherwise read forever.
            ASSERT_LE(forward.size(), expected.size());
        }
        EXPECT_EQ(std::set<uint32_t>(forward.begin(), forward.end()), expected);
        // The size check catches duplicates that the set comparison above would hide.
        EXPECT_EQ(forward.size(), expected.size());
        std::vector<uint32_t> backward;
        cursor.MoveLast();
        while (cursor.ReadPrior(record.data()) == 0) {
            backward.push_back(cursor.CurrentRecordNumber());
            ASSERT_LE(backward.size(), expected.size());
        }
        // Backward reading, reversed, must give exactly the forward order, not only the same
        // records.
        EXPECT_EQ(std::vector<uint32_t>(backward.rbegin(), backward.rend()), forward);
        // The step 1 + size/5 checks about five positions: with 12 records the step is 3 and
        // indices 0, 3, 6 and 9 are tried; an empty view checks none.
        for (size_t i = 0; i < forward.size(); i += 1 + forward.size() / 5) {
            EXPECT_TRUE(cursor.MoveToSequence(sequence[i])) << sequence[i];
            EXPECT_EQ(cursor.CurrentRecordNumber(), forward[i]);
        }
        // Count and bitmap are asked for only after the navigation, so the key-walked view is
        // tested first.
        EXPECT_EQ(cursor.RecordCount(), int32_t(expected.size()));
        EXPECT_EQ(Bits(filter->Bitmap()), expected) << "level " << int(filter->FilterLevel());
        cursor.FreeFilter(filter);
    }

    // The table name comes from the seed, so every call creates a new table.
    void RunTable(uint32_t locale, uint32_t seed, int filters) {
        random_.seed(seed);
        SCOPED_TRACE("locale " + std::to_string(locale) + ", seed " + std::to_string(seed));
        std::string name = "t" + std::to_string(seed);
        CreateTable(name, RandomDefinition(locale));
        // Sometimes an index cache of a few pages: walks along the leaves then read most of
        // them from the file.
        engine.Settings().MaxTableIndexBufferSize = Chance(0.5) ? 3 * (1024 - 13 + 56) : 65536;
        TDataCursor cursor(*directory, name);
        cursor.OpenTable();
        std::vector<uint8_t> record(cursor.RecordSize());
        // Between 40 and 239 records.
        size_t count = 40 + Pick(200);
        for (size_t i = 0; i < count; ++i) {
            FillRandom(cursor, record);
            cursor.InsertRecord(record.data(), false);
        }
        // Deleted slots among the live records.
        cursor.MoveFirst();
        // About one record in ten is deleted during a forward read, leaving freed slots among live
        // ones.
        while (cursor.ReadNext(record.data()) == 0) {
            if (Chance(0.1))
                cursor.DeleteRecord(record.data());
        }
        // Names may include indexes this table lacks; SelectIndex then throws and the cursor falls
        // back to the empty name.
        const char* orders[] = { "", "SCI", "SCS", "S2X", "NX", "DS", "FX", "BX" };
        for (int i = 0; i < filters; ++i) {
            std::string order = orders[Pick(std::size(orders))];
            try {
                cursor.SelectIndex(order);
            } catch (const EZOLVEKEngineError&) {
                cursor.SelectIndex("");
            }
            // Sometimes small views keep their keys in a list.
            engine.Settings().TableFilterIndexThreshhold = uint8_t(Chance(0.5) ? 100 : 1);
            // Expression(3) gives up to eight atoms.
            CheckExpression(cursor, Expression(3));
            // A fatal failure inside CheckExpression ends only that call, so the loop checks and
            // stops here.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
};

// Texts the collation weighs otherwise than letter by letter: ignorable controls, expanding
// characters (ß, æ) and their spelled-out forms, accents, letter case.
TEST_F(FilterProperty, CharactersTheCollationExpandsOrIgnores) {
    const std::vector<std::string> values = { "\xDF", "SS", "ss", "Ss",
        "k\x01"
        "a",
        "ka", "KA", "k\xE2r", "Kar", "mill\xEE", "MILL\xCE", "milli", "M\xDDLL\xDD", "m\xFDll\xFD",
        "d\xEDn", "D\xCDN", "\x01",
        "stra\xDF"
        "e",
        "STRASSE", "\xE6", "ae", "AE", "k", "\x01k", "" };
    const std::vector<std::string> expressions = { "S = 'ss'", "S = '\xDF'", "S = 'ka*'",
        "S = 'k*'", "S = '\xDF*'", "S = 'st*'", "S = 'STRA*'", "S < 'kb'", "S >= '\xDF'",
        "S <> 'ss'", "S = 'ae'", "S = '\xE6*'", "S = 'a*'", "S IN ('ss', 'ae')",
        "S BETWEEN 'a' AND 'l'", "UPPER(S) = 'SS'", "UPPER(S) = 'K*'", "S > '\x01'", "S <= '\x01'",
        "S = '\x01*'", "S = 'STRASSEXYZ*'", "S = 'milli'", "S = 'milli*'", "S = 'mil*'",
        "S = 'm\xFDll*'", "S = 'M\xDDLL\xDD'", "S <> 'milli'", "S = 'd\xEEn'", "S = 'dIN*'",
        "S = 'D\xCE*'", "S = 'i*'", "S = 'I*'" };
    // Both locales the random test uses.
    for (uint32_t locale : { uint32_t(0), uint32_t(1055) }) {
        // ci_first decides which index is declared first and which one is selected, so both orders
        // of the CI and CS indexes are tried.
        for (bool ci_first : { true, false }) {
            TableDefinition definition;
            definition.Fields = { Field("S", kTypeString, 8) };
            definition.LocaleID = locale;
            for (bool ci : { ci_first, !ci_first }) {
                IndexDefinition index;
                index.Name = ci ? "CI" : "CS";
                index.Fields = { 1 };
                index.CaseInsensitive = ci;
                definition.SecondaryIndexes.push_back(index);
            }
            // E.g. locale 0 with ci_first gives "x0a"; each combination gets its own table.
            std::string name = "x" + std::to_string(locale) + (ci_first ? "a" : "b");
            CreateTable(name, definition);
            TDataCursor cursor(*directory, name);
            cursor.OpenTable();
            std::vector<uint8_t> record(cursor.RecordSize());
            for (const std::string& value : values) {
                cursor.ClearRecord(record.data());
                cursor.WriteFieldValue(
                    1, record.data(), reinterpret_cast<const uint8_t*>(value.data()), value.size());
                cursor.InsertRecord(record.data());
            }
            for (const std::string& text : expressions) {
                // Every expression runs with case-sensitive and case-insensitive filter flags.
                for (bool ci : { false, true }) {
                    SCOPED_TRACE(name + ": " + text + (ci ? " [ci]" : ""));
                    cursor.SelectIndex(ci_first ? "CI" : "CS");
                    TFilterDefinition plain;
                    plain.expression = text;
                    plain.case_insensitive = ci;
                    // Record-by-record reference, as in CheckExpression.
                    plain.index_ranges = false;
                    TFilter* reference = cursor.CreateFilter(std::move(plain));
                    cursor.ActivateFilter(reference);
                    std::set<uint32_t> expected = Bits(reference->Bitmap());
                    cursor.FreeFilter(reference);
                    TFilterDefinition optimised;
                    optimised.expression = text;
                    optimised.case_insensitive = ci;
                    TFilter* filter = cursor.CreateFilter(std::move(optimised));
                    cursor.ActivateFilter(filter);
                    std::vector<uint32_t> seen;
                    cursor.MoveFirst();
                    while (cursor.ReadNext(record.data()) == 0)
                        seen.push_back(cursor.CurrentRecordNumber());
                    EXPECT_EQ(std::set<uint32_t>(seen.begin(), seen.end()), expected);
                    EXPECT_EQ(seen.size(), expected.size());
                    EXPECT_EQ(Bits(filter->Bitmap()), expected);
                    cursor.FreeFilter(filter);
                }
            }
        }
    }
}

// Unset gives 1 round; atoi returns 0 for text that is not a number and negatives are raised, so
// "abc" and "-2" both give 1 and "3" gives 3.
int Rounds() {
    const char* text = std::getenv("ZENDO_FILTER_PROPERTY_ROUNDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 1;
}

TEST_F(FilterProperty, OptimisedAnswersEqualRecordByRecordEvaluation) {
    int rounds = Rounds();
    // Eight seeds per round, each run on both locales.
    for (uint32_t seed = 1; seed <= uint32_t(8 * rounds); ++seed) {
        for (uint32_t locale : { uint32_t(0), uint32_t(1055) }) {
            // seed * 2 plus 1 for the non-default locale keeps every run's seed and table name
            // distinct: seed 1 gives 2 and 3, seed 2 gives 4 and 5.
            RunTable(locale, seed * 2 + (locale != 0), 40);
            // Stops at the first fatal failure instead of running the remaining seeds.
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
} // namespace zolvek
