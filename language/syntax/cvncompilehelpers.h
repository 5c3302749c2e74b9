// Compile helpers: the base types of the language and the texts and codes they map to (type names, expected-type
// lists, instruction value-type codes, property-type codes, operation texts), and the comparison of compile-time
// values.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "foundation/cvnstring.h"
#include "language/source/cvnidentifier.h"
#include "vm/cvninstruction.h"
#include "vm/cvnvalue.h"

class TCVNInstanceValue;

// The base type of every type declaration.
enum TCVNBaseType : uint8_t {
    btNone = 0,
    btInteger = 1,
    btDouble = 2,
    btString = 3,
    btChar = 4,
    btBoolean = 5,
    btDateTime = 6,
    btEnum = 7,
    btVariant = 8,
    btArray = 9,
    btInstance = 10,
    btExtInstance = 11,
    btClass = 12,
    btExtClass = 13,
    btMethod = 14,
    btExtMethod = 15,
    btRoutine = 16,
    btNil = 17,
};

// A set of base types: bit (1 << type).
using TCVNBaseTypes = uint32_t;

constexpr TCVNBaseTypes BaseTypeSet(std::initializer_list<TCVNBaseType> ATypes)
{
    TCVNBaseTypes set = 0;
    for (TCVNBaseType type : ATypes)
        set |= TCVNBaseTypes(1) << type;
    return set;
}

constexpr bool BaseTypeIn(TCVNBaseType AType, TCVNBaseTypes ATypes) { return (ATypes >> AType) & 1u; }

// "Integer", "Double", "String", "Char", "Boolean", "DateTime", "Variant", "Array", "TMethod", "nil"; empty for the
// other base types.
String BaseTypeName(TCVNBaseType ABaseType);
// The words of the types in a fixed order, joined by ", " with " or " (two) or ", or " (more) before the last.
String ExpectedTypesText(TCVNBaseTypes ATypes);
// The value-type axis of the instruction-selection tables (0 for none and nil).
int32_t BaseTypeToValueType(TCVNBaseType ABaseType);
// The property-type code of reflection (ASecondForm: the second form of instance types).
int32_t BaseTypeToPropertyType(TCVNBaseType ABaseType, bool ASecondForm);
// The instance's handle and version; both 0 for nil.
void InstanceValueToInstance(const TCVNInstanceValue* AInstanceValue, TCVNInstance& AInstance);
// Whether two compile-time values of an expression of the base type are equal; False when either cannot be read
// as that type, and always False for none, variants and nil.
bool ValuesEqual(TCVNBaseType ABaseType, const TCVNValue& AValue1, const TCVNValue& AValue2);
// The operator as an expression's text writes it ("not ", " + ", ...); empty for none and "is".
String OperationText(TCVNExprOperation AOperation);

// Sets a flag for the life of a scope and clears it on every way out (the guards of the compile and emission
// phases that walk units along their uses clauses).
class TCVNFlagGuard {
public:
    explicit TCVNFlagGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TCVNFlagGuard() { FFlag = false; }
    TCVNFlagGuard(const TCVNFlagGuard&) = delete;
    TCVNFlagGuard& operator=(const TCVNFlagGuard&) = delete;

private:
    bool& FFlag;
};
