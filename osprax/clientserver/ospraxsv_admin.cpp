// The admin listener's requests: users, databases, procedures and their users, scheduled events, server settings,
// the log, the main listener and the client sessions. No answer ever carries a user's password (the configuration
// keeps only its hash); a connection time-out below 60 seconds is stored as 60.
#include <algorithm>
#include <cstring>

#include "osprax/clientserver/ospraxsv.h"

namespace osprax {

namespace {

// Each group of three runs in the same order: blank name, no such entry, duplicate entry. The add
// requests raise the first and third, while the requests that need an existing entry raise the
// second.
constexpr uint16_t ErrBlankProcedure = 11299, ErrNoProcedure = 11300, ErrDupProcedure = 11301,
                   ErrBlankProcedureUser = 11302, ErrNoProcedureUser = 11303, ErrDupProcedureUser = 11304,
                   ErrBlankEvent = 11305, ErrNoEvent = 11306, ErrDupEvent = 11307;
// A 16-bit word like the unpacked value, because std::max in request 1050 needs both arguments to
// be of one type.
constexpr uint16_t MinimumTimeout = 60;
// The last field starts at offset 412 and takes 4 bytes, which gives 416. A field added to or
// resized in LogRecordBytes changes this number and the offsets after it.
constexpr int32_t LogRecordSize = 416;

// The 416-byte wire form of a log record: little-endian numbers, texts as short strings (a length byte, then at most
// the field's capacity); bytes past a text's length stay zero.
std::vector<uint8_t> LogRecordBytes(const TOSPRAXLogRecord& ARecord)
{
    // Filled with zeros up front because shortString writes only the length byte and the text
    // itself. The rest of each text field would otherwise be undefined on the wire.
    std::vector<uint8_t> bytes(LogRecordSize, 0);
    // Copies a value's bytes as they lie in memory, so the little-endian format holds on a
    // little-endian host. There is no range check: the offset plus the size must stay within the
    // record, and the size must match the type of the value.
    auto put = [&](size_t AOffset, const void* AValue, size_t ASize) { std::memcpy(&bytes[AOffset], AValue, ASize); };
    // Cuts a longer text to the field's capacity: 300 bytes of Text are stored as the length 255
    // and the first 255 bytes. The capacity may not exceed 255, the largest value the length byte
    // holds, and the field takes one byte more than its capacity.
    auto shortString = [&](size_t AOffset, const std::string& AText, size_t ACapacity) {
        const size_t length = std::min(AText.size(), ACapacity);
        bytes[AOffset] = uint8_t(length);
        std::memcpy(&bytes[AOffset + 1], AText.data(), length);
    };
    // The two enums are narrowed into byte variables first, because put copies from an address and
    // their own size in memory need not be one byte.
    const uint8_t category = uint8_t(ARecord.Category);
    const uint8_t eventType = uint8_t(ARecord.EventType);
    // The offsets leave no gaps, so each follows from the one before. Text starts at 10 and takes
    // 1 + 255 bytes, which puts ServerVersion at 266; ClientAddress starts at 282 and takes 1 +
    // 60, which puts the encrypted flag at 343.
    put(0, &ARecord.DateTime, 8);
    put(8, &category, 1);
    put(9, &eventType, 1);
    shortString(10, ARecord.Text, 255);
    put(266, &ARecord.ServerVersion, 8);
    put(274, &ARecord.ClientVersion, 8);
    shortString(282, ARecord.ClientAddress, 60);
    bytes[343] = ARecord.ClientEncrypted ? 1 : 0;
    shortString(344, ARecord.ClientUser, 30);
    put(375, &ARecord.ClientRequest, 2);
    shortString(377, ARecord.ClientRequestName, 30);
    put(408, &ARecord.ClientThread, 4);
    put(412, &ARecord.ClientSession, 4);
    return bytes;
}

} // namespace

// Serves one admin request: the case unpacks its items in wire order, calls the configuration or
// the manager, and answers with a result code of 0 or raises an error through fail. No case checks
// that ASession belongs to an administrator, so that must be settled before the call. Items have
// no tags, so changing the order of the unpack or pack calls changes the protocol.
void TOSPRAXServerConnection::DispatchAdmin(TOSPRAXServerSession& ASession, uint16_t ACode)
{
    TOSPRAXServerConfiguration& config = FManager.Config();
    TOSPRAXEngineManager& engine = FManager.Engine();
    const std::string& admin = ASession.UserName;
    // Raises an engine error, naming the logged-in administrator unless the context names another
    // user; an empty name counts as none. The cases have no return after fail, so they depend on
    // RaiseError leaving by exception. Otherwise a refused add would go on to change the
    // configuration.
    auto fail = [&](uint16_t ACodeToRaise, TOSPRAXErrorContext AContext) {
        AContext.UserName = AContext.UserName.empty() ? admin : AContext.UserName;
        engine.RaiseError(ACodeToRaise, AContext);
    };
    // Builds the complete success answer around the items that APack adds; an empty function gives
    // an answer without items. The same codec reads the request, so the cases unpack all their
    // items before they call this.
    auto reply = [&](const std::function<void()>& APack) {
        FCodec.BeginPack();
        if (APack)
            APack();
        FCodec.EndPack(0);
    };
    // Reads an event's items in the order in which request 1040 sends them. The name comes before
    // them and is read by the caller. LastRun is not among them, so it keeps the default of a new
    // TOSPRAXServerEvent.
    auto unpackEvent = [&] {
        TOSPRAXServerEvent event;
        event.Description = FCodec.UnpackString();
        event.RunType = FCodec.UnpackByte();
        event.StartDate = FCodec.UnpackDouble();
        event.EndDate = FCodec.UnpackDouble();
        event.StartTime = FCodec.UnpackDouble();
        event.EndTime = FCodec.UnpackDouble();
        event.Interval = FCodec.UnpackWord();
        // The flags arrive as raw bytes, one for each day, and a nonzero byte counts as set. The
        // months below are read in the same way, as twelve bytes.
        std::array<uint8_t, 7> days{};
        FCodec.Unpack(days.data(), 7);
        for (size_t i = 0; i < 7; ++i)
            event.Days[i] = days[i] != 0;
        event.DayOfMonth = FCodec.UnpackByte();
        event.DayOfWeek = FCodec.UnpackByte();
        std::array<uint8_t, 12> months{};
        FCodec.Unpack(months.data(), 12);
        for (size_t i = 0; i < 12; ++i)
            event.Months[i] = months[i] != 0;
        return event;
    };
    // From 900 to 991 a code ending in 0 concerns databases and the same code plus 1 concerns
    // procedures, so 960 adds a database user and 961 a procedure user. Codes that share a request
    // layout share a case and branch on ACode.
    switch (ACode) {
    // Accepted with an empty success answer; nothing in the request is read or stored.
    case REQUEST_SESSIONPARAMS:
        return reply({});
    case 850: {
        std::vector<std::string> names;
        config.GetUserList(names);
        return reply([&] { FCodec.PackNames(names); });
    }
    // 860 adds and 870 modifies. A blank name has its own error only when adding; when modifying,
    // a name the configuration does not know is reported as a missing user.
    case 860:
    case 870: {
        const std::string name = FCodec.UnpackString();
        TOSPRAXServerUser user;
        user.Password = FCodec.UnpackString();
        user.Description = FCodec.UnpackString();
        user.IsAdministrator = FCodec.UnpackBool();
        // The limit is read only when the client's version is at least 40900 and the frame still
        // holds data; otherwise it is 100. A client of version 40800 therefore passes 100 on a
        // modify too, whatever limit the user had before.
        user.MaxConnections = ClientVersion >= 40900 && FCodec.Remaining() > 0 ? FCodec.UnpackWord() : 100;
        if (ACode == 860) {
            if (name.empty())
                fail(OSPRAX_REMOTEINVUSER, {});
            if (!config.AddUser(name, user))
                fail(OSPRAX_REMOTEDUPUSER, {.UserName = name});
        } else if (!config.ModifyUser(name, user)) {
            fail(OSPRAX_REMOTENOUSER, {.UserName = name});
        }
        return reply({});
    }
    case 880: {
        const std::string name = FCodec.UnpackString();
        if (!config.DeleteUser(name))
            fail(OSPRAX_REMOTENOUSER, {.UserName = name});
        return reply({});
    }
    case 890: {
        const std::string name = FCodec.UnpackString();
        TOSPRAXServerUser user;
        if (!config.GetUser(name, user))
            fail(OSPRAX_REMOTENOUSER, {.UserName = name});
        // Only the hash of a password is kept, and it is no client's business: the password item is empty.
        return reply([&] {
            // The item is still sent, so the description and the administrator flag keep the
            // positions they have in requests 860 and 870.
            FCodec.PackString("");
            FCodec.PackString(user.Description);
            FCodec.PackBool(user.IsAdministrator);
            // Uses the same version limit as the reading side in 860 and 870, so an older client
            // does not receive an item it does not expect.
            if (ClientVersion >= 40900)
                FCodec.PackWord(user.MaxConnections);
        });
    }
    case 900:
    case 901: {
        std::vector<std::string> names;
        if (ACode == 900)
            config.GetDatabaseList(admin, false, names);
        else
            config.GetProcedureList(admin, true, names);
        return reply([&] { FCodec.PackNames(names); });
    }
    case 910:
    case 920: {
        const std::string name = FCodec.UnpackString();
        // Names that IsMemoryDirectory recognises and Remote_Query, in upper or lower case, cannot
        // be added as configured databases. The test covers adding only; modifying goes straight
        // to the lookup by name.
        if (ACode == 910 && (name.empty() || IsMemoryDirectory(name) || CompareTextNoCase(name, "Remote_Query") == 0))
            fail(OSPRAX_REMOTEINVDB, {.DatabaseName = name});
        TOSPRAXServerDatabase database;
        database.Description = FCodec.UnpackString();
        database.Path = FCodec.UnpackString();
        // Reports a directory problem apart from the return value. It is tested before done,
        // because a failed call would otherwise be answered as a duplicate or missing name.
        bool directoryError = false;
        const bool done = ACode == 910 ? config.AddDatabase(name, database, directoryError)
                                       : config.ModifyDatabase(name, database, directoryError);
        if (directoryError)
            fail(OSPRAX_REMOTEINVDB, {.DatabaseName = name});
        if (!done)
            fail(ACode == 910 ? OSPRAX_REMOTEDUPDB : OSPRAX_REMOTENODB, {.DatabaseName = name});
        return reply({});
    }
    case 930: {
        const std::string name = FCodec.UnpackString();
        if (!config.DeleteDatabase(name))
            fail(OSPRAX_REMOTENODB, {.DatabaseName = name});
        return reply({});
    }
    case 940: {
        const std::string name = FCodec.UnpackString();
        TOSPRAXServerDatabase database;
        if (!config.GetDatabase(name, database))
            fail(OSPRAX_REMOTENODB, {.DatabaseName = name});
        return reply([&] {
            FCodec.PackString(database.Description);
            FCodec.PackString(database.Path);
        });
    }
    case 911:
    case 921: {
        const std::string name = FCodec.UnpackString();
        const std::string description = FCodec.UnpackString();
        if (ACode == 911 && name.empty())
            fail(ErrBlankProcedure, {.ProcedureName = name});
        if (ACode == 911 ? !config.AddProcedure(name, description) : !config.ModifyProcedure(name, description))
            fail(ACode == 911 ? ErrDupProcedure : ErrNoProcedure, {.ProcedureName = name});
        return reply({});
    }
    case 931:
    case 941: {
        const std::string name = FCodec.UnpackString();
        std::string description;
        // Only the call for the current code is evaluated, so 931 deletes without fetching the
        // description and 941 changes nothing. Either one returning false is answered as a missing
        // procedure.
        if (ACode == 931 ? !config.DeleteProcedure(name) : !config.GetProcedure(name, description))
            fail(ErrNoProcedure, {.ProcedureName = name});
        return reply([&] {
            if (ACode == 941)
                FCodec.PackString(description);
        });
    }
    case 950:
    case 951: {
        const std::string name = FCodec.UnpackString();
        std::vector<std::string> names;
        // One call raises either error, so the name is put in both the database and the procedure
        // field of the context.
        if (ACode == 950 ? !config.GetDatabaseUserList(name, names) : !config.GetProcedureUserList(name, names))
            fail(ACode == 950 ? OSPRAX_REMOTENODB : ErrNoProcedure, {.DatabaseName = name, .ProcedureName = name});
        return reply([&] { FCodec.PackNames(names); });
    }
    case 960:
    case 970:
    case 980:
    case 990: {
        const std::string name = FCodec.UnpackString();
        const std::string user = FCodec.UnpackString();
        // An input for 960 and 970 only. For 990 it starts at 0 and GetDatabaseUser fills it in.
        // The bits are numbered as in OSPRAXRight, so the value 3 stands for Read (bit 0) and
        // Insert (bit 1).
        int32_t rights = ACode == 960 || ACode == 970 ? FCodec.UnpackInt32() : 0;
        TOSPRAXServerDatabase database;
        if (ACode == 960 && user.empty())
            fail(OSPRAX_REMOTEINVDBUSER, {.UserName = user, .DatabaseName = name});
        // Looked up only to tell a missing database from a problem with the user; the record
        // itself is not used. A false result from the calls below is then reported as a user
        // error.
        if (!config.GetDatabase(name, database))
            fail(OSPRAX_REMOTENODB, {.DatabaseName = name});
        const bool done = ACode == 960   ? config.AddDatabaseUser(name, user, rights)
                          : ACode == 970 ? config.ModifyDatabaseUser(name, user, rights)
                          : ACode == 980 ? config.DeleteDatabaseUser(name, user)
                                         : config.GetDatabaseUser(name, user, rights);
        if (!done)
            fail(ACode == 960 ? OSPRAX_REMOTEDUPDBUSER : OSPRAX_REMOTENODBUSER, {.UserName = user, .DatabaseName = name});
        return reply([&] {
            if (ACode == 990)
                FCodec.PackInt32(rights);
        });
    }
    case 961:
    case 971:
    case 981:
    case 991: {
        const std::string name = FCodec.UnpackString();
        const std::string user = FCodec.UnpackString();
        int32_t rights = ACode == 961 || ACode == 971 ? FCodec.UnpackInt32() : 0;
        std::string description;
        if (ACode == 961 && user.empty())
            fail(ErrBlankProcedureUser, {.UserName = user, .ProcedureName = name});
        // The same check as for databases: it separates a missing procedure from a missing or
        // duplicate user, and the description it returns is dropped.
        if (!config.GetProcedure(name, description))
            fail(ErrNoProcedure, {.ProcedureName = name});
        const bool done = ACode == 961   ? config.AddProcedureUser(name, user, rights)
                          : ACode == 971 ? config.ModifyProcedureUser(name, user, rights)
                          : ACode == 981 ? config.DeleteProcedureUser(name, user)
                                         : config.GetProcedureUser(name, user, rights);
        if (!done)
            fail(ACode == 961 ? ErrDupProcedureUser : ErrNoProcedureUser, {.UserName = user, .ProcedureName = name});
        return reply([&] {
            if (ACode == 991)
                FCodec.PackInt32(rights);
        });
    }
    case 1000: {
        std::vector<std::string> names;
        config.GetEventList(names);
        return reply([&] { FCodec.PackNames(names); });
    }
    case 1010:
    case 1020: {
        const std::string name = FCodec.UnpackString();
        const TOSPRAXServerEvent event = unpackEvent();
        if (ACode == 1010 && name.empty())
            fail(ErrBlankEvent, {.EventName = name});
        if (ACode == 1010 ? !config.AddEvent(name, event) : !config.ModifyEvent(name, event))
            fail(ACode == 1010 ? ErrDupEvent : ErrNoEvent, {.EventName = name});
        return reply({});
    }
    case 1030: {
        const std::string name = FCodec.UnpackString();
        if (!config.DeleteEvent(name))
            fail(ErrNoEvent, {.EventName = name});
        return reply({});
    }
    case 1040: {
        const std::string name = FCodec.UnpackString();
        TOSPRAXServerEvent event;
        if (!config.GetEvent(name, event))
            fail(ErrNoEvent, {.EventName = name});
        // Must match the order in unpackEvent. LastRun comes last, as an extra item that clients
        // receive but do not send in 1010 or 1020.
        return reply([&] {
            FCodec.PackString(event.Description);
            FCodec.PackByte(event.RunType);
            FCodec.PackDouble(event.StartDate);
            FCodec.PackDouble(event.EndDate);
            FCodec.PackDouble(event.StartTime);
            FCodec.PackDouble(event.EndTime);
            FCodec.PackWord(event.Interval);
            std::array<uint8_t, 7> days{};
            for (size_t i = 0; i < 7; ++i)
                days[i] = event.Days[i] ? 1 : 0;
            FCodec.Pack(days.data(), 7);
            FCodec.PackByte(event.DayOfMonth);
            FCodec.PackByte(event.DayOfWeek);
            std::array<uint8_t, 12> months{};
            for (size_t i = 0; i < 12; ++i)
                months[i] = event.Months[i] ? 1 : 0;
            FCodec.Pack(months.data(), 12);
            FCodec.PackDouble(event.LastRun);
        });
    }
    // Replaces the settings as a whole, from a fresh TOSPRAXServerConfig. A client that wants to
    // change one of them has to send the others too, for which it can use the answer to 1060,
    // where the items come in the same order.
    case 1050: {
        TOSPRAXServerConfig server;
        server.DenyLogins = FCodec.UnpackBool();
        server.MaxConnections = FCodec.UnpackWord();
        server.ConnectTimeout = std::max(FCodec.UnpackWord(), MinimumTimeout);
        server.DeadSessionInterval = FCodec.UnpackWord();
        server.DeadSessionExpires = FCodec.UnpackWord();
        server.MaxDeadSessions = FCodec.UnpackWord();
        server.TempDirectory = FCodec.UnpackString();
        server.AuthorizedAddresses = FCodec.UnpackNames();
        server.BlockedAddresses = FCodec.UnpackNames();
        config.ModifyServer(server);
        // Applies the new interval to the running sweep in milliseconds, with at least one second:
        // 30 becomes 30000 and 0 becomes 1000, although the configuration is given the 0 as sent.
        // The cast comes before the multiplication, and the largest word, 65535, gives 65535000,
        // which fits in 32 bits.
        FManager.SetDeadSessionInterval(uint32_t(std::max<uint16_t>(server.DeadSessionInterval, 1)) * 1000);
        return reply({});
    }
    case 1060: {
        TOSPRAXServerConfig server;
        config.GetServer(server);
        return reply([&] {
            FCodec.PackBool(server.DenyLogins);
            FCodec.PackWord(server.MaxConnections);
            FCodec.PackWord(server.ConnectTimeout);
            FCodec.PackWord(server.DeadSessionInterval);
            FCodec.PackWord(server.DeadSessionExpires);
            FCodec.PackWord(server.MaxDeadSessions);
            FCodec.PackString(server.TempDirectory);
            FCodec.PackNames(server.AuthorizedAddresses);
            FCodec.PackNames(server.BlockedAddresses);
        });
    }
    case 1070:
        // The server keeps no log of its own: the application's log hooks answer (0 and zeros without them).
        return reply([&] { FCodec.PackInt32(FManager.GetLogCount()); });
    case 1080: {
        // Fetched and converted before reply starts, because the record number still has to be
        // read from the request.
        const std::vector<uint8_t> record = LogRecordBytes(FManager.GetLogRecord(FCodec.UnpackInt32()));
        return reply([&] { FCodec.Pack(record.data(), LogRecordSize); });
    }
    // The name and description come from the manager's options, which request 1050 does not write
    // to.
    case 1090:
    case 1100:
        return reply([&] {
            FCodec.PackString(ACode == 1090 ? FManager.Options().Settings.ServerName
                                            : FManager.Options().Settings.ServerDescription);
        });
    // Requests 1110 and 1120 act on the main listener only. This connection belongs to the admin
    // listener, so the answer to a stop can still be sent and a later 1110 can start the main
    // listener again.
    case 1110:
        FManager.StartMainServer();
        return reply({});
    case 1120:
        FManager.StopMainServer();
        return reply({});
    case 1130:
        return reply([&] { FCodec.PackInt64(FManager.GetUpTime()); });
    case 1140:
        return reply([&] { FCodec.PackDouble(0); });
    // These are the ports actually bound, so a port setting of 0 is answered with the port that
    // was taken. The addresses in 1170 and 1180 are the configured texts instead.
    case 1150:
    case 1160:
        return reply([&] { FCodec.PackInt32(ACode == 1150 ? FManager.MainPort() : FManager.AdminPort()); });
    case 1170:
    case 1180:
        return reply([&] {
            FCodec.PackString(ACode == 1170 ? FManager.Options().Settings.ServerMainAddress
                                            : FManager.Options().Settings.ServerAdminAddress);
        });
    case 1171:
    case 1181:
        return reply([&] { FCodec.PackInt32(0); });
    // 1190 can give a higher number than 1200, because a logged-in session outlives its broken
    // connection.
    case 1190:
    case 1200:
        return reply([&] {
            FCodec.PackInt32(ACode == 1190 ? FManager.GetServerSessionCount()
                                           : FManager.GetConnectedServerSessionCount());
        });
    case 1210: {
        TOSPRAXServerSessionInfo info;
        // Takes a session number, whereas 1220 and 1230 take a session handle. A number without a
        // session is no error but is answered with false, which suits a client that steps through
        // the list while sessions come and go.
        const bool found = FManager.GetServerSessionInfo(FCodec.UnpackInt32(), info);
        return reply([&] {
            FCodec.PackBool(found);
            // Leaves only the packing function. The reply is still completed, with false as its
            // single item.
            if (!found)
                return;
            FCodec.PackInt32(info.SessionID);
            FCodec.PackDouble(info.CreatedOn);
            FCodec.PackDouble(info.LastConnectedOn);
            FCodec.PackString(info.UserName);
            FCodec.PackString(info.UserAddress);
            FCodec.PackBool(info.IsEncrypted);
            FCodec.PackString(info.LastUserAddress);
        });
    }
    case 1220:
    case 1230: {
        const int32_t handle = FCodec.UnpackInt32();
        // Admin sessions are not client sessions: never disconnected or removed here.
        std::shared_ptr<TOSPRAXServerSession> target = FManager.AcquireServerSession(handle, false);
        // Stays false for an unknown handle and for an admin session alike, so the client cannot
        // tell the two apart. The session was acquired without its lock, so a busy one is not
        // waited for, and the shared pointer keeps the object alive while IsAdmin is read.
        bool done = false;
        if (target != nullptr && !target->IsAdmin)
            done = ACode == 1220 ? FManager.DisconnectServerSession(handle) : FManager.RemoveServerSession(handle);
        return reply([&] { FCodec.PackBool(done); });
    }
    case 1240:
    case 1250: {
        const double now = FManager.GetUTCDateTime();
        if (ACode == 1250)
            return reply([&] { FCodec.PackDouble(now); });
        // localtime_r fills a structure of this call's own. The plain localtime shares one buffer
        // across the process, which connections served at the same time could overwrite.
        const std::time_t clock = std::time(nullptr);
        std::tm local{};
        localtime_r(&clock, &local);
        // Day numbers count in days and tm_gmtoff is in seconds east of UTC, daylight saving
        // included, hence the division by 86400. Two hours ahead of UTC adds 7200 / 86400, about
        // 0.0833; five hours behind adds about -0.2083.
        return reply([&] { FCodec.PackDouble(now + double(local.tm_gmtoff) / 86400.0); });
    }
    // A code without a case is answered here directly rather than through fail, and its items are
    // left unread.
    default:
        return ReplyInvalidRequest();
    }
}

} // namespace osprax
