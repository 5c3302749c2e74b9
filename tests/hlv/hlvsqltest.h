// Runs one SQL statement through a database manager in the engine's tests.
#pragma once

#include "hlv/common/hlvdbmgr.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlvtest {

// Prepares, runs and frees one statement (its cursor, if any, is dropped).
inline void RunStatement(hlv::THLVDatabaseManager& ADatabase, const String& AText)
{
    hlv::THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
    try {
        statement->Execute();
    } catch (...) {
        ADatabase.FreeStatementManager(statement);
        throw;
    }
    ADatabase.FreeStatementManager(statement);
}

} // namespace hlvtest
