// The JavaScript of units and programs: identifier assignment over the program and its units, the support code, the
// five emission steps (declarations, routines, block functions, initialization calls, finalization calls) in uses
// order, and the load and unload functions of the program.
#include "foundation/cvnjson.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvnunitnode.h"

namespace {

// Visits the units of a section in the order of its references and skips a reference that yields
// no unit declaration. Every pass over the units goes through here, which keeps identifiers,
// declarations, routines and calls in the same order.
template <class TPhase> void EachUsedUnit(TCVNUnitSectionNode& ASection, TPhase APhase)
{
    for (int32_t i = 0; i < ASection.FUnitReferences->Count(); ++i)
        if (TCVNUnitNode* unit = ASection.FUnitReferences->GetUnitReference(i)->GetUnitDeclaration())
            APhase(unit);
}

} // namespace

// ---- Unit blocks ----------------------------------------------------------------------------------------------------

void TCVNUnitBlockNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // A block without a name is written in place, as plain statements at the current position. A
    // named one becomes a function whose name joins $, the unit identifier, an underscore and the
    // block name, to be called later through EmitJavaScriptCall.
    const String name = GetJavaScriptName(AEmitter.Compressed());
    if (name.empty()) {
        for (const TCVNStatementNodePtr& statement : FStatements)
            statement->EmitJavaScript(AEmitter);
        return;
    }
    // An empty block gets no function. EmitJavaScriptCall makes the same test, and the two must
    // stay in step, or a call would name a function that was not written.
    if (FStatements.empty())
        return;
    const TCVNUnitNode* unit = GetEnclosingUnit();
    AEmitter.Emit(u"function $");
    AEmitter.Emit(unit ? unit->GetFullJavaScriptIdentifier() : String());
    AEmitter.Emit(u"_" + name + u"()");
    AEmitter.EmitNewLine();
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"{");
    AEmitter.EmitNewLine();
    AEmitter.Indent();
    for (const TCVNStatementNodePtr& statement : FStatements)
        statement->EmitJavaScript(AEmitter);
    AEmitter.Outdent();
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"};");
    AEmitter.EmitNewLine();
    AEmitter.EmitNewLine();
}

void TCVNUnitBlockNode::EmitJavaScriptCall(TCVNJavaScriptEmitter& AEmitter)
{
    if (FStatements.empty())
        return;
    const TCVNUnitNode* unit = GetEnclosingUnit();
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"$");
    AEmitter.Emit(unit ? unit->GetFullJavaScriptIdentifier() : String());
    // The name must be built exactly as in EmitJavaScript, with the same compression setting, for
    // the call to find its function.
    AEmitter.Emit(u"_" + GetJavaScriptName(AEmitter.Compressed()) + u"();");
    AEmitter.EmitNewLine();
    // Moves back to the anchor, so that the next call is written ahead of this one. This matters
    // for the finalization calls, which the program writes between SetAnchor and ClearAnchor.
    AEmitter.RewindAnchor();
}

// ---- Units ----------------------------------------------------------------------------------------------------------

void TCVNUnitNode::UpdateJavaScriptIdentifiers(bool ACompress)
{
    // The first flag stops a second visit when several units use this one; the second stops the
    // recursion when units use each other in a circle.
    if (FJavaScriptIdentifiersUpdated || FUpdatingJavaScriptIdentifiers)
        return;
    TCVNFlagGuard updating(FUpdatingJavaScriptIdentifiers);
    AssignJavaScriptIdentifier(ACompress);
    for (TCVNUnitSectionNode* section : {static_cast<TCVNUnitSectionNode*>(FUnitInterface.get()),
                                         static_cast<TCVNUnitSectionNode*>(FUnitImplementation.get())}) {
        // The used units get their identifiers before the declarations of the section that uses
        // them, and the interface section is finished before the implementation section.
        EachUsedUnit(*section, [&](TCVNUnitNode* AUnit) { AUnit->UpdateJavaScriptIdentifiers(ACompress); });
        section->FDeclarations->AssignJavaScriptIdentifiers(ACompress);
    }
    FJavaScriptIdentifiersUpdated = true;
}

namespace {

// One emission step of a unit: the used units and the own declarations of each section, then AOwn; once per
// emission, skipped while the unit is in the middle of any JavaScript step.
template <class TUnitStep, class TSectionStep, class TOwnStep>
void RunJavaScriptStep(TCVNUnitNode& AUnit, bool& ADone, TUnitStep AUnitStep, TSectionStep ASectionStep, TOwnStep AOwn)
{
    // ADone belongs to one step, while FEmittingJavaScript is shared by all of them. If A uses B
    // and B uses A in its implementation, a step started on A enters B, B skips A because A is
    // still in progress, B writes its own part, and then A writes its part.
    if (ADone || AUnit.FEmittingJavaScript)
        return;
    {
        // The guard covers only the inner block: the unit counts as being in progress for the used
        // units, its sections and its own part, and no longer when ADone is set.
        TCVNFlagGuard emitting(AUnit.FEmittingJavaScript);
        for (TCVNUnitSectionNode* section : {static_cast<TCVNUnitSectionNode*>(AUnit.FUnitInterface.get()),
                                             static_cast<TCVNUnitSectionNode*>(AUnit.FUnitImplementation.get())}) {
            EachUsedUnit(*section, AUnitStep);
            ASectionStep(*section->FDeclarations);
        }
        AOwn();
    }
    // Set last, so a step that ends with an exception does not count as done.
    ADone = true;
}

} // namespace

// The recursion runs through the step itself: the unit step calls this same method on each used
// unit, so what a unit uses is declared ahead of its own declarations, except in a circle.
void TCVNUnitNode::EmitJavaScriptDeclarations(TCVNJavaScriptEmitter& AEmitter)
{
    RunJavaScriptStep(
        *this, FJavaScriptDeclarationsEmitted, [&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptDeclarations(AEmitter); },
        [&](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.EmitJavaScriptDeclarations(AEmitter); },
        [] {});
}

void TCVNUnitNode::EmitJavaScriptImplementations(TCVNJavaScriptEmitter& AEmitter)
{
    RunJavaScriptStep(
        *this, FJavaScriptImplementationsEmitted,
        [&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptImplementations(AEmitter); },
        [&](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.EmitJavaScriptImplementations(AEmitter); },
        [] {});
}

// The sections add nothing here; after the used units, only the two block functions of the unit
// itself are written.
void TCVNUnitNode::EmitJavaScriptBlocks(TCVNJavaScriptEmitter& AEmitter)
{
    RunJavaScriptStep(
        *this, FJavaScriptBlocksEmitted, [&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptBlocks(AEmitter); },
        [](TCVNSectionDeclarationNodes&) {},
        [&] {
            FUnitInitialization->EmitJavaScript(AEmitter);
            FUnitFinalization->EmitJavaScript(AEmitter);
        });
}

// A used unit writes its call before the unit that uses it, so its initialization has run by the
// time the user's code starts.
void TCVNUnitNode::EmitJavaScriptInitializations(TCVNJavaScriptEmitter& AEmitter)
{
    RunJavaScriptStep(
        *this, FJavaScriptInitializationsEmitted,
        [&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptInitializations(AEmitter); },
        [](TCVNSectionDeclarationNodes&) {}, [&] { FUnitInitialization->EmitJavaScriptCall(AEmitter); });
}

// Walks the units in the same order as the initializations. The reversal comes from the anchor in
// the emitter and not from this step.
void TCVNUnitNode::EmitJavaScriptFinalizations(TCVNJavaScriptEmitter& AEmitter)
{
    RunJavaScriptStep(
        *this, FJavaScriptFinalizationsEmitted,
        [&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptFinalizations(AEmitter); },
        [](TCVNSectionDeclarationNodes&) {}, [&] { FUnitFinalization->EmitJavaScriptCall(AEmitter); });
}

// ---- The program ----------------------------------------------------------------------------------------------------

void TCVNProgramNode::UpdateJavaScriptIdentifiers(bool ACompress)
{
    // The table is rebuilt: every declaration enters it again as it gets its identifier.
    FJavaScriptDeclarationsTable = std::make_unique<TCVNDeclarationNodesTable>(false);
    FJavaScriptIdentifier.clear();
    // The program takes its name first, then its interface declarations, the used units, and last
    // its implementation declarations.
    AssignJavaScriptIdentifier(ACompress);
    AddJavaScriptDeclaration(this);
    FProgramInterface->FDeclarations->AssignJavaScriptIdentifiers(ACompress);
    EachUsedUnit(*FProgramInterface, [&](TCVNUnitNode* AUnit) { AUnit->UpdateJavaScriptIdentifiers(ACompress); });
    EachUsedUnit(*FProgramImplementation,
                 [&](TCVNUnitNode* AUnit) { AUnit->UpdateJavaScriptIdentifiers(ACompress); });
    FProgramImplementation->FDeclarations->AssignJavaScriptIdentifiers(ACompress);
    // Both adjustments work on the whole table, so they come after every declaration has been
    // named. They also have to come before any output, because definitions and uses are written
    // from the same identifiers.
    if (ACompress)
        FJavaScriptDeclarationsTable->CompressJavaScriptIdentifiers();
    else
        FJavaScriptDeclarationsTable->EscapeJavaScriptReservedWords();
}

void TCVNProgramNode::EmitSupportCode(TCVNJavaScriptEmitter& AEmitter)
{
    if (!AEmitter.Compressed()) {
        AEmitter.Emit(u"// Support Code Declarations");
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
    const auto assign = [&](const char16_t* AName, const String& AValue) {
        AEmitter.Emit(u"var ");
        AEmitter.Emit(AName);
        AEmitter.EmitSpace();
        AEmitter.Emit(u"=");
        AEmitter.EmitSpace();
        AEmitter.Emit(AValue);
        AEmitter.Emit(u";");
        AEmitter.EmitNewLine();
    };
    // $cl is only declared here; the code written by EmitJavaScript assigns the class data to it
    // later.
    assign(u"$cl", u"null");
    // The property data is written only for compressed output with a property identifier table;
    // otherwise $pm stays null.
    assign(u"$pm", AEmitter.Compressed() && AEmitter.PropertyIdentifiers()
                       ? AEmitter.PropertyIdentifiers()->GetCompressedPropertyData()
                       : String(u"null"));
    AEmitter.EmitNewLine();
    // $i makes an object with the prototype of $0 without running the constructor $0, by way of an
    // empty function. $a defers a function, as asynchronous calls need. googleMapsLoaded calls
    // window.ongooglemapsload if the page has set one.
    for (const char16_t* support :
         {u"function $i($0)<CRLF>{<CRLF><INDENT>function $f()<WS>{};<CRLF><INDENT>$f.prototype<WS>=<WS>$0.prototype;"
          u"<CRLF><INDENT>return new $f();<CRLF>};",
          u"function $a($0)<CRLF>{<CRLF><INDENT>setTimeout($0,<WS>0);<CRLF>};",
          u"function googleMapsLoaded($0)<CRLF>{<CRLF><INDENT>if<WS>(window.ongooglemapsload<WS>!==<WS>undefined<WS>&&"
          u"<WS>window.ongooglemapsload)<CRLF><INDENT><INDENT>window.ongooglemapsload();<CRLF>};"}) {
        AEmitter.EmitTemplate(support);
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
}

String TCVNProgramNode::GetClassesJSON(bool ACompressed)
{
    TCVNJSONWriter writer(dtfRaw, 3, ACompressed);
    // The text goes into the script as an object literal, where property names need no quotes.
    writer.SetQuotedPropertyNames(false);
    FJavaScriptDeclarationsTable->WriteJavaScriptIdentifiers(writer, [](const TCVNDeclarationNode* ADeclaration) {
        // The table holds declarations of other kinds too, such as the program itself; the filter
        // lets only class types through.
        return dynamic_cast<const TCVNClassTypeDeclarationNode*>(ADeclaration) != nullptr;
    });
    const String text = writer.Output();
    // With nothing written, null keeps the assignment to $cl a complete statement.
    return text.empty() ? String(u"null") : text;
}

void TCVNProgramNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // The support code comes first, since the later output refers to $cl, $i and $a.
    // UpdateJavaScriptIdentifiers must have run before this method, as it builds the table that
    // GetClassesJSON reads without a check.
    EmitSupportCode(AEmitter);
    // Declarations: the predeclared ones, the contained units, the used units, the program's own.
    FProgramInterface->FDeclarations->EmitJavaScriptDeclarations(AEmitter);
    for (TCVNUnitSectionNode* section : {static_cast<TCVNUnitSectionNode*>(FProgramInterface.get()),
                                         static_cast<TCVNUnitSectionNode*>(FProgramImplementation.get())})
        EachUsedUnit(*section, [&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptDeclarations(AEmitter); });
    FProgramImplementation->FDeclarations->EmitJavaScriptDeclarations(AEmitter);
    // Runs one step over the units of the interface and then those of the implementation. A unit
    // named in both is still written once, because its own flag for the step ends the second
    // visit.
    const auto eachUnit = [&](auto AStep) {
        EachUsedUnit(*FProgramInterface, AStep);
        EachUsedUnit(*FProgramImplementation, AStep);
    };
    // Starts only after the declarations of all units and of the program are out, so routine code
    // finds them written above it.
    eachUnit([&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptImplementations(AEmitter); });
    FProgramImplementation->FDeclarations->EmitJavaScriptImplementations(AEmitter);
    eachUnit([&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptBlocks(AEmitter); });

    const String identifier = GetFullJavaScriptIdentifier();
    const auto openFunction = [&](const char16_t* APlain, const char16_t* ACompressed) {
        AEmitter.Emit(u"function " + identifier + u"_" + (AEmitter.Compressed() ? ACompressed : APlain) + u"()");
        AEmitter.EmitNewLine();
        AEmitter.Emit(u"{");
        AEmitter.EmitNewLine();
        AEmitter.Indent();
    };
    // With load functions the start and end code is wrapped in two functions for the host page to
    // call; without them the same statements stand at the top level and run as the script is read.
    const bool functions = AEmitter.LoadFunctions();
    if (functions)
        openFunction(u"load", u"$pl");
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"$cl");
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    // The class data is assigned ahead of the initialization calls and the program block, so that
    // code already finds $cl filled.
    AEmitter.Emit(GetClassesJSON(AEmitter.Compressed()));
    AEmitter.Emit(u";");
    AEmitter.EmitNewLine();
    AEmitter.EmitNewLine();
    eachUnit([&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptInitializations(AEmitter); });
    FProgramBlock->EmitJavaScript(AEmitter);
    if (functions) {
        AEmitter.Outdent();
        AEmitter.Emit(u"}");
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
        openFunction(u"unload", u"$pu");
    }
    // Each finalization call is written before the one written last: the reverse of the initialization order.
    AEmitter.SetAnchor();
    eachUnit([&](TCVNUnitNode* AUnit) { AUnit->EmitJavaScriptFinalizations(AEmitter); });
    AEmitter.ClearAnchor();
    if (functions) {
        AEmitter.Outdent();
        AEmitter.Emit(u"}");
        AEmitter.EmitNewLine();
    }
}

void TCVNProgramNode::AddJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration)
{
    FJavaScriptDeclarationsTable->AddDeclaration(ADeclaration, false);
}

void TCVNProgramNode::RemoveJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration)
{
    // The table does not exist until identifiers have been assigned once, so a declaration removed
    // earlier has nothing to leave. AddJavaScriptDeclaration makes no such test and needs the
    // table.
    if (FJavaScriptDeclarationsTable)
        FJavaScriptDeclarationsTable->RemoveDeclaration(ADeclaration);
}
