// Definition and administration statements of the local evaluator: CREATE, ALTER, DROP and RENAME of databases,
// users and roles (carried out by the session), CREATE TABLE and CREATE INDEX (by the current database), GRANT and
// REVOKE of roles and privileges, and the ENABLE and DISABLE switches. Each CREATE and ALTER follows the
// Begin / fill / End protocol: a failure while filling or in End calls the Cancel and raises again.
#include <algorithm>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/ddl/hlvlocalpublish.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

bool FlagOf(THLVExprToken* AToken)
{
    return AToken != nullptr && (AToken->TokenType != ttCONST || SameTextNoCase(AToken->TokenConstant, u"TRUE"));
}
int32_t IntegerOf(THLVExprToken* AToken, int32_t ADefault)
{
    if (AToken == nullptr)
        return ADefault;
    int64_t value = 0;
    if (!TryTextToLargeInt(AToken->TokenConstant, value) || value < INT32_MIN || value > INT32_MAX)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {FormatText(u"The value %s is not a valid integer", {AToken->TokenConstant})});
    return static_cast<int32_t>(value);
}

// The privilege number of a privilege word (ALL is 11).
int32_t PrivilegeNumber(const String& AWord)
{
    static const char16_t* const Words[] = {u"SELECT", u"INSERT", u"UPDATE",  u"DELETE",  u"CREATE",  u"ALTER",
                                            u"DROP",   u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE", u"ALL"};
    for (int32_t i = 0; i < 12; ++i)
        if (SameTextNoCase(AWord, Words[i]))
            return i;
    RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {FormatText(u"Unknown privilege %s", {AWord})});
}

// Runs AFill between a Begin (done by the caller) and AEnd, calling ACancel after any failure of either.
template <typename TFill, typename TEnd, typename TCancel>
void FillAndEnd(TFill AFill, TEnd AEnd, TCancel ACancel)
{
    try {
        AFill();
        AEnd();
    } catch (...) {
        ACancel();
        throw;
    }
}


} // namespace

void THLVLocalExprEvaluator::FillDefinitionTables()
{
    const auto kind = [this](THLVDDLVerb AVerb, int32_t AKind, THLVStatementEvaluator AHandler) {
        FDDLTables[AVerb][static_cast<size_t>(AKind)] = AHandler;
    };
    for (int32_t objectKind : {okDatabase, okUser, okRole, okStore}) {
        kind(dvCreate, objectKind, &THLVLocalExprEvaluator::CreateConfigObject);
        kind(dvAlter, objectKind, &THLVLocalExprEvaluator::AlterConfigObject);
        kind(dvDrop, objectKind, &THLVLocalExprEvaluator::DropConfigObject);
        kind(dvRename, objectKind, &THLVLocalExprEvaluator::RenameConfigObject);
    }
    kind(dvCreate, okTable, &THLVLocalExprEvaluator::CreateTable);
    kind(dvCreate, okIndex, &THLVLocalExprEvaluator::CreateIndex);
    kind(dvCreate, okTextIndex, &THLVLocalExprEvaluator::CreateIndex);
    kind(dvAlter, okIndex, &THLVLocalExprEvaluator::AlterIndex);
    kind(dvAlter, okTextIndex, &THLVLocalExprEvaluator::AlterIndex);
    kind(dvAlter, okTable, &THLVLocalExprEvaluator::AlterTable);
    kind(dvCreate, okView, &THLVLocalExprEvaluator::CreateAlterView);
    kind(dvAlter, okView, &THLVLocalExprEvaluator::CreateAlterView);
    kind(dvDrop, okView, &THLVLocalExprEvaluator::DropViewStatement);
    kind(dvRename, okView, &THLVLocalExprEvaluator::RenameViewStatement);
    for (int32_t objectKind : {okTrigger, okDefaults, okGeneratedColumns, okStatementLogging}) {
        kind(dvEnable, objectKind, &THLVLocalExprEvaluator::EnableDisable);
        kind(dvDisable, objectKind, &THLVLocalExprEvaluator::EnableDisable);
    }
    for (int32_t objectKind : {okBackupsStore, okFilesStore, okUpdatesStore, okInformationCollation})
        kind(dvSet, objectKind, &THLVLocalExprEvaluator::SetSessionStore);
    kind(dvReset, okCachedStatements, &THLVLocalExprEvaluator::FreeCached);
    kind(dvReset, okCachedProcedures, &THLVLocalExprEvaluator::FreeCached);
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
    if (THLVExprToken* path = AToken->Argument(1)) {
        ADatabase.SetInMemory(false);
        ADatabase.SetPath(TextOf(path));
    } else {
        ADatabase.SetInMemory(true);
        ADatabase.SetPath(String());
    }
    if (THLVExprToken* encrypted = AToken->Argument(2))
        ADatabase.SetEncryptedCatalog(FlagOf(encrypted));
    if (THLVExprToken* description = AToken->Argument(3))
        ADatabase.SetDescription(TextOf(description));
    if (THLVExprToken* attributes = AToken->Argument(4))
        ADatabase.SetAttributes(TextOf(attributes));
}

// 17 arguments: name, local path (empty for a remote store), address, host, port, service, user, password, remote
// store, signature, encrypted, encryption password, compression, timeout, ping, description (15), attributes (16).
// A local store keeps its remote settings; a remote one takes every remote option from the statement, and an option
// the statement leaves out returns to its default (so ALTER STORE restates the whole connection).
void FillStore(THLVStore& AStore, THLVExprToken* AToken)
{
    if (THLVExprToken* path = AToken->Argument(1)) {
        AStore.SetStoreType(1);
        AStore.SetInMemory(false);
        AStore.SetPath(TextOf(path));
    } else {
        AStore.SetStoreType(2);
        if (THLVExprToken* address = AToken->Argument(2)) {
            AStore.SetAddress(TextOf(address));
            AStore.SetHostName(String());
        } else {
            AStore.SetHostName(TextOf(AToken->Argument(3)));
            AStore.SetAddress(String());
        }
        if (THLVExprToken* port = AToken->Argument(4)) {
            AStore.SetPort(IntegerOf(port, 0));
            AStore.SetService(String());
        } else {
            AStore.SetService(TextOf(AToken->Argument(5)));
            AStore.SetPort(0);
        }
        AStore.SetUserName(NameOf(AToken->Argument(6)));
        AStore.SetPassword(TextOf(AToken->Argument(7)));
        AStore.SetRemoteStore(NameOf(AToken->Argument(8)));
        THLVExprToken* signature = AToken->Argument(9);
        AStore.SetSignature(signature != nullptr ? TextOf(signature) : String(HLVDefaultSignature));
        AStore.SetEncrypted(FlagOf(AToken->Argument(10)));
        THLVExprToken* encryptionPassword = AToken->Argument(11);
        AStore.SetEncryptionPassword(encryptionPassword != nullptr ? TextOf(encryptionPassword)
                                                                   : String(HLVDefaultEncryptionPassword));
        AStore.SetCompression(IntegerOf(AToken->Argument(12), 6));
        AStore.SetTimeout(IntegerOf(AToken->Argument(13), 180));
        THLVExprToken* ping = AToken->Argument(14);
        AStore.SetPing(ping != nullptr);
        AStore.SetPingInterval(ping != nullptr ? std::max(IntegerOf(ping, 0), 10) : 30);
    }
    if (THLVExprToken* description = AToken->Argument(15))
        AStore.SetDescription(TextOf(description));
    if (THLVExprToken* attributes = AToken->Argument(16))
        AStore.SetAttributes(TextOf(attributes));
}

// name, password, description, attributes.
void FillUser(THLVUser& AUser, THLVExprToken* AToken)
{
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
    if (THLVExprToken* description = AToken->Argument(1))
        ARole.SetDescription(TextOf(description));
    if (THLVExprToken* attributes = AToken->Argument(2))
        ARole.SetAttributes(TextOf(attributes));
}

} // namespace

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

THLVExprToken* THLVLocalExprEvaluator::AlterConfigObject(THLVExprToken* AToken)
{
    THLVLocalSessionManager& session = *FSession;
    const String name = NameOf(AToken->Argument(0));
    RunHandler(0, [&] {
        switch (AToken->TokenID) {
        case okDatabase: {
            THLVDatabaseContainer* existing = session.BeginAlterDatabase(name);
            THLVDatabaseContainer* copy = nullptr;
            FillAndEnd(
                [&] {
                    copy = static_cast<THLVDatabaseContainer*>(
                        session.Config()->Databases().GetNewObject(session.CurrentUser()));
                    copy->Assign(*existing, false);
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
    if (privileges == nullptr || object == nullptr || grantees == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The GRANT or REVOKE statement is incomplete"});
    RunHandler(0, [&] {
        for (int32_t g = 0; g < grantees->NumArguments(); ++g) {
            const String grantee = NameOf(grantees->Argument(g));
            for (int32_t p = 0; p < privileges->NumArguments(); ++p) {
                const int32_t number = PrivilegeNumber(NameOf(privileges->Argument(p)));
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
    const bool enable = AToken->TokenOperator == toENABLE;
    RunHandler(0, [&] {
        switch (AToken->TokenID) {
        case okTrigger: {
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
    RunHandler(0, [&] { CurrentDatabase().EmptyTable(NameOf(AToken->Argument(0)), AToken->Argument(1) != nullptr); });
    return nullptr;
}

// FREE CACHED STATEMENTS | PROCEDURES [FOR DATABASE name].
THLVExprToken* THLVLocalExprEvaluator::FreeCached(THLVExprToken* AToken)
{
    const bool procedures = AToken->TokenID == okCachedProcedures;
    const String database = NameOf(AToken->Argument(0));
    RunHandler(0, [&] {
        FSession->FreeCachedManagers(database, procedures);
        const String what = procedures ? u"procedures" : u"statements";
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
    if (AToken->TokenID == okInformationCollation) {
        RunHandler(0, [&] { FSession->SetInformationCollation(NameOf(AToken->Argument(0))); });
        return nullptr;
    }
    const THLVLocalSessionManager::THLVSessionStoreKind kind =
        AToken->TokenID == okBackupsStore ? THLVLocalSessionManager::skBackups
        : AToken->TokenID == okFilesStore ? THLVLocalSessionManager::skFiles
                                          : THLVLocalSessionManager::skUpdates;
    RunHandler(0, [&] { FSession->SetSessionStore(kind, NameOf(AToken->Argument(0))); });
    return nullptr;
}

// ---- CREATE TABLE and CREATE INDEX ----------------------------------------------------------------------------------

namespace {

// Where a foreign key looks for the table it references: the table being defined under its own name, else the
// table of that name in the default schema as the user may see it.
struct TReferenceScope {
    String OwnName;
    THLVUser* User = nullptr;
};

int32_t ConstraintTypeOf(THLVExprToken* AConstraint)
{
    switch (AConstraint->TokenOperator) {
    case toPRIMARYKEY: return HLV_CONSTRAINT_PRIMARY_KEY;
    case toFOREIGNKEY: return HLV_CONSTRAINT_FOREIGN_KEY;
    case toUNIQUE: return HLV_CONSTRAINT_UNIQUE;
    default: return HLV_CONSTRAINT_CHECK;
    }
}

// The ERROR CODE / MESSAGE clause and the description follow the constraint body (five slots for a foreign key, two
// for the others).
THLVExprToken* ConstraintTail(THLVExprToken* AConstraint, int32_t AOffset)
{
    const int32_t slot = (AConstraint->TokenOperator == toFOREIGNKEY ? 5 : 2) + AOffset;
    return slot < AConstraint->NumArguments() ? AConstraint->Argument(slot) : nullptr;
}

int32_t ReferentialAction(THLVExprToken* AClause)
{
    if (AClause == nullptr)
        return HLV_ACTION_NO_ACTION;
    switch (AClause->TokenOperator) {
    case toCASCADE: return HLV_ACTION_CASCADE;
    case toSETNULL: return HLV_ACTION_SET_NULL;
    case toSETDEFAULT: return HLV_ACTION_SET_DEFAULT;
    case toRESTRICT: return HLV_ACTION_RESTRICT;
    default: return HLV_ACTION_NO_ACTION;
    }
}

// Binds a foreign key to the key of the table it references (the referenced columns must be that table's primary or
// a unique key) and registers it with that key. Arguments: 1 the table, 2 its columns, 3 ON UPDATE, 4 ON DELETE.
void BuildForeignKeyReferences(THLVBaseTable& ATable, THLVConstraint& AKey, THLVExprToken* AToken,
                               const TReferenceScope& AScope)
{
    const String targetName = NameOf(AToken->Argument(1));
    THLVBaseTable* target = &ATable;
    if (!SameTextNoCase(targetName, AScope.OwnName)) {
        auto* catalog = static_cast<THLVCatalog*>(ATable.Catalog());
        target = dynamic_cast<THLVBaseTable*>(
            catalog->FindVirtualTable(catalog->DefaultSchema(), targetName, AScope.User, true, false));
        if (target == nullptr)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The foreign key %s can only reference a table, and %s is a view",
                                   {AKey.GetName(), targetName})});
    }
    target->SetAlteringConstraint(true);
    THLVExprToken* columns = AToken->Argument(2);
    for (int32_t i = 0; columns != nullptr && i < columns->NumArguments(); ++i) {
        auto* column = static_cast<THLVColumn*>(target->Columns().FindByName(NameOf(columns->Argument(i)), true));
        auto part = std::make_unique<THLVTargetTableColumn>(ATable.Config(), ATable.Catalog());
        THLVTargetTableColumn* added = part.get();
        AKey.TargetTableColumns()->Add(part.release());
        added->SetTargetColumn(column);
    }
    AKey.SetTargetTable(target);
    THLVConstraint* targetKey = target->GetConstraintForColumns(*AKey.TargetTableColumns());
    AKey.SetTargetTableConstraint(targetKey);
    AKey.SetUpdateAction(ReferentialAction(AToken->Argument(3)));
    AKey.SetDeleteAction(ReferentialAction(AToken->Argument(4)));
    // Refused actions are refused here, before the referenced key knows of the foreign key.
    AKey.Validate();
    THLVSourceConstraint* entry = targetKey->AddSourceConstraint(&AKey);
    // ALTER TABLE defines the key on the maintenance copy, which the table takes over when the rebuild is done: the
    // entry finds the table by its ID from then on rather than keeping the copy.
    if (ATable.Maintenance())
        entry->ResetReferences();
}

// A table that does not come into being takes back the entries its foreign keys made in the keys they reference
// (they would name a table that does not exist).
void ForgetForeignKeys(THLVBaseTable* ATable)
{
    for (int32_t i = 0; ATable != nullptr && i < ATable->Constraints().Count(); ++i) {
        THLVConstraint* constraint = ATable->Constraints().GetConstraint(i);
        if (constraint->ConstraintType() != HLV_CONSTRAINT_FOREIGN_KEY)
            continue;
        try {
            if (THLVConstraint* key = constraint->TargetTableConstraint())
                key->RemoveSourceConstraint(constraint);
        } catch (const EHLVException&) {
            // Never bound or registered: nothing to take back.
        }
    }
}

// A constraint of the statement (PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK) over the given columns, named AName, with
// its ERROR CODE / MESSAGE and description. Key constraints get their enforcing index of the same name unless
// AIndex is false (ALTER TABLE: the database manager builds it when it rebuilds the table's indexes); a foreign key
// is bound to the key it references.
THLVConstraint* AddConstraintOf(THLVBaseTable& ATable, THLVExprToken* AToken, const String& AName,
                                const std::vector<THLVColumn*>& AColumns, bool AIndex, const TReferenceScope& AScope)
{
    const int32_t type = ConstraintTypeOf(AToken);
    auto constraint = std::make_unique<THLVConstraint>(ATable.Config(), ATable.Catalog());
    constraint->SetName(AName);
    constraint->SetConstraintType(type);
    if (THLVExprToken* error = ConstraintTail(AToken, 0)) {
        constraint->SetErrorCode(IntegerOf(error->Argument(0), 0));
        constraint->SetErrorMessage(TextOf(error->Argument(1)));
    }
    if (THLVExprToken* description = ConstraintTail(AToken, 1))
        constraint->SetDescription(TextOf(description));
    THLVConstraint* key = constraint.get();
    ATable.Constraints().Add(constraint.release());
    if (type == HLV_CONSTRAINT_CHECK) {
        key->CheckExpr()->SetExpression(AToken->TokenConstant);
        return key;
    }
    for (THLVColumn* column : AColumns) {
        auto part = std::make_unique<THLVConstraintColumn>(ATable.Config(), ATable.Catalog());
        THLVConstraintColumn* added = part.get();
        key->ConstraintColumns()->Add(part.release());
        added->SetColumn(column);
    }
    if (AIndex) {
        auto index = std::make_unique<THLVIndex>(ATable.Config(), ATable.Catalog());
        index->SetName(ATable.Indexes().FindByName(AName, false) == nullptr ? AName
                                                                            : ATable.Indexes().GetUniqueName(AName));
        index->SetIndexType(type == HLV_CONSTRAINT_PRIMARY_KEY   ? HLV_INDEX_PRIMARY_KEY
                            : type == HLV_CONSTRAINT_FOREIGN_KEY ? HLV_INDEX_FOREIGN_KEY
                                                                 : HLV_INDEX_UNIQUE);
        THLVIndex* keyIndex = index.get();
        ATable.Indexes().Add(index.release());
        keyIndex->SetOwnerConstraint(key);
        for (THLVColumn* column : AColumns) {
            auto indexColumn = std::make_unique<THLVIndexColumn>(ATable.Config(), ATable.Catalog());
            THLVIndexColumn* addedIndexColumn = indexColumn.get();
            keyIndex->IndexColumns().Add(indexColumn.release());
            addedIndexColumn->SetSourceColumn(column);
        }
        key->SetEnforcingIndex(keyIndex);
    }
    if (type == HLV_CONSTRAINT_FOREIGN_KEY)
        BuildForeignKeyReferences(ATable, *key, AToken, AScope);
    return key;
}

// The name a constraint of the statement gets: its own, else "PrimaryKey" or the prefix of its kind followed by the
// column's name (column constraints) or by the first free number (table constraints).
String ConstraintName(THLVBaseTable& ATable, THLVExprToken* AToken, THLVColumn* AColumn)
{
    if (!AToken->Name.empty())
        return AToken->Name;
    const int32_t type = ConstraintTypeOf(AToken);
    if (type == HLV_CONSTRAINT_PRIMARY_KEY)
        return u"PrimaryKey";
    const String prefix = type == HLV_CONSTRAINT_FOREIGN_KEY ? u"ForeignKey_"
                          : type == HLV_CONSTRAINT_UNIQUE    ? u"UniqueKey_"
                                                             : u"Check_";
    return AColumn != nullptr ? prefix + AColumn->GetName() : ATable.Constraints().GetUniqueName(prefix);
}

THLVColumn* FindColumnOrRaise(THLVBaseTable& ATable, const String& AName)
{
    return static_cast<THLVColumn*>(ATable.Columns().FindByName(AName, true));
}

void AddColumnDefinition(THLVBaseTable& ATable, THLVExprToken* AItem, const TReferenceScope& AScope,
                         bool AAltering = false)
{
    std::unique_ptr<THLVColumn> made(static_cast<THLVColumn*>(ATable.Columns().GetNewObject()));
    THLVColumn* column = made.get();
    column->SetName(AItem->Name);
    column->SetDataType(AItem->DataType());
    column->SetSubType(AItem->SubType());
    if (AItem->Length() > 0)
        column->SetLength(AItem->Length());
    column->SetScale(AItem->Scale());
    if (AItem->Collation != 0)
        column->SetCollation(AItem->Collation);
    if (THLVExprToken* value = AItem->Argument(HLV_COLUMN_SLOT_VALUE)) {
        switch (value->TokenOperator) {
        case toDEFAULT:
            column->SetDefaulted(true);
            column->DefaultExpr()->SetExpression(value->TokenConstant);
            break;
        case toIDENTITY:
        case toDEFAULTIDENTITY:
            column->SetIdentity(true);
            column->SetDefaultIdentity(value->TokenOperator == toDEFAULTIDENTITY);
            column->SetSeedValue(IntegerOf(value->Argument(0), 1));
            column->SetIncrementValue(IntegerOf(value->Argument(1), 1));
            break;
        case toCOMPUTED:
            // Worked out each time the row is read; nothing is stored.
            column->SetComputed(true);
            column->ComputeExpr()->SetExpression(value->TokenConstant);
            break;
        case toGENERATED:
            // Worked out when the row is written.
            column->SetGenerated(true);
            column->GenerateExpr()->SetExpression(value->TokenConstant);
            column->SetReadOnly(true);
            break;
        default:
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"This column value clause cannot be run by this engine"});
        }
    }
    if (AItem->Argument(HLV_COLUMN_SLOT_NOT_NULL) != nullptr)
        column->SetRequired(true);
    if (THLVExprToken* description = AItem->Argument(HLV_COLUMN_SLOT_DESCRIPTION))
        column->SetDescription(TextOf(description));
    // The list validates (and frees a refused member) as it adds. ALTER TABLE ADD places it (AT n, else last).
    if (AAltering) {
        int32_t position = ATable.Columns().Count();
        if (THLVExprToken* at = AItem->Argument(HLV_COLUMN_SLOT_POSITION))
            position = std::max(1, std::min(IntegerOf(at, position), ATable.Columns().Count()));
        column->SetOldPosition(-1);
        ATable.Columns().Insert(position, made.release());
        ATable.SetAlterState(ATable.AlterState() |
                             AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded}));
    } else
        ATable.Columns().Add(made.release());
    if (THLVExprToken* constraints = AItem->Argument(HLV_COLUMN_SLOT_CONSTRAINTS))
        for (int32_t i = 0; i < constraints->NumArguments(); ++i) {
            THLVExprToken* constraint = constraints->Argument(i);
            if (constraint == nullptr)
                continue;
            const bool check = constraint->TokenOperator == toCHECK;
            if (constraint->TokenOperator == toPRIMARYKEY)
                ATable.RemoveSystemConstraint(AAltering);
            AddConstraintOf(ATable, constraint, ConstraintName(ATable, constraint, column),
                            check ? std::vector<THLVColumn*>{} : std::vector<THLVColumn*>{column}, !AAltering,
                            AScope);
            if (AAltering)
                ATable.SetAlterState(ATable.AlterState() |
                                     (check ? AlterStates({asConstraintsAltered, asCheckConstraintAdded})
                                            : AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered,
                                                           asKeyConstraintAdded})));
        }
}

void AddTableConstraint(THLVBaseTable& ATable, THLVExprToken* AConstraint, const TReferenceScope& AScope,
                        bool AAltering = false)
{
    std::vector<THLVColumn*> columns;
    THLVExprToken* list = AConstraint->TokenOperator == toCHECK ? nullptr : AConstraint->Argument(0);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
        columns.push_back(FindColumnOrRaise(ATable, NameOf(list->Argument(i))));
    if (AConstraint->TokenOperator == toPRIMARYKEY && ATable.RemoveSystemConstraint(AAltering) && AAltering)
        ATable.SetAlterState(ATable.AlterState() | AlterStates({asKeyConstraintDropped}));
    AddConstraintOf(ATable, AConstraint, ConstraintName(ATable, AConstraint, nullptr), columns, !AAltering, AScope);
    if (!AAltering)
        return;
    if (AConstraint->TokenOperator == toCHECK)
        ATable.SetAlterState(ATable.AlterState() | AlterStates({asConstraintsAltered, asCheckConstraintAdded}));
    else
        ATable.SetAlterState(ATable.AlterState() |
                             AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded}));
}

// The table options that CREATE TABLE and ALTER TABLE end with, each applied only when given, in the order of the
// statement's slots 4-16: DESCRIPTION, VERSION, READONLY/READWRITE, ENCRYPTED/UNENCRYPTED, INDEX PAGE SIZE, BLOB
// BLOCK SIZE, PUBLISH BLOCK SIZE, PUBLISH COMPRESSION, MAX ROW/INDEX/BLOB/PUBLISH BUFFER SIZE, ATTRIBUTES. The
// table's setters take the values as they are (sizes rounded or raised to their minimum); sizes and a compression
// level out of range are refused when the table is validated.
void ApplyTableOptions(THLVBaseTable& ATable, THLVExprToken* AStatement)
{
    const auto option = [AStatement](int32_t ASlot) {
        return ASlot < AStatement->NumArguments() ? AStatement->Argument(ASlot) : nullptr;
    };
    if (THLVExprToken* description = option(4))
        ATable.SetDescription(TextOf(description));
    if (THLVExprToken* version = option(5)) {
        Currency value;
        if (!TryParseCurrency(version->TokenConstant, value))
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The value %s is not a valid version number", {version->TokenConstant})});
        ATable.SetUserVersion(value);
    }
    if (THLVExprToken* readOnly = option(6))
        ATable.SetReadOnly(FlagOf(readOnly));
    if (THLVExprToken* encrypted = option(7))
        ATable.SetEncrypted(FlagOf(encrypted));
    const auto size = [&](int32_t ASlot, void (THLVBaseTable::*ASetter)(int32_t)) {
        if (THLVExprToken* value = option(ASlot))
            (ATable.*ASetter)(IntegerOf(value, 0));
    };
    size(8, &THLVBaseTable::SetIndexPageSize);
    size(9, &THLVBaseTable::SetBlobBlockSize);
    size(10, &THLVBaseTable::SetPublishBlockSize);
    size(11, &THLVBaseTable::SetPublishCompression);
    size(12, &THLVBaseTable::SetMaxRowBufferSize);
    size(13, &THLVBaseTable::SetMaxIndexBufferSize);
    size(14, &THLVBaseTable::SetMaxBlobBufferSize);
    size(15, &THLVBaseTable::SetMaxPublishBufferSize);
    if (THLVExprToken* attributes = option(16))
        ATable.SetAttributes(TextOf(attributes));
}

} // namespace

namespace {

// LIKE other table [INCLUDING ...]: the other table's visible columns (this database or the one named before it,
// as the user may see it: a table the user has no right on is not found) are copied to the end of the table;
// without INCLUDING IDENTITY an identity column becomes a plain one, without INCLUDING DEFAULTS a column loses its
// default, without INCLUDING GENERATED its generated value. The flags of the six LIKE options are arguments 0-5
// (IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS). INCLUDING CONSTRAINTS, INDEXES and TRIGGERS
// add to AFollowing the statements that make the other table's constraints (key, foreign key and check, under their
// own names), plain and text indexes and triggers on the new table; they run once it exists.
void AddLikeColumns(THLVBaseTable& ATable, THLVExprToken* ALike, THLVUser* AUser, std::vector<String>& AFollowing)
{
    auto* catalog = static_cast<THLVCatalog*>(ATable.Catalog());
    // Another database's catalog is held for reading while its columns are copied.
    struct TOtherCatalog {
        THLVConfig* Root = nullptr;
        THLVDatabaseContainer* Database = nullptr;
        ~TOtherCatalog()
        {
            if (Database != nullptr)
                Root->DoEndReadCatalog(Database);
        }
    } other;
    if (!ALike->DatabaseName.empty()) {
        THLVConfig* root = ConfigRootOf(catalog);
        auto* database = root != nullptr ? static_cast<THLVDatabaseContainer*>(
                                               root->Databases().FindByName(ALike->DatabaseName, true))
                                         : nullptr;
        if (database == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"database", ALike->DatabaseName});
        if (database != catalog->Database()) {
            root->DoBeginReadCatalog(database);
            other.Root = root;
            other.Database = database;
            if (database->Catalog() == nullptr)
                database->CatalogNotReadError();
            catalog = database->Catalog();
        }
    }
    const auto including = [&](int32_t AOption) {
        return AOption < ALike->NumArguments() && ALike->Argument(AOption) != nullptr;
    };
    THLVSchema* schema = ALike->SourceName.empty()
                             ? catalog->DefaultSchema()
                             : static_cast<THLVSchema*>(catalog->Schemas().FindByName(ALike->SourceName, true));
    THLVVirtualTable* source = catalog->FindVirtualTable(schema, ALike->Name, AUser, true, true);
    for (int32_t i = 0; i < source->Columns().Count(); ++i) {
        THLVColumn* from = source->Columns().GetColumn(i);
        if (from->Hidden())
            continue;
        std::unique_ptr<THLVColumn> column(static_cast<THLVColumn*>(ATable.Columns().GetNewObject()));
        column->Assign(*from, false);
        column->SetID(0);
        if (column->Identity() && !including(0)) {
            column->SetIdentity(false);
            column->SetDefaultIdentity(false);
            column->SetSeedValue(0);
            column->SetIncrementValue(0);
        } else if (column->Defaulted() && !including(1))
            column->SetDefaulted(false);
        else if (column->Generated() && !including(2))
            column->SetGenerated(false);
        ATable.Columns().Add(column.release());
    }
    auto* base = dynamic_cast<THLVBaseTable*>(source);
    if (base == nullptr)
        return;
    const String target = QuoteString(ATable.GetName(), u'"');
    // Index and trigger texts name their table once, as ON "table"; the copy names the new one there.
    const auto onNewTable = [&](String AText) {
        const String on = u" ON " + QuoteString(base->GetName(), u'"');
        const size_t at = AText.find(on);
        if (at != String::npos)
            AText.replace(at, on.size(), u" ON " + target);
        return AText;
    };
    for (int32_t i = 0; including(3) && i < base->Constraints().Count(); ++i) {
        THLVConstraint* constraint = base->Constraints().GetConstraint(i);
        if (constraint->SystemObject())
            continue;
        // A foreign key names its referenced table without a database: from another database it would reference
        // a table of this one.
        if (constraint->ConstraintType() == HLV_CONSTRAINT_FOREIGN_KEY && catalog != ATable.Catalog())
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The foreign key %s references a table of another database and cannot be copied",
                                   {constraint->GetName()})});
        AFollowing.push_back(u"ALTER TABLE " + target + u" ADD CONSTRAINT " +
                             QuoteString(constraint->GetName(), u'"') + u" " + constraint->GetDefinitionSQL(true));
    }
    for (int32_t i = 0; including(4) && i < base->Indexes().Count(); ++i) {
        THLVIndex* index = base->Indexes().GetIndex(i);
        const String text = index->SystemObject() ? String() : index->GetCreateSQL(false, false, false);
        if (!text.empty())
            AFollowing.push_back(onNewTable(text));
    }
    for (int32_t i = 0; including(5) && i < base->Triggers().Count(); ++i)
        AFollowing.push_back(onNewTable(base->Triggers().GetTrigger(i)->GetCreateSQL(false, false, false)));
}

// AS query WITH DATA: the statement's own query (the tree the columns were made from) is run into its result, whose
// rows go into the new table in their order as one batch through the table's checks; a row the table refuses
// leaves it empty. False when the progress check stopped the query.
bool FillFromQuery(THLVLocalExprEvaluator& AEvaluator, THLVLocalDatabaseManager& ADatabase, THLVBaseTable& ATable,
                   THLVExprToken* AQuery)
{
    THLVQueryManager source(&AEvaluator, &ADatabase, AQuery);
    source.SetSubquery();
    if (!source.Execute())
        return false;
    THLVIndexedLocalCursor cursor(ADatabase.OpenTableManager(&ATable), ATable.GetName(), false, false);
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(true);
    THLVRowValues& values = row->Values();
    // The table's columns after the row ID are the query's, in order (BuildResultTable).
    const int32_t count = std::min(source.ResultColumnCount(), values.Count() - 1);
    cursor.BeginUpdate();
    try {
        for (int32_t number = 1; number <= source.ResultLastNumber(); ++number) {
            if (!source.ReadResultRow(number))
                continue;
            cursor.InitializeRow(*row);
            for (int32_t j = 0; j < count; ++j)
                if (!ATable.Columns().GetColumn(j + 1)->Computed())
                    values.Items(j + 1)->Assign(source.ResultValue(j));
            cursor.InsertUnpositioned(*row);
        }
    } catch (...) {
        try {
            cursor.AbortUpdate();
        } catch (...) {
        }
        throw;
    }
    cursor.EndUpdate();
    return true;
}

} // namespace

// CREATE [TEMPORARY] TABLE: the columns and constraints of the statement's elements (columns, table constraints, LIKE
// copies), or those of the result of AS query, after the table options of the statement; a table without a primary key
// gets the hidden one over its row ID. A TEMPORARY table belongs to the session (never in the catalog file). AS query
// WITH DATA then fills the new table with the query's rows (the statement's own query tree, run again); when that
// fails, the table stays (empty) and the error is raised.
THLVExprToken* THLVLocalExprEvaluator::CreateTable(THLVExprToken* AToken)
{
    THLVExprToken* tableToken = AToken->Argument(0);
    const bool temporary = tableToken != nullptr && tableToken->TokenID == 1;
    // FROM UPDATES and FROM PUBLISHED UPDATES: the updates layout, filled from the changes (hlvlocalpublish.cpp).
    if (THLVExprToken* fromUpdates = AToken->Argument(2)) {
        RunHandler(120, [&] {
            CreateTableFromUpdates(CurrentDatabase(), NameOf(tableToken), fromUpdates,
                                   [AToken](THLVBaseTable& ATable) { ApplyTableOptions(ATable, AToken); });
        });
        return nullptr;
    }
    THLVExprToken* asClause = AToken->Argument(1);
    THLVExprToken* query = asClause != nullptr ? asClause->Argument(0) : nullptr;
    const bool withData = asClause != nullptr && asClause->Argument(1) != nullptr;
    const String name = NameOf(tableToken);
    RunHandler(120, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        // Constraints, indexes and triggers that LIKE ... INCLUDING copies: made once the table exists.
        std::vector<String> following;
        const TReferenceScope scope{name, FSession->CurrentUser()};
        THLVBaseTable* table =
            temporary ? database.BeginCreateTemporaryTable(name, true) : database.BeginCreateTable(name);
        FillAndEnd(
            [&] {
                struct TForget {
                    THLVBaseTable* Table;
                    bool Done = false;
                    ~TForget()
                    {
                        if (!Done)
                            ForgetForeignKeys(Table);
                    }
                } forget{table};
                if (query != nullptr) {
                    database.Catalog()->BuildResultTable(query, table, false, true);
                    // Only the columns: the hidden grouping and ordering indexes of a result are no keys.
                    for (int32_t i = table->Indexes().Count() - 1; i >= 0; --i) {
                        std::unique_ptr<THLVConfigObject> index(table->Indexes().Objects(i));
                        table->Indexes().Delete(i);
                    }
                } else
                    table->CreateSystemColumns();
                ApplyTableOptions(*table, AToken);
                THLVExprToken* elements = AToken->Argument(3);
                for (int32_t i = 0; query == nullptr && elements != nullptr && i < elements->NumArguments(); ++i) {
                    THLVExprToken* element = elements->Argument(i);
                    THLVExprToken* item = element != nullptr ? element->Argument(0) : nullptr;
                    if (item == nullptr)
                        continue;
                    if (item->TokenType == ttCOLUMN)
                        AddColumnDefinition(*table, item, scope);
                    else if (item->TokenType == ttCONSTRAINT)
                        AddTableConstraint(*table, item, scope);
                    else
                        AddLikeColumns(*table, item, FSession->CurrentUser(), following);
                }
                table->Compile();
                table->Decompile();
                table->CheckForPrimaryKeyConstraint();
                table->Validate();
                forget.Done = true;
            },
            [&] { temporary ? database.EndCreateTemporaryTable(table) : database.EndCreateTable(table); },
            [&] { temporary ? database.CancelCreateTemporaryTable(table) : database.CancelCreateTable(table); });
        try {
            for (const String& text : following)
                THLVLocalStatementManager(&database, text).Execute();
        } catch (...) {
            // The table is made whole or not at all; the copy's own error is the one reported.
            try {
                THLVLocalStatementManager(&database, u"DROP TABLE " + THLVExprBuilder::QuotedName(name)).Execute();
            } catch (const EHLVException&) {
            }
            throw;
        }
        if (withData)
            FillFromQuery(*this, database, *table, query);
    });
    return nullptr;
}

namespace {

THLVColumn* AlteredColumn(THLVBaseTable& ATable, const String& AName)
{
    THLVColumn* column = FindColumnOrRaise(ATable, AName);
    column->CheckSystemObject();
    return column;
}

void AddAlterState(THLVBaseTable& ATable, std::initializer_list<THLVAlterState> AStates)
{
    ATable.SetAlterState(ATable.AlterState() | AlterStates(AStates));
}

// ALTER COLUMN c AS definition: a working column with the existing one's ID and position is built from the
// definition; the existing column takes it over.
void AlterColumnDefinition(THLVBaseTable& ATable, THLVExprToken* AItem)
{
    THLVColumn* existing = AlteredColumn(ATable, AItem->Name);
    THLVBaseTable work(ATable.Config(), ATable.Catalog());
    work.CreateSystemColumns();
    AddColumnDefinition(work, AItem, TReferenceScope{ATable.GetName(), nullptr});
    THLVColumn* working = work.Columns().GetColumn(work.Columns().Count() - 1);
    working->SetID(existing->ID());
    working->SetPosition(existing->Position());
    ATable.SetAlterState(ATable.AlterState() | working->GetAlterState(*existing));
    const int32_t oldPosition = working->OldPosition();
    existing->Assign(*working, true);
    existing->SetOldPosition(oldPosition);
}

void DropTableColumn(THLVBaseTable& ATable, const String& AName)
{
    THLVColumn* column = AlteredColumn(ATable, AName);
    column->CheckDependencies(u"dropped");
    const int32_t at = ATable.Columns().IndexOf(column);
    ATable.Columns().Delete(at);
    std::unique_ptr<THLVColumn> removed(column);
    AddAlterState(ATable, {asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped});
}

void DropTableConstraint(THLVBaseTable& ATable, const String& AName)
{
    auto* constraint = static_cast<THLVConstraint*>(ATable.Constraints().FindByName(AName, true));
    constraint->CheckSystemObject();
    constraint->CheckDependencies(u"dropped");
    const int32_t type = constraint->ConstraintType();
    if (type == HLV_CONSTRAINT_CHECK)
        AddAlterState(ATable, {asConstraintsAltered, asCheckConstraintDropped});
    else
        AddAlterState(ATable, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped});
    if (type == HLV_CONSTRAINT_PRIMARY_KEY)
        AddAlterState(ATable, {asKeyConstraintAdded});
    if (type == HLV_CONSTRAINT_FOREIGN_KEY) {
        // The referenced key forgets the foreign key (its entry names the constraint's ID).
        THLVBaseTable* target = constraint->TargetTable();
        target->SetAlteringConstraint(true);
        constraint->TargetTableConstraint()->RemoveSourceConstraint(constraint);
    }
    ATable.Constraints().Delete(ATable.Constraints().IndexOf(constraint));
    std::unique_ptr<THLVConstraint> removed(constraint);
    if (type == HLV_CONSTRAINT_PRIMARY_KEY)
        ATable.CreateSystemConstraint(true);
}

// MOVE TO n: the column lands in front of the column that held position n (last at or past the count).
void MoveTableColumn(THLVBaseTable& ATable, THLVExprToken* AItem)
{
    THLVColumn* column = AlteredColumn(ATable, AItem->Name);
    THLVColumns& columns = ATable.Columns();
    int32_t target =
        std::min(IntegerOf(AItem->Argument(HLV_COLUMN_SLOT_POSITION), column->Position()), columns.Count());
    target = std::max(target, 1);
    const int32_t current = columns.IndexOf(column);
    if (target == current)
        return;
    columns.Extract(current);
    columns.Insert(target < current ? target : target - 1, column);
    AddAlterState(ATable, {asRebuild, asRebuildRows, asColumnsAltered});
}

// ALTER CONSTRAINT c AS body: the constraint is defined anew under its name (dropped, then added as ADD CONSTRAINT
// adds it, so the rows are checked or the key rebuilt as for a new one); ALTER CONSTRAINT c DESCRIPTION only
// changes the description.
void AlterTableConstraint(THLVBaseTable& ATable, THLVExprToken* AItem, const TReferenceScope& AScope)
{
    auto* constraint = static_cast<THLVConstraint*>(ATable.Constraints().FindByName(AItem->Name, true));
    if (AItem->TokenOperator == toSETDESC) {
        constraint->CheckSystemObject();
        constraint->SetDescription(TextOf(AItem->Argument(5)));
        return;
    }
    const String name = constraint->GetName();
    const THLVAlterStates before = ATable.AlterState();
    DropTableConstraint(ATable, name);
    AItem->Name = name;
    AddTableConstraint(ATable, AItem, AScope, true);
    // A check defined anew is an altered one: the stored rows are checked against it (a dropped check is not).
    if ((before & AlterStateBit(asCheckConstraintDropped)) == 0 &&
        (ATable.AlterState() & AlterStateBit(asCheckConstraintDropped)) != 0)
        ATable.SetAlterState((ATable.AlterState() & ~AlterStateBit(asCheckConstraintDropped)) |
                             AlterStateBit(asCheckConstraintAltered));
}

// RENAME COLUMN a TO b and RENAME CONSTRAINT a TO b. A column's new name reaches the expressions, constraints,
// indexes and triggers of its table; a column that a view names is not renamed (the view would no longer read).
void RenameTablePart(THLVBaseTable& ATable, THLVExprToken* AItem, bool AColumn)
{
    const String newName = NameOf(AItem->Argument(0));
    if (!AColumn) {
        auto* constraint = static_cast<THLVConstraint*>(ATable.Constraints().FindByName(AItem->Name, true));
        constraint->CheckSystemObject();
        ATable.Constraints().CheckRename(constraint, newName);
        // A key's enforcing index carries the constraint's name.
        if (THLVIndex* index = constraint->EnforcingIndex();
            index != nullptr && SameTextNoCase(index->GetName(), constraint->GetName()) &&
            ATable.Indexes().FindByName(newName, false) == nullptr)
            index->SetName(newName);
        constraint->SetName(newName);
        AddAlterState(ATable, {asConstraintsAltered});
        return;
    }
    THLVColumn* column = AlteredColumn(ATable, AItem->Name);
    ATable.Columns().CheckRename(column, newName);
    CheckViewColumnReferences(*static_cast<THLVCatalog*>(ATable.Catalog()), column, ATable.GetName(), u"renamed");
    ATable.RenameReference(column, newName);
    column->SetName(newName);
    AddAlterState(ATable, {asColumnsAltered, asColumnAltered});
}

void ApplyAlteration(THLVBaseTable& ATable, THLVExprToken* AAlteration, const TReferenceScope& AScope)
{
    THLVExprToken* item = AAlteration->Argument(0);
    if (item == nullptr)
        return;
    const bool column = item->TokenType == ttCOLUMN;
    switch (AAlteration->TokenOperator) {
    case toADD:
        if (column)
            AddColumnDefinition(ATable, item, AScope, true);
        else
            AddTableConstraint(ATable, item, AScope, true);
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
        RenameTablePart(ATable, item, column);
        return;
    }
    if (!column) {
        AlterTableConstraint(ATable, item, AScope);
        return;
    }
    switch (item->TokenOperator) {
    case toSETDEFAULT: {
        THLVColumn* target = AlteredColumn(ATable, item->Name);
        target->SetDefaulted(true);
        target->DefaultExpr()->SetExpression(item->Argument(2)->TokenConstant);
        AddAlterState(ATable, {asColumnsAltered, asColumnAltered});
        return;
    }
    case toDROPDEFAULT:
        AlteredColumn(ATable, item->Name)->SetDefaulted(false);
        AddAlterState(ATable, {asColumnsAltered, asColumnAltered});
        return;
    case toSETDESC:
        AlteredColumn(ATable, item->Name)->SetDescription(TextOf(item->Argument(HLV_COLUMN_SLOT_DESCRIPTION)));
        return;
    case toMOVECOLUMN: MoveTableColumn(ATable, item); return;
    case toRESTARTIDENTITY: {
        THLVColumn* target = AlteredColumn(ATable, item->Name);
        target->SetSeedValue(IntegerOf(item->Argument(HLV_COLUMN_SLOT_RESTART), 1));
        target->SetAlterRestartIdentity(true);
        AddAlterState(ATable, {asIdentityColumnsAltered});
        return;
    }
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
        const TReferenceScope scope{existing->GetName(), FSession->CurrentUser()};
        THLVBaseTable* copy = nullptr;
        bool ending = false;
        FillAndEnd(
            [&] {
                copy = database.CreateMaintenanceTable(existing);
                copy->SetAlterState(0);
                // The options first: a new page or block size, compression or encryption is a rebuild.
                ApplyTableOptions(*copy, AToken);
                copy->SetAlterBackupFiles(AToken->NumArguments() <= 17 || AToken->Argument(17) == nullptr);
                copy->SetAlterState(copy->GetAlterState(*existing));
                THLVExprToken* alterations = AToken->Argument(3);
                for (int32_t i = 0; alterations != nullptr && i < alterations->NumArguments(); ++i)
                    if (THLVExprToken* alteration = alterations->Argument(i))
                        ApplyAlteration(*copy, alteration, scope);
                copy->Decompile();
                copy->Compile();
            },
            [&] {
                ending = true;
                database.EndAlterTable(existing, copy);
            },
            // EndAlterTable cancels a failed rebuild itself (a second cancel repeated the failure text).
            [&] {
                if (!ending)
                    database.CancelAlterTable(existing, copy);
            });
    });
    return nullptr;
}

namespace {

// The statement's last argument: NO BACKUP FILES (CREATE and ALTER of indexes).
bool NoBackupFiles(THLVExprToken* AToken)
{
    return AToken->NumArguments() > 7 && AToken->Argument(AToken->NumArguments() - 1) != nullptr;
}

// Fills an index from a CREATE or ALTER [TEXT] INDEX statement (index name, table, columns each with its COLLATE
// and direction, description, then for a text index its word length, filter-type column and word generator): its
// kind, its columns anew, and the description, word length, filter-type column and word generator the statement
// gives (an ALTER keeps those it leaves out).
void BuildIndex(THLVIndex& AIndex, THLVVirtualTable& AOwner, THLVExprToken* AToken, THLVConfig& AConfig)
{
    const bool text = AToken->TokenID == okTextIndex;
    AIndex.SetIndexType(text ? HLV_INDEX_TEXT : HLV_INDEX_PLAIN);
    if (text)
        AIndex.SetTextWordLength(IntegerOf(AToken->Argument(4), AIndex.TextWordLength()));
    AIndex.IndexColumns().Clear();
    THLVExprToken* columns = AToken->Argument(2);
    for (int32_t i = 0; columns != nullptr && i < columns->NumArguments(); ++i) {
        THLVExprToken* columnToken = columns->Argument(i);
        auto* source = static_cast<THLVColumn*>(AOwner.Columns().FindByName(columnToken->Name, true));
        auto* indexColumn = static_cast<THLVIndexColumn*>(AIndex.IndexColumns().GetNewObject());
        AIndex.IndexColumns().Add(indexColumn);
        indexColumn->SetSourceColumn(source);
        // Arguments: 0 (none), 1 COLLATE clause (resolved by the validator), 2 direction.
        if (columnToken->Argument(1) != nullptr)
            indexColumn->SetCollation(columnToken->Collation);
        if (THLVExprToken* direction = columnToken->Argument(2))
            indexColumn->SetDescending(direction->TokenOperator == toDESC);
    }
    if (THLVExprToken* description = AToken->Argument(3))
        AIndex.SetDescription(TextOf(description));
    // A text index's filter-type column (its value picks the text filter of each row) and word generator (one of
    // the configuration's).
    if (THLVExprToken* filterColumn = text ? AToken->Argument(5) : nullptr)
        AIndex.SetTextFilterTypeColumn(static_cast<THLVColumn*>(AOwner.Columns().FindByName(filterColumn->Name, true)));
    if (THLVExprToken* generator = text ? AToken->Argument(6) : nullptr) {
        AConfig.WordGenerators().FindByName(generator->Name, true);
        AIndex.SetWordGeneratorName(generator->Name);
    }
}

} // namespace

THLVExprToken* THLVLocalExprEvaluator::CreateIndex(THLVExprToken* AToken)
{
    const bool noBackup = NoBackupFiles(AToken);
    RunHandler(140, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        const String owner = NameOf(AToken->Argument(1));
        if (database.FindSchemaTable(owner) == nullptr)
            if (THLVView* view = FindSchemaView(*database.Catalog(), owner)) {
                CreateViewIndex(database, *view, NameOf(AToken->Argument(0)),
                                [&](THLVIndex& AIndex) { BuildIndex(AIndex, *view, AToken, *FSession->Config()); });
                return;
            }
        THLVBaseTable* table = nullptr;
        THLVIndex* index = database.BeginCreateIndex(owner, table, NameOf(AToken->Argument(0)));
        FillAndEnd([&] { BuildIndex(*index, *table, AToken, *FSession->Config()); },
                   [&] { database.EndCreateIndex(table, index, !noBackup); },
                   [&] { database.CancelCreateIndex(table, index); });
    });
    return nullptr;
}

// ALTER [TEXT] INDEX: a copy of the existing index is built from the statement; the database manager takes it over
// and rebuilds the index's keys when its columns (or a text index's word rules) changed.
THLVExprToken* THLVLocalExprEvaluator::AlterIndex(THLVExprToken* AToken)
{
    const bool noBackup = NoBackupFiles(AToken);
    const bool text = AToken->TokenID == okTextIndex;
    RunHandler(141, [&] {
        THLVLocalDatabaseManager& database = CurrentDatabase();
        THLVBaseTable* table = nullptr;
        THLVIndex* existing =
            database.BeginAlterIndex(NameOf(AToken->Argument(1)), table, NameOf(AToken->Argument(0)));
        THLVIndex* copy = nullptr;
        FillAndEnd(
            [&] {
                existing->SetAlterState(0);
                copy = static_cast<THLVIndex*>(table->Indexes().GetNewObject());
                // (Outside the list, the copy sees the table's columns through its parent.)
                copy->SetParent(&table->Indexes());
                copy->Assign(*existing, true);
                // A text index and a plain one are built differently: neither becomes the other.
                if ((existing->IndexType() == HLV_INDEX_TEXT) != text)
                    existing->MetadataError(
                        FormatText(text ? u"The index %s is not a text index" : u"The index %s is a text index",
                                   {existing->GetName()}),
                        0, 0);
                BuildIndex(*copy, *table, AToken, *FSession->Config());
                copy->Validate();
                copy->SetAlterState(copy->GetAlterState(*existing));
            },
            // (End takes the copy over at once, also when it fails.)
            [&] { database.EndAlterIndex(table, existing, copy, !noBackup); },
            [&] { database.CancelAlterIndex(table, existing, copy); });
    });
    return nullptr;
}

// ---- Views ----------------------------------------------------------------------------------------------------------

THLVExprToken* THLVLocalExprEvaluator::CreateAlterView(THLVExprToken* AToken)
{
    const bool create = AToken->TokenOperator == toCREATE;
    RunHandler(create ? 130 : 131, [&] { CreateOrAlterView(CurrentDatabase(), AToken, create); });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::DropViewStatement(THLVExprToken* AToken)
{
    RunHandler(132, [&] { DropView(CurrentDatabase(), NameOf(AToken->Argument(0))); });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::RenameViewStatement(THLVExprToken* AToken)
{
    RunHandler(134, [&] { RenameView(CurrentDatabase(), NameOf(AToken->Argument(0)), NameOf(AToken->Argument(1))); });
    return nullptr;
}

} // namespace hlv
