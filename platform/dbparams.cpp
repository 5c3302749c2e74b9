// Data-access framework, parameters: values and their conversions, the collection and the scan of SQL markers.
#include "platform/dbparams.h"

#include "foundation/cvnexception.h"

namespace {

// Signed and unsigned 64-bit values share ftLargeint, and a currency value becomes ftBCD. Kinds
// not listed give ftUnknown, which leaves a parameter's type open for a later value to settle.
TFieldType TypeOfVariant(const Variant& AValue)
{
    switch (AValue.VarType()) {
    case varSmallint: return ftSmallint;
    case varInteger: return ftInteger;
    case varWord: return ftWord;
    case varLongWord: return ftLongWord;
    case varShortInt: return ftShortint;
    case varByte: return ftByte;
    case varInt64:
    case varUInt64: return ftLargeint;
    case varSingle:
    case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varOleStr:
    case varUString: return ftWideString;
    case varString: return ftString;
    default: return ftUnknown;
    }
}

// Digits count even in first place, so :1 is a marker named "1". Every UTF-16 unit from 0x80 up is
// accepted, which covers accented letters and both halves of surrogate pairs.
bool IsNameChar(char16_t AChar)
{
    return (AChar >= u'a' && AChar <= u'z') || (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'0' && AChar <= u'9') ||
           AChar == u'_' || AChar >= 0x80;
}

} // namespace

// ---- TParam ---------------------------------------------------------------------------------------------------------

String TParam::DisplayName() const
{
    if (!FName.empty())
        return FName;
    // A nameless parameter is called after its position counted from 1, so the third in its list
    // is "Param3". Without an owner the index stays -1 and the result is "Param0".
    int index = FOwner ? 0 : -1;
    if (FOwner)
        for (int i = 0; i < FOwner->Count(); ++i)
            if (&FOwner->Items(i) == this)
                index = i;
    return u"Param" + IntToStr(index + 1);
}

void TParam::SetValue(const Variant& AValue)
{
    // An empty Variant leaves the bound mark as it was.
    if (!AValue.IsEmpty())
        FBound = true;
    // The type is taken from a value only while it is unknown. Later values of another kind don't
    // change it; TypedValue converts them to it on reading.
    if (FDataType == ftUnknown)
        FDataType = TypeOfVariant(AValue);
    FValue = AValue;
}

Variant TParam::TypedValue() const { return FieldTypeVariant(FDataType, FValue); }

String TParam::AsString() const
{
    if (IsNull())
        return {};
    // Raw bytes in a blob parameter are decoded according to the blob type, while any other value
    // takes the Variant's own text form.
    if (IsBlobFieldType(FDataType) && FValue.VarType() == varString)
        return BlobBytesToText(FDataType, AsBlob());
    return FValue.AsString();
}

int32_t TParam::AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }

uint32_t TParam::AsLongWord() const
{
    // The value passes through a 64-bit integer because the upper half of the range, such as
    // 3000000000, doesn't fit a signed 32-bit one.
    return IsNull() ? 0 : static_cast<uint32_t>(FieldTypeVariant(ftLongWord, FValue).AsInt64());
}

bool TParam::AsBoolean() const { return IsNull() ? false : FValue.AsBoolean(); }
double TParam::AsFloat() const { return IsNull() ? 0 : FValue.AsDouble(); }
Currency TParam::AsCurrency() const { return IsNull() ? Currency() : FValue.AsCurrency(); }
double TParam::AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }

TBytes TParam::AsBlob() const
{
    if (IsNull())
        return {};
    // A byte string is returned as stored. Anything else is first turned into text and then
    // encoded for the parameter's type.
    const std::string raw =
        FValue.VarType() == varString ? FValue.AsAnsiString()
                                      : [this] {
                                            const TBytes b = TextToBlobBytes(FDataType, FValue.AsString());
                                            return std::string(b.begin(), b.end());
                                        }();
    return TBytes(raw.begin(), raw.end());
}

void TParam::SetAsString(const String& AValue)
{
    // This setter and its siblings below assign the type before calling SetValue, which would
    // otherwise derive one for an untyped parameter. Each call also retypes a parameter that
    // already had a type.
    FDataType = ftString;
    SetValue(Variant(AValue));
}

void TParam::SetAsWideString(const String& AValue)
{
    FDataType = ftWideString;
    SetValue(Variant(AValue));
}

void TParam::SetAsMemo(const String& AValue)
{
    FDataType = ftMemo;
    SetValue(Variant(AValue));
}

void TParam::SetAsInteger(int32_t AValue)
{
    FDataType = ftInteger;
    SetValue(Variant(AValue));
}

void TParam::SetAsSmallInt(int16_t AValue)
{
    FDataType = ftSmallint;
    SetValue(Variant(AValue));
}

void TParam::SetAsWord(uint16_t AValue)
{
    FDataType = ftWord;
    SetValue(Variant(AValue));
}

void TParam::SetAsLargeInt(int64_t AValue)
{
    FDataType = ftLargeint;
    // int64_t is plain long on some platforms, so the cast names the Variant constructor
    // explicitly.
    SetValue(Variant(static_cast<long long>(AValue)));
}

void TParam::SetAsLongWord(uint32_t AValue)
{
    FDataType = ftLongWord;
    SetValue(Variant(AValue));
}

void TParam::SetAsBoolean(bool AValue)
{
    FDataType = ftBoolean;
    SetValue(Variant(AValue));
}

void TParam::SetAsFloat(double AValue)
{
    FDataType = ftFloat;
    SetValue(Variant(AValue));
}

void TParam::SetAsCurrency(Currency AValue)
{
    // The explicit type matters, as a currency value given to an untyped parameter through
    // SetValue would become ftBCD.
    FDataType = ftCurrency;
    SetValue(Variant(AValue));
}

void TParam::SetAsBCD(Currency AValue)
{
    FDataType = ftBCD;
    SetValue(Variant(AValue));
}

void TParam::SetAsDate(double AValue)
{
    // The value is stored whole, without cutting off a time part; only the type marks it as a
    // date.
    FDataType = ftDate;
    SetValue(Variant::FromDateTime(AValue));
}

void TParam::SetAsTime(double AValue)
{
    FDataType = ftTime;
    SetValue(Variant::FromDateTime(AValue));
}

void TParam::SetAsDateTime(double AValue)
{
    FDataType = ftDateTime;
    SetValue(Variant::FromDateTime(AValue));
}

void TParam::SetAsBlob(const TBytes& AValue)
{
    FDataType = ftBlob;
    // The bytes travel as a counted byte string, so zero bytes inside them survive and AsBlob can
    // return them unchanged.
    SetValue(Variant::FromAnsiString(std::string(AValue.begin(), AValue.end())));
}

void TParam::SetText(const String& AText)
{
    // The word null in any letter case sets a bound Null and keeps the type, so that word can't be
    // entered as text this way.
    if (SameText(AText, u"null")) {
        FBound = true;
        FValue = Variant::Null();
        return;
    }
    if (FDataType == ftUnknown)
        FDataType = ftWideString;
    // The text is converted before it is stored: for an ftInteger parameter "42" is kept as a
    // number.
    SetValue(FieldTypeVariant(FDataType, Variant(AText)));
}

void TParam::LoadFromStream(TPlatformStream& AStream, TFieldType ABlobType)
{
    // Reading comes first, so a stream that fails leaves the parameter's type and value untouched.
    const TBytes bytes = ReadAllBytes(AStream);
    FDataType = ABlobType;
    SetValue(Variant::FromAnsiString(std::string(bytes.begin(), bytes.end())));
}

void TParam::SaveToStream(TPlatformStream& AStream) const
{
    const TBytes bytes = AsBlob();
    // A null or empty value writes nothing to the stream.
    if (!bytes.empty())
        AStream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TParam::Assign(const TParam& ASource)
{
    if (&ASource == this)
        return;
    // Fields are copied directly, since SetValue could alter the type or the bound mark. FOwner is
    // left out because the target stays in its own list.
    FName = ASource.FName;
    FDataType = ASource.FDataType;
    FParamType = ASource.FParamType;
    FSize = ASource.FSize;
    FPrecision = ASource.FPrecision;
    FNumericScale = ASource.FNumericScale;
    FValue = ASource.FValue;
    FBound = ASource.FBound;
}

// ---- TParams --------------------------------------------------------------------------------------------------------

TParam& TParams::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(FormatMessageParams(u"List index out of bounds (%s)", {IntToStr(AIndex)}));
    return *FItems[static_cast<size_t>(AIndex)];
}

TParam& TParams::AddParam()
{
    // Parameters are held by pointer, so references to them stay valid when the list grows.
    FItems.push_back(std::make_unique<TParam>(this));
    return *FItems.back();
}

TParam& TParams::CreateParam(TFieldType AType, const String& AName, TParamType AParamType)
{
    // Names aren't checked for duplicates here; lookups by name return the first match.
    TParam& param = AddParam();
    param.SetName(AName);
    param.SetDataType(AType);
    param.SetParamType(AParamType);
    return param;
}

void TParams::Delete(int AIndex)
{
    // Called only for its range check, which throws before erase could be given an invalid
    // position.
    Items(AIndex);
    FItems.erase(FItems.begin() + AIndex);
}

int TParams::IndexOf(std::u16string_view AName) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i]->Name(), AName))
            return static_cast<int>(i);
    return -1;
}

TParam* TParams::FindParam(std::u16string_view AName) const
{
    const int index = IndexOf(AName);
    return index < 0 ? nullptr : FItems[static_cast<size_t>(index)].get();
}

TParam& TParams::ParamByName(std::u16string_view AName) const
{
    TParam* param = FindParam(AName);
    if (!param)
        throw Exception(FormatMessageParams(u"Parameter '%s' not found", {String(AName)}));
    return *param;
}

void TParams::AssignValues(const TParams& ASource)
{
    for (const auto& source : ASource.FItems) {
        // Values are matched by name, and parameters without a counterpart on either side are left
        // alone. The pointer comparison covers a list assigned to itself.
        TParam* target = FindParam(source->Name());
        if (target && target != source.get()) {
            target->SetDataType(source->DataType());
            target->SetValue(source->Value());
            // The bound mark goes last because SetValue may set it, and an unbound source has to
            // give an unbound target.
            target->SetBound(source->Bound());
        }
    }
}

void TParams::Assign(const TParams& ASource)
{
    // Without this test, assigning a list to itself would clear it before copying.
    if (&ASource == this)
        return;
    FItems.clear();
    for (const auto& source : ASource.FItems)
        AddParam().Assign(*source);
}

String TParams::ParseSQL(const String& ASQL, bool ADoCreate, std::vector<String>* ANames)
{
    // Replaces each named marker with ? and returns the new text. ANames gets one entry per marker
    // in order, repeats included, while the list gets one parameter per name regardless of case.
    // For "a=:x and b=:X" the result is "a=? and b=?", with two names and one parameter.
    if (ADoCreate)
        Clear();
    if (ANames)
        ANames->clear();
    String out;
    out.reserve(ASQL.size());
    const size_t n = ASQL.size();
    size_t i = 0;
    auto addName = [&](String AName) {
        // The parameter is created before the name is moved into ANames, which leaves AName
        // unusable.
        if (ADoCreate && IndexOf(AName) < 0)
            CreateParam(ftUnknown, AName, ptInput);
        if (ANames)
            ANames->push_back(std::move(AName));
        out.push_back(u'?');
    };
    while (i < n) {
        const char16_t c = ASQL[i];
        if (c == u'\'' || c == u'"') {
            // A quoted string or identifier, with doubled quotes inside, copied unchanged.
            size_t j = i + 1;
            while (j < n) {
                if (ASQL[j] == c) {
                    // A doubled quote doesn't end the literal, so in 'it''s :x' the colon is still
                    // inside it and makes no marker.
                    if (j + 1 < n && ASQL[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Steps past the closing quote; for an unterminated literal j is already n, and the
            // limit keeps it there.
            j = std::min(j + 1, n);
            out.append(ASQL, i, j - i);
            i = j;
        } else if (c == u'-' && i + 1 < n && ASQL[i + 1] == u'-') {
            size_t j = i;
            // Stops before the line break, which the last branch then copies as an ordinary
            // character.
            while (j < n && ASQL[j] != u'\n' && ASQL[j] != u'\r')
                ++j;
            out.append(ASQL, i, j - i);
            i = j;
        } else if (c == u'/' && i + 1 < n && ASQL[i + 1] == u'*') {
            const size_t end = ASQL.find(u"*/", i + 2);
            const size_t j = end == String::npos ? n : end + 2;
            out.append(ASQL, i, j - i);
            i = j;
        } else if (c == u':' && i + 1 < n && ASQL[i + 1] == u':') {
            // Both colons are consumed together; otherwise the second one in x::int would begin a
            // marker named int.
            out.append(u"::");
            i += 2;
        } else if (c == u':' && i + 1 < n && ASQL[i + 1] == u'"') {
            size_t j = i + 2;
            String name;
            while (j < n) {
                if (ASQL[j] == u'"') {
                    if (j + 1 < n && ASQL[j + 1] == u'"') {
                        // A doubled quote stands for a single one in the name, so :"a""b" names
                        // the parameter a"b.
                        name.push_back(u'"');
                        j += 2;
                        continue;
                    }
                    break;
                }
                name.push_back(ASQL[j++]);
            }
            // With no closing quote or an empty name there is no marker, and the whole remaining
            // text is copied without looking for others.
            if (j >= n || name.empty()) {
                out.append(ASQL, i, n - i);
                i = n;
            } else {
                addName(std::move(name));
                i = j + 1;
            }
        } else if (c == u':' && i + 1 < n && IsNameChar(ASQL[i + 1])) {
            size_t j = i + 1;
            while (j < n && IsNameChar(ASQL[j]))
                ++j;
            // The name excludes the colon: for ":id," at position 0, j stops at 3 and two
            // characters are taken.
            addName(ASQL.substr(i + 1, j - i - 1));
            i = j;
        } else {
            // A colon that begins no marker, as in :=, also ends up here and is kept.
            out.push_back(c);
            ++i;
        }
    }
    return out;
}
