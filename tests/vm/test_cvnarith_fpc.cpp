// Differential test of the arithmetic against Free Pascal: one list of (operation, left, right) over edge values runs
// through the instructions and through an fpc program generated from the same list ({$mode objfpc}, Int64, Double,
// overflow checks off); results and error texts must agree. Known differences are checked on their own:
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
#include <sstream>

#include <unistd.h>

#include "tests/vm/vmoperators.h"

using namespace vmtest;

namespace {

constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

// The operations, with their Pascal statement (a, b: Int64; x, y: Double; r: Int64 starting as a; d: Double; the
// result is r or d by the instruction's type) and their instruction (table, operation, type).
struct TOperation {
    const char* Pascal;
    TCVNInstructionTableId Table;
    uint8_t Operation;
    uint8_t Type;
    bool Doubles;   // the operands are Doubles
    bool HasRight;  // a second operand
};

const TOperation Operations[] = {
    {"r := a + b", tiBinary, eoADD, itInteger, false, true},
    {"r := a - b", tiBinary, eoSUB, itInteger, false, true},
    {"r := a * b", tiBinary, eoMUL, itInteger, false, true},
    // fpc for x86-64 rounds Int64 operands of / to Double first; the instructions divide the exact values in
    // extended precision, which Extended operands give in Pascal too.
    {"d := Extended(a) / Extended(b)", tiBinary, eoDIV, itInteger, false, true},
    {"r := a div b", tiBinary, eoINTDIV, itInteger, false, true},
    {"r := a mod b", tiBinary, eoMOD, itInteger, false, true},
    {"d := x + y", tiBinary, eoADD, itDouble, true, true},
    {"d := x - y", tiBinary, eoSUB, itDouble, true, true},
    {"d := x * y", tiBinary, eoMUL, itDouble, true, true},
    {"d := x / y", tiBinary, eoDIV, itDouble, true, true},
    {"r := -a", tiUnary, eoNEG, itInteger, false, false},
    {"r := not a", tiUnary, eoNOT, itInteger, false, false},
    {"d := -x", tiUnary, eoNEG, itDouble, true, false},
    {"Inc(r, b)", tiTransform, toInc, itInteger, false, true},
    {"Dec(r, b)", tiTransform, toDec, itInteger, false, true},
    {"Inc(r)", tiTransform, toInc, itInteger, false, false},
    {"Dec(r)", tiTransform, toDec, itInteger, false, false},
};

bool GivesDouble(const TOperation& AOperation)
{
    return AOperation.Doubles || (AOperation.Table == tiBinary && AOperation.Operation == eoDIV);
}

const int64_t IntegerValues[] = {0, 1, -1, 2, -2, 7, -7, int64_t(1) << 31, int64_t(1) << 32, (int64_t(1) << 53) + 1,
                                 Int64Min, Int64Max};
const double DoubleValues[] = {0.0,  -0.0,         0.5,          1.0,    -1.0,    2.0,   -2.0,   7.0, -7.0,
                               2147483648.0, 4294967296.0, 9007199254740993.0, 1e308, -1e308, 1e-308, 5e-324};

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

std::vector<TCase> MakeCases()
{
    std::vector<TCase> cases;
    for (int op = 0; op < int(std::size(Operations)); ++op) {
        std::vector<uint64_t> values;
        if (Operations[op].Doubles)
            for (double value : DoubleValues)
                values.push_back(BitsOf(value));
        else
            for (int64_t value : IntegerValues)
                values.push_back(uint64_t(value));
        for (uint64_t left : values) {
            if (!Operations[op].HasRight) {
                cases.push_back({op, left, 0});
                continue;
            }
            for (uint64_t right : values)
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
    p << "var i: Integer; a, b, r: Int64; x, y, d: Double;\n"
         "function Bits(v: Double): string; begin Result := IntToHex(PInt64(@v)^, 16); end;\n"
         "function AsDouble(v: Int64): Double; begin Result := PDouble(@v)^; end;\n"
         // Flags left by one case's trap must not name the next case's error.
         "begin\n  for i := 0 to High(Cases) do\n  try\n    ClearExceptions(False);\n"
         "    a := Cases[i].A; b := Cases[i].B; r := a; x := AsDouble(a); y := AsDouble(b);\n"
         "    case Cases[i].Op of\n";
    // The result is printed once computed: an error must not leave a half-written line.
    for (size_t op = 0; op < std::size(Operations); ++op)
        p << "      " << op << ": begin " << Operations[op].Pascal << "; "
          << (GivesDouble(Operations[op]) ? "WriteLn('D ', Bits(d))" : "WriteLn('I ', r)")
          << " end;\n";
    p << "    end;\n  except\n    on E: Exception do WriteLn('E ', E.Message);\n  end;\nend.\n";
    return p.str();
}

std::string RunCommand(const std::string& ACommand)
{
    std::string output;
    FILE* pipe = popen(ACommand.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, count);
    pclose(pipe);
    return output;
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
            auto node = std::make_unique<TFakeBinaryNode>(TCVNExprOperation(op.Operation));
            node->ResultIndex = OpTarget;
            node->SetLeftExpr(OperandNode(OpLeft, ioLocal));
            node->SetRightExpr(OperandNode(OpRight, ioLocal));
            instruction = Known(InstructionTables->GetBinaryInstruction(op.Operation, op.Type, ioLocal, ioLocal,
                                                                         ioLocal))
                              .Create(node.get());
            FNodes.push_back(std::move(node));
            break;
        }
        case tiUnary: {
            auto node = std::make_unique<TFakeUnaryNode>(TCVNExprOperation(op.Operation));
            node->ResultIndex = OpTarget;
            node->SetRightExpr(OperandNode(OpLeft, ioLocal));
            instruction =
                Known(InstructionTables->GetUnaryInstruction(op.Operation, op.Type, ioLocal, ioLocal)).Create(node.get());
            FNodes.push_back(std::move(node));
            break;
        }
        default: {
            auto node = std::make_unique<TFakeCallNode>();
            node->ResultIndex = OpTarget;
            node->FArgumentExprs->AddExpr(OperandNode(OpTarget, ioLocal));
            if (op.HasRight)
                node->FArgumentExprs->AddExpr(OperandNode(OpRight, ioLocal));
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
    std::vector<std::unique_ptr<TCVNExprNode>> FNodes;
};

TCVNValue ValueOf(const TOperation& AOperation, uint64_t ABits)
{
    if (!AOperation.Doubles)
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
    if (RunCommand("command -v fpc").empty())
        FAIL() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    const std::vector<TCase> cases = MakeCases();
    const auto folder = std::filesystem::temp_directory_path() / ("cvnarith-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "arith.pas") << PascalProgram(cases);
    const std::string compiler = RunCommand("cd '" + folder.string() + "' && fpc -O1 -v0 arith.pas 2>&1");
    const std::string output = RunCommand("cd '" + folder.string() + "' && ./arith 2>&1");
    std::filesystem::remove_all(folder);
    const std::vector<std::string> expected = Lines(output);
    ASSERT_EQ(expected.size(), cases.size()) << compiler << output.substr(0, 2000);

    TMachine machine;
    int mismatches = 0, documented = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        const TOperation& op = Operations[c.Operation];
        const TCVNValue left = ValueOf(op, c.Left), right = ValueOf(op, c.Right);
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
    EXPECT_GT(cases.size(), 2000u);
    EXPECT_GT(documented, 50);
}

} // namespace
