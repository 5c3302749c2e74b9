// Dataset JSON: column type ids, value conversions for parameters and fields, and the columns, rows and BLOB value of
// a dataset.
#include "dbaccess/cvndatasetjson.h"

#include "foundation/cvntime.h"
#include "net/cvnhttpcommon.h"

namespace {

// Translates between dataset fields, parameters, run-time values and JSON, with the field type
// choosing the form in each direction. The small predicates sort field types into families, and
// the conversions test those families in turn, so moving a type to another family changes its
// column id, its parsing and its output together. Dates travel as milliseconds; types with both
// date and time are also shifted between local time and UTC on request, inward by ValueToVariant
// and TextToVariant and outward by OutgoingMilliseconds. The writers at the end build the columns
// and rows from these pieces.
bool IsTimeStampFieldType(TFieldType AType) { return AType == ftDateTime || AType == ftTimeStamp; }
bool IsDateOrTimeFieldType(TFieldType AType) { return AType == ftDate || AType == ftTime; }

bool IsColumnFloatFieldType(TFieldType AType)
{
    return AType == ftFloat || AType == ftCurrency || AType == ftBCD || AType == ftFMTBcd;
}

bool IsMemoColumnFieldType(TFieldType AType) { return AType == ftMemo || AType == ftWideMemo; }

int64_t ParseInt64(std::u16string_view AText)
{
    // Unlike the Boolean and float parsing in TextToVariant, which gives Null for bad text, a bad
    // integer raises, and so does a bad date, which arrives as a millisecond count.
    int64_t value = 0;
    if (!TryParseInteger(AText, value))
        throw EConvertError(FormatMessageParams(u"'%s' is not a valid integer value", {String(AText)}));
    return value;
}

// Milliseconds of a date-time value as the dataset JSON carries them.
int64_t OutgoingMilliseconds(TFieldType AType, double ADateTime, bool ALocalize)
{
    const int64_t milliseconds = DateTimeToMilliseconds(ADateTime);
    // Plain dates and plain times are left unshifted: at two hours ahead of UTC, midnight of a
    // date would become 22:00 of the day before. A date-time of 14:00 there goes out as 12:00.
    return ALocalize && IsTimeStampFieldType(AType) ? LocalToUTCMilliseconds(milliseconds) : milliseconds;
}

// A field found by a key parameter name: the name as it is, else with "_" as blanks (the parameter names of
// generated commands stand for column names with blanks).
TField* FindKeyField(TDataSet& ADataSet, const String& AName)
{
    // The exact name goes first, so a column really called "Order_ID" is found as itself.
    // Otherwise "Order_ID" is tried as "Order ID", with each underscore replaced; when neither
    // form matches, the result is null.
    if (TField* field = ADataSet.FindField(AName))
        return field;
    String blanks = AName;
    for (char16_t& c : blanks)
        if (c == u'_')
            c = u' ';
    return ADataSet.FindField(blanks);
}

} // namespace

bool IsBinaryBlobFieldType(TFieldType AType)
{
    // A kind listed here is left out of the value conversions, which give Null or "null" for it.
    // Its content moves through parameter streams, load URLs and GetBlobValue instead.
    switch (AType) {
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        return true;
    default:
        return false;
    }
}

bool IsColumnStringFieldType(TFieldType AType)
{
    // ftBytes and ftVarBytes count as strings here, not as BLOBs, so their values are written
    // inline and their columns report a length.
    switch (AType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftFixedWideChar:
        return true;
    default:
        return false;
    }
}

TCVNColumnType FieldTypeToColumnType(TFieldType AType, bool AClob)
{
    // The string and memo families are settled before the switch, and BLOB kinds are recognised in
    // its default branch. So ftMemo gives 1 without AClob and 9 with it, ftFMTBcd gives 4, and a
    // type that no family claims gives 0.
    if (IsColumnStringFieldType(AType))
        return ctString;
    if (IsMemoColumnFieldType(AType))
        return AClob ? ctMemo : ctString;
    switch (AType) {
    case ftBoolean:
        return ctBoolean;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        return ctInteger;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return ctFloat;
    case ftDate:
        return ctDate;
    case ftTime:
        return ctTime;
    case ftDateTime:
    case ftTimeStamp:
        return ctDateTime;
    default:
        return IsBinaryBlobFieldType(AType) ? ctBlob : ctOther;
    }
}

Variant ValueToVariant(TFieldType AType, const TCVNValue& AValue, bool ALocalize)
{
    // Tested before the type so that an undefined value becomes Null instead of being converted to
    // a zero or an empty text.
    if (AValue.IsUndefined())
        return Variant::Null();
    if (IsIntegerFieldType(AType))
        return Variant(static_cast<long long>(AValue.GetAsInteger()));
    if (AType == ftBoolean)
        return Variant(AValue.GetAsBoolean());
    if (IsColumnFloatFieldType(AType))
        return Variant(AValue.GetAsDouble());
    if (IsDateOrTimeFieldType(AType))
        return Variant::FromMilliseconds(AValue.GetAsInteger());
    if (IsTimeStampFieldType(AType)) {
        const int64_t milliseconds = AValue.GetAsInteger();
        // Incoming date-times are UTC and the database side holds local time, which is the reverse
        // of OutgoingMilliseconds.
        return Variant::FromMilliseconds(ALocalize ? UTCToLocalMilliseconds(milliseconds) : milliseconds);
    }
    // A BLOB cannot be bound as a plain value; SetParametersFromRow passes such columns to
    // SetParameterStream.
    if (IsBinaryBlobFieldType(AType))
        return Variant::Null();
    // Strings, memos and unlisted types take the value's own kind: the integer 5 for an ftString
    // parameter is bound as an Int64, not as the text "5".
    switch (AValue.GetType()) {
    case evtBoolean:
        return Variant(AValue.GetAsBoolean());
    case evtChar:
        return Variant(String(1, AValue.GetAsChar()));
    case evtDouble:
        return Variant(AValue.GetAsDouble());
    case evtInteger:
        return Variant(static_cast<long long>(AValue.GetAsInteger()));
    case evtString:
        return Variant(AValue.GetStringValue());
    default:
        return Variant::Null();
    }
}

Variant TextToVariant(TFieldType AType, std::u16string_view AText, bool ALocalize, bool ANullText)
{
    // This must come before the type tests, because ParseInt64 would raise on "null" for an
    // integer or date parameter.
    if (ANullText && SameText(AText, u"null"))
        return Variant::Null();
    // Parsing accepts the full 64-bit range and FieldTypeVariant then applies the range of the
    // kind: 70000 parses, but is refused for ftSmallint.
    if (IsIntegerFieldType(AType))
        return FieldTypeVariant(AType, Variant(static_cast<long long>(ParseInt64(AText))));
    switch (AType) {
    case ftBoolean: {
        bool value = false;
        return TryParseBoolean(AText, value) ? Variant(value) : Variant::Null();
    }
    case ftFloat:
    case ftCurrency: {
        double value = 0;
        return TryParseFloat(AText, value) ? Variant(value) : Variant::Null();
    }
    case ftBCD: {
        Currency value{};
        return TryParseCurrency(AText, value) ? Variant(value) : Variant::Null();
    }
    case ftFMTBcd: {
        // Kept as its decimal text: a currency would cut the digits after the fourth decimal place.
        TBcd bcd;
        return TryStrToBcd(AText, bcd) ? Variant(BcdToStr(bcd)) : Variant::Null();
    }
    case ftDate:
    case ftTime:
        // The text is a millisecond count, not a formatted date: "86400000" stands for 2 January
        // 1970.
        return Variant::FromMilliseconds(ParseInt64(AText));
    case ftDateTime:
    case ftTimeStamp: {
        const int64_t milliseconds = ParseInt64(AText);
        return Variant::FromMilliseconds(ALocalize ? UTCToLocalMilliseconds(milliseconds) : milliseconds);
    }
    default:
        if (IsBinaryBlobFieldType(AType))
            return Variant::Null();
        return Variant(String(AText));
    }
}

String VariantToText(TFieldType AType, const Variant& AValue, bool ALocalize)
{
    // Null is settled first, so the conversions below work on a real value. The word "null" is
    // also what TextToVariant reads back as Null when ANullText is set.
    if (AValue.IsClear() || IsBinaryBlobFieldType(AType))
        return u"null";
    if (AType == ftBoolean)
        return BooleanToStr(AValue.AsBoolean());
    if (IsColumnFloatFieldType(AType))
        return FloatToInvariantStr(AValue.AsDouble());
    if (IsDateOrTimeFieldType(AType) || IsTimeStampFieldType(AType))
        return IntToStr(OutgoingMilliseconds(AType, AValue.AsDateTime(), ALocalize));
    return AValue.AsString();
}

String FieldToText(const TField& AField, bool ALocalize)
{
    const TFieldType type = AField.DataType();
    if (AField.IsNull() || IsBinaryBlobFieldType(type))
        return u"null";
    if (type == ftBoolean)
        return BooleanToStr(AField.AsBoolean());
    if (IsColumnFloatFieldType(type))
        return FloatToInvariantStr(AField.AsFloat());
    if (IsDateOrTimeFieldType(type) || IsTimeStampFieldType(type))
        return IntToStr(OutgoingMilliseconds(type, AField.AsDateTime(), ALocalize));
    return AField.AsString();
}

void WriteVariantProperty(std::u16string_view AName, TFieldType AType, const Variant& AValue, bool ALocalize,
                          TCVNJSONWriter& AWriter)
{
    // The property is written in each case, as null if need be, so the reader can rely on an
    // output parameter's name being present.
    if (AValue.IsClear()) {
        AWriter.NullProperty(AName);
    } else if (IsColumnStringFieldType(AType) || IsMemoColumnFieldType(AType)) {
        AWriter.StringProperty(AName, AValue.AsString());
    } else if (IsIntegerFieldType(AType)) {
        AWriter.IntegerProperty(AName, AValue.AsInt64());
    } else if (AType == ftBoolean) {
        AWriter.BooleanProperty(AName, AValue.AsBoolean());
    } else if (IsColumnFloatFieldType(AType)) {
        AWriter.FloatProperty(AName, AValue.AsDouble());
    } else if (IsDateOrTimeFieldType(AType) || IsTimeStampFieldType(AType)) {
        AWriter.IntegerProperty(AName, OutgoingMilliseconds(AType, AValue.AsDateTime(), ALocalize));
    } else {
        AWriter.NullProperty(AName);
    }
}

String BlobLoadURL(TDataSet& ADataSet, int AFieldIndex, const TStringArray& AKeyParameterNames)
{
    String url = u"?column=" + EncodeURLComponent(ADataSet.Fields()[AFieldIndex].FieldName());
    for (const String& name : AKeyParameterNames) {
        // Key names are parameter names, while the URL carries the name of the field found. With
        // the key parameter "Order_ID" and a column "Order ID" holding 7, the URL for "Photo" is
        // "?column=Photo&Order%20ID=7".
        const TField* field = FindKeyField(ADataSet, name);
        if (field == nullptr)
            continue;
        // A null key value goes out as the text "null", which SetParametersFromRequest turns back
        // into Null when the URL is requested.
        url += u"&" + EncodeURLComponent(field->FieldName()) + u"=" + EncodeURLComponent(FieldToText(*field, false));
    }
    return url;
}

void WriteFieldProperty(TDataSet& ADataSet, int AFieldIndex, const std::optional<TStringArray>* AKeyParameterNames,
                        bool ALocalize, TCVNJSONWriter& AWriter)
{
    const TField& field = ADataSet.Fields()[AFieldIndex];
    const String& name = field.FieldName();
    const TFieldType type = field.DataType();
    // Checked before the BLOB branch, so a null BLOB is written as null and gets no URL. The
    // client can thus tell it from a BLOB with content without loading it.
    if (field.IsNull()) {
        AWriter.NullProperty(name);
        return;
    }
    if (IsBinaryBlobFieldType(type)) {
        // A BLOB that holds a value travels by its load URL.
        const bool hasURL = AKeyParameterNames != nullptr && AKeyParameterNames->has_value();
        // The pointer is null when the caller has no entry for the column, and the optional is
        // empty when the column has no "Select" command of its own. Both give an empty string.
        AWriter.StringProperty(name, hasURL ? BlobLoadURL(ADataSet, AFieldIndex, **AKeyParameterNames) : String());
        return;
    }
    if (IsColumnStringFieldType(type) || IsMemoColumnFieldType(type)) {
        AWriter.StringProperty(name, field.AsString());
        return;
    }
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
        AWriter.IntegerProperty(name, field.AsInteger());
        break;
    case ftLargeint:
    case ftLongWord:
        // An unsigned 32-bit value above 2147483647 stays positive.
        AWriter.IntegerProperty(name, field.AsLargeInt());
        break;
    case ftBoolean:
        AWriter.BooleanProperty(name, field.AsBoolean());
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        AWriter.FloatProperty(name, field.AsFloat());
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        AWriter.DateTimeProperty(name, OutgoingMilliseconds(type, field.AsDateTime(), ALocalize));
        break;
    default:
        AWriter.NullProperty(name);
        break;
    }
}

void WriteDataSetColumns(TDataSet& ADataSet, TCVNJSONWriter& AWriter, bool AClob)
{
    AWriter.BeginObject();
    AWriter.ArrayProperty(u"Columns");
    AWriter.BeginArray();
    for (int i = 0; i < ADataSet.FieldCount(); ++i) {
        const TField& field = ADataSet.Fields()[i];
        const TFieldType type = field.DataType();
        if (i > 0)
            AWriter.Separator();
        AWriter.BeginObject();
        AWriter.StringProperty(u"Name", field.FieldName());
        AWriter.IntegerProperty(u"Type", FieldTypeToColumnType(type, AClob));
        // "Length" and "Scale" are both present for each column, null where they do not apply.
        // They share field.Size(), which for the BCD kinds is the number of decimal places.
        if (IsColumnStringFieldType(type))
            AWriter.IntegerProperty(u"Length", field.Size());
        else
            AWriter.NullProperty(u"Length");
        if (type == ftBCD || type == ftFMTBcd)
            AWriter.IntegerProperty(u"Scale", field.Size());
        else
            AWriter.NullProperty(u"Scale");
        AWriter.EndObject();
    }
    AWriter.EndArray();
    AWriter.EndObject();
}

void WriteDataSetRows(TDataSet& ADataSet, TCVNJSONWriter& AWriter, const TCVNColumnParameterNames& AColumnParameterNames,
                      bool ALocalize)
{
    AWriter.BeginObject();
    AWriter.ArrayProperty(u"Rows");
    AWriter.BeginArray();
    ADataSet.First();
    // An empty dataset skips the loop and yields an empty "Rows" array.
    while (!ADataSet.Eof()) {
        AWriter.BeginObject();
        for (int i = 0; i < ADataSet.FieldCount(); ++i) {
            const auto index = static_cast<size_t>(i);
            // The name list may be empty or shorter than the field list; a field beyond its end
            // gets a null pointer and so no load URL.
            WriteFieldProperty(ADataSet, i, index < AColumnParameterNames.size() ? &AColumnParameterNames[index] : nullptr,
                               ALocalize, AWriter);
        }
        AWriter.EndObject();
        ADataSet.Next();
        // The separator can be decided only after moving on, since the number of records is not
        // known beforehand; this keeps a comma from following the last record.
        if (!ADataSet.Eof())
            AWriter.Separator();
    }
    AWriter.EndArray();
    AWriter.EndObject();
}

void GetBlobValue(TDataSet& ADataSet, std::u16string_view AColumnName, String& AContentType, TBytes& ABytes)
{
    // Both results are reset first, so nothing from an earlier call survives when a field is
    // missing.
    AContentType = String(DefaultBlobContentType);
    ABytes.clear();
    // For the column "Photo" the content type is looked up in "Photo_ContentType"; a null or empty
    // value there keeps the default.
    if (const TField* contentType = ADataSet.FindField(String(AColumnName) + u"_ContentType")) {
        if (!contentType->IsNull() && !contentType->AsString().empty())
            AContentType = contentType->AsString();
    }
    if (const TField* field = ADataSet.FindField(AColumnName))
        ABytes = field->AsBytes();
}
