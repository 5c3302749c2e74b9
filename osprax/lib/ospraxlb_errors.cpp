// ISAM engine errors: the table of error codes with their names and texts, the engine error exception and the raise
// helper.
#include "osprax/lib/ospraxlb_errors.h"

#include <algorithm>
#include <initializer_list>

#include "osprax/lib/ospraxlb_engine.h"

namespace osprax {

namespace {

// The context value that fills a placeholder.
enum TErrorContextValue : uint8_t {
    // The values from here to ecSessionID each stand for one field of TOSPRAXErrorContext. This
    // one also fills the texts that speak of a table or backup file, so callers put a backup
    // file's name in TableName. A new value needs a case in FormatError as well; without one its
    // placeholder would be used up and left empty.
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
    // The one value that does not come from the context: it is passed to FormatError as a separate
    // argument and is used by the text of 11047.
    ecOSError
};

// One row of the table. Values follows the order of the placeholders in Message, not the order of
// the enum: 9729 names the index before the table, so its list is ecIndex, ecTable. Changing the
// wording of a text so that its placeholders swap means swapping the list too.
struct TErrorEntry {
    // The search key. FindError relies on the codes being unique and ascending, so a new row goes
    // in at its sorted place and not at the end.
    uint16_t Code;
    // Must not be nullptr, because GetEngineErrorName builds a std::string straight from it.
    const char* Name;    // empty for a code without a symbolic name
    // Code 11284 has a name but a null text, so its name can be looked up while its message is the
    // same as that of an unlisted code.
    const char* Message; // nullptr: the text of unknown codes
    // The list does not own its elements. Their array lives as long as the list object it
    // initialises, which here is the static table, so a row should be used through a pointer into
    // that table.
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

// Looks a code up by binary search and returns a pointer into the static table, which stays valid
// while the program runs. The result is nullptr for a code that has no row, and both callers test
// for that.
const TErrorEntry* FindError(uint16_t ACode)
{
    // Finds the first row whose code is not below ACode. This holds only while the table is
    // sorted; a row out of order could be missed although it is present.
    const auto it = std::lower_bound(std::begin(ErrorTable), std::end(ErrorTable), ACode,
                                     [](const TErrorEntry& AEntry, uint16_t AValue) { return AEntry.Code < AValue; });
    // The search stops at the nearest higher row when the code is absent, so the code must be
    // compared again: 8707 stops at the row of 8708 and gives nullptr. A code above 15878 gives
    // the end position, which must be ruled out before the row is read.
    return it != std::end(ErrorTable) && it->Code == ACode ? it : nullptr;
}

// Serves codes without a row as well as rows whose text is null.
constexpr const char* UnknownErrorText = "An unknown error occurred";
// Counts the chars of the filled text alone. The prefix that the exception puts in front comes on
// top, so a whole exception message can be longer than this.
constexpr size_t MaxErrorTextLength = 254;

// The message of a code filled from a context. Placeholders beyond the values stay empty; values beyond the
// placeholders are ignored.
std::string FormatError(uint16_t ACode, const TOSPRAXErrorContext& AContext, int32_t AOSErrorNumber)
{
    // The null test on Message matters as much as the one on the row, since the loop below reads
    // the text up to its terminator.
    const TErrorEntry* entry = FindError(ACode);
    if (entry == nullptr || entry->Message == nullptr)
        return UnknownErrorText;
    std::string result;
    // Moves through the values independently of the text: it advances only when a placeholder is
    // met.
    auto value = entry->Values.begin();
    // Copies the text char by char and replaces the placeholders on the way. For 9729 with the
    // index ByName and the table orders, the first %s takes ByName and the second orders, giving
    // "Duplicate key found in the index 'ByName' of the table 'orders'".
    for (const char* p = entry->Message; *p != '\0'; ++p) {
        // Looking one char ahead stays within the string, because a percent sign at the very end
        // is followed by the terminator. A percent sign before any other char is copied as it
        // stands; there is no escape for a literal %s or %u.
        if (p[0] != '%' || (p[1] != 's' && p[1] != 'u')) {
            result.push_back(*p);
            continue;
        }
        // Steps from the percent sign to its letter, and the loop's own increment then passes the
        // letter. Without this step the s or u would appear in the text.
        ++p;
        // Must come before the switch, which would otherwise read past the end of the list.
        if (value == entry->Values.end())
            continue;
        // Takes the value and advances to the next in one step. The kind of value alone decides
        // how it is printed; the letter after the percent sign is not consulted again.
        switch (*value++) {
        case ecTable:
            // A field that the caller left empty adds nothing, so the text shows a pair of quotes
            // with nothing between them.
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
            // The inner message is appended as it is and not scanned for placeholders, so a %s
            // inside it, from quoted SQL for instance, stays as written and takes no value.
            result += AContext.Message;
            break;
        case ecProcedure:
            result += AContext.ProcedureName;
            break;
        case ecEvent:
            result += AContext.EventName;
            break;
        case ecLine:
            // The cast gives the unsigned reading that %u stands for: a position left at 0 prints
            // as 0, and -1 would print as 4294967295. The column, the session ID and the
            // operating-system error number are treated in the same way.
            result += std::to_string(static_cast<uint32_t>(AContext.Line));
            break;
        case ecColumn:
            result += std::to_string(static_cast<uint32_t>(AContext.Column));
            break;
        case ecSessionID:
            result += std::to_string(static_cast<uint32_t>(AContext.SessionID));
            break;
        case ecOSError:
            // Callers that give no number get the default of 0, and the text of 11047 then speaks
            // of error 0.
            result += std::to_string(static_cast<uint32_t>(AOSErrorNumber));
            break;
        }
    }
    // The cut comes after filling, so a long inner message pushes out whatever follows it. "SQL
    // parsing error - " takes 20 chars, so a message of 234 or more leaves no room for the line
    // and column of 11949. They can still be read from the exception's ErrorLine and ErrorColumn.
    if (result.size() > MaxErrorTextLength)
        result.resize(MaxErrorTextLength);
    return result;
}

} // namespace

// Gives the text without raising anything. For the same code, context and operating-system error
// number it equals the ErrorText of the exception, since both come from FormatError.
std::string GetEngineErrorText(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext, int32_t AOSErrorNumber)
{
    return FormatError(AErrorCode, AContext, AOSErrorNumber);
}

// Works from the same table as the texts, so a new code gets its name and its message from one
// row.
std::string GetEngineErrorName(uint16_t AErrorCode)
{
    // Zero has no row, the lowest code being 8705, so it is answered before the search; otherwise
    // it would come back empty like an unknown code.
    if (AErrorCode == 0)
        return "OSPRAX_NONE";
    const TErrorEntry* entry = FindError(AErrorCode);
    // An empty result has two meanings that the caller cannot tell apart: the code has no row, or
    // it has a row without a name, such as 10243.
    return entry != nullptr ? std::string(entry->Name) : std::string();
}

// ---- EOSPRAXEngineError -------------------------------------------------------------------------------------------

EOSPRAXEngineError::EOSPRAXEngineError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext,
                                       int32_t AOSErrorCode, int32_t ASocketErrorCode)
    : Exception(String()), FErrorCode(AErrorCode), FOSErrorCode(AOSErrorCode), FSocketErrorCode(ASocketErrorCode),
      FContext(AContext), FErrorText(FormatError(AErrorCode, AContext, AOSErrorCode))
{
    // The base class is constructed before the members, so it starts with an empty message and
    // gets the real one here, once FErrorText exists. Code 8709 on the table orders reads "OSPRAX
    // Engine Error # 8709 No current record in the table 'orders'". The operating-system code
    // shows up only in the text of 11047, and the socket code in no text; both are otherwise read
    // through their accessors.
    SetMessage(u"OSPRAX Engine Error # " + IntToStr(FErrorCode) + u" " + AnsiToUnicode(FErrorText));
}

// Takes no operating-system or socket code, so an exception thrown directly here carries 0 for
// both. Code that has such a number to report needs the exception's constructor instead.
void RaiseEngineError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext)
{
    // The services are looked up at each call, so the route follows whether an engine is installed
    // at that moment. Without one the pointer is null, and errors can still be raised before an
    // engine starts or after it is gone.
    if (TOSPRAXEngineServices* services = GetEngineServices())
        services->RaiseLibraryError(AErrorCode, AContext);
    // Reached when no services are installed. It also keeps the noreturn promise if the call above
    // should come back, since returning from such a function is undefined behaviour.
    throw EOSPRAXEngineError(AErrorCode, AContext);
}

} // namespace osprax
