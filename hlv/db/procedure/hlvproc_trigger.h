// Triggers written in procedural SQL: the compiled body and WHEN condition of a table's trigger (OLDROW and NEWROW
// stand for the row before and after the change), CREATE TRIGGER by SQL, and the runners that the local table
// managers call when a trigger fires.
#pragma once

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/storage/hlvvirtualtablemgr.h"

namespace hlv {

class THLVLocalDatabaseManager;
class THLVTrigger;
class THLVVirtualTable;

// A trigger's stored text compiled against its table: a qualified column whose qualifier is OLDROW or NEWROW reads
// that row.
class THLVTriggerRoutine : public THLVCatalogExpr {
public:
    // ACondition: the text is the WHEN condition (an expression) instead of the body.
    THLVTriggerRoutine(THLVVirtualTable* ATable, int32_t AActionTime, int32_t AActionType, bool ACondition = false);
    ~THLVTriggerRoutine() override;
    String TypeName() const override { return FCondition ? u"trigger condition" : u"trigger"; }
    THLVVirtualTable* GetOwnerTable() const override { return FTable; }
    THLVTokenTree ParseExpressionTree() override;
    void BeforeColumnReference(THLVExprToken* AColumnToken) override;
    // The OLDROW (0) and NEWROW (1) tokens.
    THLVExprToken* RowVariable(int32_t AIndex) const;

private:
    THLVVirtualTable* FTable;
    int32_t FActionTime;
    int32_t FActionType;
    bool FCondition;
    // The row variables of a condition (a body has its own in its tree).
    THLVTokenTree FConditionRows;
};

// The body of a trigger for one row change, run with the context's current row operation and error.
void ExecuteTriggerBody(THLVLocalDatabaseManager& ADatabase, THLVVirtualTable& ATable,
                        THLVVirtualTableManager::THLVTriggerCall& ACall);
// The WHEN condition: whether the trigger fires (NULL does not).
bool EvaluateTriggerCondition(THLVLocalDatabaseManager& ADatabase, THLVVirtualTable& ATable,
                              THLVVirtualTableManager::THLVTriggerCall& ACall);

} // namespace hlv
