// ISAM dataset components, parameters: shared names, typed access, streams, the engine's parameter form and the
// legacy binary form.
#include "osprax/components/ospraxtb_params.h"

#include <cmath>
#include <cstring>

#include "foundation/cvnstream.h"
#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_defs.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

namespace {

// ftBlob .. ftTypedBinary: the kinds that always travel as BLOBs.
bool IsParamBlobKind(TFieldType AType)
{
    // The test relies on the declaration order of TFieldType: a kind inserted between these two
    // enumerators would be treated as a BLOB by BuildDefinitions and LoadBinaryData.
    return AType >= ftBlob && AType <= ftTypedBinary;
}

// ftGuid is left out although it is also held as text. ApplyDefinitions and LoadBinaryData
// therefore name it beside this test, and BuildDefinitions never moves a GUID into the BLOB form.
bool IsParamStringKind(TFieldType AType)
{
    return AType == ftString || AType == ftFixedChar || AType == ftWideString;
}

// The bytes of a value held as text or bytes.
std::string ValueBytes(const Variant& AValue)
{
    // A varString already holds engine bytes and passes through unconverted, so binary content
    // with zero bytes survives. Other kinds are turned into text and encoded for the engine; a
    // cleared value gives no bytes.
    if (AValue.VarType() == varString)
        return AValue.AsAnsiString();
    if (AValue.IsClear())
        return {};
    return ToEngineText(AValue.AsString());
}

// The whole-day half of the split; TimeOfDay gives the other half in milliseconds. GetData stores
// the two separately for dates and times and combines them for ftDateTime.
int32_t DayNumber(double ADateTime)
{
    int32_t day, ms;
    DateTimeToDayAndTime(ADateTime, day, ms);
    return day;
}

int32_t TimeOfDay(double ADateTime)
{
    int32_t day, ms;
    DateTimeToDayAndTime(ADateTime, day, ms);
    return ms;
}

} // namespace

void FieldTypeToEngineType(TFieldType AType, uint8_t& ADataType, uint8_t& ASubType)
{
    // The subtype is reset first, so a case sets it only where it differs from fstNone. Both
    // outputs are written on every path; a kind without a case ends as fdtUnknown, which
    // BuildDefinitions refuses.
    ASubType = fstNone;
    switch (AType) {
    case ftString:
    case ftWideString: ADataType = fdtString; return;
    case ftFixedChar: ADataType = fdtString; ASubType = fstFixedChar; return;
    case ftGuid: ADataType = fdtString; ASubType = fstGUID; return;
    case ftDate: ADataType = fdtDate; return;
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: ADataType = fdtBlob; return;
    case ftMemo:
    case ftFmtMemo: ADataType = fdtBlob; ASubType = fstMemo; return;
    case ftGraphic: ADataType = fdtBlob; ASubType = fstGraphic; return;
    case ftBoolean: ADataType = fdtBoolean; return;
    case ftSmallint: ADataType = fdtSmallInt; return;
    case ftInteger: ADataType = fdtInteger; return;
    case ftAutoInc: ADataType = fdtInteger; ASubType = fstAutoInc; return;
    case ftFloat: ADataType = fdtFloat; return;
    case ftCurrency: ADataType = fdtFloat; ASubType = fstCurrency; return;
    case ftBCD: ADataType = fdtBCD; return;
    case ftBytes: ADataType = fdtBytes; return;
    case ftTime: ADataType = fdtTime; return;
    case ftDateTime: ADataType = fdtTimestamp; return;
    case ftWord: ADataType = fdtWord; return;
    case ftVarBytes: ADataType = fdtVarBytes; return;
    // This kind and the four object kinds below get a type code but have no case in GetDataSize,
    // so asking for their size raises the unsupported type error.
    case ftCursor: ADataType = 17; return;
    case ftLargeint: ADataType = fdtLargeInt; return;
    case ftADT: ADataType = 20; return;
    case ftArray: ADataType = 21; return;
    case ftReference: ADataType = 22; return;
    case ftDataSet: ADataType = 23; return;
    default: ADataType = fdtUnknown; return;
    }
}

TFieldType EngineTypeToParamType(uint8_t ADataType, uint8_t ASubType, TFieldType AUnchanged)
{
    // Parameters take the types of table fields, except the codes that only stored tables and the object kinds use.
    if ((ADataType >= fdtString && ADataType <= fdtWord) || ADataType == fdtVarBytes || ADataType == fdtLargeInt)
        return EngineTypeToFieldType(ADataType, ASubType);
    // ApplyDefinitions passes the parameter's current type here, so a code outside the list leaves
    // that type as it was; a parameter just created for the definition then stays ftUnknown.
    return AUnchanged;
}

// ---- TOSPRAXParam ---------------------------------------------------------------------------------------------------

int TOSPRAXParam::Index() const
{
    // The position is found by comparing addresses, since two parameters may share a name. A
    // parameter without a collection gets -1.
    if (FCollection != nullptr)
        for (int i = 0; i < FCollection->Count(); ++i)
            if (&FCollection->Param(i) == this)
                return i;
    return -1;
}

void TOSPRAXParam::SetName(const String& AValue)
{
    FName = AValue;
    // A new name can change which parameter holds the shared value, for this item and for others,
    // so the cached references of the whole collection are dropped.
    if (FCollection != nullptr)
        FCollection->Changed();
}

String TOSPRAXParam::DisplayName() const
{
    // The number counts from 1: the unnamed third item shows as "Param3". With no collection
    // Index() is -1 and the text becomes "Param0".
    return FName.empty() ? u"Param" + IntToStr(Index() + 1) : FName;
}

// Parameters with the same name share one value: each resolves to the item that FindParam returns
// for the name, and the value accessors work on that item. Without a name, a collection or a
// match, a parameter stands for itself. The result is cached until Changed() resets it, so code
// that alters names or items must call Changed() or the pointer may refer to a deleted item.
TOSPRAXParam& TOSPRAXParam::ParamRef() const
{
    if (FParamRef == nullptr) {
        TOSPRAXParam* found = nullptr;
        if (FCollection != nullptr && !FName.empty())
            found = FCollection->FindParam(FName);
        FParamRef = found != nullptr ? found : const_cast<TOSPRAXParam*>(this);
    }
    return *FParamRef;
}

TFieldType TOSPRAXParam::DataType() const
{
    return ParamRef().FDataType;
}

// Setting the type discards the value of the shared parameter, even when the type is the same as
// before. Set the type first and the value afterwards.
void TOSPRAXParam::SetDataType(TFieldType AValue)
{
    TOSPRAXParam& target = ParamRef();
    target.FDataType = AValue;
    target.FData = Variant();
    target.FNull = true;
}

Variant TOSPRAXParam::Value() const
{
    return ParamRef().FData;
}

void TOSPRAXParam::SetValue(const Variant& AValue)
{
    TOSPRAXParam& target = ParamRef();
    // Bound and null are tracked separately: FBound asks whether the Variant is empty, FNull
    // whether it is clear.
    target.FBound = !AValue.IsEmpty();
    target.FNull = AValue.IsClear();
    // The type is derived from the Variant only while it is unknown; a type already set stays,
    // whatever kind of value arrives. A currency value gives ftBCD, not ftCurrency. A Variant kind
    // without a case leaves ftUnknown, for which GetDataSize raises an error.
    if (target.FDataType == ftUnknown) {
        switch (AValue.VarType()) {
        case varSmallint:
        case varShortInt:
        case varByte: target.FDataType = ftSmallint; break;
        case varInteger:
        case varLongWord: target.FDataType = ftInteger; break;
        case varSingle:
        case varDouble: target.FDataType = ftFloat; break;
        case varCurrency: target.FDataType = ftBCD; break;
        case varDate: target.FDataType = ftDateTime; break;
        case varOleStr:
        case varString:
        case varUString: target.FDataType = ftString; break;
        case varBoolean: target.FDataType = ftBoolean; break;
        case varWord: target.FDataType = ftWord; break;
        case varInt64: target.FDataType = ftLargeint; break;
        default: break;
        }
    }
    target.FData = AValue;
}

// The data type and the bound flag stay, so a cleared parameter can still be sized and described
// to the engine as a typed null.
void TOSPRAXParam::Clear()
{
    FNull = true;
    FData = Variant();
}

bool TOSPRAXParam::AsBoolean() const
{
    // The typed readers share this pattern: resolve the shared parameter, then answer a null with
    // the zero or empty value of the result type instead of converting a cleared Variant.
    const TOSPRAXParam& p = ParamRef();
    return p.FNull ? false : p.FData.AsBoolean();
}

double TOSPRAXParam::AsFloat() const
{
    const TOSPRAXParam& p = ParamRef();
    return p.FNull ? 0 : p.FData.AsDouble();
}

Currency TOSPRAXParam::AsCurrency() const
{
    const TOSPRAXParam& p = ParamRef();
    return p.FNull ? Currency() : p.FData.AsCurrency();
}

int32_t TOSPRAXParam::AsInteger() const
{
    const TOSPRAXParam& p = ParamRef();
    return p.FNull ? 0 : p.FData.AsInteger();
}

int64_t TOSPRAXParam::AsLargeInt() const
{
    const TOSPRAXParam& p = ParamRef();
    return p.FNull ? 0 : p.FData.AsInt64();
}

String TOSPRAXParam::AsString() const
{
    const TOSPRAXParam& p = ParamRef();
    if (p.FNull)
        return {};
    // Decided by the parameter's type, so a Boolean parameter reads "True" or "False" even when
    // its Variant holds a number.
    if (p.FDataType == ftBoolean)
        return p.FData.AsBoolean() ? u"True" : u"False";
    // A varString holds text in the engine's encoding, as stored by SetAsString and SetText, and
    // has to be decoded; other kinds use the Variant's own conversion.
    if (p.FData.VarType() == varString)
        return FromEngineText(p.FData.AsAnsiString());
    return p.FData.AsString();
}

std::string TOSPRAXParam::AsBlob() const
{
    const TOSPRAXParam& p = ParamRef();
    return p.FNull ? std::string() : ValueBytes(p.FData);
}

double TOSPRAXParam::AsDateTime() const
{
    const TOSPRAXParam& p = ParamRef();
    return p.FNull ? 0 : p.FData.AsDateTime();
}

// The type is written before SetValue runs, which switches off the derivation there. Otherwise
// SetAsCurrency would end as ftBCD and SetAsSmallInt, which passes a 32-bit integer, as ftInteger.
#define OSPRAX_TYPED_SETTER(NAME, TYPE, FIELDTYPE, VALUE)                                                              \
    void TOSPRAXParam::NAME(TYPE AValue)                                                                               \
    {                                                                                                                  \
        ParamRef().FDataType = FIELDTYPE;                                                                              \
        SetValue(VALUE);                                                                                               \
    }

// The text setters encode to engine bytes at once, so ValueBytes can later return them as they
// are. SetAsBlob stores its bytes without any conversion.
OSPRAX_TYPED_SETTER(SetAsBoolean, bool, ftBoolean, Variant(AValue))
OSPRAX_TYPED_SETTER(SetAsFloat, double, ftFloat, Variant(AValue))
OSPRAX_TYPED_SETTER(SetAsCurrency, Currency, ftCurrency, Variant(AValue))
OSPRAX_TYPED_SETTER(SetAsBCD, Currency, ftBCD, Variant(AValue))
OSPRAX_TYPED_SETTER(SetAsInteger, int32_t, ftInteger, Variant(AValue))
OSPRAX_TYPED_SETTER(SetAsSmallInt, int32_t, ftSmallint, Variant(AValue))
OSPRAX_TYPED_SETTER(SetAsWord, int32_t, ftWord, Variant(AValue))
OSPRAX_TYPED_SETTER(SetAsLargeInt, int64_t, ftLargeint, Variant(static_cast<long long>(AValue)))
OSPRAX_TYPED_SETTER(SetAsString, const String&, ftString, Variant::FromAnsiString(ToEngineText(AValue)))
OSPRAX_TYPED_SETTER(SetAsMemo, const String&, ftMemo, Variant::FromAnsiString(ToEngineText(AValue)))
OSPRAX_TYPED_SETTER(SetAsBlob, const std::string&, ftBlob, Variant::FromAnsiString(AValue))
OSPRAX_TYPED_SETTER(SetAsDate, double, ftDate, Variant::FromDateTime(AValue))
OSPRAX_TYPED_SETTER(SetAsTime, double, ftTime, Variant::FromDateTime(AValue))
OSPRAX_TYPED_SETTER(SetAsDateTime, double, ftDateTime, Variant::FromDateTime(AValue))

#undef OSPRAX_TYPED_SETTER

void TOSPRAXParam::SetText(const String& AValue)
{
    // Unlike SetAsString this keeps a type that is already set: text given to an ftInteger
    // parameter stays ftInteger and is converted when it is read. An unknown type becomes
    // ftString.
    SetValue(Variant::FromAnsiString(ToEngineText(AValue)));
}

void TOSPRAXParam::RaiseTypeError(std::u16string_view AFormat) const
{
    // GetDataSize ends in calls to this method with no return value behind them, so it must always
    // raise.
    OSPRAXDatabaseErrorFmt(AFormat, {DisplayName()});
}

// The size of the value in the engine's record form, without the null flag byte that
// BuildDefinitions puts in front. Fixed kinds have a fixed width; text counts its engine bytes
// plus a terminating zero, so "abc" needs 4 and a null string 1.
int32_t TOSPRAXParam::GetDataSize() const
{
    const TOSPRAXParam& p = ParamRef();
    switch (p.FDataType) {
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint: return 8;
    case ftBCD: return static_cast<int32_t>(sizeof(TBcd));
    case ftBytes:
    case ftVarBytes: return p.FData.VarType() == varString ? static_cast<int32_t>(p.FData.AsAnsiString().size()) : 0;
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return static_cast<int32_t>(ValueBytes(p.FData).size());
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo: return static_cast<int32_t>(ValueBytes(p.FData).size()) + 1;
    case ftUnknown: RaiseTypeError(u"Field '%s' is of an unknown type");
    default: RaiseTypeError(u"Field '%s' is of an unsupported type");
    }
}

// ABuffer must have room for GetDataSize() bytes; the buffer's length is not passed and cannot be
// checked here. SetData reads the same layouts back, except for byte and BLOB kinds.
void TOSPRAXParam::GetData(uint8_t* ABuffer) const
{
    const TOSPRAXParam& p = ParamRef();
    const int32_t size = GetDataSize();
    // Clearing first supplies the terminating zero of text, because the default case copies only
    // the characters. A null leaves just zeros.
    std::memset(ABuffer, 0, static_cast<size_t>(size));
    if (p.FNull)
        return;
    const Variant& v = p.FData;
    switch (p.FDataType) {
    case ftSmallint: WriteValue<int16_t>(ABuffer, static_cast<int16_t>(v.AsInteger())); break;
    case ftWord: WriteValue<uint16_t>(ABuffer, static_cast<uint16_t>(v.AsInteger())); break;
    case ftBoolean: WriteValue<int16_t>(ABuffer, v.AsBoolean() ? 1 : 0); break;
    case ftInteger:
    case ftAutoInc: WriteValue<int32_t>(ABuffer, v.AsInteger()); break;
    case ftDate: WriteValue<int32_t>(ABuffer, DayNumber(v.AsDateTime())); break;
    case ftTime: WriteValue<int32_t>(ABuffer, TimeOfDay(v.AsDateTime())); break;
    case ftFloat:
    case ftCurrency: WriteValue<double>(ABuffer, v.AsDouble()); break;
    case ftDateTime: {
        const double dt = v.AsDateTime();
        // Date and time travel as one count of milliseconds in a double. Day 2 at 6:00 is 2 *
        // 86,400,000 + 21,600,000 = 194,400,000.
        WriteValue<double>(ABuffer, static_cast<double>(DayNumber(dt)) * MSecsPerDay + TimeOfDay(dt));
        break;
    }
    case ftLargeint: WriteValue<int64_t>(ABuffer, v.AsInt64()); break;
    case ftBCD: {
        // Four decimals match the scale of Currency and the DataDecimals that BuildDefinitions
        // declares for ftBCD.
        const TBcd bcd = CurrencyToBcd(v.AsCurrency(), 32, 4);
        std::memcpy(ABuffer, &bcd, sizeof(bcd));
        break;
    }
    default: {
        const std::string bytes = ValueBytes(v);
        std::memcpy(ABuffer, bytes.data(), bytes.size());
        break;
    }
    }
}

// Reads as many bytes as the parameter's type needs, so the type must be set first and the caller
// must have checked the length, as ApplyDefinitions and LoadBinaryData do for the fixed-width
// kinds.
void TOSPRAXParam::SetData(const uint8_t* ABuffer)
{
    TOSPRAXParam& p = ParamRef();
    switch (p.FDataType) {
    case ftSmallint: SetValue(Variant(static_cast<int32_t>(ReadValue<int16_t>(ABuffer)))); break;
    case ftWord: SetValue(Variant(static_cast<int32_t>(ReadValue<uint16_t>(ABuffer)))); break;
    case ftBoolean: SetValue(Variant(ReadValue<int16_t>(ABuffer) != 0)); break;
    case ftInteger:
    case ftAutoInc: SetValue(Variant(ReadValue<int32_t>(ABuffer))); break;
    case ftDate: SetValue(Variant::FromDateTime(DayAndTimeToDateTime(ReadValue<int32_t>(ABuffer), 0))); break;
    // DateDelta is the day number of date value zero, so the result is only the fraction of a day:
    // 43,200,000 ms reads back as 0.5.
    case ftTime: SetValue(Variant::FromDateTime(DayAndTimeToDateTime(DateDelta, ReadValue<int32_t>(ABuffer)))); break;
    case ftFloat: SetValue(Variant(ReadValue<double>(ABuffer))); break;
    // Currency is built from its scaled integer: with four decimals 12.34 becomes 123400. Rounding
    // rather than truncating keeps a product that falls just below the integer from losing its
    // last digit.
    case ftCurrency: SetValue(Variant(Currency(std::llround(ReadValue<double>(ABuffer) * Currency::Scale)))); break;
    case ftDateTime: {
        // The inverse of GetData's sum: 194,400,000 gives day 2 by division and 21,600,000 ms as
        // the remainder.
        const double value = std::round(ReadValue<double>(ABuffer));
        const int64_t total = static_cast<int64_t>(value);
        SetValue(Variant::FromDateTime(DayAndTimeToDateTime(static_cast<int32_t>(total / MSecsPerDay),
                                                            static_cast<int32_t>(total % MSecsPerDay))));
        break;
    }
    case ftLargeint: SetValue(Variant(static_cast<long long>(ReadValue<int64_t>(ABuffer)))); break;
    case ftBCD: {
        TBcd bcd;
        std::memcpy(&bcd, ABuffer, sizeof(bcd));
        Currency value;
        try {
            value = BcdToCurrency(bcd);
        } catch (const Exception&) {
            // A BCD that does not convert to Currency is stored as the amount zero, not as null,
            // and no error reaches the caller.
            value = Currency();
        }
        SetValue(Variant(value));
        break;
    }
    case ftBytes:
    case ftVarBytes: break; // the bytes are not read back; the value stays
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo: {
        const TFieldType type = p.FDataType;
        // No length is known here, so the text runs to the first zero byte; the buffer has to
        // contain one. LoadBinaryData adds a zero byte for this reason.
        SetValue(Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(ABuffer))));
        p.FDataType = type;
        break;
    }
    case ftUnknown: RaiseTypeError(u"Field '%s' is of an unknown type");
    default: RaiseTypeError(u"Field '%s' is of an unsupported type");
    }
}

// SetAsBlob changes the type to ftBlob, so callers that must keep a memo or graphic type save it
// before the call and restore it afterwards. A negative size counts as zero, and the bytes are
// copied.
void TOSPRAXParam::SetBlobData(const uint8_t* ABuffer, int32_t ASize)
{
    SetAsBlob(std::string(reinterpret_cast<const char*>(ABuffer), static_cast<size_t>(std::max(ASize, 0))));
}

void TOSPRAXParam::LoadFromStream(TPlatformStream& AStream, TFieldType /*ABlobType*/)
{
    const TBytes bytes = ReadAllBytes(AStream);
    SetAsBlob(std::string(bytes.begin(), bytes.end()));
}

void TOSPRAXParam::SaveToStream(TPlatformStream& AStream) const
{
    const std::string bytes = AsBlob();
    // Writing starts at the beginning of the stream whatever its current position. A null
    // parameter writes no bytes.
    AStream.SetPosition(0);
    AStream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TOSPRAXParam::LoadFromFile(const String& AFileName, TFieldType ABlobType)
{
    // The file and its adapter live only for this call, which is enough because LoadFromStream
    // copies the bytes into the parameter.
    TCVNFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    TCVNStreamAdapter adapter(&file);
    LoadFromStream(adapter, ABlobType);
}

void TOSPRAXParam::SaveToFile(const String& AFileName) const
{
    TCVNFileStream file(AFileName, fmCreate);
    TCVNStreamAdapter adapter(&file);
    SaveToStream(adapter);
}

void TOSPRAXParam::Assign(const TOSPRAXParam& ASource)
{
    if (&ASource == this)
        return;
    // Type, value and null state come from the parameter the source resolves to, while name and
    // bound flag come from the source itself. A second "Id" whose value lives in the first is thus
    // copied with that value.
    const TOSPRAXParam& source = ASource.ParamRef();
    FDataType = source.FDataType;
    if (source.FNull)
        Clear();
    else {
        FData = source.FData;
        FNull = false;
    }
    FBound = ASource.FBound;
    // The name is set last and through SetName, so the collection drops its cached references once
    // the copy is complete.
    SetName(ASource.FName);
}

void TOSPRAXParam::Assign(const TParam& ASource)
{
    FDataType = ASource.DataType();
    if (ASource.IsNull())
        Clear();
    else {
        FData = ASource.Value();
        FNull = false;
    }
    FBound = ASource.Bound();
    SetName(ASource.Name());
}

void TOSPRAXParam::AssignTo(TParam& ADest) const
{
    // As in Assign, type and value come from the shared parameter, while the bound flag and the
    // name are this parameter's own.
    const TOSPRAXParam& source = ParamRef();
    ADest.SetDataType(source.FDataType);
    if (source.FNull)
        ADest.Clear();
    else
        ADest.SetValue(source.FData);
    ADest.SetBound(FBound);
    ADest.SetName(FName);
}

bool TOSPRAXParam::IsEqual(const TOSPRAXParam& AValue) const
{
    const TOSPRAXParam& a = ParamRef();
    const TOSPRAXParam& b = AValue.ParamRef();
    // The Variant kinds must match before the values are compared, so the integer 5 and the text
    // "5" are not equal. Names are compared exactly: "Id" and "ID" differ.
    return a.FData.VarType() == b.FData.VarType() && (a.FData.IsEmpty() || a.FData == b.FData) &&
           FName == AValue.FName && a.FDataType == b.FDataType && a.FNull == b.FNull && FBound == AValue.FBound;
}

// ---- TOSPRAXParams --------------------------------------------------------------------------------------------------

TOSPRAXParam& TOSPRAXParams::Param(int AIndex) const
{
    return OwnedItem(FItems, AIndex);
}

// Follows shared names to the parameter that holds the value, whereas Param returns the item at
// that position itself. BuildDefinitions needs both: the value from here, the name from Param.
TOSPRAXParam& TOSPRAXParams::Items(int AIndex) const
{
    return Param(AIndex).ParamRef();
}

TOSPRAXParam& TOSPRAXParams::Add()
{
    // Items are held by unique_ptr, so a reference to a parameter stays valid when the vector
    // grows; it ends with Delete, Clear or Assign of the collection.
    FItems.push_back(std::make_unique<TOSPRAXParam>(this));
    Changed();
    return *FItems.back();
}

TOSPRAXParam& TOSPRAXParams::CreateParam(TFieldType AType, const String& AName)
{
    TOSPRAXParam& param = Add();
    param.SetName(AName);
    // Written to the new item directly, not through ParamRef. If the name is already taken, the
    // parameter that holds the shared value keeps its type, and DataType() of the new one reports
    // that type.
    param.FDataType = AType;
    return param;
}

void TOSPRAXParams::Delete(int AIndex)
{
    // Called before the erase for the handling of AIndex in OwnedItem; erase itself does not check
    // its iterator.
    Param(AIndex);
    FItems.erase(FItems.begin() + AIndex);
    Changed();
}

void TOSPRAXParams::Clear()
{
    FItems.clear();
}

void TOSPRAXParams::Changed()
{
    // Only the cache is dropped; each parameter looks up its target again at its next ParamRef()
    // call.
    for (const auto& item : FItems)
        item->FParamRef = nullptr;
}

TOSPRAXParam* TOSPRAXParams::FindParam(std::u16string_view AName) const
{
    // Gives null when no name matches, where ParamByName raises an error. ParamRef and
    // AssignValues depend on the null.
    return FindNamedItem(FItems, AName, [](const TOSPRAXParam& AParam) { return AParam.FName; });
}

TOSPRAXParam& TOSPRAXParams::ParamByName(std::u16string_view AName) const
{
    return NamedItem(FItems, AName, [](const TOSPRAXParam& AParam) { return AParam.FName; },
                     u"Parameter '%s' not found");
}

std::vector<Variant> TOSPRAXParams::ParamValues(std::u16string_view ANames) const
{
    std::vector<Variant> values;
    String rest(ANames);
    // A single name is looked up exactly as given; only names of a list are trimmed, so "A; B"
    // finds "A" and "B".
    if (rest.find(u';') == String::npos) {
        values.push_back(ParamByName(rest).Value());
        return values;
    }
    while (!rest.empty()) {
        String name;
        ExtractToken(rest, u";", name);
        values.push_back(ParamByName(TrimText(name)).Value());
    }
    return values;
}

void TOSPRAXParams::SetParamValues(std::u16string_view ANames, const std::vector<Variant>& AValues)
{
    String rest(ANames);
    size_t i = 0;
    if (rest.find(u';') == String::npos) {
        if (!AValues.empty())
            ParamByName(rest).SetValue(AValues[0]);
        return;
    }
    // The shorter side ends the loop: "A;B;C" with two values sets A and B and leaves C as it was,
    // and surplus values are ignored.
    while (!rest.empty() && i < AValues.size()) {
        String name;
        ExtractToken(rest, u";", name);
        ParamByName(TrimText(name)).SetValue(AValues[i++]);
    }
}

void TOSPRAXParams::Assign(const TOSPRAXParams& ASource)
{
    // Needed because the next step empties the target, which would destroy the source in a
    // self-assignment.
    if (&ASource == this)
        return;
    FItems.clear();
    for (const auto& item : ASource.FItems)
        Add().Assign(*item);
    Changed();
}

// Matches by name, not by position, and leaves parameters without a counterpart alone. Assign also
// brings over the type and the bound flag, not just the value.
void TOSPRAXParams::AssignValues(const TOSPRAXParams& AValue)
{
    for (const auto& item : AValue.FItems)
        if (TOSPRAXParam* param = FindParam(item->FName))
            param->Assign(*item);
}

void TOSPRAXParams::AssignValues(const TParams& AValue)
{
    for (int i = 0; i < AValue.Count(); ++i)
        if (TOSPRAXParam* param = FindParam(AValue[i].Name()))
            param->Assign(AValue[i]);
}

bool TOSPRAXParams::IsEqual(const TOSPRAXParams& AValue) const
{
    if (Count() != AValue.Count())
        return false;
    // Compared position by position, so the same parameters in another order are not equal.
    for (int i = 0; i < Count(); ++i)
        if (!FItems[static_cast<size_t>(i)]->IsEqual(*AValue.FItems[static_cast<size_t>(i)]))
            return false;
    return true;
}

// Works in two passes: the first checks the types and sizes each slot, the second fills one buffer
// allocated in between. A slot is a flag byte (1 for a value, 0 for null) followed by the value.
// An integer and the string "abc" take 4 bytes each, so their offsets are 0 and 5 and the total is
// 10. AForm must outlive the engine's use of it, because BLOB slots hold raw pointers into
// BlobCopies.
int TOSPRAXParams::BuildDefinitions(TOSPRAXParamForm& AForm) const
{
    AForm.Definitions.clear();
    AForm.Buffer.clear();
    AForm.BlobCopies.clear();
    const int count = Count();
    if (count == 0)
        return 0;
    if (count > MaxParams)
        OSPRAXDatabaseErrorFmt(u"Too many parameters (%s): at most %s can be passed",
                               {IntToStr(count), IntToStr(MaxParams)});
    // The travelling form of each parameter: BLOB kinds and strings longer than 512 bytes go as (length, pointer).
    std::vector<int32_t> sizes(static_cast<size_t>(count));
    std::vector<bool> blobForm(static_cast<size_t>(count));
    std::vector<std::string> texts(static_cast<size_t>(count));
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const TOSPRAXParam& param = Items(i);
        const TFieldType type = param.FDataType;
        uint8_t engineType, engineSubType;
        FieldTypeToEngineType(type, engineType, engineSubType);
        if (engineType == fdtUnknown)
            OSPRAXDatabaseErrorFmt(u"No parameter type for parameter '%s'", {Param(i).DisplayName()});
        bool blob = IsParamBlobKind(type);
        if (IsParamStringKind(type) && !param.FNull) {
            // Length is measured in engine bytes, without the terminator: a text of 512 bytes
            // stays in the record with a slot of 513, one of 513 bytes becomes a BLOB. The encoded
            // text is kept for the second pass.
            texts[static_cast<size_t>(i)] = ValueBytes(param.FData);
            blob = texts[static_cast<size_t>(i)].size() > TOSPRAXParam::MaxStringParamSize;
        }
        blobForm[static_cast<size_t>(i)] = blob;
        sizes[static_cast<size_t>(i)] = blob ? ExprParamBlobSize : param.GetDataSize();
        total += sizes[static_cast<size_t>(i)] + 1;
    }
    // Offsets are 16-bit in the engine's definitions.
    if (total > 65535)
        OSPRAXDatabaseError(u"The parameter values are too large to be passed together (more than 65535 bytes)");
    // Zero filling makes each slot a null until its flag is written.
    AForm.Buffer.assign(static_cast<size_t>(total), 0);
    AForm.Definitions.resize(static_cast<size_t>(count));
    int32_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const TOSPRAXParam& param = Items(i);
        const TOSPRAXParam& own = Param(i);
        TOSPRAXFieldDefinition& d = AForm.Definitions[static_cast<size_t>(i)];
        d.FieldNum = static_cast<uint16_t>(i + 1);
        // The limit of 60 is applied after encoding, so it counts engine bytes and not characters.
        d.FieldName = ToEngineText(own.FName).substr(0, 60);
        FieldTypeToEngineType(param.FDataType, d.DataType, d.SubType);
        if (blobForm[static_cast<size_t>(i)] && IsParamStringKind(param.FDataType)) {
            // The declared type must match the slot: a long string is now a length and a pointer,
            // so it is announced as a memo instead of a string.
            d.DataType = fdtBlob;
            d.SubType = fstMemo;
        }
        if (d.DataType == fdtUnknown)
            OSPRAXDatabaseErrorFmt(u"No parameter type for parameter '%s'", {own.DisplayName()});
        d.DataSize = static_cast<uint16_t>(sizes[static_cast<size_t>(i)]);
        if (param.FDataType == ftBCD)
            d.DataDecimals = 4;
        d.Offset = static_cast<uint16_t>(offset);
        uint8_t* slot = AForm.Buffer.data() + offset;
        bool hasValue = !param.FNull;
        if (blobForm[static_cast<size_t>(i)]) {
            int32_t length = 0;
            const char* data = nullptr;
            if (hasValue) {
                // The copy is owned through a pointer, so data() stays valid while BlobCopies
                // grows, even for a short string that keeps its characters inside the string
                // object.
                auto copy = std::make_unique<std::string>(IsParamStringKind(param.FDataType)
                                                              ? texts[static_cast<size_t>(i)]
                                                              : ValueBytes(param.FData));
                length = static_cast<int32_t>(copy->size());
                data = copy->data();
                AForm.BlobCopies.push_back(std::move(copy));
            }
            // The length is at slot + 1 and the pointer at slot + 5. The pointer is copied
            // bytewise because that address need not be aligned. A null writes length 0 and a null
            // pointer.
            WriteValue<int32_t>(slot + 1, length);
            std::memcpy(slot + 1 + 4, &data, sizeof(data));
        } else if (hasValue) {
            param.GetData(slot + 1);
        }
        // Fixed-length text keeps its blanks, and so does a long string, whose type is fdtBlob by
        // now. An empty string has length 0 here and travels as null too. DataSize keeps the
        // untrimmed size.
        if (hasValue && d.DataType == fdtString && d.SubType != fstFixedChar) {
            // Trailing blanks are cut: a text of blanks only travels as null.
            char* text = reinterpret_cast<char*>(slot + 1);
            size_t length = strnlen(text, d.DataSize);
            while (length > 0 && text[length - 1] == ' ')
                text[--length] = 0;
            hasValue = length > 0;
        }
        // The flag is written last because the trimming above can still turn a value into a null.
        slot[0] = hasValue ? 1 : 0;
        offset += sizes[static_cast<size_t>(i)] + 1;
    }
    return count;
}

void TOSPRAXParams::ApplyDefinitions(int ACount, const TOSPRAXFieldDefinition* ADefinitions, bool AWithValues,
                                     const uint8_t* ABuffer, size_t ABufferSize)
{
    // With values the collection is rebuilt from the definitions, names included. Without them the
    // existing parameters stay and only their types are updated by position, with new ones added
    // for definitions beyond the end.
    if (AWithValues)
        Clear();
    for (int i = 0; i < ACount; ++i) {
        const TOSPRAXFieldDefinition& d = ADefinitions[i];
        TOSPRAXParam& param = i < Count() ? Param(i) : CreateParam(ftUnknown, FromEngineText(d.FieldName));
        TOSPRAXParam& target = param.ParamRef();
        target.FDataType = EngineTypeToParamType(d.DataType, d.SubType, target.FDataType);
        if (!AWithValues)
            continue;
        const bool blob = d.DataType == fdtBlob;
        // A BLOB slot has the fixed size of a length and a pointer, whatever DataSize says. The
        // check below adds the flag byte: offset 5 with 4 data bytes needs a buffer of at least
        // 10.
        const size_t slotSize = blob ? static_cast<size_t>(ExprParamBlobSize) : d.DataSize;
        if (ABuffer == nullptr || d.Offset + 1 + slotSize > ABufferSize)
            OSPRAXDatabaseErrorFmt(u"Parameter '%s' lies outside the parameter buffer", {param.DisplayName()});
        const uint8_t* slot = ABuffer + d.Offset;
        if (slot[0] == 0) {
            param.Clear();
            continue;
        }
        if (blob) {
            const int32_t length = ReadValue<int32_t>(slot + 1);
            const uint8_t* data = nullptr;
            // The pointer leads outside the buffer to the engine's memory, which must hold length
            // bytes; SetBlobData copies them, so they are needed only during this call.
            std::memcpy(&data, slot + 1 + 4, sizeof(data));
            if (length < 0 || (length > 0 && data == nullptr))
                OSPRAXDatabaseErrorFmt(u"Invalid BLOB value of parameter '%s'", {param.DisplayName()});
            // The memo and graphic kinds keep their type (a memo stays text).
            const TFieldType type = target.FDataType;
            param.SetBlobData(data, length);
            target.FDataType = type;
            continue;
        }
        // The record form must hold the type's bytes.
        int32_t needed = 0;
        // SetData reads the full width of a fixed type, so an ftInteger declared with 2 bytes is
        // refused here because 4 would be read. The kinds listed with 0 are not read by width:
        // text is bounded by DataSize below, and byte kinds are not read at all.
        switch (target.FDataType) {
        case ftString:
        case ftFixedChar:
        case ftGuid:
        case ftBytes:
        case ftVarBytes: needed = 0; break;
        default: needed = param.GetDataSize();
        }
        if (needed > d.DataSize)
            OSPRAXDatabaseErrorFmt(u"Parameter '%s' lies outside the parameter buffer", {param.DisplayName()});
        if (IsParamStringKind(target.FDataType) || target.FDataType == ftGuid) {
            const char* text = reinterpret_cast<const char*>(slot + 1);
            const TFieldType type = target.FDataType;
            // strnlen stops at DataSize, so text that fills its slot without a terminating zero is
            // not read past the end.
            param.SetValue(Variant::FromAnsiString(std::string(text, strnlen(text, d.DataSize))));
            target.FDataType = type;
        } else {
            param.SetData(slot + 1);
        }
    }
    Changed();
}

// The stream holds a count, then for each parameter the name length, name, type byte, data size,
// data, null flag and bound flag, with 32-bit lengths. The old parameters go first, so an error
// midway leaves those read so far in the collection.
void TOSPRAXParams::LoadBinaryData(TPlatformStream& AStream)
{
    Clear();
    const auto readExact = [&](void* ABuffer, int64_t ACount) {
        if (ACount < 0 || AStream.Read(ABuffer, ACount) != ACount)
            OSPRAXDatabaseError(u"The parameter data is invalid or cut short");
    };
    const auto readInt32 = [&]() {
        int32_t value = 0;
        readExact(&value, 4);
        return value;
    };
    const int64_t available = AStream.Size() - AStream.Position();
    const int32_t count = readInt32();
    // Each parameter takes at least 7 bytes (name length, type and two flags), so a count above
    // the bytes available cannot be right.
    if (count < 0 || count > MaxParams || count > available)
        OSPRAXDatabaseError(u"The parameter data is invalid or cut short");
    for (int32_t i = 0; i < count; ++i) {
        const int32_t nameLength = readInt32();
        // Checked before the string is allocated, so a damaged length cannot ask for more memory
        // than the stream has bytes left.
        if (nameLength < 0 || nameLength > AStream.Size() - AStream.Position())
            OSPRAXDatabaseError(u"The parameter data is invalid or cut short");
        std::string name(static_cast<size_t>(nameLength), '\0');
        readExact(name.data(), nameLength);
        TOSPRAXParam& param = CreateParam(ftUnknown, FromEngineText(name));
        uint8_t type = 0;
        readExact(&type, 1);
        if (type >= FieldTypeCount)
            OSPRAXDatabaseError(u"The parameter data is invalid or cut short");
        param.FDataType = static_cast<TFieldType>(type);
        // Type 0 is followed by neither size nor data; reading goes straight on to the two flags.
        if (type != 0) {
            const int32_t size = readInt32();
            if (size < 0 || size > AStream.Size() - AStream.Position())
                OSPRAXDatabaseError(u"The parameter data is invalid or cut short");
            // The extra zero byte terminates text for SetData, which reads strings up to the first
            // zero.
            std::vector<uint8_t> data(static_cast<size_t>(size) + 1, 0);
            readExact(data.data(), size);
            const TFieldType fieldType = param.FDataType;
            if (IsParamBlobKind(fieldType)) {
                param.SetBlobData(data.data(), size);
                param.FDataType = fieldType;
            } else if (fieldType == ftBytes || fieldType == ftVarBytes) {
                param.SetValue(Variant::FromAnsiString(std::string(data.begin(), data.begin() + size)));
            } else {
                // The stored size must cover the fixed width that SetData reads: an ftInteger with
                // 2 bytes is refused, while surplus bytes are ignored. String kinds and GUIDs may
                // have any length.
                if (!IsParamStringKind(fieldType) && fieldType != ftGuid && size < param.GetDataSize())
                    OSPRAXDatabaseError(u"The parameter data is invalid or cut short");
                param.SetData(data.data());
            }
        }
        uint8_t isNull = 0, bound = 0;
        readExact(&isNull, 1);
        // The flag follows the data, so a parameter marked null has its value read first and then
        // discarded.
        if (isNull != 0)
            param.Clear();
        readExact(&bound, 1);
        // Storing a value sets the bound flag, so the stored flag is applied last.
        param.FBound = bound != 0;
    }
}

} // namespace osprax
