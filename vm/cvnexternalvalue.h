// Values crossing to native code: the flat arguments and value blocks sent to native application modules and the
// checked reading of the blocks they return, the handles of in-process native objects and classes, the module
// registry behind module handles, and the conversions between values and variants.
#pragma once

#include <cstdint>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "vm/cvnvalue.h"

class TCVNExecutionContextBase;
class ICVNExternalModule;
class TCVNObject;
using TNativeObject = TCVNObject;
class TNativeClassType;

// Module blocks, 64-bit layout (the writer is TCVNValue::SaveRaw, cvnvalue_flat.cpp):
//
//   type byte, then   Boolean 1 byte | Char 2 | Double 8 | Integer 8 | String Int32 count + 2 x count
//                     ExtClass, ExtInstance 8: the module's own handle
//                     Instance 8 (Handle, Version), read and written
//                     Method, Array, Class, ExtMethod, Routine, Undefined: the type byte alone; read back, they leave
//                     the target unchanged (no routine or address is ever taken from a module)
//
// An arguments block is the values' blocks back to back; no arguments is no block (nil, size 0).
//
// Origins. An ExtClass or ExtInstance value carries where its handle is valid (TCVNValue::GetExtOrigin):
constexpr uint64_t CVNLiveObjectOrigin = 0; // a handle of the process's live-object table (platform/reflection.h)
constexpr uint64_t CVNForeignOrigin = 1;    // read from a block of no known module: valid nowhere
// any other origin is the ExternalTag of the module whose handle it is.

// The flat arguments block of the first ACount arguments of the frame being built (slots FCurrentStackFrameIndex +
// i), for the module AModule: an ExtClass or ExtInstance argument that is not nil must be one of that module's
// handles ("Invalid external class reference" / "Invalid external instance reference"). An empty block for ACount 0
// or values without bytes is not possible: every value has its type byte.
TBytes BuildFlatArguments(const TCVNExecutionContextBase& AContext, int32_t ACount, const ICVNExternalModule& AModule);
// One value's block for AModule, with the same check; its size travels as an Int32.
TBytes ValueToModuleFlatValue(const TCVNValue& AValue, const ICVNExternalModule& AModule, int32_t& ASize);
// Reads a block AModule handed back, within the ASize bytes it reported; handles read carry the module's origin.
// A nil block, a size below 1 or a block shorter than its value raise AModule's error (RaiseResultError).
void ReadModuleResult(ICVNExternalModule& AModule, const void* ABlock, int32_t ASize, TCVNValue& ATarget);

// The module of a tag asked whether its instance is of its class; false when no live module has the tag.
bool ExternalModuleInstanceOf(uint64_t ATag, intptr_t AInstanceData, intptr_t AClassTypeData);

// In-process native objects and classes as values: a live-object handle with origin 0. The readers raise
// "Invalid external instance reference" ("... class reference") for a nil or stale handle or a handle of another
// origin, and the conversion error for a value of another type.
void SetLiveObject(TCVNValue& AValue, TNativeObject* AObject);
void SetLiveClass(TCVNValue& AValue, const TNativeClassType* AClass);
TNativeObject* LiveObjectOf(const TCVNValue& AValue);
const TNativeClassType* LiveClassOf(const TCVNValue& AValue);
[[noreturn]] void RaiseInvalidExternalInstance();
[[noreturn]] void RaiseInvalidExternalClass();

// Variants: Boolean, Char (a one-character string), Double, Integer (Int64) and String give the variant of that
// kind, any other value the Null variant. Back: the integer variant types give Integer, Single, Double and Currency
// Double, the Unicode and byte string types String; every other type (Boolean, date-time and the OLE string among
// them) makes the value Undefined.
Variant ValueToVariant(const TCVNValue& AValue);
void VariantToValue(const Variant& AVariant, TCVNValue& AValue);
