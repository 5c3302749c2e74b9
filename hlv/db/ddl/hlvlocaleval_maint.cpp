// Maintenance statements of the local evaluator: VERIFY TABLE, REPAIR TABLE and OPTIMIZE TABLE on the current
// database. VERIFY and REPAIR leave whether errors were found in the context's FoundErrors.
#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvobjmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// A database the statement opened, closed again when the scope ends.
struct TOpenedDatabase {
    THLVLocalDatabaseManager* Database;
    ~TOpenedDatabase()
    {
        try {
            Database->Close(false);
        } catch (...) {
        }
    }
};

} // namespace

void THLVLocalExprEvaluator::FillMaintenanceTable()
{
    const auto statement = [this](THLVTokenOperator AOperator, THLVStatementEvaluator AHandler) {
        FStatementsTable[static_cast<size_t>(AOperator - toALTER)] = AHandler;
    };
    statement(toVERIFYTABLE, &THLVLocalExprEvaluator::VerifyRepairTable);
    statement(toREPAIRTABLE, &THLVLocalExprEvaluator::VerifyRepairTable);
    statement(toOPTIMIZETABLE, &THLVLocalExprEvaluator::OptimizeTableStatement);
    statement(toCOMPAREDB, &THLVLocalExprEvaluator::CompareDatabase);
    FillModuleTables();
}

// VERIFY TABLE name [STRUCTURE ONLY] | REPAIR TABLE name [STRUCTURE ONLY] [STATISTICS].
THLVExprToken* THLVLocalExprEvaluator::VerifyRepairTable(THLVExprToken* AToken)
{
    const bool repair = AToken->TokenOperator == toREPAIRTABLE;
    RunHandler(0, [&] {
        const String table = NameOf(AToken->Argument(0));
        const bool structureOnly = AToken->Argument(1) != nullptr;
        const bool found = repair ? CurrentDatabase().RepairTable(table, structureOnly)
                                  : CurrentDatabase().VerifyTable(table, structureOnly);
        if (FContext != nullptr)
            FContext->FoundErrors = found;
    });
    return nullptr;
}

// OPTIMIZE TABLE name [USING index] [NO BACKUP FILES].
THLVExprToken* THLVLocalExprEvaluator::OptimizeTableStatement(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        CurrentDatabase().OptimizeTable(NameOf(AToken->Argument(0)), NameOf(AToken->Argument(1)),
                                        AToken->Argument(2) == nullptr);
    });
    return nullptr;
}

// COMPARE DATABASE name TO name [STATEMENT TERM CHAR 'c']: the first database's schema difference lists what to
// create, alter and drop to make its catalog the target's, each with its statement text (terminated by c, ";" by
// default); the "SchemaDifference" information table shows it from the next read on.
THLVExprToken* THLVLocalExprEvaluator::CompareDatabase(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String sourceName = NameOf(AToken->Argument(0));
        const String targetName = NameOf(AToken->Argument(1));
        THLVExprToken* terminatorToken = AToken->Argument(2);
        const String terminatorText = terminatorToken != nullptr ? ValueOfToken(terminatorToken).AsString() : u";";
        if (terminatorText.size() != 1)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The statement terminator %s is not one character", {terminatorText})});
        session.CheckLoggedIn(FormatText(u"COMPARE DATABASE %s TO %s", {sourceName, targetName}));
        TOpenedDatabase source{static_cast<THLVLocalDatabaseManager*>(session.OpenDatabase(sourceName, ltShared))};
        TOpenedDatabase target{static_cast<THLVLocalDatabaseManager*>(session.OpenDatabase(targetName, ltShared))};
        auto status = MakeStatusGuard(
            [&](int32_t APhase, THLVConfigObject* AObject) {
                session.CompareStatusMessage(APhase, AObject, target.Database->Database());
            },
            source.Database->Database());
        {
            THLVConfigReadGuard sourceRead(*source.Database->CatalogManager());
            THLVConfigReadGuard targetRead(*target.Database->CatalogManager());
            THLVSchema* from = source.Database->Catalog()->DefaultSchema();
            THLVSchema* to = target.Database->Catalog()->DefaultSchema();
            from->SchemaObjects().Clear();
            to->SchemaObjects().Clear();
            from->SchemaDifference().Build(from->SchemaObjects(), to->SchemaObjects(), terminatorText[0]);
        }
        source.Database->SystemTablesChanged();
        status.Done();
        session.CompareStatusMessage(2, source.Database->Database(), target.Database->Database());
    });
    return nullptr;
}

} // namespace hlv
