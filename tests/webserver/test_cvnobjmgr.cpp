// The named-object registry through privileges, roles and a versioned kind: case rules, stream and JSON forms,
// versions and pending removal, references between registries and change notification.
#include <gtest/gtest.h>

#include "registrytesthelpers.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace objmgrtest {

namespace {

class CVNRegistry : public ::testing::Test {
protected:
    TTestRegistries R;
};

} // namespace

// ---- Names ----------------------------------------------------------------------------------------------------------

TEST_F(CVNRegistry, NamesIgnoreCaseAndAreNeverEmpty)
{
    R.Roles.AddRole(u"Admins", u"");
    EXPECT_EQ(ErrorOf([&] { R.Roles.AddRole(u"admins", u""); }), "The role admins already exists");
    EXPECT_TRUE(R.Roles.InstanceExists(u"ADMINS"));
    {
        TCVNSpinReadGuard guard(R.Roles.InstancesLock());
        ASSERT_NE(R.Roles.GetInstance(u"aDmInS"), nullptr);
        EXPECT_EQ(U8(R.Roles.GetInstance(u"aDmInS")->Name()), "Admins");
    }

    struct {
        const char16_t* From;
        const char16_t* To;
        const char* Error;
    } cases[] = {
        {u"Admins", u"ADMINS", "The role ADMINS already exists"}, // its own name in another case
        {u"Admins", u"", "The role must be assigned a name"},      // a nameless role could not be loaded back
        {u"Nobody", u"X", "The role Nobody does not exist"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { R.Roles.RenameNamedInstance(c.From, c.To); }), c.Error) << U8(c.To);
    EXPECT_EQ(ErrorOf([&] { R.Roles.AddRole(u"", u""); }), "The role must be assigned a name");
    EXPECT_EQ(ErrorOf([&] { R.Privileges.AddPrivilege(u"", u""); }), "The privilege must be assigned a name");

    R.Roles.RenameNamedInstance(u"admins", u"Operators");
    EXPECT_FALSE(R.Roles.InstanceExists(u"Admins"));
    EXPECT_TRUE(R.Roles.InstanceExists(u"operators"));
}

// The order of every listing is the one fixed folding (upper case, then ordinal): "_" (after "Z") sorts after the
// letters whatever their case, and "é" folds to "É".
TEST_F(CVNRegistry, ListingOrderIsTheFixedFolding)
{
    for (const char16_t* name : {u"_under", u"zeta", u"Alpha", u"éclair", u"beta", u"Zulu"})
        R.Privileges.AddPrivilege(name, u"");
    EXPECT_EQ(RegistryJSON(R.Privileges),
              "{\"Privileges\":[{\"Name\":\"Alpha\",\"Description\":\"\"},{\"Name\":\"beta\",\"Description\":\"\"},"
              "{\"Name\":\"zeta\",\"Description\":\"\"},{\"Name\":\"Zulu\",\"Description\":\"\"},"
              "{\"Name\":\"_under\",\"Description\":\"\"},{\"Name\":\"\xC3\xA9" "clair\",\"Description\":\"\"}]}");
    R.Privileges.RenameNamedInstance(u"Alpha", u"zz");
    TStringArray names;
    R.Privileges.Instances().GetNames(names, false);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(U8(names[3]), "zz");
}

// ---- Stream and JSON forms ------------------------------------------------------------------------------------------

TEST_F(CVNRegistry, StreamFormsAreByteExact)
{
    EXPECT_EQ(StreamHex([&](TCVNStream& S) { R.Roles.SaveToStream(S, Currency(30100)); }), "00 00 00 00");

    R.Privileges.AddPrivilege(u"P", u"");
    EXPECT_EQ(StreamHex([&](TCVNStream& S) { R.Privileges.SaveToStream(S, Currency(30100)); }),
              "01 00 00 00 "  // one privilege
              "01 00 00 00 50 00 "  // "P"
              "00 00 00 00 "        // reference count
              "00 00 00 00");       // description

    // Inactive role R, reference count 0, empty description, no privileges.
    R.Roles.AddRole(u"R", u"");
    R.Roles.DeactivateRole(u"R");
    EXPECT_EQ(StreamHex([&](TCVNStream& S) { R.Roles.SaveToStream(S, Currency(30100)); }),
              "01 00 00 00 "           // one role
              "01 00 00 00 52 00 00 "  // "R", inactive
              "00 00 00 00 "           // reference count
              "00 00 00 00 "           // description
              "00 00 00 00");          // no privileges

    // Active, referenced twice, granted P and Q (in name order).
    R.Privileges.AddPrivilege(u"Q", u"Second");
    R.Roles.ActivateRole(u"R");
    R.Roles.ReferenceRole(u"R");
    R.Roles.ReferenceRole(u"r");
    R.Roles.GrantRolePrivileges(u"R", {u"Q", u"P"});
    EXPECT_EQ(StreamHex([&](TCVNStream& S) { R.Roles.SaveToStream(S, Currency(30100)); }),
              "01 00 00 00 "           // one role
              "01 00 00 00 52 00 01 "  // "R", active
              "02 00 00 00 "           // referenced twice
              "00 00 00 00 "           // description
              "02 00 00 00 01 00 00 00 50 00 01 00 00 00 51 00"); // privileges P, Q

    // Round trip: the reference counts are restored as stored, not recomputed.
    TCVNMemoryStream privileges, roles;
    R.Privileges.SaveToStream(privileges, Currency(30100));
    R.Roles.SaveToStream(roles, Currency(30100));
    TTestRegistries copy;
    privileges.SetPosition(0);
    roles.SetPosition(0);
    copy.Privileges.LoadFromStream(privileges, Currency(30100));
    copy.Roles.LoadFromStream(roles, Currency(30100));
    EXPECT_EQ(copy.Privileges.GetInstanceRefCount(u"P"), 1);
    EXPECT_EQ(copy.Roles.GetInstanceRefCount(u"R"), 2);
    EXPECT_EQ(RegistryJSON(copy.Roles), RegistryJSON(R.Roles));
    EXPECT_EQ(RegistryJSON(copy.Privileges), RegistryJSON(R.Privileges));
}

TEST_F(CVNRegistry, LoadingATruncatedRegistryFails)
{
    R.Privileges.AddPrivilege(u"P", u"Some text");
    TCVNMemoryStream stream;
    R.Privileges.SaveToStream(stream, Currency(30100));
    stream.SetSize(stream.Size() - 2);
    stream.SetPosition(0);
    TTestRegistries copy;
    EXPECT_NE(ErrorOf([&] { copy.Privileges.LoadFromStream(stream, Currency(30100)); }).find("Stream read failure"),
              std::string::npos);
}

TEST_F(CVNRegistry, JSONForms)
{
    EXPECT_EQ(RegistryJSON(R.Roles), "{\"Roles\":[]}");
    R.Privileges.AddPrivilege(u"GetDatabases", u"Get \"databases\"");
    R.Roles.AddRole(u"Public", u"Public Role");
    R.Roles.AddRole(u"Empty", u"");
    R.Roles.DeactivateRole(u"Empty");
    R.Roles.GrantRolePrivilege(u"Public", u"GetDatabases");
    EXPECT_EQ(RegistryJSON(R.Roles),
              "{\"Roles\":[{\"Name\":\"Empty\",\"Active\":false,\"Description\":\"\",\"Privileges\":[]},"
              "{\"Name\":\"Public\",\"Active\":true,\"Description\":\"Public Role\",\"Privileges\":"
              "[{\"Name\":\"GetDatabases\"}]}]}");
    EXPECT_EQ(RegistryJSON(R.Privileges),
              "{\"Privileges\":[{\"Name\":\"GetDatabases\",\"Description\":\"Get \\\"databases\\\"\"}]}");
}

// ---- References between registries ---------------------------------------------------------------------------------

TEST_F(CVNRegistry, ReferencedRemovalListsTheReferrersAndChangesNothing)
{
    R.Privileges.AddPrivilege(u"Run", u"");
    R.Roles.AddRole(u"Public", u"");
    R.Roles.AddRole(u"Administrators", u"");
    R.Things.AddThing(u"Module", u"run");
    R.Roles.GrantRolePrivilege(u"Public", u"Run");
    R.Roles.GrantRolePrivilege(u"Administrators", u"RUN");
    ASSERT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 3);

    // Roles in the order of addition, then the guarded objects.
    EXPECT_EQ(ErrorOf([&] { R.Privileges.RemovePrivilege(u"run"); }),
              "The privilege Run is still referenced by the following 3 object(s):\r\n\r\n"
              "Public (Role)\r\nAdministrators (Role)\r\nModule (Thing)");
    EXPECT_TRUE(R.Privileges.PrivilegeExists(u"Run"));
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 3);

    // A role held by users lists them.
    R.Users.AddUser(u"alice", u"", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
    R.Users.GrantUserRole(u"alice", u"Public");
    EXPECT_EQ(ErrorOf([&] { R.Roles.RemoveRole(u"Public"); }),
              "The role Public is still referenced by the following 1 object(s):\r\n\r\nalice (User)");

    // Freed objects give their references back: then the privilege can go.
    R.Users.RemoveUser(u"alice");
    EXPECT_EQ(R.Roles.GetInstanceRefCount(u"Public"), 0);
    R.Roles.RemoveRole(u"Public");
    R.Roles.RemoveRole(u"Administrators");
    R.Things.RemoveNamedInstance(u"Module");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 0);
    R.Privileges.RemovePrivilege(u"Run");
    EXPECT_EQ(ErrorOf([&] { R.Privileges.RemovePrivilege(u"Run"); }), "The privilege Run does not exist");
}

// A list is worked through in order and stops at the first failure; what was done stays, and is notified.
TEST_F(CVNRegistry, GrantListStopsAtTheFirstFailure)
{
    R.Privileges.AddPrivilege(u"A", u"");
    R.Privileges.AddPrivilege(u"C", u"");
    R.Roles.AddRole(u"Role", u"");
    const int changes = R.Roles.ChangedCount;
    EXPECT_EQ(ErrorOf([&] { R.Roles.GrantRolePrivileges(u"Role", {u"A", u"B", u"C"}); }),
              "The privilege B does not exist");
    TStringArray granted;
    R.Roles.GetRolePrivileges(u"Role", granted, false);
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(U8(granted[0]), "A");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"A"), 1);
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"C"), 0);
    EXPECT_EQ(R.Roles.ChangedCount, changes + 1);

    // Granting twice and revoking what is not granted change nothing.
    R.Roles.GrantRolePrivilege(u"Role", u"a");
    R.Roles.RevokeRolePrivilege(u"Role", u"C");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"A"), 1);
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"C"), 0);
    R.Roles.RevokeRolePrivileges(u"Role", {u"A"});
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"A"), 0);
    EXPECT_FALSE(R.Roles.RolePrivilegeExists(u"Role", u"A"));
    EXPECT_EQ(ErrorOf([&] { R.Roles.GrantRolePrivilege(u"Nobody", u"A"); }), "The role Nobody does not exist");
}

// One operation, one notification; an unchanged privilege description is no change, an unchanged role description is.
TEST_F(CVNRegistry, ChangesAreNotifiedOncePerOperation)
{
    struct {
        const char* What;
        std::function<void()> Action;
        std::atomic<int>* Counter;
        int Expected;
    } cases[] = {
        {"add privilege", [&] { R.Privileges.AddPrivilege(u"P", u"Text"); }, &R.Privileges.ChangedCount, 1},
        {"same description", [&] { R.Privileges.UpdatePrivilege(u"P", u"Text"); }, &R.Privileges.ChangedCount, 0},
        {"other case", [&] { R.Privileges.UpdatePrivilege(u"p", u"TEXT"); }, &R.Privileges.ChangedCount, 1},
        {"add role", [&] { R.Roles.AddRole(u"R", u"Text"); }, &R.Roles.ChangedCount, 1},
        {"same role text", [&] { R.Roles.UpdateRole(u"R", u"Text"); }, &R.Roles.ChangedCount, 1},
        {"activate active", [&] { R.Roles.ActivateRole(u"R"); }, &R.Roles.ChangedCount, 0},
        {"grant: role side", [&] { R.Roles.GrantRolePrivilege(u"R", u"P"); }, &R.Roles.ChangedCount, 1},
        {"revoke: privilege side", [&] { R.Roles.RevokeRolePrivilege(u"R", u"P"); }, &R.Privileges.ChangedCount, 1},
        {"failed add", [&] { ErrorOf([&] { R.Roles.AddRole(u"r", u""); }); }, &R.Roles.ChangedCount, 0},
    };
    for (auto& c : cases) {
        const int before = *c.Counter;
        c.Action();
        EXPECT_EQ(*c.Counter - before, c.Expected) << c.What;
        EXPECT_FALSE(R.Privileges.Modified() || R.Roles.Modified()) << c.What;
    }
}

// ---- Versions -------------------------------------------------------------------------------------------------------

TEST_F(CVNRegistry, RemovalWhileAVersionIsInUseFreesTheNameAtOnceAndTheObjectWithItsVersion)
{
    R.Privileges.AddPrivilege(u"Run", u"");
    R.Things.AddThing(u"Module", u"Run");
    TCVNObjectInstanceVersion* version = R.Things.BeginVersionUse(u"module");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->UseCount(), 1);

    R.Things.RemoveNamedInstance(u"Module");
    EXPECT_FALSE(R.Things.InstanceExists(u"Module"));
    EXPECT_EQ(R.Things.LiveThings, 1); // kept for its user
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 1);
    EXPECT_EQ(StreamHex([&](TCVNStream& S) { R.Things.SaveToStream(S, Currency(30100)); }), "00 00 00 00");
    // Still counted as referring while pending.
    EXPECT_NE(ErrorOf([&] { R.Privileges.RemovePrivilege(u"Run"); }).find("Module (Thing)"), std::string::npos);

    R.Things.AddThing(u"MODULE", u""); // the name is free at once
    EXPECT_EQ(R.Things.LiveThings, 2);

    R.Things.EndVersionUse(version);
    EXPECT_EQ(R.Things.LiveThings, 1);
    EXPECT_EQ(R.Things.LiveVersions, 0);
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 0);
    EXPECT_TRUE(R.Things.InstanceExists(u"module"));
}

TEST_F(CVNRegistry, NewVersionRequiredLeavesTheOldVersionToItsUsers)
{
    R.Things.AddThing(u"M", u"");
    TCVNObjectInstanceVersion* first = R.Things.BeginVersionUse(u"M");
    EXPECT_EQ(R.Things.BeginVersionUse(u"M"), first); // the current version is shared
    R.Things.EndVersionUse(first);
    EXPECT_EQ(first->UseCount(), 1);

    auto requireNew = [&] {
        TCVNSpinReadGuard guard(R.Things.InstancesLock());
        TCVNObjectInstance* thing = R.Things.GetInstance(u"M");
        TCVNSpinWriteGuard thingGuard(thing->InstanceLock());
        thing->SetNewVersionRequired();
    };
    requireNew();
    TCVNObjectInstanceVersion* second = R.Things.BeginVersionUse(u"M");
    EXPECT_NE(second, first);
    EXPECT_EQ(R.Things.LiveVersions, 2); // the first stays while it is used
    R.Things.EndVersionUse(first);
    EXPECT_EQ(R.Things.LiveVersions, 1); // no longer current and unused: freed
    R.Things.EndVersionUse(second);
    EXPECT_EQ(R.Things.LiveVersions, 1); // the current version stays

    requireNew();
    TCVNObjectInstanceVersion* third = R.Things.BeginVersionUse(u"M");
    EXPECT_EQ(R.Things.LiveVersions, 1); // the unused old one was freed at once
    R.Things.EndVersionUse(third);

    // A failing Initialize leaves the list as it was and the flag cleared.
    {
        TCVNSpinReadGuard guard(R.Things.InstancesLock());
        static_cast<TTestThing*>(R.Things.GetInstance(u"M"))->FailInitialize = true;
    }
    requireNew();
    EXPECT_EQ(ErrorOf([&] { R.Things.BeginVersionUse(u"M"); }), "Cannot load the definition");
    EXPECT_EQ(R.Things.LiveVersions, 0);
}

// An object pending removal whose in-use version is an old one still goes once nobody uses any version: its unused
// current version does not keep it alive.
TEST_F(CVNRegistry, PendingRemovalFreesTheUnusedCurrentVersionToo)
{
    R.Things.AddThing(u"M", u"");
    TCVNObjectInstanceVersion* old = R.Things.BeginVersionUse(u"M");
    {
        TCVNSpinReadGuard guard(R.Things.InstancesLock());
        TCVNObjectInstance* thing = R.Things.GetInstance(u"M");
        TCVNSpinWriteGuard thingGuard(thing->InstanceLock());
        thing->SetNewVersionRequired();
    }
    R.Things.EndVersionUse(R.Things.BeginVersionUse(u"M")); // a current version nobody uses
    EXPECT_EQ(R.Things.LiveVersions, 2);
    R.Things.RemoveNamedInstance(u"M");
    R.Things.EndVersionUse(old);
    EXPECT_EQ(R.Things.LiveVersions, 0);
    EXPECT_EQ(R.Things.LiveThings, 0);
}

} // namespace objmgrtest
