// ISAM engine errors: the engine's error codes with their names and texts, the context recorded with an error, the
// engine error exception that every failure of the engine raises, and the raise helper that code at any level uses.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

// ---- Error codes --------------------------------------------------------------------------------------------------
// The codes cross the wire to remote clients, so their numbers are fixed. The operating-system codes (11010 to
// 11047) come with the base library's file services. Codes without a symbolic name (10243, 11299 to 11307, 11315)
// are used by their numbers.

constexpr uint16_t OSPRAX_BOF = 8705;
constexpr uint16_t OSPRAX_EOF = 8706;
constexpr uint16_t OSPRAX_KEYORRECDELETED = 8708;
constexpr uint16_t OSPRAX_NOCURRREC = 8709;
constexpr uint16_t OSPRAX_RECNOTFOUND = 8710;
constexpr uint16_t OSPRAX_ENDOFBLOB = 8711;
constexpr uint16_t OSPRAX_HEADERCORRUPT = 8961;
constexpr uint16_t OSPRAX_FILECORRUPT = 8962;
constexpr uint16_t OSPRAX_MEMOCORRUPT = 8963;
constexpr uint16_t OSPRAX_INDEXCORRUPT = 8965;
constexpr uint16_t OSPRAX_READERR = 9217;
constexpr uint16_t OSPRAX_WRITEERR = 9218;
constexpr uint16_t OSPRAX_RECTOOBIG = 9477;
constexpr uint16_t OSPRAX_TABLEFULL = 9479;
constexpr uint16_t OSPRAX_DATABASEFULL = 9480;
constexpr uint16_t OSPRAX_INTERNALLIMIT = 9482;
constexpr uint16_t OSPRAX_INDEXLIMIT = 9487;
constexpr uint16_t OSPRAX_FLDLIMIT = 9492;
constexpr uint16_t OSPRAX_OPENBLOBLIMIT = 9494;
constexpr uint16_t OSPRAX_BLOBLIMIT = 9498;
constexpr uint16_t OSPRAX_KEYVIOL = 9729;
constexpr uint16_t OSPRAX_MINVALERR = 9730;
constexpr uint16_t OSPRAX_MAXVALERR = 9731;
constexpr uint16_t OSPRAX_REQDERR = 9732;
constexpr uint16_t OSPRAX_OUTOFRANGE = 9985;
constexpr uint16_t OSPRAX_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t OSPRAX_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t OSPRAX_INVALIDFLDTYPE = 10000;
constexpr uint16_t OSPRAX_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t OSPRAX_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t OSPRAX_INVALIDPASSWORD = 10015;
constexpr uint16_t OSPRAX_INVALIDINDEXNAME = 10022;
constexpr uint16_t OSPRAX_INVALIDIDXDESC = 10023;
constexpr uint16_t OSPRAX_INVALIDKEY = 10026;
constexpr uint16_t OSPRAX_INDEXEXISTS = 10027;
constexpr uint16_t OSPRAX_INVALIDBLOBLEN = 10029;
constexpr uint16_t OSPRAX_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t OSPRAX_TABLEOPEN = 10031;
constexpr uint16_t OSPRAX_INVALIDFIELDNAME = 10038;
constexpr uint16_t OSPRAX_NOSUCHFILTER = 10050;
constexpr uint16_t OSPRAX_INVALIDFILTER = 10051;
constexpr uint16_t OSPRAX_LOCKREADLOCK = 10221;
constexpr uint16_t OSPRAX_LOCKREADUNLOCK = 10222;
constexpr uint16_t OSPRAX_LOCKWRITELOCK = 10223;
constexpr uint16_t OSPRAX_LOCKWRITEUNLOCK = 10224;
constexpr uint16_t OSPRAX_READLOCK = 10225;
constexpr uint16_t OSPRAX_READUNLOCK = 10226;
constexpr uint16_t OSPRAX_WRITELOCK = 10227;
constexpr uint16_t OSPRAX_WRITEUNLOCK = 10228;
constexpr uint16_t OSPRAX_TRANSLOCK = 10229;
constexpr uint16_t OSPRAX_TRANSUNLOCK = 10230;
constexpr uint16_t OSPRAX_LOCKED = 10241;
constexpr uint16_t OSPRAX_UNLOCKFAILED = 10242;
constexpr uint16_t OSPRAX_NEEDEXCLACCESS = 10253;
constexpr uint16_t OSPRAX_RECLOCKFAILED = 10258;
constexpr uint16_t OSPRAX_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t OSPRAX_NOTABLOB = 10753;
constexpr uint16_t OSPRAX_REMOTECOMMLOST = 11276;
constexpr uint16_t OSPRAX_REMOTEENCRYPTREQ = 11277;
constexpr uint16_t OSPRAX_REMOTEUNKNOWN = 11279;
constexpr uint16_t OSPRAX_REMOTECONNECT = 11280;
constexpr uint16_t OSPRAX_REMOTENOLOGIN = 11281;
constexpr uint16_t OSPRAX_REMOTEMAXCONNECT = 11282;
constexpr uint16_t OSPRAX_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t OSPRAX_REMOTECALLBACK = 11284;
constexpr uint16_t OSPRAX_REMOTECALLBACKERR = 11285;
constexpr uint16_t OSPRAX_REMOTEVERSION = 11286;
constexpr uint16_t OSPRAX_REMOTEINVLOGIN = 11287;
constexpr uint16_t OSPRAX_REMOTENOTAUTH = 11288;
constexpr uint16_t OSPRAX_REMOTENOTADMIN = 11289;
constexpr uint16_t OSPRAX_REMOTEINVUSER = 11290;
constexpr uint16_t OSPRAX_REMOTENOUSER = 11291;
constexpr uint16_t OSPRAX_REMOTEDUPUSER = 11292;
constexpr uint16_t OSPRAX_REMOTEINVDB = 11293;
constexpr uint16_t OSPRAX_REMOTENODB = 11294;
constexpr uint16_t OSPRAX_REMOTEDUPDB = 11295;
constexpr uint16_t OSPRAX_REMOTEINVDBUSER = 11296;
constexpr uint16_t OSPRAX_REMOTENODBUSER = 11297;
constexpr uint16_t OSPRAX_REMOTEDUPDBUSER = 11298;
constexpr uint16_t OSPRAX_REMOTEINVREQUEST = 11308;
constexpr uint16_t OSPRAX_IMPORTERROR = 11309;
constexpr uint16_t OSPRAX_EXPORTERROR = 11310;
constexpr uint16_t OSPRAX_LOADSTREAMERROR = 11312;
constexpr uint16_t OSPRAX_SAVESTREAMERROR = 11313;
constexpr uint16_t OSPRAX_TRIGGERERROR = 11314;
constexpr uint16_t OSPRAX_SQLPARSE = 11949;
constexpr uint16_t OSPRAX_SQLEXEC = 11950;
constexpr uint16_t OSPRAX_OLDVERSION = 12035;
constexpr uint16_t OSPRAX_BADSIGNATURE = 12036;
constexpr uint16_t OSPRAX_SEARCHCOLREQD = 12292;
constexpr uint16_t OSPRAX_TABLEEXISTS = 13060;
constexpr uint16_t OSPRAX_COMPRESS = 15001;
constexpr uint16_t OSPRAX_UNCOMPRESS = 15002;
constexpr uint16_t OSPRAX_CANNOTLOADLDDRV = 15878;

// The context of an error: which objects it concerns. Callers fill what they have and leave the rest empty or 0.
struct TOSPRAXErrorContext {
    std::string RemoteName{};    // the database server's address or name
    std::string UserName{};
    std::string DatabaseName{};
    std::string TableName{};
    std::string FieldName{};
    std::string IndexName{};
    std::string Message{};       // an inner message (SQL, filter, import or trigger text)
    std::string ProcedureName{};
    std::string EventName{};     // a scheduled event of the database server
    int32_t Line = 0;          // position in SQL or filter text
    int32_t Column = 0;
    int32_t SessionID = 0;
};

// The text of a code filled from a context (and, for 11047, the operating-system error number), cut to 254
// characters; "An unknown error occurred" for a code without a text.
std::string GetEngineErrorText(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext, int32_t AOSErrorNumber = 0);
// The symbolic name of a code ("OSPRAX_NONE" for 0), empty for a code without one.
std::string GetEngineErrorName(uint16_t AErrorCode);

// The engine error: a 16-bit code, its text and a copy of the context it was raised with. The message reads
// "OSPRAX Engine Error # <code> <text>".
class EOSPRAXEngineError : public Exception {
public:
    EOSPRAXEngineError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext, int32_t AOSErrorCode = 0,
                       int32_t ASocketErrorCode = 0);

    uint16_t ErrorCode() const { return FErrorCode; }
    int32_t OSErrorCode() const { return FOSErrorCode; }
    int32_t SocketErrorCode() const { return FSocketErrorCode; }
    const std::string& ErrorRemoteName() const { return FContext.RemoteName; }
    const std::string& ErrorUserName() const { return FContext.UserName; }
    const std::string& ErrorDatabaseName() const { return FContext.DatabaseName; }
    const std::string& ErrorTableName() const { return FContext.TableName; }
    const std::string& ErrorFieldName() const { return FContext.FieldName; }
    const std::string& ErrorIndexName() const { return FContext.IndexName; }
    const std::string& ErrorMessage() const { return FContext.Message; }
    const std::string& ErrorProcedureName() const { return FContext.ProcedureName; }
    const std::string& ErrorEventName() const { return FContext.EventName; }
    int32_t ErrorLine() const { return FContext.Line; }
    int32_t ErrorColumn() const { return FContext.Column; }
    int32_t ErrorSessionID() const { return FContext.SessionID; }
    const TOSPRAXErrorContext& ErrorContext() const { return FContext; }
    // The engine's text of the code, without the "OSPRAX Engine Error # n " prefix.
    const std::string& ErrorText() const { return FErrorText; }

private:
    uint16_t FErrorCode;
    int32_t FOSErrorCode;
    int32_t FSocketErrorCode;
    TOSPRAXErrorContext FContext;
    std::string FErrorText;
};

// Raises the engine error for the code with the context. While an engine runs (its services are installed,
// SetEngineServices) its manager records the context as its last error and raises; otherwise the error is raised
// here directly. Never returns.
[[noreturn]] void RaiseEngineError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext = {});

} // namespace osprax
