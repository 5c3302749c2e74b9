// Property fixups: lookup, renames and removals that follow the components, and applying reference fixups.
#include "design/cvndesignfixups.h"

#include "design/cvndesignhost.h"
#include "design/cvnlibraryenv.h"
#include "language/syntax/cvnruntimenodes.h"
#include "vm/cvninstance.h"

// Splits at the first dot: "Form1.Edit1" gives Root "Form1" and Rest "Edit1", and "A.B.C" gives
// "A" and "B.C". A name without a dot goes to Rest and leaves Root empty, even when it names a
// root component.
TCVNComponentNameParts::TCVNComponentNameParts(std::u16string_view AName)
{
    const size_t dot = AName.find(u'.');
    if (dot == std::u16string_view::npos) {
        Rest = String(AName);
    } else {
        Root = String(AName.substr(0, dot));
        Rest = String(AName.substr(dot + 1));
    }
}

TCVNDesignPropertyFixup::TCVNDesignPropertyFixup(TCVNLibraryDesignEnvironment* AEnvironment,
                                                 TCVNInstanceValue* AInstanceValue,
                                                 TCVNClassPropertyDeclarationNode* APropertyDeclaration,
                                                 std::u16string_view AName)
    : FEnvironment(AEnvironment), FInstanceValue(AInstanceValue), FPropertyDeclaration(APropertyDeclaration),
      FName(AName)
{
}

void TCVNDesignPropertyFixup::Apply()
{
    if (FPropertyDeclaration == nullptr || !FPropertyDeclaration->GetIsReference())
        return;
    // A name without root is looked for among the components of the form the instance's element is designed on.
    const String rootName = ElementDesignerRootName(FInstanceValue ? FInstanceValue->Data() : nullptr);
    TCVNInstanceValue* found = FEnvironment->FindComponentInstance(FName, rootName);
    // A name that is not found writes the empty instance {0, 0} into the property, so an old
    // reference does not remain.
    FValue.SetInstance(found ? found->GetAsInstance() : TCVNInstance{0, 0});
    FEnvironment->SetInstanceProperty(FInstanceValue, FPropertyDeclaration, &FValue);
}

bool TCVNDesignPropertyFixups::Find(TCVNInstanceValue* AInstanceValue,
                                    TCVNClassPropertyDeclarationNode* APropertyDeclaration, int32_t& AIndex) const
{
    // A fixup is identified by the pair of instance and property declaration, compared by address.
    // AIndex is -1 when there is no match.
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i]->InstanceValue() == AInstanceValue && FList[i]->PropertyDeclaration() == APropertyDeclaration) {
            AIndex = static_cast<int32_t>(i);
            return true;
        }
    AIndex = -1;
    return false;
}

TCVNDesignPropertyFixup* TCVNDesignPropertyFixups::SetFixup(TCVNInstanceValue* AInstanceValue,
                                                            TCVNClassPropertyDeclarationNode* APropertyDeclaration,
                                                            std::u16string_view AName)
{
    int32_t index = -1;
    // Keeps one fixup for each instance and property: a second call replaces the name. The list
    // owns the returned object, whose address stays valid while the list grows, until the fixup is
    // erased.
    if (Find(AInstanceValue, APropertyDeclaration, index)) {
        FList[static_cast<size_t>(index)]->SetName(AName);
        return FList[static_cast<size_t>(index)].get();
    }
    FList.push_back(
        std::make_unique<TCVNDesignPropertyFixup>(FEnvironment, AInstanceValue, APropertyDeclaration, AName));
    return FList.back().get();
}

void TCVNDesignPropertyFixups::Remove(TCVNDesignPropertyFixup* AFixup)
{
    for (auto it = FList.begin(); it != FList.end(); ++it)
        if (it->get() == AFixup) {
            // Erasing destroys the fixup, so AFixup must not be used afterwards. A pointer that is
            // not in the list changes nothing.
            FList.erase(it);
            return;
        }
}

void TCVNDesignPropertyFixups::ComponentRemoved(TCVNInstanceValue* AInstanceValue, std::u16string_view AName,
                                                bool AUserDeletion)
{
    // First go the fixups for properties of the removed instance itself. Counting down keeps the
    // remaining indexes right after an erase.
    for (size_t i = FList.size(); i-- > 0;)
        if (FList[i]->InstanceValue() == AInstanceValue)
            FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    // Fixups of other instances that refer to the component by name survive unless the user
    // deleted it, so they can still be applied later.
    if (!AUserDeletion)
        return;
    const TCVNComponentNameParts removed(AName);
    for (size_t i = FList.size(); i-- > 0;) {
        const String& name = FList[i]->Name();
        const TCVNComponentNameParts parts(name);
        // Removing "Form1.Edit1" drops fixups named "Form1.Edit1" or plain "Edit1", ignoring case,
        // while "Form2.Edit1" stays.
        if ((!parts.Root.empty() && SameText(name, AName)) || (parts.Root.empty() && SameText(name, removed.Rest)))
            FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TCVNDesignPropertyFixups::ComponentRenamed(std::u16string_view AOldName, std::u16string_view ANewName)
{
    const TCVNComponentNameParts oldName(AOldName), newName(ANewName);
    for (const auto& fixup : FList) {
        const TCVNComponentNameParts parts(fixup->Name());
        // Renaming "Form1.Edit1" to "Form1.Edit2" turns a rootless "Edit1" into "Edit2". Renaming
        // the root "Form1" to "Main" turns "Form1.Edit1" into "Main.Edit1"; the new root name is
        // read from Rest because it has no dot.
        if (!oldName.Root.empty()) {
            // A component of a form got a new name.
            if (!parts.Root.empty() && SameText(fixup->Name(), AOldName))
                fixup->SetName(ANewName);
            else if (parts.Root.empty() && SameText(fixup->Name(), oldName.Rest))
                fixup->SetName(newName.Rest);
        } else {
            // A root component got a new name.
            if (!parts.Root.empty() && SameText(parts.Root, AOldName))
                fixup->SetName(newName.Rest + u"." + parts.Rest);
            else if (parts.Root.empty() && SameText(fixup->Name(), AOldName))
                fixup->SetName(newName.Rest);
        }
    }
}

void TCVNDesignPropertyFixups::ApplyAll()
{
    // Applied fixups stay in the list and can be applied again. The size is read anew on each
    // pass, so a fixup appended during Apply is reached too.
    for (size_t i = 0; i < FList.size(); ++i)
        FList[i]->Apply();
}
