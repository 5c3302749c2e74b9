// Parameters and parameter lists: stream forms with and without type information, look-up by name and the
// output-parameter form.
#include "hlv/sql/hlvparam.h"

#include <cstdlib>
#include <limits>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

// In/out and result parameters count as output too. SaveOutputParams and LoadOutputParams both
// select by this test, so a change here alters the stream layout on both sides.
bool THLVParamValue::IsOutput() const
{
    return FParamType == HLV_PARAM_OUTPUT || FParamType == HLV_PARAM_INPUT_OUTPUT || FParamType == HLV_PARAM_RESULT;
}

// The stream does not record whether type information was written, so Load must be called with the
// same flag and read the fields in this same order.
void THLVParamValue::Save(THLVMemoryStream& AStream, bool ASaveTypeInfo)
{
    if (ASaveTypeInfo) {
        AStream.WriteInteger(FParamType);
        AStream.WriteString(FName);
        AStream.WriteInteger(DataType());
        AStream.WriteInteger(SubType());
        AStream.WriteInteger(DefinedLength());
        AStream.WriteInteger(Scale());
        AStream.WriteInteger(Collation());
    }
    // The value comes last because Load sets type, length and scale before it reads the value.
    THLVContainedValue::Save(AStream);
}

void THLVParamValue::Load(THLVMemoryStream& AStream, bool ALoadTypeInfo)
{
    if (ALoadTypeInfo) {
        FParamType = AStream.ReadInteger();
        AStream.ReadString(FName);
        SetDataType(AStream.ReadInteger());
        SetSubType(AStream.ReadInteger());
        // A declared length sizes the value's store: one whose size cannot be held is refused before anything is
        // allocated.
        const int32_t length = AStream.ReadInteger();
        // The bound keeps length * 2 + 4 within int32_t: 1073741821 gives 2147483646 and passes,
        // while 1073741822 would give 2147483648 and is refused. Parameter type, name, data type
        // and subtype are already overwritten when this throws.
        if (length < 0 || length > (std::numeric_limits<int32_t>::max() - 4) / 2)
            throw Exception(u"Invalid parameter stream (length %s)", {IntegerToStr(length)});
        SetLength(length);
        SetScale(AStream.ReadInteger());
        SetCollation(AStream.ReadInteger());
    }
    THLVContainedValue::Load(AStream);
}

THLVValue* THLVParamValues::CreateValue(int32_t /*AIndex*/) { return new THLVParamValue(CharacterSet()); }

THLVParamValue* THLVParamValues::FindParam(const String& AParamName)
{
    // Linear search that skips null entries; with duplicate names the lowest index wins.
    for (int32_t i = 0; i < Count(); ++i)
        if (THLVParamValue* param = Param(i); param != nullptr && SameText(param->Name(), AParamName))
            return param;
    return nullptr;
}

// Raises an error for an unknown name; use FindParam where a missing parameter is acceptable.
THLVParamValue& THLVParamValues::FindByName(const String& AParamName)
{
    if (THLVParamValue* param = FindParam(AParamName))
        return *param;
    RaiseParamNotFound(AParamName);
    std::abort(); // RaiseParamNotFound never returns
}

void THLVParamValues::RaiseParamNotFound(const String& AParamName)
{
    RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"parameter", AParamName});
}

THLVParamValue& THLVParamValues::CreateNew()
{
    // The cast relies on CreateValue returning a THLVParamValue, so an override must keep to that
    // type.
    auto* param = static_cast<THLVParamValue*>(CreateValue(Count()));
    Add(param);
    return *param;
}

void THLVParamValues::RemoveAll()
{
    // A list that does not own its values is left unchanged, entries included.
    if (!OwnsValues())
        return;
    // Objects are freed while the list still holds their pointers, so DeleteAll has to follow the
    // loop.
    for (int32_t i = 0; i < Count(); ++i)
        delete Items(i);
    DeleteAll();
}

// Writes bare values without count, names or types. With A input, B output and C result, the
// stream holds B, then C.
void THLVParamValues::SaveOutputParams(THLVMemoryStream& AStream)
{
    for (int32_t i = 0; i < Count(); ++i)
        if (THLVParamValue* param = Param(i); param != nullptr && param->IsOutput())
            param->Save(AStream, false);
}

// The list must already have the same output parameters in the same order as the saving side,
// since nothing in the stream identifies them.
void THLVParamValues::LoadOutputParams(THLVMemoryStream& AStream)
{
    for (int32_t i = 0; i < Count(); ++i)
        if (THLVParamValue* param = Param(i); param != nullptr && param->IsOutput())
            param->Load(AStream, false);
}

} // namespace hlv
