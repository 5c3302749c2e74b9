// ISAM dataset components, the trigger record: the record the engine is inserting, updating or deleting, shown to
// trigger, error and cached-update handlers as a dataset of one record whose record buffer is the engine's own.
#pragma once

#include <cstdint>
#include <memory>

#include "osprax/components/ospraxtb_blobstream.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "platform/db.h"

namespace osprax {

// A dataset of exactly one record: the engine's record buffer (new values; the old ones in dsOldValue). Field writes
// go into that buffer at once, so a before-insert or before-update handler changes the record the engine writes;
// writes outside the editing states are ignored.
class TOSPRAXRecordDataSet : public TOSPRAXBaseDataSet {
public:
    TOSPRAXRecordDataSet() = default;
    ~TOSPRAXRecordDataSet() override;

    // Binds the engine's buffers (APhysicalFields: field numbers are the table's, not the cursor's list); the
    // dataset opens on the first binding and is refreshed on the next (reopened for another cursor).
    void SetRecordBuffers(TOSPRAXCursor* ACursor, int32_t ARecordNumber, uint8_t* ARecordBuffer,
                          uint8_t* AOldRecordBuffer, bool APhysicalFields);
    int32_t RecordID() const;
    // 32 upper-case hexadecimal digits.
    String RecordHash() const;
    uint16_t RecordSize() const;

    TOSPRAXCursor* Cursor() const override { return FCursor; }
    uint8_t* BlobRecordBuffer() override { return GetActiveRecordBuffer(); }
    bool BlobFieldModified(const TField*) const override { return false; }
    void SetBlobFieldModified(const TField*) override {}
    bool IsCursorDataSet() const override { return false; }

    bool GetFieldData(TField* AField, void* ABuffer) override;
    void SetFieldData(TField* AField, const void* ABuffer) override;
    std::unique_ptr<TPlatformStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode) override;
    int GetRecordCount() override { return 1; }
    int GetRecNo() override { return FRecordNumber; }

protected:
    bool IsCursorOpen() const override { return FCursor != nullptr; }
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    void InternalFirst() override { FPosition = 0; }
    void InternalLast() override { FPosition = 2; }
    void InternalSetToRecord(TRecordBuffer) override { FPosition = 1; }
    TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) override;
    // Every buffer of the ring is the engine's buffer; nothing is allocated or freed.
    TRecordBuffer AllocRecordBuffer() override { return FRecordBuffer; }
    void FreeRecordBuffer(TRecordBuffer& ABuffer) override { ABuffer = nullptr; }
    TRecordBuffer GetActiveRecordBuffer() override;
    bool GetCanModify() const override { return true; }
    void InternalInitRecord(TRecordBuffer) override {}
    void InternalPost() override {}
    void InternalRefresh() override {}

private:
    TOSPRAXCursor* FCursor = nullptr;
    bool FPhysicalFields = false;
    int32_t FPosition = 0;
    int32_t FRecordNumber = 0;
    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FOldRecordBuffer = nullptr;

    const TOSPRAXFieldDefinition* Column(const TField* AField) const;
};

class TOSPRAXTriggerRecord {
public:
    TOSPRAXTriggerRecord() : FRecordDataSet(std::make_unique<TOSPRAXRecordDataSet>()) {}

    TOSPRAXRecordDataSet& DataSet() const { return *FRecordDataSet; }
    int FieldCount() const { return FRecordDataSet->FieldCount(); }
    TFields& Fields() const { return FRecordDataSet->Fields(); }
    bool Modified() const { return FRecordDataSet->Modified(); }
    int RecNo() const { return FRecordDataSet->GetRecNo(); }
    int32_t RecordID() const { return FRecordDataSet->RecordID(); }
    String RecordHash() const { return FRecordDataSet->RecordHash(); }
    uint16_t RecordSize() const { return FRecordDataSet->RecordSize(); }

    Variant GetFieldValue(const String& AFieldName) const { return FieldByName(AFieldName).AsVariant(); }
    void SetFieldValue(const String& AFieldName, const Variant& AValue) { FieldByName(AFieldName).SetAsVariant(AValue); }
    TField& FieldByName(const String& AFieldName) const { return FRecordDataSet->FieldByName(AFieldName); }
    TField* FindField(const String& AFieldName) const { return FRecordDataSet->FindField(AFieldName); }
    void GetFieldNames(TStringArray& AList) const { FRecordDataSet->GetFieldNames(AList); }
    std::unique_ptr<TPlatformStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode)
    {
        return FRecordDataSet->CreateBlobStream(AField, AMode);
    }

    void SetRecordBuffers(TOSPRAXCursor* ACursor, int32_t ARecordNumber, uint8_t* ARecordBuffer,
                          uint8_t* AOldRecordBuffer, bool AUsePhysicalFields)
    {
        FRecordDataSet->SetRecordBuffers(ACursor, ARecordNumber, ARecordBuffer, AOldRecordBuffer, AUsePhysicalFields);
    }
    void BeginEdit() { FRecordDataSet->Edit(); }
    // Posts a modified edit, cancels another; nothing when not editing. No data moves: the writes are already in the
    // engine's buffer.
    void EndEdit();
    bool GetEditing() const { return FRecordDataSet->State() == dsEdit; }

private:
    std::unique_ptr<TOSPRAXRecordDataSet> FRecordDataSet;
};

} // namespace osprax
