// The application's look-ups over the compiled program and units: declarations by name (ClassByName and the editors
// ask them), the classes a designer may offer, code insight in one unit, and which units the program uses.
#include <exception>

#include "language/app/cvnapplication.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "vm/cvnexeccontext.h"

namespace {

// The first answer of ALookup, asked of the program and then of each unit in list order.
template <class TResult, class TLookup>
TResult* FirstFound(TCVNApplicationProgram& AProgram, const TCVNApplicationUnits& AUnits, TLookup ALookup)
{
    if (TResult* found = ALookup(AProgram))
        return found;
    for (int32_t i = 0; i < AUnits.Count(); ++i)
        if (TResult* found = ALookup(*AUnits.GetUnit(i)))
            return found;
    return nullptr;
}

// Sets the application's compile mode for the life of the object, then restores the one before.
class TCompileModeScope {
public:
    TCompileModeScope(TCVNApplication& AApplication, TCVNCompileMode AMode)
        : FApplication(AApplication), FSaved(AApplication.CompileMode())
    {
        FApplication.SetCompileMode(AMode);
    }
    ~TCompileModeScope() { FApplication.SetCompileMode(FSaved); }
    TCompileModeScope(const TCompileModeScope&) = delete;
    TCompileModeScope& operator=(const TCompileModeScope&) = delete;

private:
    TCVNApplication& FApplication;
    TCVNCompileMode FSaved;
};

} // namespace

// ---- Declarations ---------------------------------------------------------------------------------------------------

TCVNVariableDeclarationNode* TCVNApplication::FindGlobalVariableDeclaration(std::u16string_view AIdentifier) const
{
    return FirstFound<TCVNVariableDeclarationNode>(*FProgram, *FUnits, [AIdentifier](TCVNApplicationUnit& AUnit) {
        return AUnit.FindGlobalVariableDeclaration(AIdentifier);
    });
}

TCVNApplication* CVNApplicationOf(const TCVNExecutionContext& AContext)
{
    return dynamic_cast<TCVNApplication*>(AContext.Application());
}

TCVNProgramInstructions* TCVNApplication::GetProgramInstructions() const
{
    return MainProgram() ? MainProgram()->ProgramInstructions() : nullptr;
}

TCVNClassInfo* TCVNApplication::FindProgramClass(std::u16string_view AIdentifier) const
{
    return FindClassTypeDeclaration(AIdentifier);
}

TCVNClassTypeDeclarationNode* TCVNApplication::FindClassTypeDeclaration(std::u16string_view AIdentifier) const
{
    return FirstFound<TCVNClassTypeDeclarationNode>(*FProgram, *FUnits, [AIdentifier](TCVNApplicationUnit& AUnit) {
        return AUnit.FindClassTypeDeclaration(AIdentifier);
    });
}

TCVNEnumeratedTypeDeclarationNode* TCVNApplication::FindEnumeratedTypeDeclaration(std::u16string_view AIdentifier) const
{
    return FirstFound<TCVNEnumeratedTypeDeclarationNode>(
        *FProgram, *FUnits,
        [AIdentifier](TCVNApplicationUnit& AUnit) { return AUnit.FindEnumeratedTypeDeclaration(AIdentifier); });
}

String TCVNApplication::GetUnitNameForClassIdentifier(std::u16string_view AIdentifier) const
{
    const TCVNClassTypeDeclarationNode* found = FindClassTypeDeclaration(AIdentifier);
    if (found == nullptr || found->IsPredeclared())
        return {};
    const TCVNApplicationUnit* unit = found->GetSourceUnit();
    return unit != nullptr ? unit->Name() : String();
}

void TCVNApplication::GetDesignerInstanceClassNames(TStringArray& ANames, std::u16string_view AAncestorClassName,
                                                    bool AClear) const
{
    if (AClear)
        ANames.clear();
    for (int32_t i = 0; i < FUnits->Count(); ++i)
        FUnits->GetUnit(i)->GetDescendantClassNames(AAncestorClassName, ANames);
}

void TCVNApplication::GetComponentClassNames(TStringArray& ANames, bool AClear) const
{
    GetDesignerInstanceClassNames(ANames, u"TComponent", AClear);
}

void TCVNApplication::GetControlClassNames(TStringArray& ANames, bool AClear) const
{
    GetDesignerInstanceClassNames(ANames, u"TControl", AClear);
}

// ---- Code insight ---------------------------------------------------------------------------------------------------

void TCVNApplication::CompileForInsight(TCVNApplicationUnit* AUnit)
{
    EnsureNodesFactory();
    TCompileModeScope mode(*this, cmComplete);
    // The program first: it checks the predeclared environment that every unit resolves names in.
    FProgram->Compile();
    AUnit->Compile();
}

TCVNDeclarationNode* TCVNApplication::FindDeclarationForReference(TCVNApplicationUnit* AUnit, int32_t ALine,
                                                                  int32_t AColumn)
{
    if (AUnit == nullptr || AUnit->Application() != this)
        return nullptr;
    try {
        CompileForInsight(AUnit);
        return AUnit->FindDeclarationForReference(ALine, AColumn);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void TCVNApplication::GetAssistanceSuggestions(TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                                               TCVNSuggestionList& ASuggestions)
{
    if (AUnit == nullptr || AUnit->Application() != this)
        return;
    const int32_t count = ASuggestions.Count();
    try {
        CompileForInsight(AUnit);
        AUnit->GetAssistanceSuggestions(ALine, AColumn, ASuggestions);
    } catch (const std::exception&) {
        ASuggestions.Truncate(count);
    }
}

// ---- Units the program uses -----------------------------------------------------------------------------------------

bool TCVNApplication::IsUnitReferenced(TCVNApplicationUnit* AUnit)
{
    // A program compiled with errors (code insight compiles so) may have left uses entries unbound.
    if (FProgram->CompileState() != csImplementationCompiled || FProgram->CompileErrors())
        return true;
    return AUnit != nullptr && AUnit->IsReferenced();
}
