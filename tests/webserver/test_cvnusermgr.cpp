// Users: password hashing in Windows-1252, the password history, the lockout and the login window on an injected
// clock in a pinned time zone, effective access, and the stream and JSON forms (which never show salt or hash).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "registrytesthelpers.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace usermgrtest {

namespace {

// UTC milliseconds of a calendar moment.
TCVNDateTime UTC(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond = 0)
{
    return DateTimeToMilliseconds(EncodeDate(AYear, AMonth, ADay) + EncodeTime(AHour, AMinute, ASecond, 0));
}

// A time of day on the zero day of the login window.
constexpr TCVNDateTime TimeOfDay(int AHour, int AMinute, int ASecond)
{
    return UserDefaultLoginStartTime + ((AHour * 60 + AMinute) * 60 + ASecond) * 1000LL;
}

// The registries with a clock the test moves, in the time zone of Berlin (CET/CEST).
class CVNUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            FSavedTZ = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        R.Users.SetClock([this] { return Now; });
    }
    void TearDown() override
    {
        if (FSavedTZ)
            setenv("TZ", FSavedTZ->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // An active user with a password and the role "Public".
    void AddUser(std::u16string_view AName, std::u16string_view APassword)
    {
        if (!R.Roles.InstanceExists(u"Public"))
            R.Roles.AddRole(u"Public", u"Public Role");
        R.Users.AddUser(AName, u"Full Name", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
        R.Users.SetUserPassword(AName, APassword);
        R.Users.GrantUserRole(AName, u"Public");
        R.Users.ActivateUser(AName);
    }

    std::string Authenticate(std::u16string_view AName, std::u16string_view APassword)
    {
        return ErrorOf([&] {
            TStringArray roles, privileges;
            String fullName;
            R.Users.AuthenticateUser(AName, APassword, roles, privileges, fullName);
        });
    }

    TCVNUser* User(std::u16string_view AName)
    {
        TCVNSpinReadGuard guard(R.Users.InstancesLock());
        return static_cast<TCVNUser*>(R.Users.GetInstance(AName));
    }

    TTestRegistries R;
    TCVNDateTime Now = UTC(2024, 7, 1, 10, 0, 0); // 12:00 in Berlin (summer time)

private:
    std::optional<std::string> FSavedTZ;
};

} // namespace

// ---- Hashes ---------------------------------------------------------------------------------------------------------

// Expected values computed independently with Python's hashlib over (salt + password).encode("cp1252").
TEST(CVNPasswordHash, HashesTheWindows1252BytesOfSaltAndPassword)
{
    EXPECT_EQ(U8(HashPasswordText(u"Café€5", u"00FF10AB", htSHA256)),
              "787F4C79B0AF532A68D3416A52D24A75142690DD252CCC8409F7C66515CA250E");
    EXPECT_EQ(U8(HashPasswordText(u"Café€5", u"00FF10AB", htSHA512)),
              "6404217C80103BFEFE193E8E2B94D2110E4F158BDCA5934C78A1D2EBF164D7CB"
              "8BFBD815284099DBB775390ADADA7D4B13F21A21C21540E7AE85CAB84F62FCF7");
    // A character Windows-1252 cannot hold is "?".
    EXPECT_EQ(U8(HashPasswordText(u"CafΩ", u"00FF10AB", htSHA256)),
              "A4B64FF9A178968876D1733CF2C05665C2583E30B2F6078128CD0DB39EA00B1C");

    EXPECT_TRUE(SamePasswordHash(u"ABCD", u"ABCD"));
    EXPECT_FALSE(SamePasswordHash(u"ABCD", u"ABCE"));
    EXPECT_FALSE(SamePasswordHash(u"ABCD", u"ABC"));
    EXPECT_FALSE(SamePasswordHash(u"", u"")); // no password set is never a match
    EXPECT_EQ(GeneratePasswordSaltText(16).size(), 32u);
}

TEST_F(CVNUsers, PasswordsAreCheckedThroughTheCodePage)
{
    R.Users.SaltHook = [] { return String(u"00FF10AB"); };
    AddUser(u"bob", u"Café€5");
    std::string stream = StreamHex([&](TCVNStream& S) { R.Users.SaveToStream(S, Currency(30100)); });
    EXPECT_NE(stream.find(StringHex(u"787F4C79B0AF532A68D3416A52D24A75142690DD252CCC8409F7C66515CA250E")),
              std::string::npos);
    EXPECT_TRUE(R.Users.CheckUserPassword(u"BOB", u"Café€5"));
    EXPECT_FALSE(R.Users.CheckUserPassword(u"bob", u"Cafe€5"));

    R.Users.SetUserPassword(u"bob", u"CafΩ");
    EXPECT_TRUE(R.Users.CheckUserPassword(u"bob", u"Caf?"));
    EXPECT_TRUE(R.Users.CheckUserPassword(u"bob", u"CafΨ"));
}

// ---- Password history -----------------------------------------------------------------------------------------------

TEST_F(CVNUsers, PasswordHistoryRefusesEarlierPasswords)
{
    AddUser(u"bob", u"one"); // random salts
    R.Users.SetUserPassword(u"bob", u"two");
    R.Users.SetUserPassword(u"bob", u"three");
    for (const char16_t* earlier : {u"one", u"two"})
        EXPECT_EQ(ErrorOf([&] { R.Users.SetUserPassword(u"bob", earlier); }),
                  "Error setting password for user bob (This password cannot be used, please use a different "
                  "password)");
    EXPECT_TRUE(R.Users.CheckUserPassword(u"bob", u"three")); // nothing changed
    R.Users.SetUserPassword(u"bob", u"four");
    EXPECT_TRUE(R.Users.CheckUserPassword(u"bob", u"four"));
}

// Entries written without their salt (a salt length of 0) compare by hash as they always did.
TEST_F(CVNUsers, LegacyHistoryEntriesCompareByHash)
{
    R.Users.SaltHook = [] { return String(); };
    AddUser(u"bob", u"one");
    R.Users.SetUserPassword(u"bob", u"two");
    {
        TCVNSpinReadGuard guard(User(u"bob")->InstanceLock());
        ASSERT_EQ(User(u"bob")->UserPasswords().Count(), 1);
        EXPECT_EQ(U8(User(u"bob")->UserPasswords().GetInstance(0)->Name()),
                  U8(HashPasswordText(u"one", u"", htSHA256)));
    }
    EXPECT_NE(ErrorOf([&] { R.Users.SetUserPassword(u"bob", u"one"); }).find("This password cannot be used"),
              std::string::npos);
}

// ---- Stream and JSON forms ------------------------------------------------------------------------------------------

TEST_F(CVNUsers, StreamFormIsByteExactAndKeepsTheHistorySalt)
{
    int salts = 0;
    R.Users.SaltHook = [&] { return String(salts++ == 0 ? u"AB" : u"CD"); };
    R.Roles.AddRole(u"Public", u"");
    R.Users.AddUser(u"U", u"F", u"e", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
    R.Users.ActivateUser(u"U");
    R.Users.SetUserPassword(u"U", u"one");
    Now = 1719828000000; // the time at which "one" was replaced
    R.Users.SetUserPassword(u"U", u"two");
    R.Users.GrantUserRole(u"U", u"Public");

    const String hashOne = HashPasswordText(u"one", u"AB", htSHA256);
    ASSERT_EQ(U8(hashOne), "34C9F2BB30EB47D5574AE1B67BB2CA2993DF3FBC2EEFC94128CAEACF79C61AED");
    const String hashTwo = HashPasswordText(u"two", u"CD", htSHA256);
    const std::string expected = "01 00 00 00 "             // one user
                                 "01 00 00 00 55 00 "       // "U"
                                 "01 "                      // active
                                 "01 00 00 00 46 00 "       // full name "F"
                                 "01 00 00 00 65 00 "       // e-mail address "e"
                                 "02 00 00 00 43 00 44 00 " // salt "CD"
                                 + StringHex(hashTwo) +     // hash
                                 " 00 24 b5 a3 fd fd ff ff" // login start 00:00:00
                                 " 18 7c db a8 fd fd ff ff" // login end 23:59:59
                                 " 01 00 00 00 " +          // one history entry: "AB$hash" and its time
                                 StringHex(u"AB$" + hashOne) +
                                 " 00 ad bc 6d 90 01 00 00"
                                 " 01 00 00 00 " +          // one role
                                 StringHex(u"Public");
    EXPECT_EQ(StreamHex([&](TCVNStream& S) { R.Users.SaveToStream(S, Currency(30100)); }), expected);

    // Loaded back, the user keeps its password, its history and its role (the role's count is stored apart).
    TCVNMemoryStream stream;
    R.Users.SaveToStream(stream, Currency(30100));
    stream.SetPosition(0);
    TTestRegistries copy;
    copy.Users.LoadFromStream(stream, Currency(30100));
    EXPECT_TRUE(copy.Users.CheckUserPassword(u"U", u"two"));
    EXPECT_NE(ErrorOf([&] { copy.Users.SetUserPassword(u"U", u"one"); }).find("cannot be used"), std::string::npos);
    EXPECT_EQ(RegistryJSON(copy.Users), RegistryJSON(R.Users));
}

TEST_F(CVNUsers, JSONNeverHoldsSaltHashOrHistory)
{
    R.Users.SaltHook = [] { return String(u"5A17"); };
    AddUser(u"U", u"first");
    R.Users.SetUserPassword(u"U", u"second");
    R.Users.UpdateUser(u"U", u"F", u"e", TimeOfDay(8, 0, 0), TimeOfDay(17, 0, 0));
    const std::string json = RegistryJSON(R.Users);
    EXPECT_EQ(json, "{\"Users\":[{\"Name\":\"U\",\"Active\":true,\"FullName\":\"F\",\"EmailAddress\":\"e\","
                    "\"LoginStartTime\":-2209132800000,\"LoginEndTime\":-2209100400000,\"Locked\":false,"
                    "\"LockReleaseTime\":0,\"Roles\":[{\"Name\":\"Public\"}]}]}");
    for (const String& secret : {String(u"5A17"), HashPasswordText(u"first", u"5A17", htSHA256),
                                 HashPasswordText(u"second", u"5A17", htSHA256)})
        EXPECT_EQ(json.find(U8(secret)), std::string::npos);
}

// ---- Authentication -------------------------------------------------------------------------------------------------

TEST_F(CVNUsers, AuthenticationNeedsAnActiveUserAndCountsOnlyWrongPasswords)
{
    R.Roles.AddRole(u"Public", u"");
    R.Users.AddUser(u"new", u"", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
    R.Users.SetUserPassword(u"new", u"pw");
    R.Users.AddUser(u"Anonymous", u"Anonymous User", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
    R.Users.SetUserPassword(u"Anonymous", u"");
    R.Users.GrantUserRole(u"Anonymous", u"Public");
    R.Users.ActivateUser(u"Anonymous");

    EXPECT_EQ(Authenticate(u"new", u"pw"), "Authentication error for user new (Invalid user or password)");
    EXPECT_EQ(Authenticate(u"ghost", u"pw"), "Authentication error for user ghost (Invalid user or password)");
    EXPECT_EQ(User(u"new")->InvalidAttempts(), 0);
    R.Users.ActivateUser(u"new");
    EXPECT_EQ(Authenticate(u"NEW", u"pw"), "(no error)");

    TStringArray roles, privileges;
    String fullName;
    R.Users.AuthenticateUser(u"", u"", roles, privileges, fullName); // the anonymous user
    EXPECT_EQ(U8(fullName), "Anonymous User");
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(U8(roles[0]), "Public");
}

// Ten wrong passwords, then the lock; the lock holds even for the right password until it runs out; the counter
// survives the lock, so the next wrong password locks again at once; a right one clears it.
TEST_F(CVNUsers, LockoutAfterTooManyWrongPasswords)
{
    AddUser(u"bob", u"right");
    const std::string invalid = "Authentication error for user bob (Invalid user or password)";
    const std::string maxAttempts = "Authentication error for user bob (The maximum number of invalid authentication "
                                    "attempts has been exceeded, and this user has been locked until ";
    struct {
        int Repeat;
        int64_t AdvanceSeconds;
        const char16_t* Password;
        std::string Expected;
    } steps[] = {
        {10, 0, u"wrong", invalid},
        {1, 0, u"wrong", maxAttempts + "2024-07-01 12:05:00)"},
        {1, 60, u"right", maxAttempts + "2024-07-01 12:05:00)"}, // same release time
        {1, 240, u"wrong", maxAttempts + "2024-07-01 12:10:00)"}, // released at 12:05:00, locked again at once
        {1, 300, u"right", "(no error)"},
        {1, 0, u"wrong", invalid},
    };
    int line = 0;
    for (const auto& step : steps) {
        Now += step.AdvanceSeconds * 1000;
        for (int i = 0; i < step.Repeat; ++i)
            EXPECT_EQ(Authenticate(u"bob", step.Password), step.Expected) << "step " << line << " attempt " << i;
        ++line;
    }
    EXPECT_EQ(User(u"bob")->InvalidAttempts(), 1);

    // An administrator's lock; the unlock keeps the counter; a second unlock fails.
    R.Users.LockUser(u"bob", Now + 3600 * 1000);
    EXPECT_EQ(Authenticate(u"bob", u"right"),
              "Authentication error for user bob (This user has been locked until 2024-07-01 13:10:00)");
    R.Users.UnlockUser(u"bob");
    EXPECT_EQ(User(u"bob")->InvalidAttempts(), 1);
    EXPECT_EQ(ErrorOf([&] { R.Users.UnlockUser(u"bob"); }),
              "Authentication error for user bob (This user was not locked)");
}

TEST_F(CVNUsers, ParallelLoginsOfOneUserAreCountedOneAfterAnother)
{
    AddUser(u"bob", u"right");
    const auto inParallel = [&](const char16_t* APassword, int AEach) {
        std::mutex lock;
        std::map<std::string, int> results;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < AEach; ++i) {
                    std::string result = Authenticate(u"bob", APassword);
                    if (result.find("The maximum number") != std::string::npos)
                        result = "locked";
                    std::lock_guard<std::mutex> guard(lock);
                    ++results[result];
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        return results;
    };
    EXPECT_EQ(inParallel(u"right", 25), (std::map<std::string, int>{{"(no error)", 200}}));
    // Ten wrong passwords are allowed, not one more, however many arrive at once; then even the right one is refused.
    const std::map<std::string, int> wrong = inParallel(u"wrong", 5);
    EXPECT_EQ(wrong.at("Authentication error for user bob (Invalid user or password)"), 10);
    EXPECT_EQ(wrong.at("locked"), 30);
    EXPECT_EQ(wrong.size(), 2u);
    EXPECT_NE(Authenticate(u"bob", u"right"), "(no error)");
}

TEST_F(CVNUsers, LockoutIsNotStoredAndAnExpiredLockIsListedUntilTheNextAttempt)
{
    AddUser(u"bob", u"right");
    const int changes = R.Users.ChangedCount;
    R.Users.LockUser(u"bob", Now + 1000);
    EXPECT_EQ(R.Users.ChangedCount, changes);
    Now += 5000;
    EXPECT_NE(RegistryJSON(R.Users).find("\"Locked\":true,\"LockReleaseTime\":" + std::to_string(Now - 4000)),
              std::string::npos);
    EXPECT_EQ(Authenticate(u"bob", u"right"), "(no error)");
    EXPECT_NE(RegistryJSON(R.Users).find("\"Locked\":false,\"LockReleaseTime\":0"), std::string::npos);
}

TEST_F(CVNUsers, LoginWindowInLocalTime)
{
    AddUser(u"bob", u"right");
    R.Users.UpdateUser(u"bob", u"", u"", TimeOfDay(8, 0, 0), TimeOfDay(17, 0, 0));
    const std::string refused =
        "Authentication error for user bob (Cannot login, the allowed login period is from 08:00:00 to 17:00:00)";
    struct {
        TCVNDateTime At;
        std::string Expected;
    } cases[] = {
        {UTC(2024, 7, 1, 15, 0, 0), "(no error)"}, // 17:00:00 summer time: the end is allowed
        {UTC(2024, 7, 1, 15, 0, 0) + 999, "(no error)"}, // 17:00:00.999: the last second counts whole
        {UTC(2024, 7, 1, 15, 0, 1), refused},      // 17:00:01
        {UTC(2024, 7, 1, 6, 0, 0), "(no error)"},  // 08:00:00
        {UTC(2024, 7, 1, 5, 59, 59), refused},     // 07:59:59
        {UTC(2024, 1, 15, 16, 0, 0), "(no error)"}, // 17:00:00 winter time
        {UTC(2024, 1, 15, 16, 0, 1), refused},
    };
    for (const auto& c : cases) {
        Now = c.At;
        EXPECT_EQ(Authenticate(u"bob", u"right"), c.Expected) << c.At;
    }
    Now = UTC(2024, 7, 1, 16, 0, 0);
    EXPECT_EQ(Authenticate(u"bob", u"wrong"), refused); // the window comes before the password
    EXPECT_EQ(User(u"bob")->InvalidAttempts(), 0);

    // An end before the start allows no login at all.
    R.Users.UpdateUser(u"bob", u"", u"", TimeOfDay(17, 0, 0), TimeOfDay(8, 0, 0));
    for (int hour = 0; hour < 24; hour += 3) {
        Now = UTC(2024, 7, 1, hour, 30, 0);
        EXPECT_NE(Authenticate(u"bob", u"right"), "(no error)") << hour;
    }
}

// Only active roles count; a privilege granted through several roles is listed once.
TEST_F(CVNUsers, EffectiveAccessFollowsActiveRoles)
{
    for (const char16_t* privilege : {u"a", u"B", u"C"})
        R.Privileges.AddPrivilege(privilege, u"");
    AddUser(u"bob", u"right");
    R.Roles.AddRole(u"Admins", u"");
    R.Roles.GrantRolePrivileges(u"Public", {u"B", u"a"});
    R.Roles.GrantRolePrivileges(u"Admins", {u"C", u"A"});
    R.Users.GrantUserRoles(u"bob", {u"Admins"});

    TStringArray roles, privileges;
    R.Users.GetEffectiveAccess(u"bob", roles, privileges);
    EXPECT_EQ(U8(JoinStrings(roles, u",")), "Admins,Public");
    EXPECT_EQ(U8(JoinStrings(privileges, u",")), "A,B,C");

    R.Roles.DeactivateRole(u"Admins");
    R.Users.GetEffectiveAccess(u"bob", roles, privileges);
    EXPECT_EQ(U8(JoinStrings(roles, u",")), "Public");
    EXPECT_EQ(U8(JoinStrings(privileges, u",")), "a,B");
    TStringArray granted;
    R.Users.GetUserRoles(u"bob", granted);
    EXPECT_EQ(U8(JoinStrings(granted, u",")), "Admins,Public"); // the grants are unchanged

    EXPECT_EQ(ErrorOf([&] { R.Users.GrantUserRole(u"bob", u"Ghosts"); }), "The role Ghosts does not exist");
    EXPECT_EQ(R.Roles.GetInstanceRefCount(u"Admins"), 1);
    R.Users.RevokeUserRoles(u"bob", {u"admins"});
    EXPECT_EQ(R.Roles.GetInstanceRefCount(u"Admins"), 0);
}

} // namespace usermgrtest
