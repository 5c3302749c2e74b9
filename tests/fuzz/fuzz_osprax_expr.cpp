// Fuzz target: the ISAM expression front end. An input whose first byte has its high bit set is a packed tree for
// UnpackExpression; any other is expression text for the grammar, parsed with the options in the first byte's low six
// bits. A tree that parses must print as text that parses again to an equal tree, and every tree must pack, unpack
// and pack again to the same bytes. A parsed tree is then verified against a table with a column of every type (as a
// filter when bit 6 of the first byte is set, else as a statement's expression), reduced and evaluated, reduced and
// unreduced: engine and math errors are expected there, anything else is a fault.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/lib/ospraxlb_expr.h"

using namespace osprax;

namespace {

TOSPRAXExprTree ParseText(const std::string& AText, TOSPRAXParseModifiers AOptions)
{
    TOSPRAXExprParser parser(nullptr);
    parser.ErrorCode = OSPRAX_INVALIDFILTER;
    parser.ErrorContext = "filter expression";
    parser.SetExpression(AText, 1, 1);
    parser.NextToken();
    return TOSPRAXExprTree(parser.ParseExpression1(AOptions));
}

// Packs the tree, unpacks it and packs it again: the same bytes. A tree that came from packed bytes itself also
// compares equal to its copy through the bytes (the packed form leaves out what packed trees lack, such as table
// qualifiers).
void CheckPackedTree(TOSPRAXExprToken* ATree, bool AFromBytes)
{
    (void)ExpressionToStr(ATree);
    std::vector<uint8_t> bytes;
    PackExpression(ATree, bytes);
    TOSPRAXExprToken* again = nullptr;
    UnpackExpression(bytes.data(), static_cast<int32_t>(bytes.size()), again);
    TOSPRAXExprTree owned(again);
    std::vector<uint8_t> repacked;
    PackExpression(again, repacked);
    if (repacked != bytes || (AFromBytes && !CompareExpressions(ATree, again)))
        __builtin_trap();
    TOSPRAXExprTree copy(CopyExpression(again));
    if (!CompareExpressions(again, copy.get()))
        __builtin_trap();
    ConvertTokenTypesForPacking(copy.get());
    ConvertTokenTypesAfterUnpacking(copy.get());
}

struct TColumn {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    int32_t DataSize;
    uint8_t Decimals;
};

const TColumn Columns[] = {
    {"NAME", fdtString, fstNone, 21, 0},     {"FIXED", fdtString, fstFixedChar, 6, 0},
    {"QTY", fdtInteger, fstNone, 4, 0},      {"ID", fdtInteger, fstAutoInc, 4, 0},
    {"SMALL", fdtSmallInt, fstNone, 2, 0},   {"CODE", fdtWord, fstNone, 2, 0},
    {"BIG", fdtLargeInt, fstNone, 8, 0},     {"RATIO", fdtFloat, fstNone, 8, 0},
    {"MONEY", fdtFloat, fstCurrency, 8, 0},  {"PRICE", fdtBCD, fstNone, BCDSize, 2},
    {"BORN", fdtDate, fstNone, 4, 0},        {"AT", fdtTime, fstNone, 4, 0},
    {"STAMP", fdtTimestamp, fstNone, 8, 0},  {"ACTIVE", fdtBoolean, fstNone, 2, 0},
    {"NOTES", fdtBlob, fstMemo, 16, 0},      {"PIC", fdtBlob, fstGraphic, 8, 0},
    {"RAW", fdtBytes, fstNone, 8, 0},        {"VRAW", fdtVarBytes, fstNone, 8, 0},
    {"EMPTY", fdtInteger, fstNone, 4, 0},
};

const TColumn* FindColumn(const std::string& AName)
{
    std::string name = AName;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const TColumn& column : Columns)
        if (name == column.Name)
            return &column;
    return nullptr;
}

bool ResolveColumn(TOSPRAXExprToken* AToken)
{
    const TColumn* column = FindColumn(AToken->FieldName);
    if (column == nullptr)
        return false;
    AToken->DataType = column->DataType;
    AToken->SubType = column->SubType;
    AToken->SetDataSize(column->DataSize);
    AToken->DataDecimals = column->Decimals;
    return true;
}

// A fixed record: text columns hold text, numbers small values, EMPTY is NULL.
void LoadColumn(const uint8_t*, TOSPRAXExprToken* AToken)
{
    const TColumn* column = FindColumn(AToken->FieldName);
    if (column == nullptr)
        return;
    if (AToken->ValueBufferSize() < column->DataSize)
        AToken->SetDataSize(column->DataSize);
    uint8_t* value = AToken->Value();
    std::memset(value, 0, static_cast<size_t>(column->DataSize));
    AToken->IsNull = std::strcmp(column->Name, "EMPTY") == 0;
    switch (column->DataType) {
    case fdtString:
    case fdtBlob:
        std::memcpy(value, "Ab%_c", std::min<size_t>(6, static_cast<size_t>(column->DataSize)));
        value[column->DataSize - 1] = 0;
        break;
    case fdtFloat:
    case fdtTimestamp: {
        const double number = column->DataType == fdtFloat ? -2.5 : 63850000000000.0;
        std::memcpy(value, &number, sizeof(number));
        break;
    }
    case fdtBCD: {
        TBcd bcd;
        CurrToBCDValue(2, bcd, 125000);
        std::memcpy(value, &bcd, sizeof(bcd));
        break;
    }
    case fdtDate: {
        const int32_t day = 739000;
        std::memcpy(value, &day, sizeof(day));
        break;
    }
    default:
        value[0] = 7;
        break;
    }
}

// Verifies, reduces and evaluates the tree (changed in place).
void CheckEvaluation(TOSPRAXExprToken* ATree, bool AFilter)
{
    TOSPRAXExprVerifier verifier(nullptr);
    verifier.ErrorCode = AFilter ? OSPRAX_INVALIDFILTER : OSPRAX_SQLPARSE;
    verifier.ErrorContext = AFilter ? "filter expression" : "SQL statement";
    verifier.OnVerifyField = ResolveColumn;
    try {
        verifier.VerifyExpression(ATree, AFilter, true, !AFilter);
    } catch (const EOSPRAXEngineError&) {
        return;
    }
    TOSPRAXExprTree reduced;
    try {
        reduced = TOSPRAXExprTree(ReduceExpression(ATree, 0, AFilter, LoadColumn, !AFilter));
    } catch (const Exception&) {
    }
    for (TOSPRAXExprToken* tree : {ATree, reduced.get()}) {
        if (tree == nullptr)
            continue;
        try {
            EvaluateExpression(tree, nullptr, 0, LoadColumn);
        } catch (const Exception&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize == 0 || ASize > 1 << 20)
        return 0;
    if ((AData[0] & 0x80) != 0) {
        TOSPRAXExprToken* tree = nullptr;
        try {
            UnpackExpression(AData + 1, static_cast<int32_t>(ASize - 1), tree);
        } catch (const EOSPRAXEngineError&) {
            return 0;
        }
        TOSPRAXExprTree owned(tree);
        CheckPackedTree(tree, true);
        return 0;
    }
    const auto options = static_cast<TOSPRAXParseModifiers>(AData[0] & 0x3F);
    const std::string text(reinterpret_cast<const char*>(AData + 1), ASize - 1);
    TOSPRAXExprTree tree;
    try {
        tree = ParseText(text, options);
    } catch (const EOSPRAXEngineError&) {
        return 0;
    }
    const std::string printed = ExpressionToStr(tree.get());
    TOSPRAXExprTree again;
    try {
        again = ParseText(printed, options);
    } catch (const EOSPRAXEngineError&) {
        __builtin_trap();
    }
    if (!CompareExpressions(tree.get(), again.get()) || ExpressionToStr(again.get()) != printed)
        __builtin_trap();
    CheckPackedTree(tree.get(), false);
    CheckEvaluation(tree.get(), (AData[0] & 0x40) != 0);
    return 0;
}
