// The script debugger's messages of the client/server protocol.
#include "hlv/clientserver/hlvcsdebug.h"

namespace hlv {

// Walks each debugger message's fields in wire order through the codec, whose direction decides
// between writing and reading, so a reordered call changes the layout for both ends.
void THLVDebugScriptRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(Handle);
    ACodec.Field(WantProgress);
    ACodec.Field(WantStatusMessages);
    ACodec.Field(WantLogMessages);
    ACodec.Field(WantDebug);
    if (ACodec.From(20200))
        ACodec.Field(WantDebugExceptions);
    else if (!ACodec.Writing())
        WantDebugExceptions = false;
}

void THLVScriptLineRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(Handle);
    ACodec.Field(LineNumber);
}

void THLVVariableDataReply::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(Name);
    ACodec.Field(VariableType);
    ACodec.Field(Line);
    ACodec.Field(Column);
    ACodec.Field(DataType);
    ACodec.Field(Count);
    ACodec.Field(Value);
}

void THLVDebugNotification::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(SourceLine);
    ACodec.Field(ErrorCode);
    // ErrorCode has just been transferred, so a reader branches on the received value; on 0,
    // Message, Line and Column keep whatever the struct held before.
    if (ErrorCode != 0) {
        ACodec.Field(Message);
        ACodec.Field(Line);
        ACodec.Field(Column);
    }
}

} // namespace hlv
