// The compiled expression's text, terminator, start position and compile error.
#include "hlv/sql/hlvcompexpr.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

THLVCompiledExpr::THLVCompiledExpr() = default;

THLVCompiledExpr::~THLVCompiledExpr() = default;

void THLVCompiledExpr::SetExpression(const String& AValue)
{
    if (AValue == FExpression)
        return;
    FExpression = AValue;
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    ExpressionChanged();
}

void THLVCompiledExpr::RaiseCompileError(const String& AMessage, int32_t ALine, int32_t AColumn)
{
    const int32_t line = FStartLine != 0 ? FStartLine : ALine;
    const int32_t column = FStartColumn != 0 ? FStartColumn : AColumn;
    throw EHLVException(HLV_ERROR_COMPILE,
                        FormatText(HLV_MSG_COMPILE, {TypeName(), IntegerToStr(line), IntegerToStr(column), AMessage}),
                        line, column);
}

THLVTokenTree THLVCompiledExpr::ParseExpressionTree() { return nullptr; }

} // namespace hlv
