// Script objects at run time: TCVNInstanceValue, its member values, handle and version.
#pragma once

#include <functional>

#include "foundation/cvnobject.h"
#include "vm/cvnvalue.h"

class TCVNInstanceValue;
// The execution context whose heap holds the objects (vm/cvnexeccontext.h); it takes disposed objects back.
class TCVNExecutionContextBase;

using TCVNInstanceValueEvent = std::function<void(TCVNInstanceValue* AInstanceValue)>;

// One object of a script class. Script code refers to it by an Instance value (Handle, Version) that the context
// resolves only while the object carries that version: disposing sets the version to 0, so every reference to the
// object turns stale at once and stays stale when the object is reused with a new version.
class TCVNInstanceValue : public TCVNObject {
public:
    // AMemberCount is the class's member count (its last member index), which the context takes from the class
    // descriptor; every member starts Undefined. The version stays 0 until the context sets it.
    TCVNInstanceValue(TCVNExecutionContextBase* AContext, TCVNClassInfo* AClassTypeDeclaration, int32_t AHandle,
                      int32_t AMemberCount);
    ~TCVNInstanceValue() override = default;

    // The member's slot. The index is trusted: the compiler emits only member indexes of the class.
    pCVNValue GetValueRef(int32_t AMemberIndex) { return &FMembers[static_cast<size_t>(AMemberIndex)]; }
    // True when AInstanceValue is assigned and has the same handle and version.
    bool EqualTo(const TCVNInstanceValue* AInstanceValue) const;
    TCVNInstance GetAsInstance() const { return TCVNInstance{FHandle, FVersion}; }
    void SetVersion(int32_t AValue) { FVersion = AValue; }
    // Runs the before-dispose event, makes every member Undefined, sets the version to 0 and gives the handle back
    // to the context. The object stays in the context's heap for reuse. Nothing happens for an object that is
    // already disposed (version 0).
    void Dispose();
    void ClearMembers();

    TCVNExecutionContextBase* Context() const { return FContext; }
    TCVNClassInfo* ClassTypeDeclaration() const { return FClassTypeDeclaration; }
    int32_t Handle() const { return FHandle; }
    int32_t Version() const { return FVersion; }
    TCVNValueArray& Members() { return FMembers; }
    const TCVNValueArray& Members() const { return FMembers; }
    TCVNInstance AsInstance() const { return GetAsInstance(); }
    // Free slot for the native side that owns the object's counterpart; neither owned nor touched here.
    void* Data() const { return FData; }
    void SetData(void* AValue) { FData = AValue; }
    const TCVNInstanceValueEvent& BeforeDispose() const { return FBeforeDispose; }
    void SetBeforeDispose(TCVNInstanceValueEvent AValue) { FBeforeDispose = std::move(AValue); }

private:
    void DoBeforeDispose();

    TCVNExecutionContextBase* FContext;   // not owned
    TCVNClassInfo* FClassTypeDeclaration; // not owned
    int32_t FHandle;
    int32_t FVersion = 0;
    TCVNValueArray FMembers;
    void* FData = nullptr;
    TCVNInstanceValueEvent FBeforeDispose;
};
