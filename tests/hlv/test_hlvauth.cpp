// Users, roles and privileges: the built-in objects, login and password rules, one name space, effective privileges
// through roles, visibility, grants following renames and drops, the SQL text, lock space and the configuration
// stream across versions; and differences of two selections.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "hlv/common/hlverror.h"
#include "tests/hlv/hlverrortest.h"
#include "hlv/config/hlvconfig.h"

namespace hlv {

namespace {

// Password hashes of these tests take the fewest iterations (the production count is a setting).
class TQuickHashes : public ::testing::Environment {
public:
    void SetUp() override { SetUserPasswordIterations(1000); }
};
const auto* const QuickHashes = ::testing::AddGlobalTestEnvironment(new TQuickHashes);

using hlvtest::ErrorCodeOf;

// A privileged object of the configuration (as databases and stores are) and its list.
class TThing : public THLVPrivilegedConfigObject {
public:
    using THLVPrivilegedConfigObject::THLVPrivilegedConfigObject;
    String GetTypeName() const override { return u"thing"; }
};

class TThings : public THLVPrivilegedConfigObjects {
public:
    using THLVPrivilegedConfigObjects::THLVPrivilegedConfigObjects;
    String GetTypeName() const override { return u"thing"; }

protected:
    THLVConfigObject* NewObjectInstance() override { return new TThing(Config()); }
    THLVConfigObject* NewObjectInstance(THLVUser* AOwner) override { return new TThing(Config(), AOwner); }
};

// A configuration whose users and roles are referred to by a list of things too.
class TConfig : public THLVConfig {
public:
    TConfig() : Things(this) { Things.SetParent(this); }
    std::vector<THLVConfigObjects*> AuthorizationReferrers() override
    {
        auto lists = THLVConfig::AuthorizationReferrers();
        lists.push_back(&Things);
        return lists;
    }
    TThings Things;
};

THLVUser* AddUser(THLVConfig& AConfig, const String& AName, const String& APassword = u"Secret")
{
    auto user = std::make_unique<THLVUser>(&AConfig);
    user->SetName(AName);
    user->SetPassword(APassword);
    user->SetLockSlot(AConfig.GetNewUserLockSlot());
    THLVUser* result = user.get();
    AConfig.Users().Add(user.release());
    return result;
}

THLVRole* AddRole(THLVConfig& AConfig, const String& AName)
{
    auto role = std::make_unique<THLVRole>(&AConfig);
    role->SetName(AName);
    THLVRole* result = role.get();
    AConfig.Roles().Add(role.release());
    return result;
}

TThing* AddThing(TConfig& AConfig, const String& AName, THLVUser* AOwner = nullptr)
{
    auto* thing = static_cast<TThing*>(AConfig.Things.GetNewObject(AOwner));
    thing->SetName(AName);
    AConfig.Things.Add(thing);
    return thing;
}

TStringArray Names(THLVConfigObjects& AList)
{
    TStringArray names;
    for (int32_t i = 0; i < AList.Count(); ++i)
        names.push_back(AList.Objects(i)->GetName());
    return names;
}

} // namespace

TEST(HLVAuthConfig, NewConfigurationHoldsTheBuiltInObjects)
{
    THLVConfig config;
    EXPECT_EQ(Names(config.Users()), (TStringArray{u"System", u"Administrator"}));
    EXPECT_EQ(Names(config.Roles()), (TStringArray{u"Administrators", u"Public"}));
    EXPECT_EQ(Names(config.Authorizations()),
              (TStringArray{u"System", u"Administrator", u"Administrators", u"Public"}));
    EXPECT_EQ(config.SystemUser()->LockSlot(), 1);
    EXPECT_EQ(config.AdminUser()->LockSlot(), 2);
    EXPECT_TRUE(config.SystemUser()->SystemObject());
    EXPECT_FALSE(config.AdminUser()->SystemObject());
    EXPECT_TRUE(config.AdminUser()->HasBeenGrantedRole(config.AdminRole()));
    EXPECT_TRUE(config.IsAdministrator(config.SystemUser()));
    EXPECT_TRUE(config.IsAdministrator(config.AdminUser()));
    EXPECT_TRUE(config.AdministratorPasswordIsDefault());
    EXPECT_TRUE(config.AdminUser()->Login(u"ZRKMeadows"));
    // The password is kept as a salted hash, never as the text.
    EXPECT_TRUE(IsUserPasswordHash(config.AdminUser()->Password()));
    EXPECT_EQ(config.AdminUser()->Password().find(u"ZRKMeadows"), String::npos);

    THLVUser* user = AddUser(config, u"Carol");
    EXPECT_EQ(user->LockSlot(), 3);
    EXPECT_FALSE(config.IsAdministrator(user));
    user->GrantRole(config.AdminUser(), config.AdminRole());
    EXPECT_TRUE(config.IsAdministrator(user));

    THLVConfig other(u"Another Secret");
    EXPECT_FALSE(other.AdministratorPasswordIsDefault());
    EXPECT_TRUE(other.AdminUser()->Login(u"Another Secret"));
    EXPECT_NE(other.AdminUser()->Password(), config.AdminUser()->Password());

    // Every session builds a configuration: the built-in administrator's password is hashed once per password (the
    // same stored form, salt and all), and again after the iteration count changed.
    THLVConfig again(u"Another Secret");
    EXPECT_EQ(again.AdminUser()->Password(), other.AdminUser()->Password());
    const int32_t iterations = UserPasswordIterations();
    SetUserPasswordIterations(iterations + 1000);
    THLVConfig changed(u"Another Secret");
    SetUserPasswordIterations(iterations);
    EXPECT_NE(changed.AdminUser()->Password(), other.AdminUser()->Password());
    EXPECT_TRUE(changed.AdminUser()->Login(u"Another Secret"));
    // A user's own password change gets a salt of its own.
    user->SetPassword(u"Another Secret");
    EXPECT_NE(user->Password(), other.AdminUser()->Password());
    EXPECT_TRUE(user->Login(u"Another Secret"));
}

// The count HLV_PASSWORD_ITERATIONS gives: only a plain decimal number changes the default, and it stays within the
// limits, so that a stray or damaged value never leaves new hashes weaker than the least count.
TEST(HLVAuthConfig, PasswordIterationsFromTheEnvironmentText)
{
    // Exact: the text is taken as written (anything else is reported among the environment's warnings).
    const struct {
        const char* Text;
        int32_t Expected;
        bool Exact;
    } cases[] = {
        {nullptr, DefaultUserPasswordIterations, false}, {"", DefaultUserPasswordIterations, false},
        {"5000", 5000, true},                            {"1000", 1000, true},
        {"1", MinUserPasswordIterations, false},         {"0", MinUserPasswordIterations, false},
        {"-5", DefaultUserPasswordIterations, false},    {"20k", DefaultUserPasswordIterations, false},
        {" 2000", DefaultUserPasswordIterations, false}, {"99999999999999999999", DefaultUserPasswordIterations, false},
        {"10000000", MaxUserPasswordIterations, true},   {"10000001", MaxUserPasswordIterations, false},
    };
    for (const auto& c : cases) {
        bool exact = !c.Exact;
        EXPECT_EQ(PasswordIterationsFromText(c.Text, &exact), c.Expected) << (c.Text != nullptr ? c.Text : "(none)");
        EXPECT_EQ(exact, c.Exact) << (c.Text != nullptr ? c.Text : "(none)");
    }
    // A hash made at a changed count keeps its count and matches after the count has changed back.
    const int32_t iterations = UserPasswordIterations();
    SetUserPasswordIterations(1500);
    const String stored = HashUserPassword(u"Secret");
    SetUserPasswordIterations(iterations);
    EXPECT_EQ(stored.substr(0, 20), u"$pbkdf2-sha256$1500$");
    EXPECT_TRUE(UserPasswordMatches(stored, u"Secret"));
    EXPECT_FALSE(UserPasswordMatches(stored, u"secret"));
}

TEST(HLVAuthConfig, IDsAndLockSlots)
{
    THLVConfig config;
    config.SetModified(false);
    const int32_t last = config.LastID();
    EXPECT_EQ(config.GetNextID(), last + 1);
    EXPECT_TRUE(config.GetModified());
    // Slots 1, 2, 4 in use: 3 is next.
    AddUser(config, u"A")->SetLockSlot(4);
    EXPECT_EQ(config.GetNewUserLockSlot(), 3);
    THLVUser* a = static_cast<THLVUser*>(config.Users().FindByName(u"A", true));
    EXPECT_EQ(a->GetLockSpaceOffset(ltShared), 4 * 4096 + 8194);
    EXPECT_EQ(config.SystemUser()->GetLockSpaceOffset(ltShared), 12290);
    EXPECT_EQ(config.SystemUser()->GetLockSpaceRange(ltExclusive), 4096);
    EXPECT_EQ(config.SystemUser()->GetLockIndex(ltShared), 4);
    EXPECT_EQ(config.SystemUser()->GetLockIndex(ltRead), -1);
    EXPECT_EQ(config.SystemUser()->GetLockSpaceOffset(ltRead), 0);
    EXPECT_EQ(config.GetLockSpaceOffset(ltRead), 4097);
    EXPECT_EQ(config.GetLockSpaceOffset(ltTransaction), 4096);
    EXPECT_EQ(config.GetLockIndex(ltWrite), 1);
}

TEST(HLVAuthUsers, LoginAndPasswordRules)
{
    THLVConfig config;
    THLVUser* user = AddUser(config, u"Dave", u"Tr0ub4dor");
    EXPECT_TRUE(user->Login(u"Tr0ub4dor"));
    EXPECT_FALSE(user->Login(u"tr0ub4dor"));
    EXPECT_FALSE(user->Login(u""));
    user->SetDisabled(true);
    EXPECT_FALSE(user->Login(u"Tr0ub4dor"));
    user->SetDisabled(false);

    // The system user never logs in, whatever its password.
    config.SystemUser()->SetPassword(u"x");
    EXPECT_FALSE(config.SystemUser()->Login(u"x"));

    // The same password again keeps the stamp and the stored hash; another one changes both.
    const String stored = user->Password();
    const int64_t changed = user->PasswordChanged();
    EXPECT_GT(changed, 0);
    user->SetPassword(u"Tr0ub4dor");
    EXPECT_EQ(user->Password(), stored);
    EXPECT_EQ(user->PasswordChanged(), changed);
    user->SetPassword(u"correct horse");
    EXPECT_NE(user->Password(), stored);
    EXPECT_TRUE(user->Login(u"correct horse"));

    String message;
    EXPECT_EQ(ErrorCodeOf([&] { user->SetPassword(u""); }, &message), HLV_ERROR_METADATA);
    EXPECT_NE(message.find(u"The user password cannot be blank"), String::npos);
    EXPECT_NE(message.find(u"Dave"), String::npos);
    EXPECT_TRUE(user->Login(u"correct horse"));

    // Two users with the same password store different hashes (salted).
    THLVUser* other = AddUser(config, u"Erin", u"correct horse");
    EXPECT_NE(other->Password(), user->Password());
    EXPECT_FALSE(IsUserPasswordHash(u"$pbkdf2-sha256$x$00$00"));
    EXPECT_FALSE(UserPasswordMatches(u"", u""));
}

TEST(HLVAuthUsers, UsersAndRolesShareOneNameSpace)
{
    THLVConfig config;
    String message;
    auto user = std::make_unique<THLVUser>(&config);
    user->SetName(u"public");
    user->SetPassword(u"pw");
    EXPECT_EQ(ErrorCodeOf([&] { config.Users().Add(user.release()); }, &message), HLV_ERROR_ALREADY_EXISTS);
    EXPECT_NE(message.find(u"The role Public already exists"), String::npos) << message.size();

    auto role = std::make_unique<THLVRole>(&config);
    role->SetName(u"administrator");
    EXPECT_EQ(ErrorCodeOf([&] { config.Roles().Add(role.release()); }, &message), HLV_ERROR_ALREADY_EXISTS);
    EXPECT_NE(message.find(u"The user Administrator already exists"), String::npos);

    auto system = std::make_unique<THLVRole>(&config);
    system->SetName(u"SYSTEM");
    EXPECT_EQ(ErrorCodeOf([&] { config.Roles().Add(system.release()); }), HLV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(config.Users().Count(), 2);
    EXPECT_EQ(config.Roles().Count(), 2);
    EXPECT_EQ(config.Authorizations().Count(), 4);

    // Names follow the file identifier rule: a full stop after the first character is fine.
    EXPECT_EQ(ErrorCodeOf([&] { AddUser(config, u"j.smith"); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { AddUser(config, u".smith"); }), HLV_ERROR_INVALID_IDENTIFIER);
    EXPECT_EQ(ErrorCodeOf([&] { AddRole(config, String(41, u'r')); }), HLV_ERROR_INVALID_IDENTIFIER);
}

TEST(HLVAuthUsers, GrantingRolesAndTheirText)
{
    THLVConfig config;
    THLVUser* user = AddUser(config, u"Frank");
    THLVRole* role = AddRole(config, u"Clerks");
    user->GrantRole(config.AdminUser(), role);
    user->GrantRole(config.SystemUser(), role);
    ASSERT_EQ(user->UserRoles().Count(), 1);
    THLVUserRole* grant = user->UserRoles().GetUserRole(0);
    EXPECT_EQ(grant->GrantedByName(), u"Administrator");
    EXPECT_EQ(grant->GetName(), u"Clerks");
    EXPECT_EQ(grant->GetCreateSQL(false, false, false), u"GRANT \"Clerks\" TO \"Frank\"");
    EXPECT_EQ(grant->GetDropSQL(false, false), u"REVOKE \"Clerks\" FROM \"Frank\"");
    user->RevokeRole(config.PublicRole()); // never granted: nothing
    EXPECT_EQ(user->UserRoles().Count(), 1);

    user->SetDescription(u"Main user\r\n   ");
    user->SetAttributes(u"x='1'");
    EXPECT_EQ(user->GetCreateSQL(false, false, false),
              u"CREATE USER \"Frank\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'Main user'\r\nATTRIBUTES 'x=''1'''");
    EXPECT_EQ(user->GetDropSQL(false, false), u"DROP USER \"Frank\"");
    THLVRole* spaced = AddRole(config, u"Night Shift");
    EXPECT_EQ(spaced->GetCreateSQL(false, false, false), u"CREATE ROLE \"Night Shift\"");
    EXPECT_EQ(spaced->GetDropSQL(false, false), u"DROP ROLE \"Night Shift\"");

    // Dropping a user who granted roles turns the grants into grants by the system user.
    THLVUser* granter = AddUser(config, u"Gina");
    THLVUser* grantee = AddUser(config, u"Hank");
    grantee->GrantRole(granter, role);
    granter->DropDependencies();
    EXPECT_EQ(grantee->UserRoles().GetUserRole(0)->GrantedByName(), u"System");
    EXPECT_EQ(grantee->UserRoles().GetUserRole(0)->GrantedBy(), config.SystemUser());
}

TEST(HLVAuthPrivileges, RoleGrantGivesSelectAndRevokingTakesItAwayAtOnce)
{
    TConfig config;
    THLVUser* user = AddUser(config, u"Ivy");
    THLVRole* role = AddRole(config, u"Readers");
    TThing* thing = AddThing(config, u"Ledger");
    thing->GrantPrivilege(config.SystemUser(), role, HLV_PRIVILEGE_SELECT);
    EXPECT_FALSE(thing->CheckPrivilege(user, HLV_PRIVILEGE_SELECT));
    EXPECT_FALSE(thing->ObjectVisible(user));

    user->GrantRole(config.SystemUser(), role);
    EXPECT_TRUE(thing->CheckPrivilege(user, HLV_PRIVILEGE_SELECT));
    EXPECT_TRUE(thing->ObjectVisible(user));
    EXPECT_FALSE(thing->CheckPrivilege(user, HLV_PRIVILEGE_INSERT));
    EXPECT_EQ(config.Things.FindByName(u"ledger", user, true), thing);

    // No reload, no reset: the revoke is seen at once.
    user->RevokeRole(role);
    EXPECT_FALSE(thing->CheckPrivilege(user, HLV_PRIVILEGE_SELECT));
    EXPECT_FALSE(thing->ObjectVisible(user));
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { config.Things.FindByName(u"Ledger", user, true); }, &message),
              HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(message, u"The thing Ledger does not exist");
}

TEST(HLVAuthPrivileges, VisibilityAndLookUps)
{
    TConfig config;
    config.SetName(u"Main");
    THLVUser* user = AddUser(config, u"Jack");
    TThing* inserted = AddThing(config, u"Inbox");
    TThing* executed = AddThing(config, u"Runner");
    inserted->GrantPrivilege(config.SystemUser(), user, HLV_PRIVILEGE_INSERT);
    executed->GrantPrivilege(config.SystemUser(), user, HLV_PRIVILEGE_EXECUTE);
    EXPECT_FALSE(inserted->ObjectVisible(user));
    EXPECT_TRUE(executed->ObjectVisible(user));

    // An invisible object is reported exactly like a missing one.
    String invisible;
    String missing;
    EXPECT_EQ(ErrorCodeOf([&] { config.Things.FindByName(u"Inbox", user, true); }, &invisible), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(ErrorCodeOf([&] { config.Things.FindByName(u"Outbox", user, true); }, &missing), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(invisible, u"The thing Inbox does not exist in the configuration Main");
    EXPECT_EQ(missing, u"The thing Outbox does not exist in the configuration Main");
    EXPECT_EQ(config.Things.FindByName(u"Inbox", user, false), inserted);
    EXPECT_EQ(ErrorCodeOf([&] { config.Things.FindByID(inserted->ID(), user, true); }), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(ErrorCodeOf([&] { config.Things.FindByID(99999, user, false); }), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(config.Things.FindByID(inserted->ID(), user, false), inserted);

    // A second grant of the same privilege to the same grantee changes nothing (first grantor kept).
    inserted->GrantPrivilege(config.AdminUser(), user, HLV_PRIVILEGE_INSERT);
    ASSERT_EQ(inserted->Privileges().Count(), 1);
    EXPECT_EQ(inserted->Privileges().GetPrivilege(0)->GrantedByName(), u"System");
    EXPECT_EQ(inserted->Privileges().GetPrivilege(0)->GetName(), u"Insert");
    inserted->RevokePrivilege(user, HLV_PRIVILEGE_INSERT);
    EXPECT_EQ(inserted->Privileges().Count(), 0);
}

TEST(HLVAuthPrivileges, DefaultPrivileges)
{
    TConfig config;
    THLVUser* owner = AddUser(config, u"Kim");
    TThing* thing = AddThing(config, u"Owned", owner);
    EXPECT_EQ(thing->OwnerName(), u"Kim");
    thing->GrantDefaultPrivileges();
    // All (11) to System, Administrators and the owner; Select, Insert, Update, Delete to Public.
    EXPECT_EQ(thing->Privileges().Count(), 11 * 3 + 4);
    EXPECT_TRUE(thing->CheckPrivilege(owner, HLV_PRIVILEGE_DROP));
    EXPECT_TRUE(thing->CheckPrivilege(config.AdminUser(), HLV_PRIVILEGE_DROP));
    THLVUser* stranger = AddUser(config, u"Lee");
    EXPECT_FALSE(thing->CheckPrivilege(stranger, HLV_PRIVILEGE_SELECT));
    stranger->GrantRole(config.SystemUser(), config.PublicRole());
    EXPECT_TRUE(thing->CheckPrivilege(stranger, HLV_PRIVILEGE_SELECT));
    EXPECT_FALSE(thing->CheckPrivilege(stranger, HLV_PRIVILEGE_DROP));
    // No bypass: the system user holds rights only through its grants.
    TThing* bare = AddThing(config, u"Bare");
    EXPECT_FALSE(bare->CheckPrivilege(config.SystemUser(), HLV_PRIVILEGE_SELECT));

    auto system = std::make_unique<TThing>(&config);
    system->SetName(u"Builtin");
    system->SetSystemObject(true);
    system->GrantDefaultPrivileges();
    // All to System, restricted to Administrators and to Public.
    EXPECT_EQ(system->Privileges().Count(), 11 + 4 + 4);
    EXPECT_FALSE(system->CheckPrivilege(config.AdminUser(), HLV_PRIVILEGE_DROP));
    EXPECT_TRUE(system->CheckPrivilege(config.AdminUser(), HLV_PRIVILEGE_SELECT));
}

// Deferred default grants: whatever first reads the privileges finds the defaults there, as if granted at once;
// a copy takes them from its source, a stream carries them, and until then the object validates without them.
TEST(HLVAuthPrivileges, DeferredDefaultPrivilegesAppearWhenFirstRead)
{
    const std::vector<std::pair<const char*, std::function<int32_t(TConfig&, TThing&)>>> readers = {
        {"check", [](TConfig& AConfig, TThing& AThing) {
             EXPECT_TRUE(AThing.CheckPrivilege(AConfig.AdminUser(), HLV_PRIVILEGE_DROP));
             return AThing.Privileges().Count();
         }},
        {"count", [](TConfig&, TThing& AThing) { return AThing.Privileges().Count(); }},
        {"revoke", [](TConfig& AConfig, TThing& AThing) {
             AThing.RevokePrivilege(AConfig.PublicRole(), HLV_PRIVILEGE_DELETE);
             return AThing.Privileges().Count() + 1;
         }},
        {"copy", [](TConfig& AConfig, TThing& AThing) {
             TThing copy(&AConfig);
             copy.DeferDefaultPrivileges();
             copy.Assign(AThing, true);
             EXPECT_EQ(copy.OwnerName(), u"Kim");
             return copy.Privileges().Count();
         }},
        {"stream", [](TConfig& AConfig, TThing&) {
             THLVMemoryStream stream(1);
             AConfig.SetVersion(Currency(20500));
             AConfig.Things.Save(stream, false);
             TConfig copy;
             copy.SetVersion(Currency(20500));
             AddUser(copy, u"Kim");
             stream.SetPosition(0);
             copy.Things.Load(stream);
             return static_cast<TThing*>(copy.Things.FindByName(u"Owned", true))->Privileges().Count();
         }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        TConfig config;
        THLVUser* owner = AddUser(config, u"Kim");
        TThing* thing = AddThing(config, u"Owned", owner);
        thing->DeferDefaultPrivileges();
        EXPECT_NO_THROW(thing->Validate());
        // All (11) to System, Administrators and the owner; Select, Insert, Update, Delete to Public.
        EXPECT_EQ(read(config, *thing), 11 * 3 + 4);
        EXPECT_TRUE(thing->CheckPrivilege(owner, HLV_PRIVILEGE_DROP));
    }
    // Reset drops them as it drops granted ones.
    TConfig config;
    TThing* thing = AddThing(config, u"Reset", AddUser(config, u"Kim"));
    thing->DeferDefaultPrivileges();
    thing->Reset();
    EXPECT_EQ(thing->Privileges().Count(), 0);
}

TEST(HLVAuthPrivileges, GrantsFollowRenameAndDrop)
{
    TConfig config;
    THLVUser* owner = AddUser(config, u"Mia");
    THLVRole* role = AddRole(config, u"Editors");
    TThing* thing = AddThing(config, u"Doc", owner);
    thing->GrantPrivilege(owner, role, HLV_PRIVILEGE_UPDATE);
    thing->GrantPrivilege(config.SystemUser(), owner, HLV_PRIVILEGE_SELECT);
    config.SetModified(false);

    // A role renamed: every privilege naming it follows, and the configuration is modified.
    role->AlterDependencies(u"Writers");
    role->SetName(u"Writers");
    EXPECT_EQ(thing->Privileges().GetPrivilege(0)->GrantedToName(), u"Writers");
    EXPECT_TRUE(config.GetModified());

    // The dependents of the owner: the thing (as owner and grantor).
    owner->UpdateDependencies();
    ASSERT_EQ(owner->Dependencies().size(), 1u);
    EXPECT_EQ(owner->Dependencies()[0], thing);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { owner->CheckDependencies(u"dropped"); }, &message), HLV_ERROR_REFERENCED);
    EXPECT_EQ(message, u"The user Mia cannot be dropped because it is still referenced by the thing Doc");

    // The owner dropped: the system user owns the thing, grants to Mia go, grants by Mia become grants by System.
    owner->DropDependencies();
    EXPECT_EQ(thing->OwnerName(), u"System");
    EXPECT_EQ(thing->Owner(), config.SystemUser());
    ASSERT_EQ(thing->Privileges().Count(), 1);
    EXPECT_EQ(thing->Privileges().GetPrivilege(0)->GrantedToName(), u"Writers");
    EXPECT_EQ(thing->Privileges().GetPrivilege(0)->GrantedByName(), u"System");
}

// ---- Streams --------------------------------------------------------------------------------------------------------

TEST(HLVAuthStream, ConfigurationRoundTripKeepsIdentityAndAddsNoDuplicates)
{
    THLVConfig config;
    config.SetVersion(Currency(20500));
    THLVUser* user = AddUser(config, u"Nina", u"pw1");
    user->SetAttributes(u"dept=7");
    user->SetDescription(u"Night shift");
    THLVRole* role = AddRole(config, u"Night");
    user->GrantRole(config.SystemUser(), role);
    config.AdminUser()->SetDisabled(true);

    THLVMemoryStream stream(1);
    config.Save(stream, false);
    EXPECT_FALSE(config.GetModified());

    THLVConfig copy(u"other");
    stream.SetPosition(0);
    copy.Load(stream);
    EXPECT_EQ(Names(copy.Users()), (TStringArray{u"System", u"Administrator", u"Nina"}));
    EXPECT_EQ(Names(copy.Roles()), (TStringArray{u"Administrators", u"Public", u"Night"}));
    EXPECT_EQ(copy.LastID(), config.LastID());
    // The stored Administrator loaded into the built-in one (same ID): its password and flag come from the stream.
    EXPECT_TRUE(copy.AdminUser()->Disabled());
    EXPECT_TRUE(copy.AdminUser()->PasswordMatches(u"ZRKMeadows"));
    auto* nina = static_cast<THLVUser*>(copy.Users().FindByName(u"Nina", true));
    EXPECT_EQ(nina->Attributes(), u"dept=7");
    EXPECT_EQ(nina->Description(), u"Night shift");
    EXPECT_TRUE(nina->Login(u"pw1"));
    EXPECT_TRUE(nina->HasBeenGrantedRole(static_cast<THLVRole*>(copy.Roles().FindByName(u"Night", true))));
    EXPECT_EQ(nina->UserRoles().GetUserRole(0)->GetName(), u"Night");
    EXPECT_TRUE(copy.Users().Compare(config.Users(), true));

    // Loading again merges into the same objects.
    stream.SetPosition(0);
    copy.Load(stream);
    EXPECT_EQ(copy.Users().FindByName(u"Nina", true), nina);
    EXPECT_EQ(copy.Users().Count(), 3);
}

namespace {

// A configuration stream of a given version holding one user with a plain password, written field by field as an
// engine of that version wrote it.
void WriteOldStream(THLVMemoryStream& AStream, int64_t AVersion, const String& APassword)
{
    AStream.WriteCurrency(Currency(AVersion));
    AStream.WriteInteger(50);
    AStream.WriteInteger(0); // text filters
    AStream.WriteInteger(0); // word generators
    if (AVersion > 10200)
        AStream.WriteInteger(0); // migrators
    AStream.WriteInteger(1); // users
    AStream.WriteInteger(40);
    AStream.WriteString(u"Olga");
    AStream.WriteString(u"");
    AStream.WriteBoolean(false);
    AStream.WriteBoolean(false);
    if (AVersion >= 20400)
        AStream.WriteString(u"attr");
    AStream.WriteString(APassword);
    if (AVersion >= 20400)
        AStream.WriteLargeInt(123);
    AStream.WriteBoolean(false);
    AStream.WriteInteger(7);
    AStream.WriteInteger(10);
    AStream.WriteInteger(0); // granted roles
    AStream.WriteInteger(0); // roles
    AStream.WriteInteger(0); // databases
    AStream.WriteInteger(0); // jobs
    if (AVersion >= 20000)
        AStream.WriteInteger(0); // stores
    if (AVersion >= 20400)
        AStream.WriteInteger(0); // modules
    AStream.WriteInteger(0x7A7A7A7A); // what follows the configuration is not read
}

} // namespace

TEST(HLVAuthStream, VersionsOneToTwoPointOFiveLoadAndNewerIsRefused)
{
    for (const int64_t version : {10000, 10200, 10201, 20000, 20300, 20400, 20500}) {
        SCOPED_TRACE(version);
        THLVConfig config;
        THLVMemoryStream stream(1);
        WriteOldStream(stream, version, u"Plain");
        stream.SetPosition(0);
        config.Load(stream);
        EXPECT_EQ(stream.ReadInteger(), 0x7A7A7A7A);
        auto* user = static_cast<THLVUser*>(config.Users().FindByName(u"Olga", true));
        EXPECT_EQ(user->LockSlot(), 7);
        EXPECT_EQ(user->Attributes(), version >= 20400 ? u"attr" : u"");
        EXPECT_EQ(user->PasswordChanged(), version >= 20400 ? 123 : 0);
        // A plain password from an older file logs in, and is hashed at the next save.
        EXPECT_EQ(user->Password(), u"Plain");
        EXPECT_TRUE(user->Login(u"Plain"));
        EXPECT_FALSE(user->Login(u"plain"));
        THLVMemoryStream saved(1);
        config.Save(saved, false);
        EXPECT_TRUE(IsUserPasswordHash(user->Password()));
        EXPECT_TRUE(user->Login(u"Plain"));
    }
    THLVConfig config;
    config.SetName(u"Main");
    THLVMemoryStream stream(1);
    WriteOldStream(stream, 20501, u"Plain");
    stream.SetPosition(0);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { config.Load(stream); }, &message), HLV_ERROR_METADATA);
    EXPECT_EQ(message, u"There is an error in the metadata for the configuration Main (The object has been "
                       u"updated by a newer version of the engine)");
    EXPECT_EQ(config.Users().Count(), 2);
}

TEST(HLVAuthStream, PrivilegedObjectStreamAndOldOwnerIDs)
{
    TConfig config;
    config.SetVersion(Currency(20500));
    THLVUser* owner = AddUser(config, u"Pat");
    TThing* thing = AddThing(config, u"Vault", owner);
    thing->SetAttributes(u"a");
    thing->GrantAllPrivileges(owner, owner);
    THLVMemoryStream stream(1);
    config.Things.Save(stream, false);

    TConfig copy;
    copy.SetVersion(Currency(20500));
    AddUser(copy, u"Pat");
    stream.SetPosition(0);
    copy.Things.Load(stream);
    auto* loaded = static_cast<TThing*>(copy.Things.FindByName(u"Vault", true));
    EXPECT_EQ(loaded->OwnerName(), u"Pat");
    EXPECT_EQ(loaded->Attributes(), u"a");
    EXPECT_EQ(loaded->Privileges().Count(), 11);
    EXPECT_TRUE(loaded->CheckPrivilege(static_cast<THLVUser*>(copy.Users().FindByName(u"Pat", true)),
                                       HLV_PRIVILEGE_EXECUTE));

    // Before 2.00 the owner is a user ID; a new object already names the system user, which it keeps.
    copy.SetVersion(Currency(10200));
    THLVMemoryStream old(1);
    old.WriteInteger(1);
    old.WriteInteger(77);
    old.WriteString(u"Old");
    old.WriteString(u"");
    old.WriteBoolean(false);
    old.WriteBoolean(false);
    old.WriteInteger(12345); // owner ID
    old.WriteInteger(0);     // privileges
    old.SetPosition(0);
    TThings things(&copy);
    things.Load(old);
    EXPECT_EQ(static_cast<TThing*>(things.Objects(0))->OwnerName(), u"System");
    EXPECT_EQ(static_cast<TThing*>(things.Objects(0))->OwnerID(), 12345);
}

TEST(HLVAuthStream, CutStreamsRaiseAndLoseNothing)
{
    THLVConfig config;
    config.SetVersion(Currency(20500));
    AddUser(config, u"Quinn");
    THLVMemoryStream stream(1);
    config.Save(stream, false);
    const int64_t size = stream.Size();
    for (int64_t cut = 0; cut < size; cut += 7) {
        THLVConfig target;
        THLVMemoryStream part(1);
        stream.SetPosition(0);
        part.CopyFromStream(stream, cut);
        part.SetPosition(0);
        EXPECT_EQ(ErrorCodeOf([&] { target.Load(part); }), HLV_ERROR_METADATA) << cut;
        EXPECT_EQ(target.Users().GetUser(0), target.SystemUser());
    }
}

// ---- Lockable objects, data types and collations --------------------------------------------------------------------

TEST(HLVAuthLockable, StatesAttributesTypesAndCollations)
{
    THLVConfig config;
    THLVRole role(&config);
    role.Lock(ltRead);
    role.Unlock(ltShared);
    EXPECT_TRUE(LockStateIncluded(role.LockState(), lsReadLocked));
    role.DecTransactionLockCount();
    EXPECT_EQ(role.TransactionLockCount(), 0);

    THLVRole other(&config);
    role.SetAttributes(u"Color=Red");
    other.SetAttributes(u"color=RED");
    EXPECT_TRUE(role.Compare(other, false));
    other.SetAttributes(u"color=blue");
    EXPECT_FALSE(role.Compare(other, false));
    // The CRC-only form leaves Attributes out.
    THLVMemoryStream crc(1);
    role.Save(crc, true);
    THLVMemoryStream crc2(1);
    other.Save(crc2, true);
    EXPECT_EQ(crc.Size(), crc2.Size());

    THLVDataType integer(&config);
    integer.SetDataType(6);
    THLVDataType varChar(&config);
    varChar.SetDataType(1);
    EXPECT_EQ(integer.BinarySize(), 4);
    EXPECT_EQ(varChar.BinarySize(), 0);

    auto* a = new THLVCollation(&config);
    a->SetName(u"ENU");
    auto* b = new THLVCollation(&config);
    b->SetName(u"ENU");
    config.Collations().Add(a);
    config.Collations().Add(b);
    EXPECT_EQ(config.Collations().Count(), 2);
    EXPECT_EQ(a->ID(), 0);
    EXPECT_EQ(config.Collations().GetTableName(), u"Collations");
    EXPECT_EQ(config.DataTypes().GetTableName(), u"DataTypes");
}

// ---- Differences ----------------------------------------------------------------------------------------------------

namespace {

// Users and roles answer no alter text of their own; a role that does makes the difference visible.
class TTextRole : public THLVRole {
public:
    using THLVRole::THLVRole;
    void BuildAlterSQL(int32_t AType, THLVConfigObject* AOther, char16_t /*ATerminator*/) override
    {
        if (AType == 0)
            FAlter = GetCreateSQL(false, false, false);
        else if (AType == 2)
            FAlter = GetDropSQL(false, false);
        else if (AOther != nullptr && !Compare(*AOther, false))
            FAlter = u"ALTER ROLE " + QuoteString(GetName(), u'"') + u" DESCRIPTION '" + AOther->Description() + u"'";
        else
            FAlter.clear();
    }
    String GetAlterSQL() override { return FAlter; }

private:
    String FAlter;
};

// A selection of the users and roles, which creates copies for a difference.
class TAuthSelection : public THLVSelectedConfigObjects {
public:
    explicit TAuthSelection(THLVConfig& AConfig) : THLVSelectedConfigObjects(&AConfig), FConfig(AConfig) {}
    THLVConfigObject* CreateDifferenceObject(THLVConfigObject* AObject) override
    {
        if (dynamic_cast<THLVUser*>(AObject) != nullptr)
            return new THLVUser(Config());
        if (dynamic_cast<TTextRole*>(AObject) != nullptr)
            return new TTextRole(Config());
        return new THLVRole(Config());
    }

protected:
    void CollectObjects() override
    {
        FConfig.Users().AddToSelection(this);
        FConfig.Roles().AddToSelection(this);
    }

private:
    THLVConfig& FConfig;
};

} // namespace

TEST(HLVAuthDifference, NewAlteredAndDroppedObjects)
{
    THLVConfig source;
    THLVConfig target;
    const auto add = [](THLVConfig& AConfig, const String& AName, const String& ADescription) {
        auto* role = new TTextRole(&AConfig);
        role->SetName(AName);
        role->SetDescription(ADescription);
        AConfig.Roles().Add(role);
    };
    add(source, u"Kept", u"same");
    add(source, u"Changed", u"old");
    add(source, u"Gone1", u"");
    add(source, u"Gone2", u"");
    add(target, u"kept", u"same");
    add(target, u"Changed", u"new");
    add(target, u"Fresh", u"");
    TAuthSelection sourceSelection(source);
    TAuthSelection targetSelection(target);
    THLVConfigObjectsDifference difference;
    difference.Build(sourceSelection, targetSelection, u';');
    // Built-in objects match; the new role comes as a copy owned by the difference; dropped ones in reverse order.
    EXPECT_EQ(difference.GetDifferenceSQL(u';'),
              u"ALTER ROLE \"Changed\" DESCRIPTION 'new';\r\n\r\nCREATE ROLE \"Fresh\";\r\n\r\nDROP ROLE "
              u"\"Gone2\";\r\n\r\nDROP ROLE \"Gone1\"");
    EXPECT_EQ(difference.GetTableName(), u"ConfigDifference");
    difference.Clear();
    EXPECT_EQ(difference.Count(), 0);
}

} // namespace hlv

#include "hlv/config/hlvprivcatobj.h"

namespace hlv {

TEST(HLVAuthPrivileges, PrivilegedCatalogObjectsUseTheirCatalog)
{
    class TCatalog : public THLVConfigObject {
    public:
        int32_t GetNextID() override { return ++LastID; }
        Currency GetConfigVersion() const override { return Currency(20300); }
        bool GetModified() const override { return Modified; }
        void SetModified(bool AValue) override { Modified = AValue; }
        int32_t LastID = 500;
        bool Modified = false;
    };
    THLVConfig config;
    TCatalog catalog;
    THLVPrivilegedCatalogObjects list(&config, &catalog);
    list.SetParent(&config);
    auto* object = new THLVPrivilegedCatalogObject(&config, config.AdminUser(), &catalog);
    object->SetName(u"Sales");
    list.Add(object);
    EXPECT_EQ(object->ID(), 501);
    EXPECT_EQ(object->OwnerName(), u"Administrator");
    EXPECT_EQ(object->GetConfigVersion().Scaled, 20300);
    EXPECT_TRUE(catalog.Modified);
    config.SetModified(false);
    catalog.Modified = false;
    object->GrantPrivilege(config.SystemUser(), config.PublicRole(), HLV_PRIVILEGE_SELECT);
    EXPECT_TRUE(catalog.Modified);
    THLVPrivilegedCatalogObject loose(&config);
    loose.AssignID();
    EXPECT_EQ(loose.ID(), 0);
    EXPECT_FALSE(loose.GetModified());
}


TEST(HLVAuthConfig, MemoryReportCountsTextsAndOwnedLists)
{
    THLVConfig config;
    THLVUser* user = AddUser(config, u"Ivy");
    const int64_t size = user->MemorySize();
    const int32_t rootSize = static_cast<int32_t>(config.MemorySize());
    // Texts count 2 bytes a character: name, description, attributes, password.
    user->SetDescription(u"abcd");
    EXPECT_EQ(user->MemorySize(), size + 8);
    user->SetAttributes(u"xy");
    EXPECT_EQ(user->MemorySize(), size + 12);
    // A granted role is an object of the user's list, counted by the user and by the root.
    const int32_t count = user->MemoryCount();
    const int32_t rootCount = config.MemoryCount();
    user->GrantRole(config.AdminUser(), config.PublicRole());
    EXPECT_GT(user->MemorySize(), size + 12);
    EXPECT_EQ(user->MemoryCount(), count + 2);
    EXPECT_EQ(config.MemoryCount(), rootCount + 2);
    EXPECT_GT(config.MemorySize(), rootSize);
    // A list counts itself, its members and what they count.
    EXPECT_EQ(config.Roles().MemoryCount(), 1 + 2 + 2);
}

} // namespace hlv
