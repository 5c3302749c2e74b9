// Database definitions with their datasets and dataset commands, their version snapshots and the database registry.
#include "dbaccess/cvndbmgr.h"

#include "dbaccess/cvndbcontext.h"
#include "dbaccess/cvnrowset.h"

namespace {

// The cast is unchecked and may yield null: objects of a collection made without a manager, such
// as the datasets and commands of a version snapshot, have none. Code that can meet a snapshot's
// object tests the result first.
TCVNDatabaseManager* DatabaseManagerOf(const TCVNObjectInstance& AInstance)
{
    return static_cast<TCVNDatabaseManager*>(AInstance.Manager());
}

// The names of the fixed commands of dataset records older than 3.01, in their stored order.
constexpr std::u16string_view FixedCommandNames[] = {u"Select", u"Insert", u"Update", u"Delete"};

} // namespace

// ---- TCVNDataSetCommand ---------------------------------------------------------------------------------------------

void TCVNDataSetCommand::ReleaseReferences()
{
    // A snapshot's command has no manager and took no reference, so there is nothing to give back.
    // The name stays in FPrivilege, so calling this twice on a live command would give the same
    // reference back twice.
    TCVNDatabaseManager* manager = DatabaseManagerOf(*this);
    if (manager != nullptr && !FPrivilege.empty())
        manager->DereferenceGrantedPrivilege(FPrivilege);
}

// The empty test keeps a command without a privilege from matching an empty AName. Names compare
// without regard to case, as in SetPrivileges.
bool TCVNDataSetCommand::References(std::u16string_view AName)
{
    return !FPrivilege.empty() && SameText(FPrivilege, AName);
}

void TCVNDataSetCommand::Assign(const TCVNObjectInstance& AInstance)
{
    // The fields are copied directly and not through Update or SetPrivileges, so no privilege
    // reference is taken for the copied name. That suits a snapshot, whose ReleaseReferences gives
    // none back.
    TCVNObjectInstance::Assign(AInstance);
    if (auto* command = dynamic_cast<const TCVNDataSetCommand*>(&AInstance)) {
        FDescription = command->FDescription;
        FSQL = command->FSQL;
        FLogged = command->FLogged;
        FPrivilege = command->FPrivilege;
    }
}

void TCVNDataSetCommand::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    // The reading order is the record layout and must stay the same as in SaveToStream: base part,
    // description, SQL, logged flag, privilege. The privilege is stored as read, without counting
    // a reference here.
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FDescription = AStream.ReadString();
    FSQL = AStream.ReadString();
    FLogged = AStream.ReadBoolean();
    FPrivilege = AStream.ReadString();
}

void TCVNDataSetCommand::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FDescription);
    AStream.WriteString(FSQL);
    AStream.WriteBoolean(FLogged);
    AStream.WriteString(FPrivilege);
}

void TCVNDataSetCommand::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"Description", FDescription);
    AWriter.StringProperty(u"SQL", FSQL);
    AWriter.BooleanProperty(u"Logged", FLogged);
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

// Marks the command changed even when the values are the same. TCVNDataSet::UpdateCommand compares
// first so that an unchanged command does not get here.
void TCVNDataSetCommand::Update(std::u16string_view ADescription, std::u16string_view ASQL, bool ALogged)
{
    FDescription = ADescription;
    FSQL = ASQL;
    FLogged = ALogged;
    Changed();
}

void TCVNDataSetCommand::SetPrivileges(std::u16string_view APrivilege)
{
    // A name that differs in case alone counts as the same privilege: going from "Editors" to
    // "EDITORS" keeps the stored spelling and marks nothing changed.
    if (SameText(FPrivilege, APrivilege))
        return;
    // From here on the manager is used without a null test, so this may be called on a command of
    // a live definition but not on a snapshot's copy.
    TCVNDatabaseManager* manager = DatabaseManagerOf(*this);
    // The new reference is taken before the old one is given back. If taking it raises, the old
    // reference and the old name still belong together and the command is unchanged.
    if (!APrivilege.empty())
        manager->ReferenceGrantedPrivilege(APrivilege);
    if (!FPrivilege.empty())
        manager->DereferenceGrantedPrivilege(FPrivilege);
    FPrivilege = APrivilege;
    Changed();
}

void TCVNDataSetCommand::GetPrivileges(TCVNJSONWriter& AWriter)
{
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

// The name alone decides, not the SQL text: "SELECT" qualifies because case is ignored, while
// "SelectPhoto", the form of a BLOB column's command, does not.
bool TCVNDataSetCommand::ReturnsResultSet() const
{
    return SameText(Name(), u"Select");
}

// The static_casts on items of FCommands rely on this collection holding TCVNDataSetCommand
// objects and no other type.
std::unique_ptr<TCVNObjectInstance> TCVNDataSetCommands::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNDataSetCommand>(this, AName);
}

// ---- TCVNDataSet ----------------------------------------------------------------------------------------------------

TCVNDataSet::TCVNDataSet(TCVNObjectInstances* AInstances, std::u16string_view AName)
    : TCVNObjectInstance(AInstances, AName), FCommands(std::make_unique<TCVNDataSetCommands>(Manager()))
{
}

// The commands are freed in the destructor's body, while the dataset's other members still exist.
TCVNDataSet::~TCVNDataSet()
{
    FCommands.reset();
}

void TCVNDataSet::ReleaseReferences()
{
    // Every reference is given back even when one of them cannot be (a privilege missing from an inconsistent file).
    for (int i = 0; i < FCommands->Count(); ++i) {
        try {
            FCommands->GetInstance(i)->ReleaseReferences();
        } catch (const Exception&) {
        }
    }
}

bool TCVNDataSet::References(std::u16string_view AName)
{
    // The dataset holds no privilege of its own; it refers to one when at least one of its
    // commands does, and the first match ends the search.
    for (int i = 0; i < FCommands->Count(); ++i)
        if (FCommands->GetInstance(i)->References(AName))
            return true;
    return false;
}

void TCVNDataSet::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    if (auto* dataSet = dynamic_cast<const TCVNDataSet*>(&AInstance)) {
        FDescription = dataSet->FDescription;
        // The column format travels with Assign, but Update, SaveToJSON and the two stream methods
        // of this class do not carry it.
        FDateTimeColumnFormat = dataSet->FDateTimeColumnFormat;
        FLocalizeDateTimes = dataSet->FLocalizeDateTimes;
        FCommands->Assign(*dataSet->FCommands);
    }
}

void TCVNDataSet::LoadFixedCommand(TCVNStream& AStream, std::u16string_view AName, bool APrivilegeFirst)
{
    String privilege;
    String sql;
    // Both layouts hold the same three fields; just the first two change places. Reading them in
    // the wrong order would raise no error here but would leave the privilege name as the SQL.
    if (APrivilegeFirst) {
        privilege = AStream.ReadString();
        sql = AStream.ReadString();
    } else {
        sql = AStream.ReadString();
        privilege = AStream.ReadString();
    }
    const bool logged = AStream.ReadBoolean();
    // An empty SQL text marks a command that the dataset does not have. The test comes after all
    // three fields are read, because the next command's record starts right behind the logged
    // flag.
    if (sql.empty())
        return;
    auto* command = static_cast<TCVNDataSetCommand*>(FCommands->Add(AName));
    // The fields are set directly, without Update or SetPrivileges, so these assignments neither
    // call Changed nor take a privilege reference.
    command->FSQL = std::move(sql);
    command->FPrivilege = std::move(privilege);
    command->FLogged = logged;
}

void TCVNDataSet::SaveFixedCommand(TCVNStream& AStream, std::u16string_view AName, bool APrivilegeFirst)
{
    // A missing command is still written, as two empty strings and false, because the layout has a
    // fixed place for it. LoadFixedCommand reads that record and adds no command for it.
    auto* command = static_cast<TCVNDataSetCommand*>(FCommands->Get(AName));
    const String privilege = command != nullptr ? command->FPrivilege : String();
    const String sql = command != nullptr ? command->FSQL : String();
    if (APrivilegeFirst) {
        AStream.WriteString(privilege);
        AStream.WriteString(sql);
    } else {
        AStream.WriteString(sql);
        AStream.WriteString(privilege);
    }
    AStream.WriteBoolean(command != nullptr && command->FLogged);
}

void TCVNDataSet::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FDescription = AStream.ReadString();
    // Records up to this layout hold one more string after the description. Its value is dropped,
    // but it has to be read, or the Boolean below would be taken from the wrong position.
    if (AVersion.Scaled <= DataSetLayoutExtraString)
        AStream.ReadString();
    FLocalizeDateTimes = AStream.ReadBoolean();
    // From this layout on the commands are stored as a collection with names of their own; older
    // records have exactly four fixed places, read below.
    if (AVersion.Scaled >= DataSetLayoutCommands) {
        FCommands->LoadFromStream(AStream, AVersion);
        return;
    }
    // LoadFixedCommand adds to the collection, so commands left from an earlier state of the
    // dataset must go first. Otherwise an old "Select" would be in the way of the loaded one, or
    // survive when the record has none.
    FCommands->Clear();
    // The Select record holds its privilege before its SQL; the three others the other way round.
    for (std::u16string_view name : FixedCommandNames)
        LoadFixedCommand(AStream, name, name == FixedCommandNames[0]);
}

void TCVNDataSet::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FDescription);
    // Keeps the place of the extra string that LoadFromStream reads at the same layouts. The two
    // conditions have to stay equal, or the flag after it is read from the wrong position.
    if (AVersion.Scaled <= DataSetLayoutExtraString)
        AStream.WriteString(u"");
    AStream.WriteBoolean(FLocalizeDateTimes);
    // The older layout has room for the four fixed names alone, so commands with other names, such
    // as "SelectPhoto", are not written there, and neither are the descriptions of the four.
    if (AVersion.Scaled >= DataSetLayoutCommands) {
        FCommands->SaveToStream(AStream, AVersion);
        return;
    }
    for (std::u16string_view name : FixedCommandNames)
        SaveFixedCommand(AStream, name, name == FixedCommandNames[0]);
}

void TCVNDataSet::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"Description", FDescription);
    AWriter.BooleanProperty(u"LocalizeDateTimes", FLocalizeDateTimes);
    AWriter.PropertyName(u"Commands");
    FCommands->SaveToJSON(AWriter);
}

// Like the command's Update this marks the dataset changed without comparing;
// TCVNDatabase::UpdateDataSet does the comparison.
void TCVNDataSet::Update(std::u16string_view ADescription, bool ALocalizeDateTimes)
{
    FDescription = ADescription;
    FLocalizeDateTimes = ALocalizeDateTimes;
    Changed();
}

// Callers use the result without a null test, which relies on RaiseNotFound raising and not
// returning.
TCVNDataSetCommand* TCVNDataSet::NeedCommand(std::u16string_view AName)
{
    auto* command = static_cast<TCVNDataSetCommand*>(FCommands->Get(AName));
    if (command == nullptr)
        FCommands->RaiseNotFound(AName);
    return command;
}

void TCVNDataSet::AddCommand(std::u16string_view AName, std::u16string_view ADescription, std::u16string_view ASQL,
                             bool ALogged)
{
    // Add comes first, so a name that it refuses raises before any field is set. Through
    // TCVNDatabase::Change that failure reaches the client as the database's update error.
    static_cast<TCVNDataSetCommand*>(FCommands->Add(AName))->Update(ADescription, ASQL, ALogged);
}

bool TCVNDataSet::UpdateCommand(std::u16string_view AName, std::u16string_view ADescription,
                                std::u16string_view ASQL, bool ALogged)
{
    TCVNDataSetCommand* command = NeedCommand(AName);
    // The texts compare exactly, so "select 1" against "SELECT 1" is a change although the engine
    // may treat them alike. False tells the database that its current version, with its pooled
    // contexts, can stay in use.
    if (command->FDescription == ADescription && command->FSQL == ASQL && command->FLogged == ALogged)
        return false;
    command->Update(ADescription, ASQL, ALogged);
    return true;
}

void TCVNDataSet::RenameCommand(std::u16string_view AName, std::u16string_view ANewName)
{
    // Rename reports an absent AName by returning false, which becomes the not-found error here;
    // RemoveCommand treats Remove the same way.
    if (!FCommands->Rename(AName, ANewName))
        FCommands->RaiseNotFound(AName);
}

void TCVNDataSet::RemoveCommand(std::u16string_view AName)
{
    if (!FCommands->Remove(AName))
        FCommands->RaiseNotFound(AName);
}

void TCVNDataSet::SetCommandPrivileges(std::u16string_view AName, std::u16string_view APrivilege)
{
    NeedCommand(AName)->SetPrivileges(APrivilege);
}

void TCVNDataSet::GetCommandPrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter)
{
    NeedCommand(AName)->GetPrivileges(AWriter);
}

std::unique_ptr<TCVNObjectInstance> TCVNDataSets::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNDataSet>(this, AName);
}

// ---- TCVNDatabaseVersion --------------------------------------------------------------------------------------------

TCVNDatabaseVersion::TCVNDatabaseVersion(TCVNDatabase* ADatabase)
    : TCVNObjectInstanceVersion(ADatabase), FDatabase(ADatabase),
      FProperties(std::make_unique<TCVNObjectProperties>(TCVNDatabase::PropertiesBuckets)),
      // No manager: the snapshot's copies neither mark the registry modified nor hold references.
      FDataSets(std::make_unique<TCVNDataSets>(nullptr))
{
}

TCVNDatabaseVersion::~TCVNDatabaseVersion()
{
    // The contexts go before the datasets: their dataset and command contexts hold borrowed
    // pointers into FDataSets, which would dangle if the datasets were freed first.
    FContextStack.clear();
    FDataSets.reset();
}

// Copies the live definition, so that requests on this version keep one consistent state while the
// definition is edited. It reads through the Locked accessors because EngineType() would ask for
// InstanceLock again, which BeginContextUse already holds for writing.
void TCVNDatabaseVersion::Initialize()
{
    FEngineType = FDatabase->EngineTypeLocked();
    FProperties->Assign(FDatabase->PropertiesLocked());
    FDataSets->Assign(FDatabase->DataSetsLocked());
}

// Searches the snapshot, not the live definition: a dataset added after this version was filled is
// not found here. The pointer belongs to the version and is good for as long as the version is in
// use.
TCVNDataSet* TCVNDatabaseVersion::GetDataSet(std::u16string_view AName)
{
    auto* dataSet = static_cast<TCVNDataSet*>(FDataSets->Get(AName));
    if (dataSet == nullptr)
        FDataSets->RaiseNotFound(AName);
    return dataSet;
}

// The command itself is already in hand; the question is whether it exists for this session. A
// command whose privilege the session lacks is reported as absent, and without a session each
// command counts as usable.
bool TCVNDatabaseVersion::DataSetCommandExists(const TCVNDataSetCommand& ACommand, TCVNDatabaseSession* ASession)
{
    if (ASession == nullptr)
        return true;
    // The manager comes from the live database because the snapshot's own objects have none. The
    // privilege, however, is the snapshot's, which is why changing a command's privilege asks for
    // a new version.
    return DatabaseManagerOf(*FDatabase)->SessionHasPrivilege(ACommand.Privilege(), ASession);
}

std::unique_ptr<TCVNDatabaseContext> TCVNDatabaseVersion::PopContext()
{
    // Null means an empty pool, and the caller then makes a context itself. Otherwise the context
    // returned last is taken first. There is no lock here; BeginContextUse holds the database's
    // write lock around the call.
    if (FContextStack.empty())
        return nullptr;
    std::unique_ptr<TCVNDatabaseContext> context = std::move(FContextStack.back());
    FContextStack.pop_back();
    return context;
}

// Leaves AContext empty in every case: the context is either pooled or freed.
void TCVNDatabaseVersion::PutContext(std::unique_ptr<TCVNDatabaseContext>& AContext, int32_t APoolSize)
{
    if (!AContext)
        return;
    // With APoolSize 2, a context that comes back to one waiting context is kept, and one that
    // comes back to two is freed by the reset below. A pool size of 0 keeps none.
    if (static_cast<int32_t>(FContextStack.size()) < APoolSize)
        FContextStack.push_back(std::move(AContext));
    AContext.reset();
}

// ---- TCVNDatabase ---------------------------------------------------------------------------------------------------

TCVNDatabase::TCVNDatabase(TCVNObjectInstances* AInstances, std::u16string_view AName)
    : TCVNObjectInstance(AInstances, AName), FProperties(std::make_unique<TCVNObjectProperties>(PropertiesBuckets)),
      FDataSets(std::make_unique<TCVNDataSets>(Manager()))
{
}

TCVNDatabase::~TCVNDatabase()
{
    // The versions hold copies of the datasets: they go first.
    Versions().Clear();
    FDataSets.reset();
}

TCVNDatabaseManager* TCVNDatabase::DatabaseManager() const
{
    return DatabaseManagerOf(*this);
}

void TCVNDatabase::ReleaseReferences()
{
    // A read lock is enough although references are given back: the counts belong to the manager,
    // and the definition itself is just read.
    TCVNSpinReadGuard guard(InstanceLock());
    if (!FPrivilege.empty()) {
        // A privilege that cannot be given back must not stop the datasets below from returning
        // theirs.
        try {
            DatabaseManager()->DereferenceGrantedPrivilege(FPrivilege);
        } catch (const Exception&) {
        }
    }
    for (int i = 0; i < FDataSets->Count(); ++i)
        FDataSets->GetInstance(i)->ReleaseReferences();
}

bool TCVNDatabase::References(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(InstanceLock());
    if (!FPrivilege.empty() && SameText(FPrivilege, AName))
        return true;
    for (int i = 0; i < FDataSets->Count(); ++i)
        if (FDataSets->GetInstance(i)->References(AName))
            return true;
    return false;
}

void TCVNDatabase::AddReferenceDescription(std::u16string_view AName, TStringArray& AList)
{
    TCVNSpinReadGuard guard(InstanceLock());
    // When the database itself carries the privilege, it is described once and its datasets are
    // left out. Otherwise one description is added for each dataset with a matching command: two
    // such datasets give two entries.
    if (!FPrivilege.empty() && SameText(FPrivilege, AName)) {
        TCVNObjectInstance::AddReferenceDescription(AName, AList);
        return;
    }
    for (int i = 0; i < FDataSets->Count(); ++i) {
        TCVNObjectInstance* dataSet = FDataSets->GetInstance(i);
        if (dataSet->References(AName))
            dataSet->AddReferenceDescription(AName, AList);
    }
}

void TCVNDatabase::Assign(const TCVNObjectInstance& AInstance)
{
    // Takes no lock of its own and copies the privilege name without taking a reference. The
    // versions and their pooled contexts are not part of the copy.
    TCVNObjectInstance::Assign(AInstance);
    if (auto* database = dynamic_cast<const TCVNDatabase*>(&AInstance)) {
        FDescription = database->FDescription;
        FEngineType = database->FEngineType;
        FProperties->Assign(*database->FProperties);
        FPrivilege = database->FPrivilege;
        FDataSets->Assign(*database->FDataSets);
    }
}

void TCVNDatabase::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FDescription = AStream.ReadString();
    FEngineType = AStream.ReadInt32();
    // Cleared first so that a property missing from the stream cannot remain from an earlier
    // state.
    FProperties->Clear();
    FProperties->LoadFromStream(AStream);
    FPrivilege = AStream.ReadString();
    // AVersion is handed down because the layout that depends on it is that of the datasets; the
    // fields above are read the same way for each version. SaveToStream must keep the same order.
    FDataSets->LoadFromStream(AStream, AVersion);
}

void TCVNDatabase::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FDescription);
    AStream.WriteInt32(FEngineType);
    FProperties->SaveToStream(AStream);
    AStream.WriteString(FPrivilege);
    FDataSets->SaveToStream(AStream, AVersion);
}

void TCVNDatabase::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"Description", FDescription);
    AWriter.IntegerProperty(u"EngineType", FEngineType);
    AWriter.PropertyName(u"Properties");
    // An answer never shows a password or the secret pairs of a connection string.
    FProperties->SaveToJSON(AWriter, true);
    AWriter.StringProperty(u"Privilege", FPrivilege);
    AWriter.PropertyName(u"DataSets");
    FDataSets->SaveToJSON(AWriter);
}

// The new version is still empty; its engine type, properties and datasets arrive with
// TCVNDatabaseVersion::Initialize.
std::unique_ptr<TCVNObjectInstanceVersion> TCVNDatabase::CreateVersion()
{
    return std::make_unique<TCVNDatabaseVersion>(this);
}

TCVNDatabaseVersion* TCVNDatabase::BeginContextUse(std::unique_ptr<TCVNDatabaseContext>& AContext)
{
    // The write lock is needed because the call changes both the context stack and the use count.
    TCVNSpinWriteGuard guard(InstanceLock());
    auto* version = static_cast<TCVNDatabaseVersion*>(GetCurrentVersion());
    // AContext stays empty when no pooled context is waiting. The caller then creates one for the
    // returned version.
    AContext = version->PopContext();
    // Counted under the same lock that chose the version, so that the version cannot be released
    // between the choice and its use. One EndContextUse has to follow for a context taken by a
    // request, also when creating the context fails.
    version->BeginUse();
    return version;
}

bool TCVNDatabase::EndContextUse(TCVNDatabaseVersion* AVersion, std::unique_ptr<TCVNDatabaseContext>& AContext,
                                 int32_t APoolSize)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    // The order matters: the context borrows the version, so it is pooled or freed while the
    // version still counts as used. ReleaseVersion comes last because the version may be gone
    // after it.
    AVersion->PutContext(AContext, APoolSize);
    AVersion->EndUse();
    // True asks the caller to destroy this database as well. That cannot happen here, where the
    // guard still holds the lock of the object to be destroyed; ReleaseContextVersion does it
    // after the return.
    return ReleaseVersion(AVersion);
}

// Runs one edit of the definition under its write lock and turns a failure into the database's
// update error with the same message. Nothing is undone here, so an action should do what can fail
// before it assigns. The action must not call Description(), EngineType() or Privilege(), which
// ask for the same lock.
template <class F> void TCVNDatabase::Change(F AChange)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    try {
        AChange();
    } catch (const Exception& e) {
        RaiseUpdateError(e.Message());
    }
}

// Takes no lock, so the callers hold InstanceLock: for writing inside Change, for reading in
// GetDataSetCommandPrivileges.
TCVNDataSet* TCVNDatabase::NeedDataSet(std::u16string_view AName)
{
    auto* dataSet = static_cast<TCVNDataSet*>(FDataSets->Get(AName));
    if (dataSet == nullptr)
        FDataSets->RaiseNotFound(AName);
    return dataSet;
}

void TCVNDatabase::Update(std::u16string_view ADescription, int32_t AEngineType, bool ANewVersion,
                          const TCVNObjectProperties& AProperties)
{
    Change([&] {
        FDescription = ADescription;
        // Just the engine type and the properties decide how to connect. Editing the description
        // alone therefore keeps the current version and its pooled contexts, while a changed
        // property makes later requests start on a new version.
        if (FEngineType != AEngineType || !FProperties->Equal(AProperties)) {
            FEngineType = AEngineType;
            FProperties->Assign(AProperties);
            if (ANewVersion)
                SetNewVersionRequired();
        }
        // ANewVersion is false for the temporary database of TestDatabase, which must not report a
        // change to the registry it is not part of.
        if (ANewVersion)
            Changed();
    });
}

void TCVNDatabase::SetPrivileges(std::u16string_view APrivilege)
{
    Change([&] {
        // The return leaves the action, not the method; Change then ends normally with nothing
        // marked as changed.
        if (SameText(FPrivilege, APrivilege))
            return;
        // As for a command, the new reference is taken first, so a failure leaves the old
        // privilege and its reference in place.
        if (!APrivilege.empty())
            DatabaseManager()->ReferenceGrantedPrivilege(APrivilege);
        if (!FPrivilege.empty())
            DatabaseManager()->DereferenceGrantedPrivilege(FPrivilege);
        // Requests check the database's privilege on the definition itself, not on a snapshot.
        FPrivilege = APrivilege;
        Changed();
    });
}

void TCVNDatabase::GetPrivileges(TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstanceLock());
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

void TCVNDatabase::AddDataSet(std::u16string_view AName, std::u16string_view ADescription, bool ALocalizeDateTimes)
{
    Change([&] {
        static_cast<TCVNDataSet*>(FDataSets->Add(AName))->Update(ADescription, ALocalizeDateTimes);
        // Reached when the dataset was added, since a refused name raises before it. Requests
        // already running stay on their snapshot and do not see the new dataset.
        SetNewVersionRequired();
    });
}

void TCVNDatabase::UpdateDataSet(std::u16string_view AName, std::u16string_view ADescription,
                                 bool ALocalizeDateTimes)
{
    Change([&] {
        TCVNDataSet* dataSet = NeedDataSet(AName);
        // Saving unchanged values must not cost a new version, because the contexts pooled by the
        // current one would no longer serve new requests.
        if (dataSet->Description() == ADescription && dataSet->LocalizeDateTimes() == ALocalizeDateTimes)
            return;
        dataSet->Update(ADescription, ALocalizeDateTimes);
        SetNewVersionRequired();
    });
}

void TCVNDatabase::RenameDataSet(std::u16string_view AName, std::u16string_view ANewName)
{
    Change([&] {
        if (!FDataSets->Rename(AName, ANewName))
            FDataSets->RaiseNotFound(AName);
        SetNewVersionRequired();
    });
}

void TCVNDatabase::RemoveDataSet(std::u16string_view AName)
{
    Change([&] {
        if (!FDataSets->Remove(AName))
            FDataSets->RaiseNotFound(AName);
        SetNewVersionRequired();
    });
}

void TCVNDatabase::AddDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName,
                                     std::u16string_view ADescription, std::u16string_view ASQL, bool ALogged)
{
    Change([&] {
        NeedDataSet(ADataSetName)->AddCommand(AName, ADescription, ASQL, ALogged);
        SetNewVersionRequired();
    });
}

void TCVNDatabase::UpdateDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName,
                                        std::u16string_view ADescription, std::u16string_view ASQL, bool ALogged)
{
    Change([&] {
        // A new version is requested when UpdateCommand reports a difference. The command's
        // description counts as one, unlike the description of the database in Update.
        if (NeedDataSet(ADataSetName)->UpdateCommand(AName, ADescription, ASQL, ALogged))
            SetNewVersionRequired();
    });
}

void TCVNDatabase::RenameDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName,
                                        std::u16string_view ANewName)
{
    Change([&] {
        NeedDataSet(ADataSetName)->RenameCommand(AName, ANewName);
        SetNewVersionRequired();
    });
}

void TCVNDatabase::RemoveDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName)
{
    Change([&] {
        NeedDataSet(ADataSetName)->RemoveCommand(AName);
        SetNewVersionRequired();
    });
}

void TCVNDatabase::SetDataSetCommandPrivileges(std::u16string_view ADataSetName, std::u16string_view AName,
                                               std::u16string_view APrivilege)
{
    Change([&] {
        // Command privileges are checked on the snapshot by DataSetCommandExists, so a new version
        // is needed here, in contrast to the privilege of the database itself.
        NeedDataSet(ADataSetName)->SetCommandPrivileges(AName, APrivilege);
        // The next request checks the new privilege.
        SetNewVersionRequired();
    });
}

void TCVNDatabase::GetDataSetCommandPrivileges(std::u16string_view ADataSetName, std::u16string_view AName,
                                               TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstanceLock());
    // Outside Change an unknown dataset or command raises the plain not-found error, without the
    // wrapping as an update error.
    NeedDataSet(ADataSetName)->GetCommandPrivileges(AName, AWriter);
}

String TCVNDatabase::Description()
{
    // The text is copied into the result while the lock is held, so the caller keeps a stable
    // value when another thread edits the definition afterwards.
    TCVNSpinReadGuard guard(InstanceLock());
    return FDescription;
}

int32_t TCVNDatabase::EngineType()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FEngineType;
}

String TCVNDatabase::Privilege()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FPrivilege;
}

std::unique_ptr<TCVNObjectInstance> TCVNDatabases::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNDatabase>(this, AName);
}

// ---- TCVNDatabaseManager --------------------------------------------------------------------------------------------

TCVNDatabaseManager::TCVNDatabaseManager()
{
    // The call is qualified because virtual dispatch inside a constructor does not reach a
    // subclass; an override there would not run at this point.
    SetInstances(TCVNDatabaseManager::CreateInstances());
}

std::unique_ptr<TCVNObjectInstances> TCVNDatabaseManager::CreateInstances()
{
    // Passing the manager is what lets live databases take privilege references. The snapshots
    // pass null in the same place.
    return std::make_unique<TCVNDatabases>(this);
}

bool TCVNDatabaseManager::SessionHasPrivilege(std::u16string_view AName, TCVNDatabaseSession* ASession)
{
    // No session means a call from inside the server, such as loading a row set, and passes
    // without a check.
    return ASession == nullptr || ASession->HasPrivilege(AName);
}

void TCVNDatabaseManager::CheckSessionPrivilege(std::u16string_view AName, TCVNDatabaseSession* ASession)
{
    if (ASession != nullptr)
        ASession->CheckPrivilege(AName);
}

void TCVNDatabaseManager::LogDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                            TCVNDatabaseSession* ASession, const TCVNDataSetCommand& ACommand)
{
    // Without a session there is no user to log the command for.
    if (ASession == nullptr)
        return;
    ASession->LogDataSetCommand(ADatabaseName, ADataSetName, ACommand.Name());
}

template <class F> void TCVNDatabaseManager::ChangeDatabase(std::u16string_view AName, F AChange)
{
    // The shared registry lock is enough, because the list of databases stays as it is and the
    // database's own write lock, taken in Change, keeps other edits out. Locks are taken in the
    // order registry, then database.
    TCVNSpinReadGuard guard(InstancesLock());
    // The database is looked up inside the action, so its pointer is used just while the registry
    // lock keeps it from being removed.
    NotifyAfter([&] { AChange(NeedDatabase(AName)); });
}

void TCVNDatabaseManager::AddDatabase(std::u16string_view AName, std::u16string_view ADescription,
                                      int32_t AEngineType, const TCVNObjectProperties& AProperties)
{
    // Exclusive, because AddInstance changes the list that readers search under the shared lock.
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] {
        static_cast<TCVNDatabase*>(AddInstance(AName))->Update(ADescription, AEngineType, true, AProperties);
    });
}

void TCVNDatabaseManager::UpdateDatabase(std::u16string_view AName, std::u16string_view ADescription,
                                         int32_t AEngineType, const TCVNObjectProperties& AProperties)
{
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] {
        TCVNDatabase* database = NeedDatabase(AName);
        // Clients send back the settings they were shown, secrets masked: a mask keeps the stored secret. The
        // registry's exclusive lock keeps every other change of the database out meanwhile. A stored secret is
        // kept only for the connection it was given for: with any other setting changed (another host, port,
        // server, driver or engine), the next connection would send it there, so it must be given again.
        TCVNObjectProperties properties(TCVNDatabase::PropertiesBuckets);
        // A copy is needed because the masks in it are replaced by stored secrets, and the
        // caller's properties are const.
        properties.Assign(AProperties);
        const TCVNObjectProperties& stored = database->PropertiesLocked();
        // RestoreMaskedSecrets stands first because it also fills the copy that Update stores.
        // Example: a masked password with an unchanged host keeps the stored password; a masked
        // one with a new host is refused before anything changes; a newly typed password with a
        // new host is accepted, as no stored secret was used.
        if (properties.RestoreMaskedSecrets(stored) &&
            (AEngineType != database->EngineTypeLocked() || !properties.EqualApartFromSecrets(stored)))
            database->RaiseUpdateError(u"the password must be given again");
        database->Update(ADescription, AEngineType, true, properties);
    });
}

void TCVNDatabaseManager::SetDatabasePrivileges(std::u16string_view AName, std::u16string_view APrivilege)
{
    ChangeDatabase(AName, [&](TCVNDatabase* ADatabase) { ADatabase->SetPrivileges(APrivilege); });
}

void TCVNDatabaseManager::GetDatabasePrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NeedDatabase(AName)->GetPrivileges(AWriter);
}

void TCVNDatabaseManager::AddDataSet(std::u16string_view ADatabaseName, std::u16string_view AName,
                                     std::u16string_view ADescription, bool ALocalizeDateTimes)
{
    ChangeDatabase(ADatabaseName,
                   [&](TCVNDatabase* ADatabase) { ADatabase->AddDataSet(AName, ADescription, ALocalizeDateTimes); });
}

void TCVNDatabaseManager::UpdateDataSet(std::u16string_view ADatabaseName, std::u16string_view AName,
                                        std::u16string_view ADescription, bool ALocalizeDateTimes)
{
    ChangeDatabase(ADatabaseName, [&](TCVNDatabase* ADatabase) {
        ADatabase->UpdateDataSet(AName, ADescription, ALocalizeDateTimes);
    });
}

void TCVNDatabaseManager::RenameDataSet(std::u16string_view ADatabaseName, std::u16string_view AName,
                                        std::u16string_view ANewName)
{
    ChangeDatabase(ADatabaseName, [&](TCVNDatabase* ADatabase) { ADatabase->RenameDataSet(AName, ANewName); });
}

void TCVNDatabaseManager::RemoveDataSet(std::u16string_view ADatabaseName, std::u16string_view AName)
{
    // Requests under way can finish with the removed dataset, since they work on the copy in their
    // version.
    ChangeDatabase(ADatabaseName, [&](TCVNDatabase* ADatabase) { ADatabase->RemoveDataSet(AName); });
}

void TCVNDatabaseManager::AddDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                            std::u16string_view AName, std::u16string_view ADescription,
                                            std::u16string_view ASQL, bool ALogged)
{
    ChangeDatabase(ADatabaseName, [&](TCVNDatabase* ADatabase) {
        ADatabase->AddDataSetCommand(ADataSetName, AName, ADescription, ASQL, ALogged);
    });
}

void TCVNDatabaseManager::UpdateDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                               std::u16string_view AName, std::u16string_view ADescription,
                                               std::u16string_view ASQL, bool ALogged)
{
    ChangeDatabase(ADatabaseName, [&](TCVNDatabase* ADatabase) {
        ADatabase->UpdateDataSetCommand(ADataSetName, AName, ADescription, ASQL, ALogged);
    });
}

void TCVNDatabaseManager::RenameDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                               std::u16string_view AName, std::u16string_view ANewName)
{
    ChangeDatabase(ADatabaseName, [&](TCVNDatabase* ADatabase) {
        ADatabase->RenameDataSetCommand(ADataSetName, AName, ANewName);
    });
}

void TCVNDatabaseManager::RemoveDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                               std::u16string_view AName)
{
    ChangeDatabase(ADatabaseName,
                   [&](TCVNDatabase* ADatabase) { ADatabase->RemoveDataSetCommand(ADataSetName, AName); });
}

void TCVNDatabaseManager::SetDataSetCommandPrivileges(std::u16string_view ADatabaseName,
                                                      std::u16string_view ADataSetName, std::u16string_view AName,
                                                      std::u16string_view APrivilege)
{
    ChangeDatabase(ADatabaseName, [&](TCVNDatabase* ADatabase) {
        ADatabase->SetDataSetCommandPrivileges(ADataSetName, AName, APrivilege);
    });
}

void TCVNDatabaseManager::GetDataSetCommandPrivileges(std::u16string_view ADatabaseName,
                                                      std::u16string_view ADataSetName, std::u16string_view AName,
                                                      TCVNJSONWriter& AWriter)
{
    // Both locks are taken for reading, the registry's here and the database's inside, so
    // privilege queries do not hold each other up.
    TCVNSpinReadGuard guard(InstancesLock());
    NeedDatabase(ADatabaseName)->GetDataSetCommandPrivileges(ADataSetName, AName, AWriter);
}

// ---- Connection contexts --------------------------------------------------------------------------------------------

std::unique_ptr<TCVNDatabaseContext> TCVNDatabaseManager::GetDatabaseContext(std::u16string_view AName,
                                                                             TCVNDatabaseSession* ASession)
{
    // Declared outside the block below so that the registry lock ends with the block and is not
    // held while an engine context is made.
    std::unique_ptr<TCVNDatabaseContext> context;
    TCVNDatabaseVersion* version;
    {
        TCVNSpinReadGuard guard(InstancesLock());
        TCVNDatabase* database = NeedDatabase(AName);
        // A database that the user may not use looks absent.
        if (ASession != nullptr && !SessionHasPrivilege(database->Privilege(), ASession))
            RaiseNotFound(AName);
        // Marks the version as used, which keeps it and its database alive after the registry lock
        // is gone, even if the database is removed from the registry meanwhile.
        version = database->BeginContextUse(context);
    }
    if (context)
        return context;
    // A new context is made outside the spin locks; the version stays alive meanwhile because it is in use.
    try {
        context = CreateDatabaseContext(version);
    } catch (...) {
        // The context is still empty here, so this just ends the use begun above. Without it the
        // version would count as used for good and could not be released.
        ReleaseContextVersion(version, context);
        throw;
    }
    return context;
}

void TCVNDatabaseManager::PutDatabaseContext(std::unique_ptr<TCVNDatabaseContext>& AContext)
{
    if (!AContext)
        return;
    // Read before anything else, because the context may be freed below while its version still
    // has to be released.
    TCVNDatabaseVersion* version = AContext->DatabaseVersion();
    // The pool never holds an open connection. A context that cannot say it is closed is freed while its version is
    // still in use, instead of being pooled.
    bool closed = false;
    // If either call raises, closed stays false and the context is discarded. The error goes no
    // further, as the holder's destructor may be running because of another failure.
    try {
        AContext->Disconnect();
        closed = !AContext->GetConnected();
    } catch (const Exception&) {
    }
    // The emptied pointer is still passed on: PutContext ignores it, and the use of the version is
    // ended all the same.
    if (!closed)
        AContext.reset();
    ReleaseContextVersion(version, AContext);
}

void TCVNDatabaseManager::ReleaseContextVersion(TCVNDatabaseVersion* AVersion,
                                                std::unique_ptr<TCVNDatabaseContext>& AContext)
{
    // Asked for before the spin lock is taken, to keep the locked part short.
    const int32_t poolSize = GetConnectionPoolSize();
    // Taken from the version now, because EndContextUse may free the version.
    TCVNDatabase* database = AVersion->Database();
    // Exclusive, since the last use of a database that is due to go destroys the database in the
    // registry's collection.
    TCVNSpinWriteGuard guard(InstancesLock());
    if (database->EndContextUse(AVersion, AContext, poolSize))
        database->Instances()->DestroyInstance(database);
}

void TCVNDatabaseManager::TestDatabase(std::u16string_view AName, std::u16string_view ADescription,
                                       int32_t AEngineType, const TCVNObjectProperties& AProperties,
                                       TCVNJSONWriter& AWriter)
{
    // Not added to the registry: no lock, no change notification, no privilege references.
    TCVNDatabase database(&Instances(), AName);
    // False keeps the trial definition from marking the registry as changed or asking for a new
    // version.
    database.Update(ADescription, AEngineType, false, AProperties);
    std::unique_ptr<TCVNDatabaseContext> context;
    // The database is new, so no pooled context can come back and context is still empty. The call
    // is made for the version, which holds the snapshot that the engine connects from.
    TCVNDatabaseVersion* version = database.BeginContextUse(context);
    try {
        // An engine type without a factory raises here. The client then gets Result false with
        // that message instead of a failed request, in the same form that Test uses for a failed
        // connection.
        context = CreateDatabaseContext(version);
    } catch (const Exception& e) {
        AWriter.BooleanProperty(u"Result", false);
        AWriter.StringProperty(u"Message", e.Message());
        return;
    }
    context->Test(AWriter);
    // The context borrows the version, which belongs to the local database, so it has to be freed
    // before the database goes out of scope.
    context.reset();
}

void TCVNDatabaseManager::GetDatabaseTables(std::u16string_view ADatabaseName, TStringArray& ATables,
                                            TCVNDatabaseSession* ASession)
{
    // The holder takes a context with the privilege check for ASession and gives it back when the
    // method ends, also by an exception. The methods below rely on the same pattern; connecting
    // and disconnecting is left to the operation on the context.
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    context->GetTableNames(ATables);
}

void TCVNDatabaseManager::GenerateDataSetCommands(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                                  TCVNDatabaseSession* ASession, const TCVNGenerateOptions& AOptions,
                                                  std::u16string_view ABaseTableName)
{
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    // No registry lock is held here, because the engine is connected and the table described
    // meanwhile. The table is read through the version's snapshot settings, while the generated
    // commands go into the live definition.
    NotifyAfter([&] { context->GenerateDataSetCommands(String(ADataSetName), String(ABaseTableName), AOptions); });
}

void TCVNDatabaseManager::GetDataSets(std::u16string_view ADatabaseName, std::u16string_view AFilter,
                                      TCVNDatabaseSession* ASession, TCVNJSONWriter& AWriter)
{
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    // The names come from the live definition without connecting, yet a context is taken, so a
    // database that the session may not use looks absent here too.
    context->GetDataSets(AFilter, AWriter, ASession);
}

void TCVNDatabaseManager::GetDataSetParameters(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                               TCVNDatabaseSession* ASession, TCVNJSONWriter& AWriter)
{
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    context->GetDataSetParameters(ADataSetName, AWriter, ASession);
}

void TCVNDatabaseManager::GetDataSetColumns(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                            const TCVNHTTPParameters* AParameters, TCVNDatabaseSession* ASession,
                                            TCVNJSONWriter& AWriter)
{
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    context->GetDataSetColumns(ADataSetName, AWriter, AParameters, ASession);
}

void TCVNDatabaseManager::GetDataSetRows(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                         const TCVNHTTPParameters* AParameters, TCVNDatabaseSession* ASession,
                                         TCVNJSONWriter& AWriter)
{
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    context->GetDataSetRows(ADataSetName, AWriter, AParameters, ASession);
}

void TCVNDatabaseManager::GetDataSetRowColumn(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                              std::u16string_view AColumnName, TBytes& ABytes,
                                              const TCVNHTTPParameters* AParameters, String& AContentType,
                                              TCVNDatabaseSession* ASession)
{
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    // ABytes and AContentType are results, filled by the "Select" + column command: for a column
    // Photo that is "SelectPhoto".
    context->GetDataSetRowColumn(ADataSetName, AColumnName, ABytes, AParameters, AContentType, ASession);
}

void TCVNDatabaseManager::CommitDatabaseTransaction(std::u16string_view ADatabaseName, TCVNJSONReader& AReader,
                                                    TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession)
{
    // The context is taken before the first operation is read, so an unknown or refused database
    // fails with AReader untouched.
    TCVNDatabaseContextHolder context(*this, ADatabaseName, ASession);
    context->CommitTransaction(AReader, AWriter, ASession);
}

// ---- Row sets of server applications --------------------------------------------------------------------------------

void TCVNDatabaseManager::LoadRowSetColumns(std::u16string_view ADatabaseName, TCVNRowSet& ARowSet,
                                            const TCVNHTTPParameters* AParameters)
{
    // The null session makes this a call of the server itself: GetDatabaseContext skips the
    // privilege check and LogDataSetCommand does nothing. The row-set methods below do the same.
    TCVNDatabaseContextHolder context(*this, ADatabaseName, nullptr);
    context->LoadRowSetColumns(ARowSet, AParameters);
}

void TCVNDatabaseManager::LoadRowSet(std::u16string_view ADatabaseName, TCVNRowSet& ARowSet,
                                     const TCVNHTTPParameters* AParameters)
{
    // Installed before the rows arrive, so that their BLOB columns can be fetched later, one by
    // one. The handler keeps a pointer to this manager, which must outlive its use by the row set.
    // The database name comes as an argument at the call; capturing ADatabaseName, a view, could
    // leave a dangling text.
    ARowSet.SetOnLoadRowColumn([this](std::u16string_view ADatabase, TCVNRowSet& ARows, std::u16string_view AColumn,
                                      TCVNStream& AStream, const TCVNHTTPParameters& AQuery) {
        LoadRowSetRowColumn(ADatabase, ARows, AColumn, AStream, AQuery);
    });
    TCVNDatabaseContextHolder context(*this, ADatabaseName, nullptr);
    context->LoadRowSet(ARowSet, AParameters);
}

void TCVNDatabaseManager::LoadRowSetRowColumn(std::u16string_view ADatabaseName, TCVNRowSet& ARowSet,
                                              std::u16string_view AColumnName, TCVNStream& ARowStream,
                                              const TCVNHTTPParameters& AParameters)
{
    // A BLOB fetch takes a context of its own from the pool, because the one used by LoadRowSet
    // went back when that method ended.
    TCVNDatabaseContextHolder context(*this, ADatabaseName, nullptr);
    context->LoadRowSetRowColumn(ARowSet, AColumnName, &AParameters, ARowStream);
}

void TCVNDatabaseManager::CommitSchemaTransaction(std::u16string_view ADatabaseName, TCVNSchema& ASchema)
{
    TCVNDatabaseContextHolder context(*this, ADatabaseName, nullptr);
    // A failure arrives here after the database transaction was rolled back and passes on to the
    // caller; the holder still returns the context on the way.
    context->CommitSchema(ASchema);
}
