// The run-time descriptor of a script class: what the virtual machine reads of a class while a program runs (its
// member slot count, the free-handle stack of its objects, its virtual method table, its member default
// instructions, its native class when it is external, its name and ancestor). The compiler's class declaration
// carries one and fills it as it compiles; the tests and benches make descriptors directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"
#include "vm/cvntypeinfo.h"

class TCVNClassPropertyInfo;
class TCVNClassVariableInfo;
class TCVNInstructions;
class TCVNRoutineInfo;
class TCVNRoutineInstruction;
class TCVNVariableInfo;

class TCVNClassInfo {
public:
    TCVNClassInfo();
    TCVNClassInfo(const TCVNClassInfo&) = delete;
    TCVNClassInfo& operator=(const TCVNClassInfo&) = delete;
    virtual ~TCVNClassInfo();

    // The class's name, as ClassName and the messages show it.
    virtual String GetClassName() const { return FClassName; }
    // The descriptor that stands for this class (the class a forward declaration announces); the class itself here.
    virtual const TCVNClassInfo* GetConcreteClassInfo() const { return this; }
    // The ancestor's descriptor, nil for a root class.
    virtual TCVNClassInfo* GetAncestorClassInfo() const { return FAncestorClassInfo; }
    // True when AClass is this class or descends from it: the test of "is" and of an except part's on options.
    // AClass nil answers False.
    bool IncludesClass(const TCVNClassInfo* AClass) const;

    // ---- What the reflection built-ins and the debugger look up (a class declaration answers; a descriptor made
    // directly has none of it) ----
    // The published properties of the class and its ancestors, ancestors' first.
    virtual int32_t GetPublishedPropertyCount() const { return 0; }
    virtual TCVNClassPropertyInfo* GetPublishedProperty(int32_t /*AIndex*/) const { return nullptr; }
    // The published property of that name (without regard to case); nil when there is none, or when the first
    // declaration of that name is no property or not published.
    virtual TCVNClassPropertyInfo* FindPublishedProperty(std::u16string_view /*AName*/) const { return nullptr; }
    // The method of that name in the class or its ancestors (the first found); nil when none.
    virtual TCVNRoutineInfo* FindRoutineInfo(std::u16string_view /*AName*/) const { return nullptr; }
    // The instance variable of that name, searched as FindRoutineInfo searches; nil when none, or when the first
    // declaration of that name is of another kind.
    virtual TCVNClassVariableInfo* FindVariableInfo(std::u16string_view /*AName*/) const { return nullptr; }
    // The global variable of the class's unit that holds its designer instance; nil when there is none.
    virtual TCVNVariableInfo* GetDesignerInstanceVariable() const { return nullptr; }
    // What the debugger shows as an object's members: the instance variables (for an external class its
    // properties), the ancestors' first, each class's in declaration order.
    virtual void GetValueMembers(std::vector<TCVNValueMember>& /*AMembers*/) const {}

    int32_t FLastMemberIndex = 0; // member slots of an instance, ancestors' included
    int32_t FHeapIndex = 0;       // the class's free-handle stack in the execution context
    intptr_t FExternalData = 0;   // the native class of an external class
    intptr_t FExternalTypeData = 0;
    std::vector<TCVNRoutineInstruction*> FVirtualRoutineInstructions; // by virtual index; not owned
    // The member default instructions of the class and its ancestors, ancestors first.
    std::unique_ptr<TCVNInstructions> FDefaultInstructions;
    // Name and ancestor of a descriptor made directly; a class declaration answers its own instead.
    String FClassName;
    TCVNClassInfo* FAncestorClassInfo = nullptr; // not owned
};
