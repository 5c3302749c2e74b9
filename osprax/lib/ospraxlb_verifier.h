// Private to the expression verifier's two files: the type sets of the checks and small helpers of the walk.
#pragma once

#include "osprax/lib/ospraxlb_eval.h"

namespace osprax::verifier {

struct TTypeSets {
    TOSPRAXTypeSet AnyTypes, AnySubTypes;
    TOSPRAXTypeSet OrderedTypes, OrderedSubTypes;
    TOSPRAXTypeSet AddableTypes, AddableSubTypes;
    TOSPRAXTypeSet SubtractableTypes, SubtractableSubTypes;
    TOSPRAXTypeSet NumericTypes, NumericSubTypes;
    TOSPRAXTypeSet IntegerTypes, IntegerSubTypes;
    TOSPRAXTypeSet NumericOrBooleanTypes, NumericOrBooleanSubTypes;
    TOSPRAXTypeSet BooleanLikeTypes, BooleanLikeSubTypes;
    TOSPRAXTypeSet BooleanTypes, BooleanSubTypes;
    TOSPRAXTypeSet StringTypes, StringSubTypes;
    TOSPRAXTypeSet StringOrMemoTypes, StringOrMemoSubTypes;
    TOSPRAXTypeSet MemoTypes, MemoSubTypes;
    TOSPRAXTypeSet BlobTypes, BlobSubTypes;
    TOSPRAXTypeSet DateLikeTypes, DateLikeSubTypes;
    TOSPRAXTypeSet DateTimeTypes, DateTimeSubTypes;
    TOSPRAXTypeSet TimeTypes, TimeSubTypes;
    TOSPRAXTypeSet BytesTypes, BytesSubTypes;
    TOSPRAXTypeSet NoTypes;
    TOSPRAXTypeSet StringNumericDateTimeTypes, StringNumericDateTimeSubTypes;
    TOSPRAXTypeSet NumericDateTimeTypes, NumericDateTimeSubTypes;
};

const TTypeSets& Sets();
// smallint, integer, word, largeint; and with float and BCD.
bool IsIntegerType(uint8_t AType);
bool IsNumericType(uint8_t AType);
bool IsMemo(const TOSPRAXExprToken* AToken);
// DataType, SubType, DataSize and DataDecimals of AFrom.
void TakeAttributes(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AFrom);
// The result type, subtype and size, no decimals.
void SetResult(TOSPRAXExprToken* AToken, uint8_t ADataType, uint8_t ASubType, int32_t ADataSize);

} // namespace osprax::verifier
