// ISAM engine errors: the engine's error codes, the context recorded with an error, and the engine error exception
// that every failure of the storage engine, the cursor and the SQL engine raises.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

class TOSPRAXEngineManager;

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

// The engine error: a 16-bit code, its text from the engine manager and a copy of the context recorded with it. The
// message reads "OSPRAX Engine Error # <code> <text>".
class EOSPRAXEngineError : public Exception {
public:
    // The text and the context of the process's engine manager (GetEngineManager).
    explicit EOSPRAXEngineError(uint16_t AErrorCode);
    // The text and the context of the given engine manager.
    EOSPRAXEngineError(uint16_t AErrorCode, const TOSPRAXEngineManager& AEngineManager);

    uint16_t ErrorCode() const { return FErrorCode; }
    int32_t OSErrorCode() const { return FOSErrorCode; }
    int32_t SocketErrorCode() const { return FSocketErrorCode; }
    const std::string& ErrorRemoteName() const { return FErrorRemoteName; }
    const std::string& ErrorUserName() const { return FErrorUserName; }
    const std::string& ErrorDatabaseName() const { return FErrorDatabaseName; }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    const std::string& ErrorFieldName() const { return FErrorFieldName; }
    const std::string& ErrorIndexName() const { return FErrorIndexName; }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    const std::string& ErrorProcedureName() const { return FErrorProcedureName; }
    const std::string& ErrorEventName() const { return FErrorEventName; }
    int32_t ErrorLine() const { return FErrorLine; }
    int32_t ErrorColumn() const { return FErrorColumn; }
    // The engine's text of the code, without the "OSPRAX Engine Error # n " prefix.
    const std::string& ErrorText() const { return FErrorText; }

private:
    uint16_t FErrorCode;
    int32_t FOSErrorCode = 0;
    int32_t FSocketErrorCode = 0;
    std::string FErrorRemoteName;
    std::string FErrorUserName;
    std::string FErrorDatabaseName;
    std::string FErrorTableName;
    std::string FErrorFieldName;
    std::string FErrorIndexName;
    std::string FErrorMessage;
    std::string FErrorProcedureName;
    std::string FErrorEventName;
    int32_t FErrorLine = 0;
    int32_t FErrorColumn = 0;
    std::string FErrorText;

    void Fill(const TOSPRAXEngineManager& AEngineManager);
};

// Raises EOSPRAXEngineError for the code with the process's engine manager's text and context. Engine code raises
// through TOSPRAXEngineManager::RaiseError, which records the context first.
[[noreturn]] void RaiseEngineError(uint16_t AErrorCode);
// Records the context in the process's engine manager and raises the error (TOSPRAXEngineManager::RaiseError), for
// code that has no engine manager at hand and needs no more than this header.
[[noreturn]] void RaiseEngineError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext);

} // namespace osprax
