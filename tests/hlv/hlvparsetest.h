// Helpers of the SQL parser tests: parse a text in one of the three modes, catch the compile error, and write a
// tree in a compact one-line shape (ADD(1, MUL(2, 3))) for table-driven assertions.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvparser.h"

namespace hlv::parsetest {

inline std::string Narrow(std::u16string_view AText) { return StringToUTF8(AText); }

enum class TMode { Expression, Query, Statement };

// The result of one parse: the tree, or the error message and position.
struct TParsed {
    THLVTokenTree Tree;
    bool Failed = false;
    std::string Error; // the inner message, e.g. "Expected ) but instead found ,"
    std::string Message;
    int32_t Line = 0;
    int32_t Column = 0;
    int32_t Code = 0;
};

// Parses AText with AParse (a parser bound to the text, and the result whose Tree it sets): the tree, and the
// compile error's message and position when one is raised.
template <typename TParse>
TParsed ParseWith(std::u16string_view AText, const TParse& AParse)
{
    TParsed result;
    THLVCompiledExpr expr;
    expr.SetExpression(String(AText));
    THLVExprParser parser;
    try {
        parser.Initialize(&expr);
        AParse(parser, result);
    } catch (const EHLVException& e) {
        result.Failed = true;
        result.Code = e.ErrorCode();
        result.Message = Narrow(e.ErrorMsg());
        result.Line = e.ErrorLine();
        result.Column = e.ErrorColumn();
        // The inner text stands in the last parentheses of "An error was found in the ... (inner)".
        const std::string& message = result.Message;
        const size_t open = message.find(" (");
        result.Error = open != std::string::npos && message.size() > open + 3
                           ? message.substr(open + 2, message.size() - open - 3)
                           : message;
    }
    return result;
}

inline TParsed Parse(std::u16string_view AText, TMode AMode, THLVParseOptions AOptions)
{
    return ParseWith(AText, [&](THLVExprParser& AParser, TParsed& AResult) {
        switch (AMode) {
        case TMode::Expression: AResult.Tree = AParser.ParseExpr(AOptions); break;
        case TMode::Statement: AResult.Tree = AParser.ParseStatement(AOptions); break;
        case TMode::Query:
            AResult.Tree = AParser.ParseQuery(AOptions);
            if (!AParser.IsEndOfText())
                AParser.ErrorExpected(u"end of expression");
            break;
        }
    });
}

// The switches a session gives statements and a filter gives expressions.
inline THLVParseOptions StatementOptions()
{
    return {poAllowQueries, poAllowParameters, poAllowTableQualifier, poAllowSchemaQualifier,
            poAllowDatabaseQualifier};
}
inline THLVParseOptions ExpressionOptions()
{
    return {poAllowParameters, poAllowQueries, poAllowTableQualifier, poAllowRowValues, poAllowContains,
            poAllowAggregates};
}

inline TParsed ParseExpression(std::u16string_view AText, THLVParseOptions AOptions = ExpressionOptions())
{
    return Parse(AText, TMode::Expression, AOptions);
}
inline TParsed ParseStatement(std::u16string_view AText, THLVParseOptions AOptions = StatementOptions())
{
    return Parse(AText, TMode::Statement, AOptions);
}

inline std::string OperatorWord(const THLVExprToken& AToken)
{
    const std::string name = Narrow(TokenOperatorName(AToken.TokenOperator));
    return name.substr(2);
}

// Compact shape: constants by their text (character constants in quotes), column references by their qualified name
// (with their non-empty suffix slots in brackets), "?" for a parameter, "_" for an empty slot, and every other token
// as OPERATOR or KIND, then "#id" when TokenID is set and ":name" when it has one; then operands and arguments in
// parentheses (constants too when they hold arguments).
inline std::string Shape(const THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return "_";
    const THLVExprToken& t = *AToken;
    const auto children = [&](std::string ALabel) {
        std::string list;
        const auto add = [&](const THLVExprToken* AChild) {
            if (!list.empty())
                list += ", ";
            list += Shape(AChild);
        };
        if (t.LeftToken() != nullptr || t.RightToken() != nullptr) {
            add(t.LeftToken());
            if (t.RightToken() != nullptr)
                add(t.RightToken());
        }
        for (int32_t i = 0; i < t.NumArguments(); ++i)
            add(t.Argument(i));
        return list.empty() ? ALabel : ALabel + "(" + list + ")";
    };
    switch (t.TokenType) {
    case ttCONST:
        return children(t.DataType() == 1 ? "'" + Narrow(t.TokenConstant) + "'" : Narrow(t.TokenConstant));
    case ttDYNPARAMREF: return "?";
    case ttCOLUMNREF: {
        std::string name = t.SourceName.empty() ? Narrow(t.Name) : Narrow(t.SourceName) + "." + Narrow(t.Name);
        bool suffix = false;
        for (int32_t i = 0; i < t.NumArguments(); ++i)
            suffix = suffix || t.Argument(i) != nullptr;
        if (!suffix)
            return name;
        std::string list;
        for (int32_t i = 0; i < t.NumArguments(); ++i)
            list += (i > 0 ? ", " : "") + Shape(t.Argument(i));
        return name + "[" + list + "]";
    }
    default: {
        std::string label =
            t.TokenOperator != toNONE ? OperatorWord(t) : Narrow(TokenTypeName(t.TokenType)).substr(2);
        if (t.TokenID != 0)
            label += "#" + std::to_string(t.TokenID);
        if (!t.Name.empty())
            label += ":" + Narrow(t.Name);
        return children(label);
    }
    }
}

inline std::string Shape(const TParsed& AParsed)
{
    return AParsed.Failed ? "error: " + AParsed.Error : Shape(AParsed.Tree.get());
}

} // namespace hlv::parsetest
