// Triggers written in procedural SQL.
#include "hlv/db/procedure/hlvproc_trigger.h"

#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/db/procedure/hlvproc_routine.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

THLVTokenOperator TimingOperator(int32_t AActionTime)
{
    switch (AActionTime) {
    case HLV_TRIGGER_BEFORE: return toBEFORE;
    case HLV_TRIGGER_AFTER: return toAFTER;
    case HLV_TRIGGER_ERROR: return toERROR;
    case HLV_TRIGGER_INSTEAD_OF: return toINSTEADOF;
    default: return toNONE;
    }
}

int32_t ActionTimeOf(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toBEFORE: return HLV_TRIGGER_BEFORE;
    case toAFTER: return HLV_TRIGGER_AFTER;
    case toERROR: return HLV_TRIGGER_ERROR;
    default: return HLV_TRIGGER_INSTEAD_OF;
    }
}


// The context of one trigger run: the table's database, the row operation and, for ERROR triggers, a copy of the
// error that fired them.
void SetupTriggerContext(THLVEvaluatorContext& AContext, THLVLocalDatabaseManager& ADatabase, THLVVirtualTable& ATable,
                         const THLVVirtualTableManager::THLVTriggerCall& ACall)
{
    AContext.SetDatabaseManager(&ADatabase);
    AContext.OperationType = static_cast<THLVTableOperation>(ACall.Operation);
    AContext.CurrentTable = &ATable;
    if (ACall.Error != nullptr)
        AContext.CurException = std::make_shared<EHLVException>(*ACall.Error);
}

void BindRows(THLVLocalExprEvaluator& AEvaluator, THLVTriggerRoutine& ARoutine,
              const THLVVirtualTableManager::THLVTriggerCall& ACall)
{
    for (int32_t i = 0; i < 2; ++i) {
        THLVExprToken* row = ARoutine.RowVariable(i);
        if (row == nullptr)
            continue;
        AEvaluator.SetupTokenValue(row);
        if (auto* value = dynamic_cast<THLVRowVariableValue*>(row->Value.get()))
            value->SetRowValues(i == 0 ? ACall.OldRowValues : ACall.NewRowValues);
    }
}

} // namespace

// ---- The compiled trigger -----------------------------------------------------------------------------------------

THLVTriggerRoutine::THLVTriggerRoutine(THLVVirtualTable* ATable, int32_t AActionTime, int32_t AActionType,
                                       bool ACondition)
    : FTable(ATable), FActionTime(AActionTime), FActionType(AActionType), FCondition(ACondition)
{
    if (ACondition) {
        FConditionRows.reset(new THLVExprToken(ttCLAUSE, toNONE));
        for (int32_t i = 0; i < 2; ++i) {
            auto* row = new THLVExprToken(ttROWVARIABLE, toNONE);
            row->TokenID = i;
            row->Name = i == 0 ? u"OLDROW" : u"NEWROW";
            FConditionRows->AddArgument(row);
        }
    }
}

THLVTriggerRoutine::~THLVTriggerRoutine() { Clear(); }

THLVTokenTree THLVTriggerRoutine::ParseExpressionTree()
{
    RestoreCatalog();
    THLVExprParser parser;
    parser.Initialize(this);
    const bool error = FActionTime == HLV_TRIGGER_ERROR;
    if (FCondition)
        return parser.ParseExpr(error ? THLVParseOptions{poAllowTableQualifier, poAllowExceptionHandling}
                                      : THLVParseOptions{poAllowTableQualifier});
    THLVParseOptions options{poAllowTableQualifier, poCheckEndRoutine};
    if (error)
        options = options + poAllowRetry + poAllowExceptionHandling;
    THLVTokenTree tree = parser.ParseTriggerRoutine(options);
    // The timing and event decide which row columns the body may assign.
    tree->TokenOperator = TimingOperator(FActionTime);
    tree->TokenID = FActionType;
    return tree;
}

THLVExprToken* THLVTriggerRoutine::RowVariable(int32_t AIndex) const
{
    const THLVExprToken* rows = FCondition ? FConditionRows.get()
                                           : (Tokens() != nullptr ? Tokens()->Argument(1) : nullptr);
    return rows != nullptr ? rows->Argument(AIndex) : nullptr;
}

void THLVTriggerRoutine::BeforeColumnReference(THLVExprToken* AColumnToken)
{
    THLVCatalogExpr::BeforeColumnReference(AColumnToken);
    if (AColumnToken->SourceName.empty())
        return;
    for (int32_t i = 0; i < 2; ++i)
        if (THLVExprToken* row = RowVariable(i); row != nullptr && SameTextNoCase(row->Name, AColumnToken->SourceName)) {
            AColumnToken->TokenType = ttROWCOLUMNREF;
            // An INSERT has no row before the change and a DELETE none after it: there the qualifier stays unbound
            // and the validator refuses the reference (it must name a row the trigger has).
            const bool bound = i == 0 ? FActionType != HLV_TRIGGER_INSERT : FActionType != HLV_TRIGGER_DELETE;
            AColumnToken->SourceToken = bound ? row : nullptr;
            return;
        }
}

// ---- Running --------------------------------------------------------------------------------------------------------

namespace {

// What a compiled trigger body or condition was made from: the table, timing, event, user and text.
String TriggerStamp(THLVVirtualTable& ATable, const THLVTrigger& ATrigger, THLVUser* AUser, const String& AText)
{
    return ATable.GetName() + u"|" + IntegerToStr(ATrigger.ActionTime()) + u"|" + IntegerToStr(ATrigger.ActionType()) +
           u"|" + (AUser != nullptr ? AUser->GetName() : String()) + u"|" + AText;
}

// A compiled body (or condition) of the trigger from the database's cache: a trigger that fires itself again
// while it runs gets a tree of its own.
std::unique_ptr<THLVRoutineCache::TLease> LeaseTrigger(THLVLocalDatabaseManager& ADatabase, THLVVirtualTable& ATable,
                                                        THLVTrigger& ATrigger, bool ACondition)
{
    THLVUser* user = ADatabase.LocalSession()->CurrentUser();
    const String text = ACondition ? ATrigger.ConditionExpr().Expression() : ATrigger.Definition().Expression();
    const void* key = ACondition ? static_cast<const void*>(&ATrigger.ConditionExpr())
                                 : static_cast<const void*>(&ATrigger.Definition());
    return ADatabase.RoutineCache().Acquire(key, TriggerStamp(ATable, ATrigger, user, text), [&] {
        auto routine = std::make_unique<THLVTriggerRoutine>(&ATable, ATrigger.ActionTime(), ATrigger.ActionType(),
                                                            ACondition);
        routine->SetCatalog(ADatabase.Catalog());
        routine->EffectiveUser = user;
        routine->SetExpression(text);
        routine->Compile();
        return std::unique_ptr<THLVCatalogExpr>(std::move(routine));
    });
}

} // namespace

void ExecuteTriggerBody(THLVLocalDatabaseManager& ADatabase, THLVVirtualTable& ATable,
                        THLVVirtualTableManager::THLVTriggerCall& ACall)
{
    THLVLocalSessionManager* session = ADatabase.LocalSession();
    THLVLocalExprEvaluator& evaluator = session->Evaluator();
    std::unique_ptr<THLVRoutineCache::TLease> lease = LeaseTrigger(ADatabase, ATable, *ACall.Trigger, false);
    auto& routine = static_cast<THLVTriggerRoutine&>(lease->Expr());
    THLVExprToken* tree = routine.Tokens();
    THLVEvaluatorContext context;
    SetupTriggerContext(context, ADatabase, ATable, ACall);
    THLVContextScope scope(evaluator, context);
    BindRows(evaluator, routine, ACall);
    evaluator.ExecuteRoutine(tree);
    ACall.Aborted = evaluator.Context()->Aborted;
    ACall.Retry = evaluator.Context()->RetryAfterException;
}

bool EvaluateTriggerCondition(THLVLocalDatabaseManager& ADatabase, THLVVirtualTable& ATable,
                              THLVVirtualTableManager::THLVTriggerCall& ACall)
{
    THLVLocalSessionManager* session = ADatabase.LocalSession();
    THLVLocalExprEvaluator& evaluator = session->Evaluator();
    std::unique_ptr<THLVRoutineCache::TLease> lease = LeaseTrigger(ADatabase, ATable, *ACall.Trigger, true);
    auto& condition = static_cast<THLVTriggerRoutine&>(lease->Expr());
    THLVEvaluatorContext context;
    SetupTriggerContext(context, ADatabase, ATable, ACall);
    THLVContextScope scope(evaluator, context);
    // The row variables of a condition are outside its tree: they let go of the rows here.
    struct TReset {
        THLVTriggerRoutine& Condition;
        ~TReset()
        {
            for (int32_t i = 0; i < 2; ++i)
                if (THLVExprToken* row = Condition.RowVariable(i))
                    row->Value.reset();
        }
    } reset{condition};
    BindRows(evaluator, condition, ACall);
    evaluator.EvaluateToken(condition.Tokens());
    THLVValue& value = *condition.Tokens()->Value;
    return !value.Null() && value.AsBoolean();
}

// ---- CREATE and ALTER TRIGGER ---------------------------------------------------------------------------------------

namespace {

// A trigger runs with the rights of its table's owner: only the owner (or an administrator) may give a table one or
// change one, so that no trigger ever lends anyone the owner's rights.
void CheckTriggerOwner(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const char16_t* AVerb)
{
    THLVLocalSessionManager* session = ADatabase.LocalSession();
    if (THLVBaseTable* target = ADatabase.FindSchemaTable(ATableName);
        target != nullptr && !session->IsSystemUser() && !session->IsAdministrator() &&
        target->Owner() != session->CurrentUser())
        RaiseError(HLV_ERROR_PRIVILEGES, HLV_MSG_GENERAL,
                   {FormatText(u"Only the owner of the table %s may %s triggers on it", {ATableName, AVerb})});
}

} // namespace

// The statement's arguments: the trigger (its timing operator and action), the UPDATE OF columns, the table, AT
// position, WHEN condition (its text in its TokenConstant), DESCRIPTION; the statement's text is the definition.
void THLVLocalExprEvaluator::BuildTrigger(THLVLocalDatabaseManager& ADatabase, THLVBaseTable& ATable,
                                          THLVTrigger& ATrigger, THLVExprToken* AToken)
{
    THLVExprToken* definition = AToken->Argument(0);
    ATrigger.SetActionTime(ActionTimeOf(definition->TokenOperator));
    ATrigger.SetActionType(definition->TokenID);
    ATrigger.TriggerColumns().Clear();
    if (THLVExprToken* columns = AToken->Argument(1))
        for (int32_t i = 0; i < columns->NumArguments(); ++i) {
            auto* column = static_cast<THLVColumn*>(ATable.Columns().FindByName(columns->Argument(i)->Name, true));
            auto* member = static_cast<THLVTriggerColumn*>(ATrigger.TriggerColumns().GetNewObject());
            member->SetColumn(column);
            ATrigger.TriggerColumns().Add(member);
        }
    // AT n puts the trigger at firing place n (1 the first); without it a new trigger comes last and an altered one
    // keeps its place.
    if (THLVExprToken* at = AToken->Argument(3)) {
        ATrigger.SetPositionChanged(true);
        ATrigger.SetOldPosition(ATrigger.Position());
        ATrigger.SetPosition(ValueOfToken(at).AsInteger() - 1);
    } else
        ATrigger.SetPositionChanged(false);
    // (The condition's text as written, without the white space before the body.)
    THLVExprToken* when = AToken->Argument(4);
    ATrigger.ConditionExpr().SetExpression(when != nullptr ? TrimSpacesAndLineBreaks(when->TokenConstant) : String());
    ATrigger.Definition().SetExpression(AToken->TokenConstant);
    if (THLVExprToken* description = AToken->Argument(5))
        ATrigger.SetDescription(ValueOfToken(description).AsString());
    // The body and condition must compile against the table now, not when a row first fires them.
    THLVLocalSessionManager* session = ADatabase.LocalSession();
    THLVTriggerRoutine body(&ATable, ATrigger.ActionTime(), ATrigger.ActionType());
    body.SetCatalog(ADatabase.Catalog());
    body.EffectiveUser = session->CurrentUser();
    body.SetExpression(AToken->TokenConstant);
    body.Compile();
    if (!ATrigger.ConditionExpr().Expression().empty()) {
        THLVTriggerRoutine condition(&ATable, ATrigger.ActionTime(), ATrigger.ActionType(), true);
        condition.SetCatalog(ADatabase.Catalog());
        condition.EffectiveUser = session->CurrentUser();
        condition.SetExpression(ATrigger.ConditionExpr().Expression());
        condition.Compile();
    }
}

// CREATE TRIGGER builds a new trigger, ALTER TRIGGER changes the existing one in place (a failure reads the catalog
// back).
THLVExprToken* THLVLocalExprEvaluator::CreateAlterTrigger(THLVExprToken* AToken)
{
    const bool create = AToken->TokenOperator == toCREATE;
    RunHandler(create ? 150 : 151, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        const String tableName = AToken->Argument(2) != nullptr ? AToken->Argument(2)->Name : String();
        const String triggerName = AToken->Argument(0)->Name;
        CheckTriggerOwner(database, tableName, create ? u"create" : u"alter");
        THLVBaseTable* table = nullptr;
        THLVTrigger* trigger = create ? database.BeginCreateTrigger(tableName, table, triggerName)
                                      : database.BeginAlterTrigger(tableName, table, triggerName);
        try {
            BuildTrigger(database, *table, *trigger, AToken);
            if (create)
                database.EndCreateTrigger(table, trigger);
            else
                database.EndAlterTrigger(table, trigger);
        } catch (...) {
            if (create)
                database.CancelCreateTrigger(table, trigger);
            else
                database.CancelAlterTrigger(table, trigger);
            throw;
        }
    });
    return nullptr;
}

} // namespace hlv
