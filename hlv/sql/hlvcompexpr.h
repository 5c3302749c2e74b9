// THLVCompiledExpr: an SQL text together with the token tree compiled from it. This unit holds the part that the
// parser needs: the text, the statement terminator, the reported start position, the compile error (code 700) and
// the parser's hooks. The compile life cycle, validation hooks, stream form, normalisation and optimisation build
// on it.
#pragma once

#include <cstdint>

#include "hlv/sql/hlvexpr.h"

namespace hlv {

class THLVCompiledExpr : public THLVExpr {
public:
    THLVCompiledExpr();
    ~THLVCompiledExpr() override;

    const String& Expression() const { return FExpression; }
    // A text that differs (exactly, case included) is stored and ExpressionChanged is called.
    void SetExpression(const String& AValue);
    int32_t ExpressionLength() const { return FExpressionLength; }
    // The statement terminator the parser accepts (";" unless changed).
    char16_t LineTerm() const { return FLineTerm; }
    void SetLineTerm(char16_t AValue) { FLineTerm = AValue; }
    // When not 0, the line and column reported in compile errors instead of the ones found.
    int32_t StartLine() const { return FStartLine; }
    void SetStartLine(int32_t AValue) { FStartLine = AValue; }
    int32_t StartColumn() const { return FStartColumn; }
    void SetStartColumn(int32_t AValue) { FStartColumn = AValue; }

    // Raises EHLVException 700 "An error was found in the <TypeName> at line L and column C (AMessage)".
    void RaiseCompileError(const String& AMessage, int32_t ALine, int32_t AColumn) override;

    // Parses Expression into a new tree; nothing (nullptr) here.
    virtual THLVTokenTree ParseExpressionTree();
    // Asked by the parser for a table-qualified column name where the parse options do not allow one; an answer of
    // true accepts the qualifier and drops it.
    virtual bool AllowTableQualifier() { return false; }
    // Called when the text changes.
    virtual void ExpressionChanged() {}

protected:
    String FExpression;
    int32_t FExpressionLength = 0;
    char16_t FLineTerm = u';';
    int32_t FStartLine = 0;
    int32_t FStartColumn = 0;
};

} // namespace hlv
