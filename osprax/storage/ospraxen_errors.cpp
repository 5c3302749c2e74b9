// ISAM engine manager's errors: the recording of an error's context, the texts and names of codes (from the base
// library's table), the mapping of operating-system errors and the names of request codes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_requests.h"

namespace osprax {

namespace {

// Raises engine errors, keeps the details of the last one and turns codes into texts or names.
// OSError and SetSocketErrorNumber first park a system error number for the calling thread.
// RaiseError then moves the parked numbers, the code and the context into the engine manager's
// fields under FErrorSection, clears the parked numbers and throws. GetErrorString and the Last...
// getters read those fields under the same lock, so they describe the latest error raised on any
// thread, while a caught exception keeps the details of its own.
struct TRequestEntry {
    // Key of the binary search in TranslateRequestConstant. The rows stand in strictly ascending
    // order of this code; a row added out of order could make the search miss codes that are in
    // the table.
    uint16_t Code;
    // Points to a string literal, which lives as long as the program, so nobody frees it.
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

// The operating-system and socket error numbers waiting for this thread's next raised error.
thread_local int32_t PendingOSErrorNumber = 0;
// Being thread-local, a number parked by one thread cannot end up in an error raised by another.
// Zero means that none is waiting. The variables belong to the thread and not to one engine
// manager.
thread_local int32_t PendingSocketErrorNumber = 0;

} // namespace

// ---- Engine manager: errors -------------------------------------------------------------------------------------

void TOSPRAXEngineManager::RaiseError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext)
{
    // The code, both numbers and the context must change as one, or a reader on another thread
    // could pair the code of one error with the names of another.
    TCVNCriticalSectionGuard guard(FErrorSection);
    FLastErrorNumber = AErrorCode;
    // Takes whatever this thread parked since its last raise. If OSError parked 2, this error
    // records 2 and the thread's next one records 0 unless a new number is parked in between.
    FLastOSErrorNumber = PendingOSErrorNumber;
    FLastSocketErrorNumber = PendingSocketErrorNumber;
    // Replaces the whole context, so a name that this error leaves empty does not linger from an
    // earlier one.
    FLastError = AContext;
    // Cleared before the throw, since nothing after the throw runs; otherwise a later, unrelated
    // error would report the same system error.
    PendingOSErrorNumber = 0;
    PendingSocketErrorNumber = 0;
    // Built while the section is held, so the exception carries this error's context; the guard leaves the section
    // as the exception propagates.
    throw EOSPRAXEngineError(AErrorCode, FLastError, FLastOSErrorNumber, FLastSocketErrorNumber);
}

void TOSPRAXEngineManager::RaiseError(uint16_t AErrorCode, const std::string& AErrorRemoteName,
                                      const std::string& AErrorUserName, const std::string& AErrorDatabaseName,
                                      const std::string& AErrorTableName, const std::string& AErrorFieldName,
                                      const std::string& AErrorIndexName, const std::string& AErrorMessage,
                                      const std::string& AErrorProcedureName,
                                      const std::string& AErrorScheduledEventName, int32_t AErrorLine,
                                      int32_t AErrorColumn, int32_t AErrorSessionID)
{
    // The braces fill the context by position. Nine strings and then three integers stand side by
    // side, so the order must match the fields of TOSPRAXErrorContext; the compiler would accept
    // two exchanged names. The call throws, so this overload does not return either.
    RaiseError(AErrorCode, TOSPRAXErrorContext{AErrorRemoteName, AErrorUserName, AErrorDatabaseName, AErrorTableName,
                                               AErrorFieldName, AErrorIndexName, AErrorMessage, AErrorProcedureName,
                                               AErrorScheduledEventName, AErrorLine, AErrorColumn, AErrorSessionID});
}

std::string TOSPRAXEngineManager::GetErrorString(uint16_t AErrorCode) const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    // The names and the system error number come from the last raised error, whatever code is
    // asked for. The text therefore fits best when AErrorCode is the code that was raised last.
    return GetEngineErrorText(AErrorCode, FLastError, FLastOSErrorNumber);
}

void TOSPRAXEngineManager::GetErrorString(uint16_t AErrorCode, char* AMsg) const
{
    // The other overload takes the lock and releases it before returning, so the copying below
    // works on a private string.
    const std::string text = GetErrorString(AErrorCode);
    std::memcpy(AMsg, text.data(), text.size());
    // The copy above leaves out the terminator, so it is added here: a text of 5 characters takes
    // 6 bytes of AMsg.
    AMsg[text.size()] = '\0';
}

std::string TOSPRAXEngineManager::TranslateErrorConstant(uint16_t AValue)
{
    // The name depends on the code alone and not on the last error, so no lock is taken.
    return GetEngineErrorName(AValue);
}

std::string TOSPRAXEngineManager::TranslateRequestConstant(uint16_t AValue)
{
    // Finds the first row whose code is not below AValue. For 455 that is the row of 470, because
    // 451 is still smaller; for 1400 it is the end of the table.
    const auto it = std::lower_bound(std::begin(RequestTable), std::end(RequestTable), AValue,
                                     [](const TRequestEntry& AEntry, uint16_t ACode) { return AEntry.Code < ACode; });
    // The end is tested first because it must not be dereferenced. The codes are then compared,
    // since the search also stops at the next higher row: 450 gives its name, 455 an empty string.
    return it != std::end(RequestTable) && it->Code == AValue ? std::string(it->Name) : std::string();
}

int32_t TOSPRAXEngineManager::OSError()
{
    // Read before anything else, because another system call could overwrite the thread's error
    // number.
    const int error = GetLastOSError();
    // Parks the original number for RaiseError, as the return value carries only the engine's code
    // for it. Nothing is raised here; the number waits until this thread raises an error or parks
    // another.
    PendingOSErrorNumber = error;
    return OSErrorToEngineError(error);
}

void TOSPRAXEngineManager::SetSocketErrorNumber(int32_t AErrorCode)
{
    // Replaces a number that is still waiting; passing 0 withdraws it.
    PendingSocketErrorNumber = AErrorCode;
}

uint16_t TOSPRAXEngineManager::ConvertExceptionToCode(const std::exception& AE)
{
    // The pointer form of the cast gives nullptr for a foreign exception instead of throwing, and
    // it also accepts classes derived from EOSPRAXEngineError.
    const auto* engineError = dynamic_cast<const EOSPRAXEngineError*>(&AE);
    // An exception without an engine code, such as std::bad_alloc, is reported as
    // OSPRAX_OSUNKNOWN.
    return engineError != nullptr ? engineError->ErrorCode() : static_cast<uint16_t>(OSPRAX_OSUNKNOWN);
}

uint16_t TOSPRAXEngineManager::LastErrorNumber() const
{
    // Each getter locks for itself, so another thread may raise an error between two calls and the
    // answers may then belong to different errors. Code that needs matching details should take
    // them from the caught exception.
    TCVNCriticalSectionGuard guard(FErrorSection);
    return FLastErrorNumber;
}

int32_t TOSPRAXEngineManager::LastOSErrorNumber() const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    // Zero when the last error was raised with no system error parked.
    return FLastOSErrorNumber;
}

int32_t TOSPRAXEngineManager::LastSocketErrorNumber() const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    // Kept apart from the system error number, so one error can carry both.
    return FLastSocketErrorNumber;
}

TOSPRAXErrorContext TOSPRAXEngineManager::LastErrorContext() const
{
    TCVNCriticalSectionGuard guard(FErrorSection);
    // Returned by value: the copy is made while the lock is held, so a later error cannot change
    // what the caller has received.
    return FLastError;
}

} // namespace osprax
