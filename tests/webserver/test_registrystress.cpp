// Eight threads grant, revoke, add, remove, authenticate and use versions on shared names for two seconds under a
// watchdog (a lock-order deadlock would hang them); afterwards every stored reference count must match the references
// that actually exist. Run again under ThreadSanitizer with `make tsan TSAN_TESTS=RegistryStress`.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "registrytesthelpers.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace registrystresstest {

namespace {

using Clock = std::chrono::steady_clock;

const String Privileges[] = {u"P0", u"P1", u"P2", u"P3", u"P4"};
const String Roles[] = {u"R0", u"R1", u"R2", u"R3"};
const String Users[] = {u"U0", u"U1", u"U2", u"U3"};
const String Things[] = {u"T0", u"T1", u"T2"};

template <class T, size_t N> const T& Pick(std::mt19937& ARandom, const T (&AItems)[N])
{
    return AItems[std::uniform_int_distribution<size_t>(0, N - 1)(ARandom)];
}

void AddUser(TTestRegistries& R, const String& AName)
{
    R.Users.AddUser(AName, u"Full Name", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
    R.Users.SetUserPassword(AName, u"pw");
    R.Users.ActivateUser(AName);
}

// One random operation; the registries' own refusals (does not exist, already exists, still referenced, wrong
// password, locked) are expected and ignored.
void RandomOperation(TTestRegistries& R, std::mt19937& ARandom)
{
    const int op = std::uniform_int_distribution<int>(0, 19)(ARandom);
    try {
        switch (op) {
        case 0:
        case 1:
            R.Roles.GrantRolePrivilege(Pick(ARandom, Roles), Pick(ARandom, Privileges));
            break;
        case 2:
            R.Roles.RevokeRolePrivilege(Pick(ARandom, Roles), Pick(ARandom, Privileges));
            break;
        case 3:
            R.Roles.GrantRolePrivileges(Pick(ARandom, Roles), {Pick(ARandom, Privileges), Pick(ARandom, Privileges)});
            break;
        case 4:
        case 5:
            R.Users.GrantUserRole(Pick(ARandom, Users), Pick(ARandom, Roles));
            break;
        case 6:
            R.Users.RevokeUserRole(Pick(ARandom, Users), Pick(ARandom, Roles));
            break;
        case 7:
            R.Privileges.RemovePrivilege(Pick(ARandom, Privileges));
            break;
        case 8:
            R.Privileges.AddPrivilege(Pick(ARandom, Privileges), u"Again");
            break;
        case 9:
            R.Roles.RemoveRole(Pick(ARandom, Roles));
            break;
        case 10:
            R.Roles.AddRole(Pick(ARandom, Roles), u"Again");
            break;
        case 11:
            R.Users.RemoveUser(Pick(ARandom, Users));
            break;
        case 12:
            AddUser(R, Pick(ARandom, Users));
            break;
        case 13:
        case 14: {
            TStringArray roles, privileges;
            String fullName;
            R.Users.AuthenticateUser(Pick(ARandom, Users), op == 13 ? u"pw" : u"wrong", roles, privileges, fullName);
            break;
        }
        case 15:
            if (ARandom() % 2)
                R.Roles.DeactivateRole(Pick(ARandom, Roles));
            else
                R.Roles.ActivateRole(Pick(ARandom, Roles));
            break;
        case 16: {
            TCVNJSONWriter writer;
            writer.BeginObject();
            R.Privileges.GetPrivileges(writer);
            R.Roles.GetRoles(writer);
            R.Users.GetUsers(writer);
            writer.EndObject();
            TCVNMemoryStream stream;
            R.Users.SaveToStream(stream, Currency(30100));
            break;
        }
        case 17: {
            TCVNObjectInstanceVersion* version = R.Things.BeginVersionUse(Pick(ARandom, Things));
            std::this_thread::yield();
            R.Things.EndVersionUse(version);
            break;
        }
        case 18:
            R.Things.RemoveNamedInstance(Pick(ARandom, Things));
            break;
        case 19:
            R.Things.AddThing(Pick(ARandom, Things), Pick(ARandom, Privileges));
            break;
        }
    } catch (const Exception&) {
    }
}

} // namespace

TEST(CVNRegistryStress, GrantsRevokesRemovalsAndLoginsFromEightThreads)
{
    TTestRegistries R;
    R.Users.SaltLength = 4;
    R.Users.MaxAttempts = 1000000; // keep logins going
    for (const String& name : Privileges)
        R.Privileges.AddPrivilege(name, u"");
    for (const String& name : Roles)
        R.Roles.AddRole(name, u"");
    for (const String& name : Users)
        AddUser(R, name);
    for (const String& name : Things)
        R.Things.AddThing(name, u"P0");

    constexpr int ThreadCount = 8;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::atomic<int> finished{0};
    std::atomic<int64_t> operations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t + 1));
            while (Clock::now() < deadline) {
                RandomOperation(R, random);
                ++operations;
            }
            ++finished;
        });

    // The watchdog: threads caught in a lock cycle never finish, and cannot be joined; end the program instead.
    const auto watchdog = Clock::now() + std::chrono::seconds(60);
    while (finished < ThreadCount) {
        if (Clock::now() > watchdog) {
            std::fprintf(stderr, "Registry stress: %d of %d threads still running after the watchdog time: "
                                 "the registries deadlocked\n", ThreadCount - finished.load(), ThreadCount);
            std::fflush(stderr);
            std::_Exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(operations.load(), ThreadCount);

    // Every stored count equals the references that exist: users hold roles, roles and things hold privileges.
    auto countHolders = [](TCVNObjectInstanceManager& AManager, const String& AName) {
        TCVNSpinReadGuard guard(AManager.InstancesLock());
        int holders = 0;
        for (int i = 0; i < AManager.Instances().Count(); ++i)
            holders += AManager.Instances().GetInstance(i)->References(AName) ? 1 : 0;
        return holders;
    };
    for (const String& role : Roles) {
        if (!R.Roles.InstanceExists(role))
            continue;
        EXPECT_EQ(R.Roles.GetInstanceRefCount(role), countHolders(R.Users, role)) << U8(role);
    }
    for (const String& privilege : Privileges) {
        if (!R.Privileges.PrivilegeExists(privilege))
            continue;
        EXPECT_EQ(R.Privileges.GetInstanceRefCount(privilege),
                  countHolders(R.Roles, privilege) + countHolders(R.Things, privilege))
            << U8(privilege);
    }
    // No thing is left pending removal with versions nobody uses.
    int things = 0;
    for (const String& thing : Things)
        things += R.Things.InstanceExists(thing) ? 1 : 0;
    EXPECT_EQ(R.Things.LiveThings, things);
    EXPECT_LE(R.Things.LiveVersions, things);
    EXPECT_FALSE(R.Privileges.Modified() || R.Roles.Modified() || R.Users.Modified() || R.Things.Modified());
}

} // namespace registrystresstest
