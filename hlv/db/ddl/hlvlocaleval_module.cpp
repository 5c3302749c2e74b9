// External modules by SQL: CREATE, ALTER, DROP and RENAME of modules, text filters, word generators and migrators
// (administrators only), EXTERNAL NAME routines and MIGRATE DATABASE. A module's path must lie inside the allowed
// module folders when the process names any; its library is loaded only when something uses the module, and the
// session holds the module shared meanwhile.
#include <climits>
#include <cstring>
#include <optional>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/modules/hlvmodule.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "hlv/catalog/hlvroutine.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// What a module may ask of the session through its callback. Texts are bytes of the configuration's character set
// (ANSI or UTF-16): paths are copied without a terminating zero, messages arrive zero-terminated.
void AnswerModuleCallback(THLVLocalSessionManager& ASession, int32_t ACallbackID, uintptr_t AData, int32_t& ADataSize)
{
    // Character set 1 means UTF-16 and every other value takes the ANSI path. The one flag governs
    // both directions: how paths are written out and how messages are read in.
    const bool unicode = ASession.Config()->CharacterSet() == 1;
    const auto givePath = [&](const String& APath) {
        // The converted text is kept in a local because bytes points into it until the copy below
        // is done. Sizes are in bytes, so a path of 10 characters counts as 20 in UTF-16.
        const std::string ansi = unicode ? std::string() : MapStringToAnsi(APath, 0);
        const void* bytes = unicode ? static_cast<const void*>(APath.data()) : ansi.data();
        const size_t size = unicode ? APath.size() * sizeof(char16_t) : ansi.size();
        // ADataSize is a signed 32-bit count, so a larger size could not be expressed in it; the
        // request is then left unanswered.
        if (size > static_cast<size_t>(INT32_MAX))
            return;
        // A module asks twice: with address 0 it learns the size in bytes, then it passes a buffer
        // with the capacity in ADataSize. A buffer that is too small gets nothing, not a cut path,
        // and ADataSize stays as it was passed.
        if (AData == 0)
            ADataSize = static_cast<int32_t>(size);
        else if (ADataSize >= 0 && size <= static_cast<size_t>(ADataSize))
            std::memcpy(reinterpret_cast<void*>(AData), bytes, size);
    };
    // A message of at most 64 KiB characters: a text without its zero is cut there.
    const auto message = [&]() -> String {
        // The limit counts units of the character set in use, so a UTF-16 message may span 131072
        // bytes.
        constexpr size_t limit = 65536;
        if (AData == 0)
            return {};
        if (unicode) {
            const auto* units = reinterpret_cast<const char16_t*>(AData);
            size_t n = 0;
            // The bound is tested before the unit is read, so a text without a zero is read no
            // further than unit 65535.
            while (n < limit && units[n] != 0)
                ++n;
            return String(units, n);
        }
        const auto* chars = reinterpret_cast<const char*>(AData);
        size_t n = 0;
        while (n < limit && chars[n] != 0)
            ++n;
        // The length is passed explicitly because a text cut at the limit has no terminating zero
        // to find.
        return MapStringToUnicode(std::string_view(chars, n), 0);
    };
    // An unknown identifier leaves both the data and ADataSize untouched.
    switch (ACallbackID) {
    case 1: givePath(ASession.EngineSettings().ConfigPath()); break;
    case 2: givePath(ASession.EngineSettings().TempTablesPath()); break;
    // Here AData is the progress number itself, not an address. The answer goes back through
    // ADataSize: 1 when SetProgress returns true, 0 when it returns false.
    case 3: ADataSize = ASession.SetProgress(static_cast<int32_t>(AData)) ? 1 : 0; break;
    case 4: ASession.StatusMessage(message(), true); break;
    case 5: ASession.LogMessage(message()); break;
    default: break;
    }
}

// The session's log takes the modules' load lines; the session answers their callbacks.
THLVModules& SessionModules(THLVLocalSessionManager& ASession)
{
    // The module list belongs to the configuration, and each callback is installed only while its
    // place is empty, so repeated calls change nothing. The lambdas hold the session by reference,
    // so it has to live as long as they stay installed. Handlers that may load a module call this
    // first, since a load without these callbacks would take no shared lock.
    THLVModules& modules = ASession.Config()->Modules();
    if (!modules.OnModuleCallback)
        modules.OnModuleCallback = [&ASession](THLVModule*, int32_t AID, uintptr_t AData, int32_t& ADataSize) {
            AnswerModuleCallback(ASession, AID, AData, ADataSize);
        };
    if (!modules.OnLogMessage)
        modules.OnLogMessage = [&ASession](const String& AMessage) { ASession.LogMessage(AMessage); };
    // While a session uses a module it holds it shared: another session cannot alter, rename or drop it then.
    if (!modules.OnModuleLoad) {
        // LockObject raises the lock error itself when another session holds the module exclusively.
        modules.OnModuleLoad = [&ASession](THLVModule* AModule) {
            // A session without a lock manager uses modules without locking them.
            if (THLVConfigLockManager* locks = ASession.LockManager())
                locks->LockObject(AModule, ltShared);
        };
        // Installed under the same test as the load callback so that the two stay a pair: each
        // shared lock taken at load has its matching release at unload.
        modules.OnModuleUnload = [&ASession](THLVModule* AModule) {
            if (THLVConfigLockManager* locks = ASession.LockManager())
                locks->UnlockObject(AModule, ltShared);
        };
    }
    return modules;
}

// The module held exclusively by the session for a change of it (no other session uses it meanwhile).
class TExclusiveModule {
public:
    // The lock is taken in the constructor, so if LockObject throws, the object was not
    // constructed and its destructor does not run; a lock that was not obtained is therefore not
    // released.
    TExclusiveModule(THLVLocalSessionManager& ASession, THLVModule* AModule) : FLocks(ASession.LockManager()), FModule(AModule)
    {
        // Raises the lock error while any session (this one too) uses the module.
        if (FLocks != nullptr)
            FLocks->LockObject(AModule, ltExclusive);
    }
    // The destructor may run while another exception is unwinding, where a second one escaping
    // would end the process, so an unlock error is swallowed.
    ~TExclusiveModule()
    {
        try {
            if (FLocks != nullptr)
                FLocks->UnlockObject(FModule, ltExclusive);
        } catch (...) {
        }
    }
    // A copy would release the same lock a second time.
    TExclusiveModule(const TExclusiveModule&) = delete;
    TExclusiveModule& operator=(const TExclusiveModule&) = delete;

private:
    // Null when the session has no lock manager; both lock and unlock are then skipped.
    THLVConfigLockManager* FLocks;
    // Not owned. The module must still exist when the destructor runs, which is why DropModule
    // ends the hold before it frees the module.
    THLVModule* FModule;
};

// The three checks run in this order, and the handlers call them before they take the update
// guard, so a refused statement has not begun a configuration update. AText names the statement
// for each check.
void CheckModuleChange(THLVLocalSessionManager& ASession, const String& AText)
{
    ASession.CheckLoggedIn(AText);
    ASession.CheckAdministrator(AText);
    ASession.CheckReadOnly(AText);
}

// The lowest lock slot 1..1024 that no module of the list holds (0 when all are taken).
int32_t NewModuleLockSlot(THLVModules& AModules)
{
    // One entry more than there are slots, so a slot number is its own index and entry 0 stays
    // unused.
    std::vector<bool> used(1025, false);
    for (int32_t i = 0; i < AModules.Count(); ++i) {
        const int32_t slot = AModules.GetModule(i)->LockSlot();
        // Numbers outside 1..1024, such as the 0 of a module that got no slot, mark nothing and
        // would otherwise index past the vector.
        if (slot >= 1 && slot <= 1024)
            used[static_cast<size_t>(slot)] = true;
    }
    // Gaps left by dropped modules are filled first: with slots 1, 2 and 4 held, the result is 3.
    for (int32_t slot = 1; slot <= 1024; ++slot)
        if (!used[static_cast<size_t>(slot)])
            return slot;
    return 0;
}

} // namespace

// The list of a kind of module user.
THLVConfigObjects& ModuleUsers(THLVConfig& AConfig, int32_t AKind)
{
    // Every kind other than the first two ends at the migrators, okModule included, so a caller
    // that may have a module must test for it first, as RenameModuleObject does.
    switch (AKind) {
    case okTextFilter: return AConfig.TextFilters();
    case okWordGenerator: return AConfig.WordGenerators();
    default: return AConfig.Migrators();
    }
}

// The words go into the statement text given to the checks. As in ModuleUsers, any other kind
// reads as a migrator.
String KindWords(int32_t AKind)
{
    return AKind == okTextFilter ? u"TEXT FILTER" : AKind == okWordGenerator ? u"WORD GENERATOR" : u"MIGRATOR";
}

// Enters the handlers of this group in the dispatch tables; FillMaintenanceTable calls it last.
// FDDLTables is indexed by verb, then by object kind, so one handler can serve several kinds and
// tells them apart by the token's TokenID.
void THLVLocalExprEvaluator::FillModuleTables()
{
    for (THLVDDLVerb verb : {dvCreate, dvAlter})
        FDDLTables[verb][static_cast<size_t>(okModule)] = &THLVLocalExprEvaluator::CreateAlterModule;
    FDDLTables[dvDrop][static_cast<size_t>(okModule)] = &THLVLocalExprEvaluator::DropModule;
    // Renaming is shared by all four kinds because the steps differ only in the lock and the
    // references a module needs.
    for (int32_t kind : {okModule, okTextFilter, okWordGenerator, okMigrator})
        FDDLTables[dvRename][static_cast<size_t>(kind)] = &THLVLocalExprEvaluator::RenameModuleObject;
    for (int32_t kind : {okTextFilter, okWordGenerator, okMigrator}) {
        for (THLVDDLVerb verb : {dvCreate, dvAlter})
            FDDLTables[verb][static_cast<size_t>(kind)] = &THLVLocalExprEvaluator::CreateAlterModuleUser;
        FDDLTables[dvDrop][static_cast<size_t>(kind)] = &THLVLocalExprEvaluator::DropModuleUser;
    }
    // The statement table starts at toALTER, so an operator's entry is its distance from toALTER.
    FStatementsTable[static_cast<size_t>(toMIGRATEDB - toALTER)] = &THLVLocalExprEvaluator::MigrateDatabase;
    FDDLTables[dvSet][static_cast<size_t>(okMigrator)] = &THLVLocalExprEvaluator::SetMigrator;
}

// SET MIGRATOR TO name: the migrator must exist (its not-found error otherwise); the session keeps its name.
THLVExprToken* THLVLocalExprEvaluator::SetMigrator(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        session.CheckLoggedIn(u"SET MIGRATOR");
        // The guard covers both the lookup and the reading of the name, because the migrator
        // object belongs to the configuration.
        THLVConfigReadGuard read(*session.ConfigManager());
        THLVConfigObject* migrator = session.Config()->Migrators().FindByName(NameOf(AToken->Argument(0)), true);
        // The name comes from the object found, not from the statement, and only the name is kept:
        // the session holds no pointer that a later DROP MIGRATOR would leave dangling.
        session.SetCurrentMigrator(migrator->GetName());
    });
    return nullptr;
}

// CREATE | ALTER MODULE name PATH 'path' [DESCRIPTION 'text'].
THLVExprToken* THLVLocalExprEvaluator::CreateAlterModule(THLVExprToken* AToken)
{
    const bool create = AToken->TokenOperator == toCREATE;
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String name = NameOf(AToken->Argument(0));
        CheckModuleChange(session, FormatText(create ? u"CREATE MODULE %s" : u"ALTER MODULE %s", {name}));
        THLVModules& modules = SessionModules(session);
        // Done() is called only after EndUpdate() has returned, so an exception at any earlier
        // point leaves the open update to the guard's destructor. The handlers below follow the
        // same order.
        TUpdateGuard update(*session.ConfigManager());
        if (create) {
            // Owned here until Add takes it over, so a failed check frees the new module without
            // its having been in the list.
            std::unique_ptr<THLVModule> module(static_cast<THLVModule*>(modules.GetNewObject()));
            module->SetName(name);
            module->SetPath(TextOf(AToken->Argument(1)));
            module->SetDescription(TextOf(AToken->Argument(2)));
            session.CreateStatusMessage(0, module.get());
            // Status messages use phase 0 before the work, 1 on failure and 2 once the update has
            // ended. The creation sends all three itself, and the error goes on to the caller
            // after phase 1.
            try {
                module->CheckAllowedPath();
                // The new module is not in the list yet, so only the slots of existing modules
                // count as taken.
                module->SetLockSlot(NewModuleLockSlot(modules));
                modules.CheckExists(module.get());
                module->Validate();
            } catch (...) {
                session.CreateStatusMessage(1, module.get());
                throw;
            }
            // release() empties the unique_ptr, so the plain pointer is kept for the closing
            // message.
            THLVModule* added = module.get();
            modules.Add(module.release());
            session.ConfigManager()->EndUpdate();
            update.Done();
            session.CreateStatusMessage(2, added);
            // Leaves only the lambda; the rest of it is the ALTER path.
            return;
        }
        auto* module = static_cast<THLVModule*>(modules.FindByName(name, true));
        // The guard gets the function that reports the phases; Done() ends its part before phase 2
        // is sent by hand, once the update has been ended.
        auto status = MakeStatusGuard([&session](int32_t APhase, THLVConfigObject* AObject) {
            session.AlterStatusMessage(APhase, AObject);
        }, module);
        // Taken before the first setter, so a module in use is refused while its path and
        // description are still unchanged.
        TExclusiveModule exclusive(session, module);
        // ALTER edits the listed object in place, not a copy, so the old values are needed to undo
        // a refused change.
        const String oldPath = module->Path();
        const String oldDescription = module->Description();
        try {
            module->SetPath(TextOf(AToken->Argument(1)));
            // An ALTER without DESCRIPTION keeps the old text; the path is set in every case.
            if (AToken->Argument(2) != nullptr)
                module->SetDescription(TextOf(AToken->Argument(2)));
            module->CheckAllowedPath();
        } catch (...) {
            // Both values are put back, since the error may come after either setter, for example
            // from the check of the new path.
            module->SetPath(oldPath);
            module->SetDescription(oldDescription);
            throw;
        }
        session.ConfigManager()->EndUpdate();
        update.Done();
        status.Done();
        session.AlterStatusMessage(2, module);
    });
    return nullptr;
}

// DROP MODULE name.
THLVExprToken* THLVLocalExprEvaluator::DropModule(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String name = NameOf(AToken->Argument(0));
        CheckModuleChange(session, FormatText(u"DROP MODULE %s", {name}));
        THLVModules& modules = SessionModules(session);
        TUpdateGuard update(*session.ConfigManager());
        auto* module = static_cast<THLVModule*>(modules.FindByName(name, true));
        auto status = MakeStatusGuard([&session](int32_t APhase, THLVConfigObject* AObject) {
            session.DropStatusMessage(APhase, AObject);
        }, module);
        // Checked before the lock is requested, so a refused system module is not locked at all.
        module->CheckSystemObject();
        // No other session may be using it; the lock goes before the object does.
        std::optional<TExclusiveModule> exclusive;
        exclusive.emplace(session, module);
        // A text filter, word generator or migrator that names the module keeps it.
        for (int32_t kind : {okTextFilter, okWordGenerator, okMigrator}) {
            // Users refer to a module by name, not by pointer, so all three lists are searched for
            // the name without regard to case. This happens before the removal, while an error
            // still leaves the module in its list.
            THLVConfigObjects& users = ModuleUsers(*session.Config(), kind);
            for (int32_t i = 0; i < users.Count(); ++i)
                if (auto* user = dynamic_cast<THLVModuleUser*>(users.Objects(i));
                    user != nullptr && SameTextNoCase(user->ModuleName(), module->GetName()))
                    module->ReferencedError(user, u"dropped");
        }
        // Locals are destroyed in reverse order, so without this reset the module would be freed
        // by removed before the lock's destructor used its pointer.
        exclusive.reset();
        modules.Remove(module);
        // Remove only takes the module off the list; from here this pointer owns it and frees it
        // at the end of the lambda, after the last message has read it.
        std::unique_ptr<THLVModule> removed(module);
        session.ConfigManager()->EndUpdate();
        update.Done();
        status.Done();
        session.DropStatusMessage(2, removed.get());
    });
    return nullptr;
}

// CREATE TEXT FILTER name TYPE 'type' MODULE module | CREATE WORD GENERATOR | MIGRATOR name MODULE module, each
// [DESCRIPTION 'text']; ALTER changes the description.
THLVExprToken* THLVLocalExprEvaluator::CreateAlterModuleUser(THLVExprToken* AToken)
{
    const bool create = AToken->TokenOperator == toCREATE;
    const int32_t kind = AToken->TokenID;
    const bool filter = kind == okTextFilter;
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String name = NameOf(AToken->Argument(0));
        CheckModuleChange(session, FormatText(create ? u"CREATE %s %s" : u"ALTER %s %s", {KindWords(kind), name}));
        // Called for its effect alone: the callbacks must be in place before anything below
        // touches the named module.
        SessionModules(session);
        THLVConfigObjects& users = ModuleUsers(*session.Config(), kind);
        // A text filter has its TYPE at argument 1, which moves the module to 2 and the
        // description to 3. The other kinds have the module at 1 and the description at 2.
        THLVExprToken* description = AToken->Argument(filter ? 3 : 2);
        TUpdateGuard update(*session.ConfigManager());
        if (create) {
            std::unique_ptr<THLVModuleUser> user(static_cast<THLVModuleUser*>(users.GetNewObject()));
            user->SetName(name);
            user->SetModuleName(NameOf(AToken->Argument(filter ? 2 : 1)));
            // The cast holds because a filter's object was made by the text filter list just
            // above.
            if (filter)
                static_cast<THLVTextFilter*>(user.get())->SetFilterType(TextOf(AToken->Argument(1)));
            user->SetDescription(TextOf(description));
            session.CreateStatusMessage(0, user.get());
            try {
                // The result is not used. The call stands inside the try so that a failure to
                // resolve the module name is reported as phase 1 before the user is added.
                user->Module();
                users.CheckExists(user.get());
                user->Validate();
            } catch (...) {
                session.CreateStatusMessage(1, user.get());
                throw;
            }
            THLVModuleUser* added = user.get();
            // Ownership passes to the list, as with a new module; the pointer saved above serves
            // the last message.
            users.Add(user.release());
            session.ConfigManager()->EndUpdate();
            update.Done();
            session.CreateStatusMessage(2, added);
            return;
        }
        // ALTER reads only the name and the description; the module and the filter type stay as
        // they were created.
        THLVConfigObject* user = users.FindByName(name, true);
        user->CheckSystemObject();
        // Without a DESCRIPTION clause the statement still ends the update and reports phase 2,
        // but changes no text.
        if (description != nullptr)
            user->SetDescription(TextOf(description));
        session.ConfigManager()->EndUpdate();
        update.Done();
        session.AlterStatusMessage(2, user);
    });
    return nullptr;
}

// Drops a text filter, word generator or migrator, the list being chosen by TokenID. Unlike
// DropModule it takes no exclusive lock and searches for no references; only the system object
// check can keep an object that was found.
THLVExprToken* THLVLocalExprEvaluator::DropModuleUser(THLVExprToken* AToken)
{
    const int32_t kind = AToken->TokenID;
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String name = NameOf(AToken->Argument(0));
        CheckModuleChange(session, FormatText(u"DROP %s %s", {KindWords(kind), name}));
        THLVConfigObjects& users = ModuleUsers(*session.Config(), kind);
        TUpdateGuard update(*session.ConfigManager());
        THLVConfigObject* user = users.FindByName(name, true);
        user->CheckSystemObject();
        users.Remove(user);
        // Takes ownership after the removal, so the object lives through the closing message and
        // is freed when the lambda ends.
        std::unique_ptr<THLVConfigObject> removed(user);
        session.ConfigManager()->EndUpdate();
        update.Done();
        session.DropStatusMessage(2, removed.get());
    });
    return nullptr;
}

// RENAME MODULE | TEXT FILTER | WORD GENERATOR | MIGRATOR name TO name: the users of a renamed module follow it.
THLVExprToken* THLVLocalExprEvaluator::RenameModuleObject(THLVExprToken* AToken)
{
    const int32_t kind = AToken->TokenID;
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String existing = NameOf(AToken->Argument(0));
        const String renamed = NameOf(AToken->Argument(1));
        const String words = kind == okModule ? String(u"MODULE") : KindWords(kind);
        CheckModuleChange(session, FormatText(u"RENAME %s %s TO %s", {words, existing, renamed}));
        // The module case is decided before ModuleUsers is called, because that function would
        // return the migrators for okModule. The cast gives both branches the same type.
        THLVConfig& config = *session.Config();
        THLVConfigObjects& list = kind == okModule ? static_cast<THLVConfigObjects&>(SessionModules(session))
                                                   : ModuleUsers(config, kind);
        TUpdateGuard update(*session.ConfigManager());
        THLVConfigObject* object = list.FindByName(existing, true);
        auto status = MakeStatusGuard([&session](int32_t APhase, THLVConfigObject* AObject) {
            session.RenameStatusMessage(APhase, AObject);
        }, object);
        object->CheckSystemObject();
        // Filled only for a module; for the other kinds it stays empty and no lock is taken or
        // released.
        std::optional<TExclusiveModule> exclusive;
        if (kind == okModule)
            exclusive.emplace(session, static_cast<THLVModule*>(object));
        // Runs before any reference is touched, so a refused name leaves the object and its users
        // as they were.
        list.CheckRename(object, renamed);
        // The references are changed while the object still has its old name, so RenameReference
        // can see the old name on the object and the new one in its argument. SetName must stay
        // after this loop.
        if (kind == okModule)
            for (int32_t userKind : {okTextFilter, okWordGenerator, okMigrator}) {
                THLVConfigObjects& users = ModuleUsers(config, userKind);
                for (int32_t i = 0; i < users.Count(); ++i)
                    users.Objects(i)->RenameReference(object, renamed);
            }
        object->SetName(renamed);
        session.ConfigManager()->EndUpdate();
        update.Done();
        status.Done();
        session.RenameStatusMessage(2, object);
    });
    return nullptr;
}

// ---- MIGRATE DATABASE ---------------------------------------------------------------------------------------------

namespace {

// Prepares, runs and frees one statement on the database.
void ExecuteOn(THLVLocalDatabaseManager& ADatabase, const String& AText)
{
    // A migrator may leave a statement text empty when it has nothing to run; such a text is
    // skipped without being prepared.
    if (AText.empty())
        return;
    THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
    // The statement is freed on both paths: here before the error goes on, below after success.
    try {
        statement->Execute();
    } catch (...) {
        ADatabase.FreeStatementManager(statement);
        throw;
    }
    ADatabase.FreeStatementManager(statement);
}

// Rows a migration buffers in a table's batch before writing them.
constexpr int32_t MigrateBatchRows = 1000;

// The walk of one migration: the migrator open, the database to fill, whether rows come along.
struct TMigration {
    // The three references are not owned; MigrateDatabase keeps the objects alive, and the
    // migrator open, for as long as this walk lasts.
    THLVLocalSessionManager& Session;
    THLVLocalDatabaseManager& Database;
    THLVMigrator& Migrator;
    bool MigrateData;
    // Set by RowDone when progress asks to stop. The row loops and the table walks test it, so a
    // stop ends the migration without an exception.
    bool Stopped = false;

    // The rows of one table: one parameterised INSERT prepared once and run per row, or one INSERT per row.
    void CopyRows(const String& ATable)
    {
        // The values come as the source holds them: no defaults and no generated values are put in their place.
        struct TFlags {
            THLVBaseTable* Table;
            bool Defaults;
            bool Generated;
            // Restores the table's own settings on every way out, an exception included, so later
            // inserts get defaults and generated values as before.
            ~TFlags()
            {
                if (Table != nullptr) {
                    Table->SetDefaultsEnabled(Defaults);
                    Table->SetGeneratedEnabled(Generated);
                }
            }
        } flags{Database.FindSchemaTable(ATable), true, true};
        // The two true values above are only placeholders; the real settings must be saved before
        // they are switched off. A table that is not found has nothing to save or restore.
        if (flags.Table != nullptr) {
            flags.Defaults = flags.Table->DefaultsEnabled();
            flags.Generated = flags.Table->GeneratedEnabled();
            flags.Table->SetDefaultsEnabled(false);
            flags.Table->SetGeneratedEnabled(false);
        }
        // Stays 0 if the migrator sets no count, and then no row is inserted.
        int32_t rows = 0;
        Migrator.GetRowsToInsert(ATable, rows);
        THLVProgressScope progress(&Session);
        // The rows go in the table's batch-update mode, written every MigrateBatchRows rows and at the end; an error
        // drops the rows of the batch not yet written.
        THLVTableManager* manager = flags.Table != nullptr ? Database.OpenTableManager(flags.Table) : nullptr;
        // Begun outside the try, so a failure to begin is not followed by an abort. Without a
        // table manager the rows are inserted with no batch.
        if (manager != nullptr)
            manager->BeginBatchUpdate();
        try {
            // A stop requested by progress returns normally, so EndBatchUpdate still writes the
            // rows inserted up to then; only an exception drops them.
            InsertRows(ATable, rows, manager);
            if (manager != nullptr)
                manager->EndBatchUpdate();
        } catch (...) {
            // An error while aborting is swallowed so that the rethrow below passes on the one
            // that broke the copy.
            if (manager != nullptr) {
                try {
                    manager->AbortBatchUpdate();
                } catch (...) {
                }
            }
            throw;
        }
    }

    // After row i: the batch written every MigrateBatchRows rows; progress, which may stop the migration.
    void RowDone(int32_t ARow, int32_t ARows, THLVTableManager* AManager)
    {
        // Rows count from 1. With 2500 rows the batch is written after rows 1000 and 2000, and
        // EndBatchUpdate writes the last 500.
        if (AManager != nullptr && ARow % MigrateBatchRows == 0)
            AManager->FlushBatchUpdate();
        // The product is formed in 64 bits because row 30000000 times 100 no longer fits in 32.
        // Row 250 of 1000 gives 25 percent. ARows is at least 1 here, since the loops call this
        // only for a row within the count.
        Stopped = !Session.CheckProgressInterval(static_cast<int32_t>(int64_t{ARow} * 100 / ARows));
    }

    // Inserts up to rows rows in the way the migrator's module supports. Each pass fetches the
    // next row from the migrator, executes it and then calls RowDone, so a stop takes effect
    // between rows, with the current one already inserted.
    void InsertRows(const String& ATable, int32_t rows, THLVTableManager* AManager)
    {
        if (Migrator.Module()->InsertParamsMigratorModule()) {
            String text;
            Migrator.GetInsertParamStatement(ATable, text);
            THLVStatementManager* statement = Database.PrepareStatement(text);
            // Frees the prepared statement whether the loop finishes, is stopped or throws.
            struct TFree {
                THLVLocalDatabaseManager& Database;
                THLVStatementManager* Statement;
                ~TFree() { Database.FreeStatementManager(Statement); }
            } free{Database, statement};
            for (int32_t i = 1; i <= rows && !Stopped; ++i) {
                // The migrator writes each row's values into the parameters of the same statement,
                // which spares preparing it again for every row.
                Migrator.GetInsertParams(ATable, statement->ParamValues());
                statement->Execute();
                RowDone(i, rows, AManager);
            }
            return;
        }
        for (int32_t i = 1; i <= rows && !Stopped; ++i) {
            String text;
            Migrator.GetInsertStatement(ATable, text);
            // An empty text means the source has no more rows, even if the announced count was
            // higher.
            if (text.empty())
                break;
            ExecuteOn(Database, text);
            RowDone(i, rows, AManager);
        }
    }

    // Called after the table's rows are in, so the new triggers do not fire for the copied rows.
    // Any failing statement ends the migration with its error.
    void IndexesAndTriggers(const String& ATable)
    {
        THLVStringsList names;
        String text;
        Migrator.GetIndexNames(ATable, names);
        for (int32_t i = 0; i < names.Count(); ++i) {
            Migrator.GetCreateIndexStatement(ATable, names.Strings(i), text);
            ExecuteOn(Database, text);
        }
        // The list is used again, so the index names are cleared before the trigger names are
        // fetched.
        names.Clear();
        Migrator.GetTriggerNames(ATable, names);
        for (int32_t i = 0; i < names.Count(); ++i) {
            Migrator.GetCreateTriggerStatement(ATable, names.Strings(i), text);
            ExecuteOn(Database, text);
        }
    }
};

} // namespace

// MIGRATE DATABASE FROM migrator [USING name = value, ...] [WITH [NO] DATA] [START AT TABLE name].
THLVExprToken* THLVLocalExprEvaluator::MigrateDatabase(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        THLVLocalDatabaseManager& database = CurrentDatabase();
        const String migratorName = NameOf(AToken->Argument(0));
        const String text = FormatText(u"MIGRATE FROM %s", {migratorName});
        // The database must be open, writable and outside a transaction before the migrator is
        // looked up or opened.
        database.CheckOpened(text);
        database.CheckReadOnly(text);
        database.CheckNoTransaction(text);
        // Puts the callbacks in place before the migrator is opened, so its module can report
        // messages and progress through this session.
        SessionModules(session);
        auto* migrator = static_cast<THLVMigrator*>(session.Config()->Migrators().FindByName(migratorName, true));
        auto status = MakeStatusGuard([&session](int32_t APhase, THLVConfigObject* AObject) {
            session.MigrateStatusMessage(APhase, AObject);
        }, database.Database());
        // Keeps the migrator open to the end of the lambda, since names, statements and rows are
        // all fetched from it as the walk goes on.
        THLVOpenMigrator opened(migrator);
        // The order matters: GetParams comes first, the USING settings then replace single values
        // by name, and SetParams hands the result back before any name or row is requested.
        migrator->GetParams();
        if (THLVExprToken* settings = AToken->Argument(1))
            for (int32_t i = 0; i < settings->NumArguments(); ++i) {
                // Each setting is a pair: the left token gives the parameter's name, the right one
                // its value.
                THLVExprToken* setting = settings->Argument(i);
                THLVParamValue& param = migrator->ParamValues().FindByName(setting->LeftToken()->Name);
                param.Assign(ValueOfToken(setting->RightToken()));
            }
        migrator->SetParams();
        // Rows are copied only if the parser supplied argument 2; otherwise the structures are
        // created empty.
        TMigration migration{session, database, *migrator, AToken->Argument(2) != nullptr};
        const String start = NameOf(AToken->Argument(3));
        // Without START AT TABLE the first table already takes part.
        bool started = start.empty();
        // This has a memory: once the start table is met, it and all later ones take part. With
        // tables A, B, C and start B the answers are no, yes, yes. It must therefore be asked in
        // list order; a start name that matches no table admits none.
        const auto takesPart = [&](const String& ATable) {
            if (!started && SameTextNoCase(ATable, start))
                started = true;
            return started;
        };
        String statement;
        THLVStringsList names;
        // The module's kind decides the walk. An object migrator gives one list of named and typed
        // objects, handled in passes; otherwise the walk finishes table after table and then
        // creates views, functions and procedures.
        if (migrator->Module()->ObjectMigratorModule()) {
            migrator->GetObjectNames(names);
            // The chosen objects are copied out once, because the later passes go over them again
            // and takesPart must not be asked a second time.
            std::vector<std::pair<String, String>> objects;
            for (int32_t i = 0; i < names.Count(); ++i) {
                const String name = names.GetName(i);
                const String type = names.GetValueFromIndex(i);
                // Tables before the start table are skipped; other objects always take part.
                if (SameTextNoCase(type, u"TABLE") ? takesPart(name) : true)
                    objects.emplace_back(name, type);
            }
            // First pass: every chosen object is created, in the migrator's order, before any row
            // is copied.
            for (const auto& [name, type] : objects) {
                migrator->GetCreateObjectStatement(name, type, false, statement);
                ExecuteOn(database, statement);
            }
            // The stop flag is tested before every table, so a stop during the copying also turns
            // the following passes into empty walks.
            const auto eachTable = [&](const std::function<void(const String&)>& AAction) {
                for (const auto& [name, type] : objects)
                    if (!migration.Stopped && SameTextNoCase(type, u"TABLE"))
                        AAction(name);
            };
            if (migration.MigrateData)
                eachTable([&](const String& ATable) { migration.CopyRows(ATable); });
            eachTable([&](const String& ATable) { migration.IndexesAndTriggers(ATable); });
            // The last pass asks for the table statements again, now with true as the third
            // argument where the first pass gave false, after all rows, indexes and triggers are
            // done.
            eachTable([&](const String& ATable) {
                migrator->GetCreateObjectStatement(ATable, u"TABLE", true, statement);
                ExecuteOn(database, statement);
            });
        } else {
            migrator->GetTableNames(names);
            for (int32_t i = 0; i < names.Count() && !migration.Stopped; ++i) {
                // Each table is created, filled and given its indexes and triggers before the next
                // one begins.
                const String table = names.Strings(i);
                if (!takesPart(table))
                    continue;
                migrator->GetCreateTableStatement(table, statement);
                ExecuteOn(database, statement);
                // The create statement may have been empty, so the table is looked up before rows
                // are requested for it.
                if (migration.MigrateData && database.FindSchemaTable(table) != nullptr)
                    migration.CopyRows(table);
                // After a stop the table keeps the rows written but gets no indexes or triggers.
                if (migration.Stopped)
                    break;
                migration.IndexesAndTriggers(table);
            }
            // Skipped after a stop, and also when the start table was not found, since no table
            // was created then.
            if (started && !migration.Stopped) {
                // Takes a pair of migrator methods, one that lists names and one that gives the
                // create statement for a name, so one loop serves all three kinds.
                const auto createAll = [&](void (THLVMigrator::*AList)(THLVStringsList&),
                                           void (THLVMigrator::*ACreate)(const String&, String&)) {
                    THLVStringsList objects;
                    (migrator->*AList)(objects);
                    for (int32_t i = 0; i < objects.Count(); ++i) {
                        (migrator->*ACreate)(objects.Strings(i), statement);
                        ExecuteOn(database, statement);
                    }
                };
                // Views come first, then functions, then procedures, all after the last table.
                createAll(&THLVMigrator::GetViewNames, &THLVMigrator::GetCreateViewStatement);
                createAll(&THLVMigrator::GetFunctionNames, &THLVMigrator::GetCreateFunctionStatement);
                createAll(&THLVMigrator::GetProcedureNames, &THLVMigrator::GetCreateProcedureStatement);
            }
        }
        status.Done();
        // A stop is not an error: the statement ends normally and reports phase 1 instead of 2.
        // What was created up to then stays in the database.
        session.MigrateStatusMessage(migration.Stopped ? 1 : 2, database.Database());
    });
    return nullptr;
}

// Runs one routine of an external module through five steps: load, open, call, close, unload. Once
// LoadModule has succeeded, each way out passes exactly one UnloadModule, which also lets the
// unload callback release the session's shared lock on the module.
void RunExternalRoutine(THLVLocalSessionManager& ASession, THLVRoutine& ARoutine, THLVParamValues& AValues)
{
    THLVModules& modules = SessionModules(ASession);
    auto* module = static_cast<THLVModule*>(modules.FindByName(ARoutine.ModuleName(), true));
    // Stands outside the try blocks because a load that failed has nothing to unload.
    module->LoadModule(HLV_MODULE_ROUTINES);
    uintptr_t handle = 0;
    try {
        // If opening fails there is no handle to close, so only the load is undone.
        handle = module->OpenModule();
    } catch (...) {
        module->UnloadModule();
        throw;
    }
    try {
        module->CallRoutine(handle, ARoutine.GetName(), AValues);
    } catch (...) {
        // After a failed call the module is still closed, but an error from closing is swallowed
        // so that the caller gets the routine's own error.
        try {
            module->CloseModule(handle);
        } catch (...) {
        }
        module->UnloadModule();
        throw;
    }
    // After a successful call an error from closing is passed on, once the module has been
    // unloaded.
    try {
        module->CloseModule(handle);
    } catch (...) {
        module->UnloadModule();
        throw;
    }
    module->UnloadModule();
}

} // namespace hlv
