// ISAM engine database objects: the events of sessions, databases, cursors and statements, and what a database
// manager asks of the cursors and statement managers that it lists (the cursor and the SQL engine implement these).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "osprax/lib/ospraxlb.h"

namespace osprax {

class TOSPRAXCursor;
class TOSPRAXDatabaseManager;

// ---- Events -------------------------------------------------------------------------------------------------------

// Progress of multi-file work: the step (a table with " (data)", " (indexes)" or " (BLOBs)") and the percentage.
using TOSPRAXSteppedProgressEvent = std::function<void(const std::string& AStep, uint16_t APercentDone)>;
using TOSPRAXLogEvent = std::function<void(const std::string& ALogMessage)>;
using TOSPRAXProgressEvent = std::function<void(uint16_t APercentDone)>;
// ACause is a TDataLossCause of the dataset components, passed as a byte.
using TOSPRAXDataLostEvent =
    std::function<void(uint8_t ACause, const std::string& AContextInfo, bool& AContinue, bool& AStopAsking)>;
using TOSPRAXAbortProgressEvent = std::function<void(uint16_t APercentDone, bool& AAbort)>;
// A callback filter: true when the row passes.
using TOSPRAXFilterEvent = std::function<bool(TOSPRAXCursor* ACursor, int32_t ARecordSize,
                                              const uint8_t* ARecordBuffer, int32_t ARecordNum)>;
// Asks the session's owner for a table password; true when one was given (the handler calls AddPassword).
using TOSPRAXPasswordEvent = std::function<bool()>;
// Server-side hooks: a database name to its directory, the logged-in user's rights, a check of one right.
using TOSPRAXGetPathEvent = std::function<void(const std::string& ADatabaseName, std::string& APath)>;
using TOSPRAXGetRightsEvent = std::function<void(const std::string& ADatabaseName, int32_t& ARights)>;
using TOSPRAXCheckRightsEvent = std::function<void(TOSPRAXDatabaseManager* ADatabaseManager, uint8_t ARightToCheck)>;
using TOSPRAXProcedureProgressEvent =
    std::function<void(const std::string& AStatus, uint16_t APercentDone, bool& AAbort)>;
using TOSPRAXRemoveHandleObjectEvent = std::function<void(TOSPRAXHandleObject* AObjectToRemove)>;

// ---- Objects of a database ----------------------------------------------------------------------------------------

// What the database manager does with each cursor it lists. TOSPRAXCursor derives from it; the database manager owns
// the cursors in its list, and a cursor removes itself (RemoveCursor) from its destructor.
class TOSPRAXCursorBase : public TOSPRAXHandleObject {
public:
    // Closes the cursor and drops what it holds of its table, as a database reset asks.
    virtual void Reset() = 0;
    // The server's ID of the twin cursor (remote cursors), else 0.
    virtual int32_t RemoteID() const = 0;
    virtual void SetCursorEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                        const TOSPRAXLogEvent& ALogHandler,
                                        const TOSPRAXProgressEvent& AProgressHandler,
                                        const TOSPRAXDataLostEvent& ADataLostHandler,
                                        const TOSPRAXFilterEvent& AFilterHandler) = 0;
};

// What the database manager does with each statement manager it lists (the SQL engine's TOSPRAXStatementManager).
class TOSPRAXStatementManagerBase : public TOSPRAXHandleObject {
public:
    virtual void Reset() = 0;
    virtual void SetStatementEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                           const TOSPRAXLogEvent& ALogHandler,
                                           const TOSPRAXProgressEvent& AProgressHandler,
                                           const TOSPRAXDataLostEvent& ADataLostHandler,
                                           const TOSPRAXAbortProgressEvent& AAbortProgressHandler) = 0;
};

} // namespace osprax
