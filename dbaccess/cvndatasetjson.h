// Dataset JSON: column type ids of field types, the value conversions between dataset fields and parameters on one
// side and JSON or request text and run-time values on the other, and the columns, rows and BLOB value of a dataset.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/cvnjson.h"
#include "foundation/cvnstring.h"
#include "platform/db.h"
#include "vm/cvnvalue.h"

// The "Type" of a column or parameter in the dataset JSON; row sets of server applications store the same ids.
enum TCVNColumnType : int32_t {
    ctOther = 0,
    ctString = 1,
    ctBoolean = 2,
    ctInteger = 3,
    ctFloat = 4,
    ctDate = 5,
    ctTime = 6,
    ctDateTime = 7,
    ctBlob = 8,
    ctMemo = 9,
};

// The JSON name of the client's row number inside a row object.
inline constexpr std::u16string_view RowIDPropertyName = u"CVNRowID";
// The content type of a BLOB value whose dataset holds none.
inline constexpr std::u16string_view DefaultBlobContentType = u"application/octet-stream";

// The binary kinds that the dataset JSON treats as BLOB values (type 8): ftBlob, ftGraphic, ftParadoxOle,
// ftDBaseOle, ftTypedBinary, ftOraBlob.
bool IsBinaryBlobFieldType(TFieldType AType);
// The string kinds of type 1 other than the memo kinds: ftString, ftBytes, ftVarBytes, ftFixedChar, ftWideString,
// ftGuid, ftFixedWideChar.
bool IsColumnStringFieldType(TFieldType AType);
// The column type id of a field type; AClob makes ftMemo and ftWideMemo type 9 instead of 1.
TCVNColumnType FieldTypeToColumnType(TFieldType AType, bool AClob);

// A run-time value as the Variant for a parameter of the field type: undefined gives Null; integer kinds Int64;
// ftBoolean a Boolean; float kinds a Double; ftDate and ftTime the value's milliseconds since 1970 as a date-time;
// ftDateTime and ftTimeStamp the same, moved from UTC to local time with ALocalize; BLOB kinds Null; any other
// type by the value's own kind (Boolean, Char as a one-character string, Double, Integer, String; else Null).
// A value that does not convert raises the value's conversion error.
Variant ValueToVariant(TFieldType AType, const TCVNValue& AValue, bool ALocalize);

// Request or JSON text as the Variant for a parameter of the field type. With ANullText, "null" in any letter case
// gives Null (the only null a request parameter can express); JSON passes false for its strings, which keeps the
// text "null" as text and gives Null only for a JSON null. Integer kinds: the text as a 64-bit integer, then
// checked against the kind's range (text that is no integer raises EConvertError, a value out of range the field
// range error); ftBoolean: Null when the text is no Boolean; ftFloat, ftCurrency: a Double, Null when invalid;
// ftBCD: a currency, Null when invalid; ftFMTBcd: the exact decimal text, Null when invalid; ftDate, ftTime: the
// text as Int64 milliseconds (EConvertError otherwise) as a date-time; ftDateTime, ftTimeStamp: the same, moved
// from UTC to local time with ALocalize; BLOB kinds: Null; any other type: the text as a string.
Variant TextToVariant(TFieldType AType, std::u16string_view AText, bool ALocalize, bool ANullText = true);

// A parameter's value as text for the "Row values" block of a row error: "null" for Null (and for BLOB kinds);
// "true"/"false"; floats in invariant form; ftDate and ftTime as milliseconds, ftDateTime and ftTimeStamp as
// milliseconds moved from local time to UTC with ALocalize; any other the Variant's text.
String VariantToText(TFieldType AType, const Variant& AValue, bool ALocalize);

// A field of the current record as text for the key values of a BLOB load URL, by the same rules.
String FieldToText(const TField& AField, bool ALocalize);

// An output parameter as a JSON property: null for Null; strings and memos as strings; integer kinds as integers;
// Booleans; floats; ftDate and ftTime as milliseconds; ftDateTime and ftTimeStamp as milliseconds moved from local
// time to UTC with ALocalize; any other type null.
void WriteVariantProperty(std::u16string_view AName, TFieldType AType, const Variant& AValue, bool ALocalize,
                          TCVNJSONWriter& AWriter);

// The key parameter names of each column of a Select result: for a column whose "Select" + column command exists,
// the parameter names of that command (normally the table's key columns); none otherwise.
using TCVNColumnParameterNames = std::vector<std::optional<TStringArray>>;

// The load URL query of the BLOB field at AFieldIndex in the current record: "?column=" + field name, then for
// each key parameter name "&" + field name + "=" + FieldToText of that field. A name is looked up as a field
// unchanged, else with every "_" replaced by a blank; a name that matches no field is left out. Names and values
// are percent-encoded, so a key value holding "&", "=", "#" or a blank keeps to its own parameter.
String BlobLoadURL(TDataSet& ADataSet, int AFieldIndex, const TStringArray& AKeyParameterNames);

// One field of the current record as a property: null for a null field; strings and memos as text; the integer
// kinds as integers (ftLongWord as its unsigned value); Booleans; floats; dates and times as milliseconds (local
// to UTC first for ftDateTime and ftTimeStamp with ALocalize) through the writer's date-time form; a BLOB field
// the load URL when its column has key parameter names (else the empty string); any other type null.
void WriteFieldProperty(TDataSet& ADataSet, int AFieldIndex, const std::optional<TStringArray>* AKeyParameterNames,
                        bool ALocalize, TCVNJSONWriter& AWriter);

// {"Columns": [{"Name", "Type", "Length", "Scale"} ...]} of the opened dataset's fields, in field order: "Length"
// the size of a string kind of type 1 other than the memo kinds, else null; "Scale" the size of ftBCD and
// ftFMTBcd, else null.
void WriteDataSetColumns(TDataSet& ADataSet, TCVNJSONWriter& AWriter, bool AClob);

// {"Rows": [{...} ...]}: one object per record from the first to the last, one property per field.
// AColumnParameterNames holds an entry per field (or is empty: no BLOB URLs).
void WriteDataSetRows(TDataSet& ADataSet, TCVNJSONWriter& AWriter, const TCVNColumnParameterNames& AColumnParameterNames,
                      bool ALocalize);

// The BLOB value of the current record: the bytes of the field AColumnName (none when the dataset lacks it or the
// record is null) and the content type in the field AColumnName + "_ContentType" (application/octet-stream when
// the dataset lacks that field or it is empty).
void GetBlobValue(TDataSet& ADataSet, std::u16string_view AColumnName, String& AContentType, TBytes& ABytes);
