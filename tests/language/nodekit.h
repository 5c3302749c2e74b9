// A small stand-in for the compiler's unit and program nodes, enough to drive the compilation driver: it reads the
// header and the uses clauses of a unit or program, skips lines between "{$IFDEF X}"/"{$IFNDEF X}" and "{$ENDIF}"
// by the defines it was built with, reports "Syntax error" at every word "error", and makes one statement node for
// each line between "begin" and the final "end". Every call is written to a shared log.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnode.h"
#include "vm/cvnprograminstr.h"

namespace nodekit {

using TLog = std::vector<std::string>;

// A node of a unit: leaves the unit's breakpoint list when it goes, as the compiler's nodes do.
class TKitNode : public TCVNNode {
public:
    TKitNode(TCVNNode* AResolver, TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn)
        : TCVNNode(AResolver), FUnit(AUnit)
    {
        // Line and column belong to the base class, so they are set here and not in the
        // initializer list. Both count from 1, as Build passes them.
        FLine = ALine;
        FColumn = AColumn;
    }
    ~TKitNode() override { FUnit->RemoveBreakpointNode(this); }

    // Not owned. The destructor calls through this pointer, so the unit must outlive its nodes.
    TCVNApplicationUnit* FUnit;
};

// A uses-clause entry.
class TKitReference : public TKitNode {
public:
    TKitReference(TCVNNode* AResolver, TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn, String AName,
                  bool AInInterface)
        : TKitNode(AResolver, AUnit, ALine, AColumn), FName(std::move(AName)), FInInterface(AInInterface)
    {
    }
    String FName;
    // Chooses the step that handles the entry: true for CompileInterface, false for the second
    // loop of CompileImplementation.
    bool FInInterface;
};

// The nodes of one unit or program. Build scans the text line by line and fills FReferences and
// FStatements; the compile steps then walk the references, while the breakpoint lookup and the
// JavaScript output walk the statements. Most other calls only write their name to the log, so a
// test can compare the order in which the driver makes them.
class TKitNodes : public TCVNNode, public ICVNProgramNodes {
public:
    TKitNodes(TCVNApplicationUnit* AUnit, TKitNodes* AProgram, TLog* ALog)
        : TCVNNode(AProgram), FUnit(AUnit), FLog(ALog)
    {
    }
    // Clearing here takes this unit out of the lists kept by the units it used, so those units
    // must still exist at this point.
    ~TKitNodes() override { Clear(); }

    TCVNNode* GetRootNode() override { return this; }

    void Build(const TStringArray& ADefines) override
    {
        // A rebuild starts from empty lists; without this, the new references and statements would
        // be added to those of the previous build.
        Clear();
        Log("build");
        FDefines = ADefines;
        const String text = FUnit->Text();
        std::vector<String> lines;
        size_t start = 0;
        for (;;) {
            // Splits at LF and drops a CR before it. Text that ends with a line break gives one
            // more, empty line, and empty text gives a single empty line, so the loop ends after
            // the piece that has no LF.
            const size_t end = text.find(u'\n', start);
            String line = text.substr(start, end == String::npos ? String::npos : end - start);
            if (!line.empty() && line.back() == u'\r')
                line.pop_back();
            lines.push_back(std::move(line));
            if (end == String::npos)
                break;
            start = end + 1;
        }
        bool inInterface = true, inUses = false, inBlock = false;
        // One entry for each open conditional, true when its lines are to be skipped. A line
        // counts only when no entry is true, so an inner block stays skipped inside a skipped
        // outer one whatever its own symbol says.
        std::vector<bool> skipping;
        for (size_t i = 0; i < lines.size(); ++i) {
            const int32_t lineNo = static_cast<int32_t>(i) + 1;
            const String& line = lines[i];
            const String trimmed = TrimText(line);
            const String upper = UpperCase(trimmed);
            // Directives are handled before the skip test below, so those inside skipped text
            // still push and pop; otherwise an inner $ENDIF would close the outer conditional.
            if (upper.starts_with(u"{$IFDEF ") || upper.starts_with(u"{$IFNDEF ")) {
                const bool negate = upper.starts_with(u"{$IFN");
                // The offsets are the lengths of the two prefixes with their space. For "{$IFNDEF
                // DEBUG}" the text from 9 is "DEBUG}", and cutting at the brace leaves "DEBUG".
                // Without a brace the whole rest of the line is taken.
                String symbol = trimmed.substr(negate ? 9 : 8);
                symbol = TrimText(symbol.substr(0, symbol.find(u'}')));
                const bool defined = std::any_of(FDefines.begin(), FDefines.end(),
                                                 [&](const String& ADefine) { return SameText(ADefine, symbol); });
                // With X not defined, $IFDEF X gives false == false, so its lines are skipped, and
                // $IFNDEF X gives false == true, so they are kept. With X defined it is the other
                // way round.
                skipping.push_back(defined == negate);
                continue;
            }
            if (upper.starts_with(u"{$ENDIF")) {
                // A $ENDIF without an open conditional is ignored, as pop_back on an empty vector
                // is undefined.
                if (!skipping.empty())
                    skipping.pop_back();
                continue;
            }
            if (std::find(skipping.begin(), skipping.end(), true) != skipping.end())
                continue;
            // Words of the line with their columns.
            std::vector<std::pair<String, int32_t>> words;
            // Works on the untrimmed line so that columns match the source: "  uses A" gives
            // "uses" at 3 and "A" at 8. Comments and strings are not recognized, so words in them
            // count too.
            for (size_t c = 0; c < line.size();) {
                if (IsIdentifierStartChar(line[c])) {
                    size_t e = c;
                    while (e < line.size() && (IsIdentifierStartChar(line[e]) || IsDigitChar(line[e])))
                        ++e;
                    words.emplace_back(line.substr(c, e - c), static_cast<int32_t>(c) + 1);
                    c = e;
                } else
                    ++c;
            }
            // Runs before the sections are told apart, so the word is reported wherever it stands
            // outside skipped lines, once for each occurrence.
            for (const auto& [word, column] : words)
                if (SameText(word, u"error"))
                    FUnit->ReportError(u"Syntax error", lineNo, column);
            if (words.empty())
                continue;
            const String& first = words.front().first;
            if (SameText(first, u"implementation")) {
                inInterface = false;
                continue;
            }
            // Only the first "begin" opens the block, and the rest of its line is ignored. A
            // nested "begin" falls through and becomes a statement like other lines.
            if (SameText(first, u"begin") && !inBlock) {
                inBlock = true;
                continue;
            }
            if (inBlock) {
                // The block closes only at a line that starts with "end" and ends with a dot. The
                // lines "begin", "x;", "end;", "end." therefore give two statements, one for "x;"
                // and one for "end;".
                if (SameText(first, u"end") && trimmed.ends_with(u"."))
                    inBlock = false;
                else
                    FStatements.push_back(std::make_unique<TKitNode>(this, FUnit, lineNo, words.front().second));
                continue;
            }
            // Skips the word "uses" itself on the clause's first line; on continuation lines each
            // word from the first is a unit name.
            size_t from = 0;
            if (SameText(first, u"uses")) {
                inUses = true;
                from = 1;
            }
            if (inUses) {
                for (size_t w = from; w < words.size(); ++w)
                    if (!SameText(words[w].first, u"error"))
                        FReferences.push_back(std::make_unique<TKitReference>(this, FUnit, lineNo, words[w].second,
                                                                              words[w].first, inInterface));
                // The clause may run over several lines and stays open until one of them holds a
                // semicolon.
                if (trimmed.find(u';') != String::npos)
                    inUses = false;
            }
        }
    }

    // FReferencing is left alone: its entries belong to the nodes of other units, which add them
    // in Use and remove them here. A used unit whose nodes are gone or are not of this kit is
    // passed over by the cast.
    void Clear() override
    {
        // The units this one referenced forget it.
        for (TCVNApplicationUnit* used : FUsed)
            if (auto* nodes = dynamic_cast<TKitNodes*>(used->Nodes()))
                std::erase(nodes->FReferencing, FUnit);
        FUsed.clear();
        FStatements.clear();
        FReferences.clear();
    }

    void CompileInterface() override
    {
        Log("interface");
        for (const auto& reference : FReferences)
            if (reference->FInInterface)
                Use(reference.get(), FUnit->CompileReferencedUnitInterface(reference.get(), reference->FName, true));
    }

    // Units of the interface clause had their interfaces compiled in CompileInterface, so only
    // their implementations are left. A unit of the implementation clause gets both steps here,
    // its interface first.
    void CompileImplementation() override
    {
        Log("implementation");
        for (const auto& reference : FReferences)
            if (reference->FInInterface)
                FUnit->CompileReferencedUnitImplementation(reference.get(), reference->FName);
        for (const auto& reference : FReferences)
            if (!reference->FInInterface) {
                Use(reference.get(), FUnit->CompileReferencedUnitInterface(reference.get(), reference->FName, false));
                FUnit->CompileReferencedUnitImplementation(reference.get(), reference->FName);
            }
    }

    void GetReferencingUnits(TCVNReferencedApplicationUnits& AUnits) override
    {
        for (TCVNApplicationUnit* unit : FReferencing)
            AUnits.AddFile(unit);
    }

    TCVNNode* FindBreakpointNode(int32_t ALine) override
    {
        // A line has at most one statement node. Lines outside the block, blank lines and lines
        // skipped by a conditional have none and give null.
        for (const auto& statement : FStatements)
            if (statement->FLine == ALine)
                return statement.get();
        return nullptr;
    }

    TCVNNode* FindDeclaration(std::u16string_view) override { return nullptr; }
    void GetDeclarations(std::vector<TCVNNode*>&) override {}
    void ReferencesChanged() override { Log("references changed"); }
    void PrepareNodes() override { Log("prepare"); }

    void CheckReferences() override { Log("check references"); }
    void CheckInitializations() override { Log("check initializations"); }
    std::unique_ptr<TCVNProgramInstructions> CreateProgramInstructions() override
    {
        Log("create instructions");
        return std::make_unique<TCVNProgramInstructions>(this, 1, 0);
    }
    void EmitGlobalInitializers(TCVNInstructions&, bool AReadOnly) override
    {
        Log(AReadOnly ? "read-only globals" : "globals");
    }
    void EmitDefaultInstructions() override { Log("defaults"); }
    void EmitRoutineInstructions(TCVNInstructions&) override { Log("routines"); }
    void EmitVirtualRoutineInstructions() override { Log("virtual routines"); }
    void BuildRoutineBodies(TCVNProgramInstructions&) override { Log("routine bodies"); }
    void EmitBlockInstructions(TCVNInstructions&, TCVNInstructions&) override { Log("blocks"); }
    std::unique_ptr<TCVNInstruction> CreateBlockInstruction() override
    {
        Log("program block");
        return nullptr;
    }
    void UpdateJavaScriptIdentifiers(bool ACompressed) override
    {
        Log(ACompressed ? "identifiers compressed" : "identifiers");
    }
    // One call a statement line inside the load function.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override
    {
        AEmitter.Emit(u"function " + GetJavaScriptIdentifier() + (AEmitter.Compressed() ? u"_$pl" : u"_load") + u"()");
        AEmitter.EmitNewLine();
        AEmitter.Emit(u"{");
        AEmitter.EmitNewLine();
        AEmitter.Indent();
        for (const auto& statement : FStatements) {
            AEmitter.EmitIndentation();
            AEmitter.Emit(u"s" + IntToStr(statement->FLine) + u"();");
            AEmitter.EmitNewLine();
        }
        AEmitter.Outdent();
        AEmitter.Emit(u"}");
        AEmitter.EmitNewLine();
    }
    String GetJavaScriptIdentifier() override { return FUnit->Name(); }

    int32_t StatementCount() const { return static_cast<int32_t>(FStatements.size()); }
    // An index out of range throws std::out_of_range; a negative one does too, as the cast turns
    // it into a huge value.
    TCVNNode* Statement(int32_t AIndex) const { return FStatements.at(static_cast<size_t>(AIndex)).get(); }
    const TStringArray& Defines() const { return FDefines; }

private:
    // Entries read as the unit's name, a space and the call, such as "Unit1 build".
    void Log(const std::string& AWhat) { FLog->push_back(StringToUTF8(FUnit->Name()) + " " + AWhat); }

    // Records a use on both sides: the used unit's nodes learn who references them, and FUsed
    // remembers where Clear has to undo that. Null, nodes of another class and a unit using itself
    // are left out.
    void Use(TKitReference*, TCVNNode* ANodes)
    {
        auto* nodes = dynamic_cast<TKitNodes*>(ANodes);
        if (nodes == nullptr || nodes == this)
            return;
        // Each unit is listed once, even when it is compiled again or named in both clauses.
        if (std::find(nodes->FReferencing.begin(), nodes->FReferencing.end(), FUnit) == nodes->FReferencing.end())
            nodes->FReferencing.push_back(FUnit);
        if (std::find(FUsed.begin(), FUsed.end(), nodes->FUnit) == FUsed.end())
            FUsed.push_back(nodes->FUnit);
    }

    TCVNApplicationUnit* FUnit;
    // Not owned; it is the log given to InstallKit, which must outlive these nodes.
    TLog* FLog;
    TStringArray FDefines;
    std::vector<std::unique_ptr<TKitReference>> FReferences;
    std::vector<std::unique_ptr<TKitNode>> FStatements;
    std::vector<TCVNApplicationUnit*> FReferencing; // units whose nodes use this unit
    std::vector<TCVNApplicationUnit*> FUsed;        // units this one uses
};

// Installs the kit as the application's node factory; the log receives every call.
inline void InstallKit(TCVNApplication& AApplication, TLog& ALog)
{
    AApplication.SetNodesFactory(
        [&ALog](TCVNApplicationUnit* AUnit, ICVNProgramNodes* AProgram) -> std::unique_ptr<ICVNUnitNodes> {
            // The static_cast is unchecked, so the program's nodes must come from this same
            // factory; null stays null. The lambda holds the log by reference, so the log must
            // live as long as the factory can be called.
            return std::make_unique<TKitNodes>(AUnit, static_cast<TKitNodes*>(AProgram), &ALog);
        });
}

} // namespace nodekit
