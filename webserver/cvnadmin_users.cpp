// The administration operations on privileges, roles and users: one row each, calling the registries.
#include "foundation/cvnjson.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnwebserver.h"

namespace {

// The name declared here and the literal u"Name" in the handlers form a pair. Renaming the
// argument means changing each GetString(u"Name") below, including the one in EndUserSessions,
// since nothing ties the two together at compile time.
const TCVNAdministrationArgument UserNameArgument{u"Name"};
const TCVNAdministrationArgument UserDescriptionArgument{u"Description"};

// The handlers capture nothing and fetch their registry through the call each time they run.
// Registration therefore touches only the table and needs no server yet.
TCVNWebServerPrivilegeManager& Privileges(TCVNAdministrationCall& ACall)
{
    // The pointer is dereferenced without a test, so the web server must have its privilege
    // manager by the time an operation of this group runs. The same holds for the role and user
    // managers below.
    return *ACall.WebServer().PrivilegeManager();
}

TCVNWebServerRoleManager& Roles(TCVNAdministrationCall& ACall)
{
    return *ACall.WebServer().RoleManager();
}

TCVNWebServerUserManager& Users(TCVNAdministrationCall& ACall)
{
    return *ACall.WebServer().UserManager();
}

// A removed or deactivated user's access ends with the operation: every session of the user ends at once.
void EndUserSessions(TCVNAdministrationCall& ACall)
{
    // The session manager is the one manager that may be absent: there is then nothing to end and
    // the operation still succeeds. The user is taken from the call's own Name argument, so this
    // helper fits only operations that declare one.
    if (TCVNWebServerSessionManager* sessions = ACall.WebServer().SessionManager())
        sessions->EndUserSessions(ACall.GetString(u"Name"));
}

// In this group and the two after it, rows that change a registry use hmPost and rows that only
// read use hmGet. A new row should keep to that split.
void RegisterPrivilegeOperations(TCVNAdministrationTable& ATable)
{
    AddAdministrationOperation(ATable, u"addprivilege", hmPost, u"AddPrivilege", u"AddPrivilege",
                               {UserNameArgument, UserDescriptionArgument}, [](TCVNAdministrationCall& ACall) {
                                   Privileges(ACall).AddPrivilege(ACall.GetString(u"Name"),
                                                                  ACall.GetString(u"Description"));
                               });
    AddAdministrationOperation(ATable, u"updateprivilege", hmPost, u"UpdatePrivilege", u"UpdatePrivilege",
                               {UserNameArgument, UserDescriptionArgument}, [](TCVNAdministrationCall& ACall) {
                                   Privileges(ACall).UpdatePrivilege(ACall.GetString(u"Name"),
                                                                     ACall.GetString(u"Description"));
                               });
    AddAdministrationOperation(
        ATable, u"removeprivilege", hmPost, u"RemovePrivilege", u"RemovePrivilege", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) { Privileges(ACall).RemovePrivilege(ACall.GetString(u"Name")); });
    // The registry writes its list straight into the answer, so this row has no arguments and adds
    // no log detail of its own.
    AddAdministrationOperation(ATable, u"getprivileges", hmGet, u"GetPrivileges", u"GetPrivileges", {},
                               [](TCVNAdministrationCall& ACall) { Privileges(ACall).GetPrivileges(ACall.Answer()); });
}

void RegisterRoleOperations(TCVNAdministrationTable& ATable)
{
    AddAdministrationOperation(ATable, u"addrole", hmPost, u"AddRole", u"AddRole", {UserNameArgument, UserDescriptionArgument},
                               [](TCVNAdministrationCall& ACall) {
                                   Roles(ACall).AddRole(ACall.GetString(u"Name"), ACall.GetString(u"Description"));
                               });
    AddAdministrationOperation(ATable, u"updaterole", hmPost, u"UpdateRole", u"UpdateRole",
                               {UserNameArgument, UserDescriptionArgument}, [](TCVNAdministrationCall& ACall) {
                                   Roles(ACall).UpdateRole(ACall.GetString(u"Name"), ACall.GetString(u"Description"));
                               });
    AddAdministrationOperation(
        ATable, u"removerole", hmPost, u"RemoveRole", u"RemoveRole", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) { Roles(ACall).RemoveRole(ACall.GetString(u"Name")); });
    // This row and the next share the name UpdateRoleActiveStatus and differ in the one after it,
    // ActivateRole or DeactivateRole. The grant and revoke rows are paired in the same way through
    // UpdateRolePrivileges.
    AddAdministrationOperation(
        ATable, u"activaterole", hmPost, u"UpdateRoleActiveStatus", u"ActivateRole", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) { Roles(ACall).ActivateRole(ACall.GetString(u"Name")); });
    AddAdministrationOperation(
        ATable, u"deactivaterole", hmPost, u"UpdateRoleActiveStatus", u"DeactivateRole", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) { Roles(ACall).DeactivateRole(ACall.GetString(u"Name")); });
    // The list travels in one call: a Name of Editor with the Privileges Read and Write gives a
    // single GrantRolePrivileges call holding both, not one call for each. The type aatStrings
    // goes with GetStrings in the handler.
    AddAdministrationOperation(ATable, u"grantroleprivileges", hmPost, u"UpdateRolePrivileges", u"GrantRolePrivileges",
                               {UserNameArgument, {u"Privileges", aatStrings}}, [](TCVNAdministrationCall& ACall) {
                                   Roles(ACall).GrantRolePrivileges(ACall.GetString(u"Name"),
                                                                    ACall.GetStrings(u"Privileges"));
                               });
    AddAdministrationOperation(
        ATable, u"revokeroleprivileges", hmPost, u"UpdateRolePrivileges", u"RevokeRolePrivileges",
        {UserNameArgument, {u"Privileges", aatStrings}}, [](TCVNAdministrationCall& ACall) {
            Roles(ACall).RevokeRolePrivileges(ACall.GetString(u"Name"), ACall.GetStrings(u"Privileges"));
        });
    AddAdministrationOperation(ATable, u"getroleprivileges", hmGet, u"GetRolePrivileges", u"GetRolePrivileges",
                               {UserNameArgument}, [](TCVNAdministrationCall& ACall) {
                                   // The list is collected in a local array because it is used
                                   // twice, for the log and for the answer. If the registry raises
                                   // an exception, neither of the two is written.
                                   TStringArray privileges;
                                   Roles(ACall).GetRolePrivileges(ACall.GetString(u"Name"), privileges, false);
                                   ACall.AddLogDetail(u"Privileges", Variant(JoinLogDetailList(privileges)));
                                   ACall.Answer().StringsProperty(u"Privileges", privileges, false);
                               });
    AddAdministrationOperation(ATable, u"getroles", hmGet, u"GetRoles", u"GetRoles", {},
                               [](TCVNAdministrationCall& ACall) { Roles(ACall).GetRoles(ACall.Answer()); });
}

void RegisterUserOperations(TCVNAdministrationTable& ATable)
{
    // Adding and updating take the same five arguments, so both rows share this list. The two
    // login times are declared aatDateTime to match GetDateTime in the handlers; the entries
    // without a type are read with GetString.
    const std::vector<TCVNAdministrationArgument> userArguments = {
        UserNameArgument,
        {u"FullName"},
        {u"EmailAddress"},
        {u"LoginStartTime", aatDateTime},
        {u"LoginEndTime", aatDateTime},
    };
    AddAdministrationOperation(
        ATable, u"adduser", hmPost, u"AddUser", u"AddUser", userArguments, [](TCVNAdministrationCall& ACall) {
            Users(ACall).AddUser(ACall.GetString(u"Name"), ACall.GetString(u"FullName"),
                                 ACall.GetString(u"EmailAddress"), ACall.GetDateTime(u"LoginStartTime"),
                                 ACall.GetDateTime(u"LoginEndTime"));
        });
    AddAdministrationOperation(
        ATable, u"updateuser", hmPost, u"UpdateUser", u"UpdateUser", userArguments, [](TCVNAdministrationCall& ACall) {
            // All five values are handed on in each call. The handler does not work out which of
            // them differ from what the user has now.
            Users(ACall).UpdateUser(ACall.GetString(u"Name"), ACall.GetString(u"FullName"),
                                    ACall.GetString(u"EmailAddress"), ACall.GetDateTime(u"LoginStartTime"),
                                    ACall.GetDateTime(u"LoginEndTime"));
        });
    AddAdministrationOperation(
        ATable, u"removeuser", hmPost, u"RemoveUser", u"RemoveUser", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) {
            // The user is removed before the sessions end. In the opposite order, a login between
            // the two steps could open a new session for a user about to disappear. If the removal
            // raises an exception, the sessions are left as they were.
            Users(ACall).RemoveUser(ACall.GetString(u"Name"));
            EndUserSessions(ACall);
        });
    AddAdministrationOperation(
        ATable, u"activateuser", hmPost, u"UpdateUserActiveStatus", u"ActivateUser", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) { Users(ACall).ActivateUser(ACall.GetString(u"Name")); });
    AddAdministrationOperation(
        ATable, u"deactivateuser", hmPost, u"UpdateUserActiveStatus", u"DeactivateUser", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) {
            // Same order as for removal, and for the same reason: the user is made inactive first,
            // then the open sessions end.
            Users(ACall).DeactivateUser(ACall.GetString(u"Name"));
            EndUserSessions(ACall);
        });
    // Unlike deactivateuser, this handler makes no EndUserSessions call: it only passes the name
    // and the release time to the user registry.
    AddAdministrationOperation(
        ATable, u"lockuser", hmPost, u"UpdateUserLockStatus", u"LockUser",
        {UserNameArgument, {u"LockReleaseTime", aatDateTime, false}}, [](TCVNAdministrationCall& ACall) {
            Users(ACall).LockUser(ACall.GetString(u"Name"), ACall.GetDateTime(u"LockReleaseTime"));
        });
    AddAdministrationOperation(
        ATable, u"unlockuser", hmPost, u"UpdateUserLockStatus", u"UnlockUser", {UserNameArgument},
        [](TCVNAdministrationCall& ACall) { Users(ACall).UnlockUser(ACall.GetString(u"Name")); });
    // Users may always change their own password; the privilege is needed for anybody else's.
    AddAdministrationOperation(ATable, u"setuserpassword", hmPost, u"UpdateUserPassword", u"SetUserPassword",
                               {UserNameArgument, {u"Password", aatString, false}},
                               [](TCVNAdministrationCall& ACall) {
                                   // The handler does not look at who is asking. That is decided
                                   // by the privilege and by the waiver set on this row just
                                   // below.
                                   Users(ACall).SetUserPassword(ACall.GetString(u"Name"), ACall.GetString(u"Password"));
                               })
        .PrivilegeWaived = [](TCVNAdministrationCall& ACall) {
        // The comparison ignores case, so a session of user Anna that sends the Name anna counts
        // as changing its own password. A Name of Bob from that session does not, and the
        // privilege is then needed.
        return SameText(ACall.GetString(u"Name"), ACall.Session().GetUserName());
    };
    AddAdministrationOperation(ATable, u"grantuserroles", hmPost, u"UpdateUserRoles", u"GrantUserRoles",
                               {UserNameArgument, {u"Roles", aatStrings}}, [](TCVNAdministrationCall& ACall) {
                                   Users(ACall).GrantUserRoles(ACall.GetString(u"Name"), ACall.GetStrings(u"Roles"));
                               });
    AddAdministrationOperation(ATable, u"revokeuserroles", hmPost, u"UpdateUserRoles", u"RevokeUserRoles",
                               {UserNameArgument, {u"Roles", aatStrings}}, [](TCVNAdministrationCall& ACall) {
                                   Users(ACall).RevokeUserRoles(ACall.GetString(u"Name"), ACall.GetStrings(u"Roles"));
                               });
    AddAdministrationOperation(ATable, u"getuserroles", hmGet, u"GetUserRoles", u"GetUserRoles", {UserNameArgument},
                               [](TCVNAdministrationCall& ACall) {
                                   // Built like getroleprivileges: the array is filled once, then
                                   // joined into one text for the log and written as a list to the
                                   // answer.
                                   TStringArray roles;
                                   Users(ACall).GetUserRoles(ACall.GetString(u"Name"), roles);
                                   ACall.AddLogDetail(u"Roles", Variant(JoinLogDetailList(roles)));
                                   ACall.Answer().StringsProperty(u"Roles", roles, false);
                               });
    AddAdministrationOperation(ATable, u"getusers", hmGet, u"GetUsers", u"GetUsers", {},
                               [](TCVNAdministrationCall& ACall) { Users(ACall).GetUsers(ACall.Answer()); });
}

} // namespace

// The three groups share no operation name, and none reads what another has added to the table.
void RegisterAdministrationUserOperations(TCVNAdministrationTable& ATable)
{
    RegisterPrivilegeOperations(ATable);
    RegisterRoleOperations(ATable);
    RegisterUserOperations(ATable);
}
