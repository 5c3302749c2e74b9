// Project operations of the application model: units, interfaces and modules coming and going, designer instances,
// opening and saving the project, and change checks of its files.
#include <algorithm>

#include "foundation/cvnos.h"
#include "language/app/cvnapplication.h"

namespace {

// Only these two types carry instance create calls and a run call in the program source. For any
// other type AddAutoCreateCall and UpdateProperties return without touching anything.
bool HasCreationCalls(TCVNApplicationType AType)
{
    return AType == atBrowserFormsApplication || AType == atServerApplication;
}

} // namespace

// Both the bare name and the name with its extension must pass, since the extended form is the one
// sought on disk. The error has the code of a missing file, so the handler in Open treats a
// contained unit with such a name as it does one whose file is gone. AUnit, ALine and AColumn give
// the place of the reference; callers with no such place pass null and zeros.
void TCVNApplication::CheckPlainName(std::u16string_view AName, TCVNApplicationFileType AFileType,
                                     TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn) const
{
    if (IsPlainFileName(AName) && IsPlainFileName(String(AName) + GetFileTypeExtension(AFileType)))
        return;
    // A name that is a path could reach folders outside the project: it is looked for nowhere.
    throw ECVNApplicationException(
        CVN_APPERR_FILE_NOT_FOUND,
        FormatMessageParams(u"Cannot find %s file %s in the current project directory or in the compiler search paths",
                            {GetFileTypeName(AFileType), String(AName) + GetFileTypeExtension(AFileType)}),
        AUnit, ALine, AColumn);
}

// Hands ownership to FUnits and returns a plain pointer, which is valid only while the unit stays
// in that list. The pointer is taken before release() empties AUnit, and it is wrapped again
// because the list takes the base file type.
TCVNApplicationUnit* TCVNApplication::AddNewUnitObject(std::unique_ptr<TCVNApplicationUnit> AUnit)
{
    TCVNApplicationUnit* unit = AUnit.get();
    FUnits->AddFile(std::unique_ptr<TCVNApplicationFile>(AUnit.release()));
    return unit;
}

// Writes the create call into the program source and sets the unit's flag together, because other
// methods read one or the other: GetAvailableDesignerInstanceNames goes by the flag,
// GetAutoCreateDesignerInstanceNames by the source.
void TCVNApplication::AddAutoCreateCall(TCVNApplicationUnit* AUnit)
{
    if (!HasCreationCalls(FApplicationType) || !AUnit->HasDesignerFile())
        return;
    FProgram->UnitSource()->AddDesignerInstanceCreateCall(AUnit->DesignerInstanceClassName(),
                                                          AUnit->GetDesignerInstanceCreateMethodName());
    AUnit->SetAutoCreateDesignerInstance(true);
}

// Goes by the unit's flag and does not search the source for the call. The flag stays set
// afterwards, which is of no account to RemoveUnit and DeleteUnit as they free the unit next. It
// must run before FreeUnit, because it reads the class and method names from the unit.
void TCVNApplication::RemoveAutoCreateCall(TCVNApplicationUnit* AUnit)
{
    if (!AUnit->HasDesignerFile() || !AUnit->AutoCreateDesignerInstance())
        return;
    FProgram->UnitSource()->RemoveDesignerInstanceCreateCall(AUnit->DesignerInstanceClassName(),
                                                             AUnit->GetDesignerInstanceCreateMethodName());
}

// ---- Units --------------------------------------------------------------------------------------------------------

TCVNApplicationUnit* TCVNApplication::NewUnit(std::u16string_view AName, TCVNApplicationFileType ADesignerInstanceFileType,
                                              std::u16string_view ADesignerInstanceAncestorClassName,
                                              std::u16string_view ADesignerClassUnitName,
                                              std::u16string_view ADesignerInstanceName,
                                              bool ADesignerInstanceAutoCreate)
{
    // The whole list is searched, so a unit that was merely opened and is no project unit blocks
    // the name as well. Both this test and the name check come before any change to the program
    // source.
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        if (SameText(FUnits->GetUnit(i)->Name(), AName))
            throw ECVNApplicationException(CVN_APPERR_UNIT_EXISTS,
                                           FormatMessageParams(u"The %s %s already exists in the project",
                                                               {GetFileTypeName(aftUnit), String(AName)}));
    CheckPlainName(AName, aftUnit, nullptr, 0, 0);
    // The first unit is marked for creation whatever the caller asked: with an empty list and
    // false passed in, autoCreate is true. The mark leads to a create call only if the unit has a
    // designer file and the application type has such calls.
    const bool autoCreate = ADesignerInstanceAutoCreate || FUnits->Count() == 0;
    auto unit = std::make_unique<TCVNApplicationUnit>(this, AName, ADesignerInstanceFileType,
                                                      ADesignerInstanceAncestorClassName, ADesignerInstanceName,
                                                      autoCreate);
    if (unit->DesignerFile() != nullptr) {
        unit->DesignerFile()->InitDesigner(ADesignerInstanceAncestorClassName, ADesignerInstanceName);
        unit->DesignerFile()->SetCreatedNew(true);
    }
    unit->WriteNewUnitSource(ADesignerClassUnitName);
    unit->SetCreatedNew(true);
    unit->SetIsProjectUnit(true);
    FProgram->UnitSource()->AddUnitReferenceToProgramContains(AName);
    // AddAutoCreateCall tests the type and the designer file again, but the test is needed here
    // too: the main instance name below may be taken only from a unit that really gets a create
    // call.
    if (HasCreationCalls(FApplicationType) && unit->HasDesignerFile() && unit->AutoCreateDesignerInstance()) {
        AddAutoCreateCall(unit.get());
        // The first instance with a create call becomes the main one. Later units leave an
        // existing main instance as it is.
        if (FMainDesignerInstanceName.empty())
            SetMainDesignerInstanceName(unit->DesignerInstanceName());
    }
    FModified = true;
    return AddNewUnitObject(std::move(unit));
}

// Returns the lowest free number, not the one after the highest: with Unit1 and Unit3 in the list
// the answer is Unit2. Only units in the list count, not files on disk, and the name is not
// reserved until NewUnit adds it. The loop ends because a finite list cannot take every number.
String TCVNApplication::GetNextUnitName() const
{
    for (int32_t number = 1;; ++number) {
        String name = u"Unit" + IntToStr(number);
        bool taken = false;
        for (int32_t i = 0; i < FUnits->Count() && !taken; ++i)
            taken = SameText(FUnits->GetUnit(i)->Name(), name);
        if (!taken)
            return name;
    }
}

// Returns the unit already in the list if there is one, and otherwise reads it from disk and adds
// it. For a unit already listed AddToSearchPath has no effect. AUnit, ALine and AColumn tell where
// the reference stands, for error reports.
TCVNApplicationUnit* TCVNApplication::OpenUnit(std::u16string_view AName, std::u16string_view APath,
                                               bool AddToSearchPath, TCVNApplicationUnit* AUnit, int32_t ALine,
                                               int32_t AColumn)
{
    CheckPlainName(AName, aftUnit, AUnit, ALine, AColumn);
    if (TCVNApplicationUnit* existing = FindUnit(AName, APath)) {
        // A unit read from disk before and closed since is read again; any other is used as it stands.
        if (!existing->Opened() && existing->LastWriteTime() != 0)
            existing->Open(existing->Path(), existing->ReadOnly(), AUnit, ALine, AColumn);
        return existing;
    }
    // With FFromApplicationFile set, a unit that is not in the list counts as not found and the
    // disk is not tried. The object is made first because the error is raised through it.
    auto unit = std::make_unique<TCVNApplicationUnit>(this, AName);
    if (FFromApplicationFile)
        unit->RaiseFileNotFound(AUnit, ALine, AColumn);
    // Opening comes before adding, so when it throws the list is unchanged and the unique_ptr
    // frees the half-made unit.
    unit->Open(APath, false, AUnit, ALine, AColumn);
    TCVNApplicationUnit* result = AddNewUnitObject(std::move(unit));
    if (AddToSearchPath)
        FSearchPaths->AddPath(result->Path());
    return result;
}

// Also turns a unit that was already open as a mere reference into a project unit, since OpenUnit
// returns the listed object. The contains clause gets the unit's own name rather than the spelling
// the caller passed.
TCVNApplicationUnit* TCVNApplication::AddUnit(std::u16string_view AName, std::u16string_view APath,
                                              bool DesignerInstanceAutoCreate)
{
    TCVNApplicationUnit* unit = OpenUnit(AName, APath, true);
    unit->SetIsProjectUnit(true);
    FProgram->UnitSource()->AddUnitReferenceToProgramContains(unit->Name());
    if (DesignerInstanceAutoCreate)
        AddAutoCreateCall(unit);
    FModified = true;
    return unit;
}

// Takes the unit out of the project but leaves the uses clauses of other units alone; DeleteUnit
// edits those too. A name that is not found is ignored.
void TCVNApplication::RemoveUnit(std::u16string_view AName, std::u16string_view APath)
{
    TCVNApplicationUnit* unit = FindUnit(AName, APath);
    if (unit == nullptr)
        return;
    // The steps below ask the unit about its designer file and instance, so a closed unit is
    // opened first. One created new is left out, as it was made in memory. Only
    // ECVNApplicationException is swallowed; any other exception leaves the unit in the project.
    if (!unit->Opened() && !unit->CreatedNew()) {
        try {
            unit->Open(unit->Path(), false, nullptr, 0, 0);
        } catch (const ECVNApplicationException&) {
            // A unit whose file has gone is removed all the same.
        }
    }
    // All of this reads names from the unit, so it has to come before FreeUnit. A unit that is not
    // part of the project has no entry to take out, and removing it does not mark the project
    // modified.
    if (unit->IsProjectUnit()) {
        FProgram->UnitSource()->RemoveUnitReferenceFromProgramContains(unit->Name());
        RemoveAutoCreateCall(unit);
        if (unit->HasDesignerFile() && SameText(FMainDesignerInstanceName, unit->DesignerInstanceName()))
            SetMainDesignerInstanceName(u"");
        FModified = true;
    }
    FreeUnit(unit);
}

// Besides the program's own entries, this drops the unit from the interface and implementation
// uses of the other project units. Units outside the project are not edited, even if they use it.
void TCVNApplication::DeleteUnit(TCVNApplicationUnit* AUnit)
{
    if (AUnit == nullptr)
        return;
    if (AUnit->IsProjectUnit()) {
        for (int32_t i = 0; i < FUnits->Count(); ++i) {
            TCVNApplicationUnit* other = FUnits->GetUnit(i);
            if (other == AUnit || !other->IsProjectUnit())
                continue;
            other->UnitSource()->RemoveUnitReferenceFromUnitInterface(AUnit->Name());
            other->UnitSource()->RemoveUnitReferenceFromUnitImplementation(AUnit->Name());
        }
        FProgram->UnitSource()->RemoveUnitReferenceFromProgramContains(AUnit->Name());
        RemoveAutoCreateCall(AUnit);
        // The run call never names an instance that is gone.
        if (AUnit->HasDesignerFile() && SameText(FMainDesignerInstanceName, AUnit->DesignerInstanceName()))
            SetMainDesignerInstanceName(u"");
        FModified = true;
    }
    FreeUnit(AUnit);
}

// Clears the application's own pointers to the unit before the list lets go of it. The callers use
// AUnit no more after this call.
void TCVNApplication::FreeUnit(TCVNApplicationUnit* AUnit)
{
    if (AUnit == FExecutionUnit)
        FExecutionUnit = nullptr;
    // Messages outlive the unit, so each one that points to it is replaced by a copy with the same
    // type, position and text but a null source unit. The text stays on show without a dangling
    // pointer.
    for (auto& message : FMessages)
        if (message->SourceUnit() == AUnit)
            message = std::make_unique<TCVNCompileMessage>(message->MessageType(), nullptr, message->Line(),
                                                           message->Column(), message->MessageText());
    FUnits->RemoveFile(AUnit, true);
}

void TCVNApplication::RemoveAllUnits()
{
    FExecutionUnit = nullptr;
    ClearMessages();
    FUnits->Clear();
    FProgram->Decompile();
    FProgram->InitNew();
    FMainDesignerInstanceName.clear();
}

// Renames references only; neither the unit object nor its file is renamed here. The unit whose
// own name is still AName is passed over, as are units outside the project. The modified flag is
// set even when no reference was found.
void TCVNApplication::RenameUnit(std::u16string_view AName, std::u16string_view ANewName)
{
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* other = FUnits->GetUnit(i);
        if (!other->IsProjectUnit() || SameText(other->Name(), AName))
            continue;
        other->UnitSource()->RenameUnitReferenceInUnitInterface(AName, ANewName);
        other->UnitSource()->RenameUnitReferenceInUnitImplementation(AName, ANewName);
    }
    // The program can name a unit in its contains clause and in its uses clause, so both are
    // updated.
    FProgram->UnitSource()->RenameUnitReferenceInProgramContains(AName, ANewName);
    FProgram->UnitSource()->RenameUnitReferenceInProgramUses(AName, ANewName);
    FModified = true;
}

void TCVNApplication::MoveUnit(std::u16string_view AName, std::u16string_view ABeforeName)
{
    TCVNApplicationUnit* unit = FindUnit(AName);
    if (unit == nullptr)
        return;
    // Null stands for the end of the list. An empty ABeforeName gives it, and so does a name that
    // no unit has.
    TCVNApplicationUnit* before = ABeforeName.empty() ? nullptr : FindUnit(ABeforeName);
    if (before == unit)
        return;
    const int32_t from = FUnits->IndexOfFile(unit);
    // The target index is counted as if the unit had already been taken out. In a list A, B, C, D,
    // moving A before D has from 0 and D at 3, so to drops to 2 and gives B, C, A, D. Moving D
    // before B has from 3 and to 1, which needs no correction.
    int32_t to = FUnits->Count() - 1;
    if (before != nullptr) {
        to = FUnits->IndexOfFile(before);
        if (from < to)
            --to;
    }
    FUnits->MoveFile(from, to);
    // The contains clause lists project units, so it can be reordered only when the unit and the
    // one it goes before are both in it. An empty second name means the end.
    if (unit->IsProjectUnit() && (before == nullptr || before->IsProjectUnit()))
        FProgram->UnitSource()->MoveUnitReferenceInProgramContains(unit->Name(),
                                                                   before != nullptr ? before->Name() : String());
    FModified = true;
}

// ---- Interfaces and modules ---------------------------------------------------------------------------------------

TCVNApplicationInterface* TCVNApplication::NewInterface(std::u16string_view AName)
{
    // Unlike NewUnit, an existing name is no error here: the listed interface is returned as it
    // stands and is not marked as new.
    if (TCVNApplicationInterface* existing = FindInterface(AName))
        return existing;
    CheckPlainName(AName, aftInterface, nullptr, 0, 0);
    auto item = std::make_unique<TCVNApplicationInterface>(this, AName);
    item->SetCreatedNew(true);
    TCVNApplicationInterface* result = item.get();
    FInterfaces->AddFile(std::unique_ptr<TCVNApplicationFile>(item.release()));
    return result;
}

// The name is checked even when the interface is already listed. A listed one is returned without
// being read again, and then APath serves only to find it while AReadOnly and AddToSearchPath are
// ignored.
TCVNApplicationInterface* TCVNApplication::OpenInterface(std::u16string_view AName, std::u16string_view APath,
                                                         bool AReadOnly, bool AddToSearchPath,
                                                         TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn)
{
    CheckPlainName(AName, aftInterface, AUnit, ALine, AColumn);
    if (TCVNApplicationInterface* existing = FindInterface(AName, APath))
        return existing;
    auto item = std::make_unique<TCVNApplicationInterface>(this, AName);
    // The same rule as in OpenUnit: with FFromApplicationFile set, only interfaces already in the
    // list can be had.
    if (FFromApplicationFile)
        item->RaiseFileNotFound(AUnit, ALine, AColumn);
    item->Open(APath, AReadOnly, AUnit, ALine, AColumn);
    TCVNApplicationInterface* result = item.get();
    FInterfaces->AddFile(std::unique_ptr<TCVNApplicationFile>(item.release()));
    if (AddToSearchPath)
        FSearchPaths->AddPath(result->Path());
    return result;
}

void TCVNApplication::FreeInterface(TCVNApplicationInterface* AInterface)
{
    FInterfaces->RemoveFile(AInterface, true);
}

void TCVNApplication::RemoveAllInterfaces()
{
    FInterfaces->Clear();
}

// Looks up every loaded interface again along the search paths and reloads those that now resolve
// to another place.
void TCVNApplication::LoadCustomInterfaces()
{
    if (FFromApplicationFile)
        return;
    for (int32_t i = 0; i < FInterfaces->Count(); ++i) {
        TCVNApplicationInterface* item = FInterfaces->GetInterface(i);
        // An empty path means the search found nothing, and then the loaded content is kept. An
        // equal path means the right file is loaded already.
        const String path = FindPathForFile(item->FileName());
        if (path.empty() || path == item->Path())
            continue;
        item->Close();
        item->Open(path, item->ReadOnly(), nullptr, 0, 0);
        InterfaceReferenced(item);
    }
}

// Looks by name alone and, failing that, opens the interface read-only with an empty path and
// without extending the search paths. InterfaceReferenced is called in both cases, so an interface
// loaded earlier is reported for this use too.
TCVNApplicationInterface* TCVNApplication::IncludeInterface(std::u16string_view AName, TCVNApplicationUnit* AUnit,
                                                            int32_t ALine, int32_t AColumn)
{
    TCVNApplicationInterface* item = FindInterface(AName);
    if (item == nullptr)
        item = OpenInterface(AName, {}, true, false, AUnit, ALine, AColumn);
    InterfaceReferenced(item);
    return item;
}

TCVNApplicationModule* TCVNApplication::NewModule(std::u16string_view AName)
{
    // As with NewInterface, an existing module is returned unchanged instead of raising an error.
    if (TCVNApplicationModule* existing = FindModule(AName))
        return existing;
    CheckPlainName(AName, aftModule, nullptr, 0, 0);
    auto item = std::make_unique<TCVNApplicationModule>(this, AName);
    item->SetCreatedNew(true);
    TCVNApplicationModule* result = item.get();
    FModules->AddFile(std::unique_ptr<TCVNApplicationFile>(item.release()));
    return result;
}

// Follows OpenInterface with two differences: FFromApplicationFile is not consulted, and the
// folder is added to FLibrarySearchPaths rather than FSearchPaths.
TCVNApplicationModule* TCVNApplication::OpenModule(std::u16string_view AName, std::u16string_view APath,
                                                   bool AReadOnly, bool AddToSearchPath, TCVNApplicationUnit* AUnit,
                                                   int32_t ALine, int32_t AColumn)
{
    CheckPlainName(AName, aftModule, AUnit, ALine, AColumn);
    if (TCVNApplicationModule* existing = FindModule(AName, APath))
        return existing;
    auto item = std::make_unique<TCVNApplicationModule>(this, AName);
    item->Open(APath, AReadOnly, AUnit, ALine, AColumn);
    TCVNApplicationModule* result = item.get();
    FModules->AddFile(std::unique_ptr<TCVNApplicationFile>(item.release()));
    if (AddToSearchPath)
        FLibrarySearchPaths->AddPath(result->Path());
    return result;
}

void TCVNApplication::FreeModule(TCVNApplicationModule* AModule)
{
    FModules->RemoveFile(AModule, true);
}

// The counterpart of IncludeInterface: a read-only open on first use, and ModuleReferenced on
// every use.
TCVNApplicationModule* TCVNApplication::IncludeModule(std::u16string_view AName, TCVNApplicationUnit* AUnit,
                                                      int32_t ALine, int32_t AColumn)
{
    TCVNApplicationModule* item = FindModule(AName);
    if (item == nullptr)
        item = OpenModule(AName, {}, true, false, AUnit, ALine, AColumn);
    ModuleReferenced(item);
    return item;
}

// ---- Designer instances -------------------------------------------------------------------------------------------

std::vector<TCVNAutoCreateDesignerInstance> TCVNApplication::GetAutoCreateDesignerInstanceNames()
{
    // The names come from the create calls in the program source, not from the flags of the units.
    TStringArray names;
    FProgram->UnitSource()->GetDesignerInstanceCreateCalls(names);
    std::vector<TCVNAutoCreateDesignerInstance> result;
    for (String& name : names) {
        // The unit is looked up before the name is moved into the result, which would leave it
        // without its text. The unit is null when a create call names an instance that no unit in
        // the list has.
        TCVNApplicationUnit* unit = GetUnitForDesignerInstanceName(name);
        result.push_back({std::move(name), unit});
    }
    return result;
}

// These are the instances that could still be given a create call: project units with a designer
// file whose flag is off.
TStringArray TCVNApplication::GetAvailableDesignerInstanceNames() const
{
    TStringArray result;
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (unit->IsProjectUnit() && unit->HasDesignerFile() && !unit->AutoCreateDesignerInstance())
            result.push_back(unit->DesignerInstanceName());
    }
    return result;
}

TStringArray TCVNApplication::GetAllDesignerInstanceNames() const
{
    TStringArray result;
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (unit->IsProjectUnit() && unit->HasDesignerFile())
            result.push_back(unit->DesignerInstanceName());
    }
    return result;
}

// Searches all units, project units or not, and returns the first match in list order, or null.
TCVNApplicationUnit* TCVNApplication::GetUnitForDesignerInstanceName(std::u16string_view AName) const
{
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (unit->HasDesignerFile() && SameText(unit->DesignerInstanceName(), AName))
            return unit;
    }
    return nullptr;
}

// Asks the program source and not the unit's flag, so it also sees calls that were typed in by
// hand.
bool TCVNApplication::IsDesignerInstanceAutoCreate(std::u16string_view AClassName, std::u16string_view ACreateMethodName)
{
    return FProgram->UnitSource()->DesignerInstanceCreateCallExists(AClassName, ACreateMethodName);
}

// The program source is rewritten first and each unit's flag is then read back from it. The source
// thus has the last word, and a unit whose call is not there ends with its flag off.
void TCVNApplication::UpdateAutoCreateDesignerInstances(const TStringArray& ANames)
{
    TCVNDesignerInstanceNames names;
    for (const String& name : ANames)
        names.push_back({name, GetUnitForDesignerInstanceName(name)});
    FProgram->UnitSource()->UpdateDesignerInstanceCreateCalls(names);
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (unit->IsProjectUnit() && unit->HasDesignerFile())
            unit->SetAutoCreateDesignerInstance(IsDesignerInstanceAutoCreate(
                unit->DesignerInstanceClassName(), unit->GetDesignerInstanceCreateMethodName()));
    }
}

TCVNApplicationUnit* TCVNApplication::FindUnitByDesignerInstanceClassName(std::u16string_view AClassName) const
{
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (unit->HasDesignerFile() && SameText(unit->DesignerInstanceClassName(), AClassName))
            return unit;
    }
    return nullptr;
}

// Reads the main instance name from the run call. When no run call is found the present name is
// kept, not cleared.
void TCVNApplication::UpdateProperties()
{
    if (!HasCreationCalls(FApplicationType))
        return;
    String name;
    if (FProgram->UnitSource()->FindApplicationRunCall(name))
        FMainDesignerInstanceName = name;
}

TStringArray TCVNApplication::GetAllUnitNames() const
{
    TStringArray result;
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        result.push_back(FUnits->GetUnit(i)->Name());
    return result;
}

// The filter is a part of the name, compared in upper case: "ain" finds Main. An empty filter is
// found at position 0 of any name and so lets every project unit through. The units in the result
// are those owned by FUnits, so the result must not be used for units freed since.
std::unique_ptr<TCVNReferencedApplicationUnits> TCVNApplication::GetProjectUnits(std::u16string_view AFilter,
                                                                                bool ASorted) const
{
    auto result = std::make_unique<TCVNReferencedApplicationUnits>(const_cast<TCVNApplication*>(this));
    const String filter = UpperCase(AFilter);
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (unit->IsProjectUnit() && UpperCase(unit->Name()).find(filter) != String::npos)
            result->AddFile(unit);
    }
    if (ASorted)
        result->SortByName();
    return result;
}

// Matches and sorts by the name of the designer instance, not by that of the unit, and leaves out
// units without a designer file.
std::unique_ptr<TCVNReferencedApplicationUnits> TCVNApplication::GetProjectDesignerUnits(std::u16string_view AFilter,
                                                                                        bool ASorted) const
{
    auto result = std::make_unique<TCVNReferencedApplicationUnits>(const_cast<TCVNApplication*>(this));
    const String filter = UpperCase(AFilter);
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (unit->IsProjectUnit() && unit->HasDesignerFile() &&
            UpperCase(unit->DesignerInstanceName()).find(filter) != String::npos)
            result->AddFile(unit);
    }
    if (ASorted)
        result->SortByDesignerInstanceName();
    return result;
}

// With AClear false the names are added after those already in ANames, so one array can gather
// several lists.
void TCVNApplication::GetProjectUnitFileNames(TStringArray& ANames, bool AClear) const
{
    if (AClear)
        ANames.clear();
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        if (FUnits->GetUnit(i)->IsProjectUnit())
            ANames.push_back(FUnits->GetUnit(i)->FullFileName());
}

void TCVNApplication::GetProjectDesignerUnitFileNames(TStringArray& ANames, TCVNApplicationFileType AFileType,
                                                      bool AClear) const
{
    if (AClear)
        ANames.clear();
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        TCVNApplicationDesignerFile* designer = unit->DesignerFile();
        // Here aftUnit means any kind of designer file. Any other value lets through only the
        // files of that type.
        if (unit->IsProjectUnit() && designer != nullptr && (AFileType == aftUnit || designer->FileType() == AFileType))
            ANames.push_back(designer->FullFileName());
    }
}

// ---- Opening and saving -------------------------------------------------------------------------------------------

void TCVNApplication::Open(std::u16string_view AFileName)
{
    const String fileName = NormalizeApplicationPath(AFileName);
    const String name = RemoveFileExtension(ExtractFileName(fileName), GetFileTypeExtension(aftProgram));
    // Checked before the current program is closed, so a bad name leaves that program open.
    CheckPlainName(name, aftProgram, nullptr, 0, 0);
    FProgram->Close();
    FProgram->SetName(name);
    FProgram->Open(ExtractFileDir(fileName), false, nullptr, 0, 0);
    // The type is known only once the program source is open. UpdateProperties depends on it
    // through HasCreationCalls, so it has to follow.
    const auto type = static_cast<TCVNApplicationType>(FProgram->GetApplicationType());
    if (type != FApplicationType) {
        FApplicationType = type;
        UpdateFileChangeTimer();
    }
    UpdateProperties();

    // The names are gathered in full before any unit is opened, because the loop below may remove
    // entries from the clause that is being read here. An empty name ends the clause, and without
    // a contains clause no unit is opened.
    TCVNObjectPascalSource* source = FProgram->UnitSource();
    TStringArray names;
    if (source->FindProgramClause(u"contains"))
        for (String unitName = source->ReadUnitReference(); !unitName.empty(); unitName = source->ReadUnitReference())
            names.push_back(unitName);
    for (const String& unitName : names) {
        if (FindUnit(unitName) != nullptr)
            continue; // named twice
        try {
            CheckPlainName(unitName, aftUnit, FProgram.get(), 0, 0);
            auto unit = std::make_unique<TCVNApplicationUnit>(this, unitName);
            unit->SetIsProjectUnit(true);
            unit->Open({}, false, FProgram.get(), 0, 0);
            AddNewUnitObject(std::move(unit));
        } catch (const ECVNApplicationException& e) {
            // Only a missing file can be passed over, and only when a handler is there to decide.
            // All other errors, such as a failure in reading, leave this method as they came.
            if (e.ErrorCode() != CVN_APPERR_FILE_NOT_FOUND || !FOnOpenError)
                throw;
            // Both answers start as false, so a handler that sets nothing stops the opening. The
            // entry is removed only if the handler also chose to go on.
            bool remove = false;
            bool goOn = false;
            FOnOpenError(unitName, e.Message(), remove, goOn);
            if (!goOn)
                throw ECVNAbortException(u"Operation aborted");
            if (remove)
                source->RemoveUnitReferenceFromProgramContains(unitName);
        }
    }
    FModified = false;
}

// Output names and the deploy path follow the program's new name only while they still hold the
// value derived from the old one. If Shop becomes Store, a deploy path of Shop becomes Store, but
// one the user set to www stays.
void TCVNApplication::SyncNameWithProgram(const String& AOldName)
{
    const String newName = FProgram->Name();
    if (newName == FName)
        return;
    if (FJavaScriptLoaderOutputFileName == GetJavaScriptLoaderOutputFileName(AOldName))
        SetJavaScriptLoaderOutputFileName(GetJavaScriptLoaderOutputFileName(newName));
    if (FJavaScriptOutputFileName == GetJavaScriptOutputFileName(AOldName))
        SetJavaScriptOutputFileName(GetJavaScriptOutputFileName(newName));
    if (FApplicationOutputFileName == GetApplicationOutputFileName(AOldName))
        SetApplicationOutputFileName(GetApplicationOutputFileName(newName));
    if (FDeployPath == AOldName)
        FDeployPath = newName;
    FName = newName;
}

void TCVNApplication::Save(std::u16string_view APath, std::u16string_view AName)
{
    // The old name is kept because the program may take a new one in Save, and SyncNameWithProgram
    // needs the old one to tell derived names from chosen ones.
    const String oldName = FName;
    FProgram->Save(APath, AName);
    SyncNameWithProgram(oldName);
    Reset();
}

void TCVNApplication::Rename(std::u16string_view AName)
{
    const String oldName = FName;
    FProgram->Rename(AName);
    SyncNameWithProgram(oldName);
    Reset();
}

// The program is saved first, and its path then serves as the folder for units that have none yet.
void TCVNApplication::SaveAll()
{
    FProgram->Save({}, {});
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        // A unit made in memory goes beside the program.
        unit->Save(unit->Path().empty() ? FProgram->Path() : unit->Path(), {});
    }
    Reset();
}

// Tells the listeners about changed files and reloads nothing itself. Handlers may be unset, and
// modules are not looked at.
void TCVNApplication::CheckFileChanges()
{
    if (FProgram->HasChanged() && FOnProgramChange)
        FOnProgramChange(FProgram.get());
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        // A unit gives at most one event in a pass: when its source has changed, its designer file
        // is not looked at. The handler is tested inside the branch so that this holds even when
        // no unit handler is set.
        if (unit->HasChanged()) {
            if (FOnUnitChange)
                FOnUnitChange(unit);
        } else if (unit->DesignerFile() != nullptr && unit->DesignerFile()->HasChanged()) {
            if (FOnUnitDesignerFileChange)
                FOnUnitDesignerFileChange(unit);
        }
    }
    for (int32_t i = 0; i < FInterfaces->Count(); ++i) {
        TCVNApplicationInterface* item = FInterfaces->GetInterface(i);
        if (item->HasChanged() && FOnInterfaceChange)
            FOnInterfaceChange(item);
    }
}
