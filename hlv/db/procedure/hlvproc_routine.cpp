// Stored procedures and functions: CREATE, ALTER and DROP, the compiled-body cache, CALL, functions in expressions
// and the prepared call of a client.
#include "hlv/db/procedure/hlvproc_routine.h"

#include <chrono>
#include <functional>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvroutine.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/db/procedure/hlvprocvalues.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// At most this many idle compiled trees are kept per object (recursion needs one per level while it runs).
constexpr size_t MaxIdleTrees = 8;

// The mode is read from the operator of the parameter's token. A parameter whose operator is none
// of these three becomes HLV_PARAM_NONE. RunStoredRoutine works from the token and still treats it
// as readable and writable, while CallStoredRoutine looks at the mode set here and writes back
// only output and input/output parameters.
int32_t ParamTypeOfToken(const THLVExprToken* AToken)
{
    switch (AToken->TokenOperator) {
    case toINPUT: return HLV_PARAM_IN;
    case toOUTPUT: return HLV_PARAM_OUT;
    case toINPUTOUTPUT: return HLV_PARAM_INOUT;
    default: return HLV_PARAM_NONE;
    }
}

// Shared by the ordinary parameters and the function result. It also copies the token's name,
// which the result case replaces afterwards.
void TypeParamLike(THLVRoutineParam& AParam, const THLVExprToken& AToken)
{
    AParam.SetName(AToken.Name);
    AParam.SetDataType(AToken.DataType());
    AParam.SetSubType(AToken.SubType());
    AParam.SetLength(AToken.Length());
    AParam.SetScale(AToken.Scale());
    AParam.SetCollation(AToken.Collation);
}

// The parameters and the result parameter of the routine from its validated header token.
void BuildRoutineParams(THLVRoutine& ARoutine, THLVExprToken* AHeader)
{
    // ALTER passes the routine that is already stored, so the old parameters must go first;
    // otherwise the new ones would be added behind them and the positions would no longer match
    // the arguments of a call.
    THLVRoutineParams& params = ARoutine.Params();
    params.Clear();
    // Argument 0 of the header is the parameter list, and null means there are no parameters.
    // Argument 2 wraps the returned type, and argument 4 names the module of an external routine.
    THLVExprToken* list = AHeader->Argument(0);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        THLVExprToken* token = list->Argument(i);
        auto* param = static_cast<THLVRoutineParam*>(params.GetNewObject());
        param->SetParamType(ParamTypeOfToken(token));
        TypeParamLike(*param, *token);
        if (THLVExprToken* description = token->Argument(1))
            param->SetDescription(description->TokenConstant);
        params.Add(param);
    }
    THLVRoutineParam& result = ARoutine.ResultParam();
    THLVExprToken* returns = AHeader->Argument(2) != nullptr ? AHeader->Argument(2)->Argument(0) : nullptr;
    // Without a returned type, the result is cleared explicitly, so that nothing of an earlier
    // definition stays in the reused object.
    if (returns == nullptr) {
        result.ClearParam();
        return;
    }
    result.SetParamType(HLV_PARAM_RESULT);
    TypeParamLike(result, *returns);
    // Must follow TypeParamLike, which has just set the name from the token.
    result.SetName(u"Result");
}

// Procedures and functions live in two separate lists of the default schema, although they share
// one name space. Code that needs a name to be unique, or does not know the kind, has to look in
// both lists, as RenameRoutine and the THLVLocalProcedureManager constructor do.
THLVSchemaObjectList& RoutineList(THLVCatalog& ACatalog, bool AFunction)
{
    THLVSchema* schema = ACatalog.DefaultSchema();
    return AFunction ? schema->Functions() : schema->Procedures();
}

// What every routine statement needs: an open, writable database outside a transaction.
void CheckRoutineStatement(THLVLocalDatabaseManager& ADatabase, const String& AText)
{
    ADatabase.CheckOpened(AText);
    ADatabase.CheckReadOnly(AText);
    ADatabase.CheckNoTransaction(AText);
}

// The stored text compiled as its owner sees the catalog: the check of CREATE and ALTER, and each run's tree.
std::unique_ptr<THLVCatalogExpr> CompileRoutine(THLVLocalDatabaseManager& ADatabase, THLVRoutine& ARoutine)
{
    // The catalog, the effective user and the text are all set before Compile, which works from
    // them. CREATE and ALTER throw the returned tree away and call this only for the error it
    // raises on a bad body; RunStoredRoutine hands the tree to the cache.
    auto expr = std::make_unique<THLVRoutineExpr>(ARoutine.IsFunction());
    expr->SetCatalog(ADatabase.Catalog());
    expr->EffectiveUser = ARoutine.Owner();
    expr->SetExpression(ARoutine.Definition().Expression());
    expr->Compile();
    return expr;
}

// What a compiled tree of the routine was made from: its version, owner and text.
String RoutineStamp(THLVRoutine& ARoutine)
{
    // The cache finds its entry by the routine's address and then compares this string. A change
    // to the version, the owner or the text gives another stamp, so idle trees made before the
    // change are not used. It also keeps a new routine that happens to get the address of a
    // dropped one from running the old body, unless all three parts are equal.
    return CurrencyToStr(ARoutine.RoutineVersion(), 4) + u"|" + ARoutine.OwnerName() + u"|" +
           ARoutine.Definition().Expression();
}

// The user a routine runs as: its owner. A routine whose owner no longer exists does not run (it would otherwise
// run as the System user that stands in for a missing owner).
THLVUser* RunUserOf(THLVLocalSessionManager& ASession, THLVRoutine& ARoutine)
{
    // Owner names are compared without regard to case. If the routine stores the owner Ann but
    // Owner() answers a user with another name, the run is refused. A routine with an empty owner
    // name passes as long as Owner() is not null.
    THLVUser* owner = ARoutine.Owner();
    if (owner == nullptr || (!ARoutine.OwnerName().empty() && !SameTextNoCase(owner->GetName(), ARoutine.OwnerName())))
        RaiseError(HLV_ERROR_PRIVILEGES, HLV_MSG_GENERAL,
                   {FormatText(u"The owner %s of the %s %s no longer exists",
                               {ARoutine.OwnerName(), ARoutine.GetTypeName(), ARoutine.GetName()})});
    (void)ASession;
    return owner;
}

// The session's current user is the routine's owner for the scope.
class TRunAs {
public:
    TRunAs(THLVLocalSessionManager& ASession, THLVUser* AUser) : FSession(ASession)
    {
        // The push comes before the new user is set, so that the destructor's pop brings the
        // caller's user back, also when the body ends with an exception.
        ASession.PushCurrentUser();
        ASession.SetCurrentUser(AUser);
    }
    ~TRunAs() { FSession.PopCurrentUser(); }

private:
    THLVLocalSessionManager& FSession;
};

} // namespace

// ---- The compiled routine -------------------------------------------------------------------------------------------

THLVTokenTree THLVRoutineExpr::ParseExpressionTree()
{
    // Only the procedure parser gets poAllowCursorReturn; a function is parsed without it because
    // it hands back a single value in an expression.
    RestoreCatalog();
    THLVExprParser parser;
    parser.Initialize(this);
    const THLVParseOptions options{poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                                   poCheckEndRoutine};
    return FFunction ? parser.ParseFunctionRoutine(options) : parser.ParseProcedureRoutine(options + poAllowCursorReturn);
}

// ---- The cache of compiled bodies -----------------------------------------------------------------------------------

THLVRoutineCache::TLease::TLease(THLVRoutineCache& ACache, const void* AKey, String AStamp,
                                 std::unique_ptr<THLVCatalogExpr> AExpr, uint64_t AGeneration)
    : FCache(ACache), FKey(AKey), FStamp(std::move(AStamp)), FExpr(std::move(AExpr)), FGeneration(AGeneration)
{
}

// Giving the tree back in the destructor covers normal returns and exceptions alike. The lease
// keeps a reference to the cache, so the cache must outlive every lease it gave out.
THLVRoutineCache::TLease::~TLease() { FCache.Release(FKey, FStamp, std::move(FExpr), FGeneration); }

// Clear resets the idle trees through the evaluator, so that evaluator must still exist when the
// cache is destroyed.
THLVRoutineCache::~THLVRoutineCache() { Clear(); }

// A tree is taken out of the idle list while it is leased, so a recursive call never gets the tree
// its caller is running; it takes another idle one or compiles. With an empty cache, a routine ten
// calls deep compiles ten trees, of which eight are kept, and the next run of that depth compiles
// two. An entry with an old stamp is left alone here and replaced in Release.
std::unique_ptr<THLVRoutineCache::TLease> THLVRoutineCache::Acquire(const void* AKey, const String& AStamp,
                                                                     const TCompile& ACompile)
{
    auto found = FEntries.find(AKey);
    if (found != FEntries.end() && found->second.Stamp == AStamp && !found->second.Idle.empty()) {
        std::unique_ptr<THLVCatalogExpr> expr = std::move(found->second.Idle.back());
        found->second.Idle.pop_back();
        return std::make_unique<TLease>(*this, AKey, AStamp, std::move(expr), FGeneration);
    }
    // If the compile throws, no lease is made, the counter stays as it was and the entries are
    // unchanged.
    std::unique_ptr<THLVCatalogExpr> expr = ACompile();
    ++FCompileCount;
    return std::make_unique<TLease>(*this, AKey, AStamp, std::move(expr), FGeneration);
}

// Called from the lease's destructor. The tree is reset first and then filed under its key, or
// destroyed along with AExpr when the reset fails, the cache was cleared meanwhile, or enough idle
// trees are held already.
void THLVRoutineCache::Release(const void* AKey, const String& AStamp, std::unique_ptr<THLVCatalogExpr> AExpr,
                               uint64_t AGeneration)
{
    if (!AExpr)
        return;
    // An error from the reset must not get out: this runs inside a destructor, where an escaping
    // exception ends the program. A tree that could not be reset is not kept for another run.
    try {
        FEvaluator.Reset(AExpr->Tokens());
    } catch (...) {
        return; // the tree goes with AExpr
    }
    // Clear raises the generation. A tree leased at generation 3 and given back after a Clear made
    // it 4 is dropped here, so a run in progress cannot put a tree from before the Clear back into
    // the cache.
    if (AGeneration != FGeneration)
        return;
    // Creates the entry when this is the first tree given back for the key.
    TEntry& entry = FEntries[AKey];
    if (entry.Stamp != AStamp) {
        // The object changed since: older trees go, this one is the first of the new stamp.
        std::vector<std::unique_ptr<THLVCatalogExpr>> stale = std::move(entry.Idle);
        // The old trees are destroyed when stale leaves this block. They need no further reset,
        // since each was reset before it became idle.
        entry.Idle.clear();
        entry.Stamp = AStamp;
    }
    if (entry.Idle.size() < MaxIdleTrees)
        entry.Idle.push_back(std::move(AExpr));
}

// Resets a tree before destroying it. A failed reset is ignored, so that Clear goes on with the
// remaining trees and the cache's destructor does not throw.
void THLVRoutineCache::Dispose(std::unique_ptr<THLVCatalogExpr> AExpr)
{
    if (!AExpr)
        return;
    try {
        FEvaluator.Reset(AExpr->Tokens());
    } catch (...) {
    }
}

// Raising the generation first makes every tree still on lease unwelcome when it returns. The
// entries are moved into a local map before any tree is reset, so a call that reaches the cache
// during this work finds it empty instead of changing the map being walked.
void THLVRoutineCache::Clear()
{
    ++FGeneration;
    std::map<const void*, TEntry> entries = std::move(FEntries);
    FEntries.clear();
    for (auto& [key, entry] : entries)
        for (auto& expr : entry.Idle)
            Dispose(std::move(expr));
}

// Made on first use, because it needs the evaluator of the local session.
THLVRoutineCache& THLVLocalDatabaseManager::RoutineCache()
{
    if (!FRoutineCache)
        FRoutineCache = std::make_unique<THLVRoutineCache>(LocalSession()->Evaluator());
    return *FRoutineCache;
}

// Empties the cache but keeps the cache object, since a lease of a running routine still refers to
// it. The flag has no effect.
void THLVLocalDatabaseManager::ClearCachedProcedureManagers(bool /*AFreeManagers*/)
{
    if (FRoutineCache)
        FRoutineCache->Clear();
}

// ---- Running a routine ----------------------------------------------------------------------------------------------

THLVRoutine& FindStoredRoutine(THLVLocalDatabaseManager& ADatabase, const String& AName, bool AFunction)
{
    // The result is used without a null test, so this relies on the lookup raising an error for an
    // unknown name when its second argument is true. The constructor of THLVLocalProcedureManager
    // passes false instead and compares with null.
    return *static_cast<THLVRoutine*>(RoutineList(*ADatabase.Catalog(), AFunction).FindByName(AName, true));
}

// The order is a contract with the callers: parameters in declared order, then the result of a
// function as the last value. A function with two parameters gets three values, the result at
// index 2. RunStoredRoutine, CallStoredRoutine and GetResultValue all find the result by that
// position.
std::unique_ptr<THLVParamValues> CreateRoutineParamValues(THLVRoutine& ARoutine, int32_t ACharacterSet)
{
    auto values = std::make_unique<THLVParamValues>(ACharacterSet);
    const auto add = [&](THLVRoutineParam& AParam) {
        THLVParamValue& value = values->CreateNew();
        value.SetName(AParam.GetName());
        value.SetParamType(AParam.ParamType());
        value.SetDataType(AParam.DataType());
        value.SetSubType(AParam.SubType());
        value.SetLength(AParam.Length());
        value.SetScale(AParam.Scale());
        value.SetCollation(AParam.Collation());
        value.SetNull(true);
    };
    for (int32_t i = 0; i < ARoutine.Params().Count(); ++i)
        add(*ARoutine.Params().GetParam(i));
    if (ARoutine.IsFunction())
        add(ARoutine.ResultParam());
    return values;
}

// Runs the routine on AValues, which supply the inputs and receive the outputs and the result.
// AArgumentCount says how many of the leading values are real arguments; parameters beyond it
// start as null. The answer is the cursor a procedure returned, and null when there is none, when
// AWantCursor is false or when the routine is external.
std::unique_ptr<THLVCursor> RunStoredRoutine(THLVLocalDatabaseManager& ADatabase, THLVRoutine& ARoutine,
                                             THLVParamValues& AValues, int32_t AArgumentCount, bool AWantCursor,
                                             const THLVEvaluatorContext* ACaller)
{
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    THLVLocalExprEvaluator& evaluator = session.Evaluator();
    const String text = FormatText(u"EXECUTE %s %s", {UpperCaseText(ARoutine.GetTypeName()), ARoutine.GetName()});
    // Has to come before TRunAs: the right to execute is that of the caller, and after the switch
    // the owner would be checked instead.
    session.CheckUserPrivilege(&ARoutine, HLV_PRIVILEGE_EXECUTE, text);
    // An external routine takes the values directly and leaves before the owner is looked up, so
    // it uses no compiled tree and no switch of user.
    if (ARoutine.ImplementationType() != THLVRoutine::ImplementationSQL) {
        RunExternalRoutine(session, ARoutine, AValues);
        return nullptr;
    }
    THLVUser* owner = RunUserOf(session, ARoutine);
    // Declared before runAs and scope, so it is destroyed after them: the caller's context and
    // user are back in place when the tree is reset and returned to the cache.
    std::unique_ptr<THLVRoutineCache::TLease> lease = ADatabase.RoutineCache().Acquire(
        &ARoutine, RoutineStamp(ARoutine), [&] { return CompileRoutine(ADatabase, ARoutine); });
    THLVExprToken* tree = lease->Tokens();
    // The body gets a context of its own. Only the three message handlers are taken over from the
    // caller, so that progress, status and log messages from inside the body still reach whoever
    // made the call.
    THLVEvaluatorContext context;
    context.SetDatabaseManager(&ADatabase);
    if (ACaller != nullptr) {
        context.OnProgress = ACaller->OnProgress;
        context.OnStatusMessage = ACaller->OnStatusMessage;
        context.OnLogMessage = ACaller->OnLogMessage;
    }
    TRunAs runAs(session, owner);
    THLVContextScope scope(evaluator, context);
    THLVExprToken* parameters = tree->Argument(0);
    const int32_t count = parameters != nullptr ? parameters->NumArguments() : 0;
    THLVExprToken* result = tree->Argument(2) != nullptr ? tree->Argument(2)->Argument(0) : nullptr;
    // An OUT parameter starts as null even when an argument was given for it. With a IN, b OUT and
    // c IN and one argument supplied, a gets its value while b and c start as null.
    for (int32_t i = 0; i < count; ++i) {
        THLVExprToken* parameter = parameters->Argument(i);
        // Must come before the assignment, which dereferences the token's Value.
        evaluator.SetupTokenValue(parameter);
        if (i < AArgumentCount && i < AValues.Count() && parameter->TokenOperator != toOUTPUT)
            parameter->Value->Assign(*AValues.Items(i));
        else
            parameter->Value->SetNull(true);
    }
    if (result != nullptr) {
        evaluator.SetupTokenValue(result);
        // A result that the body leaves untouched is therefore null.
        result->Value->SetNull(true);
    }
    evaluator.ExecuteRoutine(tree);
    std::unique_ptr<THLVCursor> cursor;
    // Argument 3 of the tree leads through SourceToken to the statement whose cursor the procedure
    // returns. The cursor must be taken out before the statement's value is reset. The reset
    // happens also when no cursor is wanted, so that the tree does not go back to the cache
    // holding an open statement.
    if (THLVExprToken* reference = tree->Argument(3); reference != nullptr && reference->SourceToken != nullptr) {
        THLVExprToken* statement = reference->SourceToken;
        if (auto* value = dynamic_cast<THLVStatementValue*>(statement->Value.get()); value != nullptr && AWantCursor)
            cursor = value->TakeResultCursor();
        statement->Value.reset();
    }
    // Reached only when the body ended without an exception; after an error, AValues keep what the
    // caller put in. The second bound covers a value list that is shorter than the compiled
    // parameter list.
    for (int32_t i = 0; i < count && i < AValues.Count(); ++i)
        if (parameters->Argument(i)->TokenOperator != toINPUT)
            AValues.Items(i)->Assign(*parameters->Argument(i)->Value);
    if (result != nullptr && count < AValues.Count())
        AValues.Items(count)->Assign(*result->Value);
    return cursor;
}

// CALL and a function in an expression: the arguments are evaluated here, in the caller's values, then copied into
// the routine's parameters; outputs are written back into their arguments afterwards.
void THLVLocalExprEvaluator::CallStoredRoutine(THLVExprToken* ACall, bool AFunction)
{
    // The arguments are evaluated before the routine is looked up and before RunStoredRoutine
    // switches the context and the user, so variables and rights in them are those of the caller.
    const int32_t count = ACall->NumArguments();
    try {
        for (int32_t i = 0; i < count; ++i)
            EvaluateToken(ACall->Argument(i));
        THLVLocalDatabaseManager& database = CurrentDatabase();
        THLVRoutine& routine = FindStoredRoutine(database, ACall->Name, AFunction);
        // The routine works on this separate list, so the caller's arguments stay unchanged until
        // the run has succeeded.
        std::unique_ptr<THLVParamValues> values = CreateRoutineParamValues(routine, CharacterSet());
        const int32_t parameters = routine.Params().Count();
        for (int32_t i = 0; i < count && i < parameters; ++i)
            values->Items(i)->Assign(*ACall->Argument(i)->Value);
        // Passing false means that a cursor returned by a nested call is discarded. The full
        // argument count may be passed even if it exceeds the parameters, because the copies are
        // bounded by both.
        RunStoredRoutine(database, routine, *values, count, false, FContext);
        for (int32_t i = 0; i < count && i < parameters; ++i) {
            const int32_t mode = values->Param(i)->ParamType();
            if (mode == HLV_PARAM_OUTPUT || mode == HLV_PARAM_INPUT_OUTPUT)
                ValueOfToken(ACall->Argument(i)).Assign(*values->Items(i));
        }
        // The result follows the parameters, so its index equals their number.
        if (AFunction)
            ACall->Value->Assign(*values->Items(parameters));
    } catch (const std::exception& error) {
        // An engine error keeps its code and its own message. Other exceptions get
        // HLV_ERROR_ROUTINE, with their text read as UTF-8.
        const auto* engineError = dynamic_cast<const EHLVException*>(&error);
        const String message = engineError != nullptr ? engineError->ErrorMsg() : UTF8ToString(error.what());
        // Must stay word for word the start of the message thrown below, up to the line number. If
        // the two differ, the comparison no longer matches and the errors of a recursive routine
        // are wrapped again at each level.
        const String prefix = FormatText(u"An error occurred with the %s routine at line ", {ACall->Name});
        // A recursive routine's error is reported once, at the outermost call of it.
        if (engineError != nullptr && message.compare(0, prefix.size(), prefix) == 0)
            throw;
        // The position is that of the call in the caller's text. When P calls Q and Q fails, the
        // message for Q ends up in the parentheses of the message for P.
        throw EHLVException(engineError != nullptr ? engineError->ErrorCode() : HLV_ERROR_ROUTINE,
                            FormatText(u"An error occurred with the %s routine at line %s and column %s (%s)",
                                       {ACall->Name, IntegerToStr(ACall->Line), IntegerToStr(ACall->Col), message}),
                            ACall->Line, ACall->Col);
    }
}

// The call token sits one level below the CALL token, and no result is stored. For a function in
// an expression, EvaluateUDF passes its own token, whose Value receives the result.
THLVExprToken* THLVLocalExprEvaluator::ControlCall(THLVExprToken* AToken)
{
    CallStoredRoutine(AToken->Argument(0), false);
    return nullptr;
}

void THLVLocalExprEvaluator::EvaluateUDF(THLVExprToken* AToken) { CallStoredRoutine(AToken, true); }

// ---- CREATE, ALTER and DROP -----------------------------------------------------------------------------------------

THLVExprToken* THLVLocalExprEvaluator::CreateAlterRoutine(THLVExprToken* AToken)
{
    // CREATE fills a new object that joins the list only at the end, while ALTER changes the
    // stored object in place. Both then share the same steps: set the text and parameters, check
    // that the body compiles, and close the catalog update.
    RunHandler(150, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        const bool create = AToken->TokenOperator == toCREATE;
        const bool function = AToken->TokenID == okFunction;
        THLVExprToken* header = AToken->Argument(0);
        const String name = header->Name;
        const String text = FormatText(u"%s %s %s", {String(create ? u"CREATE" : u"ALTER"),
                                                     String(function ? u"FUNCTION" : u"PROCEDURE"), name});
        CheckRoutineStatement(database, text);
        THLVLocalSessionManager& session = *database.LocalSession();
        THLVCatalog& catalog = *database.Catalog();
        // Opened before the list is read, so that the lookup and the change belong to the same
        // catalog update.
        TUpdateGuard update(*database.CatalogManager());
        THLVSchemaObjectList& list = RoutineList(catalog, function);
        std::unique_ptr<THLVRoutine> created;
        THLVRoutine* routine = nullptr;
        std::unique_ptr<THLVRoutine> before;
        if (create) {
            session.CheckUserPrivilege(database.Database(), HLV_PRIVILEGE_CREATE, text);
            if (!session.IsSystemUser())
                database.Database()->CheckSystemObject();
            // The current user becomes the owner, which decides the rights the body is compiled
            // and run with. Until the routine is added to the list, created owns it, so an error
            // in any step before that frees it.
            created.reset(static_cast<THLVRoutine*>(list.GetNewObject(session.CurrentUser())));
            routine = created.get();
            routine->SetName(name);
            routine->SetLockSlot(catalog.GetNewRoutineLockSlot());
            routine->GrantDefaultPrivileges();
        } else {
            routine = static_cast<THLVRoutine*>(list.FindByName(name, true));
            session.CheckUserPrivilege(database.Database(), HLV_PRIVILEGE_ALTER, text);
            if (!session.IsSystemUser())
                routine->CheckSystemObject();
            // The body runs with its owner's rights: only the owner (or an administrator) may change it, so that
            // altering a routine never lends anyone the owner's rights.
            if (!session.IsSystemUser() && !session.IsAdministrator() && routine->Owner() != session.CurrentUser())
                RaiseError(HLV_ERROR_PRIVILEGES, HLV_MSG_GENERAL,
                           {FormatText(u"Only the owner of the %s %s may alter it", {routine->GetTypeName(), name})});
        }
        auto status = MakeStatusGuard(
            [&](int32_t APhase, THLVConfigObject* AObject) {
                if (create)
                    session.CreateStatusMessage(APhase, AObject);
                else
                    session.AlterStatusMessage(APhase, AObject);
            },
            routine);
        // Set before CompileRoutine below, which reads the text back from the routine.
        routine->Definition().SetExpression(AToken->TokenConstant);
        BuildRoutineParams(*routine, header);
        // RunStoredRoutine chooses by this type between the external call and a compiled tree, and
        // the compile check further down applies only to SQL bodies.
        routine->SetImplementationType(header->Argument(4) != nullptr ? THLVRoutine::ImplementationExternal
                                                                      : THLVRoutine::ImplementationSQL);
        if (header->Argument(4) != nullptr)
            routine->SetModuleName(header->Argument(4)->Name);
        // The description, version and attributes are optional clauses. One that is left out keeps
        // the value the routine has, so ALTER changes only what it names.
        if (THLVExprToken* description = AToken->Argument(1))
            routine->SetDescription(ValueOfToken(description).AsString());
        // Text that does not parse as a number leaves the user version as it is.
        if (THLVExprToken* version = AToken->Argument(2)) {
            Currency value;
            if (TryParseCurrency(ValueOfToken(version).AsString(), value))
                routine->SetUserVersion(value);
        }
        if (THLVExprToken* attributes = AToken->Argument(3))
            routine->SetAttributes(ValueOfToken(attributes).AsString());
        // The stored text must compile as the owner sees the catalog now, not when it is first called.
        if (routine->ImplementationType() == THLVRoutine::ImplementationSQL)
            CompileRoutine(database, *routine);
        // The name is checked against the list right before the routine is added, and release
        // hands the ownership to the list.
        if (create) {
            list.CheckExists(routine);
            list.Add(created.release());
        }
        // Both guards are told Done only after EndUpdate has returned, so an exception in any
        // earlier step, EndUpdate included, finds them still armed.
        database.CatalogManager()->EndUpdate();
        update.Done();
        status.Done();
        if (create)
            session.CreateStatusMessage(2, routine);
        else
            session.AlterStatusMessage(2, routine);
    });
    return nullptr;
}

namespace {

// Changes the stored routine a DROP or RENAME names inside one catalog update, after the statement's checks, the
// database right APrivilege and (for users other than System) the system-object check; AStatus reports each phase.
// AChange answers the routine when it took it out of the list (it lives until the success text is given).
void ChangeStoredRoutine(THLVLocalDatabaseManager& ADatabase, bool AFunction, const String& AName, int32_t APrivilege,
                         const String& AText, const std::function<void(int32_t, THLVConfigObject*)>& AStatus,
                         const std::function<std::unique_ptr<THLVRoutine>(THLVSchemaObjectList&, THLVRoutine&)>& AChange)
{
    CheckRoutineStatement(ADatabase, AText);
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    TUpdateGuard update(*ADatabase.CatalogManager());
    THLVSchemaObjectList& list = RoutineList(*ADatabase.Catalog(), AFunction);
    // The lookup comes before the check of the right, so an unknown name is reported as such even
    // to a user who lacks the right.
    auto* routine = static_cast<THLVRoutine*>(list.FindByName(AName, true));
    auto status = MakeStatusGuard(AStatus, routine);
    session.CheckUserPrivilege(ADatabase.Database(), APrivilege, AText);
    if (!session.IsSystemUser())
        routine->CheckSystemObject();
    // Empty after a RENAME, since the routine stays in its list. After a DROP it holds the last
    // ownership, so it must live until the final AStatus call below has used the routine.
    std::unique_ptr<THLVRoutine> removed = AChange(list, *routine);
    ADatabase.CatalogManager()->EndUpdate();
    update.Done();
    status.Done();
    AStatus(2, routine);
}

// A routine's stored text with another name: the text starts with its keyword (PROCEDURE or FUNCTION) and the name,
// plain or in double quotes; the new name is written in double quotes (a quote inside doubled), then the rest.
String RenamedRoutineText(const String& AText, const String& ANewName)
{
    // The position at moves forward over the keyword, the old name and the blanks. With the new
    // name New, the text PROCEDURE  "My ""Old""" (IN x INTEGER) becomes PROCEDURE "New" (IN x
    // INTEGER): the keyword is kept, the quoted name is skipped and the rest is copied unchanged.
    size_t at = 0;
    const auto blank = [&](size_t AAt) {
        return AText[AAt] == u' ' || AText[AAt] == u'\t' || AText[AAt] == u'\r' || AText[AAt] == u'\n';
    };
    const auto skipBlanks = [&] {
        while (at < AText.size() && blank(at))
            ++at;
    };
    skipBlanks();
    const size_t keywordStart = at;
    while (at < AText.size() && !blank(at))
        ++at;
    const String keyword = AText.substr(keywordStart, at - keywordStart);
    skipBlanks();
    // Inside quotes, two quotes in a row belong to the name and a single one ends it, so "a""b" is
    // skipped as a whole. A plain name ends at a blank or an opening parenthesis, so Old(x leaves
    // (x as the rest.
    if (at < AText.size() && AText[at] == u'"') {
        for (++at; at < AText.size(); ++at)
            if (AText[at] == u'"') {
                if (at + 1 < AText.size() && AText[at + 1] == u'"')
                    ++at;
                else {
                    ++at;
                    break;
                }
            }
    } else
        while (at < AText.size() && !blank(at) && AText[at] != u'(')
            ++at;
    skipBlanks();
    // If the text ends right after the name, at equals its length and substr gives an empty rest.
    return keyword + u" " + QuoteString(ANewName, u'"') + u" " + AText.substr(at);
}

const char16_t* RoutineWord(bool AFunction) { return AFunction ? u"FUNCTION" : u"PROCEDURE"; }

} // namespace

THLVExprToken* THLVLocalExprEvaluator::DropRoutine(THLVExprToken* AToken)
{
    RunHandler(150, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        THLVLocalSessionManager& session = *database.LocalSession();
        const bool function = AToken->TokenID == okFunction;
        const String name = AToken->Argument(0)->Name;
        ChangeStoredRoutine(
            database, function, name, HLV_PRIVILEGE_DROP, FormatText(u"DROP %s %s", {RoutineWord(function), name}),
            [&](int32_t APhase, THLVConfigObject* AObject) { session.DropStatusMessage(APhase, AObject); },
            [](THLVSchemaObjectList& AList, THLVRoutine& ARoutine) {
                // Remove must only unlink the routine and not delete it, because the returned
                // pointer takes over its ownership.
                AList.Remove(&ARoutine);
                return std::unique_ptr<THLVRoutine>(&ARoutine);
            });
    });
    return nullptr;
}

// RENAME PROCEDURE | FUNCTION name TO new: the routine's name and its stored text; procedures and functions share
// one name space.
THLVExprToken* THLVLocalExprEvaluator::RenameRoutine(THLVExprToken* AToken)
{
    RunHandler(153, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        THLVLocalSessionManager& session = *database.LocalSession();
        const bool function = AToken->TokenID == okFunction;
        const String name = AToken->Argument(0)->Name;
        const String newName = AToken->Argument(1)->Name;
        ChangeStoredRoutine(
            database, function, name, HLV_PRIVILEGE_ALTER,
            FormatText(u"RENAME %s %s TO %s", {RoutineWord(function), name, newName}),
            [&](int32_t APhase, THLVConfigObject* AObject) { session.RenameStatusMessage(APhase, AObject); },
            [&](THLVSchemaObjectList& AList, THLVRoutine& ARoutine) {
                // Both lists are checked before anything is changed, so a clash of names leaves
                // the routine as it was. In the other list no object is being renamed, hence the
                // null.
                AList.CheckRename(&ARoutine, newName);
                RoutineList(*database.Catalog(), !function).CheckRename(nullptr, newName);
                // Runs while the routine still carries its old name.
                ARoutine.AlterDependencies(newName);
                // The stored text has to follow the name, since it is what gets compiled. The new
                // text also changes the stamp, so the next call compiles again instead of using a
                // tree with the old name.
                ARoutine.Definition().SetExpression(RenamedRoutineText(ARoutine.Definition().Expression(), newName));
                ARoutine.SetName(newName);
                return std::unique_ptr<THLVRoutine>();
            });
    });
    return nullptr;
}

// ---- The prepared call of a client ----------------------------------------------------------------------------------

THLVLocalProcedureManager::THLVLocalProcedureManager(THLVLocalDatabaseManager* ADatabase, const String& AName)
    : FDatabase(ADatabase), FName(AName)
{
    // A procedure is preferred, and a function is chosen only if no procedure has the name. If
    // neither exists, FFunction stays false and the procedure lookup below raises the error.
    THLVCatalog& catalog = *ADatabase->Catalog();
    // Procedures and functions share one name space.
    FFunction = RoutineList(catalog, false).FindByName(AName, false) == nullptr &&
                RoutineList(catalog, true).FindByName(AName, false) != nullptr;
    THLVRoutine& routine = FindStoredRoutine(*ADatabase, AName, FFunction);
    // Keeps the name as the catalog spells it, for later lookups and status messages.
    FName = routine.GetName();
}

std::unique_ptr<THLVParamValues> THLVLocalProcedureManager::CreateParamValues()
{
    // The routine is looked up by name at each use and no pointer to it is kept, because it may be
    // altered or dropped between two calls. After a rename, the stored name is no longer found and
    // the call fails.
    return CreateRoutineParamValues(FindStoredRoutine(*FDatabase, FName, FFunction),
                                    FDatabase->LocalSession()->Evaluator().CharacterSet());
}

THLVValue* THLVLocalProcedureManager::GetResultValue()
{
    // The result is the last value, as CreateRoutineParamValues lays them out. A procedure has
    // none and gets null.
    THLVParamValues& values = ParamValues();
    return FFunction && values.Count() > 0 ? values.Items(values.Count() - 1) : nullptr;
}

std::unique_ptr<THLVCursor> THLVLocalProcedureManager::Execute()
{
    // The steady clock is not affected when the system time is changed during the run.
    const auto started = std::chrono::steady_clock::now();
    FElapsedTime = 0;
    THLVLocalSessionManager& session = *FDatabase->LocalSession();
    // A client that asks for status messages hears "Executing the P procedure...", then how it ended and how long
    // it took.
    const String typeName = FName + (FFunction ? u" function" : u" procedure");
    // Phase 0 is sent at the start, 2 after success and 1 after a failure. WantStatusMessages is
    // read at each report, so nothing is sent while it is off.
    const auto report = [&](int32_t APhase, bool AWithTime, uint32_t AElapsed) {
        if (WantStatusMessages)
            session.ExecuteStatusMessage(APhase, typeName, AWithTime, AElapsed, false, 0);
    };
    const auto elapsedNow = [&] {
        // 32 bits of milliseconds hold about 49.7 days; a longer run would start again from zero.
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    try {
        report(0, false, 0);
        THLVRoutine& routine = FindStoredRoutine(*FDatabase, FName, FFunction);
        // The client's own values are passed to the run, so outputs and the result land directly
        // in them. The routine's full parameter count is given as the argument count, which means
        // that a value the client did not set is passed on as it stands.
        THLVParamValues& values = ParamValues();
        std::unique_ptr<THLVCursor> cursor = RunStoredRoutine(*FDatabase, routine, values, routine.Params().Count(),
                                                              true, session.Evaluator().Context());
        // Covers the run up to the return of the cursor, not the rows the client reads from it
        // later.
        FElapsedTime = elapsedNow();
        report(2, true, FElapsedTime);
        return cursor;
    } catch (const std::exception& error) {
        FElapsedTime = elapsedNow();
        // A failure while reporting is swallowed, so that the error of the routine itself is the
        // one that is logged and thrown on.
        try {
            report(1, true, FElapsedTime);
        } catch (...) {
        }
        session.LogErrorEvent(error, 261);
        throw;
    }
}

} // namespace hlv
