// Differential test of the operators against Free Pascal: one list of (operation, left, right) over edge values runs
// through the instructions and through an fpc program generated from the same list ({$mode objfpc}, Int64, Double,
// WideChar, overflow checks off); results and error texts must agree. It covers the arithmetic, the six comparisons
// of Integers (across the 32-bit boundaries), Doubles (signed zeros, infinities, denormals, NaN) and Chars (unsigned
// 16-bit), and, or and xor on all 64 bits, and shl and shr with counts 0 to 65 and -1. Known differences are checked
// on their own:
// - a divisor stored as the Integer 0 or a Double zero is caught by the instructions' own check ("Attempt to divide
//   by zero"); the same case with the divisor given as the text "0" (which converts to zero and reaches the
//   arithmetic) must then give Pascal's error;
// - the smallest Int64 div -1 and mod -1 trap in Pascal ("Division by zero"); the instructions wrap (the smallest
//   Int64, and 0).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <span>
#include <sstream>

#include <unistd.h>

#include "tests/cvntestutil.h"
#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int64Min;
using vmtest::Int64Max;

// The value lists the operands are drawn from.
enum TValueSet { vsInteger, vsDouble, vsOrderInteger, vsOrderDouble, vsChar, vsBits, vsShiftValue, vsShiftCount };

// The operations, with their Pascal statement (a, b: Int64; x, y: Double and c, e: WideChar made of the same bits;
// r: Int64 starting as a; d: Double; o: Boolean), the result it prints (I: r, D: d, B: o), their instruction (table,
// operation, type) and the value lists of their operands.
struct TOperation {
    const char* Pascal;
    char Result;
    TCVNInstructionTableId Table;
    uint8_t Operation;
    uint8_t Type;
    TValueSet Left, Right;
    bool HasRight; // a second operand
};

const TOperation Operations[] = {
    {"r := a + b", 'I', tiBinary, eoADD, itInteger, vsInteger, vsInteger, true},
    {"r := a - b", 'I', tiBinary, eoSUB, itInteger, vsInteger, vsInteger, true},
    {"r := a * b", 'I', tiBinary, eoMUL, itInteger, vsInteger, vsInteger, true},
    // fpc for x86-64 rounds Int64 operands of / to Double first; the instructions divide the exact values in
    // extended precision, which Extended operands give in Pascal too.
    {"d := Extended(a) / Extended(b)", 'D', tiBinary, eoDIV, itInteger, vsInteger, vsInteger, true},
    {"r := a div b", 'I', tiBinary, eoINTDIV, itInteger, vsInteger, vsInteger, true},
    {"r := a mod b", 'I', tiBinary, eoMOD, itInteger, vsInteger, vsInteger, true},
    {"d := x + y", 'D', tiBinary, eoADD, itDouble, vsDouble, vsDouble, true},
    {"d := x - y", 'D', tiBinary, eoSUB, itDouble, vsDouble, vsDouble, true},
    {"d := x * y", 'D', tiBinary, eoMUL, itDouble, vsDouble, vsDouble, true},
    {"d := x / y", 'D', tiBinary, eoDIV, itDouble, vsDouble, vsDouble, true},
    {"r := -a", 'I', tiUnary, eoNEG, itInteger, vsInteger, vsInteger, false},
    {"r := not a", 'I', tiUnary, eoNOT, itInteger, vsInteger, vsInteger, false},
    {"d := -x", 'D', tiUnary, eoNEG, itDouble, vsDouble, vsDouble, false},
    {"Inc(r, b)", 'I', tiTransform, toInc, itInteger, vsInteger, vsInteger, true},
    {"Dec(r, b)", 'I', tiTransform, toDec, itInteger, vsInteger, vsInteger, true},
    {"Inc(r)", 'I', tiTransform, toInc, itInteger, vsInteger, vsInteger, false},
    {"Dec(r)", 'I', tiTransform, toDec, itInteger, vsInteger, vsInteger, false},
    {"o := a = b", 'B', tiBinary, eoEQ, itInteger, vsOrderInteger, vsOrderInteger, true},
    {"o := a <> b", 'B', tiBinary, eoNE, itInteger, vsOrderInteger, vsOrderInteger, true},
    {"o := a >= b", 'B', tiBinary, eoGE, itInteger, vsOrderInteger, vsOrderInteger, true},
    {"o := a > b", 'B', tiBinary, eoGT, itInteger, vsOrderInteger, vsOrderInteger, true},
    {"o := a <= b", 'B', tiBinary, eoLE, itInteger, vsOrderInteger, vsOrderInteger, true},
    {"o := a < b", 'B', tiBinary, eoLT, itInteger, vsOrderInteger, vsOrderInteger, true},
    {"o := x = y", 'B', tiBinary, eoEQ, itDouble, vsOrderDouble, vsOrderDouble, true},
    {"o := x <> y", 'B', tiBinary, eoNE, itDouble, vsOrderDouble, vsOrderDouble, true},
    {"o := x >= y", 'B', tiBinary, eoGE, itDouble, vsOrderDouble, vsOrderDouble, true},
    {"o := x > y", 'B', tiBinary, eoGT, itDouble, vsOrderDouble, vsOrderDouble, true},
    {"o := x <= y", 'B', tiBinary, eoLE, itDouble, vsOrderDouble, vsOrderDouble, true},
    {"o := x < y", 'B', tiBinary, eoLT, itDouble, vsOrderDouble, vsOrderDouble, true},
    {"o := c = e", 'B', tiBinary, eoEQ, itChar, vsChar, vsChar, true},
    {"o := c <> e", 'B', tiBinary, eoNE, itChar, vsChar, vsChar, true},
    {"o := c >= e", 'B', tiBinary, eoGE, itChar, vsChar, vsChar, true},
    {"o := c > e", 'B', tiBinary, eoGT, itChar, vsChar, vsChar, true},
    {"o := c <= e", 'B', tiBinary, eoLE, itChar, vsChar, vsChar, true},
    {"o := c < e", 'B', tiBinary, eoLT, itChar, vsChar, vsChar, true},
    {"r := a and b", 'I', tiBinary, eoAND, itInteger, vsBits, vsBits, true},
    {"r := a or b", 'I', tiBinary, eoOR, itInteger, vsBits, vsBits, true},
    {"r := a xor b", 'I', tiBinary, eoXOR, itInteger, vsBits, vsBits, true},
    {"r := a shl b", 'I', tiBinary, eoSHL, itInteger, vsShiftValue, vsShiftCount, true},
    {"r := a shr b", 'I', tiBinary, eoSHR, itInteger, vsShiftValue, vsShiftCount, true},
};

bool IsDoubleSet(TValueSet ASet) { return ASet == vsDouble || ASet == vsOrderDouble; }

using vmtest::DoubleMax;
using vmtest::Infinity;

// clang-format off
const int64_t IntegerValues[] = {0, 1, -1, 2, -2, 7, -7, int64_t(1) << 31, int64_t(1) << 32, (int64_t(1) << 53) + 1,
                                 Int64Min, Int64Max};
const double DoubleValues[] = {0.0,  -0.0,         0.5,          1.0,    -1.0,    2.0,   -2.0,   7.0, -7.0,
                               2147483648.0, 4294967296.0, 9007199254740993.0, 1e308, -1e308, 1e-308, 5e-324};
// Both sides of the 32-bit boundaries, read signed and unsigned.
const int64_t OrderIntegerValues[] = {0, 1, -1, (int64_t(1) << 31) - 1, int64_t(1) << 31, -(int64_t(1) << 31),
                                      -(int64_t(1) << 31) - 1, (int64_t(1) << 32) - 1, int64_t(1) << 32,
                                      -(int64_t(1) << 32), (int64_t(1) << 53) + 1, Int64Min, Int64Min + 1,
                                      Int64Max - 1, Int64Max};
const double OrderDoubleValues[] = {0.0, -0.0, 1.0, -1.0, 1.5, 9007199254740992.0, Infinity, -Infinity, DoubleMax,
                                    -DoubleMax, std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::denorm_min(),
                                    -std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::quiet_NaN()};
const int64_t CharValues[] = {0, 1, 65, 97, 0x7FFF, 0x8000, 0xD800, 0xDFFF, 0xFFFF};
const int64_t BitValues[] = {0, -1, 1, int64_t(0x00000000FFFFFFFF), int64_t(0xFFFFFFFF00000000),
                             int64_t(0x5555555555555555), int64_t(0xAAAAAAAAAAAAAAAA), int64_t(1) << 32, Int64Min,
                             Int64Max};
const int64_t ShiftValues[] = {1, -1, int64_t(0x123456789ABCDEF0), Int64Min};
// clang-format on

uint64_t BitsOf(double AValue)
{
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    return bits;
}

struct TCase {
    int Operation; // index into Operations
    uint64_t Left, Right; // Int64 values or Double bits
};

std::vector<uint64_t> ValuesOf(TValueSet ASet)
{
    std::vector<uint64_t> values;
    const auto integers = [&values](std::span<const int64_t> AList) {
        for (int64_t value : AList)
            values.push_back(uint64_t(value));
    };
    const auto doubles = [&values](std::span<const double> AList) {
        for (double value : AList)
            values.push_back(BitsOf(value));
    };
    switch (ASet) {
    case vsInteger:
        integers(IntegerValues);
        break;
    case vsDouble:
        doubles(DoubleValues);
        break;
    case vsOrderInteger:
        integers(OrderIntegerValues);
        break;
    case vsOrderDouble:
        doubles(OrderDoubleValues);
        break;
    case vsChar:
        integers(CharValues);
        break;
    case vsBits:
        integers(BitValues);
        break;
    case vsShiftValue:
        integers(ShiftValues);
        break;
    case vsShiftCount:
        for (int64_t count = -1; count <= 65; ++count)
            values.push_back(uint64_t(count));
        break;
    }
    return values;
}

std::vector<TCase> MakeCases()
{
    std::vector<TCase> cases;
    for (int op = 0; op < int(std::size(Operations)); ++op) {
        const std::vector<uint64_t> lefts = ValuesOf(Operations[op].Left), rights = ValuesOf(Operations[op].Right);
        for (uint64_t left : lefts) {
            if (!Operations[op].HasRight) {
                cases.push_back({op, left, 0});
                continue;
            }
            for (uint64_t right : rights)
                cases.push_back({op, left, right});
        }
    }
    return cases;
}

std::string Hex(uint64_t AValue)
{
    char text[20];
    std::snprintf(text, sizeof(text), "%016" PRIX64, AValue);
    return text;
}

// The Pascal program: the cases as a constant table, one line of output per case ("I <decimal>", "D <bits>" or
// "E <message>").
std::string PascalProgram(const std::vector<TCase>& ACases)
{
    std::ostringstream p;
    p << "{$mode objfpc}{$Q-}{$R-}\nprogram arith;\nuses SysUtils, Math;\n"
         "type TCase = record Op: Integer; A, B: Int64; end;\n"
         "const Cases: array[0.."
      << ACases.size() - 1 << "] of TCase = (\n";
    for (size_t i = 0; i < ACases.size(); ++i)
        p << "  (Op: " << ACases[i].Operation << "; A: Int64($" << Hex(ACases[i].Left) << "); B: Int64($"
          << Hex(ACases[i].Right) << "))" << (i + 1 < ACases.size() ? ",\n" : ");\n");
    p << "var i: Integer; a, b, r: Int64; x, y, d: Double; c, e: WideChar; o: Boolean;\n"
         "function Bits(v: Double): string; begin Result := IntToHex(PInt64(@v)^, 16); end;\n"
         "function AsDouble(v: Int64): Double; begin Result := PDouble(@v)^; end;\n"
         // Flags left by one case's trap must not name the next case's error.
         "begin\n  for i := 0 to High(Cases) do\n  try\n    ClearExceptions(False);\n"
         "    a := Cases[i].A; b := Cases[i].B; r := a; x := AsDouble(a); y := AsDouble(b);\n"
         "    c := WideChar(Word(a)); e := WideChar(Word(b));\n"
         "    case Cases[i].Op of\n";
    // The result is printed once computed: an error must not leave a half-written line.
    for (size_t op = 0; op < std::size(Operations); ++op)
        p << "      " << op << ": begin " << Operations[op].Pascal << "; "
          << (Operations[op].Result == 'D'   ? "WriteLn('D ', Bits(d))"
              : Operations[op].Result == 'B' ? "WriteLn('B ', Ord(o))"
                                             : "WriteLn('I ', r)")
          << " end;\n";
    p << "    end;\n  except\n    on E: Exception do WriteLn('E ', E.Message);\n  end;\nend.\n";
    return p.str();
}

std::vector<std::string> Lines(const std::string& AText)
{
    std::vector<std::string> lines;
    std::istringstream stream(AText);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The instructions of the cases, one per operation, run in one context on Local slots.
class TMachine {
public:
    std::string Run(const TCase& ACase, const TCVNValue& ALeft, const TCVNValue& ARight)
    {
        const TOperation& op = Operations[ACase.Operation];
        const TCVNInstruction& instruction = Instruction(ACase.Operation);
        FContext.Local(OpLeft) = ALeft;
        FContext.Local(OpRight) = ARight;
        FContext.Local(OpTarget) = op.Table == tiTransform ? ALeft : TCVNValue();
        try {
            instruction.Execute(FContext);
        } catch (const ECVNExecutionException& e) {
            return std::string("E ") + e.what();
        }
        const TCVNValue& result = FContext.Local(OpTarget);
        if (result.GetType() == evtDouble)
            return "D " + Hex(BitsOf(result.GetAsDouble()));
        if (result.GetType() == evtInteger)
            return "I " + std::to_string(result.GetAsInteger());
        if (result.GetType() == evtBoolean)
            return result.GetAsBoolean() ? "B 1" : "B 0";
        return "unexpected " + Describe(result);
    }

private:
    const TCVNInstruction& Instruction(int AOperation)
    {
        std::unique_ptr<TCVNInstruction>& instruction = FInstructions[AOperation];
        if (instruction)
            return *instruction;
        const TOperation& op = Operations[AOperation];
        switch (op.Table) {
        case tiBinary: {
            auto node = std::make_unique<TExprSite>();
            node->ResultIndex = OpTarget;
            node->Own(orLeft, OperandSite(OpLeft, ioLocal));
            node->Own(orRight, OperandSite(OpRight, ioLocal));
            instruction = Known(InstructionTables->GetBinaryInstruction(op.Operation, op.Type, ioLocal, ioLocal,
                                                                         ioLocal))
                              .Create(node.get());
            FNodes.push_back(std::move(node));
            break;
        }
        case tiUnary: {
            auto node = std::make_unique<TExprSite>();
            node->ResultIndex = OpTarget;
            node->Own(orRight, OperandSite(OpLeft, ioLocal));
            instruction =
                Known(InstructionTables->GetUnaryInstruction(op.Operation, op.Type, ioLocal, ioLocal)).Create(node.get());
            FNodes.push_back(std::move(node));
            break;
        }
        default: {
            auto node = std::make_unique<TExprSite>();
            node->ResultIndex = OpTarget;
            node->AddArgument(OperandSite(OpTarget, ioLocal));
            if (op.HasRight)
                node->AddArgument(OperandSite(OpRight, ioLocal));
            instruction = Known(InstructionTables->GetTransformInstruction(op.Operation, op.Type, ioLocal,
                                                                            op.HasRight ? ioLocal : ioNone))
                              .Create(node.get());
            FNodes.push_back(std::move(node));
        }
        }
        return *instruction;
    }

    TTestContext FContext;
    std::map<int, TCVNInstructionPtr> FInstructions;
    std::vector<std::unique_ptr<TExprSite>> FNodes;
};

TCVNValue ValueOf(TValueSet ASet, uint64_t ABits)
{
    if (ASet == vsChar)
        return TCVNValue(char16_t(ABits));
    if (!IsDoubleSet(ASet))
        return TCVNValue(int64_t(ABits));
    double value;
    std::memcpy(&value, &ABits, sizeof(value));
    return TCVNValue(value);
}

bool IsZeroDivisor(const TOperation& AOperation, const TCVNValue& ARight)
{
    const bool divides = AOperation.Table == tiBinary &&
                         (AOperation.Operation == eoDIV || AOperation.Operation == eoINTDIV || AOperation.Operation == eoMOD);
    return divides && (ARight.GetType() == evtInteger ? ARight.GetAsInteger() == 0 : ARight.GetAsDouble() == 0.0);
}

TEST(CVNArithmeticDifferential, AgreesWithFreePascal)
{
    if (cvntest::RunCommand("command -v fpc").empty())
        FAIL() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    const std::vector<TCase> cases = MakeCases();
    const auto folder = std::filesystem::temp_directory_path() / ("cvnarith-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "arith.pas") << PascalProgram(cases);
    const std::string compiler = cvntest::RunCommand("cd '" + folder.string() + "' && fpc -O1 -v0 arith.pas 2>&1");
    const std::string output = cvntest::RunCommand("cd '" + folder.string() + "' && ./arith 2>&1");
    std::filesystem::remove_all(folder);
    const std::vector<std::string> expected = Lines(output);
    ASSERT_EQ(expected.size(), cases.size()) << compiler << output.substr(0, 2000);

    TMachine machine;
    int mismatches = 0, documented = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        const TOperation& op = Operations[c.Operation];
        const TCVNValue left = ValueOf(op.Left, c.Left), right = ValueOf(op.Right, c.Right);
        std::string got = machine.Run(c, left, right);
        std::string want = expected[i];
        if (IsZeroDivisor(op, right)) {
            // The instructions' own check, then the arithmetic's errors for a divisor that converts to zero.
            EXPECT_EQ(got, "E Attempt to divide by zero") << op.Pascal << " " << Describe(left);
            const bool negative = right.GetType() == evtDouble && std::signbit(right.GetAsDouble());
            got = machine.Run(c, left, TCVNValue(negative ? u"-0" : u"0"));
            ++documented;
        } else if (op.Table == tiBinary && op.Type == itInteger && (op.Operation == eoINTDIV || op.Operation == eoMOD) &&
                   left.GetAsInteger() == Int64Min && right.GetAsInteger() == -1) {
            EXPECT_EQ(want, "E Division by zero");
            want = op.Operation == eoINTDIV ? "I " + std::to_string(Int64Min) : "I 0";
            ++documented;
        }
        if (got != want && ++mismatches <= 20)
            ADD_FAILURE() << op.Pascal << " with " << Hex(c.Left) << ", " << Hex(c.Right) << ": instructions give \""
                          << got << "\", fpc \"" << want << "\"";
    }
    EXPECT_EQ(mismatches, 0);
    // The list reaches every operation and the documented differences.
    EXPECT_GT(cases.size(), 6000u);
    EXPECT_GT(documented, 50);
}

} // namespace
