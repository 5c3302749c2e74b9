// The run-time descriptors of a script class's variables and properties and of a program's globals: what the virtual
// machine and native callers read of them while a program runs (member slots, global slots, the members a property
// reads and writes through, the native side of an external one). The compiler's declarations carry them and fill
// them as they compile; the tests and benches make descriptors directly.
#pragma once

#include <cstdint>

#include "foundation/cvnstring.h"

class ICVNExternalModule;
class TCVNRoutineInfo;

// An instance variable of a class: its value is the object's member FMemberIndex.
class TCVNClassVariableInfo {
public:
    TCVNClassVariableInfo() = default;
    TCVNClassVariableInfo(const TCVNClassVariableInfo&) = delete;
    TCVNClassVariableInfo& operator=(const TCVNClassVariableInfo&) = delete;

    int32_t FMemberIndex = 0;

protected:
    ~TCVNClassVariableInfo() = default;
};

// A global variable: its value is the global slot FStackIndex. An external global is served by a module (when
// GetExternalModule answers one: FExternalData is the module's handle) or by the native class binding (FExternalData
// is an ICVNExternalBinding).
class TCVNVariableInfo {
public:
    TCVNVariableInfo() = default;
    TCVNVariableInfo(const TCVNVariableInfo&) = delete;
    TCVNVariableInfo& operator=(const TCVNVariableInfo&) = delete;

    virtual ICVNExternalModule* GetExternalModule() const { return nullptr; }

    int32_t FStackIndex = -1;
    intptr_t FExternalData = 0;

protected:
    virtual ~TCVNVariableInfo() = default;
};

// What one of a property's accessors names: nothing, an instance variable, a method of the class, another routine,
// or another kind of declaration (which a program's property never names).
enum TCVNPropertyMemberKind : uint8_t { pkNone, pkVariable, pkMethod, pkRoutine, pkOther };

struct TCVNPropertyMember {
    TCVNPropertyMemberKind Kind = pkNone;
    int32_t MemberIndex = 0;            // pkVariable: the object's member slot
    TCVNRoutineInfo* Routine = nullptr; // pkMethod, pkRoutine; not owned
};

// The accessors of a property: read and write (a variable or a method), and the getter, setter and values methods
// that native hosts call.
enum TCVNPropertyAccessor : uint8_t { paRead, paWrite, paGetter, paSetter, paValues };

// A property of a class. A program's property reads and writes through its accessors; an external property is served
// by a module (when GetExternalModule answers one: FExternalData is the module's handle) or by the native class
// binding (FExternalData is an ICVNExternalBinding).
class TCVNClassPropertyInfo {
public:
    TCVNClassPropertyInfo() = default;
    TCVNClassPropertyInfo(const TCVNClassPropertyInfo&) = delete;
    TCVNClassPropertyInfo& operator=(const TCVNClassPropertyInfo&) = delete;

    virtual TCVNPropertyMember GetAccessorMember(TCVNPropertyAccessor) const { return {}; }
    virtual ICVNExternalModule* GetExternalModule() const { return nullptr; }
    // Its name, and the property-type code of its declared type (0: none), as reflection reports them.
    virtual String GetPropertyName() const { return {}; }
    virtual int32_t GetPropertyTypeCode() const { return 0; }

    intptr_t FExternalData = 0;

protected:
    virtual ~TCVNClassPropertyInfo() = default;
};
