// Column expressions.
#include "hlv/sql/hlvcolexpr.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

THLVColumnExpr::THLVColumnExpr(THLVColumn* AColumn, THLVColumnExprKind AKind) : FColumn(AColumn), FKind(AKind) {}

// Clear runs here because virtual calls made from it still reach this class's overrides, which
// they no longer would from the base destructor.
THLVColumnExpr::~THLVColumnExpr() { Clear(); }

String THLVColumnExpr::TypeName() const
{
    // With no column the name is empty, so a computed expression yields " column expression" with
    // its leading space.
    const String name = FColumn != nullptr ? FColumn->GetName() : String();
    switch (FKind) {
    case ckGenerated: return name + u" generated column expression";
    case ckDefault: return name + u" column default expression";
    case ckComputed: break;
    }
    return name + u" column expression";
}

THLVColumns* THLVColumnExpr::Columns() const
{
    // Null also results when the parent is missing or is not a THLVColumns, so callers must test
    // the result.
    return FColumn != nullptr ? dynamic_cast<THLVColumns*>(FColumn->Parent()) : nullptr;
}

THLVTokenTree THLVColumnExpr::ParseExpressionTree()
{
    THLVExprParser parser;
    parser.Initialize(this);
    // Only computed expressions are parsed with poNoUDFs; generated and default ones use empty
    // options.
    return parser.ParseExpr(FKind == ckComputed ? THLVParseOptions{poNoUDFs} : THLVParseOptions{});
}

void THLVColumnExpr::ValidateExpression()
{
    // Unlock shares this validater, so both methods bind it to this expression before using it.
    FValidater.Initialize(this);
    FValidater.SetRequiredDataType(0);
    FValidater.SetRequiredSubType(0);
    FValidater.Validate();
}

void THLVColumnExpr::Unlock()
{
    FValidater.Initialize(this);
    FValidater.Unlock();
}

String THLVColumnExpr::GetColumnTableName(THLVExprToken* AColumnToken)
{
    String name = THLVCompiledExpr::GetColumnTableName(AColumnToken);
    if (name.empty() && Columns() != nullptr) {
        // The collection's parent name is used only if the base finds none, and the literal only
        // if that is empty too.
        name = Columns()->GetParentName();
        if (name.empty())
            name = u"columns";
    }
    return name;
}

bool THLVColumnExpr::TableHasColumn(THLVExprToken* /*ATableToken*/, THLVExprToken* AColumnToken)
{
    return Columns() != nullptr && Columns()->FindByName(AColumnToken->Name, false) != nullptr;
}

void THLVColumnExpr::Fail(THLVExprToken* AToken, const String& AReason)
{
    RaiseCompileError(FormatText(HLV_MSG_INVALID_EXPRESSION, {AToken->Name, AReason}), AToken->Line, AToken->Col);
    throw EHLVException(HLV_ERROR_COMPILE, AReason); // RaiseCompileError always raises
}

void THLVColumnExpr::ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool /*ARequired*/)
{
    switch (AKind) {
    case ttCOLUMNREF: {
        THLVColumns* columns = Columns();
        auto* column = columns != nullptr ? static_cast<THLVColumn*>(columns->FindByName(ANameToken->Name, false))
                                          : nullptr;
        if (column == nullptr)
            Fail(ANameToken, u"the column does not exist");
        ANameToken->Position = column->Position();
        ANameToken->CorrelationDescription = column->Description();
        ANameToken->SetDataType(column->DataType());
        ANameToken->SetSubType(column->SubType());
        ANameToken->SetLength(column->Length());
        ANameToken->SetScale(column->Scale());
        ANameToken->Collation = column->Collation();
        return;
    }
    // These cases cannot fall through, since Fail never returns.
    case ttFUNCREF:
    case ttPROCREF: Fail(ANameToken, u"the function does not exist");
    case ttCOLLATIONREF: Fail(ANameToken, u"the collation does not exist");
    default: return;
    }
}

void THLVColumnExpr::AfterColumnReference(THLVExprToken* AColumnToken)
{
    if (FColumn == nullptr || Columns() == nullptr)
        return;
    THLVSelectedColumns* list =
        FKind == ckDefault ? FColumn->ReferencedDefaultColumns() : FColumn->ReferencedColumns();
    auto* referenced = static_cast<THLVColumn*>(Columns()->FindByName(AColumnToken->Name, false));
    // The IndexOf test keeps entries unique: an expression such as a + a * 2 records column a
    // once.
    if (referenced != nullptr && list != nullptr && list->IndexOf(referenced) < 0)
        list->Add(referenced);
}

void THLVColumnExpr::AfterFunctionReference(THLVExprToken* /*AFunctionToken*/)
{
    if (FKind != ckDefault && FColumn != nullptr)
        FColumn->SetReferencesFunctions(true);
}

void THLVColumnExpr::AfterDecompile()
{
    if (FColumn == nullptr)
        return;
    if (FKind == ckDefault) {
        if (FColumn->ReferencedDefaultColumns() != nullptr)
            FColumn->ReferencedDefaultColumns()->Clear();
        if (FColumn->ReferencedDefaultFunctions() != nullptr)
            FColumn->ReferencedDefaultFunctions()->Clear();
        return;
    }
    // Back links go first, as the list is needed to find them: if c refers to a and b, c is
    // removed from the referencing lists of both before its own list is emptied.
    if (THLVSelectedColumns* referenced = FColumn->ReferencedColumns()) {
        for (int32_t i = 0; i < referenced->Count(); ++i) {
            THLVColumn* other = referenced->GetColumn(i);
            if (!other->GetHasReferencingColumns())
                continue;
            THLVSelectedColumns& referencing = other->GetReferencingColumns();
            for (int32_t j = 0; j < referencing.Count(); ++j)
                if (referencing.Objects(j)->ID() == FColumn->ID()) {
                    referencing.Delete(j);
                    break;
                }
        }
        referenced->Clear();
    }
    if (FColumn->ReferencedFunctions() != nullptr)
        FColumn->ReferencedFunctions()->Clear();
    FColumn->SetReferencesFunctions(false);
}

void THLVColumnExpr::ExpressionChanged()
{
    THLVCompiledExpr::ExpressionChanged();
    if (FColumn != nullptr)
        FColumn->SetModified(true);
}

} // namespace hlv
