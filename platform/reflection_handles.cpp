// Native objects and classes in the live-object table (foundation/cvnobject.h).
#include "platform/reflection.h"

// Hands out handles for native objects and class types and resolves them again; a class type keeps
// its own handle in a private field, which this friend exposes by reference so that taking a
// handle can fill it in through a const class.
struct TNativeHandleTableAccess {
    static uint64_t& Of(const TNativeClassType* AClass) { return AClass->FNativeHandle; }
};

TNativeClassType::~TNativeClassType()
{
    if (FNativeHandle != 0)
        CVNReleaseHandle(FNativeHandle);
}

TNativeHandle NativeObjectHandle(TNativeObject* AObject) { return CVNObjectHandle(AObject); }

TNativeHandle NativeClassHandle(const TNativeClassType* AClass)
{
    return AClass ? CVNTakeHandle(AClass, hkClass, TNativeHandleTableAccess::Of(AClass)) : 0;
}

TNativeObject* NativeObjectOf(TNativeHandle AHandle)
{
    return static_cast<TNativeObject*>(const_cast<void*>(CVNFindHandle(AHandle, hkObject)));
}

const TNativeClassType* NativeClassOf(TNativeHandle AHandle)
{
    return static_cast<const TNativeClassType*>(CVNFindHandle(AHandle, hkClass));
}

