// Definition and administration statements of the local evaluator: CREATE, ALTER, DROP and RENAME of databases,
// users and roles (carried out by the session), CREATE TABLE and CREATE INDEX (by the current database), GRANT and
// REVOKE of roles and privileges, and the ENABLE and DISABLE switches. Each CREATE and ALTER follows the
// Begin / fill / End protocol: a failure while filling or in End calls the Cancel and raises again.
#include <algorithm>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/hlvlocaldb.h"
#include "hlv/db/hlvlocaleval.h"
#include "hlv/db/hlvlocalpublish.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/db/hlvview.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// An absent argument gives an empty string, so callers can pass Argument(n) straight in without a
// null test. FreeCached relies on this: its empty name stands for every open database.
String NameOf(THLVExprToken* AToken) { return AToken != nullptr ? AToken->Name : String(); }
// A literal argument's text (the validator made sure it is one); empty when absent.
String TextOf(THLVExprToken* AToken) { return AToken != nullptr ? AToken->TokenConstant : String(); }
// An absent argument is false. A token that is not a constant is true by its presence alone; a
// constant is true only when its text is TRUE in any case, so a constant FALSE gives false.
bool FlagOf(THLVExprToken* AToken)
{
    return AToken != nullptr && (AToken->TokenType != ttCONST || SameTextNoCase(AToken->TokenConstant, u"TRUE"));
}
// ADefault is used only when the argument is absent; text that is present but unusable raises an
// error instead of falling back to it.
int32_t IntegerOf(THLVExprToken* AToken, int32_t ADefault)
{
    if (AToken == nullptr)
        return ADefault;
    int64_t value = 0;
    // The text is parsed into 64 bits first, so the range test sees the real value before the
    // cast. For example 3000000000 parses, but is above INT32_MAX (2147483647) and raises the
    // error instead of wrapping to a negative number.
    if (!TryTextToLargeInt(AToken->TokenConstant, value) || value < INT32_MIN || value > INT32_MAX)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {FormatText(u"The value %s is not a valid integer", {AToken->TokenConstant})});
    return static_cast<int32_t>(value);
}

// The privilege number of a privilege word (ALL is 11).
int32_t PrivilegeNumber(const String& AWord)
{
    // A word's place in this array is the number handed to the grant and revoke calls (SELECT 0,
    // INSERT 1, EXECUTE 10, ALL 11), so the order must not change.
    static const char16_t* const Words[] = {u"SELECT", u"INSERT", u"UPDATE",  u"DELETE",  u"CREATE",  u"ALTER",
                                            u"DROP",   u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE", u"ALL"};
    // The bound is written out and has to match the length of Words; a word added to the array
    // without raising it would not be found.
    for (int32_t i = 0; i < 12; ++i)
        if (SameTextNoCase(AWord, Words[i]))
            return i;
    RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {FormatText(u"Unknown privilege %s", {AWord})});
}

// Runs AFill between a Begin (done by the caller) and AEnd, calling ACancel after any failure of either.
template <typename TFill, typename TEnd, typename TCancel>
void FillAndEnd(TFill AFill, TEnd AEnd, TCancel ACancel)
{
    // The try covers both steps, so ACancel can also run after AEnd has begun its work. A caller
    // whose End cleans up after itself must keep track of that, as AlterTable does with its ending
    // flag. The lambdas capture by reference, so ACancel sees whatever AFill had set by the time
    // it failed.
    try {
        AFill();
        AEnd();
    } catch (...) {
        ACancel();
        // Raises the same exception again after the cancel, so the caller sees the original
        // failure and not a new one.
        throw;
    }
}


} // namespace

// Fills two dispatch tables: FDDLTables, indexed by verb and object kind, and FStatementsTable,
// indexed by operator. Several entries share one handler, which reads TokenID or TokenOperator
// again to tell its cases apart. Entries not named here are left as they were.
void THLVLocalExprEvaluator::FillDefinitionTables()
{
    const auto kind = [this](THLVDDLVerb AVerb, int32_t AKind, THLVStatementEvaluator AHandler) {
        FDDLTables[AVerb][static_cast<size_t>(AKind)] = AHandler;
    };
    // The shared handlers treat roles as the default case of their switch, so an object kind added
    // to this list without a case of its own there would be handled as a role.
    for (int32_t objectKind : {okDatabase, okUser, okRole, okStore}) {
        kind(dvCreate, objectKind, &THLVLocalExprEvaluator::CreateConfigObject);
        kind(dvAlter, objectKind, &THLVLocalExprEvaluator::AlterConfigObject);
        kind(dvDrop, objectKind, &THLVLocalExprEvaluator::DropConfigObject);
        kind(dvRename, objectKind, &THLVLocalExprEvaluator::RenameConfigObject);
    }
    // CREATE INDEX and CREATE TEXT INDEX run the same method, which finds out from the TokenID
    // whether the text index arguments apply.
    kind(dvCreate, okTable, &THLVLocalExprEvaluator::CreateTable);
    kind(dvCreate, okIndex, &THLVLocalExprEvaluator::CreateIndex);
    kind(dvCreate, okTextIndex, &THLVLocalExprEvaluator::CreateIndex);
    kind(dvAlter, okTable, &THLVLocalExprEvaluator::AlterTable);
    kind(dvCreate, okView, &THLVLocalExprEvaluator::CreateAlterView);
    kind(dvAlter, okView, &THLVLocalExprEvaluator::CreateAlterView);
    kind(dvDrop, okView, &THLVLocalExprEvaluator::DropViewStatement);
    kind(dvRename, okView, &THLVLocalExprEvaluator::RenameViewStatement);
    // Statement logging is the default case in EnableDisable; the other three kinds have cases of
    // their own.
    for (int32_t objectKind : {okTrigger, okDefaults, okGeneratedColumns, okStatementLogging}) {
        kind(dvEnable, objectKind, &THLVLocalExprEvaluator::EnableDisable);
        kind(dvDisable, objectKind, &THLVLocalExprEvaluator::EnableDisable);
    }
    // The information collation is routed here too although it is no store; SetSessionStore deals
    // with it first and returns.
    for (int32_t objectKind : {okBackupsStore, okFilesStore, okUpdatesStore, okInformationCollation})
        kind(dvSet, objectKind, &THLVLocalExprEvaluator::SetSessionStore);
    kind(dvReset, okCachedStatements, &THLVLocalExprEvaluator::FreeCached);
    kind(dvReset, okCachedProcedures, &THLVLocalExprEvaluator::FreeCached);
    // The table starts at toALTER, so an operator's slot is its distance from it. An operator
    // ordered before toALTER would give a negative distance, which the cast turns into a huge
    // index.
    const auto statement = [this](THLVTokenOperator AOperator, THLVStatementEvaluator AHandler) {
        FStatementsTable[static_cast<size_t>(AOperator - toALTER)] = AHandler;
    };
    statement(toGRANTPRIVILEGES, &THLVLocalExprEvaluator::GrantRevokePrivileges);
    statement(toREVOKEPRIVILEGES, &THLVLocalExprEvaluator::GrantRevokePrivileges);
    statement(toGRANTROLES, &THLVLocalExprEvaluator::GrantRevokeRoles);
    statement(toEMPTYTABLE, &THLVLocalExprEvaluator::EmptyTableStatement);
    statement(toREVOKEROLES, &THLVLocalExprEvaluator::GrantRevokeRoles);
}

// ---- Databases, users and roles -------------------------------------------------------------------------------------

namespace {

// name, path (empty: IN MEMORY), encrypted catalog, description, attributes.
void FillDatabase(THLVDatabaseContainer& ADatabase, THLVExprToken* AToken)
{
    // Unlike the optional settings below, the storage place is written in both branches, so the
    // in-memory flag and the path agree: with a path the flag is cleared, without one the flag is
    // set and the path emptied.
    if (THLVExprToken* path = AToken->Argument(1)) {
        ADatabase.SetInMemory(false);
        ADatabase.SetPath(TextOf(path));
    } else {
        ADatabase.SetInMemory(true);
        ADatabase.SetPath(String());
    }
    // From here on an absent argument leaves the object's value alone. For ALTER DATABASE that is
    // the value copied from the existing database.
    if (THLVExprToken* encrypted = AToken->Argument(2))
        ADatabase.SetEncryptedCatalog(FlagOf(encrypted));
    if (THLVExprToken* description = AToken->Argument(3))
        ADatabase.SetDescription(TextOf(description));
    if (THLVExprToken* attributes = AToken->Argument(4))
        ADatabase.SetAttributes(TextOf(attributes));
}

// 17 arguments: name, local path (empty for a remote store), remote settings, description (15), attributes (16).
void FillStore(THLVStore& AStore, THLVExprToken* AToken)
{
    // Raised before the store is changed. As this runs inside FillAndEnd, the Begin that came
    // before is cancelled.
    if (AToken->Argument(1) == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"Remote stores cannot be defined by this engine yet"});
    // Type 1 is the only one set here, and it is reached only when a local path was given.
    AStore.SetStoreType(1);
    AStore.SetPath(TextOf(AToken->Argument(1)));
    if (THLVExprToken* description = AToken->Argument(15))
        AStore.SetDescription(TextOf(description));
    if (THLVExprToken* attributes = AToken->Argument(16))
        AStore.SetAttributes(TextOf(attributes));
}

// name, password, description, attributes.
void FillUser(THLVUser& AUser, THLVExprToken* AToken)
{
    // Each setting is written only when its argument is there, so ALTER USER without a password
    // does not touch the one the user object holds.
    if (THLVExprToken* password = AToken->Argument(1))
        AUser.SetPassword(TextOf(password));
    if (THLVExprToken* description = AToken->Argument(2))
        AUser.SetDescription(TextOf(description));
    if (THLVExprToken* attributes = AToken->Argument(3))
        AUser.SetAttributes(TextOf(attributes));
}

// name, description, attributes.
void FillRole(THLVRole& ARole, THLVExprToken* AToken)
{
    // The name is not set here: it went to the Begin call, which returned this role.
    if (THLVExprToken* description = AToken->Argument(1))
        ARole.SetDescription(TextOf(description));
    if (THLVExprToken* attributes = AToken->Argument(2))
        ARole.SetAttributes(TextOf(attributes));
}

} // namespace

// The Begin calls stand outside FillAndEnd, so no Cancel runs when Begin itself raises: there is
// no object yet to hand to it. The object is then filled from the token by the Fill function of
// its kind and passed to End.
THLVExprToken* THLVLocalExprEvaluator::CreateConfigObject(THLVExprToken* AToken)
{
    THLVLocalSessionManager& session = *FSession;
    const String name = NameOf(AToken->Argument(0));
    RunHandler(0, [&] {
        switch (AToken->TokenID) {
        case okDatabase: {
            THLVDatabaseContainer* database = session.BeginCreateDatabase(name);
            FillAndEnd([&] { FillDatabase(*database, AToken); }, [&] { session.EndCreateDatabase(database); },
                       [&] { session.CancelCreateDatabase(database); });
            break;
        }
        case okStore: {
            THLVStore* store = session.BeginCreateStore(name);
            FillAndEnd([&] { FillStore(*store, AToken); }, [&] { session.EndCreateStore(store); },
                       [&] { session.CancelCreateStore(store); });
            break;
        }
        case okUser: {
            THLVUser* user = session.BeginCreateUser(name);
            FillAndEnd([&] { FillUser(*user, AToken); }, [&] { session.EndCreateUser(user); },
                       [&] { session.CancelCreateUser(user); });
            break;
        }
        // Roles land here: the dispatch table sends only databases, stores, users and roles to
        // this method, and the first three have their own cases.
        default: {
            THLVRole* role = session.BeginCreateRole(name);
            FillAndEnd([&] { FillRole(*role, AToken); }, [&] { session.EndCreateRole(role); },
                       [&] { session.CancelCreateRole(role); });
            break;
        }
        }
    });
    return nullptr;
}

// Stores, users and roles are filled in the object that Begin returned. A database is different: a
// second object is filled, and End and Cancel receive both the existing one and the copy.
THLVExprToken* THLVLocalExprEvaluator::AlterConfigObject(THLVExprToken* AToken)
{
    THLVLocalSessionManager& session = *FSession;
    const String name = NameOf(AToken->Argument(0));
    RunHandler(0, [&] {
        switch (AToken->TokenID) {
        case okDatabase: {
            THLVDatabaseContainer* existing = session.BeginAlterDatabase(name);
            // The copy is made inside the fill step so that a failure there is also cancelled. If
            // GetNewObject raises, CancelAlterDatabase is called with a null copy.
            THLVDatabaseContainer* copy = nullptr;
            FillAndEnd(
                [&] {
                    copy = static_cast<THLVDatabaseContainer*>(
                        session.Config()->Databases().GetNewObject(session.CurrentUser()));
                    // Has to come before FillDatabase: the copy starts with the current settings
                    // and the statement then overrides what it names. The other way round, Assign
                    // would write the old settings over the new ones.
                    copy->Assign(*existing, false);
                    // Set after Assign, so the flag holds whatever Assign carried over.
                    copy->SetTemporary(true);
                    FillDatabase(*copy, AToken);
                },
                [&] { session.EndAlterDatabase(existing, copy); },
                [&] { session.CancelAlterDatabase(existing, copy); });
            break;
        }
        case okStore: {
            THLVStore* store = session.BeginAlterStore(name);
            FillAndEnd([&] { FillStore(*store, AToken); }, [&] { session.EndAlterStore(store); },
                       [&] { session.CancelAlterStore(store); });
            break;
        }
        case okUser: {
            THLVUser* user = session.BeginAlterUser(name);
            FillAndEnd([&] { FillUser(*user, AToken); }, [&] { session.EndAlterUser(user); },
                       [&] { session.CancelAlterUser(user); });
            break;
        }
        default: {
            THLVRole* role = session.BeginAlterRole(name);
            FillAndEnd([&] { FillRole(*role, AToken); }, [&] { session.EndAlterRole(role); },
                       [&] { session.CancelAlterRole(role); });
            break;
        }
        }
    });
    return nullptr;
}

// For databases and stores the second argument works as a flag: only its presence is passed on,
// not its contents. Users and roles have no such option.
THLVExprToken* THLVLocalExprEvaluator::DropConfigObject(THLVExprToken* AToken)
{
    const String name = NameOf(AToken->Argument(0));
    RunHandler(0, [&] {
        switch (AToken->TokenID) {
        case okDatabase: FSession->DropDatabase(name, AToken->Argument(1) != nullptr); break;
        case okStore: FSession->DropStore(name, AToken->Argument(1) != nullptr); break;
        case okUser: FSession->DropUser(name); break;
        default: FSession->DropRole(name); break;
        }
    });
    return nullptr;
}

// Argument 0 is the present name and argument 1 the new one; the session call for the object's
// kind does the whole change, without a Begin and End here.
THLVExprToken* THLVLocalExprEvaluator::RenameConfigObject(THLVExprToken* AToken)
{
    const String existing = NameOf(AToken->Argument(0));
    const String renamed = NameOf(AToken->Argument(1));
    RunHandler(0, [&] {
        switch (AToken->TokenID) {
        case okDatabase: FSession->RenameDatabase(existing, renamed); break;
        case okStore: FSession->RenameStore(existing, renamed); break;
        case okUser: FSession->RenameUser(existing, renamed); break;
        default: FSession->RenameRole(existing, renamed); break;
        }
    });
    return nullptr;
}

// ---- GRANT and REVOKE -----------------------------------------------------------------------------------------------

// privileges, object, grantees: every privilege to every grantee, in the order written.
THLVExprToken* THLVLocalExprEvaluator::GrantRevokePrivileges(THLVExprToken* AToken)
{
    const bool grant = AToken->TokenOperator == toGRANTPRIVILEGES;
    THLVExprToken* privileges = AToken->Argument(0);
    THLVExprToken* object = AToken->Argument(1);
    THLVExprToken* grantees = AToken->Argument(2);
    // Checked before the loops, which call NumArguments on the two lists and read the object's
    // type without testing for null. A list that is present but empty passes and grants or revokes
    // nothing.
    if (privileges == nullptr || object == nullptr || grantees == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The GRANT or REVOKE statement is incomplete"});
    RunHandler(0, [&] {
        // The grantee is the outer loop. SELECT, INSERT for A, B makes four calls: A with 0, A
        // with 1, B with 0, B with 1.
        for (int32_t g = 0; g < grantees->NumArguments(); ++g) {
            const String grantee = NameOf(grantees->Argument(g));
            for (int32_t p = 0; p < privileges->NumArguments(); ++p) {
                const int32_t number = PrivilegeNumber(NameOf(privileges->Argument(p)));
                // Databases and stores belong to the configuration, so their privileges go through
                // the session. The other objects belong to a catalog and go through the current
                // database.
                switch (object->TokenType) {
                case ttDATABASE:
                case ttSTORE: {
                    const THLVPrivilegedConfigObjectType kind = object->TokenType == ttDATABASE ? otDatabase : otStore;
                    if (grant)
                        FSession->GrantPrivilege(grantee, object->Name, kind, number);
                    else
                        FSession->RevokePrivilege(grantee, object->Name, kind, number);
                    break;
                }
                default: {
                    // Table is the starting value, so a token type other than view, procedure or
                    // function is handled as a table.
                    THLVPrivilegedCatalogObjectType kind = otTable;
                    if (object->TokenType == ttVIEW)
                        kind = otView;
                    else if (object->TokenType == ttPROCEDURE)
                        kind = otProcedure;
                    else if (object->TokenType == ttFUNCTION)
                        kind = otFunction;
                    if (grant)
                        CurrentDatabase().GrantPrivilege(grantee, object->Name, kind, number);
                    else
                        CurrentDatabase().RevokePrivilege(grantee, object->Name, kind, number);
                    break;
                }
                }
            }
        }
    });
    return nullptr;
}

// Applies every listed role to every listed user, one session call for each pair. The token holds
// the roles first and the users second, while the session calls take the user first.
THLVExprToken* THLVLocalExprEvaluator::GrantRevokeRoles(THLVExprToken* AToken)
{
    const bool grant = AToken->TokenOperator == toGRANTROLES;
    THLVExprToken* roles = AToken->Argument(0);
    THLVExprToken* users = AToken->Argument(1);
    if (roles == nullptr || users == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The GRANT or REVOKE statement is incomplete"});
    RunHandler(0, [&] {
        for (int32_t u = 0; u < users->NumArguments(); ++u)
            for (int32_t r = 0; r < roles->NumArguments(); ++r) {
                if (grant)
                    FSession->GrantRole(NameOf(users->Argument(u)), NameOf(roles->Argument(r)));
                else
                    FSession->RevokeRole(NameOf(users->Argument(u)), NameOf(roles->Argument(r)));
            }
    });
    return nullptr;
}

// ---- ENABLE and DISABLE ---------------------------------------------------------------------------------------------

THLVExprToken* THLVLocalExprEvaluator::EnableDisable(THLVExprToken* AToken)
{
    // An operator other than toENABLE means disable; the dispatch table sends only these two verbs
    // here.
    const bool enable = AToken->TokenOperator == toENABLE;
    RunHandler(0, [&] {
        switch (AToken->TokenID) {
        case okTrigger: {
            // The table name is in argument 2 and the trigger in argument 0. Without a trigger,
            // the plural calls switch the triggers of the whole table.
            const String table = NameOf(AToken->Argument(2));
            if (THLVExprToken* trigger = AToken->Argument(0))
                enable ? CurrentDatabase().EnableTrigger(table, trigger->Name)
                       : CurrentDatabase().DisableTrigger(table, trigger->Name);
            else
                enable ? CurrentDatabase().EnableTriggers(table) : CurrentDatabase().DisableTriggers(table);
            break;
        }
        case okDefaults:
            enable ? CurrentDatabase().EnableDefaults(NameOf(AToken->Argument(0)))
                   : CurrentDatabase().DisableDefaults(NameOf(AToken->Argument(0)));
            break;
        case okGeneratedColumns:
            enable ? CurrentDatabase().EnableGenerated(NameOf(AToken->Argument(0)))
                   : CurrentDatabase().DisableGenerated(NameOf(AToken->Argument(0)));
            break;
        default:
            // A missing argument is passed to the session as -1. Disabling takes no arguments at
            // all.
            if (enable)
                FSession->EnableStatementLogging(IntegerOf(AToken->Argument(0), -1),
                                                 IntegerOf(AToken->Argument(1), -1));
            else
                FSession->DisableStatementLogging();
            break;
        }
    });
    return nullptr;
}

// EMPTY TABLE name [IGNORE CONSTRAINTS].
THLVExprToken* THLVLocalExprEvaluator::EmptyTableStatement(THLVExprToken* AToken)
{
    // The second argument counts by its presence alone, so the flag is true exactly when the token
    // carries it.
    RunHandler(0, [&] { CurrentDatabase().EmptyTable(NameOf(AToken->Argument(0)), AToken->Argument(1) != nullptr); });
    return nullptr;
}

// FREE CACHED STATEMENTS | PROCEDURES [FOR DATABASE name].
THLVExprToken* THLVLocalExprEvaluator::FreeCached(THLVExprToken* AToken)
{
    const bool procedures = AToken->TokenID == okCachedProcedures;
    // Empty when FOR DATABASE was left out. The empty name goes to FreeCachedManagers as it is and
    // also picks the wording of the message below.
    const String database = NameOf(AToken->Argument(0));
    RunHandler(0, [&] {
        FSession->FreeCachedManagers(database, procedures);
        const String what = procedures ? u"procedures" : u"statements";
        // Sent only after FreeCachedManagers has returned, so a failure there raises before
        // success is reported.
        FSession->StatusMessage(
            database.empty()
                ? FormatText(u"The cached %s of every open database were freed successfully", {what})
                : FormatText(u"The cached %s of the database %s were freed successfully", {what, database}),
            false);
    });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::SetSessionStore(THLVExprToken* AToken)
{
    // Handled first because the choice below knows only stores: without this return the
    // collation's token would fall through to skUpdates.
    if (AToken->TokenID == okInformationCollation) {
        RunHandler(0, [&] { FSession->SetInformationCollation(NameOf(AToken->Argument(0))); });
        return nullptr;
    }
    // With the collation gone, three kinds from the dispatch table are left, so the last branch
    // stands for okUpdatesStore.
    const THLVLocalSessionManager::THLVSessionStoreKind kind =
        AToken->TokenID == okBackupsStore ? THLVLocalSessionManager::skBackups
        : AToken->TokenID == okFilesStore ? THLVLocalSessionManager::skFiles
                                          : THLVLocalSessionManager::skUpdates;
    RunHandler(0, [&] { FSession->SetSessionStore(kind, NameOf(AToken->Argument(0))); });
    return nullptr;
}

// ---- CREATE TABLE and CREATE INDEX ----------------------------------------------------------------------------------

namespace {

// A key (PRIMARY KEY or UNIQUE) over the named columns with its enforcing index of the same name.
// Unnamed, a primary key is "PrimaryKey" and a unique key ADefaultName; with AIndex false (ALTER TABLE) the
// database manager builds the enforcing index when it rebuilds the table's indexes.
THLVConstraint* AddKeyConstraint(THLVBaseTable& ATable, const String& AName, const String& ADefaultName, bool APrimary,
                                 const std::vector<THLVColumn*>& AColumns, bool AIndex = true)
{
    auto constraint = std::make_unique<THLVConstraint>(ATable.Config(), ATable.Catalog());
    // The name written in the statement wins. Otherwise a primary key has its fixed name and
    // ADefaultName is used for a unique key only. The index further down takes the same name.
    const String name = !AName.empty() ? AName : APrimary ? String(u"PrimaryKey") : ADefaultName;
    constraint->SetName(name);
    constraint->SetConstraintType(APrimary ? HLV_CONSTRAINT_PRIMARY_KEY : HLV_CONSTRAINT_UNIQUE);
    // The plain pointer is taken before release() empties the unique_ptr. From the Add on, the
    // table's list owns the constraint and the pointer only refers to it. The index and the column
    // parts below follow the same pattern.
    THLVConstraint* key = constraint.get();
    ATable.Constraints().Add(constraint.release());
    // The order of AColumns is the order of the key. A key over (a, b) gets the parts a, b here,
    // and its index gets the same two in the same order below.
    for (THLVColumn* column : AColumns) {
        auto part = std::make_unique<THLVConstraintColumn>(ATable.Config(), ATable.Catalog());
        THLVConstraintColumn* added = part.get();
        key->ConstraintColumns()->Add(part.release());
        added->SetColumn(column);
    }
    // The key returned here has its columns, but SetEnforcingIndex has not been called for it.
    if (!AIndex)
        return key;
    auto index = std::make_unique<THLVIndex>(ATable.Config(), ATable.Catalog());
    index->SetName(name);
    index->SetIndexType(APrimary ? HLV_INDEX_PRIMARY_KEY : HLV_INDEX_UNIQUE);
    THLVIndex* keyIndex = index.get();
    ATable.Indexes().Add(index.release());
    // One half of a two-way link: the index names its constraint here, and the constraint names
    // its index at the end, once the index has all its columns.
    keyIndex->SetOwnerConstraint(key);
    for (THLVColumn* column : AColumns) {
        auto indexColumn = std::make_unique<THLVIndexColumn>(ATable.Config(), ATable.Catalog());
        THLVIndexColumn* addedIndexColumn = indexColumn.get();
        keyIndex->IndexColumns().Add(indexColumn.release());
        addedIndexColumn->SetSourceColumn(column);
    }
    key->SetEnforcingIndex(keyIndex);
    return key;
}

// Callers use the result without a null test, so they depend on an unknown name ending in an
// exception and not in a null pointer.
THLVColumn* FindColumnOrRaise(THLVBaseTable& ATable, const String& AName)
{
    return static_cast<THLVColumn*>(ATable.Columns().FindByName(AName, true));
}

// Builds the column on its own, places it in the table, and only then adds the keys written with
// it, because a key part refers to a column of the table. With AAltering the column goes to a
// chosen position, the alter state is extended for the rebuild, and keys are added without their
// index.
void AddColumnDefinition(THLVBaseTable& ATable, THLVExprToken* AItem, bool AAltering = false)
{
    // Owns the column until it joins the table's list, so an error raised while it is being filled
    // frees it and leaves the table without a half-made column. The plain pointer stays usable
    // after the release.
    std::unique_ptr<THLVColumn> made(static_cast<THLVColumn*>(ATable.Columns().GetNewObject()));
    THLVColumn* column = made.get();
    column->SetName(AItem->Name);
    column->SetDataType(AItem->DataType());
    column->SetSubType(AItem->SubType());
    // Only a positive length is passed on; otherwise the column keeps the length it has. The
    // collation below is treated the same way, with 0 meaning none.
    if (AItem->Length() > 0)
        column->SetLength(AItem->Length());
    column->SetScale(AItem->Scale());
    if (AItem->Collation != 0)
        column->SetCollation(AItem->Collation);
    if (THLVExprToken* value = AItem->Argument(HLV_COLUMN_SLOT_VALUE)) {
        // One slot carries the default or the identity clause, so the clause's operator decides
        // which it is and a column cannot get both from one definition.
        switch (value->TokenOperator) {
        case toDEFAULT:
            column->SetDefaulted(true);
            column->DefaultExpr()->SetExpression(value->TokenConstant);
            break;
        // Both identity forms share the seed and the increment, and each is 1 when left out. A
        // seed of 10 with no increment gives 10 and 1. Only toDEFAULTIDENTITY sets the
        // default-identity flag.
        case toIDENTITY:
        case toDEFAULTIDENTITY:
            column->SetIdentity(true);
            column->SetDefaultIdentity(value->TokenOperator == toDEFAULTIDENTITY);
            column->SetSeedValue(IntegerOf(value->Argument(0), 1));
            column->SetIncrementValue(IntegerOf(value->Argument(1), 1));
            break;
        default:
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {u"Generated and computed columns cannot be defined by this engine's SQL yet"});
        }
    }
    if (AItem->Argument(HLV_COLUMN_SLOT_NOT_NULL) != nullptr)
        column->SetRequired(true);
    if (THLVExprToken* description = AItem->Argument(HLV_COLUMN_SLOT_DESCRIPTION))
        column->SetDescription(TextOf(description));
    // The list validates (and frees a refused member) as it adds. ALTER TABLE ADD places it (AT n, else last).
    if (AAltering) {
        // Without AT the index is the count, which appends. AT n is held between 1 and the count:
        // with 4 columns, AT 2 gives 2, AT 9 gives 4 (the end) and AT 0 gives 1. The lower limit
        // keeps an AT clause from displacing the column at index 0.
        int32_t position = ATable.Columns().Count();
        if (THLVExprToken* at = AItem->Argument(HLV_COLUMN_SLOT_POSITION))
            position = std::max(1, std::min(IntegerOf(at, position), ATable.Columns().Count()));
        // No real column position is negative: this column had no place in the table before the
        // alteration.
        column->SetOldPosition(-1);
        ATable.Columns().Insert(position, made.release());
        ATable.SetAlterState(ATable.AlterState() |
                             AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded}));
    } else
        ATable.Columns().Add(made.release());
    // Runs after the column has joined the table. Each constraint here becomes a key over this one
    // column.
    if (THLVExprToken* constraints = AItem->Argument(HLV_COLUMN_SLOT_CONSTRAINTS))
        for (int32_t i = 0; i < constraints->NumArguments(); ++i) {
            THLVExprToken* constraint = constraints->Argument(i);
            if (constraint == nullptr)
                continue;
            if (constraint->TokenOperator != toPRIMARYKEY && constraint->TokenOperator != toUNIQUE)
                RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                           {u"Only PRIMARY KEY and UNIQUE constraints can be defined by this engine's SQL yet"});
            // The hidden primary key has to leave the list before the declared one is added, so
            // the two are not in the table together.
            if (constraint->TokenOperator == toPRIMARYKEY)
                ATable.RemoveSystemConstraint(AAltering);
            // An unnamed UNIQUE is named after its column, so a column Email gives
            // UniqueKey_Email. The last argument leaves the index out when altering.
            AddKeyConstraint(ATable, constraint->Name, u"UniqueKey_" + column->GetName(),
                             constraint->TokenOperator == toPRIMARYKEY, {column}, !AAltering);
            if (AAltering)
                ATable.SetAlterState(ATable.AlterState() |
                                     AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered,
                                                  asKeyConstraintAdded}));
        }
}

// The columns are looked up by name in the table as it stands at this moment. The elements of
// CREATE TABLE and the alterations of ALTER TABLE are applied in order, so a key can only name
// columns that are already there or were added before it in the statement.
void AddTableConstraint(THLVBaseTable& ATable, THLVExprToken* AConstraint, bool AAltering = false)
{
    if (AConstraint->TokenOperator != toPRIMARYKEY && AConstraint->TokenOperator != toUNIQUE)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {u"Only PRIMARY KEY and UNIQUE constraints can be defined by this engine's SQL yet"});
    std::vector<THLVColumn*> columns;
    THLVExprToken* list = AConstraint->Argument(0);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
        columns.push_back(FindColumnOrRaise(ATable, NameOf(list->Argument(i))));
    const bool primary = AConstraint->TokenOperator == toPRIMARYKEY;
    // The order of the tests matters. RemoveSystemConstraint must run for every primary key, also
    // in CREATE TABLE, so AAltering is tested after it; tested first, it would skip the removal
    // when creating. A unique key stops at the first test and leaves the hidden key in place.
    if (primary && ATable.RemoveSystemConstraint(AAltering) && AAltering)
        ATable.SetAlterState(ATable.AlterState() | AlterStates({asKeyConstraintDropped}));
    // The generated name is unique among the table's constraints and is used only for an unnamed
    // UNIQUE. A key over several columns has no single column to be named after.
    AddKeyConstraint(ATable, AConstraint->Name, ATable.Constraints().GetUniqueName(u"UniqueKey_"), primary, columns,
                     !AAltering);
    if (AAltering)
        ATable.SetAlterState(ATable.AlterState() |
                             AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded}));
}

} // namespace

// The table's columns and keys from the statement's elements; a table without a primary key gets the hidden one
// over its row ID.
THLVExprToken* THLVLocalExprEvaluator::CreateTable(THLVExprToken* AToken)
{
    THLVExprToken* tableToken = AToken->Argument(0);
    // The refusals come before BeginCreateTable, so nothing has been started that would need a
    // cancel. A TokenID of 1 on the table token marks a temporary table.
    if (tableToken != nullptr && tableToken->TokenID == 1)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"CREATE TEMPORARY TABLE cannot be run by this engine yet"});
    if (AToken->Argument(1) != nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"CREATE TABLE ... AS cannot be run by this engine yet"});
    // FROM UPDATES and FROM PUBLISHED UPDATES: the updates layout, filled from the changes (hlvlocalpublish.cpp).
    if (THLVExprToken* fromUpdates = AToken->Argument(2)) {
        // This form takes only the name, the updates clause and the description from the token and
        // returns; the element list in argument 3 is not read.
        RunHandler(120, [&] {
            CreateTableFromUpdates(CurrentDatabase(), NameOf(tableToken), fromUpdates,
                                   AToken->Argument(4) != nullptr ? TextOf(AToken->Argument(4)) : String());
        });
        return nullptr;
    }
    RunHandler(120, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        THLVBaseTable* table = database.BeginCreateTable(NameOf(tableToken));
        FillAndEnd(
            [&] {
                // Must come before the elements, so that the declared columns are appended behind
                // the system columns.
                table->CreateSystemColumns();
                THLVExprToken* elements = AToken->Argument(3);
                for (int32_t i = 0; elements != nullptr && i < elements->NumArguments(); ++i) {
                    THLVExprToken* element = elements->Argument(i);
                    // Each element is a wrapper whose argument 0 is the real item; wrappers
                    // without an item are skipped.
                    THLVExprToken* item = element != nullptr ? element->Argument(0) : nullptr;
                    if (item == nullptr)
                        continue;
                    if (item->TokenType == ttCOLUMN)
                        AddColumnDefinition(*table, item);
                    else if (item->TokenType == ttCONSTRAINT)
                        AddTableConstraint(*table, item);
                    else
                        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                                   {u"LIKE cannot be run by this engine yet"});
                }
                if (THLVExprToken* description = AToken->Argument(4))
                    table->SetDescription(TextOf(description));
                table->Compile();
                table->Decompile();
                // Has to wait until all elements are in, since only then is it known whether a
                // primary key was declared. Validate comes last so that it sees the table with its
                // final keys.
                table->CheckForPrimaryKeyConstraint();
                table->Validate();
            },
            [&] { database.EndCreateTable(table); }, [&] { database.CancelCreateTable(table); });
    });
    return nullptr;
}

namespace {

// Every alteration of a column already in the table gets it through here, so CheckSystemObject has
// run before anything on the column is changed.
THLVColumn* AlteredColumn(THLVBaseTable& ATable, const String& AName)
{
    THLVColumn* column = FindColumnOrRaise(ATable, AName);
    column->CheckSystemObject();
    return column;
}

// Adds to the states already there. One ALTER TABLE can hold several alterations, and the rebuild
// at the end needs the sum of what each of them asked for.
void AddAlterState(THLVBaseTable& ATable, std::initializer_list<THLVAlterState> AStates)
{
    ATable.SetAlterState(ATable.AlterState() | AlterStates(AStates));
}

// ALTER COLUMN c AS definition: a working column with the existing one's ID and position is built from the
// definition; the existing column takes it over.
void AlterColumnDefinition(THLVBaseTable& ATable, THLVExprToken* AItem)
{
    THLVColumn* existing = AlteredColumn(ATable, AItem->Name);
    // A scratch table that lives only in this function. It lets the new definition run through the
    // same code as a column of CREATE TABLE, without touching the real table or its alter state.
    THLVBaseTable work(ATable.Config(), ATable.Catalog());
    work.CreateSystemColumns();
    AddColumnDefinition(work, AItem);
    // The new column was appended, so it is the last one, behind the system columns.
    THLVColumn* working = work.Columns().GetColumn(work.Columns().Count() - 1);
    // Taken over before the comparison, so that the working column stands for the same column as
    // the existing one.
    working->SetID(existing->ID());
    working->SetPosition(existing->Position());
    // Must be asked before Assign: afterwards the existing column has the new definition and there
    // would be no difference left to find.
    ATable.SetAlterState(ATable.AlterState() | working->GetAlterState(*existing));
    const int32_t oldPosition = working->OldPosition();
    // The definition is copied into the existing object instead of putting a new one in its place,
    // so key and index parts that point to this column still point to a live object.
    existing->Assign(*working, true);
    existing->SetOldPosition(oldPosition);
}

// Both checks run before the column leaves the list, so a column that is refused stays where it
// was. The alter state asks for the rows to be rebuilt, because the stored row no longer has this
// column.
void DropTableColumn(THLVBaseTable& ATable, const String& AName)
{
    THLVColumn* column = AlteredColumn(ATable, AName);
    column->CheckDependencies(u"dropped");
    const int32_t at = ATable.Columns().IndexOf(column);
    ATable.Columns().Delete(at);
    // Takes ownership once the column is out of the list and frees it when the function ends. This
    // depends on Delete only unlinking the member; the constraint below is handled the same way.
    std::unique_ptr<THLVColumn> removed(column);
    AddAlterState(ATable, {asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped});
}

void DropTableConstraint(THLVBaseTable& ATable, const String& AName)
{
    auto* constraint = static_cast<THLVConstraint*>(ATable.Constraints().FindByName(AName, true));
    constraint->CheckSystemObject();
    constraint->CheckDependencies(u"dropped");
    const int32_t type = constraint->ConstraintType();
    // A check constraint has no index behind it, so dropping it asks for no rebuild. A primary or
    // unique key does, and needs the indexes rebuilt.
    if (type == HLV_CONSTRAINT_CHECK)
        AddAlterState(ATable, {asConstraintsAltered, asCheckConstraintDropped});
    else
        AddAlterState(ATable, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped});
    // Dropping the primary key also counts as adding one, because the hidden key takes its place
    // at the end of this function.
    if (type == HLV_CONSTRAINT_PRIMARY_KEY)
        AddAlterState(ATable, {asKeyConstraintAdded});
    ATable.Constraints().Delete(ATable.Constraints().IndexOf(constraint));
    std::unique_ptr<THLVConstraint> removed(constraint);
    // Comes after the old key has left the list. It keeps the rule that a table has a primary key,
    // hidden or declared.
    if (type == HLV_CONSTRAINT_PRIMARY_KEY)
        ATable.CreateSystemConstraint(true);
}

// MOVE TO n: the column lands in front of the column that held position n (last at or past the count).
void MoveTableColumn(THLVBaseTable& ATable, THLVExprToken* AItem)
{
    THLVColumn* column = AlteredColumn(ATable, AItem->Name);
    THLVColumns& columns = ATable.Columns();
    // A missing position falls back to the column's own. The upper limit is the count, not the
    // last index, because moving to the very end means inserting behind the last column.
    int32_t target =
        std::min(IntegerOf(AItem->Argument(HLV_COLUMN_SLOT_POSITION), column->Position()), columns.Count());
    // Index 0 cannot be a target, so the first column stays first.
    target = std::max(target, 1);
    const int32_t current = columns.IndexOf(column);
    // Leaves without touching the alter state, so a move to the same place asks for no rebuild.
    if (target == current)
        return;
    columns.Extract(current);
    // Extracting shifts the columns behind it down by one, which is made good when moving towards
    // the end. In R, a, b, c, d, moving a (1) to 3 inserts at 2 and gives R, b, a, c, d, in front
    // of c. Moving d (4) to 2 inserts at 2 and gives R, a, d, b, c, in front of b.
    columns.Insert(target < current ? target : target - 1, column);
    AddAlterState(ATable, {asRebuild, asRebuildRows, asColumnsAltered});
}

// Decides in two steps. The alteration's operator separates ADD, DROP and ALTER; ADD and DROP take
// columns and constraints alike. ALTER goes on to the second switch, where the operator of the
// column item names the change.
void ApplyAlteration(THLVBaseTable& ATable, THLVExprToken* AAlteration)
{
    THLVExprToken* item = AAlteration->Argument(0);
    if (item == nullptr)
        return;
    const bool column = item->TokenType == ttCOLUMN;
    switch (AAlteration->TokenOperator) {
    case toADD:
        if (column)
            AddColumnDefinition(ATable, item, true);
        else
            AddTableConstraint(ATable, item, true);
        return;
    case toDROP:
        if (column)
            DropTableColumn(ATable, item->Name);
        else
            DropTableConstraint(ATable, item->Name);
        return;
    case toALTER:
        break;
    default:
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"RENAME in ALTER TABLE cannot be run by this engine yet"});
    }
    if (!column)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {u"ALTER CONSTRAINT cannot be run by this engine yet: drop and add the constraint"});
    switch (item->TokenOperator) {
    case toSETDEFAULT: {
        THLVColumn* target = AlteredColumn(ATable, item->Name);
        // The flag and the expression are set together. Argument 2 must be present, as it is read
        // without a null test. The states mark the definition as changed but ask for no rebuild of
        // the rows.
        target->SetDefaulted(true);
        target->DefaultExpr()->SetExpression(item->Argument(2)->TokenConstant);
        AddAlterState(ATable, {asColumnsAltered, asColumnAltered});
        return;
    }
    case toDROPDEFAULT:
        // Only the flag is cleared; the expression on the column is not touched here.
        AlteredColumn(ATable, item->Name)->SetDefaulted(false);
        AddAlterState(ATable, {asColumnsAltered, asColumnAltered});
        return;
    case toSETDESC:
        AlteredColumn(ATable, item->Name)->SetDescription(TextOf(item->Argument(HLV_COLUMN_SLOT_DESCRIPTION)));
        return;
    case toMOVECOLUMN: MoveTableColumn(ATable, item); return;
    case toRESTARTIDENTITY: {
        THLVColumn* target = AlteredColumn(ATable, item->Name);
        // RESTART without a value starts again at 1. The seed alone is only a definition, so the
        // flag on the next line carries the request to restart. No rebuild is asked for.
        target->SetSeedValue(IntegerOf(item->Argument(HLV_COLUMN_SLOT_RESTART), 1));
        target->SetAlterRestartIdentity(true);
        AddAlterState(ATable, {asIdentityColumnsAltered});
        return;
    }
    // An item with no operator of its own carries a complete new definition.
    case toNONE: AlterColumnDefinition(ATable, item); return;
    default:
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"This column alteration cannot be run by this engine yet"});
    }
}

} // namespace

// The alterations are applied to the maintenance copy in order; the database manager then rebuilds what the copy's
// alter state names (a failure or a stop leaves the table as it was).
THLVExprToken* THLVLocalExprEvaluator::AlterTable(THLVExprToken* AToken)
{
    RunHandler(121, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        THLVBaseTable* existing = database.BeginAlterTable(NameOf(AToken->Argument(0)));
        // Declared outside the fill step because the end and cancel steps need it too. It is still
        // null in the cancel if CreateMaintenanceTable raised.
        THLVBaseTable* copy = nullptr;
        bool ending = false;
        FillAndEnd(
            [&] {
                copy = database.CreateMaintenanceTable(existing);
                copy->SetAlterState(0);
                if (THLVExprToken* description = AToken->Argument(4))
                    copy->SetDescription(TextOf(description));
                // Argument 17 is the NO BACKUP FILES switch, and a shorter token may lack it. The
                // count is tested first, so 17 or fewer arguments never reach Argument(17) and
                // leave the backup files on.
                copy->SetAlterBackupFiles(AToken->NumArguments() <= 17 || AToken->Argument(17) == nullptr);
                // Compares the copy with the existing table once the table-level settings are in.
                // It must stay ahead of the loop: it sets the whole state, while the alterations
                // add to it, so running it later would replace what they had added.
                copy->SetAlterState(copy->GetAlterState(*existing));
                THLVExprToken* alterations = AToken->Argument(3);
                // Each alteration works on the copy as the ones before it left it, so a key may
                // use a column added earlier in the same statement.
                for (int32_t i = 0; alterations != nullptr && i < alterations->NumArguments(); ++i)
                    if (THLVExprToken* alteration = alterations->Argument(i))
                        ApplyAlteration(*copy, alteration);
                copy->Decompile();
                copy->Compile();
            },
            [&] {
                // Set before the call, so that a failure inside EndAlterTable is already
                // recognised as one by the cancel step.
                ending = true;
                database.EndAlterTable(existing, copy);
            },
            // EndAlterTable cancels a failed rebuild itself (a second cancel repeated the failure text).
            [&] {
                // Cancels only failures of the fill step, where EndAlterTable has not been
                // reached.
                if (!ending)
                    database.CancelAlterTable(existing, copy);
            });
    });
    return nullptr;
}

// index name, table, columns (each with its COLLATE and direction), description, then for a text index its word
// length, filter-type column and word generator, and NO BACKUP FILES.
THLVExprToken* THLVLocalExprEvaluator::CreateIndex(THLVExprToken* AToken)
{
    // The switch is the last argument, wherever that falls. The count test is needed because with
    // 7 arguments the last one is argument 6, the word generator, which would otherwise be taken
    // for NO BACKUP FILES.
    const bool noBackup = AToken->NumArguments() > 7 && AToken->Argument(AToken->NumArguments() - 1) != nullptr;
    const bool text = AToken->TokenID == okTextIndex;
    // Shared by table and view indexes: the owner is needed only to look up columns by name, so
    // both kinds can be passed in. It runs later, through FillAndEnd for a table or as the
    // callback of CreateViewIndex.
    const auto fill = [&](THLVIndex* index, THLVVirtualTable& AOwner) {
        index->SetIndexType(text ? HLV_INDEX_TEXT : HLV_INDEX_PLAIN);
        // When the word length is left out, the index's own current value is passed back in, which
        // keeps it.
        if (text)
            index->SetTextWordLength(IntegerOf(AToken->Argument(4), index->TextWordLength()));
        THLVExprToken* columns = AToken->Argument(2);
        for (int32_t i = 0; columns != nullptr && i < columns->NumArguments(); ++i) {
            THLVExprToken* columnToken = columns->Argument(i);
            auto* source = static_cast<THLVColumn*>(AOwner.Columns().FindByName(columnToken->Name, true));
            auto* indexColumn = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
            index->IndexColumns().Add(indexColumn);
            indexColumn->SetSourceColumn(source);
            // Arguments: 0 (none), 1 COLLATE clause (resolved by the validator), 2 direction.
            if (columnToken->Argument(1) != nullptr)
                indexColumn->SetCollation(columnToken->Collation);
            // Without a direction the column's setting is left alone; with one, everything but
            // toDESC means ascending.
            if (THLVExprToken* direction = columnToken->Argument(2))
                indexColumn->SetDescending(direction->TokenOperator == toDESC);
        }
        if (THLVExprToken* description = AToken->Argument(3))
            index->SetDescription(TextOf(description));
        // A text index's filter-type column (its value picks the text filter of each row) and word generator (one
        // of the configuration's).
        if (THLVExprToken* filterColumn = text ? AToken->Argument(5) : nullptr)
            index->SetTextFilterTypeColumn(static_cast<THLVColumn*>(AOwner.Columns().FindByName(filterColumn->Name, true)));
        if (THLVExprToken* generator = text ? AToken->Argument(6) : nullptr) {
            // Called only for its check that the generator exists: the result is dropped and the
            // index stores just the name.
            FSession->Config()->WordGenerators().FindByName(generator->Name, true);
            index->SetWordGeneratorName(generator->Name);
        }
    };
    RunHandler(140, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        const String owner = NameOf(AToken->Argument(1));
        // Tables come first, so a view is looked for only when no table has the name. A name that
        // is neither goes on to BeginCreateIndex like a table's.
        if (database.FindSchemaTable(owner) == nullptr)
            if (THLVView* view = FindSchemaView(*database.Catalog(), owner)) {
                CreateViewIndex(database, *view, NameOf(AToken->Argument(0)),
                                [&](THLVIndex& AIndex) { fill(&AIndex, *view); });
                // Leaves only the lambda; the method itself still returns below.
                return;
            }
        // Set by BeginCreateIndex, which takes it by reference along with returning the index. The
        // fill, end and cancel steps all use it, so it must not be read before that call.
        THLVBaseTable* table = nullptr;
        THLVIndex* index = database.BeginCreateIndex(owner, table, NameOf(AToken->Argument(0)));
        FillAndEnd([&] { fill(index, *table); }, [&] { database.EndCreateIndex(table, index, !noBackup); },
                   [&] { database.CancelCreateIndex(table, index); });
    });
    return nullptr;
}

// ---- Views ----------------------------------------------------------------------------------------------------------

THLVExprToken* THLVLocalExprEvaluator::CreateAlterView(THLVExprToken* AToken)
{
    // One method serves both verbs; the flag picks the handler number and tells CreateOrAlterView
    // which of the two to carry out.
    const bool create = AToken->TokenOperator == toCREATE;
    RunHandler(create ? 130 : 131, [&] { CreateOrAlterView(CurrentDatabase(), AToken, create); });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::DropViewStatement(THLVExprToken* AToken)
{
    RunHandler(132, [&] { DropView(CurrentDatabase(), NameOf(AToken->Argument(0))); });
    return nullptr;
}

// Argument 0 is the present name and argument 1 the new one, the same order as in
// RenameConfigObject.
THLVExprToken* THLVLocalExprEvaluator::RenameViewStatement(THLVExprToken* AToken)
{
    RunHandler(134, [&] { RenameView(CurrentDatabase(), NameOf(AToken->Argument(0)), NameOf(AToken->Argument(1))); });
    return nullptr;
}

} // namespace hlv
