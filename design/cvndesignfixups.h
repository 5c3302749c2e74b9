// Property fixups of a design environment: for each event or component-reference property that was set by name, the
// name it was set to (the handler method, or the referenced component). Reference fixups are applied into the
// virtual machine; all of them follow renames and removals of components.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"
#include "vm/cvnvalue.h"

class TCVNLibraryDesignEnvironment;
class TCVNInstanceValue;
class TCVNClassPropertyDeclarationNode;

// A qualified name cut at its first "." (no dot: an empty root part, the name is its own rest).
struct TCVNComponentNameParts {
    explicit TCVNComponentNameParts(std::u16string_view AName);
    String Root;
    String Rest;
};

class TCVNDesignPropertyFixup {
public:
    TCVNDesignPropertyFixup(TCVNLibraryDesignEnvironment* AEnvironment, TCVNInstanceValue* AInstanceValue,
                            TCVNClassPropertyDeclarationNode* APropertyDeclaration, std::u16string_view AName);

    TCVNInstanceValue* InstanceValue() const { return FInstanceValue; }
    TCVNClassPropertyDeclarationNode* PropertyDeclaration() const { return FPropertyDeclaration; }
    const String& Name() const { return FName; }
    void SetName(std::u16string_view AValue) { FName = String(AValue); }
    // A reference property gets the registered instance of that name (nil when none); other properties nothing.
    void Apply();

private:
    TCVNLibraryDesignEnvironment* FEnvironment;
    TCVNInstanceValue* FInstanceValue;
    TCVNClassPropertyDeclarationNode* FPropertyDeclaration;
    String FName;
    TCVNValue FValue;
};

class TCVNDesignPropertyFixups {
public:
    explicit TCVNDesignPropertyFixups(TCVNLibraryDesignEnvironment* AEnvironment) : FEnvironment(AEnvironment) {}
    TCVNDesignPropertyFixups(const TCVNDesignPropertyFixups&) = delete;
    TCVNDesignPropertyFixups& operator=(const TCVNDesignPropertyFixups&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FList.size()); }
    TCVNDesignPropertyFixup* Get(int32_t AIndex) const { return FList.at(static_cast<size_t>(AIndex)).get(); }
    // The pair's fixup (AIndex -1 when none).
    bool Find(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyDeclarationNode* APropertyDeclaration,
              int32_t& AIndex) const;
    // Renames the pair's fixup, or appends a new one.
    TCVNDesignPropertyFixup* SetFixup(TCVNInstanceValue* AInstanceValue,
                                      TCVNClassPropertyDeclarationNode* APropertyDeclaration, std::u16string_view AName);
    void Remove(TCVNDesignPropertyFixup* AFixup);
    // The removed instance's own fixups go; with AUserDeletion also those that name it.
    void ComponentRemoved(TCVNInstanceValue* AInstanceValue, std::u16string_view AName, bool AUserDeletion);
    void ComponentRenamed(std::u16string_view AOldName, std::u16string_view ANewName);
    void Clear() { FList.clear(); }
    void ApplyAll();

private:
    TCVNLibraryDesignEnvironment* FEnvironment;
    std::vector<std::unique_ptr<TCVNDesignPropertyFixup>> FList; // in creation order
};
