// ISAM engine errors: the table of error codes with their names and messages, the recording of an error's context,
// the engine error exception, the mapping of operating-system errors and the names of request codes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_requests.h"

namespace osprax {

namespace {

// The context value that fills a placeholder.
enum TErrorContextValue : uint8_t {
    ecTable,
    ecDatabase,
    ecField,
    ecIndex,
    ecRemote,
    ecUser,
    ecMessage,
    ecProcedure,
    ecEvent,
    ecLine,
    ecColumn,
    ecSessionID,
    ecOSError
};

struct TErrorEntry {
    uint16_t Code;
    const char* Name;    // empty for a code without a symbolic name
    const char* Message; // nullptr: the text of unknown codes
    std::initializer_list<TErrorContextValue> Values;
};

// In ascending code order. "%s" takes a text, "%u" an unsigned number, filled left to right from Values.
const TErrorEntry ErrorTable[] = {
    {8705, "OSPRAX_BOF", "Beginning of table '%s' unexpectedly encountered", {ecTable}},
    {8706, "OSPRAX_EOF", "End of table '%s' unexpectedly encountered", {ecTable}},
    {8708, "OSPRAX_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {ecTable}},
    {8709, "OSPRAX_NOCURRREC", "No current record in the table '%s'", {ecTable}},
    {8710, "OSPRAX_RECNOTFOUND", "Record not found in the table '%s'", {ecTable}},
    {8711, "OSPRAX_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {ecTable}},
    {8961, "OSPRAX_HEADERCORRUPT", "Header information corrupt in the table '%s'", {ecTable}},
    {8962, "OSPRAX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {ecTable}},
    {8963, "OSPRAX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {ecTable}},
    {8965, "OSPRAX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {ecTable}},
    {9217, "OSPRAX_READERR", "Error reading from the table or backup file '%s'", {ecTable}},
    {9218, "OSPRAX_WRITEERR", "Error writing to the table or backup file '%s'", {ecTable}},
    {9477, "OSPRAX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {ecTable}},
    {9479, "OSPRAX_TABLEFULL", "The table '%s' is full and cannot contain any more data", {ecTable}},
    {9480, "OSPRAX_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {ecDatabase}},
    {9482, "OSPRAX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {ecTable}},
    {9487, "OSPRAX_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index "
     "exceeded in the table '%s'", {ecTable}},
    {9492, "OSPRAX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {ecTable}},
    {9494, "OSPRAX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {ecTable}},
    {9498, "OSPRAX_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {ecTable}},
    {9729, "OSPRAX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {ecIndex, ecTable}},
    {9730, "OSPRAX_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value", {ecField, ecTable}},
    {9731, "OSPRAX_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value", {ecField, ecTable}},
    {9732, "OSPRAX_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {ecField, ecTable}},
    {9985, "OSPRAX_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {ecField, ecTable}},
    {9993, "OSPRAX_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again", {ecTable}},
    {9998, "OSPRAX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {ecTable}},
    {10000, "OSPRAX_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'", {ecField, ecTable}},
    {10006, "OSPRAX_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {ecField, ecTable}},
    {10010, "OSPRAX_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'", {ecTable}},
    {10015, "OSPRAX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {ecTable}},
    {10022, "OSPRAX_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'", {ecIndex, ecTable}},
    {10023, "OSPRAX_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'", {ecField, ecIndex, ecTable}},
    {10026, "OSPRAX_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {ecIndex, ecTable}},
    {10027, "OSPRAX_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {ecIndex, ecTable}},
    {10029, "OSPRAX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {ecTable}},
    {10030, "OSPRAX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {ecTable}},
    {10031, "OSPRAX_TABLEOPEN", "The table '%s' is already in use", {ecTable}},
    {10038, "OSPRAX_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'", {ecField, ecTable}},
    {10050, "OSPRAX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {ecTable}},
    {10051, "OSPRAX_INVALIDFILTER",
     "Filter error for the table '%s' - %s at line %u, column %u", {ecTable, ecMessage, ecLine, ecColumn}},
    {10221, "OSPRAX_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {ecDatabase}},
    {10222, "OSPRAX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {ecDatabase}},
    {10223, "OSPRAX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {ecDatabase}},
    {10224, "OSPRAX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {ecDatabase}},
    {10225, "OSPRAX_READLOCK", "Cannot read lock the table '%s'", {ecTable}},
    {10226, "OSPRAX_READUNLOCK", "Cannot read unlock the table '%s'", {ecTable}},
    {10227, "OSPRAX_WRITELOCK", "Cannot write lock the table '%s'", {ecTable}},
    {10228, "OSPRAX_WRITEUNLOCK", "Cannot write unlock the table '%s'", {ecTable}},
    {10229, "OSPRAX_TRANSLOCK", "Transaction cannot lock the database '%s'", {ecDatabase}},
    {10230, "OSPRAX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {ecDatabase}},
    {10241, "OSPRAX_LOCKED", "Cannot lock the table '%s'", {ecTable}},
    {10242, "OSPRAX_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {ecTable}},
    {10243, "", "Cannot lock the session (ID: %u)", {ecSessionID}},
    {10253, "OSPRAX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {ecTable}},
    {10258, "OSPRAX_RECLOCKFAILED", "Cannot lock record in the table '%s'", {ecTable}},
    {10498, "OSPRAX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {ecTable}},
    {10753, "OSPRAX_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {ecField, ecTable}},
    {11010, "OSPRAX_OSENOENT", "Table or backup file '%s' does not exist", {ecTable}},
    {11012, "OSPRAX_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'", {ecTable}},
    {11013, "OSPRAX_OSEACCES", "Access denied to table or backup file '%s'", {ecTable}},
    {11014, "OSPRAX_OSEBADF", "Invalid operating system file handle for the table '%s'", {ecTable}},
    {11016, "OSPRAX_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "OSPRAX_OSENODEV", "Access denied to logical operating system device for the table '%s'", {ecTable}},
    {11025, "OSPRAX_OSENOTSAM", "The table or backup file '%s' has been moved", {ecTable}},
    {11047, "OSPRAX_OSUNKNOWN",
     "An unknown operating system error %u occurred with the table or backup file '%s'", {ecOSError, ecTable}},
    {11276, "OSPRAX_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {ecRemote}},
    {11277, "OSPRAX_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {ecRemote}},
    {11279, "OSPRAX_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {ecMessage, ecRemote}},
    {11280, "OSPRAX_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {ecRemote}},
    {11281, "OSPRAX_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {ecRemote}},
    {11282, "OSPRAX_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of server or user "
     "connections has been reached", {ecRemote}},
    {11283, "OSPRAX_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked", {ecRemote}},
    {11284, "OSPRAX_REMOTECALLBACK", nullptr, {}},
    {11285, "OSPRAX_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {ecRemote}},
    {11286, "OSPRAX_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server", {ecRemote}},
    {11287, "OSPRAX_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {ecRemote}},
    {11288, "OSPRAX_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {ecUser, ecDatabase, ecRemote}},
    {11289, "OSPRAX_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {ecUser, ecRemote}},
    {11290, "OSPRAX_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "OSPRAX_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {ecUser, ecRemote}},
    {11292, "OSPRAX_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {ecUser, ecRemote}},
    {11293, "OSPRAX_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "OSPRAX_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'", {ecDatabase, ecRemote}},
    {11295, "OSPRAX_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'", {ecDatabase, ecRemote}},
    {11296, "OSPRAX_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "OSPRAX_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {ecUser, ecDatabase, ecRemote}},
    {11298, "OSPRAX_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'", {ecUser, ecDatabase, ecRemote}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300, "", "The procedure '%s' does not exist on the database server at '%s'", {ecProcedure, ecRemote}},
    {11301, "", "The procedure '%s' already exists on the database server at '%s'", {ecProcedure, ecRemote}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303, "",
     "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {ecUser, ecProcedure, ecRemote}},
    {11304, "",
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {ecUser, ecProcedure, ecRemote}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306, "", "The event '%s' does not exist on the database server at '%s'", {ecEvent, ecRemote}},
    {11307, "", "The event '%s' already exists on the database server at '%s'", {ecEvent, ecRemote}},
    {11308, "OSPRAX_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'", {ecRemote}},
    {11309, "OSPRAX_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {ecTable, ecMessage}},
    {11310, "OSPRAX_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {ecTable, ecMessage}},
    {11312, "OSPRAX_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table '%s' - %s", {ecTable, ecMessage}},
    {11313, "OSPRAX_SAVESTREAMERROR",
     "An error occurred during the saving of the table '%s' to a stream - %s", {ecTable, ecMessage}},
    {11314, "OSPRAX_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {ecTable, ecMessage}},
    {11315, "", "An error occurred during a transaction trigger on the database '%s' - %s", {ecDatabase, ecMessage}},
    {11949, "OSPRAX_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {ecMessage, ecLine, ecColumn}},
    {11950, "OSPRAX_SQLEXEC", "SQL execution error - %s", {ecMessage}},
    {12035, "OSPRAX_OLDVERSION", "The table '%s' is not the correct version", {ecTable}},
    {12036, "OSPRAX_BADSIGNATURE", "The table or backup file '%s' is not valid", {ecTable}},
    {12292, "OSPRAX_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'", {ecField, ecIndex, ecTable}},
    {13060, "OSPRAX_TABLEEXISTS", "The table '%s' already exists", {ecTable}},
    {15001, "OSPRAX_COMPRESS", "Error compressing data", {}},
    {15002, "OSPRAX_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "OSPRAX_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {ecTable}},
};

const TErrorEntry* FindError(uint16_t ACode)
{
    const auto it = std::lower_bound(std::begin(ErrorTable), std::end(ErrorTable), ACode,
                                     [](const TErrorEntry& AEntry, uint16_t AValue) { return AEntry.Code < AValue; });
    return it != std::end(ErrorTable) && it->Code == ACode ? it : nullptr;
}

struct TRequestEntry {
    uint16_t Code;
    const char* Name;
};

// In ascending code order.
const TRequestEntry RequestTable[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
};

constexpr const char* UnknownErrorText = "An unknown error occurred";
constexpr size_t MaxErrorTextLength = 254;

// The operating-system and socket error numbers waiting for this thread's next raised error.
thread_local int32_t PendingOSErrorNumber = 0;
thread_local int32_t PendingSocketErrorNumber = 0;

// The message of a code filled from a context. Placeholders beyond the values stay empty; values beyond the
// placeholders are ignored.
std::string FormatError(uint16_t ACode, const TOSPRAXErrorContext& AContext, int32_t AOSErrorNumber)
{
    const TErrorEntry* entry = FindError(ACode);
    if (entry == nullptr || entry->Message == nullptr)
        return UnknownErrorText;
    std::string result;
    auto value = entry->Values.begin();
    for (const char* p = entry->Message; *p != '\0'; ++p) {
        if (p[0] != '%' || (p[1] != 's' && p[1] != 'u')) {
            result.push_back(*p);
            continue;
        }
        ++p;
        if (value == entry->Values.end())
            continue;
        switch (*value++) {
        case ecTable:
            result += AContext.TableName;
            break;
        case ecDatabase:
            result += AContext.DatabaseName;
            break;
        case ecField:
            result += AContext.FieldName;
            break;
        case ecIndex:
            result += AContext.IndexName;
            break;
        case ecRemote:
            result += AContext.RemoteName;
            break;
        case ecUser:
            result += AContext.UserName;
            break;
        case ecMessage:
            result += AContext.Message;
            break;
        case ecProcedure:
            result += AContext.ProcedureName;
            break;
        case ecEvent:
            result += AContext.EventName;
            break;
        case ecLine:
            result += std::to_string(static_cast<uint32_t>(AContext.Line));
            break;
        case ecColumn:
            result += std::to_string(static_cast<uint32_t>(AContext.Column));
            break;
        case ecSessionID:
            result += std::to_string(static_cast<uint32_t>(AContext.SessionID));
            break;
        case ecOSError:
            result += std::to_string(static_cast<uint32_t>(AOSErrorNumber));
            break;
        }
    }
    if (result.size() > MaxErrorTextLength)
        result.resize(MaxErrorTextLength);
    return result;
}

} // namespace

// ---- Engine manager: errors -------------------------------------------------------------------------------------

void TOSPRAXEngineManager::RaiseError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext)
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    FLastErrorNumber = AErrorCode;
    FLastOSErrorNumber = PendingOSErrorNumber;
    FLastSocketErrorNumber = PendingSocketErrorNumber;
    FLastError = AContext;
    PendingOSErrorNumber = 0;
    PendingSocketErrorNumber = 0;
    // Built while the section is held, so the exception carries this error's context; the guard leaves the section
    // as the exception propagates.
    throw EOSPRAXEngineError(AErrorCode, *this);
}

void TOSPRAXEngineManager::RaiseError(uint16_t AErrorCode, const std::string& AErrorRemoteName,
                                      const std::string& AErrorUserName, const std::string& AErrorDatabaseName,
                                      const std::string& AErrorTableName, const std::string& AErrorFieldName,
                                      const std::string& AErrorIndexName, const std::string& AErrorMessage,
                                      const std::string& AErrorProcedureName,
                                      const std::string& AErrorScheduledEventName, int32_t AErrorLine,
                                      int32_t AErrorColumn, int32_t AErrorSessionID)
{
    RaiseError(AErrorCode, TOSPRAXErrorContext{AErrorRemoteName, AErrorUserName, AErrorDatabaseName, AErrorTableName,
                                               AErrorFieldName, AErrorIndexName, AErrorMessage, AErrorProcedureName,
                                               AErrorScheduledEventName, AErrorLine, AErrorColumn, AErrorSessionID});
}

std::string TOSPRAXEngineManager::GetErrorString(uint16_t AErrorCode) const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    return FormatError(AErrorCode, FLastError, FLastOSErrorNumber);
}

void TOSPRAXEngineManager::GetErrorString(uint16_t AErrorCode, char* AMsg) const
{
    const std::string text = GetErrorString(AErrorCode);
    std::memcpy(AMsg, text.data(), text.size());
    AMsg[text.size()] = '\0';
}

std::string TOSPRAXEngineManager::TranslateErrorConstant(uint16_t AValue)
{
    if (AValue == 0)
        return "OSPRAX_NONE";
    const TErrorEntry* entry = FindError(AValue);
    return entry != nullptr ? std::string(entry->Name) : std::string();
}

std::string TOSPRAXEngineManager::TranslateRequestConstant(uint16_t AValue)
{
    const auto it = std::lower_bound(std::begin(RequestTable), std::end(RequestTable), AValue,
                                     [](const TRequestEntry& AEntry, uint16_t ACode) { return AEntry.Code < ACode; });
    return it != std::end(RequestTable) && it->Code == AValue ? std::string(it->Name) : std::string();
}

int32_t TOSPRAXEngineManager::OSError()
{
    const int error = GetLastOSError();
    PendingOSErrorNumber = error;
    return OSErrorToEngineError(error);
}

void TOSPRAXEngineManager::SetSocketErrorNumber(int32_t AErrorCode)
{
    PendingSocketErrorNumber = AErrorCode;
}

uint16_t TOSPRAXEngineManager::ConvertExceptionToCode(const std::exception& AE)
{
    const auto* engineError = dynamic_cast<const EOSPRAXEngineError*>(&AE);
    return engineError != nullptr ? engineError->ErrorCode() : static_cast<uint16_t>(OSPRAX_OSUNKNOWN);
}

uint16_t TOSPRAXEngineManager::LastErrorNumber() const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    return FLastErrorNumber;
}

int32_t TOSPRAXEngineManager::LastOSErrorNumber() const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    return FLastOSErrorNumber;
}

int32_t TOSPRAXEngineManager::LastSocketErrorNumber() const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    return FLastSocketErrorNumber;
}

TOSPRAXErrorContext TOSPRAXEngineManager::LastErrorContext() const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    return FLastError;
}

// ---- EOSPRAXEngineError -------------------------------------------------------------------------------------------

EOSPRAXEngineError::EOSPRAXEngineError(uint16_t AErrorCode) : Exception(String()), FErrorCode(AErrorCode)
{
    Fill(*GetEngineManager());
}

EOSPRAXEngineError::EOSPRAXEngineError(uint16_t AErrorCode, const TOSPRAXEngineManager& AEngineManager)
    : Exception(String()), FErrorCode(AErrorCode)
{
    Fill(AEngineManager);
}

void EOSPRAXEngineError::Fill(const TOSPRAXEngineManager& AEngineManager)
{
    FErrorText = AEngineManager.GetErrorString(FErrorCode);
    const TOSPRAXErrorContext context = AEngineManager.LastErrorContext();
    FErrorRemoteName = context.RemoteName;
    FErrorUserName = context.UserName;
    FErrorDatabaseName = context.DatabaseName;
    FErrorTableName = context.TableName;
    FErrorFieldName = context.FieldName;
    FErrorIndexName = context.IndexName;
    FErrorMessage = context.Message;
    FErrorProcedureName = context.ProcedureName;
    FErrorEventName = context.EventName;
    FErrorLine = context.Line;
    FErrorColumn = context.Column;
    FOSErrorCode = AEngineManager.LastOSErrorNumber();
    FSocketErrorCode = AEngineManager.LastSocketErrorNumber();
    SetMessage(u"OSPRAX Engine Error # " + IntToStr(FErrorCode) + u" " + AnsiToUnicode(FErrorText));
}

void RaiseEngineError(uint16_t AErrorCode)
{
    throw EOSPRAXEngineError(AErrorCode);
}

void RaiseEngineError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext)
{
    GetEngineManager()->RaiseError(AErrorCode, AContext);
}

} // namespace osprax
