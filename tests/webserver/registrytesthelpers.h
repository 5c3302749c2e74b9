// Registries wired to each other as the web server wires them (privileges, roles, users, and a versioned kind that is
// guarded by a privilege as modules and applications are), with change counters, an injectable clock and byte helpers.
#pragma once

#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/cvncrypto.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnobjmgr.h"
#include "foundation/cvnstream.h"
#include "webserver/cvnprivmgr.h"
#include "webserver/cvnrolemgr.h"
#include "webserver/cvnusermgr.h"

namespace registrytest {

// The managers below hold raw pointers to one another, so member functions that call through a
// class declared later have their bodies placed after all the manager classes; inside the classes
// only the incomplete names are needed.
class TTestRoleManager;
class TTestUserManager;
class TTestThingManager;

// ---- A versioned kind guarded by a privilege ------------------------------------------------------------------------

class TTestThing;

// Counts itself in a counter owned by the manager, so a test can see how many versions are alive.
// AFail is copied at construction: changing FailInitialize on the thing later affects only
// versions created after that.
class TTestThingVersion : public TCVNObjectInstanceVersion {
public:
    TTestThingVersion(TCVNObjectInstance* AInstance, std::atomic<int>& ALive, bool AFail)
        : TCVNObjectInstanceVersion(AInstance), FLive(ALive), FFail(AFail)
    {
        ++FLive;
    }
    ~TTestThingVersion() override { --FLive; }
    // The constructor has already counted the version when this throws, so the count drops again
    // only once the failed version is destroyed.
    void Initialize() override
    {
        if (FFail)
            throw Exception(String(u"Cannot load the definition"));
    }

private:
    std::atomic<int>& FLive;
    bool FFail;
};

// Holds at most one privilege by name, and a non-empty FPrivilege stands for one reference taken
// in the privilege manager. SetPrivilege and ReleaseReferences keep the two in step. The counters
// are references, so they must outlive the thing.
class TTestThing : public TCVNObjectInstance {
public:
    TTestThing(TCVNObjectInstances* AInstances, std::u16string_view AName, std::atomic<int>& ALiveThings,
               std::atomic<int>& ALiveVersions);
    ~TTestThing() override { --FLiveThings; }

    std::unique_ptr<TCVNObjectInstanceVersion> CreateVersion() override
    {
        return std::make_unique<TTestThingVersion>(this, FLiveVersions, FailInitialize);
    }
    bool References(std::u16string_view AName) override
    {
        // Reads FPrivilege under the instance lock because SetPrivilege may replace it meanwhile.
        // The empty test keeps an unguarded thing from matching an empty name.
        TCVNSpinReadGuard guard(InstanceLock());
        return !FPrivilege.empty() && SameText(FPrivilege, AName);
    }
    void ReleaseReferences() override;
    // Guards the thing with a privilege (references it).
    void SetPrivilege(std::u16string_view AName);

    // Read each time CreateVersion runs; set it to make the next version fail in Initialize.
    bool FailInitialize = false;

private:
    std::atomic<int>& FLiveThings;
    std::atomic<int>& FLiveVersions;
    String FPrivilege;
};

class TTestThings : public TCVNObjectInstances {
public:
    TTestThings(TCVNObjectInstanceManager* AManager, std::atomic<int>& ALiveThings, std::atomic<int>& ALiveVersions)
        : TCVNObjectInstances(AManager), FLiveThings(ALiveThings), FLiveVersions(ALiveVersions)
    {
    }
    // Hands the manager's counters down to each thing, which passes the version counter on to its
    // versions.
    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override
    {
        return std::make_unique<TTestThing>(this, AName, FLiveThings, FLiveVersions);
    }
    String TypeName() const override { return u"thing"; }

private:
    std::atomic<int>& FLiveThings;
    std::atomic<int>& FLiveVersions;
};

class TTestThingManager : public TCVNObjectInstanceManager {
public:
    // The counters are initialized before this body runs, so the collection can bind references to
    // them. The qualified call names this class's CreateInstances explicitly, since a constructor
    // would not reach a further override anyway.
    TTestThingManager() { SetInstances(TTestThingManager::CreateInstances()); }
    String PluralTypeName() const override { return u"Things"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override
    {
        return std::make_unique<TTestThings>(this, LiveThings, LiveVersions);
    }
    // Only counts the notification; the base version is not called.
    void Changed() override { ++ChangedCount; }

    void AddThing(std::u16string_view AName, std::u16string_view APrivilege)
    {
        // The instances lock is held for the whole addition, and SetPrivilege then takes the new
        // thing's own lock inside it, so the order is collection first, instance second. The cast
        // relies on TTestThings creating nothing but TTestThing. An empty APrivilege adds an
        // unguarded thing.
        TCVNSpinWriteGuard guard(InstancesLock());
        NotifyAfter([&] { static_cast<TTestThing*>(AddInstance(AName))->SetPrivilege(APrivilege); });
    }

    // Must be wired before a thing is given a non-empty privilege, as SetPrivilege does not check
    // it for null.
    TCVNPrivilegeManager* Privileges = nullptr;
    std::atomic<int> LiveThings{0};
    std::atomic<int> LiveVersions{0};
    std::atomic<int> ChangedCount{0};
};

inline TTestThing::TTestThing(TCVNObjectInstances* AInstances, std::u16string_view AName,
                              std::atomic<int>& ALiveThings, std::atomic<int>& ALiveVersions)
    : TCVNObjectInstance(AInstances, AName), FLiveThings(ALiveThings), FLiveVersions(ALiveVersions)
{
    ++FLiveThings;
}

inline void TTestThing::SetPrivilege(std::u16string_view AName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    auto* manager = static_cast<TTestThingManager*>(Manager());
    // The new privilege is referenced before the old one is dereferenced. Setting the same name
    // again thus takes a count of 1 to 2 and back to 1, never through 0, and if referencing
    // throws, the old name and its reference stay as they were. An empty name just removes the
    // guard.
    if (!AName.empty())
        manager->Privileges->ReferencePrivilege(AName);
    if (!FPrivilege.empty())
        manager->Privileges->DereferencePrivilege(FPrivilege);
    FPrivilege = AName;
    Changed();
}

inline void TTestThing::ReleaseReferences()
{
    // Gives back the reference taken by SetPrivilege but leaves FPrivilege set, so it is for a
    // thing that is going away: one call per thing. It takes no instance lock itself.
    if (!FPrivilege.empty())
        static_cast<TTestThingManager*>(Manager())->Privileges->DereferencePrivilege(FPrivilege);
}

// ---- Privileges, roles and users wired together ---------------------------------------------------------------------

class TTestPrivilegeManager : public TCVNPrivilegeManager {
public:
    void Changed() override { ++ChangedCount; }
    // Roles first, then the guarded objects, as the web server asks.
    void GetReferencingInstances(std::u16string_view AName, TStringArray& AList) override;

    TTestRoleManager* Roles = nullptr;
    TTestThingManager* Things = nullptr;
    std::atomic<int> ChangedCount{0};
};

class TTestRoleManager : public TCVNRoleManager {
public:
    void Changed() override { ++ChangedCount; }
    // Forwards without a null check, so Privileges must be wired before a role is granted
    // anything.
    void ReferenceGrantedPrivilege(std::u16string_view AName) override { Privileges->ReferencePrivilege(AName); }
    void DereferenceGrantedPrivilege(std::u16string_view AName) override { Privileges->DereferencePrivilege(AName); }
    void GetReferencingInstances(std::u16string_view AName, TStringArray& AList) override;

    TCVNPrivilegeManager* Privileges = nullptr;
    TTestUserManager* Users = nullptr;
    std::atomic<int> ChangedCount{0};
};

// Answers the user manager's questions about roles from the wired role manager, and its login and
// password settings from plain fields. The fields are read at each call, so a test can change them
// between two operations.
class TTestUserManager : public TCVNUserManager {
public:
    void Changed() override { ++ChangedCount; }
    void ReferenceGrantedRole(std::u16string_view AName) override { Roles->ReferenceRole(AName); }
    void DereferenceGrantedRole(std::u16string_view AName) override { Roles->DereferenceRole(AName); }
    bool IsRoleActive(std::u16string_view AName) override { return Roles->GetRoleActive(AName); }
    void AddRolePrivileges(std::u16string_view AName, TStringArray& APrivileges) override
    {
        Roles->GetRolePrivileges(AName, APrivileges, true);
    }
    int32_t GetMaxAuthenticationAttempts() override { return MaxAttempts; }
    int32_t GetAuthenticationLockoutTime() override { return LockoutSeconds; }
    // A set SaltHook replaces the generated salt entirely and SaltLength is then ignored, which
    // lets a test supply a known salt.
    String GeneratePasswordSalt() override { return SaltHook ? SaltHook() : GeneratePasswordSaltText(SaltLength); }
    String HashPassword(std::u16string_view APassword, std::u16string_view ASalt) override
    {
        return HashPasswordText(APassword, ASalt, HashType);
    }

    TTestRoleManager* Roles = nullptr;
    int32_t MaxAttempts = 10;
    int32_t LockoutSeconds = 300;
    int SaltLength = 16;
    TCVNHashType HashType = htSHA256;
    std::function<String()> SaltHook;
    std::atomic<int> ChangedCount{0};
};

inline void TTestPrivilegeManager::GetReferencingInstances(std::u16string_view AName, TStringArray& AList)
{
    // A registry that is not wired is skipped, so the privilege manager can be tested alone or
    // with just one of the two.
    if (Roles != nullptr)
        Roles->AddReferencingRoles(AName, AList);
    if (Things != nullptr)
        Things->AddReferencingInstances(AName, AList);
}

inline void TTestRoleManager::GetReferencingInstances(std::u16string_view AName, TStringArray& AList)
{
    if (Users != nullptr)
        Users->AddReferencingUsers(AName, AList);
}

// The registries of one server, created in the web server's order and freed in reverse.
struct TTestRegistries {
    TTestPrivilegeManager Privileges;
    TTestRoleManager Roles;
    TTestUserManager Users;
    TTestThingManager Things;

    // References run from users to roles and from roles and things to privileges, while the search
    // for referencing objects runs the other way, hence pointers in both directions. They are set
    // here, once all the members exist. The atomic counters make the managers non-copyable, so the
    // struct cannot be copied and leave pointers to another set.
    TTestRegistries()
    {
        Privileges.Roles = &Roles;
        Privileges.Things = &Things;
        Roles.Privileges = &Privileges;
        Roles.Users = &Users;
        Users.Roles = &Roles;
        Things.Privileges = &Privileges;
    }
};

// ---- Helpers --------------------------------------------------------------------------------------------------------

using cvntest::ErrorOf;
using cvntest::U8;

// Bytes written by ASave, as spaced lower-case hexadecimal ("01 00 00 00 ...").
template <class F> std::string StreamHex(F ASave)
{
    TCVNMemoryStream stream;
    ASave(stream);
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (int64_t i = 0; i < stream.Size(); ++i) {
        // The separator goes before every byte except the first, so there is no trailing space and
        // an empty stream gives an empty string.
        if (!out.empty())
            out += ' ';
        // High four bits first, then the low four: byte 47 (0x2F) becomes "2f".
        out += digits[stream.Memory()[i] >> 4];
        out += digits[stream.Memory()[i] & 15];
    }
    return out;
}

// The stream form of a String (Int32 count, UTF-16LE units) in the same spaced hexadecimal.
inline std::string StringHex(std::u16string_view AText)
{
    // The bytes come from WriteString itself, so a comparison built on this checks where and which
    // strings are written, not the string encoding.
    return StreamHex([&](TCVNStream& AStream) { AStream.WriteString(AText); });
}

// Compressed JSON of one registry inside an enclosing object.
inline std::string RegistryJSON(TCVNObjectInstanceManager& AManager)
{
    // The same writer arguments as in TServerRegistries::AllJSON, so both texts are formatted
    // alike.
    TCVNJSONWriter writer(dtfRaw, 3, true);
    writer.BeginObject();
    AManager.SaveToJSON(writer);
    writer.EndObject();
    return U8(writer.Output());
}

} // namespace registrytest
