// Compile helpers: base-type names and codes, expected-type texts, operation texts, compile-time value comparison.
#include "language/syntax/cvncompilehelpers.h"

#include "vm/cvninstance.h"

// Translates base types and operations into the texts and numeric codes used elsewhere, and
// compares two values known at compile time. The functions keep no state and do not depend on each
// other. An input without an entry raises no error but gives an empty text, itNone, 0 or false, so
// a new base type or operation has to be added to each switch or table that should know it.
String BaseTypeName(TCVNBaseType ABaseType)
{
    switch (ABaseType) {
    case btInteger: return u"Integer";
    case btDouble: return u"Double";
    case btString: return u"String";
    case btChar: return u"Char";
    case btBoolean: return u"Boolean";
    case btDateTime: return u"DateTime";
    case btVariant: return u"Variant";
    case btArray: return u"Array";
    case btMethod: return u"TMethod";
    case btNil: return u"nil";
    // Enumerations, classes, instances, routines and external methods have no fixed name here and
    // give an empty text.
    default: return {};
    }
}

// Turns a set of types into a phrase for messages. The words follow the order of the table, not of
// the set; a type missing from the table, such as btNil, is left out silently.
String ExpectedTypesText(TCVNBaseTypes ATypes)
{
    static constexpr struct {
        TCVNBaseType Type;
        const char16_t* Word;
    } Words[] = {{btString, u"string"},
                 {btChar, u"character"},
                 {btBoolean, u"boolean"},
                 {btInteger, u"integer"},
                 {btDouble, u"double"},
                 {btDateTime, u"date/time"},
                 {btEnum, u"enumeration"},
                 {btVariant, u"variant"},
                 {btArray, u"array"},
                 {btInstance, u"class instance"},
                 {btExtInstance, u"external class instance"},
                 {btClass, u"class type"},
                 {btExtClass, u"external class type"},
                 {btMethod, u"method"},
                 {btExtMethod, u"external method"},
                 {btRoutine, u"function/procedure"}};
    TStringArray words;
    for (const auto& entry : Words)
        if (BaseTypeIn(entry.Type, ATypes))
            words.emplace_back(entry.Word);
    String result;
    for (size_t i = 0; i < words.size(); ++i) {
        // One word stands alone, two give "integer or double", three give "string, integer, or
        // double": the comma before "or" appears only from three words on.
        if (i > 0)
            result += i + 1 < words.size() ? u", " : words.size() == 2 ? u" or " : u", or ";
        result += words[i];
    }
    return result;
}

int32_t BaseTypeToValueType(TCVNBaseType ABaseType)
{
    switch (ABaseType) {
    case btInteger:
    case btDateTime:
    // Dates and enumerations share the integer's value type, so the code returned here cannot be
    // turned back into the base type.
    case btEnum: return itInteger;
    case btDouble: return itDouble;
    case btString: return itString;
    case btChar: return itChar;
    case btBoolean: return itBoolean;
    case btVariant: return itVariant;
    case btArray: return itArray;
    case btInstance: return itInstance;
    case btExtInstance: return itExtInstance;
    case btClass: return itClass;
    case btExtClass: return itExtClass;
    case btMethod: return itMethod;
    case btExtMethod: return itExtMethod;
    case btRoutine: return itRoutine;
    default: return itNone;
    }
}

// Unlike BaseTypeToValueType, this keeps integer, date/time and enumeration apart as 8, 5 and 7.
// ASecondForm matters only for instances, which give 4 with it and 3 without; types without a code
// give 0.
int32_t BaseTypeToPropertyType(TCVNBaseType ABaseType, bool ASecondForm)
{
    switch (ABaseType) {
    case btBoolean: return 1;
    case btChar: return 2;
    case btInstance:
    case btExtInstance: return ASecondForm ? 4 : 3;
    case btDateTime: return 5;
    case btDouble: return 6;
    case btEnum: return 7;
    case btInteger: return 8;
    case btMethod:
    case btExtMethod: return 9;
    case btString: return 10;
    default: return 0;
    }
}

void InstanceValueToInstance(const TCVNInstanceValue* AInstanceValue, TCVNInstance& AInstance)
{
    // A null pointer gives a default-constructed instance; otherwise only handle and version are
    // copied.
    AInstance = AInstanceValue ? TCVNInstance{AInstanceValue->Handle(), AInstanceValue->Version()} : TCVNInstance{};
}

// A false result means that equality was not established, not that the values differ: it also
// covers types without a case and values that cannot be read as ABaseType.
bool ValuesEqual(TCVNBaseType ABaseType, const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    try {
        switch (ABaseType) {
        case btInteger:
        case btDateTime:
        case btEnum: return AValue1.GetAsInteger() == AValue2.GetAsInteger();
        // Compared exactly, without tolerance: 0.1 + 0.2 does not equal 0.3, and NaN does not
        // equal itself.
        case btDouble: return AValue1.GetAsDouble() == AValue2.GetAsDouble();
        case btString: return AValue1.GetAsString() == AValue2.GetAsString();
        case btChar: return AValue1.GetAsChar() == AValue2.GetAsChar();
        case btBoolean: return AValue1.GetAsBoolean() == AValue2.GetAsBoolean();
        // Arrays are equal only if both values refer to the same array object; equal elements in
        // two arrays are not enough.
        case btArray: return &AValue1.GetAsArray() == &AValue2.GetAsArray();
        case btInstance: return AValue1.GetAsInstance() == AValue2.GetAsInstance();
        case btExtInstance: return AValue1.GetAsExtInstance() == AValue2.GetAsExtInstance();
        case btClass: return AValue1.GetAsClass() == AValue2.GetAsClass();
        case btExtClass: return AValue1.GetAsExtClass() == AValue2.GetAsExtClass();
        case btRoutine: return AValue1.GetAsRoutine() == AValue2.GetAsRoutine();
        case btMethod: {
            const TCVNMethod a = AValue1.GetAsMethod(), b = AValue2.GetAsMethod();
            // Both parts must agree, so the same routine with a different second word is another
            // method.
            return a.ARoutine == b.ARoutine && a.SecondWord() == b.SecondWord();
        }
        case btExtMethod: return AValue1.GetAsExtMethod() == AValue2.GetAsExtMethod();
        // Variants and nil end here, so even a variant compared with itself gives false.
        default: return false;
        }
    } catch (const std::exception&) {
        // A getter that throws makes the values unequal instead of ending the compilation.
        return false;
    }
}

// The blanks belong to the text, so operands can be joined directly: "a" and "b" with eoSUB give
// "a - b", while eoNEG before "a" gives "-a". The word "not" carries only a trailing blank.
String OperationText(TCVNExprOperation AOperation)
{
    switch (AOperation) {
    case eoNOT: return u"not ";
    case eoPOS: return u"+";
    case eoNEG: return u"-";
    case eoADD: return u" + ";
    case eoSUB: return u" - ";
    case eoMUL: return u" * ";
    case eoDIV: return u" / ";
    case eoINTDIV: return u" div ";
    case eoMOD: return u" mod ";
    case eoAND: return u" and ";
    case eoOR: return u" or ";
    case eoEQ: return u" = ";
    case eoNE: return u" <> ";
    case eoGE: return u" >= ";
    case eoGT: return u" > ";
    case eoLE: return u" <= ";
    case eoLT: return u" < ";
    case eoSHL: return u" shl ";
    case eoSHR: return u" shr ";
    case eoXOR: return u" xor ";
    default: return {};
    }
}
