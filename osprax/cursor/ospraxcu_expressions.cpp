// ISAM table cursor: expression fields, the calculated columns of a logical record, computed from the physical
// fields of the same record buffer through the expression evaluator.
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

// Evaluates the token tree of each expression field against the record and writes the result back
// into the same buffer, in definition order. While ReadExpressionColumn has FCalculatingFields set
// the call returns at once, so a field read made during an evaluation cannot start the calculation
// again.
void TOSPRAXCursor::CalculateExpressionFields(uint8_t* ARecordBuffer)
{
    if (!FHasExpressionFields || FCalculatingFields || ARecordBuffer == nullptr)
        return;
    const TOSPRAXColumnHandler reader = [this](const uint8_t* ARecord, TOSPRAXExprToken* AToken) {
        ReadExpressionColumn(ARecord, AToken);
    };
    for (const auto& definition : FFieldDefinitions) {
        const TOSPRAXFieldDefinition& field = *definition;
        if (!field.ExpressionField || field.ExpressionTokens == nullptr)
            continue;
        TOSPRAXExprToken* root = field.ExpressionTokens;
        EvaluateExpression(root, ARecordBuffer, uint32_t(FLocaleID), reader);
        // A BLOB has no room in the record: such a column stays blank.
        if (root->IsNull || root->Value() == nullptr || field.DataType == fdtBlob) {
            WriteFieldData(field, ARecordBuffer, false, true, nullptr);
            continue;
        }
        // The value in the field's own type and size (the buffer may be shorter than the field).
        TOSPRAXExprToken value;
        value.DataType = field.DataType;
        value.SubType = field.SubType;
        value.DataDecimals = field.DataDecimals;
        // A result of the field's type is taken over as it is. Any other is cast, and the target
        // size is set before the cast.
        if (root->DataType == field.DataType)
            value.CopyValue(*root);
        else {
            value.SetDataSize(field.DataSize);
            EvaluateCast(&value, root);
        }
        if (value.IsNull || value.Value() == nullptr) {
            WriteFieldData(field, ARecordBuffer, false, true, nullptr);
            continue;
        }
        // The buffer covers the larger of field and value plus one zero byte, so a field's worth
        // of bytes can be read even when the value is shorter: a field of 20 with a value of 5
        // gets 21 bytes.
        std::vector<uint8_t> bytes(std::max<size_t>(field.DataSize, size_t(value.DataSize())) + 1, 0);
        std::memcpy(bytes.data(), value.Value(), std::min<size_t>(bytes.size(), size_t(value.ValueBufferSize())));
        WriteFieldData(field, ARecordBuffer, false, true, bytes.data());
    }
}

// Loads one physical column into the token: type and NULL state first, then the value by kind
// (BLOB, plain string, everything else). A NULL BLOB is never opened.
void TOSPRAXCursor::ReadExpressionColumn(const uint8_t* ARecordBuffer, TOSPRAXExprToken* AToken)
{
    if (FCalculatingFields)
        return;
    // The flag is cleared on every way out, exceptions included. Left set, it would silence all
    // later calculations and column reads of this cursor.
    struct TCalculating {
        bool& Flag;
        explicit TCalculating(bool& AFlag) : Flag(AFlag) { Flag = true; }
        ~TCalculating() { Flag = false; }
    } calculating(FCalculatingFields);
    const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(AToken->FieldNumber);
    if (field == nullptr)
        RaiseOutOfRange(AToken->FieldName);
    bool blank = true;
    ReadFieldData(*field, ARecordBuffer, blank, nullptr);
    AToken->DataType = field->DataType;
    AToken->SubType = field->SubType;
    AToken->DataDecimals = field->DataDecimals;
    AToken->IsNull = blank;
    const bool memo = field->DataType == fdtBlob && field->SubType == fstMemo;
    if (field->DataType == fdtBlob) {
        if (blank) {
            AToken->SetDataSize(memo ? 1 : 0);
            return;
        }
        // The value is opened on a copy of the record: the caller's buffer is left as it is.
        std::vector<uint8_t> record(ARecordBuffer, ARecordBuffer + PhysicalRecordSize());
        int32_t size = 0;
        OpenBlob(field->FieldNum, record.data(), TOSPRAXBlobBuffer::omRead, true, true, size);
        try {
            // The limit counts the terminator a memo gets, so 100 bytes of memo need 101. The sum
            // is made in 64 bits so that a size near the int32 limit cannot wrap.
            if (int64_t(size) + (memo ? 1 : 0) > MaxExprValueSize())
                RaiseCursorError(OSPRAX_INVALIDBLOBLEN);
            AToken->SetDataSize(size + (memo ? 1 : 0));
            int32_t actual = 0;
            if (size > 0)
                GetBlob(field->FieldNum, record.data(), 0, AToken->Value(), size, actual, true);
            if (memo)
                AToken->Value()[size] = 0;
        } catch (...) {
            // The BLOB is released on the error path too, through the same record copy it was
            // opened on.
            FreeBlob(field->FieldNum, record.data(), true, true);
            throw;
        }
        FreeBlob(field->FieldNum, record.data(), true, true);
        return;
    }
    const uint8_t* value = ARecordBuffer + field->Offset + 1;
    // A string that fills its field may have no terminator, so the search stops at DataSize. "ABC"
    // in a 20-byte field gives a token of 4 bytes, terminator included.
    if (field->DataType == fdtString && field->SubType != fstWideChar) {
        const size_t length = strnlen(reinterpret_cast<const char*>(value), field->DataSize);
        AToken->SetDataSize(int32_t(length) + 1);
        std::memcpy(AToken->Value(), value, length);
        AToken->Value()[length] = 0;
        return;
    }
    AToken->SetDataSize(field->DataSize);
    ReadFieldData(*field, ARecordBuffer, blank, AToken->Value());
}

} // namespace osprax
