// Maintenance statements of the local evaluator: VERIFY TABLE, REPAIR TABLE and OPTIMIZE TABLE on the current
// database. VERIFY and REPAIR leave whether errors were found in the context's FoundErrors.
#include "hlv/db/hlvlocaldb.h"
#include "hlv/db/hlvlocaleval.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

String NameOf(THLVExprToken* AToken) { return AToken != nullptr ? AToken->Name : String(); }

} // namespace

void THLVLocalExprEvaluator::FillMaintenanceTable()
{
    const auto statement = [this](THLVTokenOperator AOperator, THLVStatementEvaluator AHandler) {
        FStatementsTable[static_cast<size_t>(AOperator - toALTER)] = AHandler;
    };
    statement(toVERIFYTABLE, &THLVLocalExprEvaluator::VerifyRepairTable);
    statement(toREPAIRTABLE, &THLVLocalExprEvaluator::VerifyRepairTable);
    statement(toOPTIMIZETABLE, &THLVLocalExprEvaluator::OptimizeTableStatement);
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

} // namespace hlv
