// The script debugger's messages of the client/server protocol: the debug start (363), the line requests of the
// breakpoints (365-367), a variable's data (374) and the debugger notification callback (9004). Each Transfer
// writes or reads the message, so the server and a client read the same layout.
#pragma once

#include <cstdint>

#include "hlv/clientserver/hlvcsmsg.h"

namespace hlv {

// 363 "Debug Script" up to the parameter values.
struct THLVDebugScriptRequest {
    int32_t Handle = 0;
    bool WantProgress = false;
    bool WantStatusMessages = false;
    bool WantLogMessages = false;
    bool WantDebug = true;
    // Sent by clients from 2.02 on; older clients never pause at errors.
    bool WantDebugExceptions = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// 365, 366, 367: the script handle and a line number.
struct THLVScriptLineRequest {
    int32_t Handle = 0;
    int32_t LineNumber = 0;
    void Transfer(THLVMessageCodec& ACodec);
};

// The reply of 374 "Get Script Variable Data".
struct THLVVariableDataReply {
    String Name;
    int32_t VariableType = 0;
    int32_t Line = 0;
    int32_t Column = 0;
    String DataType;
    int32_t Count = 0;
    String Value;
    void Transfer(THLVMessageCodec& ACodec);
};

// 9004: the line the run stands at and, when an error paused or ended it, the error (code 0: none, and nothing
// more travels).
struct THLVDebugNotification {
    int32_t SourceLine = 0;
    int32_t ErrorCode = 0;
    String Message;
    int32_t Line = 0;
    int32_t Column = 0;
    void Transfer(THLVMessageCodec& ACodec);
};

} // namespace hlv
