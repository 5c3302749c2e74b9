// The engine's error codes and their message templates. A raise site fills a template with FormatText (every "%s"
// in turn: as a rule object type names, object names and last the inner detail in parentheses) and raises
// EHLVException with the code. Families: 1xx metadata and updates, 2xx system objects and references, 3xx object
// locks, 4xx existence, open state, limits and identifiers, 5xx sessions, login and privileges, 6xx files, 7xx
// compilation and debugging, 9xx statements, routines, views, import and export, 10xx cursors, rows, constraints and
// values, 11xx client/server connections, 12xx compression, 13xx backup, restore, publishing and updates, 14xx format
// strings.
#pragma once

#include <cstdint>

namespace hlv {

// Pairs numeric codes, which handlers can test, with UTF-16 message texts for people. Only the
// parallel names link a code to its template, so a raise site has to choose both and pass its
// arguments in the template's order. The compiler checks neither the choice nor the number of
// arguments, so changing a placeholder means changing each place that fills it. Some codes serve
// several templates, and some templates supply only the inner detail of another message.
constexpr int32_t HLV_ERROR_METADATA = 100;
constexpr int32_t HLV_ERROR_UPDATE = 101;
constexpr int32_t HLV_ERROR_SYSTEM_OBJECT = 200;
constexpr int32_t HLV_ERROR_REFERENCED = 201;
constexpr int32_t HLV_ERROR_OBJECT = 202;
constexpr int32_t HLV_ERROR_LOCK = 300;
constexpr int32_t HLV_ERROR_UNLOCK = 301;
constexpr int32_t HLV_ERROR_ALREADY_EXISTS = 400;
constexpr int32_t HLV_ERROR_DOES_NOT_EXIST = 401;
constexpr int32_t HLV_ERROR_NOT_OPEN = 402;
constexpr int32_t HLV_ERROR_READ_ONLY = 403;
constexpr int32_t HLV_ERROR_TRANSACTION = 404;
constexpr int32_t HLV_ERROR_MAXIMUM = 405;
constexpr int32_t HLV_ERROR_INVALID_IDENTIFIER = 406;
constexpr int32_t HLV_ERROR_FULL = 407;
constexpr int32_t HLV_ERROR_OPEN = 408;
constexpr int32_t HLV_ERROR_GENERAL = 409;
constexpr int32_t HLV_ERROR_LOGIN_REQUIRED = 500;
constexpr int32_t HLV_ERROR_LOGIN = 501;
constexpr int32_t HLV_ERROR_ADMIN_REQUIRED = 502;
constexpr int32_t HLV_ERROR_PRIVILEGES = 503;
constexpr int32_t HLV_ERROR_MAX_SESSIONS = 504;
// One code covers both directions; only HLV_MSG_START and HLV_MSG_STOP tell a failed start from a
// failed stop.
constexpr int32_t HLV_ERROR_START_STOP = 505;
constexpr int32_t HLV_ERROR_SESSION_MANAGER_LOCK = 506;
constexpr int32_t HLV_ERROR_FILE_MANAGER = 600;
constexpr int32_t HLV_ERROR_CORRUPT = 601;
constexpr int32_t HLV_ERROR_COMPILE = 700;
constexpr int32_t HLV_ERROR_DEBUGGER = 701;
constexpr int32_t HLV_ERROR_STATEMENT = 900;
constexpr int32_t HLV_ERROR_ROUTINE = 901;
constexpr int32_t HLV_ERROR_VIEW = 902;
// 903 is skipped here, as 1103 to 1106 are further down. The codes are therefore sparse and cannot
// serve as indexes into a table.
constexpr int32_t HLV_ERROR_IMPORT = 904;
constexpr int32_t HLV_ERROR_EXPORT = 905;
constexpr int32_t HLV_ERROR_CURSOR = 1000;
constexpr int32_t HLV_ERROR_FILTER = 1001;
constexpr int32_t HLV_ERROR_LOCATE = 1002;
constexpr int32_t HLV_ERROR_CURSOR_STREAM = 1003;
constexpr int32_t HLV_ERROR_CONSTRAINT = 1004;
constexpr int32_t HLV_ERROR_ROW_LOCK = 1005;
constexpr int32_t HLV_ERROR_ROW_UNLOCK = 1006;
constexpr int32_t HLV_ERROR_ROW_DELETED = 1007;
constexpr int32_t HLV_ERROR_ROW_MODIFIED = 1008;
constexpr int32_t HLV_ERROR_CURSOR_CONSTRAINED = 1009;
constexpr int32_t HLV_ERROR_ROW_NOT_VISIBLE = 1010;
// Shared by conversion, range and truncation problems alike as far as the texts go: the detail
// templates below have no code constants of their own.
constexpr int32_t HLV_ERROR_VALUE = 1011;
constexpr int32_t HLV_ERROR_ROW_CORRUPTED = 1012;
constexpr int32_t HLV_ERROR_CONNECT = 1100;
constexpr int32_t HLV_ERROR_CONNECTION_LOST = 1101;
constexpr int32_t HLV_ERROR_CLIENT_CONNECTION_LOST = 1102;
constexpr int32_t HLV_ERROR_SESSION_NOT_PRESENT = 1107;
constexpr int32_t HLV_ERROR_SESSION_DISCONNECT = 1108;
constexpr int32_t HLV_ERROR_COMPRESS = 1200;
constexpr int32_t HLV_ERROR_UNCOMPRESS = 1201;
constexpr int32_t HLV_ERROR_BACKUP = 1300;
constexpr int32_t HLV_ERROR_RESTORE = 1301;
constexpr int32_t HLV_ERROR_PUBLISH = 1302;
constexpr int32_t HLV_ERROR_UNPUBLISH = 1303;
constexpr int32_t HLV_ERROR_SAVE_UPDATES = 1304;
constexpr int32_t HLV_ERROR_LOAD_UPDATES = 1305;
constexpr int32_t HLV_ERROR_STORE = 1306;
constexpr int32_t HLV_ERROR_CACHE_UPDATES = 1307;
constexpr int32_t HLV_ERROR_FORMAT_STRING = 1400;

// Templates. The variants "..._IN" add " in the %s %s" after the object for an object that has a parent.
constexpr const char16_t* HLV_MSG_METADATA = u"There is an error in the metadata for the %s %s (%s)";
// Takes five arguments: object type and name, parent type and name, then the detail. The parent
// pair goes before the detail, so the plain form's argument list cannot simply be extended at its
// end.
constexpr const char16_t* HLV_MSG_METADATA_IN = u"There is an error in the metadata for the %s %s in the %s %s (%s)";
constexpr const char16_t* HLV_MSG_UPDATE = u"There was an error updating the %s %s (%s)";
// Has no detail placeholder: the type and name are the whole argument list.
constexpr const char16_t* HLV_MSG_SYSTEM_OBJECT =
    u"This operation cannot be performed on the system %s %s or any privileges granted to it";
constexpr const char16_t* HLV_MSG_SYSTEM_OBJECT_IN =
    u"This operation cannot be performed on the system %s %s in the %s %s or any privileges granted to it";
// The third argument completes "cannot be", so it must be a past participle such as "dropped". The
// last pair names the object that holds the reference, not the one being changed.
constexpr const char16_t* HLV_MSG_REFERENCED = u"The %s %s cannot be %s because it is still referenced by the %s %s";
// Seven arguments, the longest list here. The parent pair comes third and fourth, which moves the
// participle to fifth place.
constexpr const char16_t* HLV_MSG_REFERENCED_IN =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s";
constexpr const char16_t* HLV_MSG_OBJECT = u"An error occurred with the %s %s (%s)";
// The last argument describes the kind of access and stands before the word "access", so it reads
// as an adjective, as in "exclusive". Unlike most templates, it leaves no room for an inner
// detail.
constexpr const char16_t* HLV_MSG_LOCK = u"Cannot lock the %s %s for %s access";
constexpr const char16_t* HLV_MSG_LOCK_IN = u"Cannot lock the %s %s in the %s %s for %s access";
constexpr const char16_t* HLV_MSG_UNLOCK = u"Cannot unlock the %s %s for %s access";
constexpr const char16_t* HLV_MSG_UNLOCK_IN = u"Cannot unlock the %s %s in the %s %s for %s access";
constexpr const char16_t* HLV_MSG_ALREADY_EXISTS = u"The %s %s already exists";
constexpr const char16_t* HLV_MSG_ALREADY_EXISTS_IN = u"The %s %s already exists in the %s %s";
constexpr const char16_t* HLV_MSG_DOES_NOT_EXIST = u"The %s %s does not exist";
constexpr const char16_t* HLV_MSG_DOES_NOT_EXIST_IN = u"The %s %s does not exist in the %s %s";
constexpr const char16_t* HLV_MSG_NOT_OPEN = u"The %s %s must be open in order to perform this operation (%s)";
constexpr const char16_t* HLV_MSG_READ_ONLY = u"The %s %s is read-only and this operation cannot be performed (%s)";
constexpr const char16_t* HLV_MSG_TRANSACTION = u"Transaction error: %s";
// The "s" after the placeholder is literal text that forms the plural: "table" gives "tables".
// Pass the type name in the singular, and one whose plural takes a plain "s".
constexpr const char16_t* HLV_MSG_MAXIMUM = u"The maximum number of %ss has been reached (%s)";
// Four arguments: the singular type, the parent's type and name, then the detail. The object
// itself has no name here.
constexpr const char16_t* HLV_MSG_MAXIMUM_IN = u"The maximum number of %ss in the %s %s has been reached (%s)";
// The first argument is the kind of identifier and the second its text. The template supplies the
// single quotes, so the caller must not add them.
constexpr const char16_t* HLV_MSG_INVALID_IDENTIFIER = u"Invalid %s identifier '%s'";
constexpr const char16_t* HLV_MSG_INVALID_IDENTIFIER_IN = u"Invalid %s identifier '%s' in the %s %s";
constexpr const char16_t* HLV_MSG_FULL = u"The %s %s is full (%s)";
constexpr const char16_t* HLV_MSG_OPEN = u"The %s %s cannot be open when performing this operation (%s)";
// The argument is the entire message, with no fixed wording around it, so it must make sense on
// its own.
constexpr const char16_t* HLV_MSG_GENERAL = u"%s";
constexpr const char16_t* HLV_MSG_LOGIN_REQUIRED = u"A user must be logged in in order to perform this operation (%s)";
constexpr const char16_t* HLV_MSG_LOGIN = u"Login failed (%s)";
constexpr const char16_t* HLV_MSG_ADMIN_REQUIRED = u"Administrator privileges are required to perform this operation (%s)";
constexpr const char16_t* HLV_MSG_PRIVILEGES =
    u"The current user does not have the proper privileges to perform this operation (%s)";
// The limit is filled through "%s" like everything else, so a number must be turned into text
// first.
constexpr const char16_t* HLV_MSG_MAX_SESSIONS = u"The maximum number of concurrent sessions (%s) has been reached";
constexpr const char16_t* HLV_MSG_START = u"The %s %s cannot be started (%s)";
constexpr const char16_t* HLV_MSG_STOP = u"The %s %s cannot be stopped (%s)";
constexpr const char16_t* HLV_MSG_SESSION_MANAGER_LOCK = u"Cannot lock the session manager (ID: %s)";
constexpr const char16_t* HLV_MSG_FILE_MANAGER = u"File manager error (%s)";
constexpr const char16_t* HLV_MSG_CORRUPT = u"The %s %s is corrupt (%s)";
// The order is the thing compiled, line, column, detail. Line and column are passed as text, and
// swapping them would go unnoticed, since the placeholders are alike.
constexpr const char16_t* HLV_MSG_COMPILE = u"An error was found in the %s at line %s and column %s (%s)";
constexpr const char16_t* HLV_MSG_DEBUGGER = u"Debugger error (%s)";
// Starts directly with the line, whereas the compile and routine templates take a subject first.
// An argument list copied from those would shift each value by one place.
constexpr const char16_t* HLV_MSG_STATEMENT = u"An error occurred with the statement at line %s and column %s (%s)";
constexpr const char16_t* HLV_MSG_ROUTINE = u"An error occurred with the %s routine at line %s and column %s (%s)";
constexpr const char16_t* HLV_MSG_VIEW = u"An error occurred with the view %s (%s)";
// Six arguments with the file first, then the target's type and name, line, column and detail.
constexpr const char16_t* HLV_MSG_IMPORT = u"Error importing the file %s into the %s %s at line %s and column %s (%s)";
// The object's type and name come before the file here, the reverse of the import template, and
// there is no position.
constexpr const char16_t* HLV_MSG_EXPORT = u"Error exporting the %s %s to the file %s (%s)";
constexpr const char16_t* HLV_MSG_CURSOR = u"An error occurred with the cursor %s (%s)";
// The variant for an error with a known position: line and column go between the cursor name and
// the detail.
constexpr const char16_t* HLV_MSG_CURSOR_AT = u"An error occurred with the cursor %s at line %s and column %s (%s)";
constexpr const char16_t* HLV_MSG_FILTER = u"A filter error occurred (%s)";
constexpr const char16_t* HLV_MSG_LOCATE = u"A locate error occurred (%s)";
constexpr const char16_t* HLV_MSG_CURSOR_STREAM = u"An error occurred in the cursor stream (%s)";
// The first pair names the item that must have a value, the second the object containing it. There
// is no detail argument.
constexpr const char16_t* HLV_MSG_NOT_NULL = u"The %s %s in the %s %s cannot be NULL";
// Five arguments: the constraint's type and name, the type and name of the object it guards, then
// the detail.
constexpr const char16_t* HLV_MSG_CONSTRAINT = u"The %s %s for the %s %s has been violated (%s)";
// Names only the containing object; nothing in the text identifies which row it was.
constexpr const char16_t* HLV_MSG_ROW_LOCK = u"Cannot lock the row in the %s %s";
constexpr const char16_t* HLV_MSG_ROW_UNLOCK = u"Cannot unlock the row in the %s %s";
constexpr const char16_t* HLV_MSG_ROW_DELETED = u"The row has been deleted since last cached for the %s %s";
constexpr const char16_t* HLV_MSG_ROW_MODIFIED = u"The row has been modified since last cached for the %s %s";
// Contains no placeholder, so it needs no arguments and can be used as it stands.
constexpr const char16_t* HLV_MSG_CURSOR_CONSTRAINED =
    u"The cursor is constrained and this row violates the current cursor constraint condition(s)";
constexpr const char16_t* HLV_MSG_ROW_NOT_VISIBLE = u"The row is no longer visible in the %s %s";
// A general wrapper whose last argument has room for a more specific text, such as one of the
// value templates that follow.
constexpr const char16_t* HLV_MSG_VALUE = u"An error occurred with the %s %s (%s)";
constexpr const char16_t* HLV_MSG_VALUE_TRUNCATION = u"The value %s would result in truncation";
// The value comes first and the type name second, the opposite of the templates that open with a
// type.
constexpr const char16_t* HLV_MSG_VALUE_RANGE = u"The value %s is out of the range of permissible values for the %s type";
constexpr const char16_t* HLV_MSG_VALUE_CONVERSION = u"A conversion error occurred with the value %s";
constexpr const char16_t* HLV_MSG_VALUE_READ_ONLY = u"The assignment target is read-only";
constexpr const char16_t* HLV_MSG_ROW_CORRUPTED = u"The row has been corrupted since last cached for the %s %s";
// Address first, then the reason. Both are quoted by the template, and the reason stands in
// parentheses as well, so it should arrive bare.
constexpr const char16_t* HLV_MSG_CONNECT = u"A connection to the server at '%s' cannot be established ('%s')";
constexpr const char16_t* HLV_MSG_CONNECTION_LOST = u"The connection to the server at '%s' has been lost ('%s')";
// Takes the reason alone, whereas HLV_MSG_CONNECTION_LOST expects the server address before it.
constexpr const char16_t* HLV_MSG_CLIENT_CONNECTION_LOST = u"The client connection has been lost ('%s')";
// The session ID is passed as text, as in the next template; neither has a place for a detail.
constexpr const char16_t* HLV_MSG_SESSION_NOT_PRESENT = u"The session ID %s is no longer present on the server";
constexpr const char16_t* HLV_MSG_SESSION_DISCONNECT = u"The current session ID %s cannot be disconnected or removed";
constexpr const char16_t* HLV_MSG_COMPRESS = u"An error occurred while compressing data (%s)";
constexpr const char16_t* HLV_MSG_UNCOMPRESS = u"An error occurred while uncompressing data (%s)";
constexpr const char16_t* HLV_MSG_BACKUP = u"Error backing up the %s %s (%s)";
constexpr const char16_t* HLV_MSG_RESTORE = u"Error restoring the %s %s (%s)";
constexpr const char16_t* HLV_MSG_PUBLISH = u"Error publishing the %s %s (%s)";
constexpr const char16_t* HLV_MSG_UNPUBLISH = u"Error unpublishing the %s %s (%s)";
constexpr const char16_t* HLV_MSG_SAVE_UPDATES = u"Error saving updates for the %s %s (%s)";
constexpr const char16_t* HLV_MSG_LOAD_UPDATES = u"Error loading the updates for the %s %s (%s)";
constexpr const char16_t* HLV_MSG_STORE = u"Error with the %s %s (%s)";
// Says "the cursor" in fixed text, so it takes a name and a detail without the type that the
// neighbouring templates expect first.
constexpr const char16_t* HLV_MSG_CACHE_UPDATES = u"Error caching updates for the cursor %s (%s)";
// The first argument is the faulty format string itself, inserted without quotes; the second is
// the detail.
constexpr const char16_t* HLV_MSG_FORMAT_STRING = u"Error in the format string %s (%s)";

} // namespace hlv
