// Helpers of the ISAM expression tests: parsing a text with the options of a filter or a statement, catching the
// engine error of a failed parse, printing a tree's structure, and the process's engine with custom functions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxinstance.h"

namespace ospraxtest {

using namespace osprax;

// What a failed parse raised.
struct TParseFailure {
    bool Failed = false;
    uint16_t Code = 0;
    std::string Message; // the inner message ("Expected ) but instead found WHERE in SQL statement")
    std::string Text;    // the exception's whole text
    int32_t Line = 0;
    int32_t Column = 0;
};

// A parser set up as the cursor sets it for filters (10051) or the SQL engine for statements (11949).
inline void PrepareParser(TOSPRAXExprParser& AParser, const std::string& AText, bool AStatement = false)
{
    AParser.ErrorCode = AStatement ? OSPRAX_SQLPARSE : OSPRAX_INVALIDFILTER;
    AParser.ErrorContext = AStatement ? "SQL statement" : "filter expression";
    AParser.ErrorTableName = "customer";
    AParser.ErrorDBName = "main";
    AParser.SetExpression(AText, 1, 1);
    AParser.NextToken();
}

// Parses a whole expression that must take the whole text.
inline TOSPRAXExprTree Parse(const std::string& AText, TOSPRAXParseModifiers AOptions = pmAllowExtPredicates,
                             bool AStatement = false)
{
    TOSPRAXExprParser parser(nullptr);
    PrepareParser(parser, AText, AStatement);
    TOSPRAXExprTree tree(parser.ParseExpression1(AOptions));
    EXPECT_EQ(parser.Token(), tcEnd) << "text left after " << AText;
    return tree;
}

template <class F> TParseFailure CatchEngineError(F ARun)
{
    TParseFailure failure;
    try {
        ARun();
    } catch (const EOSPRAXEngineError& e) {
        failure.Failed = true;
        failure.Code = e.ErrorCode();
        failure.Message = e.ErrorMessage();
        failure.Text = e.what();
        failure.Line = e.ErrorLine();
        failure.Column = e.ErrorColumn();
    }
    return failure;
}

// The error of parsing the text as a whole expression; Failed is false when it parsed.
inline TParseFailure ParseFailure(const std::string& AText, TOSPRAXParseModifiers AOptions = pmAllowExtPredicates,
                                  bool AStatement = false)
{
    return CatchEngineError([&] {
        TOSPRAXExprParser parser(nullptr);
        PrepareParser(parser, AText, AStatement);
        TOSPRAXExprTree tree(parser.ParseExpression1(AOptions));
    });
}

// The tree as nested lists: (operator operands...) for operators, the literal for leaves; functions and predicates
// show their arguments, "~" for an empty argument.
inline std::string Structure(const TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return "~";
    switch (AToken->TokenType) {
    case etUNARY:
        return "(" + AToken->TokenLiteral.substr(0, AToken->TokenOperator == eoNOT ? 3 : 1) + " " +
               Structure(AToken->LeftExpToken) + ")";
    case etBINARY:
    case etCOMPARE:
        return "(" + AToken->TokenLiteral + " " + Structure(AToken->LeftExpToken) + " " +
               Structure(AToken->RightExpToken) + ")";
    case etEXTBINARY:
    case etFUNC: {
        std::string text = "(" + AToken->TokenLiteral;
        for (const TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            text += " " + Structure(argument);
        return text + ")";
    }
    default:
        return AToken->TokenLiteral.empty() ? "<>" : AToken->TokenLiteral;
    }
}

// The process's engine instance for one test, its custom functions declared through the engine manager's hook
// (the manager reads them when it is initialised); freed with the object.
class TTestEngine {
public:
    TTestEngine()
    {
        FreeEngineInstance();
        FManager = CreateEngineInstance()->Handle();
        FManager->SetOnGetCustomFunctions(
            [this](std::vector<TOSPRAXFunctionDefinition>& ADefinitions) { ADefinitions = FDefinitions; });
        FManager->Initialize("");
    }
    ~TTestEngine() { FreeEngineInstance(); }
    TTestEngine(const TTestEngine&) = delete;
    TTestEngine& operator=(const TTestEngine&) = delete;

    TOSPRAXEngineManager* Manager() const { return FManager; }

    // A custom function known to the engine by name, its result type and its parameter types.
    void RegisterFunction(const std::string& AName, uint8_t AResultType, uint8_t AResultSubType,
                          std::initializer_list<uint8_t> AParamTypes)
    {
        TOSPRAXFunctionDefinition definition;
        definition.FunctionName = AName;
        definition.ResultType = AResultType;
        definition.ResultSubType = AResultSubType;
        for (uint8_t type : AParamTypes)
            definition.ParamDefinitions[definition.ParamCount++].DataType = type;
        FDefinitions.push_back(definition);
        Reload();
    }
    void ClearFunctions()
    {
        FDefinitions.clear();
        Reload();
    }

private:
    TOSPRAXEngineManager* FManager = nullptr;
    std::vector<TOSPRAXFunctionDefinition> FDefinitions;

    void Reload()
    {
        FManager->Reset();
        FManager->Initialize("");
    }
};

} // namespace ospraxtest
