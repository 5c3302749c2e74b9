// Users: accounts with a salted password hash and its history, a daily login window, a lockout state and granted
// roles, kept in the user registry that authenticates sessions; and the password hashing and local time texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/cvncrypto.h"
#include "foundation/cvnobjmgr.h"
#include "foundation/cvntime.h"

class TCVNUserManager;

// ---- Password text and hashes ---------------------------------------------------------------------------------------

// The text as it survives the system's ANSI code page (Windows-1252): characters it cannot hold become "?", so two
// passwords that differ only in such characters are the same password.
String PasswordCodePageText(std::u16string_view AText);
// The digest of the bytes of ASalt followed by APassword in Windows-1252, as upper-case hexadecimal text.
String HashPasswordText(std::u16string_view APassword, std::u16string_view ASalt, TCVNHashType AHashType);
// ALength random bytes as upper-case hexadecimal text (empty for 0).
String GeneratePasswordSaltText(int ALength);
// Equality of two hash texts in time that does not depend on where they differ; false when either is empty (no
// password was ever set, or no hash could be made).
bool SamePasswordHash(std::u16string_view AHash, std::u16string_view AOtherHash);

// ---- Local date and time texts --------------------------------------------------------------------------------------

// A local time stamp as "yyyy-mm-dd hh:nn:ss" and its time of day as "hh:nn:ss" (the texts of the lockout and login
// window messages).
String FormatLocalDateTime(TCVNDateTime ALocal);
String FormatLocalTime(TCVNDateTime ALocal);

// The default login window: 00:00:00 and 23:59:59 as time stamps of the day 1899-12-30.
constexpr TCVNDateTime UserDefaultLoginStartTime = -2209161600000;
constexpr TCVNDateTime UserDefaultLoginEndTime = -2209075201000;

// ---- Password history -----------------------------------------------------------------------------------------------

// One previous password of a user, named after its stored hash: "salt$hash" for entries that keep their salt, the bare
// hash for entries written without one. ChangedOn is the UTC time at which it was replaced.
class TCVNUserPassword : public TCVNObjectInstance {
public:
    TCVNUserPassword(TCVNObjectInstances* AInstances, std::u16string_view AName);

    void Assign(const TCVNObjectInstance& AInstance) override;
    // After the name: Int64 ChangedOn.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name" (masked: the name is a password hash) and "ChangedOn".
    void SaveToJSON(TCVNJSONWriter& AWriter) override;

    TCVNDateTime ChangedOn() const { return FChangedOn; }
    void SetChangedOn(TCVNDateTime AValue) { FChangedOn = AValue; }

private:
    TCVNDateTime FChangedOn;
};

class TCVNUserPasswords : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"user password"; }
};

// One role granted to a user, named after the role.
class TCVNUserRole : public TCVNObjectInstance {
public:
    using TCVNObjectInstance::TCVNObjectInstance;
};

class TCVNUserRoles : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"user role"; }
};

// ---- Users ----------------------------------------------------------------------------------------------------------

// One user. A new user is inactive and has no password. The failed-attempt counter and the lockout state live in
// memory only: they are in the JSON form but not in the stream form.
class TCVNUser : public TCVNObjectInstance {
public:
    TCVNUser(TCVNObjectInstances* AInstances, std::u16string_view AName);
    ~TCVNUser() override;

    bool SupportsActive() const override { return true; }
    bool SupportsRefCount() const override { return false; }
    // Gives back the pin on every granted role, in name order.
    void ReleaseReferences() override;
    // Under the read lock: whether the role is granted (any letter case).
    bool References(std::u16string_view AName) override;
    void Assign(const TCVNObjectInstance& AInstance) override;
    // After name and active flag: full name, e-mail address, password salt, password hash, login start and end time,
    // the password history (String name and Int64 ChangedOn per entry) and the granted roles as containers.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name", "Active", "FullName", "EmailAddress", "LoginStartTime", "LoginEndTime", "Locked", "LockReleaseTime",
    // "Roles": [ { "Name": ... } ]. Never the salt, the hash or the history.
    void SaveToJSON(TCVNJSONWriter& AWriter) override;

    // Under the write lock; Changed.
    void Update(std::u16string_view AFullName, std::u16string_view AEmailAddress, TCVNDateTime ALoginStartTime,
                TCVNDateTime ALoginEndTime);
    // As the grants of a role's privileges: the role is pinned first, then added; a revoke gives it back first, then
    // removes it; lists go in order and stop at the first failure.
    void GrantRole(std::u16string_view AName);
    void RevokeRole(std::u16string_view AName);
    void GrantRoles(const TStringArray& ANames);
    void RevokeRoles(const TStringArray& ANames);
    // Under the write lock: a new salt and hash; a password found in the history is refused ("Error setting password
    // for user <name> (This password cannot be used, please use a different password)"); the replaced hash goes to
    // the history with its salt.
    void SetPassword(std::u16string_view APassword);
    // Whether the password is the current one (salt and hash read under the read lock).
    bool CheckPassword(std::u16string_view APassword);
    // One login of the user at a time: the lockout, the login window and the password, counting failed attempts and
    // locking after too many (the fields under the write lock, the hash outside it). Every failure is the manager's
    // authentication error.
    void Authenticate(std::u16string_view APassword);
    // Under the read lock: the active granted roles in name order, and the privileges granted to them, sorted without
    // regard to case and each listed once. Both lists are replaced.
    void GetEffectiveAccess(TStringArray& AEffectiveRoles, TStringArray& AEffectivePrivileges);
    // Under the write lock; the lockout state is not stored, so neither marks the registry modified.
    void Lock(TCVNDateTime AReleaseTime);
    // Fails with "This user was not locked" when not locked. The failed-attempt counter stays.
    void Unlock();
    // Under the read lock: the granted roles in name order, replacing the list's contents.
    void GetRoles(TStringArray& ARoles);

    // Under the read lock.
    String FullName();
    String EmailAddress();
    TCVNDateTime LoginStartTime();
    TCVNDateTime LoginEndTime();
    bool Locked();
    TCVNDateTime LockReleaseTime();
    int32_t InvalidAttempts();

    // The nested collections; callers hold the user's lock.
    TCVNUserPasswords& UserPasswords() { return *FUserPasswords; }
    TCVNUserRoles& UserRoles() { return *FUserRoles; }

private:
    TCVNUserManager* UserManager() const;
    void DoGrantRole(std::u16string_view AName);
    void DoRevokeRole(std::u16string_view AName);
    [[noreturn]] void RaisePasswordError(std::u16string_view AMessage);
    bool PasswordInHistory(std::u16string_view APassword, std::u16string_view AHash);
    // Under the write lock: the lockout (ended when its time has passed) and the login window at ANow; raises the
    // manager's authentication error when either refuses the login.
    void CheckLoginAllowed(TCVNDateTime ANow);

    String FFullName;
    String FEmailAddress;
    String FPasswordSalt;
    String FPasswordHash;
    TCVNDateTime FLoginStartTime = UserDefaultLoginStartTime;
    TCVNDateTime FLoginEndTime = UserDefaultLoginEndTime;
    std::unique_ptr<TCVNUserPasswords> FUserPasswords;
    std::unique_ptr<TCVNUserRoles> FUserRoles;
    int32_t FInvalidAttempts = 0;
    bool FLocked = false;
    TCVNDateTime FLockReleaseTime = 0;
    std::mutex FLoginLock; // one login of the user at a time (Authenticate)
};

class TCVNUsers : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"user"; }
};

// The current UTC time stamp; injectable so that the lockout and the login window can be tested.
using TCVNClock = std::function<TCVNDateTime()>;

// The user registry. Its hooks reach the role registry, the settings and the cryptographic services; the web server's
// subclass binds them (role registry operations, MaxAuthenticationAttempts, AuthenticationLockoutTime, the salt and
// the hash of its password settings) and schedules the server-database write in Changed. The hooks run with the user
// registry's lock and a user's lock held, so they may only go further down the lock order (roles, privileges).
class TCVNUserManager : public TCVNObjectInstanceManager {
public:
    TCVNUserManager();

    String PluralTypeName() const override { return u"Users"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override;

    // Pins a role of the role registry; fails with that registry's "does not exist" error for a missing role.
    virtual void ReferenceGrantedRole(std::u16string_view AName) = 0;
    virtual void DereferenceGrantedRole(std::u16string_view AName) = 0;
    virtual bool IsRoleActive(std::u16string_view AName) = 0;
    // Appends the privileges granted to the role.
    virtual void AddRolePrivileges(std::u16string_view AName, TStringArray& APrivileges) = 0;
    virtual int32_t GetMaxAuthenticationAttempts() = 0;
    // Seconds.
    virtual int32_t GetAuthenticationLockoutTime() = 0;
    virtual String GeneratePasswordSalt() = 0;
    // The hash of the salt followed by the password, as text.
    virtual String HashPassword(std::u16string_view APassword, std::u16string_view ASalt) = 0;
    // "Authentication error for user <name> (<message>)"
    [[noreturn]] virtual void RaiseAuthenticationError(std::u16string_view AName, std::u16string_view AMessage);

    // Set before the registry is used; NowMilliseconds by default.
    void SetClock(TCVNClock AClock) { FClock = std::move(AClock); }
    TCVNDateTime CurrentTime() const { return FClock(); }

    // Write lock; a new inactive user without a password, then its details; NotifyChanged.
    void AddUser(std::u16string_view AName, std::u16string_view AFullName, std::u16string_view AEmailAddress,
                 TCVNDateTime ALoginStartTime, TCVNDateTime ALoginEndTime);
    void UpdateUser(std::u16string_view AName, std::u16string_view AFullName, std::u16string_view AEmailAddress,
                    TCVNDateTime ALoginStartTime, TCVNDateTime ALoginEndTime);
    void RemoveUser(std::u16string_view AName);
    void ActivateUser(std::u16string_view AName) { ActivateInstance(AName); }
    void DeactivateUser(std::u16string_view AName) { DeactivateInstance(AName); }
    bool GetUserActive(std::u16string_view AName) { return GetInstanceActive(AName); }
    void GrantUserRole(std::u16string_view AName, std::u16string_view ARole);
    void RevokeUserRole(std::u16string_view AName, std::u16string_view ARole);
    void GrantUserRoles(std::u16string_view AName, const TStringArray& ARoles);
    void RevokeUserRoles(std::u16string_view AName, const TStringArray& ARoles);
    void SetUserPassword(std::u16string_view AName, std::u16string_view APassword);
    bool CheckUserPassword(std::u16string_view AName, std::u16string_view APassword);
    // The user AName ("Anonymous" for an empty name). A missing or inactive user fails as a wrong password does
    // ("Invalid user or password") without counting an attempt. On success the effective access and the full name.
    void AuthenticateUser(std::u16string_view AName, std::u16string_view APassword, TStringArray& AEffectiveRoles,
                          TStringArray& AEffectivePrivileges, String& AFullName);
    // The user AName ("Anonymous" for an empty name; "does not exist" when absent).
    void GetEffectiveAccess(std::u16string_view AName, TStringArray& AEffectiveRoles,
                            TStringArray& AEffectivePrivileges);
    void LockUser(std::u16string_view AName, TCVNDateTime AReleaseTime);
    void UnlockUser(std::u16string_view AName);
    void GetUserRoles(std::u16string_view AName, TStringArray& ARoles);
    // "Users": [ ... ] (the caller has opened the enclosing object).
    void GetUsers(TCVNJSONWriter& AWriter) { SaveToJSON(AWriter); }
    // Appends "user (User)" for each user, in the order of addition, that holds the role.
    void AddReferencingUsers(std::u16string_view ARoleName, TStringArray& ANames)
    {
        AddReferencingInstances(ARoleName, ANames);
    }

private:
    TCVNUser* NeedUser(std::u16string_view AName) { return static_cast<TCVNUser*>(NeedInstance(AName)); }
    template <class F> void ChangeUser(std::u16string_view AName, F AChange);

    TCVNClock FClock;
};
