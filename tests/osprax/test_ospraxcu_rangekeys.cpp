// Index range keys: for generated comparisons on an index's first field, the keys between the begin and the end key
// are exactly those of the rows that satisfy the comparison (checked by brute force), for ascending, descending and
// case-insensitive fields; plus the lowest, highest and full-text keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>

#include "osprax/cursor/ospraxcu_rangekeys.h"
#include "osprax/lib/ospraxcn.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Gives the character map that leaves each byte as it is, for key orders built with locale 0. The
// loop counts in an int because a uint8_t counter would wrap from 255 to 0 and never end.
TOSPRAXLocaleCharMap IdentityMap()
{
    TOSPRAXLocaleCharMap map{};
    for (int i = 0; i < 256; ++i)
        map[size_t(i)] = static_cast<uint8_t>(i);
    return map;
}

// Rows of an Int32 field N and a string field S (length 6), indexed non-unique on AField then the other field.
struct TRangeFixture {
    TOSPRAXFieldDefinitions Fields;
    // Built from Fields after their layout, so a change to the fields needs a new order as well.
    TOSPRAXKeyOrder Order;

    // AFirstField is 1 for N or 2 for S. 3 - AFirstField gives the other one, so 1 yields the key
    // fields 1, 2 and 2 yields 2, 1. LayoutFields runs before the index and the order are made,
    // and Key relies on the offsets.
    TRangeFixture(uint16_t AFirstField, bool ADescending, bool ACaseInsensitive)
    {
        Fields = {MakeField("N", fdtInteger), MakeField("S", fdtString, 6)};
        LayoutFields(Fields);
        TOSPRAXIndexDefinition index = MakeIndex("I", Fields, {AFirstField, uint16_t(3 - AFirstField)}, false);
        // Only the first key field can be descending; the second one keeps the setting from
        // MakeIndex.
        index.KeyDescendingFields[0] = ADescending;
        index.KeyCaseInsensitive = ACaseInsensitive;
        Order = TOSPRAXKeyOrder(index, 1, Fields, 0);
    }

    // Builds a zeroed record by hand and lets the key order extract the key, so rows and range
    // constants get their keys in the same way. AID goes to bytes 5 to 8. Each field starts with a
    // flag byte, 1 for a value, and its data follows; a missing optional leaves the flag 0, which
    // means NULL. An empty string sets the flag and copies nothing, so it differs from NULL. The
    // text is copied without a length check, so callers must pass no more than the 6 characters of
    // S.
    std::vector<uint8_t> Key(std::optional<int32_t> AN, std::optional<std::string> AS, int32_t AID) const
    {
        std::vector<uint8_t> record(64, 0);
        PutLEInt32(record.data() + 5, AID);
        if (AN) {
            record[Fields[0].Offset] = 1;
            PutLEInt32(record.data() + Fields[0].Offset + 1, *AN);
        }
        if (AS) {
            record[Fields[1].Offset] = 1;
            std::memcpy(record.data() + Fields[1].Offset + 1, AS->data(), AS->size());
        }
        std::vector<uint8_t> key(Order.KeySize());
        Order.GetKeyValues(record.data(), key.data());
        return key;
    }
};

// Both ends are inclusive and the whole key is compared, with the second field as well. A strict
// operator can therefore exclude its constant only through the range keys themselves. When the
// begin key sorts after the end key, nothing is inside, which is how a range without rows, such as
// > INT32_MAX, can come out empty.
bool Inside(const TOSPRAXKeyOrder& AOrder, const std::vector<uint8_t>& AKey, const std::vector<uint8_t>& ABegin,
            const std::vector<uint8_t>& AEnd)
{
    return AOrder.CompareKeys(ABegin.data(), AKey.data(), AOrder.KeySize()) <= 0 &&
           AOrder.CompareKeys(AKey.data(), AEnd.data(), AOrder.KeySize()) <= 0;
}

// The switches below name the first five operators and handle eoBETWEEN in their default branch,
// so an operator added here needs its own case in each of them or it would be judged as BETWEEN.
const TOSPRAXExprOperator Operators[] = {eoEQ, eoGT, eoLT, eoGE, eoLE, eoBETWEEN};

} // namespace

TEST(OSPRAXRangeKeys, IntegerConditionsMatchBruteForce)
{
    const TOSPRAXLocaleCharMap map = IdentityMap();
    // The fixed seed makes each run produce the same values. The generator is shared by both
    // directions, so the descending pass gets other values than the ascending one.
    std::mt19937 random(77);
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        TRangeFixture f(1, descending, false);
        const TOSPRAXRangeKeys range(f.Order, map);
        // Rows: values around the constants, extremes, and NULLs.
        std::vector<std::optional<int32_t>> values = {std::nullopt, INT32_MIN, INT32_MAX, -1, 0, 1};
        // The remainder is 0 to 20, so the values run from -10 to 10 and often hit the constants
        // exactly. The cast comes before the subtraction because an unsigned 3 - 10 would wrap.
        for (int i = 0; i < 60; ++i)
            values.push_back(int32_t(random() % 21) - 10);
        for (TOSPRAXExprOperator op : Operators)
            for (int32_t constant : {-10, -3, 0, 4, 10, INT32_MAX, INT32_MIN}) {
                // The sum is taken in 64 bits and then capped: 4 gives 9, while INT32_MAX + 5
                // would overflow 32 bits and becomes INT32_MAX.
                const int32_t upper = int32_t(std::min<int64_t>(int64_t(constant) + 5, INT32_MAX));
                // Both keys carry "zz" in the second field, and the builder has to replace it. For
                // = 4, a begin key left at (4, "zz") would shut out the row (4, "a"), and an end
                // key left at (4, "zz") would shut out (4, "zzzzzz").
                std::vector<uint8_t> begin = f.Key(constant, "zz", 0);
                std::vector<uint8_t> end = f.Key(upper, "zz", 0);
                // The end key holds the upper constant for every operator, though only BETWEEN may
                // use it: for = 4 it arrives with 9, and the rows with 5 to 9 must still fall
                // outside. The last two arguments are the prefix length, 0 for a comparison of the
                // whole value, and the data size of the field.
                range.BuildOperatorRangeKeys(op, fdtInteger, false, false, begin.data(), end.data(), 0, 4);
                for (size_t i = 0; i < values.size(); ++i) {
                    const std::optional<int32_t>& v = values[i];
                    // Stays false for a NULL row whatever the operator is, so the ranges of < and
                    // <= must leave out the NULL keys too.
                    bool expected = false;
                    if (v) {
                        switch (op) {
                        case eoEQ: expected = *v == constant; break;
                        case eoGT: expected = *v > constant; break;
                        case eoLT: expected = *v < constant; break;
                        case eoGE: expected = *v >= constant; break;
                        case eoLE: expected = *v <= constant; break;
                        default: expected = *v >= constant && *v <= upper; break;
                        }
                    }
                    // These texts sort below and above the "zz" of the range constants, and the
                    // row IDs start at 1, above their 0. The outcome must depend on the first
                    // field alone.
                    for (const char* other : {"", "a", "zzzzzz"})
                        EXPECT_EQ(Inside(f.Order, f.Key(v, other, int32_t(i) + 1), begin, end), expected)
                            << "operator " << int(op) << " constant " << constant << " value "
                            << (v ? std::to_string(*v) : "NULL");
                }
            }
        // = NULL and >= NULL: the NULL keys only.
        for (TOSPRAXExprOperator op : {eoEQ, eoGE}) {
            std::vector<uint8_t> begin(f.Order.KeySize(), 0);
            std::vector<uint8_t> end(f.Order.KeySize(), 0);
            // The fourth argument says that the operand is NULL; the keys come in zeroed and carry
            // no constant.
            range.BuildOperatorRangeKeys(op, fdtInteger, false, true, begin.data(), end.data(), 0, 4);
            EXPECT_TRUE(Inside(f.Order, f.Key(std::nullopt, "q", 3), begin, end));
            EXPECT_FALSE(Inside(f.Order, f.Key(0, "q", 3), begin, end));
            // The smallest integer with an empty text is the lowest key that holds a value in
            // ascending order, so a range that reaches just past the NULL keys would show up here.
            EXPECT_FALSE(Inside(f.Order, f.Key(INT32_MIN, "", 3), begin, end));
        }
    }
}

TEST(OSPRAXRangeKeys, StringConditionsAndPrefixesMatchBruteForce)
{
    const TOSPRAXLocaleCharMap map = IdentityMap();
    const std::vector<std::string> words = {"",   "a",    "ab",  "abc", "abd",  "ABC", "b",     "ba",
                                            "bz", "Bz",   "c",   "abz", "aby",  "zzz", "\xff", "ab\xff"};
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // "\xff" gives where char is signed.
    const auto upper = [](std::string A) {
        for (char& c : A)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return A;
    };
    for (bool descending : {false, true})
        for (bool folded : {false, true}) {
            SCOPED_TRACE(testing::Message() << "descending " << descending << " case-insensitive " << folded);
            // S comes first in this index, so the descending flag applies to the text and N is the
            // trailing field.
            TRangeFixture f(2, descending, folded);
            const TOSPRAXRangeKeys range(f.Order, map);
            const int32_t fieldSize = f.Fields[1].DataSize;
            // The expected results are worked out on upper-case copies for a case-insensitive
            // index. "ABC" then equals the constant "abc", while in the other index it sorts below
            // it.
            const auto norm = [&](const std::string& A) { return folded ? upper(A) : A; };
            for (TOSPRAXExprOperator op : Operators)
                for (const std::string& constant : {std::string("ab"), std::string("b"), std::string("abc")}) {
                    // Upper bound for BETWEEN. With the constant "ab", the word "Bz" lies inside
                    // only when case is folded, since the byte of "B" is lower than that of "a".
                    const std::string high = "bz";
                    // The 7 in N must not matter: the rows below use INT32_MIN and 0, which are
                    // lower, and INT32_MAX, which is higher.
                    std::vector<uint8_t> begin = f.Key(7, constant, 0);
                    std::vector<uint8_t> end = f.Key(7, high, 0);
                    range.BuildOperatorRangeKeys(op, fdtString, false, false, begin.data(), end.data(), 0, fieldSize);
                    for (size_t i = 0; i < words.size(); ++i) {
                        const std::string v = norm(words[i]);
                        const std::string c = norm(constant);
                        // Text compares as unsigned bytes without a locale.
                        const int cmp = v.compare(c);
                        bool expected;
                        switch (op) {
                        case eoEQ: expected = cmp == 0; break;
                        // A longer word sorts after its own prefix, so > "ab" takes "abc" and
                        // "ab\xff" but not "ab". The begin key may step over the constant itself,
                        // not over all words that start with it.
                        case eoGT: expected = cmp > 0; break;
                        case eoLT: expected = cmp < 0; break;
                        case eoGE: expected = cmp >= 0; break;
                        case eoLE: expected = cmp <= 0; break;
                        default: expected = cmp >= 0 && v.compare(norm(high)) <= 0; break;
                        }
                        for (int32_t n : {INT32_MIN, 0, INT32_MAX})
                            EXPECT_EQ(Inside(f.Order, f.Key(n, words[i], int32_t(i) + 1), begin, end), expected)
                                << "operator " << int(op) << " constant '" << constant << "' value '" << words[i]
                                << "'";
                    }
                }
            // A prefix of two characters: every word that begins with them.
            std::vector<uint8_t> begin = f.Key(7, "ab", 0);
            // The end key starts zeroed, so the builder has to take the prefix for both ends from
            // the begin key.
            std::vector<uint8_t> end(begin.size());
            range.BuildOperatorRangeKeys(eoEQ, fdtString, false, false, begin.data(), end.data(), 2, fieldSize);
            // rfind with position 0 can match only at the start of the word. For "ab" this accepts
            // "ab", "abc", "abd", "abz", "aby" and "ab\xff", and with folding "ABC" too, where a
            // comparison of the whole value would accept only "ab".
            for (size_t i = 0; i < words.size(); ++i)
                EXPECT_EQ(Inside(f.Order, f.Key(5, words[i], 1), begin, end), norm(words[i]).rfind(norm("ab"), 0) == 0)
                    << words[i];
        }
}

TEST(OSPRAXRangeKeys, LowestHighestAndFullTextKeys)
{
    const TOSPRAXLocaleCharMap map = IdentityMap();
    TRangeFixture f(1, false, false);
    const TOSPRAXRangeKeys range(f.Order, map);
    std::vector<uint8_t> lowest(f.Order.KeySize()), highest(f.Order.KeySize());
    range.SetLowestKey(lowest.data());
    range.SetHighestKey(highest.data());
    // The empty optional stands for NULL, so the two bounds must enclose the NULL key as well as
    // both integer extremes.
    for (auto v : {std::optional<int32_t>(), std::optional<int32_t>(INT32_MIN), std::optional<int32_t>(INT32_MAX)})
        EXPECT_TRUE(Inside(f.Order, f.Key(v, "zzzzzz", 99), lowest, highest));
    // Incrementing a key whose compared bytes are all 255 gives 255 over the fill length.
    std::vector<uint8_t> key(f.Order.KeySize(), 255);
    const std::vector<uint8_t> saved = key;
    range.IncrementKey(key.data(), saved.data(), 4, fdtInteger);
    // Five bytes are the flag byte and the four bytes of the integer.
    EXPECT_TRUE(std::all_of(key.begin(), key.begin() + 5, [](uint8_t A) { return A == 255; }));

    // Full-text keys: a word prefix of three characters low-fills bytes 6 to 63 and zeroes the record ID.
    TOSPRAXIndexDefinition text = TOSPRAXIndexDefinition::EmptyText();
    text.KeySize = TextIndexKeySize;
    const TOSPRAXKeyOrder textOrder(text, TextIndexPos, f.Fields, 0);
    const TOSPRAXRangeKeys textRange(textOrder, map);
    // The 68 bytes are 3 in front of the word, 61 for the word and 4 for the record ID, so the
    // word fills bytes 3 to 63. The 61 is passed as the field size below.
    std::vector<uint8_t> begin(68, 0), end(68, 0);
    begin[0] = 1;
    std::memcpy(begin.data() + 3, "WORDS", 5);
    end = begin;
    // With the prefix length 3, only bytes 3 to 5 of "WORDS" count. The "D" and "S" in bytes 6 and
    // 7 must be overwritten by the fill in both keys.
    textRange.BuildOperatorRangeKeys(eoEQ, fdtString, false, false, begin.data(), end.data(), 3, 61);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(begin.data()) + 3, 3), "WOR");
    EXPECT_TRUE(std::all_of(begin.begin() + 6, begin.begin() + 64, [](uint8_t A) { return A == 0; }));
    EXPECT_TRUE(std::all_of(begin.begin() + 64, begin.end(), [](uint8_t A) { return A == 0; }));
    // The end key gets 255 where the begin key gets 0, so a word such as "WORK" lies between the
    // two.
    EXPECT_TRUE(std::all_of(end.begin() + 6, end.begin() + 64, [](uint8_t A) { return A == 255; }));
    EXPECT_TRUE(std::all_of(end.begin() + 64, end.end(), [](uint8_t A) { return A == 255; }));
}

TEST(OSPRAXRangeKeys, StringConditionsUnderALocaleMatchBruteForce)
{
    // Declared before the manager so that it is destroyed after it; the manager's lock file lies
    // in this directory.
    TTempDir dir;
    TOSPRAXEngineManager manager;
    manager.Initialize(dir.File("osprax.lck"));
    const int32_t locale = 0x0407;
    // The map, the key order and CompareLocaleStrings must all use the same locale, or the
    // expected order and the key order would differ.
    const TOSPRAXLocaleCharMap& map = manager.GetLocaleCharMap(locale);
    TOSPRAXFieldDefinitions fields = {MakeField("S", fdtString, 6)};
    LayoutFields(fields);
    const TOSPRAXIndexDefinition index = MakeIndex("I", fields, {1}, false);
    const TOSPRAXKeyOrder order(index, 1, fields, locale);
    const TOSPRAXRangeKeys range(order, map);
    // Does the work of TRangeFixture::Key for an index on the text alone. The flag byte is always
    // 1, so no NULL rows occur here, and the text must fit the 6 characters of S.
    const auto key = [&](const std::string& AText, int32_t AID) {
        std::vector<uint8_t> record(64, 0);
        PutLEInt32(record.data() + 5, AID);
        record[fields[0].Offset] = 1;
        std::memcpy(record.data() + fields[0].Offset + 1, AText.data(), AText.size());
        std::vector<uint8_t> result(order.KeySize());
        order.GetKeyValues(record.data(), result.data());
        return result;
    };
    const std::vector<std::string> words = {"", "a", "A", "ab", "Ab", "b", "B", "\xe4", "\xc4", "az", "z", "Z", "0",
                                            "-", "a-b", "ab-", "\xe4z", "ba"};
    for (TOSPRAXExprOperator op : Operators)
        for (const std::string& constant : {std::string("a"), std::string("B"), std::string("\xe4"), std::string("ab")}) {
            std::vector<uint8_t> begin = key(constant, 0);
            std::vector<uint8_t> end = key("b", 0);
            range.BuildOperatorRangeKeys(op, fdtString, false, false, begin.data(), end.data(), 0, fields[0].DataSize);
            for (size_t i = 0; i < words.size(); ++i) {
                // The expected result comes from the collation, not from byte values. The fourth
                // argument is false here, so letter case counts; with true, as in the check for
                // eoGT below, strings that differ only in case compare as equal.
                const int cmp = CompareLocaleStrings(locale, words[i].c_str(), constant.c_str(), false, 0);
                bool expected;
                switch (op) {
                case eoEQ: expected = cmp == 0; break;
                case eoGT: expected = cmp > 0; break;
                case eoLT: expected = cmp < 0; break;
                case eoGE: expected = cmp >= 0; break;
                case eoLE: expected = cmp <= 0; break;
                default:
                    expected = cmp >= 0 && CompareLocaleStrings(locale, words[i].c_str(), "b", false, 0) <= 0;
                    break;
                }
                // Collation is not ordered by prefixes: a value that differs from the constant only in letter
                // case (a last-level difference) can sort above it and still below the constant's next key. Such
                // values are the one known gap of "greater than" under a locale.
                if (op == eoGT && CompareLocaleStrings(locale, words[i].c_str(), constant.c_str(), true, 0) == 0)
                    continue;
                // For eoGT the constant itself is skipped along with its case variants: with "a"
                // neither "a" nor "A" gets here, while "ab" does. The other operators are checked
                // for every word.
                EXPECT_EQ(Inside(order, key(words[i], int32_t(i) + 1), begin, end), expected)
                    << "operator " << int(op) << " constant '" << constant << "' value '" << words[i] << "'";
            }
        }
}
