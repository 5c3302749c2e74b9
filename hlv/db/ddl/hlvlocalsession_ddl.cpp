// Configuration-level statements of the local session: CREATE, ALTER, DROP and RENAME of databases, users and roles,
// GRANT and REVOKE of roles and of database and store privileges, and statement logging. Every change runs inside
// one update of the configuration file: a failure cancels the update, which reads the file again and so restores
// every object the statement changed.
#include <filesystem>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"

namespace hlv {

namespace {

// The three caller checks every configuration change makes, in their order.
void CheckChange(THLVLocalSessionManager& ASession, const String& AText, bool AAdministrator = true)
{
    // The order decides which refusal the caller sees: a session that is not logged in hears of
    // that before its rights or the read-only state are looked at.
    ASession.CheckLoggedIn(AText);
    // BeginAlterUser passes false when a user alters itself; the login and read-only checks still
    // apply then.
    if (AAdministrator)
        ASession.CheckAdministrator(AText);
    ASession.CheckReadOnly(AText);
}

// The new object joins its list; the list's own checks run first, while the object is still the caller's (a
// refused object would be freed by Add).
void AddNewObject(THLVConfigObjects& AList, THLVConfigObject* ANewObject)
{
    AList.CheckExists(ANewObject);
    // Validate comes before Add, so an invalid object never enters the list and CancelNewObject
    // still finds it outside and frees it.
    ANewObject->Validate();
    AList.Add(ANewObject);
}

// CREATE did not complete: the status text, the object freed unless it reached its list, the update cancelled.
void CancelNewObject(THLVLocalSessionManager& ASession, THLVConfigObjects& AList, THLVConfigObject* ANewObject)
{
    if (ANewObject != nullptr) {
        // The message reads the object, so it has to come before the delete. A null object means
        // there is nothing to report or free, but the update is still cancelled below.
        ASession.CreateStatusMessage(1, ANewObject);
        // An object found in the list belongs to the list. Deleting it here as well would free it
        // twice.
        if (AList.IndexOf(ANewObject) < 0)
            delete ANewObject;
    }
    ASession.ConfigManager()->CancelUpdate();
}

} // namespace

// ---- Paths ----------------------------------------------------------------------------------------------------------

String THLVLocalSessionManager::CanonicalDatabasePath(const String& APath)
{
    // An empty path stays empty. Joined to the configuration path it would turn into the
    // configuration folder itself, and DropStoreFiles relies on an empty result to do nothing.
    if (APath.empty())
        return APath;
    namespace fs = std::filesystem;
    fs::path path(StringToUTF8(APath));
    // A relative path counts from the configuration folder, not from the process's working
    // directory, so it means the same place however the program was started.
    if (path.is_relative())
        path = fs::path(StringToUTF8(FSettings->ConfigPath())) / path;
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // rest, which a folder not yet created needs. If it reports an error, the path is only tidied
    // as text, which removes "." and ".." without looking at the disk.
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (error)
        canonical = path.lexically_normal();
    String result = UTF8ToString(canonical.lexically_normal().string());
    // Trailing delimiters go so that equal folders compare equal. With the configuration in
    // /srv/cfg and no links, "x/../data/" becomes /srv/cfg/data/ and then /srv/cfg/data. The size
    // test keeps the root "/" from becoming empty.
    while (result.size() > 1 && result.back() == u'/')
        result.pop_back();
    return result;
}

// ---- Databases ------------------------------------------------------------------------------------------------------

THLVDatabaseContainer* THLVLocalSessionManager::BeginCreateDatabase(const String& ANewDatabaseName)
{
    CheckChange(*this, FormatText(u"CREATE DATABASE %s", {ANewDatabaseName}));
    // The guard covers this method only. Done() at the end leaves the update open for
    // EndCreateDatabase or CancelCreateDatabase to close, so each successful Begin must be
    // followed by one of the two.
    TUpdateGuard update(*FConfigManager);
    auto* database =
        static_cast<THLVDatabaseContainer*>(FConfig->Databases().GetNewObject(FCurrentUser));
    database->SetName(ANewDatabaseName);
    database->SetInternalName(ANewDatabaseName);
    // The phases of the status messages are the same for all statements here: 0 when the work
    // starts, 1 when it fails or is cancelled, 2 once the configuration update has ended.
    CreateStatusMessage(0, database);
    update.Done();
    return database;
}

// Finishes what BeginCreateDatabase started, after the caller has filled in the object. The path
// is made canonical before the list's checks and Validate see it. The default privileges are
// granted once the object is in the list, and EndUpdate comes last so that the grants belong to
// the same update.
void THLVLocalSessionManager::EndCreateDatabase(THLVDatabaseContainer* ANewDatabase)
{
    ANewDatabase->SetPath(CanonicalDatabasePath(ANewDatabase->Path()));
    AddNewObject(FConfig->Databases(), ANewDatabase);
    ANewDatabase->GrantDefaultPrivileges();
    FConfigManager->EndUpdate();
    CreateStatusMessage(2, ANewDatabase);
}

// Closes the update left open by BeginCreateDatabase. It also serves when EndCreateDatabase failed
// halfway, because CancelNewObject looks up whether the list already owns the object.
void THLVLocalSessionManager::CancelCreateDatabase(THLVDatabaseContainer* ANewDatabase)
{
    CancelNewObject(*this, FConfig->Databases(), ANewDatabase);
}

// Returns the configured object itself, not a copy. The caller puts its changes in a separate
// container, which EndAlterDatabase assigns to this one, so the configured object keeps its old
// values until then.
THLVDatabaseContainer* THLVLocalSessionManager::BeginAlterDatabase(const String& AExistingDatabaseName)
{
    CheckChange(*this, FormatText(u"ALTER DATABASE %s", {AExistingDatabaseName}));
    TUpdateGuard update(*FConfigManager);
    auto* database = static_cast<THLVDatabaseContainer*>(FConfig->Databases().FindByName(AExistingDatabaseName, true));
    // Declared after the lookup because it needs the object: an unknown name raises in FindByName
    // before any status is reported.
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        AlterStatusMessage(APhase, AObject);
    }, database);
    database->CheckSystemObject();
    status.Done();
    update.Done();
    return database;
}

// The copy's path is made canonical. When the database's folder exists and the path changes, the database is
// opened exclusively (nobody else may have it open) and its own files (catalog, lock file and every table's files)
// move with it to the new folder; a failure moves back what had moved.
void THLVLocalSessionManager::EndAlterDatabase(THLVDatabaseContainer* AExistingDatabase,
                                               THLVDatabaseContainer*& ANewDatabase)
{
    // Ownership of the copy moves here and the caller's pointer is cleared. If something below
    // throws, a following CancelAlterDatabase deletes a null pointer, which does nothing, instead
    // of freeing the copy twice.
    std::unique_ptr<THLVDatabaseContainer> copy(ANewDatabase);
    ANewDatabase = nullptr;
    copy->SetPath(CanonicalDatabasePath(copy->Path()));
    // Both a new folder and a switch between disk and memory count as a change, but files are
    // moved only when both the old and the new form are on disk, as the next condition checks.
    const bool pathChanged =
        copy->InMemory() != AExistingDatabase->InMemory() || !SameTextNoCase(copy->Path(), AExistingDatabase->Path());
    // The old folder has to be read from the manager now, because the manager is freed before the
    // files move.
    THLVLocalDatabaseManager* manager = GetDatabaseManager(AExistingDatabase);
    const String oldPath = manager->GetDatabasePath();
    if (pathChanged && !AExistingDatabase->InMemory() && !copy->InMemory() &&
        manager->FileManager()->PathExists(oldPath)) {
        manager->Open(ltExclusive);
        // The list is taken while the exclusive open holds. The catch closes the database again,
        // so a failure here does not leave it locked against others.
        std::vector<String> files;
        try {
            files = manager->OwnFileNames();
        } catch (...) {
            manager->Close(true);
            throw;
        }
        // The database is closed and its manager freed before the move, since both belong to the
        // old folder. GetDatabaseManager must be called again afterwards; the pointer held here is
        // no longer valid.
        manager->Close(true);
        FreeDatabaseManager(AExistingDatabase);
        String newPath = copy->Path();
        if (IsRelativePath(newPath))
            newPath = IncludeTrailingDelimiter(Settings().ConfigPath()) + newPath;
        // This call stands outside the try on purpose: when it fails, it has already renamed its
        // files back itself. The catch below deals only with failures after a complete move.
        MoveDatabaseFiles(oldPath, IncludeTrailingDelimiter(newPath), files);
        try {
            AExistingDatabase->Assign(*copy, false);
            FConfigManager->EndUpdate();
        } catch (...) {
            // The same move with the folders swapped. It creates the old folder again if the first
            // move removed it as empty, and skips listed files that did not exist in the first
            // place.
            MoveDatabaseFiles(IncludeTrailingDelimiter(newPath), oldPath, files);
            throw;
        }
    } else {
        // No files move here: the path is unchanged, one of the two forms is in memory, or the old
        // folder does not exist. The manager is still freed, so the next one is built from the new
        // settings.
        FreeDatabaseManager(AExistingDatabase);
        AExistingDatabase->Assign(*copy, false);
        FConfigManager->EndUpdate();
    }
    AlterStatusMessage(2, AExistingDatabase);
}

// The configured object was not changed by BeginAlterDatabase, so throwing the copy away is enough
// before the update is cancelled. A null existing object means Begin did not get as far as
// returning one: then the copy is left alone and no status is reported.
void THLVLocalSessionManager::CancelAlterDatabase(THLVDatabaseContainer* AExistingDatabase,
                                                  THLVDatabaseContainer*& ANewDatabase)
{
    if (AExistingDatabase != nullptr) {
        delete ANewDatabase;
        ANewDatabase = nullptr;
        AlterStatusMessage(1, AExistingDatabase);
    }
    FConfigManager->CancelUpdate();
}

// Each file renamed into the new folder (created when missing); the old folder goes when it is left empty. A
// failure renames back the files already moved before it raises.
void THLVLocalSessionManager::MoveDatabaseFiles(const String& AFromPath, const String& AToPath,
                                                const std::vector<String>& AFileNames)
{
    namespace fs = std::filesystem;
    const fs::path from(StringToUTF8(AFromPath));
    const fs::path to(StringToUTF8(AToPath));
    std::error_code error;
    // No error is set when the folder is already there, so moving into an existing folder is
    // allowed. Single files that are in the way are caught in the loop.
    fs::create_directories(to, error);
    if (error)
        RaiseError(HLV_ERROR_GENERAL, HLV_MSG_GENERAL,
                   {FormatText(u"Cannot create the folder %s (%s)", {AToPath, UTF8ToString(error.message())})});
    // Holds the files renamed so far. A file is added only after its rename succeeded, so the way
    // back touches nothing that this call did not move.
    std::vector<std::string> moved;
    for (const String& name : AFileNames) {
        const std::string file = StringToUTF8(name);
        // A listed file need not exist on disk. Treating a missing one as an error would undo the
        // whole move for nothing.
        if (!fs::exists(from / file))
            continue;
        // The target is tested first because a rename may silently replace an existing file, as it
        // does on POSIX systems. With a, b and c listed and b already present in the target, a is
        // moved, b sets the error, a is renamed back and c is never touched.
        if (fs::exists(to / file)) {
            error = std::make_error_code(std::errc::file_exists);
        } else
            fs::rename(from / file, to / file, error);
        if (error) {
            for (const std::string& back : moved) {
                // A separate error code keeps the first failure intact for the message below. The
                // way back goes on with the remaining files even if one of them cannot be renamed.
                std::error_code ignored;
                fs::rename(to / back, from / back, ignored);
            }
            RaiseError(HLV_ERROR_GENERAL, HLV_MSG_GENERAL,
                       {FormatText(u"Cannot move the file %s to %s (%s)",
                                   {UTF8ToString((from / file).string()), AToPath, UTF8ToString(error.message())})});
        }
        moved.push_back(file);
    }
    // remove deletes a folder only when it is empty, so files that are not the database's own keep
    // the old folder in place. The error is not looked at, because the move itself is complete.
    fs::remove(from, error);
}

// Deletes through the database's own manager first and takes the entry out of the configuration
// afterwards, so a refused exclusive open ends the statement while files and entry are still
// there. AKeepContents is handed on to the manager's Drop.
void THLVLocalSessionManager::DropDatabase(const String& ADatabaseName, bool AKeepContents)
{
    CheckChange(*this, FormatText(u"DROP DATABASE %s", {ADatabaseName}));
    TUpdateGuard update(*FConfigManager);
    auto* database = static_cast<THLVDatabaseContainer*>(FConfig->Databases().FindByName(ADatabaseName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        DropStatusMessage(APhase, AObject);
    }, database);
    // The system user may drop system databases; anyone else is stopped by CheckSystemObject. The
    // other DROP and RENAME statements here follow the same rule.
    if (!IsSystemUser())
        database->CheckSystemObject();
    THLVLocalDatabaseManager* manager = GetDatabaseManager(database);
    // Nobody may have the database open while its files go.
    manager->Open(ltExclusive);
    // The exclusive open served to show that nobody else is using the database. It is closed again
    // before Drop works on the files.
    manager->Close(true);
    manager->Drop(AKeepContents);
    // The manager goes before the container, because it was obtained for this container and must
    // not outlive it.
    FreeDatabaseManager(database);
    FConfig->Databases().Remove(database);
    // Remove only takes the object off the list, and ownership passes to this pointer. It lives
    // until the method returns, which keeps the object valid for the closing status message.
    std::unique_ptr<THLVDatabaseContainer> removed(database);
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    DropStatusMessage(2, database);
}

// Changes the two names and nothing else: the path stays as it is, so no file moves and the
// database need not be closed.
void THLVLocalSessionManager::RenameDatabase(const String& AExistingDatabaseName, const String& ANewDatabaseName)
{
    CheckChange(*this, FormatText(u"RENAME DATABASE %s TO %s", {AExistingDatabaseName, ANewDatabaseName}));
    TUpdateGuard update(*FConfigManager);
    auto* database =
        static_cast<THLVDatabaseContainer*>(FConfig->Databases().FindByName(AExistingDatabaseName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        RenameStatusMessage(APhase, AObject);
    }, database);
    if (!IsSystemUser())
        database->CheckSystemObject();
    // Runs before either name is set, so a refused new name leaves the object as it was.
    FConfig->Databases().CheckRename(database, ANewDatabaseName);
    database->SetName(ANewDatabaseName);
    database->SetInternalName(ANewDatabaseName);
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    RenameStatusMessage(2, database);
}

// ---- Users ----------------------------------------------------------------------------------------------------------

THLVUser* THLVLocalSessionManager::BeginCreateUser(const String& ANewUserName)
{
    CheckChange(*this, FormatText(u"CREATE USER %s", {ANewUserName}));
    TUpdateGuard update(*FConfigManager);
    auto* user = static_cast<THLVUser*>(FConfig->Users().GetNewObject());
    user->SetName(ANewUserName);
    // The slot is asked for while the configuration update is open, as part of the same change
    // that adds the user.
    user->SetLockSlot(FConfig->GetNewUserLockSlot());
    CreateStatusMessage(0, user);
    update.Done();
    return user;
}

// The public role is granted after the user has joined the list, so a refused user gets no grant.
// RefreshAuthorizations follows so that the new name can be found among the authorizations, where
// ChangePrivilege looks for its grantee.
void THLVLocalSessionManager::EndCreateUser(THLVUser* ANewUser)
{
    AddNewObject(FConfig->Users(), ANewUser);
    ANewUser->GrantRole(FCurrentUser, FConfig->PublicRole());
    FConfig->RefreshAuthorizations();
    FConfigManager->EndUpdate();
    CreateStatusMessage(2, ANewUser);
}

void THLVLocalSessionManager::CancelCreateUser(THLVUser* ANewUser)
{
    CancelNewObject(*this, FConfig->Users(), ANewUser);
}

// A user may alter itself (its password, say) without being an administrator; no lock is taken then.
THLVUser* THLVLocalSessionManager::BeginAlterUser(const String& AExistingUserName)
{
    const String text = FormatText(u"ALTER USER %s", {AExistingUserName});
    // Names are compared without regard to case, so "ann" may alter "Ann". Without a current user
    // this is false and the administrator check applies.
    const bool self = FCurrentUser != nullptr && SameTextNoCase(FCurrentUser->GetName(), AExistingUserName);
    CheckChange(*this, text, !self);
    TUpdateGuard update(*FConfigManager);
    THLVUser* user = nullptr;
    // Written out instead of a status guard because the lookup lies inside the try: user is still
    // null when the name is unknown, and then no failure is reported for it.
    try {
        user = static_cast<THLVUser*>(FConfig->Users().FindByName(AExistingUserName, true));
        AlterStatusMessage(0, user);
        user->CheckSystemObject();
        // The lock is the last step that can fail, so the catch has none to release. On success it
        // stays held until EndAlterUser or CancelAlterUser.
        if (user != FCurrentUser)
            FLockManager->LockObject(user, ltExclusive, -1);
    } catch (...) {
        if (user != nullptr)
            AlterStatusMessage(1, user);
        throw;
    }
    update.Done();
    return user;
}

void THLVLocalSessionManager::EndAlterUser(THLVUser* AExistingUser)
{
    // Must mirror the condition in BeginAlterUser: a user altering itself took no lock, so there
    // is none to give back.
    if (AExistingUser != FCurrentUser)
        FLockManager->UnlockObject(AExistingUser, ltExclusive);
    FConfigManager->EndUpdate();
    AlterStatusMessage(2, AExistingUser);
}

// Also called after a failed EndAlterUser, when the lock may already have been released. The user
// object was changed in place, so its old values come back only through CancelUpdate.
void THLVLocalSessionManager::CancelAlterUser(THLVUser* AExistingUser)
{
    if (AExistingUser != nullptr) {
        if (AExistingUser != FCurrentUser) {
            // A failure to unlock is swallowed on purpose: it must not keep the status message and
            // CancelUpdate from running, or the configuration would stay in an open update.
            try {
                FLockManager->UnlockObject(AExistingUser, ltExclusive);
            } catch (...) {
            }
        }
        AlterStatusMessage(1, AExistingUser);
    }
    FConfigManager->CancelUpdate();
}

void THLVLocalSessionManager::DropUser(const String& AUserName)
{
    CheckChange(*this, FormatText(u"DROP USER %s", {AUserName}));
    TUpdateGuard update(*FConfigManager);
    auto* user = static_cast<THLVUser*>(FConfig->Users().FindByName(AUserName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        DropStatusMessage(APhase, AObject);
    }, user);
    if (!IsSystemUser())
        user->CheckSystemObject();
    // The session goes on using FCurrentUser after the statement, so dropping that object would
    // leave it pointing at a freed user.
    if (user == FCurrentUser)
        RaiseError(HLV_ERROR_GENERAL, HLV_MSG_GENERAL, {u"A user cannot drop itself"});
    {
        // The lock covers only the clean-up of references and ends with this block, before the
        // user leaves the list and is freed. A lock guard that lived longer would have to unlock
        // an object that no longer exists.
        THLVObjectLockGuard exclusive(*FLockManager, user, ltExclusive);
        user->DropDependents();
        user->DropDependencies();
        // Comes after the two drops, so it judges only the dependencies they left behind.
        user->CheckDependencies(u"dropped");
        DropCatalogReferences(user);
    }
    FConfig->Users().Remove(user);
    std::unique_ptr<THLVUser> removed(user);
    // Needed after the removal; otherwise the dropped user could still be found among the
    // authorizations.
    FConfig->RefreshAuthorizations();
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    DropStatusMessage(2, user);
}

void THLVLocalSessionManager::RenameUser(const String& AExistingUserName, const String& ANewUserName)
{
    CheckChange(*this, FormatText(u"RENAME USER %s TO %s", {AExistingUserName, ANewUserName}));
    TUpdateGuard update(*FConfigManager);
    auto* user = static_cast<THLVUser*>(FConfig->Users().FindByName(AExistingUserName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        RenameStatusMessage(APhase, AObject);
    }, user);
    if (!IsSystemUser())
        user->CheckSystemObject();
    // Checked before the lock and before any dependent object is touched, so that a name already
    // in use costs nothing to refuse.
    FConfig->Users().CheckRename(user, ANewUserName);
    {
        THLVObjectLockGuard exclusive(*FLockManager, user, ltExclusive);
        // Dependents and dependencies get the new name first and the user itself last, so the old
        // name is still on the user while they are being changed.
        user->RenameDependents(ANewUserName);
        user->AlterDependencies(ANewUserName);
        user->SetName(ANewUserName);
    }
    FConfig->RefreshAuthorizations();
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    RenameStatusMessage(2, user);
    // The renamed user may be the one logged in to this session, so the session's own idea of its
    // name is renewed, but only after the change has been saved.
    RefreshCurrentUserName();
}

// Privileges inside a database's catalog name their grantee, so a user or role made again under a dropped one's name
// would take over what was granted to the old one. Each database's catalog therefore drops what refers to it: its
// privileges go, the privileges it granted become grants by the system user, and what it owned passes to the system
// user. A database whose folder is gone has no catalog to change; any other failure fails the DROP.
void THLVLocalSessionManager::DropCatalogReferences(THLVAuthorization* AAuthorization)
{
    THLVDatabaseContainers& databases = FConfig->Databases();
    for (int32_t i = 0; i < databases.Count(); ++i) {
        auto* database = static_cast<THLVDatabaseContainer*>(databases.Objects(i));
        // Both kinds are passed over: their catalogs are not opened for this change.
        if (database->SystemObject() || database->Temporary())
            continue;
        THLVLocalDatabaseManager* manager = GetDatabaseManager(database);
        std::error_code error;
        if (!std::filesystem::is_directory(StringToUTF8(manager->GetDatabasePath()), error))
            continue;
        // Each database gets a catalog update of its own. It is ended on both ways out, with 1
        // after a failure and 0 after success, and the failure is then raised again to stop the
        // DROP.
        BeginUpdateCatalog(database);
        try {
            for (int32_t s = 0; s < manager->Catalog()->Schemas().Count(); ++s) {
                auto* schema = static_cast<THLVSchema*>(manager->Catalog()->Schemas().Objects(s));
                // The schema's own references and those of the four kinds of objects in it are
                // handled separately. A new kind of object that carries privileges or an owner
                // needs its own line here.
                schema->DropReference(AAuthorization);
                schema->Tables().DropReference(AAuthorization);
                schema->Views().DropReference(AAuthorization);
                schema->Procedures().DropReference(AAuthorization);
                schema->Functions().DropReference(AAuthorization);
            }
        } catch (...) {
            EndUpdateCatalog(database, 1);
            throw;
        }
        EndUpdateCatalog(database, 0);
    }
}

// ---- Roles ----------------------------------------------------------------------------------------------------------

THLVRole* THLVLocalSessionManager::BeginCreateRole(const String& ANewRoleName)
{
    CheckChange(*this, FormatText(u"CREATE ROLE %s", {ANewRoleName}));
    TUpdateGuard update(*FConfigManager);
    auto* role = static_cast<THLVRole*>(FConfig->Roles().GetNewObject());
    role->SetName(ANewRoleName);
    CreateStatusMessage(0, role);
    update.Done();
    return role;
}

void THLVLocalSessionManager::EndCreateRole(THLVRole* ANewRole)
{
    AddNewObject(FConfig->Roles(), ANewRole);
    FConfig->RefreshAuthorizations();
    FConfigManager->EndUpdate();
    CreateStatusMessage(2, ANewRole);
}

void THLVLocalSessionManager::CancelCreateRole(THLVRole* ANewRole)
{
    CancelNewObject(*this, FConfig->Roles(), ANewRole);
}

// Takes no lock on the role, unlike BeginAlterUser, so EndAlterRole and CancelAlterRole have none
// to release.
THLVRole* THLVLocalSessionManager::BeginAlterRole(const String& AExistingRoleName)
{
    CheckChange(*this, FormatText(u"ALTER ROLE %s", {AExistingRoleName}));
    TUpdateGuard update(*FConfigManager);
    auto* role = static_cast<THLVRole*>(FConfig->Roles().FindByName(AExistingRoleName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        AlterStatusMessage(APhase, AObject);
    }, role);
    role->CheckSystemObject();
    status.Done();
    update.Done();
    return role;
}

void THLVLocalSessionManager::EndAlterRole(THLVRole* AExistingRole)
{
    FConfigManager->EndUpdate();
    AlterStatusMessage(2, AExistingRole);
}

void THLVLocalSessionManager::CancelAlterRole(THLVRole* AExistingRole)
{
    if (AExistingRole != nullptr)
        AlterStatusMessage(1, AExistingRole);
    FConfigManager->CancelUpdate();
}

void THLVLocalSessionManager::DropRole(const String& ARoleName)
{
    CheckChange(*this, FormatText(u"DROP ROLE %s", {ARoleName}));
    TUpdateGuard update(*FConfigManager);
    auto* role = static_cast<THLVRole*>(FConfig->Roles().FindByName(ARoleName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        DropStatusMessage(APhase, AObject);
    }, role);
    if (!IsSystemUser())
        role->CheckSystemObject();
    // The role's dependents and its grants to users have to go before CheckDependencies, which
    // would otherwise be judging links that this statement removes anyway.
    role->DropDependents();
    // Its grants to users go with it.
    for (int32_t i = 0; i < FConfig->Users().Count(); ++i)
        FConfig->Users().GetUser(i)->RevokeRole(role);
    role->DropDependencies();
    role->CheckDependencies(u"dropped");
    DropCatalogReferences(role);
    FConfig->Roles().Remove(role);
    std::unique_ptr<THLVRole> removed(role);
    FConfig->RefreshAuthorizations();
    // Announced only when role grants changed, here by the revocations above and in ChangeRole by
    // the statement itself. A plain rename does not call it.
    FConfig->RoleGrantsChanged();
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    DropStatusMessage(2, role);
}

void THLVLocalSessionManager::RenameRole(const String& AExistingRoleName, const String& ANewRoleName)
{
    CheckChange(*this, FormatText(u"RENAME ROLE %s TO %s", {AExistingRoleName, ANewRoleName}));
    TUpdateGuard update(*FConfigManager);
    auto* role = static_cast<THLVRole*>(FConfig->Roles().FindByName(AExistingRoleName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        RenameStatusMessage(APhase, AObject);
    }, role);
    if (!IsSystemUser())
        role->CheckSystemObject();
    FConfig->Roles().CheckRename(role, ANewRoleName);
    // The same order as in RenameUser: first the objects that refer to the role, then the role's
    // own name, then the refresh of the authorizations.
    role->RenameDependents(ANewRoleName);
    role->AlterDependencies(ANewRoleName);
    role->SetName(ANewRoleName);
    FConfig->RefreshAuthorizations();
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    RenameStatusMessage(2, role);
}

// ---- Stores ---------------------------------------------------------------------------------------------------------

THLVStore* THLVLocalSessionManager::BeginCreateStore(const String& ANewStoreName)
{
    CheckChange(*this, FormatText(u"CREATE STORE %s", {ANewStoreName}));
    TUpdateGuard update(*FConfigManager);
    auto* store = static_cast<THLVStore*>(FConfig->Stores().GetNewObject(nullptr));
    store->SetName(ANewStoreName);
    store->SetInternalName(ANewStoreName);
    store->SetLockSlot(FConfig->GetNewStoreLockSlot());
    CreateStatusMessage(0, store);
    update.Done();
    return store;
}

// A local store's folder is made canonical like a database's.
void THLVLocalSessionManager::EndCreateStore(THLVStore* ANewStore)
{
    if (ANewStore->StoreType() == 1)
        ANewStore->SetPath(CanonicalDatabasePath(ANewStore->Path()));
    AddNewObject(FConfig->Stores(), ANewStore);
    ANewStore->GrantDefaultPrivileges();
    FConfigManager->EndUpdate();
    CreateStatusMessage(2, ANewStore);
}

void THLVLocalSessionManager::CancelCreateStore(THLVStore* ANewStore)
{
    CancelNewObject(*this, FConfig->Stores(), ANewStore);
}

THLVStore* THLVLocalSessionManager::BeginAlterStore(const String& AExistingStoreName)
{
    CheckChange(*this, FormatText(u"ALTER STORE %s", {AExistingStoreName}));
    TUpdateGuard update(*FConfigManager);
    auto* store = static_cast<THLVStore*>(FConfig->Stores().FindByName(AExistingStoreName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        AlterStatusMessage(APhase, AObject);
    }, store);
    // The exclusive lock stays held after the return, until EndAlterStore or CancelAlterStore
    // releases it.
    FLockManager->LockObject(store, ltExclusive, -1);
    status.Done();
    update.Done();
    return store;
}

void THLVLocalSessionManager::EndAlterStore(THLVStore* AExistingStore)
{
    // Only type 1 has a folder path to make canonical; the path of another type is left as the
    // caller set it. The check is repeated here because the statement may have changed the type or
    // the path.
    if (AExistingStore->StoreType() == 1)
        AExistingStore->SetPath(CanonicalDatabasePath(AExistingStore->Path()));
    FLockManager->UnlockObject(AExistingStore, ltExclusive);
    FConfigManager->EndUpdate();
    AlterStatusMessage(2, AExistingStore);
}

void THLVLocalSessionManager::CancelAlterStore(THLVStore* AExistingStore)
{
    if (AExistingStore != nullptr) {
        // As in CancelAlterUser, a lock that EndAlterStore has already released must not stop the
        // message and the cancel.
        try {
            FLockManager->UnlockObject(AExistingStore, ltExclusive);
        } catch (...) {
        }
        AlterStatusMessage(1, AExistingStore);
    }
    FConfigManager->CancelUpdate();
}

// Without KEEP CONTENTS the store's files would go with it: that needs the store manager, so until it exists such
// a DROP is refused and nothing is lost.
void THLVLocalSessionManager::DropStore(const String& AStoreName, bool AKeepContents)
{
    CheckChange(*this, FormatText(u"DROP STORE %s", {AStoreName}));
    TUpdateGuard update(*FConfigManager);
    auto* store = static_cast<THLVStore*>(FConfig->Stores().FindByName(AStoreName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        DropStatusMessage(APhase, AObject);
    }, store);
    if (!IsSystemUser())
        store->CheckSystemObject();
    // Files are deleted for stores of type 1 only, on disk here and in memory in the next block.
    // With AKeepContents, or for another type, just the configuration entry goes. Each block holds
    // the exclusive lock while deleting and releases it before the store is freed.
    if (!AKeepContents && store->StoreType() == 1 && !store->InMemory()) {
        THLVObjectLockGuard exclusive(*FLockManager, store, ltExclusive);
        DropStoreFiles(*store);
    }
    if (!AKeepContents && store->StoreType() == 1 && store->InMemory()) {
        THLVObjectLockGuard exclusive(*FLockManager, store, ltExclusive);
        DropMemoryStoreFiles(*EngineManager(), *store);
    }
    FConfig->Stores().Remove(store);
    std::unique_ptr<THLVStore> removed(store);
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    DropStatusMessage(2, store);
}

// The files of a local store's folder and the folder itself. A folder that holds the configuration or a database, or
// lies inside a database's, keeps everything; only the store's own files go, never those of folders below it.
void THLVLocalSessionManager::DropStoreFiles(THLVStore& AStore)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(StringToUTF8(CanonicalDatabasePath(AStore.Path())));
    std::error_code error;
    // An empty path or a missing folder has nothing to delete, and the DROP goes on and removes
    // the entry.
    if (folder.empty() || !fs::is_directory(folder, error))
        return;
    // Compares folder by folder, not as text: /srv/db/a lies within /srv/db because its first
    // parts are equal, while /srv/db2 does not, although the text begins the same. Equal paths
    // count as within. Both sides must come from CanonicalDatabasePath, since a trailing delimiter
    // would add an empty last part and spoil the match.
    const auto within = [](const fs::path& AInner, const fs::path& AOuter) {
        auto outer = AOuter.begin();
        for (auto inner = AInner.begin(); outer != AOuter.end(); ++inner, ++outer)
            if (inner == AInner.end() || *inner != *outer)
                return false;
        return true;
    };
    // The configuration folder may hold store folders; a database folder holds none.
    bool refused = within(fs::path(StringToUTF8(CanonicalDatabasePath(FSettings->ConfigPath()))), folder);
    // On-disk databases are tested in both directions, so a store folder above, below or equal to
    // a database's folder is refused. The loop ends at the first hit.
    for (int32_t i = 0; i < FConfig->Databases().Count() && !refused; ++i)
        if (auto* database = dynamic_cast<THLVDatabaseContainer*>(FConfig->Databases().Objects(i));
            database != nullptr && !database->InMemory() && !database->Path().empty()) {
            const fs::path other(StringToUTF8(CanonicalDatabasePath(database->Path())));
            refused = within(folder, other) || within(other, folder);
        }
    if (refused)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The folder of the store %s holds the configuration or a database: drop the "
                                   u"store with KEEP CONTENTS",
                                   {AStore.GetName()})});
    // Goes through this one level only and passes over entries that are not regular files. The
    // first file that cannot be deleted raises, and files deleted before it stay deleted.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && !fs::remove(entry.path(), error))
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The file %s of the store %s could not be deleted (%s)",
                                   {UTF8ToString(entry.path().string()), AStore.GetName(),
                                    UTF8ToString(error.message())})});
    // A folder that still holds folders of its own stays.
    fs::remove(folder, error);
}

// Sets the collation whose name GetInformationCollationName reports. An empty name turns that off
// again, and ANSI and UNI are accepted without a lookup and keep the id 0.
void THLVLocalSessionManager::SetInformationCollation(const String& ACollationName)
{
    THLVConfigReadGuard read(*FConfigManager);
    int32_t id = 0;
    if (!ACollationName.empty() && !SameTextNoCase(ACollationName, u"ANSI") && !SameTextNoCase(ACollationName, u"UNI")) {
        // The name is split only to get its base part for the lookup. The four flags are not kept,
        // because GetInformationCollationName takes the flags from the collation it is asked
        // about. An unknown base raises before either field changes.
        String base;
        bool caseInsensitive = false, accentInsensitive = false, kanaInsensitive = false, widthInsensitive = false;
        ParseCollationName(ACollationName, base, caseInsensitive, accentInsensitive, kanaInsensitive,
                           widthInsensitive);
        id = FConfig->Collations().FindByName(base, true)->ID();
    }
    FInformationCollationID = id;
    FInformationCollation = ACollationName;
    SetStatusMessage(u"information collation");
}

// Combines two sources: the base collation comes from the session setting, the flags from AID. A
// column's insensitivity therefore still shows in the name even though its base collation is
// replaced.
String THLVLocalSessionManager::GetInformationCollationName(int32_t AID)
{
    if (FInformationCollation.empty())
        return GetCollationName(AID);
    int32_t value = FInformationCollationID;
    CopyCollationFlags(AID, value);
    // The session's own character set applies unless the setting was one of the two special names,
    // which force 0 for ANSI and 1 for UNI.
    int32_t characterSet = GetCharacterSet();
    if (SameTextNoCase(FInformationCollation, u"ANSI"))
        characterSet = 0;
    else if (SameTextNoCase(FInformationCollation, u"UNI"))
        characterSet = 1;
    return THLVEnvironment::Instance().GetCollationName(value, characterSet);
}

void THLVLocalSessionManager::RenameStore(const String& AExistingStoreName, const String& ANewStoreName)
{
    CheckChange(*this, FormatText(u"RENAME STORE %s TO %s", {AExistingStoreName, ANewStoreName}));
    TUpdateGuard update(*FConfigManager);
    auto* store = static_cast<THLVStore*>(FConfig->Stores().FindByName(AExistingStoreName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        RenameStatusMessage(APhase, AObject);
    }, store);
    if (!IsSystemUser())
        store->CheckSystemObject();
    FConfig->Stores().CheckRename(store, ANewStoreName);
    store->SetName(ANewStoreName);
    store->SetInternalName(ANewStoreName);
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    RenameStatusMessage(2, store);
}

void THLVLocalSessionManager::SetSessionStore(THLVSessionStoreKind AKind, const String& AStoreName)
{
    THLVConfigReadGuard read(*FConfigManager);
    String name = AStoreName;
    if (!name.empty()) {
        // An ordinary user's lookup takes the user along. For the system user, or with no current
        // user, the qualified call picks the base list's lookup, which goes by name alone.
        THLVUser* user = IsSystemUser() ? nullptr : FCurrentUser;
        auto* store = static_cast<THLVStore*>(
            user != nullptr ? FConfig->Stores().FindByName(AStoreName, user, true)
                            : FConfig->Stores().THLVConfigObjects::FindByName(AStoreName, true));
        // Keeps the name as the store itself spells it, not as the caller typed it. An empty name
        // skips the lookup and clears the setting.
        name = store->GetName();
    }
    FSessionStores[AKind] = name;
    // Indexed by AKind, so the order of the texts has to follow the values of
    // THLVSessionStoreKind. A new kind needs a text here too.
    static const char16_t* const Settings[] = {u"backups store", u"files store", u"updates store"};
    SetStatusMessage(Settings[AKind]);
}

// ---- GRANT and REVOKE -----------------------------------------------------------------------------------------------

void THLVLocalSessionManager::ChangeRole(bool AGrant, const String& AUserName, const String& ARoleName)
{
    // Both texts take the role first: role Sales and user Ann give "GRANT Sales TO Ann" or "REVOKE
    // Sales FROM Ann".
    CheckChange(*this, FormatText(AGrant ? u"GRANT %s TO %s" : u"REVOKE %s FROM %s", {ARoleName, AUserName}));
    TUpdateGuard update(*FConfigManager);
    auto* user = static_cast<THLVUser*>(FConfig->Users().FindByName(AUserName, true));
    if (!IsSystemUser())
        user->CheckSystemObject();
    auto* role = static_cast<THLVRole*>(FConfig->Roles().FindByName(ARoleName, true));
    if (AGrant)
        GrantRoleStatusMessage(0, user, role);
    else
        RevokeRoleStatusMessage(0, user, role);
    // The messages name two objects, the user and the role, while the status guard used elsewhere
    // carries one, so the failure message is sent by hand and the error raised again.
    try {
        if (AGrant)
            user->GrantRole(FCurrentUser, role);
        else
            user->RevokeRole(role);
        FConfig->RoleGrantsChanged();
        FConfigManager->EndUpdate();
    } catch (...) {
        if (AGrant)
            GrantRoleStatusMessage(1, user, role);
        else
            RevokeRoleStatusMessage(1, user, role);
        throw;
    }
    update.Done();
    if (AGrant)
        GrantRoleStatusMessage(2, user, role);
    else
        RevokeRoleStatusMessage(2, user, role);
}

void THLVLocalSessionManager::ChangePrivilege(bool AGrant, const String& AAuthorizationName,
                                              const String& AObjectName, THLVPrivilegedConfigObjectType AObjectType,
                                              int32_t APrivilege)
{
    // Taken once at the start, since the statement text and each status message need it. The
    // report function below holds a reference to it, so it must be declared before the status
    // guard.
    const String privilegeName = GetPrivilegeName(APrivilege);
    CheckChange(*this, FormatText(AGrant ? u"GRANT %s ON %s TO %s" : u"REVOKE %s ON %s FROM %s",
                                  {privilegeName, AObjectName, AAuthorizationName}));
    TUpdateGuard update(*FConfigManager);
    // The grantee is looked up among the authorizations, so the same statement serves users and
    // roles.
    auto* grantee = static_cast<THLVAuthorization*>(FConfig->Authorizations().FindByName(AAuthorizationName, true));
    // Any type other than otDatabase is taken to be a store.
    THLVConfigObjects& list = AObjectType == otDatabase ? static_cast<THLVConfigObjects&>(FConfig->Databases())
                                                                  : static_cast<THLVConfigObjects&>(FConfig->Stores());
    auto* object = static_cast<THLVPrivilegedConfigObject*>(list.FindByName(AObjectName, true));
    // Shared by the status guard and the closing message, so that a failed GRANT is never reported
    // as a REVOKE or the other way round.
    const auto report = [this, AGrant, &privilegeName](int32_t APhase, THLVConfigObject* AObject) {
        if (AGrant)
            GrantPrivilegeStatusMessage(APhase, AObject, privilegeName);
        else
            RevokePrivilegeStatusMessage(APhase, AObject, privilegeName);
    };
    auto status = MakeStatusGuard(report, object);
    if (!IsSystemUser())
        object->CheckSystemObject();
    if (AGrant) {
        // The value for all privileges has methods of its own and is not passed on as if it were a
        // single privilege.
        if (APrivilege == HLV_PRIVILEGE_ALL)
            object->GrantAllPrivileges(FCurrentUser, grantee);
        else
            object->GrantPrivilege(FCurrentUser, grantee, APrivilege);
    } else {
        if (APrivilege == HLV_PRIVILEGE_ALL)
            object->RevokeAllPrivileges(grantee);
        else
            object->RevokePrivilege(grantee, APrivilege);
    }
    FConfigManager->EndUpdate();
    update.Done();
    status.Done();
    report(2, object);
}

// ---- Statement logging ----------------------------------------------------------------------------------------------

void THLVLocalSessionManager::EnableStatementLogging(int32_t AMinStatementExecutionTime, int32_t AMaxLoggedStatements)
{
    const String text = u"ENABLE STATEMENT LOGGING";
    CheckLoggedIn(text);
    CheckAdministrator(text);
    // These are settings of the engine manager, not of the configuration file. There is therefore
    // no update to open or cancel, and no read-only check.
    THLVEngineManagerSettings& settings = EngineManager()->Settings();
    settings.SetStatementLogging(true);
    // -1 leaves the present value alone, here and for the maximum below. Another value is stored a
    // thousandfold: 5 becomes 5000.
    if (AMinStatementExecutionTime != -1)
        settings.SetMinStatementExecutionTime(AMinStatementExecutionTime * 1000);
    if (AMaxLoggedStatements != -1)
        settings.SetMaxLoggedStatements(AMaxLoggedStatements);
    StatusMessage(u"Statement logging enabled", true);
}

void THLVLocalSessionManager::DisableStatementLogging()
{
    const String text = u"DISABLE STATEMENT LOGGING";
    CheckLoggedIn(text);
    CheckAdministrator(text);
    // Only the switch is turned off. The minimum time and the maximum count stay, so enabling
    // again with -1 for both continues with them.
    EngineManager()->Settings().SetStatementLogging(false);
    StatusMessage(u"Statement logging disabled", true);
}

} // namespace hlv
