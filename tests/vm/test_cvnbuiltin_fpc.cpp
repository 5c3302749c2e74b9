// Differential test of the built-ins against Free Pascal: one list of calls over edge inputs runs through the
// built-in instructions and through an fpc program generated from the same list ({$mode objfpc}, Int64, Double,
// UnicodeString); results and error texts must agree. Transcendental functions agree within two units in the last
// place (fpc computes them in extended precision). Known differences, checked on their own:
// - StrToInt: fpc's StrToInt64 also takes blanks, "+", "0x", "&" (octal) and "%" (binary) and says "... is an
//   invalid integer"; the built-in takes "-" and digits or "$" and hex digits only. Both must reject the same texts
//   otherwise, and agree on every value they both read.
// - CompareText: fpc gives the difference of the first differing folded characters; the built-in gives its sign.
// - RPos: fpc's RPos gives 0 for an empty search text; the built-in matches an empty text at the start position.
//   RPosEx's offset is the last position where a match may end, so the program turns the start into that offset.
// - CompareStr: fpc compares texts in the ANSI code page, so only ASCII texts are compared; when one text is a prefix
//   of the other fpc gives 1 or -1, the built-in the difference of the lengths.
// - Exp and Power: where the result lies beyond the Double range, fpc stores a wrong finite value from its extended
//   result; the built-in raises "Floating point overflow" (checked against the extended-precision result).
// - Sin, Cos and Tan: fpc's x87 instructions reduce the argument with a 66-bit pi, so from |x| = 1 on the two agree
//   only within the error that reduction leaves (|x| * 2^-60 in the argument, times the function's slope); beyond
//   2^63 they give the argument back.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

#include "tests/cvntestutil.h"
#include "tests/vm/vmbuiltinkit.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

// Apart from the other test files of this program, which may share its translation unit.
namespace builtinfpctest {

namespace {

using vmtest::Int64Min;
using vmtest::Int64Max;

// How the two outputs are compared.
enum TMatch { mtExact, mtUlps, mtBothFail, mtSign };

// The arguments a call takes from its case: a and b (Int64), x and y (Double), s and t (text), c (Char made of a).
enum TArgs { aA, aX, aXY, aSAB, aSA, aST, aSTA, aS, aAB, aC };

struct TOperation {
    const char* Builtin; // class name
    const char* Pascal;  // statement; prints the result
    TArgs Args;
    TMatch Match = mtExact;
};

const TOperation Operations[] = {
    {"TCVNIntegerAbsInstruction", "r := Abs(a); WriteLn('I ', r)", aA},
    {"TCVNDoubleAbsInstruction", "d := Abs(x); WriteLn('D ', Bits(d))", aX},
    {"TCVNRoundInstruction", "r := Round(x); WriteLn('I ', r)", aX},
    {"TCVNCeilInstruction", "r := Ceil64(x); WriteLn('I ', r)", aX},
    {"TCVNFloorInstruction", "r := Floor64(x); WriteLn('I ', r)", aX},
    {"TCVNSqrtInstruction", "d := Sqrt(x); WriteLn('D ', Bits(d))", aX},
    {"TCVNExpInstruction", "d := Exp(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNLnInstruction", "d := Ln(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNPowerInstruction", "d := Power(x, y); WriteLn('D ', Bits(d))", aXY, mtUlps},
    {"TCVNSinInstruction", "d := Sin(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNCosInstruction", "d := Cos(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNTanInstruction", "d := Tan(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNArcSinInstruction", "d := ArcSin(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNArcCosInstruction", "d := ArcCos(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNArcTanInstruction", "d := ArcTan(x); WriteLn('D ', Bits(d))", aX, mtUlps},
    {"TCVNArcTan2Instruction", "d := ArcTan2(x, y); WriteLn('D ', Bits(d))", aXY, mtUlps},
    {"TCVNCopyStringThreeArgumentInstruction", "u := Copy(s, a, b); WriteLn('S ', H(u))", aSAB},
    {"TCVNCopyStringTwoArgumentInstruction", "u := Copy(s, a, MaxInt); WriteLn('S ', H(u))", aSA},
    {"TCVNPosInstruction", "r := Pos(s, t); WriteLn('I ', r)", aST},
    {"TCVNPosThreeArgumentInstruction", "r := Pos(s, t, a); WriteLn('I ', r)", aSTA},
    {"TCVNRPosInstruction", "r := RPos(AnsiString(s), AnsiString(t)); WriteLn('I ', r)", aST},
    {"TCVNRPosThreeArgumentInstruction", "r := RPosFrom(s, t, a); WriteLn('I ', r)", aSTA},
    {"TCVNUpperCaseInstruction", "u := UpperCase(s); WriteLn('S ', H(u))", aS},
    {"TCVNLowerCaseInstruction", "u := LowerCase(s); WriteLn('S ', H(u))", aS},
    {"TCVNCompareStrInstruction", "r := CompareStr(s, t); WriteLn('I ', r)", aST},
    {"TCVNCompareTextInstruction", "r := CompareText(s, t); WriteLn('I ', r)", aST, mtSign},
    {"TCVNSameTextInstruction", "o := SameText(s, t); WriteLn('B ', Ord(o))", aST},
    {"TCVNIntToStrInstruction", "u := IntToStr(a); WriteLn('S ', H(u))", aA},
    {"TCVNIntToHexInstruction", "u := IntToHex(a, b); WriteLn('S ', H(u))", aAB},
    {"TCVNStrToIntInstruction", "r := StrToInt64(s); WriteLn('I ', r)", aS, mtBothFail},
    {"TCVNDoubleToStrInstruction", "u := FloatToStr(x); WriteLn('S ', H(u))", aX},
    {"TCVNChrInstruction", "c := WideChar(Word(a)); WriteLn('C ', Ord(c))", aA},
    {"TCVNOrdInstruction", "r := Ord(WideChar(Word(a))); WriteLn('I ', r)", aC},
};

int OperationIndex(const char* AName)
{
    for (size_t i = 0; i < std::size(Operations); ++i)
        if (std::strcmp(Operations[i].Builtin, AName) == 0)
            return static_cast<int>(i);
    throw std::runtime_error(AName);
}

// clang-format off
const int64_t AbsValues[] = {0, 1, -1, 7, -7, int64_t(1) << 31, -(int64_t(1) << 31), Int64Min, Int64Min + 1, Int64Max};
const double RoundValues[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 1.2, -1.2, 0.49999999999999994,
                              3000000000.5, -3000000000.5, 4503599627370495.5, 4503599627370497.0,
                              9223372036854774784.0, -9223372036854775808.0, 9223372036854775808.0, 1e19, -1e19,
                              5e-324, -5e-324, 1e300};
const double MathValues[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 0.999, -1.5, 10.0, 100.0, 709.0, 710.0,
                             -745.0, -746.0, 1e-300, 1e300, 1.5707963267948966, 3.141592653589793, 1e10, -1e10};
const double PowerBases[] = {0.0, 1.0, -1.0, 2.0, -2.0, 10.0, -8.0, 0.5, 3.0};
const double PowerExponents[] = {0.0, 1.0, -1.0, 2.0, 0.5, -0.5, 3.0, 1.0 / 3, 400.0, -400.0, 1023.0, -1074.0};
const double FloatTextValues[] = {0.0, 0.5, -2.5, 0.1, 1.0 / 3, 100.0, 1e15, 999999999999999.0, 1e16,
                                  123456789012345678.0, 1e20, 1e-5, 0.00001234, 9.99e-6, 1.5e-7, 1e300, -1e-300,
                                  5e-324, 2.2250738585072014e-308, 12345.678, 0.000123};
// Texts for the string functions (ASCII, Latin, a surrogate pair); the ASCII ones come first.
const char16_t* const Texts[] = {u"", u"a", u"b", u"ab", u"abc", u"abcb", u"ABC", u"abd", u"Hello", u"hELLO", u"bc",
                                 u"aaa", u"a,b,", u"xyz", u"@[`{"};
constexpr size_t AsciiTexts = 15;
const char16_t* const WideTexts[] = {u"\u00E4b", u"Stra\u00DFe", u"\u00C4\u00D6\u00DC", u"\U0001F600x", u"\u00E9"};
const char16_t* const NumberTexts[] = {u"0", u"5", u"-5", u"$1F", u"$ff", u"-0", u"9223372036854775807",
                                       u"-9223372036854775808", u"123abc", u"", u"-", u"$", u"1.5", u"1e3", u"abc",
                                       u" 5", u"+5", u"0x1F", u"&17", u"%101", u"5 "};
const int64_t Positions[] = {-5, -1, 0, 1, 2, 3, 4, 5, 100};
const int64_t Counts[] = {-1, 0, 1, 2, 100};
const int64_t HexValues[] = {0, 1, 255, 4096, -1, Int64Min, Int64Max, 0x123456789ABCDEF};
const int64_t HexDigits[] = {0, 1, 2, 4, 16, 20};
const int64_t CharCodes[] = {0, 65, 0x7FFF, 0x8000, 0xFFFF, 0x10041, -1};
// clang-format on

struct TCase {
    int Operation = 0;
    int64_t A = 0, B = 0;
    double X = 0, Y = 0;
    int S = 0, T = 0; // indexes into the text table
};

class TCases {
public:
    std::vector<TCase> Cases;
    std::vector<String> Strings;

    int Text(const char16_t* AText)
    {
        for (size_t i = 0; i < Strings.size(); ++i)
            if (Strings[i] == AText)
                return static_cast<int>(i);
        Strings.emplace_back(AText);
        return static_cast<int>(Strings.size() - 1);
    }
    void Add(const char* AName, TCase ACase)
    {
        ACase.Operation = OperationIndex(AName);
        Cases.push_back(ACase);
    }
};

TCases MakeCases()
{
    TCases c;
    for (int64_t a : AbsValues) {
        c.Add("TCVNIntegerAbsInstruction", {.A = a});
        c.Add("TCVNIntToStrInstruction", {.A = a});
    }
    for (double x : RoundValues)
        for (const char* name : {"TCVNDoubleAbsInstruction", "TCVNRoundInstruction", "TCVNCeilInstruction",
                                 "TCVNFloorInstruction"})
            c.Add(name, {.X = x});
    for (double x : MathValues)
        for (const char* name : {"TCVNSqrtInstruction", "TCVNExpInstruction", "TCVNLnInstruction",
                                 "TCVNSinInstruction", "TCVNCosInstruction", "TCVNTanInstruction",
                                 "TCVNArcSinInstruction", "TCVNArcCosInstruction", "TCVNArcTanInstruction"})
            c.Add(name, {.X = x});
    for (double x : PowerBases)
        for (double y : PowerExponents)
            c.Add("TCVNPowerInstruction", {.X = x, .Y = y});
    for (double x : {0.0, 1.0, -1.0, -0.0})
        for (double y : {0.0, 1.0, -1.0, -0.0})
            c.Add("TCVNArcTan2Instruction", {.X = x, .Y = y});
    for (double x : FloatTextValues) {
        c.Add("TCVNDoubleToStrInstruction", {.X = x});
        c.Add("TCVNDoubleToStrInstruction", {.X = -x});
    }
    std::vector<const char16_t*> allTexts(std::begin(Texts), std::end(Texts));
    allTexts.insert(allTexts.end(), std::begin(WideTexts), std::end(WideTexts));
    for (const char16_t* s : allTexts) {
        const int si = c.Text(s);
        c.Add("TCVNUpperCaseInstruction", {.S = si});
        c.Add("TCVNLowerCaseInstruction", {.S = si});
        for (int64_t a : Positions) {
            c.Add("TCVNCopyStringTwoArgumentInstruction", {.A = a, .S = si});
            for (int64_t b : Counts)
                c.Add("TCVNCopyStringThreeArgumentInstruction", {.A = a, .B = b, .S = si});
        }
        for (const char16_t* t : allTexts) {
            const int ti = c.Text(t);
            c.Add("TCVNPosInstruction", {.S = si, .T = ti});
            c.Add("TCVNSameTextInstruction", {.S = si, .T = ti});
            for (int64_t a : Positions)
                c.Add("TCVNPosThreeArgumentInstruction", {.A = a, .S = si, .T = ti});
        }
    }
    for (size_t i = 0; i < AsciiTexts; ++i)
        for (size_t j = 0; j < AsciiTexts; ++j) {
            const int si = c.Text(Texts[i]), ti = c.Text(Texts[j]);
            c.Add("TCVNCompareStrInstruction", {.S = si, .T = ti});
            c.Add("TCVNCompareTextInstruction", {.S = si, .T = ti});
            c.Add("TCVNRPosInstruction", {.S = si, .T = ti});
            for (int64_t a : Positions)
                c.Add("TCVNRPosThreeArgumentInstruction", {.A = a, .S = si, .T = ti});
        }
    for (int64_t a : HexValues)
        for (int64_t b : HexDigits)
            c.Add("TCVNIntToHexInstruction", {.A = a, .B = b});
    for (const char16_t* s : NumberTexts)
        c.Add("TCVNStrToIntInstruction", {.S = c.Text(s)});
    for (int64_t a : CharCodes) {
        c.Add("TCVNChrInstruction", {.A = a});
        c.Add("TCVNOrdInstruction", {.A = a});
    }
    return c;
}

uint64_t BitsOf(double AValue)
{
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    return bits;
}

double DoubleOf(uint64_t ABits)
{
    double value;
    std::memcpy(&value, &ABits, sizeof(value));
    return value;
}

std::string Hex(uint64_t AValue)
{
    char text[20];
    std::snprintf(text, sizeof(text), "%016" PRIX64, AValue);
    return text;
}

std::string HexUnits(const String& AText)
{
    std::string text;
    char unit[8];
    for (char16_t c : AText) {
        std::snprintf(unit, sizeof(unit), "%04X", unsigned(c));
        text += unit;
    }
    return text;
}

std::string PascalText(const String& AText)
{
    if (AText.empty())
        return "''";
    std::string text;
    char unit[8];
    for (char16_t c : AText) {
        std::snprintf(unit, sizeof(unit), "#$%04X", unsigned(c));
        text += unit;
    }
    return text;
}

// The Pascal program: the texts and cases as constant tables, one output line per case.
std::string PascalProgram(const TCases& ACases)
{
    std::ostringstream p;
    p << "{$mode objfpc}{$H+}{$Q-}{$R-}\nprogram builtins;\nuses SysUtils, StrUtils, Math;\n"
         "type TCase = record Op: Integer; A, B, X, Y: Int64; S, T: Integer; end;\n"
         "const Texts: array[0.."
      << ACases.Strings.size() - 1 << "] of UnicodeString = (\n";
    for (size_t i = 0; i < ACases.Strings.size(); ++i)
        p << "  " << PascalText(ACases.Strings[i]) << (i + 1 < ACases.Strings.size() ? ",\n" : ");\n");
    p << "const Cases: array[0.." << ACases.Cases.size() - 1 << "] of TCase = (\n";
    for (size_t i = 0; i < ACases.Cases.size(); ++i) {
        const TCase& c = ACases.Cases[i];
        p << "  (Op: " << c.Operation << "; A: Int64($" << Hex(uint64_t(c.A)) << "); B: Int64($"
          << Hex(uint64_t(c.B)) << "); X: Int64($" << Hex(BitsOf(c.X)) << "); Y: Int64($" << Hex(BitsOf(c.Y))
          << "); S: " << c.S << "; T: " << c.T << ")" << (i + 1 < ACases.Cases.size() ? ",\n" : ");\n");
    }
    p << "var i: Integer; a, b, r: Int64; x, y, d: Double; s, t, u: UnicodeString; c: WideChar; o: Boolean;\n"
         "function Bits(v: Double): string; begin Result := IntToHex(PInt64(@v)^, 16); end;\n"
         "function AsDouble(v: Int64): Double; begin Result := PDouble(@v)^; end;\n"
         "function H(const v: UnicodeString): string; var k: Integer;\n"
         "begin Result := ''; for k := 1 to Length(v) do Result := Result + IntToHex(Ord(v[k]), 4); end;\n"
         // RPosEx's offset is where a match may end at the latest, the built-in's start where it may begin; 0
         // stands for the whole text, and a negative start (the built-in's own rule) finds nothing.
         "function RPosFrom(const v, w: UnicodeString; n: Int64): Int64;\n"
         "begin if n > 0 then Result := RPosEx(AnsiString(v), AnsiString(w), Min(n + Length(v) - 1, Length(w)))\n"
         "  else if n = 0 then Result := RPos(AnsiString(v), AnsiString(w)) else Result := 0; end;\n"
         "begin\n  DefaultFormatSettings.DecimalSeparator := '.';\n"
         "  for i := 0 to High(Cases) do\n  try\n    ClearExceptions(False);\n"
         "    a := Cases[i].A; b := Cases[i].B; x := AsDouble(Cases[i].X); y := AsDouble(Cases[i].Y);\n"
         "    s := Texts[Cases[i].S]; t := Texts[Cases[i].T];\n"
         "    case Cases[i].Op of\n";
    for (size_t op = 0; op < std::size(Operations); ++op)
        p << "      " << op << ": begin " << Operations[op].Pascal << " end;\n";
    p << "    end;\n  except\n    on E: Exception do WriteLn('E ', E.Message);\n  end;\nend.\n";
    return p.str();
}

std::vector<TCVNValue> ArgumentsOf(const TCase& ACase, const TCases& ACases)
{
    const TCVNValue s(ACases.Strings[static_cast<size_t>(ACase.S)]), t(ACases.Strings[static_cast<size_t>(ACase.T)]);
    switch (Operations[ACase.Operation].Args) {
    case aA:
        return {TCVNValue(ACase.A)};
    case aX:
        return {TCVNValue(ACase.X)};
    case aXY:
        return {TCVNValue(ACase.X), TCVNValue(ACase.Y)};
    case aSAB:
        return {s, TCVNValue(ACase.A), TCVNValue(ACase.B)};
    case aSA:
        return {s, TCVNValue(ACase.A)};
    case aST:
        return {s, t};
    case aSTA:
        return {s, t, TCVNValue(ACase.A)};
    case aS:
        return {s};
    case aAB:
        return {TCVNValue(ACase.A), TCVNValue(ACase.B)};
    case aC:
        return {TCVNValue(char16_t(ACase.A))};
    }
    return {};
}

// The built-in's result in the program's notation.
std::string Outcome(const Expect& AOutcome)
{
    if (!AOutcome.IsOk)
        return "E " + UTF8(AOutcome.Error);
    const TCVNValue& value = AOutcome.Value;
    switch (value.GetType()) {
    case evtDouble:
        return "D " + Hex(BitsOf(value.GetAsDouble()));
    case evtString:
        return "S " + HexUnits(value.GetStringValue());
    default:
        return OutcomeText(AOutcome);
    }
}

bool WithinUlps(const std::string& AGot, const std::string& AWant)
{
    if (AGot.rfind("D ", 0) != 0 || AWant.rfind("D ", 0) != 0)
        return false;
    const double got = DoubleOf(std::stoull(AGot.substr(2), nullptr, 16));
    const double want = DoubleOf(std::stoull(AWant.substr(2), nullptr, 16));
    if (got == want)
        return true;
    double step = want;
    for (int i = 0; i < 2; ++i)
        step = std::nextafter(step, got);
    return got > want ? got <= step : got >= step;
}

std::vector<std::string> Lines(const std::string& AText)
{
    std::vector<std::string> lines;
    std::istringstream stream(AText);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Documented differences: the built-in's rule where fpc's differs (see the head of the file).
bool IsDocumented(const TCase& ACase, const TCases& ACases, const std::string& AGot, const std::string& AWant)
{
    const String& s = ACases.Strings[static_cast<size_t>(ACase.S)];
    const String& t = ACases.Strings[static_cast<size_t>(ACase.T)];
    const std::string name = Operations[ACase.Operation].Builtin;
    if (name == "TCVNStrToIntInstruction")
        return AGot.rfind("E Invalid integer value (", 0) == 0 && AWant.rfind("I ", 0) == 0 && !s.empty() &&
               (s[0] == u' ' || s[0] == u'+' || s[0] == u'&' || s[0] == u'%' || s.starts_with(u"0x"));
    if (name == "TCVNRPosInstruction")
        return s.empty() && AWant == "I 0" && AGot == "I " + std::to_string(t.size());
    if (name == "TCVNRPosThreeArgumentInstruction")
        return s.empty() && AWant == "I 0";
    if (name == "TCVNCompareStrInstruction" && (s.starts_with(t) || t.starts_with(s)))
        return AGot == "I " + std::to_string(int64_t(s.size()) - int64_t(t.size())) &&
               AWant == (s.size() > t.size() ? "I 1" : "I -1");
    if ((name == "TCVNExpInstruction" || name == "TCVNPowerInstruction") && AGot == "E Floating point overflow" &&
        AWant[0] == 'D') {
        const long double exact = name == "TCVNExpInstruction" ? expl(ACase.X) : powl(ACase.X, ACase.Y);
        return fabsl(exact) > std::numeric_limits<double>::max();
    }
    if ((name == "TCVNSinInstruction" || name == "TCVNCosInstruction" || name == "TCVNTanInstruction") &&
        std::fabs(ACase.X) >= 1 && AGot[0] == 'D' && AWant[0] == 'D') {
        const double got = DoubleOf(std::stoull(AGot.substr(2), nullptr, 16));
        const double want = DoubleOf(std::stoull(AWant.substr(2), nullptr, 16));
        // Beyond 2^63 the x87 instructions give the argument back unreduced.
        if (std::fabs(ACase.X) >= 0x1p63)
            return want == ACase.X && (name == "TCVNTanInstruction" || std::fabs(got) <= 1);
        // The argument's error times the slope (at most 1 for Sin and Cos, 1 + tan^2 for Tan).
        const double slope = name == "TCVNTanInstruction" ? 1 + want * want : 1;
        return std::fabs(got - want) <= std::fabs(ACase.X) * 0x1p-60 * slope;
    }
    return false;
}

TEST(CVNBuiltinDifferential, AgreesWithFreePascal)
{
    if (cvntest::RunCommand("command -v fpc").empty())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    const TCases cases = MakeCases();
    const auto folder = std::filesystem::temp_directory_path() / ("cvnbuiltin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "builtins.pas") << PascalProgram(cases);
    const std::string compiler =
        cvntest::RunCommand("cd '" + folder.string() + "' && fpc -O1 -v0 builtins.pas 2>&1");
    const std::string output = cvntest::RunCommand("cd '" + folder.string() + "' && ./builtins 2>&1");
    std::filesystem::remove_all(folder);
    const std::vector<std::string> expected = Lines(output);
    ASSERT_EQ(expected.size(), cases.Cases.size()) << compiler << output.substr(0, 2000);

    TBuiltinRunner runner;
    int mismatches = 0, documented = 0, errors = 0;
    for (size_t i = 0; i < cases.Cases.size(); ++i) {
        const TCase& c = cases.Cases[i];
        const TOperation& op = Operations[c.Operation];
        const std::string got = Outcome(runner.Run(op.Builtin, ArgumentsOf(c, cases)));
        const std::string& want = expected[i];
        errors += want[0] == 'E';
        bool same = got == want;
        if (!same && op.Match == mtUlps)
            same = WithinUlps(got, want);
        if (!same && op.Match == mtBothFail)
            same = got[0] == 'E' && want[0] == 'E';
        if (!same && op.Match == mtSign && got[0] == 'I' && want[0] == 'I') {
            const int64_t g = std::stoll(got.substr(2)), w = std::stoll(want.substr(2));
            same = (g > 0) == (w > 0) && (g < 0) == (w < 0);
        }
        if (!same && IsDocumented(c, cases, got, want)) {
            same = true;
            ++documented;
        }
        if (!same && ++mismatches <= 30)
            ADD_FAILURE() << op.Pascal << " with a=" << c.A << " b=" << c.B << " x=" << c.X << " y=" << c.Y
                          << " s=" << HexUnits(cases.Strings[size_t(c.S)]) << " t=" << HexUnits(cases.Strings[size_t(c.T)])
                          << ": built-in \"" << got << "\", fpc \"" << want << "\"";
    }
    EXPECT_EQ(mismatches, 0);
    // The list reaches the error paths and the documented differences.
    EXPECT_GT(errors, 30);
    EXPECT_GT(documented, 10);
}

} // namespace

} // namespace builtinfpctest
