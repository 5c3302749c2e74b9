// What the database registry and its contexts need of a client's session: its privileges and the event-log entry of
// a logged dataset command. The web server's session implements it; dbaccess knows no more of the web server.
#pragma once

#include <string_view>

class TCVNDatabaseSession {
public:
    virtual ~TCVNDatabaseSession() = default;

    // Whether the session holds the privilege (an empty name is always held).
    virtual bool HasPrivilege(std::u16string_view AName) = 0;
    // Raises "Only users that have been granted the %s privilege may perform this operation" when it does not.
    virtual void CheckPrivilege(std::u16string_view AName) = 0;
    // Writes the event-log entry "ExecuteDataSetCommand" with "DatabaseName", "DataSetName" and "Name" (the command's
    // name), category information, and the session's user. Used by the thread that runs the session's operation.
    virtual void LogDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                   std::u16string_view ACommandName) = 0;
};
