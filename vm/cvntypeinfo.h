// The run-time descriptor of a declared type, as the debugger names values by it (base type, name, an array's element
// type, an enumeration's member names), and the named values it lists: a frame's parameters and locals, an object's
// members. The compiler's type declarations are type descriptors.
#pragma once

#include <cstdint>

#include "foundation/cvnstring.h"

class TCVNClassPropertyInfo;
class TCVNClassVariableInfo;

class TCVNTypeInfo {
public:
    TCVNTypeInfo() = default;
    TCVNTypeInfo(const TCVNTypeInfo&) = delete;
    TCVNTypeInfo& operator=(const TCVNTypeInfo&) = delete;

    // The base-type ordinal.
    virtual int32_t GetBaseType() const = 0;
    virtual String GetTypeName() const = 0;
    // A dynamic array type's element type; nil for other types.
    virtual TCVNTypeInfo* GetArrayElementTypeInfo() const { return nullptr; }
    // An enumerated type's member of that ordinal: True with its name; False for other types and ordinals.
    virtual bool GetOrdinalName(int64_t /*AOrdinal*/, String& /*AName*/) const { return false; }

protected:
    virtual ~TCVNTypeInfo() = default;
};

// A parameter (the result included) or local variable of a routine's frame: its slot in the active frame (-1: none).
struct TCVNFrameVariable {
    String Name;
    int32_t Slot = -1;
    TCVNTypeInfo* Type = nullptr; // not owned
};

// What the debugger lists as an object's members: an instance variable (Variable) of a program's class, or a property
// (Property; Indexed for an array property) of an external class.
struct TCVNValueMember {
    String Name;
    TCVNTypeInfo* Type = nullptr;               // not owned
    TCVNClassVariableInfo* Variable = nullptr;  // not owned
    TCVNClassPropertyInfo* Property = nullptr;  // not owned
    bool Indexed = false;
};
