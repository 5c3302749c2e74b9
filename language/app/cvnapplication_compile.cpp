// The compilation driver of the application model: whole-program compilation, emitting, units compiled on demand,
// and the breakpoints of program and units as the debugger reads and writes them (JSON and INI sections).
#include <mutex>

#include "foundation/cvnjson.h"
#include "foundation/cvnos.h"
#include "foundation/cvnthread.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnnode.h"
#include "platform/inifile.h"

namespace {

// Drives a compilation from error checks to output, and gives the debugger access to the
// breakpoints of the program and its units. Compile refreshes the compiled state when it is
// incomplete or forced, and Emit then turns a fully compiled program into JavaScript and a loader
// page, an application file or instructions, depending on the application type. The breakpoint
// methods hold FBreakpointLock while they work and name units by file name, which OpenDebuggerUnit
// resolves to the program or to a unit that it may have to open. The breakpoints live in the
// source of each unit, so saving and loading walk the program and then the units.
std::mutex DefaultFactoryLock;
// Returns a reference and takes no lock itself, so callers must hold DefaultFactoryLock while they
// use it. The function-local static is built on first use, which lets another file's static
// initialiser set the factory.
TCVNCompilerNodesFactory& DefaultFactory()
{
    static TCVNCompilerNodesFactory factory;
    return factory;
}

} // namespace

// Reaches only applications that have no factory yet: EnsureNodesFactory copies the default once,
// and an application keeps its copy when the default changes later.
void TCVNApplication::SetDefaultNodesFactory(TCVNCompilerNodesFactory AValue)
{
    std::lock_guard guard(DefaultFactoryLock);
    DefaultFactory() = std::move(AValue);
}

// ---- Compilation --------------------------------------------------------------------------------------------------

void TCVNApplication::EnsureNodesFactory()
{
    // A factory the application already has wins over the shared default.
    if (FNodesFactory)
        return;
    std::lock_guard guard(DefaultFactoryLock);
    // This is a copy taken under the lock, so the application later uses its factory without
    // locking. If no default was set, the copy is just as empty.
    FNodesFactory = DefaultFactory();
}

// Returns the result of the program's own compilation, or true when nothing had to be compiled. A
// program already at csImplementationCompiled with AForce false skips the compile step, but still
// gets the checks before and after it.
bool TCVNApplication::Compile(bool AForce)
{
    EnsureNodesFactory();
    // In the other compile modes the messages of earlier work stay, and both these checks and the
    // ones in finish are left out.
    if (FCompileMode == cmNormal) {
        ClearMessages();
        for (int32_t i = 0; i < FUnits->Count(); ++i)
            FUnits->GetUnit(i)->CheckForErrors();
        FProgram->CheckForErrors();
        // Has to come before the compile step: it can drop the emitted state even when the program
        // itself is up to date, and Emit does nothing while FEmitted is set.
        CheckOutputFiles();
    }
    // The checks run after every compilation, also after one that was aborted.
    const auto finish = [this] {
        if (FCompileMode != cmNormal)
            return;
        // ProgramNodes can be null, for instance when the compilation stopped early; the
        // breakpoints are still updated then.
        if (ICVNProgramNodes* nodes = FProgram->ProgramNodes()) {
            nodes->CheckReferences();
            nodes->CheckInitializations();
        }
        UpdateBreakpoints(nullptr);
    };
    bool result = true;
    try {
        if (AForce || FProgram->CompileState() < csImplementationCompiled) {
            // Output made from the previous compilation no longer matches, so its state goes
            // before the new compilation starts, not after it succeeds.
            ClearEmitted();
            result = FProgram->Compile();
        }
    } catch (...) {
        try {
            finish();
        } catch (...) {
            // the compilation's own exception is the one that counts
        }
        // The inner handler has ended by now, so this rethrows the exception of the compilation
        // and not one raised by finish.
        throw;
    }
    finish();
    return result;
}

// Takes the units back first and the program last, then updates the breakpoints of them all, as
// Compile does at its end.
void TCVNApplication::Decompile()
{
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        FUnits->GetUnit(i)->Decompile();
    FProgram->Decompile();
    UpdateBreakpoints(nullptr);
}

// Uses the unit if it is already known and opens it otherwise. AUnit, ALine and AColumn give the
// place that asked for it and matter only when opening. The result is used unchecked, so OpenUnit
// has to deliver a unit or throw.
TCVNApplicationUnit* TCVNApplication::CompileUnitInterface(std::u16string_view AName, TCVNApplicationUnit* AUnit,
                                                           int32_t ALine, int32_t AColumn)
{
    TCVNApplicationUnit* unit = FindUnit(AName);
    if (unit == nullptr)
        unit = OpenUnit(AName, {}, false, AUnit, ALine, AColumn);
    unit->CompileToInterface();
    return unit;
}

// Works like CompileUnitInterface, but takes the unit through Compile instead of stopping at its
// interface.
TCVNApplicationUnit* TCVNApplication::CompileUnitImplementation(std::u16string_view AName, TCVNApplicationUnit* AUnit,
                                                                int32_t ALine, int32_t AColumn)
{
    TCVNApplicationUnit* unit = FindUnit(AName);
    if (unit == nullptr)
        unit = OpenUnit(AName, {}, false, AUnit, ALine, AColumn);
    unit->Compile();
    return unit;
}

void TCVNApplication::Emit()
{
    // The three flags describe this call alone. They are reset before the early return, so a call
    // that finds nothing to do also reports nothing as written.
    FJavaScriptEmitted = false;
    FJavaScriptLoaderEmitted = false;
    FApplicationEmitted = false;
    // Output needs a completely compiled program. FEmitted makes a repeated call cheap until the
    // emitted state is cleared.
    if (FProgram->CompileState() != csImplementationCompiled || FEmitted)
        return;
    // The program and all units are prepared before any output starts, because the output below
    // covers them together.
    FProgram->PrepareNodes();
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        FUnits->GetUnit(i)->PrepareNodes();
    switch (FApplicationType) {
    case atBrowserApplication:
    case atBrowserFormsApplication:
        // The order matters for compressed output: EmitJavaScript fills the table of property
        // identifiers that EmitLoader then uses for the designer files.
        EmitJavaScript();
        EmitLoader();
        break;
    case atServerApplication:
        // A program read from a file on disk is written out as an application file; one that came from an
        // application file (or any stream) is what the server runs.
        if (FFromApplicationFile || FProgram->IsVirtual())
            FProgram->BuildInstructions();
        else
            EmitApplicationFile();
        break;
    case atClientDesignLibrary:
    case atServerDesignLibrary:
        // Design libraries write no file; their result is the instructions held in memory.
        FProgram->BuildInstructions();
        break;
    default:
        break;
    }
    // Set last, so an exception on the way leaves it false and the next Emit starts over.
    FEmitted = true;
}

// ---- Breakpoints ------------------------------------------------------------------------------------------------

TCVNApplicationUnit* TCVNApplication::OpenDebuggerUnit(std::u16string_view AUnitFileName)
{
    // The program is named with or without its own extension (the INI sections carry its full file name).
    const auto withoutExtension = [](std::u16string_view AName, TCVNApplicationFileType AFileType) {
        const String extension = GetFileTypeExtension(AFileType);
        // The name must be longer than the extension, so a name that is nothing but the extension
        // stays whole. With a four-character extension, a nine-character name that ends in it
        // keeps its first five.
        if (AName.size() > extension.size() && SameText(AName.substr(AName.size() - extension.size()), extension))
            AName.remove_suffix(extension.size());
        return String(AName);
    };
    if (FFromApplicationFile) {
        // Only the program or a unit of the file, by its plain name: nothing is looked for on disk.
        CheckPlainName(AUnitFileName, aftUnit, nullptr, 0, 0);
        // The program is tried first under its own extension; the second comparison below catches
        // its name written bare or with the extension of a unit.
        if (SameText(withoutExtension(AUnitFileName, aftProgram), FProgram->Name()))
            return FProgram.get();
        const String name = withoutExtension(AUnitFileName, aftUnit);
        if (SameText(name, FProgram->Name()))
            return FProgram.get();
        return OpenUnit(name, {}, false);
    }
    const String fileName = NormalizeApplicationPath(AUnitFileName);
    // A path is split off only when there is one: "forms/Main" gives the path "forms" and the name
    // "Main", while "Main" gives an empty path.
    const String path = fileName.find(u'/') != String::npos ? ExtractFileDir(fileName) : String();
    const String baseName = ExtractFileName(fileName);
    if (SameText(withoutExtension(baseName, aftProgram), FProgram->Name()))
        return FProgram.get();
    const String name = withoutExtension(baseName, aftUnit);
    if (SameText(name, FProgram->Name()))
        return FProgram.get();
    return OpenUnit(name, path, false);
}

// The breakpoint is stored with the unit's source, not with compiled nodes, so it can be set
// before the unit is compiled. Naming a unit that is not open yet opens it.
void TCVNApplication::SetBreakpoint(std::u16string_view AUnitFileName, int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    OpenDebuggerUnit(AUnitFileName)->UnitSource()->Breakpoints()->Add(ALine);
}

void TCVNApplication::ClearBreakpoint(std::u16string_view AUnitFileName, int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    OpenDebuggerUnit(AUnitFileName)->UnitSource()->Breakpoints()->Remove(ALine);
}

void TCVNApplication::EnableBreakpoint(std::u16string_view AUnitFileName, int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    OpenDebuggerUnit(AUnitFileName)->UnitSource()->Breakpoints()->Enable(ALine);
}

void TCVNApplication::DisableBreakpoint(std::u16string_view AUnitFileName, int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    OpenDebuggerUnit(AUnitFileName)->UnitSource()->Breakpoints()->Disable(ALine);
}

// AEnabled is written only when a breakpoint is found; on false it keeps the caller's value. The
// lock covers both the search and the reading, since the pointer leads into the shared list.
bool TCVNApplication::BreakpointSet(std::u16string_view AUnitFileName, int32_t ALine, bool& AEnabled)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    const TCVNSourceBreakpoint* breakpoint = OpenDebuggerUnit(AUnitFileName)->UnitSource()->Breakpoints()->Find(ALine);
    if (breakpoint == nullptr)
        return false;
    AEnabled = breakpoint->Enabled();
    return true;
}

void TCVNApplication::UpdateBreakpoints(TCVNApplicationUnit* AUnit)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    if (AUnit != nullptr) {
        AUnit->UpdateBreakpoints();
        return;
    }
    FProgram->UpdateBreakpoints();
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        FUnits->GetUnit(i)->UpdateBreakpoints();
}

void TCVNApplication::ClearBreakpoints()
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    const auto clear = [](TCVNApplicationUnit* AUnit) {
        AUnit->UnitSource()->Breakpoints()->Clear();
        // Takes the first node each time, because removing one shortens the list; an index
        // counting upwards would skip nodes.
        while (AUnit->BreakpointNodeCount() > 0)
            AUnit->RemoveBreakpointNode(AUnit->BreakpointNode(0));
    };
    clear(FProgram.get());
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        // Units that are neither part of the project nor referenced keep their breakpoints here.
        if (unit->IsProjectUnit() || IsUnitReferenced(unit))
            clear(unit);
    }
}

// Writes one object with a "Units" array, such as
// {"Units":[{"UnitName":"Main","Breakpoints":[...]}]}. LoadBreakpointsFromJSON reads the
// properties in exactly this order, so the two must change together.
void TCVNApplication::SaveBreakpointsToJSON(TCVNJSONWriter& AWriter)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    AWriter.BeginObject();
    AWriter.ArrayProperty(u"Units");
    AWriter.BeginArray();
    bool first = true;
    const auto write = [&AWriter, &first](TCVNApplicationUnit* AUnit) {
        const TCVNSourceBreakpoints* breakpoints = AUnit->UnitSource()->Breakpoints();
        // A unit without breakpoints gets no entry. The return comes before the separator, so a
        // skipped unit leaves no stray comma.
        if (breakpoints->Count() == 0)
            return;
        if (!first)
            AWriter.Separator();
        first = false;
        AWriter.BeginObject();
        AWriter.StringProperty(u"UnitName", AUnit->Name());
        AWriter.ArrayProperty(u"Breakpoints");
        breakpoints->SaveToJSON(AWriter);
        AWriter.EndObject();
    };
    write(FProgram.get());
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (!unit->IsProjectUnit() && !IsUnitReferenced(unit)) {
            // Saving has a side effect: the breakpoints of units outside the project that nothing
            // references are disabled and not written.
            unit->UnitSource()->Breakpoints()->DisableAll();
            continue;
        }
        write(unit);
    }
    AWriter.EndArray();
    AWriter.EndObject();
}

void TCVNApplication::LoadBreakpointsFromJSON(TCVNJSONReader& AReader)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    AReader.BeginObject();
    AReader.ReadPropertyName(u"Units");
    AReader.BeginArray();
    if (!AReader.EndOfArray()) {
        do {
            AReader.BeginObject();
            AReader.ReadPropertyName(u"UnitName");
            // An exception from opening the unit ends the whole load here, whereas the INI version
            // skips that unit and goes on.
            TCVNApplicationUnit* unit = OpenDebuggerUnit(AReader.ReadString());
            AReader.ErrorIfNotMoreProperties();
            AReader.ReadPropertyName(u"Breakpoints");
            unit->UnitSource()->Breakpoints()->LoadFromJSON(AReader);
            AReader.EndObject();
        } while (AReader.MoreArrayElements());
    }
    AReader.EndArray();
    AReader.EndObject();
}

void TCVNApplication::SaveBreakpointsToIniFile(TIniFile& AIniFile, std::u16string_view AIniFileSectionPrefix)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    // Old sections go first; otherwise a unit whose last breakpoint was removed would get it back
    // on the next load.
    for (const String& section : AIniFile.ReadSections())
        if (section.size() >= AIniFileSectionPrefix.size() &&
            SameText(std::u16string_view(section).substr(0, AIniFileSectionPrefix.size()), AIniFileSectionPrefix))
            AIniFile.EraseSection(section);
    const auto write = [&](TCVNApplicationUnit* AUnit) {
        const TCVNSourceBreakpoints* breakpoints = AUnit->UnitSource()->Breakpoints();
        // The section name is the prefix followed by the unit's full file name; loading cuts the
        // prefix off again and hands the rest to OpenDebuggerUnit. Unlike the JSON version, this
        // one writes every unit that has breakpoints, referenced or not.
        if (breakpoints->Count() > 0)
            breakpoints->SaveToIniFile(AIniFile, String(AIniFileSectionPrefix) + AUnit->FullFileName());
    };
    write(FProgram.get());
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        write(FUnits->GetUnit(i));
}

void TCVNApplication::LoadBreakpointsFromIniFile(TIniFile& AIniFile, std::u16string_view AIniFileSectionPrefix)
{
    TCVNCriticalSectionGuard guard(FBreakpointLock);
    for (const String& section : AIniFile.ReadSections()) {
        // A section that equals the prefix names no unit and is skipped, although saving does
        // erase it.
        if (section.size() <= AIniFileSectionPrefix.size() ||
            !SameText(std::u16string_view(section).substr(0, AIniFileSectionPrefix.size()), AIniFileSectionPrefix))
            continue;
        TCVNApplicationUnit* unit = nullptr;
        try {
            unit = OpenDebuggerUnit(std::u16string_view(section).substr(AIniFileSectionPrefix.size()));
        } catch (const Exception&) {
            continue; // a unit that cannot be opened keeps no breakpoints
        }
        unit->UnitSource()->Breakpoints()->LoadFromIniFile(AIniFile, section);
    }
}

// Moves the execution mark to a line of a unit. An empty AUnitName means that nothing is
// executing: the old mark is removed and the unit and line are reset.
void TCVNApplication::UpdateExecutionInfo(std::u16string_view AUnitName, int32_t ALine)
{
    TCVNApplicationUnit* unit = nullptr;
    if (!AUnitName.empty()) {
        unit = OpenDebuggerUnit(AUnitName);
        if (unit != FExecutionUnit && FExecutionUnit != nullptr)
            FExecutionUnit->UnitSource()->SetExecutionLine(0);
    } else if (FExecutionUnit != nullptr)
        FExecutionUnit->UnitSource()->SetExecutionLine(0);
    // Must be worked out before FExecutionUnit is overwritten on the next line.
    const bool changed = unit != FExecutionUnit;
    FExecutionUnit = unit;
    FExecutionLine = unit != nullptr ? ALine : 0;
    if (unit == nullptr)
        return;
    if (changed && FOnUnitExecute)
        FOnUnitExecute(unit);
    unit->UnitSource()->SetExecutionLine(ALine);
}
