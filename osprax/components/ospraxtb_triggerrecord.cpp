// ISAM dataset components, the trigger record: the single-record dataset over the engine's record buffers.
#include "osprax/components/ospraxtb_triggerrecord.h"

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_dataset.h"
#include "osprax/components/ospraxtb_defs.h"

namespace osprax {

TOSPRAXRecordDataSet::~TOSPRAXRecordDataSet()
{
    // Close has to run here, while a virtual call still reaches this class's InternalClose; in the
    // base destructor that override is gone. An exception must not leave a destructor, as that
    // would end the program, so it goes to HandleException.
    try {
        Close();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

// The pointers are kept, not owned or copied, so cursor and buffers must stay valid until the next
// binding or the close. Each call opens the dataset anew, for the same cursor too.
void TOSPRAXRecordDataSet::SetRecordBuffers(TOSPRAXCursor* ACursor, int32_t ARecordNumber, uint8_t* ARecordBuffer,
                                            uint8_t* AOldRecordBuffer, bool APhysicalFields)
{
    // The ring's buffers are the engine's buffer of the last binding: the dataset opens again on the new ones.
    if (Active())
        Close();
    FCursor = ACursor;
    FPhysicalFields = APhysicalFields;
    FRecordNumber = ARecordNumber;
    FRecordBuffer = ARecordBuffer;
    FOldRecordBuffer = AOldRecordBuffer;
    // Must come last: opening builds the field definitions from FCursor and FPhysicalFields set
    // above.
    Open();
}

// The same field number can mean different columns in the table and in the cursor's list, so the
// lookup must follow the numbering the definitions were built with. Callers check the result for
// null.
const TOSPRAXFieldDefinition* TOSPRAXRecordDataSet::Column(const TField* AField) const
{
    const auto fieldNo = static_cast<uint16_t>(AField->FieldNo());
    return FPhysicalFields ? FCursor->GetPhysicalFieldDefinition(fieldNo) : FCursor->GetFieldDefinition(fieldNo);
}

void TOSPRAXRecordDataSet::InternalInitFieldDefs()
{
    FieldDefs().Clear();
    const uint16_t count = FPhysicalFields ? FCursor->PhysicalFieldCount() : FCursor->FieldCount();
    // The loop counter becomes the field number, which Column later uses for its lookup. Skipped
    // fields therefore leave gaps: with field 2 hidden, fields 1 and 3 keep the numbers 1 and 3.
    for (uint16_t i = 1; i <= count; ++i) {
        const TOSPRAXFieldDefinition* definition =
            FPhysicalFields ? FCursor->GetPhysicalFieldDefinition(i) : FCursor->GetFieldDefinition(i);
        if (!definition || definition->Hidden)
            continue;
        const TOSPRAXFieldDefValues values = ReadFieldDefinition(*definition);
        if (values.DataType == ftUnknown)
            continue;
        // An auto-increment field is not marked as required even when its definition says so,
        // which lets it stay empty in a new record.
        FieldDefs()
            .Add(values.Name, values.DataType, values.Size, values.Required && values.DataType != ftAutoInc)
            .SetFieldNo(i);
    }
}

void TOSPRAXRecordDataSet::InternalOpen()
{
    // Clearing the flag makes Update build the definitions again. Those of the last binding may
    // belong to another cursor.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    // 0 stands before the single record, 1 on it and 2 behind it.
    FPosition = 0;
}

void TOSPRAXRecordDataSet::InternalClose()
{
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
}

// The buffer argument is ignored, since the ring's buffers are the engine's own and there is
// nothing to copy. From position 0, gmNext gives grOK at 1 and then grEOF at 2; gmPrior from there
// gives grOK at 1 and then grBOF at 0.
TGetResult TOSPRAXRecordDataSet::GetRecord(TRecordBuffer, TGetMode AGetMode, bool)
{
    if (!FCursor)
        return grError;
    switch (AGetMode) {
    case gmCurrent:
        return FPosition == 1 ? grOK : (FPosition < 1 ? grBOF : grEOF);
    case gmNext:
        ++FPosition;
        return FPosition <= 1 ? grOK : grEOF;
    case gmPrior:
        --FPosition;
        return FPosition < 1 ? grBOF : grOK;
    }
    return grError;
}

TRecordBuffer TOSPRAXRecordDataSet::GetActiveRecordBuffer()
{
    return State() == dsOldValue ? FOldRecordBuffer : FRecordBuffer;
}

bool TOSPRAXRecordDataSet::GetFieldData(TField* AField, void* ABuffer)
{
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (!buffer || !FCursor || AField->FieldNo() < 1)
        return false;
    const TOSPRAXFieldDefinition* column = Column(AField);
    return column && ReadEngineField(*FCursor, FPhysicalFields, *column, AField, buffer, ABuffer);
}

void TOSPRAXRecordDataSet::SetFieldData(TField* AField, const void* ABuffer)
{
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey)
        return;
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (!buffer || !FCursor || AField->FieldNo() < 1)
        return;
    const TOSPRAXFieldDefinition* column = Column(AField);
    if (!column)
        return;
    WriteEngineField(*FCursor, FPhysicalFields, *column, AField, buffer, ABuffer);
    // Sent after the write, so that whoever reacts to the change reads the new value.
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(AField));
}

std::unique_ptr<TPlatformStream> TOSPRAXRecordDataSet::CreateBlobStream(TField* AField, TBlobStreamMode AMode)
{
    return std::make_unique<TOSPRAXBlobStream>(AField, AMode);
}

int32_t TOSPRAXRecordDataSet::RecordID() const
{
    return FRecordBuffer ? TOSPRAXCursor::GetRecordID(FRecordBuffer) : 0;
}

String TOSPRAXRecordDataSet::RecordHash() const { return FRecordBuffer ? RecordHashText(FRecordBuffer) : String(); }

uint16_t TOSPRAXRecordDataSet::RecordSize() const { return FCursor ? FCursor->RecordSize() : 0; }

void TOSPRAXTriggerRecord::EndEdit()
{
    if (!GetEditing())
        return;
    if (Modified())
        FRecordDataSet->Post();
    else
        FRecordDataSet->Cancel();
}

} // namespace osprax
