// ISAM dataset components, custom function definitions: the collections, their guard against changes while the
// engine runs, and the engine's declaration records.
#include "osprax/components/ospraxtb_functions.h"

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_params.h"
#include "osprax/storage/ospraxinstance.h"

namespace osprax {

// Holds an editable list of function declarations, each with a name, a result type and a parameter
// list, and flattens it into engine records on demand. Setters, creators and copies pass the guard
// below before they change stored state; with no engine instance the guard does nothing. Entries
// that share a name resolve to the first of them through a cached pointer, so a rename, an
// addition or a bulk copy drops the caches of the whole collection. BuildDefinitions reads result
// types and parameters through that resolution.
void CheckEngineInactive()
{
    if (TOSPRAXEngineInstance* instance = GetEngineInstance())
        instance->CheckInactive();
}

void TOSPRAXFunctionParam::SetDataType(TFieldType AValue)
{
    // Tested before the guard, so writing the value already held is accepted even while the engine
    // is active.
    if (AValue == FDataType)
        return;
    CheckEngineInactive();
    FDataType = AValue;
}

void TOSPRAXFunctionParam::Assign(const TOSPRAXFunctionParam& ASource)
{
    CheckEngineInactive();
    FDataType = ASource.FDataType;
}

TOSPRAXFunctionParam& TOSPRAXFunctionParams::Items(int AIndex) const
{
    return OwnedItem(FItems, AIndex);
}

TOSPRAXFunctionParam& TOSPRAXFunctionParams::CreateFunctionParam(TFieldType ADataType)
{
    CheckEngineInactive();
    FItems.push_back(std::make_unique<TOSPRAXFunctionParam>(this));
    FItems.back()->FDataType = ADataType;
    return *FItems.back();
}

void TOSPRAXFunctionParams::Assign(const TOSPRAXFunctionParams& ASource)
{
    // Without this return, the clear below would empty the source as well.
    if (&ASource == this)
        return;
    CheckEngineInactive();
    FItems.clear();
    for (const auto& item : ASource.FItems) {
        // Fresh items are built because each one belongs to its collection; the type is written
        // directly since the guard has already passed.
        FItems.push_back(std::make_unique<TOSPRAXFunctionParam>(this));
        FItems.back()->FDataType = item->FDataType;
    }
}

// Position counts: (integer, string) differs from (string, integer).
bool TOSPRAXFunctionParams::IsEqual(const TOSPRAXFunctionParams& AValue) const
{
    if (Count() != AValue.Count())
        return false;
    for (int i = 0; i < Count(); ++i)
        if (Items(i).DataType() != AValue.Items(i).DataType())
            return false;
    return true;
}

// Finds the first entry with this name and caches it. With entries Area, Tax, Area, the third
// resolves to the first. An entry with no collection, no name or no match resolves to itself, so
// the result is never null.
TOSPRAXFunction& TOSPRAXFunction::FunctionRef() const
{
    if (FFunctionRef == nullptr) {
        TOSPRAXFunction* found = nullptr;
        if (FCollection != nullptr && !FName.empty())
            found = FCollection->FindFunction(FName);
        FFunctionRef = found != nullptr ? found : const_cast<TOSPRAXFunction*>(this);
    }
    return *FFunctionRef;
}

const String& TOSPRAXFunction::Name() const
{
    return FName;
}

void TOSPRAXFunction::SetName(const String& AValue)
{
    if (AValue == FName)
        return;
    CheckEngineInactive();
    FName = AValue;
    // A rename can change which entry comes first for other entries too, so every cache is
    // dropped, not just this one.
    if (FCollection != nullptr)
        FCollection->Changed();
}

TFieldType TOSPRAXFunction::ResultType() const
{
    return FunctionRef().FResultType;
}

// Writes through to the resolved entry: on a duplicate name, the first entry's type changes.
void TOSPRAXFunction::SetResultType(TFieldType AValue)
{
    TOSPRAXFunction& target = FunctionRef();
    if (AValue == target.FResultType)
        return;
    CheckEngineInactive();
    target.FResultType = AValue;
}

void TOSPRAXFunction::SetParams(const TOSPRAXFunctionParams& AValue)
{
    CheckEngineInactive();
    FFunctionParams.Assign(AValue);
}

String TOSPRAXFunction::DisplayName() const
{
    return FName;
}

void TOSPRAXFunction::Assign(const TOSPRAXFunction& ASource)
{
    if (&ASource == this)
        return;
    CheckEngineInactive();
    FName = ASource.FName;
    // Reads the resolved type, so a copy of a duplicate carries the type of its first namesake.
    FResultType = ASource.ResultType();
    FFunctionParams.Assign(ASource.FFunctionParams);
    if (FCollection != nullptr)
        FCollection->Changed();
}

TOSPRAXFunction& TOSPRAXFunctions::Items(int AIndex) const
{
    return OwnedItem(FItems, AIndex).FunctionRef();
}

// The reference stays valid while more functions are added, because the list holds pointers; Clear
// or Assign ends it.
TOSPRAXFunction& TOSPRAXFunctions::CreateFunction(TFieldType AResultType, const String& AFunctionName)
{
    CheckEngineInactive();
    FItems.push_back(std::make_unique<TOSPRAXFunction>(this));
    TOSPRAXFunction& function = *FItems.back();
    function.FName = AFunctionName;
    function.FResultType = AResultType;
    Changed();
    return function;
}

void TOSPRAXFunctions::Assign(const TOSPRAXFunctions& ASource)
{
    if (&ASource == this)
        return;
    CheckEngineInactive();
    FItems.clear();
    for (const auto& item : ASource.FItems) {
        FItems.push_back(std::make_unique<TOSPRAXFunction>(this));
        FItems.back()->Assign(*item);
    }
    Changed();
}

bool TOSPRAXFunctions::IsEqual(const TOSPRAXFunctions& AValue) const
{
    if (Count() != AValue.Count())
        return false;
    for (int i = 0; i < Count(); ++i) {
        const TOSPRAXFunction& a = *FItems[static_cast<size_t>(i)];
        const TOSPRAXFunction& b = *AValue.FItems[static_cast<size_t>(i)];
        if (a.FName != b.FName || a.ResultType() != b.ResultType())
            return false;
    }
    return true;
}

// Has to follow every change of names or entries, since a stale cache could point at a destroyed
// or no longer first entry.
void TOSPRAXFunctions::Changed()
{
    for (const auto& item : FItems)
        item->FFunctionRef = nullptr;
}

TOSPRAXFunction* TOSPRAXFunctions::FindFunction(std::u16string_view AName) const
{
    return FindNamedItem(FItems, AName, [](const TOSPRAXFunction& AFunction) { return AFunction.FName; });
}

TOSPRAXFunction& TOSPRAXFunctions::FunctionByName(std::u16string_view AName) const
{
    return NamedItem(FItems, AName, [](const TOSPRAXFunction& AFunction) { return AFunction.FName; },
                     u"Function '%s' not found");
}

// The output is emptied first and filled in list order. If a declaration is refused, the records
// built before it remain in the vector.
int TOSPRAXFunctions::BuildDefinitions(std::vector<TOSPRAXFunctionDefinition>& ADefinitions) const
{
    ADefinitions.clear();
    for (const auto& item : FItems) {
        const TOSPRAXFunction& function = *item;
        TOSPRAXFunctionDefinition d;
        d.FunctionName = ToEngineText(function.FName).substr(0, TOSPRAXFunctionDefinition::MaxNameLength);
        FieldTypeToEngineType(function.ResultType(), d.ResultType, d.ResultSubType);
        if (d.ResultType == fdtUnknown)
            OSPRAXDatabaseErrorFmt(u"No function result type for function '%s'", {function.FName});
        const TOSPRAXFunctionParams& params = function.FunctionRef().FFunctionParams;
        // Checked before the count is narrowed to a byte and used to index the fixed parameter
        // array; with the limit of 64, a list of 65 stops here.
        if (params.Count() > TOSPRAXFunctionDefinition::MaxParams)
            OSPRAXDatabaseErrorFmt(u"Function '%s' has more than %s parameters",
                                   {function.FName, IntToStr(TOSPRAXFunctionDefinition::MaxParams)});
        d.ParamCount = static_cast<uint8_t>(params.Count());
        for (int i = 0; i < params.Count(); ++i) {
            TOSPRAXFunctionDefinition::TParamType& pair = d.ParamDefinitions[static_cast<size_t>(i)];
            FieldTypeToEngineType(params.Items(i).DataType(), pair.DataType, pair.SubType);
            if (pair.DataType == fdtUnknown)
                OSPRAXDatabaseErrorFmt(u"Function parameter data type missing for function '%s'", {function.FName});
        }
        ADefinitions.push_back(d);
    }
    return static_cast<int>(ADefinitions.size());
}

} // namespace osprax
