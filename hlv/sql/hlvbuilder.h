// THLVExprBuilder: writes token trees back as canonical SQL text (expressions, queries and the INSERT, UPDATE and
// DELETE statements), optionally with the optimiser's plan text after each condition. The text is not the source:
// keywords are upper case, every name is in double quotes (a double quote inside a name is doubled), literals have
// one fixed form, and parentheses stand only where the source had them. Parsing the text again gives the same tree.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/common/hlvstring_lists.h"
#include "hlv/sql/hlvexpr.h"

namespace hlv {

class THLVExprBuilder : public THLVBaseObject {
public:
    THLVExprBuilder();
    ~THLVExprBuilder() override;

    // Write the current value of a dynamic parameter instead of "?".
    bool IncludeParameterValues() const { return FIncludeParameterValues; }
    void SetIncludeParameterValues(bool AValue) { FIncludeParameterValues = AValue; }
    // Write plan text after conditions, with row, key and cost figures when IncludePlanCosts is set too.
    bool IncludePlan() const { return FIncludePlan; }
    void SetIncludePlan(bool AValue) { FIncludePlan = AValue; }
    bool IncludePlanCosts() const { return FIncludePlanCosts; }
    void SetIncludePlanCosts(bool AValue) { FIncludePlanCosts = AValue; }
    // Indentation after line breaks (three spaces per level plus one); negative for none.
    int32_t IndentationLevel() const { return FIndentationLevel; }
    void SetIndentationLevel(int32_t AValue) { FIndentationLevel = AValue; }
    // CR LF between clauses instead of one space.
    bool IncludeLineBreaks() const { return FIncludeLineBreaks; }
    void SetIncludeLineBreaks(bool AValue) { FIncludeLineBreaks = AValue; }

    // The text built so far.
    String ExpressionLiteral() const { return FStringBuilder->ToString(); }
    void ClearExpr() { FStringBuilder->SetLength(0); }

    // Appends an expression tree; nothing for nullptr.
    void BuildExpr(THLVExprToken* AToken);
    void BuildQuery(THLVExprToken* AToken, bool ANoLineBreaks);
    // INSERT, UPDATE and DELETE statements; another token that is not a statement is built as an expression; other
    // statements append nothing.
    void BuildStatement(THLVExprToken* AToken);
    void BuildInsert(THLVExprToken* AToken);
    void BuildUpdate(THLVExprToken* AToken);
    void BuildDelete(THLVExprToken* AToken);

    // The literal of a constant's text by its type ('O''Brien', DATE '2024-01-31', X'0A', INTERVAL '1' DAY ...).
    static String LiteralText(const String& AText, int32_t ADataType, int32_t ASubType);
    // A name in double quotes, with embedded double quotes doubled.
    static String QuotedName(const String& AName);

private:
    void Append(std::u16string_view AText) { FStringBuilder->Append(AText); }
    void AppendLineBreak();
    void AppendIndentation();
    void AppendTokenText(THLVExprToken* AToken);
    void AppendPlanText(THLVExprToken* AToken);
    void AppendHint(THLVExprToken* AToken);
    void AppendExprBody(THLVExprToken* AToken);
    void AppendFunction(THLVExprToken* AToken);
    void AppendWhere(THLVExprToken* AQuery);
    void AppendOrderItems(THLVExprToken* AClause);
    void AppendTargetTable(THLVExprToken* AQuery);
    void AppendCollateClause(THLVExprToken* AClause);

    std::unique_ptr<THLVStringBuilder> FStringBuilder;
    bool FIncludeParameterValues = false;
    bool FIncludePlan = false;
    bool FIncludePlanCosts = false;
    int32_t FIndentationLevel = 0;
    bool FIncludeLineBreaks = false;
};

} // namespace hlv
