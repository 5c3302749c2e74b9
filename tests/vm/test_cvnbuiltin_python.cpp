// Base64, Split and Join against Python: random texts (ASCII, Latin, other scripts, characters beyond the BMP) are
// encoded by the built-ins and by Python's base64 over UTF-8, and split and joined by the built-ins and by Python's
// str.split and str.join with the built-in's rules applied (no empty last piece, at most MaxLength pieces).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include "tests/cvntestutil.h"
#include "tests/vm/vmbuiltinkit.h"

using namespace vmtest;

// Apart from the other test files of this program, which may share its translation unit.
namespace builtinpythontest {

namespace {

// UTF-16 code units as hexadecimal, four digits each (the exchange format: no quoting, no encoding questions).
std::string HexUnits(std::u16string_view AText)
{
    std::string text;
    char unit[8];
    for (char16_t c : AText) {
        // A code unit is at most FFFF, so four digits and the terminator fit the buffer. A
        // character beyond the BMP takes eight digits: U+1F600 gives D83DDE00.
        std::snprintf(unit, sizeof(unit), "%04X", unsigned(c));
        text += unit;
    }
    return text;
}

// Reads each line's cases: "text separator max" in hexadecimal units; answers per line
// "base64|count|piece.piece...|joined".
const char* const PythonScript = R"(
import base64, sys

def text(h):
    return bytes.fromhex(h).decode('utf-16-be', 'surrogatepass')

def units(s):
    return s.encode('utf-16-be', 'surrogatepass').hex().upper()

for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    t, sep, limit = line.split(' ')
    t, sep, limit = text(t), text(sep), int(limit)
    pieces = t.split(sep) if t else []
    if pieces and t.endswith(sep):
        pieces.pop()
    if limit > 0:
        pieces = pieces[:limit]
    encoded = base64.b64encode(t.encode('utf-8')).decode('ascii')
    print('%s|%d|%s|%s' % (encoded, len(pieces), '.'.join(units(p) for p in pieces), units(sep.join(pieces))))
)";

// Gives 0 to 24 characters, which can be up to 48 code units. Surrogates are written only in
// pairs, which matters because Python's strict UTF-8 encoding in the script raises an error on a
// lone one.
std::u16string RandomText(std::mt19937& ARandom)
{
    // Pieces drawn from a few alphabets; the separators below occur in them often.
    static const char32_t Alphabet[] = {U'a', U'b', U',', U';', U' ', U'-', U'\u00E9', U'\u00DF', U'\u4E2D',
                                        U'\u0416', U'\U0001F600', U'\U00010348', U'0', U'='};
    // Both bounds of the distribution are inclusive, hence the size less one for the alphabet
    // index.
    std::uniform_int_distribution<int> length(0, 24), pick(0, int(std::size(Alphabet)) - 1);
    std::u16string text;
    for (int n = length(ARandom); n > 0; --n) {
        const char32_t c = Alphabet[pick(ARandom)];
        if (c > 0xFFFF) {
            // The offset above 0x10000 is cut into its upper and lower ten bits. U+10348 leaves
            // 0x348, so the pair is D800 and DF48.
            text += char16_t(0xD800 + ((c - 0x10000) >> 10));
            text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += char16_t(c);
        }
    }
    return text;
}

// A MaxLength of zero or less means no limit; the script cuts the list only for a positive one.
struct TCase {
    std::u16string Text, Separator;
    int64_t MaxLength;
};

// Keeps empty parts, also at the end, because the callers count on a fixed number of fields. An
// empty text gives no parts at all.
std::vector<std::string> Split(const std::string& AText, char ADelimiter)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(AText);
    while (std::getline(stream, part, ADelimiter))
        parts.push_back(part);
    // getline reports no part after a final delimiter, so it is added here. The answer for an
    // empty text, "|0||", yields "", "0" and "" from the loop and the fourth field from this line.
    if (!AText.empty() && AText.back() == ADelimiter)
        parts.emplace_back();
    return parts;
}

TEST(CVNBuiltinDifferential, Base64SplitJoinAgreeWithPython)
{
    if (cvntest::RunCommand("command -v python3").empty())
        GTEST_SKIP() << "python3 is not installed";
    // The fixed seed makes every run with the same library use the same cases, so a mismatch can
    // be reproduced.
    std::mt19937 random(43);
    const std::u16string separators[] = {u",", u";", u", ", u"\U0001F600", u"ab", u"\u00E9"};
    std::uniform_int_distribution<int> pickSeparator(0, int(std::size(separators)) - 1), pickMax(-1, 4);
    std::vector<TCase> cases;
    // Braced initializers are evaluated from left to right, so the draws for text, separator and
    // maximum come in a fixed order.
    for (int i = 0; i < 600; ++i)
        cases.push_back({RandomText(random), separators[pickSeparator(random)], pickMax(random)});
    // Leading and inner empty pieces stay and only the last one goes: the pieces are "", "a", ""
    // and "b", joined again as ",a,,b".
    cases.push_back({u",a,,b,", u",", 0});
    // Python's split would give one empty piece for an empty text; the script answers with none.
    cases.push_back({u"", u",", 0});

    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("cvnbuiltin-py-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder / "split.py") << PythonScript;
        // The enclosing block closes this stream, and so flushes it, before Python reads the file.
        std::ofstream input(folder / "cases.txt");
        for (const TCase& c : cases)
            input << HexUnits(c.Text) << ' ' << HexUnits(c.Separator) << ' ' << c.MaxLength << '\n';
    }
    // Error output is merged in, so a Python traceback shows up in the message of the line count
    // check below.
    const std::string output =
        cvntest::RunCommand("cd '" + folder.string() + "' && python3 split.py < cases.txt 2>&1");
    // Removed before the first assertion, which may leave the test early.
    std::filesystem::remove_all(folder);
    std::vector<std::string> lines = Split(output, '\n');
    // Each printed line ends with a newline, so Split adds an empty last part that answers no
    // case.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    ASSERT_EQ(lines.size(), cases.size()) << output.substr(0, 2000);

    TBuiltinRunner runner;
    int mismatches = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        const std::vector<std::string> want = Split(lines[i], '|');
        // None of the fields can contain "|": they consist of Base64, a decimal number, and
        // hexadecimal digits with dots.
        ASSERT_EQ(want.size(), 4u) << lines[i];
        const TCVNValue text(c.Text), separator(c.Separator);

        const Expect encoded = runner.Run("TCVNBase64EncodeInstruction", {text});
        // "error" can never equal a Base64 answer, whose length is a multiple of four.
        const std::string gotBase64 = encoded.IsOk ? UTF8(encoded.Value.GetStringValue()) : "error";
        const Expect decoded = runner.Run("TCVNBase64DecodeInstruction", {encoded.Value});
        const bool roundTrip = decoded.IsOk && decoded.Value.GetStringValue() == c.Text;

        const Expect split = runner.Run("TCVNSplitThreeArgumentInstruction", {text, separator, TCVNValue(c.MaxLength)});
        std::string gotPieces;
        size_t count = 0;
        if (split.IsOk) {
            for (const TCVNValue& piece : split.Value.GetAsArray()) {
                EXPECT_EQ(piece.GetType(), evtString);
                // The dot goes before each piece but the first. No pieces and one empty piece both
                // give an empty text here; the count tells them apart.
                gotPieces += (count++ ? "." : "") + HexUnits(piece.GetStringValue());
            }
        }
        // Joins the pieces that Split kept, not the source text: "a,b,c" with a maximum of 2 comes
        // back as "a,b".
        const Expect joined = runner.Run("TCVNJoinTwoArgumentInstruction", {split.Value, separator});
        const std::string gotJoined = joined.IsOk ? HexUnits(joined.Value.GetStringValue()) : "error";

        const bool same = gotBase64 == want[0] && roundTrip && std::to_string(count) == want[1] &&
                          gotPieces == want[2] && gotJoined == want[3];
        // Every mismatch is counted, but only the first ten are described.
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << "text " << HexUnits(c.Text) << " separator " << HexUnits(c.Separator) << " max "
                          << c.MaxLength << ": built-ins " << gotBase64 << (roundTrip ? "" : " (no round trip)") << "|"
                          << count << "|" << gotPieces << "|" << gotJoined << ", Python " << lines[i];
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace

} // namespace builtinpythontest
