// Users, their password history and granted roles, authentication with lockout and login window, and the user
// registry; the password hashing helpers and the local time texts of the messages.
#include "webserver/cvnusermgr.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "foundation/cvnsecret.h"

namespace {

constexpr std::u16string_view InvalidUserOrPassword = u"Invalid user or password";
constexpr std::u16string_view MaxAttemptsExceeded =
    u"The maximum number of invalid authentication attempts has been exceeded, and this user has been locked until %s";
constexpr std::u16string_view UserLockedUntil = u"This user has been locked until %s";
constexpr std::u16string_view AnonymousUserName = u"Anonymous";
// Separates the salt from the hash in the name of a history entry that keeps its salt (hexadecimal never holds it).
constexpr char16_t HistorySaltSeparator = u'$';

String TwoDigits(int AValue)
{
    return PadLeftZeros(IntegerToStr(AValue), 2);
}

int64_t FloorMod(int64_t AValue, int64_t ADivisor)
{
    const int64_t remainder = AValue % ADivisor;
    return remainder < 0 ? remainder + ADivisor : remainder;
}

} // namespace

// ---- Password text and hashes ---------------------------------------------------------------------------------------

String PasswordCodePageText(std::u16string_view AText)
{
    return AnsiToString(StringToAnsi(AText));
}

String HashPasswordText(std::u16string_view APassword, std::u16string_view ASalt, TCVNHashType AHashType)
{
    String text(ASalt);
    text += APassword;
    const std::string bytes = StringToAnsi(text);
    return ComputeHash(AHashType, bytes.data(), bytes.size());
}

String GeneratePasswordSaltText(int ALength)
{
    return GenerateRandom(ALength);
}

bool SamePasswordHash(std::u16string_view AHash, std::u16string_view AOtherHash)
{
    if (AHash.empty() || AOtherHash.empty() || AHash.size() != AOtherHash.size())
        return false;
    return CRYPTO_memcmp(AHash.data(), AOtherHash.data(), AHash.size() * sizeof(char16_t)) == 0;
}

// ---- Local date and time texts --------------------------------------------------------------------------------------

String FormatLocalDateTime(TCVNDateTime ALocal)
{
    int year, month, day, hour, minute, second, millisecond;
    DecodeMilliseconds(ALocal, year, month, day, hour, minute, second, millisecond);
    return PadLeftZeros(IntegerToStr(year), 4) + u"-" + TwoDigits(month) + u"-" + TwoDigits(day) + u" " +
           FormatLocalTime(ALocal);
}

String FormatLocalTime(TCVNDateTime ALocal)
{
    int year, month, day, hour, minute, second, millisecond;
    DecodeMilliseconds(ALocal, year, month, day, hour, minute, second, millisecond);
    return TwoDigits(hour) + u":" + TwoDigits(minute) + u":" + TwoDigits(second);
}

// ---- Password history and granted roles -----------------------------------------------------------------------------

TCVNUserPassword::TCVNUserPassword(TCVNObjectInstances* AInstances, std::u16string_view AName)
    : TCVNObjectInstance(AInstances, AName), FChangedOn(NowMilliseconds())
{
}

void TCVNUserPassword::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    if (auto* password = dynamic_cast<const TCVNUserPassword*>(&AInstance))
        FChangedOn = password->FChangedOn;
}

void TCVNUserPassword::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FChangedOn = AStream.ReadInt64();
}

void TCVNUserPassword::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteInt64(FChangedOn);
}

void TCVNUserPassword::SaveToJSON(TCVNJSONWriter& AWriter)
{
    AWriter.StringProperty(u"Name", SecretMask);
    AWriter.DateTimeProperty(u"ChangedOn", FChangedOn);
}

std::unique_ptr<TCVNObjectInstance> TCVNUserPasswords::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNUserPassword>(this, AName);
}

std::unique_ptr<TCVNObjectInstance> TCVNUserRoles::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNUserRole>(this, AName);
}

// ---- TCVNUser -------------------------------------------------------------------------------------------------------

TCVNUser::TCVNUser(TCVNObjectInstances* AInstances, std::u16string_view AName)
    : TCVNObjectInstance(AInstances, AName), FUserPasswords(std::make_unique<TCVNUserPasswords>(Manager())),
      FUserRoles(std::make_unique<TCVNUserRoles>(Manager()))
{
    FActive = false;
}

TCVNUser::~TCVNUser()
{
    FUserRoles.reset();
    FUserPasswords.reset();
}

TCVNUserManager* TCVNUser::UserManager() const
{
    return static_cast<TCVNUserManager*>(Manager());
}

void TCVNUser::ReleaseReferences()
{
    TStringArray names;
    GetRoles(names);
    // Every pin is given back even when one of them cannot be (a role that vanished from an inconsistent file).
    for (const String& name : names) {
        try {
            UserManager()->DereferenceGrantedRole(name);
        } catch (const Exception&) {
        }
    }
}

bool TCVNUser::References(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FUserRoles->Get(AName) != nullptr;
}

void TCVNUser::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    if (auto* user = dynamic_cast<const TCVNUser*>(&AInstance)) {
        FActive = user->FActive;
        FFullName = user->FFullName;
        FEmailAddress = user->FEmailAddress;
        FPasswordSalt = user->FPasswordSalt;
        FPasswordHash = user->FPasswordHash;
        FLoginStartTime = user->FLoginStartTime;
        FLoginEndTime = user->FLoginEndTime;
        FUserPasswords->Assign(*user->FUserPasswords);
        FUserRoles->Assign(*user->FUserRoles);
    }
}

void TCVNUser::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FFullName = AStream.ReadString();
    FEmailAddress = AStream.ReadString();
    FPasswordSalt = AStream.ReadString();
    FPasswordHash = AStream.ReadString();
    FLoginStartTime = AStream.ReadInt64();
    FLoginEndTime = AStream.ReadInt64();
    FUserPasswords->LoadFromStream(AStream, AVersion);
    FUserRoles->LoadFromStream(AStream, AVersion);
}

void TCVNUser::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FFullName);
    AStream.WriteString(FEmailAddress);
    AStream.WriteString(FPasswordSalt);
    AStream.WriteString(FPasswordHash);
    AStream.WriteInt64(FLoginStartTime);
    AStream.WriteInt64(FLoginEndTime);
    FUserPasswords->SaveToStream(AStream, AVersion);
    FUserRoles->SaveToStream(AStream, AVersion);
}

void TCVNUser::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"FullName", FFullName);
    AWriter.StringProperty(u"EmailAddress", FEmailAddress);
    AWriter.DateTimeProperty(u"LoginStartTime", FLoginStartTime);
    AWriter.DateTimeProperty(u"LoginEndTime", FLoginEndTime);
    AWriter.BooleanProperty(u"Locked", FLocked);
    AWriter.DateTimeProperty(u"LockReleaseTime", FLockReleaseTime);
    AWriter.PropertyName(u"Roles");
    FUserRoles->SaveToJSON(AWriter);
}

void TCVNUser::Update(std::u16string_view AFullName, std::u16string_view AEmailAddress, TCVNDateTime ALoginStartTime,
                      TCVNDateTime ALoginEndTime)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    FFullName = AFullName;
    FEmailAddress = AEmailAddress;
    FLoginStartTime = ALoginStartTime;
    FLoginEndTime = ALoginEndTime;
    Changed();
}

void TCVNUser::DoGrantRole(std::u16string_view AName)
{
    if (FUserRoles->Get(AName) != nullptr)
        return;
    UserManager()->ReferenceGrantedRole(AName);
    try {
        FUserRoles->Add(AName);
    } catch (...) {
        UserManager()->DereferenceGrantedRole(AName);
        throw;
    }
}

void TCVNUser::DoRevokeRole(std::u16string_view AName)
{
    if (FUserRoles->Get(AName) == nullptr)
        return;
    UserManager()->DereferenceGrantedRole(AName);
    FUserRoles->Remove(AName);
}

void TCVNUser::GrantRole(std::u16string_view AName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    DoGrantRole(AName);
}

void TCVNUser::RevokeRole(std::u16string_view AName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    DoRevokeRole(AName);
}

void TCVNUser::GrantRoles(const TStringArray& ANames)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    for (const String& name : ANames)
        DoGrantRole(name);
}

void TCVNUser::RevokeRoles(const TStringArray& ANames)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    for (const String& name : ANames)
        DoRevokeRole(name);
}

void TCVNUser::RaisePasswordError(std::u16string_view AMessage)
{
    throw Exception(u"Error setting password for %s %s (%s)",
                    {Instances()->TypeName(), Name(), String(AMessage)});
}

bool TCVNUser::PasswordInHistory(std::u16string_view APassword, std::u16string_view AHash)
{
    TCVNUserManager* manager = UserManager();
    for (int i = 0; i < FUserPasswords->Count(); ++i) {
        const String& entry = FUserPasswords->GetInstance(i)->Name();
        const size_t separator = entry.find(HistorySaltSeparator);
        if (separator != String::npos) {
            // An entry that kept its salt: the new password hashed with that salt.
            const String salt = entry.substr(0, separator);
            const std::u16string_view stored = std::u16string_view(entry).substr(separator + 1);
            if (SamePasswordHash(manager->HashPassword(APassword, salt), stored))
                return true;
        } else if (SamePasswordHash(UpperCase(AHash), UpperCase(entry))) {
            // An entry stored without its salt: only the new hash can be compared (as the history always did).
            return true;
        }
    }
    return false;
}

void TCVNUser::SetPassword(std::u16string_view APassword)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    TCVNUserManager* manager = UserManager();
    const String password = PasswordCodePageText(APassword);
    const String salt = PasswordCodePageText(manager->GeneratePasswordSalt());
    const String hash = manager->HashPassword(password, salt);
    if (PasswordInHistory(password, hash))
        RaisePasswordError(u"This password cannot be used, please use a different password");
    if (!FPasswordHash.empty()) {
        String entry = FPasswordSalt;
        if (!entry.empty())
            entry += HistorySaltSeparator;
        entry += FPasswordHash;
        auto* previous = static_cast<TCVNUserPassword*>(FUserPasswords->Get(entry));
        if (previous == nullptr)
            previous = static_cast<TCVNUserPassword*>(FUserPasswords->Add(entry));
        previous->SetChangedOn(manager->CurrentTime());
    }
    FPasswordSalt = salt;
    FPasswordHash = hash;
    Changed();
}

bool TCVNUser::CheckPassword(std::u16string_view APassword)
{
    String salt;
    String expected;
    {
        TCVNSpinReadGuard guard(InstanceLock());
        salt = FPasswordSalt;
        expected = FPasswordHash;
    }
    const String hash = UserManager()->HashPassword(PasswordCodePageText(APassword), PasswordCodePageText(salt));
    return SamePasswordHash(hash, expected);
}

void TCVNUser::Authenticate(std::u16string_view APassword)
{
    // The logins of one user take turns on a lock that sleeps, so that failed attempts are counted one after another
    // and a locked account checks no further password; the user's spin lock is held only while its fields are read
    // and updated, never while the password is hashed, so readers of the user (the effective access of a login that
    // succeeded) never spin through a hash.
    std::lock_guard<std::mutex> turn(FLoginLock);
    TCVNUserManager* manager = UserManager();
    const TCVNDateTime now = manager->CurrentTime();
    String salt;
    String expected;
    {
        TCVNSpinWriteGuard guard(InstanceLock());
        CheckLoginAllowed(now);
        salt = FPasswordSalt;
        expected = FPasswordHash;
    }
    const String hash = manager->HashPassword(PasswordCodePageText(APassword), PasswordCodePageText(salt));

    TCVNSpinWriteGuard guard(InstanceLock());
    if (SamePasswordHash(hash, expected)) {
        FInvalidAttempts = 0;
        return;
    }
    ++FInvalidAttempts;
    if (FInvalidAttempts > manager->GetMaxAuthenticationAttempts()) {
        FLocked = true;
        FLockReleaseTime = now + static_cast<int64_t>(manager->GetAuthenticationLockoutTime()) * 1000;
        const String until = FormatLocalDateTime(UTCToLocalMilliseconds(FLockReleaseTime));
        manager->RaiseAuthenticationError(Name(), FormatMessageParams(MaxAttemptsExceeded, {until}));
    }
    manager->RaiseAuthenticationError(Name(), InvalidUserOrPassword);
}

void TCVNUser::CheckLoginAllowed(TCVNDateTime ANow)
{
    TCVNUserManager* manager = UserManager();
    if (FLocked) {
        if (ANow < FLockReleaseTime) {
            const String until = FormatLocalDateTime(UTCToLocalMilliseconds(FLockReleaseTime));
            if (FInvalidAttempts > manager->GetMaxAuthenticationAttempts())
                manager->RaiseAuthenticationError(Name(), FormatMessageParams(MaxAttemptsExceeded, {until}));
            manager->RaiseAuthenticationError(Name(), FormatMessageParams(UserLockedUntil, {until}));
        }
        FLocked = false;
        FLockReleaseTime = 0;
    }

    // The local time of day on the zero day of the window, in whole seconds (the window's ends are whole seconds, so
    // a login during the last second of the window is allowed); both ends are allowed.
    const int64_t localTime = FloorMod(UTCToLocalMilliseconds(ANow), MillisecondsPerDay);
    const TCVNDateTime timeOfDay = UserDefaultLoginStartTime + localTime - FloorMod(localTime, 1000);
    if (timeOfDay < FLoginStartTime || timeOfDay > FLoginEndTime)
        manager->RaiseAuthenticationError(
            Name(), FormatMessageParams(u"Cannot login, the allowed login period is from %s to %s",
                                        {FormatLocalTime(FLoginStartTime), FormatLocalTime(FLoginEndTime)}));
}

void TCVNUser::GetEffectiveAccess(TStringArray& AEffectiveRoles, TStringArray& AEffectivePrivileges)
{
    TCVNSpinReadGuard guard(InstanceLock());
    TCVNUserManager* manager = UserManager();
    AEffectiveRoles.clear();
    AEffectivePrivileges.clear();
    for (int i = 0; i < FUserRoles->Count(); ++i) {
        const String& role = FUserRoles->GetInstance(i)->Name();
        if (manager->IsRoleActive(role)) {
            AEffectiveRoles.push_back(role);
            manager->AddRolePrivileges(role, AEffectivePrivileges);
        }
    }
    std::stable_sort(AEffectivePrivileges.begin(), AEffectivePrivileges.end(),
                     [](const String& A, const String& B) { return CompareText(A, B) < 0; });
    AEffectivePrivileges.erase(std::unique(AEffectivePrivileges.begin(), AEffectivePrivileges.end(),
                                           [](const String& A, const String& B) { return SameText(A, B); }),
                               AEffectivePrivileges.end());
}

void TCVNUser::Lock(TCVNDateTime AReleaseTime)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    FLocked = true;
    FLockReleaseTime = AReleaseTime;
}

void TCVNUser::Unlock()
{
    TCVNSpinWriteGuard guard(InstanceLock());
    if (!FLocked)
        UserManager()->RaiseAuthenticationError(Name(), u"This user was not locked");
    FLocked = false;
    FLockReleaseTime = 0;
}

void TCVNUser::GetRoles(TStringArray& ARoles)
{
    TCVNSpinReadGuard guard(InstanceLock());
    FUserRoles->GetNames(ARoles, false);
}

String TCVNUser::FullName()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FFullName;
}

String TCVNUser::EmailAddress()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FEmailAddress;
}

TCVNDateTime TCVNUser::LoginStartTime()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FLoginStartTime;
}

TCVNDateTime TCVNUser::LoginEndTime()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FLoginEndTime;
}

bool TCVNUser::Locked()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FLocked;
}

TCVNDateTime TCVNUser::LockReleaseTime()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FLockReleaseTime;
}

int32_t TCVNUser::InvalidAttempts()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FInvalidAttempts;
}

std::unique_ptr<TCVNObjectInstance> TCVNUsers::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNUser>(this, AName);
}

// ---- TCVNUserManager ------------------------------------------------------------------------------------------------

TCVNUserManager::TCVNUserManager() : FClock([] { return NowMilliseconds(); })
{
    SetInstances(TCVNUserManager::CreateInstances());
}

std::unique_ptr<TCVNObjectInstances> TCVNUserManager::CreateInstances()
{
    return std::make_unique<TCVNUsers>(this);
}

void TCVNUserManager::RaiseAuthenticationError(std::u16string_view AName, std::u16string_view AMessage)
{
    throw Exception(u"Authentication error for %s %s (%s)",
                    {Instances().TypeName(), String(AName), String(AMessage)});
}

template <class F> void TCVNUserManager::ChangeUser(std::u16string_view AName, F AChange)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NotifyAfter([&] { AChange(NeedUser(AName)); });
}

void TCVNUserManager::AddUser(std::u16string_view AName, std::u16string_view AFullName,
                              std::u16string_view AEmailAddress, TCVNDateTime ALoginStartTime,
                              TCVNDateTime ALoginEndTime)
{
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] {
        static_cast<TCVNUser*>(AddInstance(AName))->Update(AFullName, AEmailAddress, ALoginStartTime, ALoginEndTime);
    });
}

void TCVNUserManager::UpdateUser(std::u16string_view AName, std::u16string_view AFullName,
                                 std::u16string_view AEmailAddress, TCVNDateTime ALoginStartTime,
                                 TCVNDateTime ALoginEndTime)
{
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] { NeedUser(AName)->Update(AFullName, AEmailAddress, ALoginStartTime, ALoginEndTime); });
}

void TCVNUserManager::RemoveUser(std::u16string_view AName)
{
    RemoveNamedInstance(AName);
}

void TCVNUserManager::GrantUserRole(std::u16string_view AName, std::u16string_view ARole)
{
    ChangeUser(AName, [&](TCVNUser* AUser) { AUser->GrantRole(ARole); });
}

void TCVNUserManager::RevokeUserRole(std::u16string_view AName, std::u16string_view ARole)
{
    ChangeUser(AName, [&](TCVNUser* AUser) { AUser->RevokeRole(ARole); });
}

void TCVNUserManager::GrantUserRoles(std::u16string_view AName, const TStringArray& ARoles)
{
    ChangeUser(AName, [&](TCVNUser* AUser) { AUser->GrantRoles(ARoles); });
}

void TCVNUserManager::RevokeUserRoles(std::u16string_view AName, const TStringArray& ARoles)
{
    ChangeUser(AName, [&](TCVNUser* AUser) { AUser->RevokeRoles(ARoles); });
}

void TCVNUserManager::SetUserPassword(std::u16string_view AName, std::u16string_view APassword)
{
    ChangeUser(AName, [&](TCVNUser* AUser) { AUser->SetPassword(APassword); });
}

bool TCVNUserManager::CheckUserPassword(std::u16string_view AName, std::u16string_view APassword)
{
    TCVNSpinReadGuard guard(InstancesLock());
    return NeedUser(AName)->CheckPassword(APassword);
}

void TCVNUserManager::AuthenticateUser(std::u16string_view AName, std::u16string_view APassword,
                                       TStringArray& AEffectiveRoles, TStringArray& AEffectivePrivileges,
                                       String& AFullName)
{
    TCVNSpinReadGuard guard(InstancesLock());
    auto* user = static_cast<TCVNUser*>(GetInstance(AName.empty() ? AnonymousUserName : AName));
    if (user == nullptr || !user->Active())
        RaiseAuthenticationError(AName, InvalidUserOrPassword);
    user->Authenticate(APassword);
    user->GetEffectiveAccess(AEffectiveRoles, AEffectivePrivileges);
    AFullName = user->FullName();
}

void TCVNUserManager::GetEffectiveAccess(std::u16string_view AName, TStringArray& AEffectiveRoles,
                                         TStringArray& AEffectivePrivileges)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NeedUser(AName.empty() ? AnonymousUserName : AName)->GetEffectiveAccess(AEffectiveRoles, AEffectivePrivileges);
}

void TCVNUserManager::LockUser(std::u16string_view AName, TCVNDateTime AReleaseTime)
{
    ChangeUser(AName, [&](TCVNUser* AUser) { AUser->Lock(AReleaseTime); });
}

void TCVNUserManager::UnlockUser(std::u16string_view AName)
{
    ChangeUser(AName, [&](TCVNUser* AUser) { AUser->Unlock(); });
}

void TCVNUserManager::GetUserRoles(std::u16string_view AName, TStringArray& ARoles)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NeedUser(AName)->GetRoles(ARoles);
}
