// Data-access framework: field and index definitions, fields, datasets, SQL datasets with parameters, and
// connections with transactions. One design serves the ODBC back-end and both database engines' dataset components.
//
// Design
// ------
// Values live in record buffers that the back-end owns; a TField holds no value. Every read goes
// TField::GetData -> TDataSet::GetFieldData(Field, Buffer), and every write TField::SetData ->
// TDataSet::SetFieldData(Field, Buffer); the back-end answers from the record buffer that the state selects
// (GetActiveRecordBuffer). Values cross that seam in the record form of platform/dbtypes.h, one layout per field
// type:
//   ftString, ftFixedChar, ftGuid    Size + 1 bytes, Windows-1252, zero-terminated (Unicode text: use the wide kinds)
//   ftWideString, ftFixedWideChar    (Size + 1) UTF-16 code units, zero-terminated
//   ftShortint, ftByte               1 byte: Int8, UInt8
//   ftSmallint, ftWord, ftBoolean    2 bytes: Int16, UInt16, Int16 0 or 1
//   ftInteger, ftAutoInc, ftLongWord 4 bytes: Int32, Int32, UInt32
//   ftLargeint                       8 bytes: Int64
//   ftFloat, ftCurrency, ftExtended  8 bytes: Double;  ftSingle: 4 bytes, Float32
//   ftBCD, ftFMTBcd                  TBcd (34 bytes), precision 32 at most, Size = decimal places
//   ftDate                           Int32 day number, 0001-01-01 = day 1
//   ftTime                           Int32 milliseconds since midnight
//   ftDateTime                       Double: day number x 86,400,000 + milliseconds since midnight
//   ftTimeStamp                      TSQLTimeStamp (16 bytes)
//   ftBytes                          Size bytes;  ftVarBytes: UInt16 length, then Size bytes
//   BLOB kinds (IsBlobFieldType)     nothing in the record: CreateBlobStream reads and writes the value
// A null value has no record form: GetFieldData answers false, and SetFieldData gets no buffer.
// Types without a record form (ftUnknown, ftADT, ftArray, ftReference, ftDataSet, ftCursor, ftVariant, ftInterface,
// ftIDispatch, ftOraTimeStamp, ftOraInterval, ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject) have
// no field class: creating a field of such a type raises "Field '%s' is of an unknown type".
//
// A record buffer is opaque to the framework: AllocRecordBuffer makes one and FreeRecordBuffer frees it, and the
// back-end decides its layout (an engine keeps a row image, calculated fields, record info and bookmark side by side;
// the in-memory back-end keeps a row object).
//
// What the framework does: open and close (OpenCursor -> InternalOpen, CloseCursor -> InternalClose, field
// definitions on demand through InitFieldDefs), default fields created from the definitions, SQL datasets that
// prepare, open and execute with rows affected, connections with transactions, and the record-buffer ring:
// BufferCount() data buffers plus one spare, the first RecordCount() of them filled with consecutive records and the
// active record anywhere among them. Moving inside the ring needs no fetch; moving past either end fetches the next
// or prior record into the spare buffer and rotates the ring (GetNextRecord / GetPriorRecord), and Resync refills it
// around the cursor after a post, cancel or delete. The framework knows which buffer the cursor stands on and moves
// the cursor (InternalSetToRecord, or InternalFirst / InternalLast for a buffer flagged bfBOF / bfEOF) only when a
// fetch or an edit needs it elsewhere, so with the default BufferCount of 1 the cursor follows the active record and
// a forward-only back-end never has to move it back. A back-end overrides the hooks marked "back-end" below; their
// contracts:
//   IsCursorOpen       whether a cursor exists.
//   InternalOpen       opens the cursor, positioned before the first record; updates FieldDefs (FieldDefs().Update
//                      after setting Updated false), creates default fields when FieldCount() is 0 (CreateFields)
//                      and binds them (BindFields(true)).
//   InternalClose      BindFields(false), DestroyFields() when DefaultFields(), closes the cursor. Must tolerate a
//                      cursor opened only for definitions (OpenCursor(true)).
//   InternalInitFieldDefs  fills FieldDefs from the open cursor (or from the table's description).
//   InternalFirst      cursor before the first record.
//   InternalLast       cursor after the last record (Last, Append; a back-end without it cannot move backwards).
//   GetRecord          fills a buffer with the record at the current (gmCurrent), next (gmNext) or previous
//                      (gmPrior) cursor position and moves the cursor there; grOK, grBOF, grEOF, or grError (with
//                      ADoCheck it may raise instead). A failed fetch leaves the buffer's content undefined. A
//                      fetched record's bookmark flag is bfCurrent.
//   AllocRecordBuffer / FreeRecordBuffer   one record buffer.
//   GetActiveRecordBuffer  the buffer that field access uses in the current state (base: the active record in
//                      dsBrowse when there is one, in dsEdit, dsInsert and dsNewValue; none otherwise).
//   GetBookmarkFlag / SetBookmarkFlag / GetBookmarkData / SetBookmarkData   the flag and bookmark kept in a buffer.
//   InternalSetToRecord  moves the cursor to the record of a buffer (for a bfInserted buffer: to the record whose
//                      bookmark the buffer holds). Needed by back-ends that move backwards or use BufferCount > 1.
//   GetFieldData / SetFieldData / CreateBlobStream / CloseBlob   field values in the record form; SetFieldData checks
//                      the state (CheckFieldWrite) and raises DataEvent(deFieldChange) after a write.
//   InternalEdit       prepares the active record for editing (an engine re-reads and locks the row); the cursor
//                      stands on it.
//   InternalInitRecord clears a buffer for a new record.
//   InternalPost       writes the active buffer (an update in dsEdit, an insert in dsInsert) and leaves the cursor on
//                      the written record; the framework then refills the ring around it. A failure keeps the state.
//   InternalCancel     ends an edit or insert (an engine releases its lock).
//   GetCanModify       whether the dataset may be edited.
//
// Calculated and lookup fields keep their values in a calculated-field area of the record buffer: CalcFieldsSize()
// bytes, each such field at its Offset() with a has-value byte and then its data (GetCalcFieldData /
// SetCalcFieldData do the copying). The framework computes them after every record it reads (FetchRecord: lookup
// fields, then OnCalcFields, in the dsCalcFields state on that buffer) and applies its own filters there too
// (OnFilterRecord and master/detail, in the dsFilter state). Locate, Lookup and FindFirst and its siblings walk the
// records through the cursor into the spare buffer, so the ring stays as it is until a record is found. Data events
// go to the data sources' links; a detail dataset follows its master through a TMasterDataLink.
//
// Still to come: persistent-field validation; old, new and current values (dsOldValue, dsNewValue, dsCurValue);
// GetCurrentRecord and block reads; the provider interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "platform/dbparams.h"
#include "platform/dbtypes.h"
#include "platform/stream.h"

class TDataSet;
class TCustomConnection;
class TDataSource;
class TField;

enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue, dsCurValue,
    dsBlockRead, dsInternalCalc, dsOpening
};
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord, deUpdateState,
    deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deParentScroll, deConnectChange,
    deReconcileError, deDisabledStateChange
};
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TEnumSet<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TEnumSet<TFilterOption>;

// A record buffer of a back-end; its layout is the back-end's own.
using TRecordBuffer = uint8_t*;
using TBookmark = TBytes;

// Dataset events: the Before/After steps of open, close, insert, edit, post, cancel, delete, scroll and refresh,
// OnNewRecord and OnCalcFields; OnFilterRecord answers whether a record belongs to the filtered dataset.
using TDataSetNotifyEvent = std::function<void(TDataSet& ADataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet& ADataSet, bool& AAccept)>;

// The fields of a list of names separated by ";" (blanks around a name dropped, empty names skipped).
TStringArray ExtractFieldNames(std::u16string_view AFieldList);

// ---- Field and index definitions ------------------------------------------------------------------------------------

class TFieldDefs;

class TFieldDef {
public:
    explicit TFieldDef(TFieldDefs* AOwner = nullptr) : FOwner(AOwner) {}
    TFieldDef(const TFieldDef&) = delete;
    TFieldDef& operator=(const TFieldDef&) = delete;
    virtual ~TFieldDef() = default;

    const String& Name() const { return FName; }
    void SetName(String AName) { FName = std::move(AName); }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType AType) { FDataType = AType; }
    // Characters of a string type, bytes of a byte type, decimal places of a BCD type, else 0.
    int32_t Size() const { return FSize; }
    void SetSize(int32_t ASize) { FSize = ASize; }
    // Total digits of a numeric type (0: not given).
    int32_t Precision() const { return FPrecision; }
    void SetPrecision(int32_t APrecision) { FPrecision = APrecision; }
    TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(TFieldAttributes AAttributes) { FAttributes = AAttributes; }
    bool Required() const { return FAttributes.Contains(faRequired); }
    void SetRequired(bool ARequired);
    // 1-based position in the record.
    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int AFieldNo) { FFieldNo = AFieldNo; }
    bool InternalCalcField() const { return FInternalCalcField; }
    void SetInternalCalcField(bool AValue) { FInternalCalcField = AValue; }

    // A field of the class for the type, named like the definition (or AFieldName), added to ADataSet's fields.
    TField& CreateField(TDataSet* ADataSet, const String& AFieldName = {}) const;
    void Assign(const TFieldDef& ASource);

private:
    TFieldDefs* FOwner;
    String FName;
    TFieldType FDataType = ftUnknown;
    int32_t FSize = 0;
    int32_t FPrecision = 0;
    TFieldAttributes FAttributes;
    int FFieldNo = 0;
    bool FInternalCalcField = false;
};

class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet* ADataSet = nullptr) : FDataSet(ADataSet) {}
    TFieldDefs(const TFieldDefs&) = delete;
    TFieldDefs& operator=(const TFieldDefs&) = delete;
    virtual ~TFieldDefs() = default;

    TDataSet* DataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TFieldDef& Items(int AIndex) const;
    TFieldDef& operator[](int AIndex) const { return Items(AIndex); }
    // A new definition numbered after the last; "Field name missing" for an empty name.
    TFieldDef& Add(const String& AName, TFieldType AType, int32_t ASize = 0, bool ARequired = false);
    TFieldDef& AddFieldDef();
    void Clear() { FItems.clear(); }
    int IndexOf(std::u16string_view AName) const;
    TFieldDef* FindDef(std::u16string_view AName) const;
    // Raises "Field '%s' not found".
    TFieldDef& Find(std::u16string_view AName) const;
    void Assign(const TFieldDefs& ASource);

    // Up to date with the dataset; Update asks the dataset for its definitions when they are not.
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool AValue) { FUpdated = AValue; }
    void Update();

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TFieldDef>> FItems;
    bool FUpdated = false;
};

class TIndexDef {
public:
    TIndexDef() = default;
    TIndexDef(const TIndexDef&) = delete;
    TIndexDef& operator=(const TIndexDef&) = delete;
    virtual ~TIndexDef() = default;

    const String& Name() const { return FName; }
    void SetName(String AName) { FName = std::move(AName); }
    // Key fields in order, names separated by ";".
    const String& Fields() const { return FFields; }
    void SetFields(String AFields) { FFields = std::move(AFields); }
    const String& DescFields() const { return FDescFields; }
    void SetDescFields(String AFields) { FDescFields = std::move(AFields); }
    const String& CaseInsFields() const { return FCaseInsFields; }
    void SetCaseInsFields(String AFields) { FCaseInsFields = std::move(AFields); }
    const String& Expression() const { return FExpression; }
    void SetExpression(String AExpression) { FExpression = std::move(AExpression); }
    TIndexOptions Options() const { return FOptions; }
    void SetOptions(TIndexOptions AOptions) { FOptions = AOptions; }

    TStringArray FieldNames() const { return ExtractFieldNames(FFields); }
    // The index compares this key field without regard to case: ixCaseInsensitive, or the field is listed in
    // CaseInsFields.
    bool IsCaseInsensitiveField(std::u16string_view AFieldName) const;
    void Assign(const TIndexDef& ASource);

private:
    String FName;
    String FFields;
    String FDescFields;
    String FCaseInsFields;
    String FExpression;
    TIndexOptions FOptions;
};

class TIndexDefs {
public:
    explicit TIndexDefs(TDataSet* ADataSet = nullptr) : FDataSet(ADataSet) {}
    TIndexDefs(const TIndexDefs&) = delete;
    TIndexDefs& operator=(const TIndexDefs&) = delete;
    virtual ~TIndexDefs() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    TIndexDef& Items(int AIndex) const;
    TIndexDef& operator[](int AIndex) const { return Items(AIndex); }
    // Raises "Duplicate index name '%s'" for a name already present (names compare without regard to case).
    TIndexDef& Add(const String& AName, const String& AFields, TIndexOptions AOptions);
    TIndexDef& AddIndexDef();
    void Clear() { FItems.clear(); }
    int IndexOf(std::u16string_view AName) const;
    // Raises "Index '%s' not found".
    TIndexDef& Find(std::u16string_view AName) const;
    // The first index whose field list is AFields, else the first whose list begins with AFields at a field boundary
    // (names without regard to case); expression indexes are skipped, and with ACaseInsensitive indexes without
    // ixCaseInsensitive. None when neither is found.
    TIndexDef* GetIndexForFields(std::u16string_view AFields, bool ACaseInsensitive) const;
    // The same without the case demand; raises "No index for fields '%s'".
    TIndexDef& FindIndexForFields(std::u16string_view AFields) const;
    // The first primary index, else the first unique index, else none.
    TIndexDef* FindKeyIndex() const;
    void Assign(const TIndexDefs& ASource);

    bool Updated() const { return FUpdated; }
    void SetUpdated(bool AValue) { FUpdated = AValue; }
    // Asks the dataset to refresh the definitions when they are not up to date (TDataSet::UpdateIndexDefs).
    void Update();

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TIndexDef>> FItems;
    bool FUpdated = false;
};

// ---- Fields ---------------------------------------------------------------------------------------------------------

// One column of a dataset. Reads and writes go through the dataset's record buffers (see the design note).
class TField {
public:
    TField(TDataSet* ADataSet, const String& AFieldName, TFieldType AType, int32_t ASize);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;
    virtual ~TField() = default;

    TDataSet* DataSet() const { return FDataSet; }
    const String& FieldName() const { return FFieldName; }
    void SetFieldName(String AName) { FFieldName = std::move(AName); }
    const String& DisplayLabel() const { return FDisplayLabel; }
    void SetDisplayLabel(String ALabel) { FDisplayLabel = std::move(ALabel); }
    // The display label, else the field name.
    const String& DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    const String& Origin() const { return FOrigin; }
    void SetOrigin(String AOrigin) { FOrigin = std::move(AOrigin); }
    TFieldType DataType() const { return FDataType; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t ASize) { FSize = ASize; }
    int32_t Precision() const { return FPrecision; }
    void SetPrecision(int32_t APrecision) { FPrecision = APrecision; }
    // Decimal places: the size of ftBCD and ftFMTBcd fields, else 0.
    int32_t Scale() const { return FDataType == ftBCD || FDataType == ftFMTBcd ? FSize : 0; }
    // 1-based position of the column in the record; 0 or less for calculated and lookup fields.
    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int AFieldNo) { FFieldNo = AFieldNo; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind AKind) { FFieldKind = AKind; }
    // A calculated or lookup field: its value lives in the calculated-field area of the record buffer.
    bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
    // Place of a calculated or lookup field in the calculated-field area: a has-value byte, then DataSize() bytes.
    int32_t Offset() const { return FOffset; }
    void SetOffset(int32_t AOffset) { FOffset = AOffset; }
    // A lookup field: the record of LookupDataSet whose LookupKeyFields equal this dataset's KeyFields gives the
    // value of its LookupResultField.
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet* ADataSet) { FLookupDataSet = ADataSet; }
    const String& LookupKeyFields() const { return FLookupKeyFields; }
    void SetLookupKeyFields(String AValue) { FLookupKeyFields = std::move(AValue); }
    const String& LookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(String AValue) { FLookupResultField = std::move(AValue); }
    const String& KeyFields() const { return FKeyFields; }
    void SetKeyFields(String AValue) { FKeyFields = std::move(AValue); }
    bool Required() const { return FRequired; }
    void SetRequired(bool AValue) { FRequired = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    // Position in the dataset's fields.
    int Index() const;
    // Bytes of the value in a record buffer (FieldDataSize).
    int32_t DataSize() const { return FieldDataSize(FDataType, FSize); }
    virtual bool IsBlob() const { return false; }

    // The value in the record form into ABuffer (none: only the null test); false when the value is null or there
    // is no record.
    bool GetData(void* ABuffer) const;
    // The record form from ABuffer; nullptr stores null.
    void SetData(const void* ABuffer);

    bool IsNull() const { return !GetData(nullptr); }
    void Clear() { SetData(nullptr); }
    // The value the record had before the edit (read in the dsOldValue state; Null where the back-end keeps no old
    // record).
    Variant OldValue() const;

    // The value as a Variant of the type's kind (FieldTypeVariant); Null when null.
    virtual Variant AsVariant() const;
    // Empty or Null clears; other values are converted to the field's type (raising when they do not convert or do
    // not fit).
    virtual void SetAsVariant(const Variant& AValue);
    // Typed reads: "", 0, false or no bytes when null; otherwise the value converted (raising
    // EVariantTypeCastError when it does not convert or does not fit: an ftLongWord value above 2147483647 has no
    // AsInteger, only AsLargeInt). Booleans read as "true"/"false", numbers with "." and date-times as
    // "yyyy-mm-dd hh:nn:ss.zzz" (as Variant does); ftFMTBcd text is exact; bytes read as Windows-1252 text.
    virtual String AsString() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    bool AsBoolean() const;
    double AsFloat() const;
    Currency AsCurrency() const;
    // Days since 1899-12-30.
    double AsDateTime() const;
    virtual TBytes AsBytes() const;
    // Typed writes, converted to the field's type.
    virtual void SetAsString(const String& AValue);
    void SetAsInteger(int32_t AValue) { SetAsVariant(Variant(AValue)); }
    void SetAsLargeInt(int64_t AValue) { SetAsVariant(Variant(static_cast<long long>(AValue))); }
    void SetAsBoolean(bool AValue) { SetAsVariant(Variant(AValue)); }
    void SetAsFloat(double AValue) { SetAsVariant(Variant(AValue)); }
    void SetAsCurrency(Currency AValue) { SetAsVariant(Variant(AValue)); }
    void SetAsDateTime(double AValue) { SetAsVariant(Variant::FromDateTime(AValue)); }
    virtual void SetAsBytes(const TBytes& AValue);

protected:
    TDataSet* FDataSet;
    String FFieldName;
    String FDisplayLabel;
    String FOrigin;
    TFieldType FDataType;
    int32_t FSize;
    int32_t FPrecision = 0;
    int FFieldNo = 0;
    TFieldKind FFieldKind = fkData;
    int32_t FOffset = 0;
    TDataSet* FLookupDataSet = nullptr;
    String FLookupKeyFields;
    String FLookupResultField;
    String FKeyFields;
    bool FRequired = false;
    bool FReadOnly = false;
};

// ftString, ftFixedChar, ftGuid; FixedChar for fixed-length columns.
class TStringField : public TField {
public:
    using TField::TField;
    bool FixedChar() const { return FFixedChar; }
    void SetFixedChar(bool AValue) { FFixedChar = AValue; }

private:
    bool FFixedChar = false;
};

// ftWideString, ftFixedWideChar.
class TWideStringField : public TStringField {
public:
    using TStringField::TStringField;
};

// The BLOB kinds: the value is read and written through the dataset's BLOB streams.
class TBlobField : public TField {
public:
    using TField::TField;
    bool IsBlob() const override { return true; }
    TFieldType BlobType() const { return FDataType; }
    int64_t BlobSize() const;

    // Memo kinds: the text; other kinds: the bytes as Windows-1252 text.
    String AsString() const override;
    void SetAsString(const String& AValue) override;
    // Memo kinds: Unicode text; other kinds: the bytes as a byte string.
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& AValue) override;
    TBytes AsBytes() const override;
    void SetAsBytes(const TBytes& AValue) override;
    // The whole stream, from position 0, becomes the value.
    void LoadFromStream(TPlatformStream& AStream);
    // The value written at the stream's position.
    void SaveToStream(TPlatformStream& AStream) const;
};

class TMemoField : public TBlobField {
public:
    using TBlobField::TBlobField;
};

class TWideMemoField : public TBlobField {
public:
    using TBlobField::TBlobField;
};

// Creates the field of the class for AType and adds it to ADataSet's fields; "Field '%s' is of an unknown type" for
// a type without a record form.
TField& CreateFieldOfType(TDataSet* ADataSet, const String& AFieldName, TFieldType AType, int32_t ASize);

// An owning, ordered field list; names compare without regard to case.
class TFields {
public:
    explicit TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    TDataSet* DataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TField& Items(int AIndex) const;
    TField& operator[](int AIndex) const { return Items(AIndex); }
    TField& Add(std::unique_ptr<TField> AField);
    void Clear() { FItems.clear(); }
    int IndexOf(const TField* AField) const;
    TField* FindField(std::u16string_view AName) const;
    // Raises "Field '%s' not found".
    TField& FieldByName(std::u16string_view AName) const;
    TField* FieldByNumber(int AFieldNo) const;

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TField>> FItems;
};

// ---- Datasets -------------------------------------------------------------------------------------------------------

// Base of every dataset. A back-end supplies the cursor through the hooks of the design note. A subclass that
// implements the hooks closes the dataset in its own destructor (the base destructor cannot reach the hooks).
class TDataSet {
public:
    TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;
    virtual ~TDataSet();

    TDataSetState State() const { return FState; }
    bool Active() const { return FState != dsInactive && FState != dsOpening; }
    void SetActive(bool AValue);
    void Open() { SetActive(true); }
    // An edit or insert in progress is cancelled, never posted.
    void Close() { SetActive(false); }

    // Movement: First reads the first record, Last the last; Next and Prior the following and preceding ones, or
    // set Eof (Bof) and keep the record when there is none. MoveBy moves that many records (negative: backwards) and
    // answers how far it got. Bof is true after First and on reaching the start, Eof after Last and on reaching the
    // end.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int ADistance);
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return FRecordCount == 0; }

    // The active record's bookmark (empty when there is none: an empty dataset, a new record); GotoBookmark makes
    // the bookmarked record active, centred in the ring (an empty bookmark: nothing).
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& ABookmark);
    // Number of records and the active record's sequence number (1-based), as the back-end knows them (-1: unknown).
    int RecordCount() { CheckActive(); return GetRecordCount(); }
    int RecNo() { CheckActive(); return GetRecNo(); }
    // Reads the records again from the database (InternalRefresh), keeping the active record when it is still there.
    void Refresh();

    // Record buffers the ring holds (data links raise it to the rows they show); at least 1. Changing it while open
    // keeps the active record and refills the ring around it.
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int ACount);
    // Records held in the ring, and the active record's place among them.
    int BufferedRecordCount() const { return FRecordCount; }
    int ActiveRecord() const { return FActiveRecord; }

    TFieldDefs& FieldDefs() { return FFieldDefs; }
    TFields& Fields() { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FindField(std::u16string_view AName) const { return FFields.FindField(AName); }
    TField& FieldByName(std::u16string_view AName) const { return FFields.FieldByName(AName); }
    void GetFieldNames(TStringArray& AList) const;
    // The fields were made from the definitions at open (no persistent fields).
    bool DefaultFields() const { return FDefaultFields; }
    // A forward-only read of a large result: set before opening, it lets a back-end hold about this many rows at a
    // time, fetching the next block as Next passes the last one (0, the default: the back-end's own way). While
    // rows are fetched in blocks only First and Next move, and First may run the statement again.
    int FetchBlockRows() const { return FFetchBlockRows; }
    void SetFetchBlockRows(int ARows) { FFetchBlockRows = ARows > 0 ? ARows : 0; }

    // The values of the fields named in AFieldNames (";"-separated), in that order.
    std::vector<Variant> FieldValues(const String& AFieldNames) const;
    // A field's value read in the dsOldValue state (TField::OldValue).
    Variant FieldOldValue(const TField& AField);

    // ---- Calculated fields ----
    // OnCalcFields runs for every record read (and, with AutoCalcFields, after each field change while editing) in
    // the dsCalcFields state; lookup fields are filled before it.
    bool AutoCalcFields() const { return FAutoCalcFields; }
    void SetAutoCalcFields(bool AValue) { FAutoCalcFields = AValue; }
    // Bytes of the calculated-field area a record buffer needs (known once the fields are bound).
    int32_t CalcFieldsSize() const { return FCalcFieldsSize; }

    // ---- Filters and search ----
    // Filtered on: only records that OnFilterRecord accepts (and, where the back-end evaluates them, that the Filter
    // expression accepts) are seen. The framework itself has no expression evaluator: a Filter text on a back-end
    // without one fails when the filter is switched on.
    const String& Filter() const { return FFilterText; }
    virtual void SetFilterText(const String& AValue);
    bool Filtered() const { return FFiltered; }
    virtual void SetFiltered(bool AValue);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    virtual void SetFilterOptions(TFilterOptions AValue);
    virtual void SetOnFilterRecord(TFilterRecordEvent AValue);
    // The next (prior) record that the filter accepts, from the start (end) or from the active record; with
    // Filtered off the filter is applied for the search only. Found tells whether the last search found one.
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    bool Found() const { return FFound; }

    // ---- Data sources, links and master/detail ----
    // Data events reach the data sources' links only while no DisableControls is open.
    void DisableControls() { ++FDisableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }
    // A detail dataset shows only the records whose DetailFields (default: MasterFields) equal the MasterFields of
    // the master's active record, and follows the master as it moves; a new detail record takes the master's values.
    // With the master closed every record shows.
    TDataSource* MasterSource() const;
    void SetMasterSource(TDataSource* ASource);
    const String& MasterFields() const { return FMasterFields; }
    void SetMasterFields(const String& AValue);
    const String& DetailFields() const { return FDetailFields; }
    void SetDetailFields(const String& AValue);

    // ---- Events ----
    void SetBeforeOpen(TDataSetNotifyEvent AValue) { FBeforeOpen = std::move(AValue); }
    void SetAfterOpen(TDataSetNotifyEvent AValue) { FAfterOpen = std::move(AValue); }
    void SetBeforeClose(TDataSetNotifyEvent AValue) { FBeforeClose = std::move(AValue); }
    void SetAfterClose(TDataSetNotifyEvent AValue) { FAfterClose = std::move(AValue); }
    void SetBeforeInsert(TDataSetNotifyEvent AValue) { FBeforeInsert = std::move(AValue); }
    void SetAfterInsert(TDataSetNotifyEvent AValue) { FAfterInsert = std::move(AValue); }
    void SetBeforeEdit(TDataSetNotifyEvent AValue) { FBeforeEdit = std::move(AValue); }
    void SetAfterEdit(TDataSetNotifyEvent AValue) { FAfterEdit = std::move(AValue); }
    void SetBeforePost(TDataSetNotifyEvent AValue) { FBeforePost = std::move(AValue); }
    void SetAfterPost(TDataSetNotifyEvent AValue) { FAfterPost = std::move(AValue); }
    void SetBeforeCancel(TDataSetNotifyEvent AValue) { FBeforeCancel = std::move(AValue); }
    void SetAfterCancel(TDataSetNotifyEvent AValue) { FAfterCancel = std::move(AValue); }
    void SetBeforeDelete(TDataSetNotifyEvent AValue) { FBeforeDelete = std::move(AValue); }
    void SetAfterDelete(TDataSetNotifyEvent AValue) { FAfterDelete = std::move(AValue); }
    void SetBeforeScroll(TDataSetNotifyEvent AValue) { FBeforeScroll = std::move(AValue); }
    void SetAfterScroll(TDataSetNotifyEvent AValue) { FAfterScroll = std::move(AValue); }
    void SetBeforeRefresh(TDataSetNotifyEvent AValue) { FBeforeRefresh = std::move(AValue); }
    void SetAfterRefresh(TDataSetNotifyEvent AValue) { FAfterRefresh = std::move(AValue); }
    void SetOnNewRecord(TDataSetNotifyEvent AValue) { FOnNewRecord = std::move(AValue); }
    void SetOnCalcFields(TDataSetNotifyEvent AValue) { FOnCalcFields = std::move(AValue); }

    bool CanModify() const { return GetCanModify(); }
    bool Modified() const { return FModified; }
    // Editing of the active record. Edit on an empty dataset appends; Insert makes the new record in front of the
    // active one, Append after the last record.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    // Deletes the active record (cancels an insert instead); the record after it becomes active, else the one before.
    void Delete();
    // Appends (or inserts) a record with the values given in field order and posts it (an Empty value leaves the
    // field as the new record had it, Null clears it); a failure cancels the new record.
    void AppendRecord(const std::vector<Variant>& AValues) { AddRecord(AValues, true); }
    void InsertRecord(const std::vector<Variant>& AValues) { AddRecord(AValues, false); }
    // Posts a modified edit or insert, cancels an unmodified one.
    void CheckBrowseMode();

    // Field access (called by the fields; see the design note). The base has no record: GetFieldData answers false,
    // SetFieldData and CreateBlobStream raise.
    virtual bool GetFieldData(TField* AField, void* ABuffer);
    virtual void SetFieldData(TField* AField, const void* ABuffer);
    virtual std::unique_ptr<TPlatformStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode);
    virtual void CloseBlob(TField* AField);

    // Data events: the base records field changes as modifications of the record being edited.
    virtual void DataEvent(TDataEvent AEvent, intptr_t AInfo);
    // The index definitions were asked for while out of date (TIndexDefs::Update); nothing here.
    virtual void UpdateIndexDefs() {}
    // A connection that this dataset is registered with is being destroyed: the dataset closes and forgets it.
    virtual void ConnectionDestroying(TCustomConnection* AConnection);

    // ---- Stage two hooks (see the design note) ----
    // Number of records (-1: unknown) and the sequence number of the active record (-1: unknown).
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual void SetRecNo(int ARecNo);
    // -1, 0 or 1; nil bookmarks sort after the others.
    virtual int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2);
    virtual bool BookmarkValid(const TBookmark& ABookmark);
    // Makes the first record whose key fields (";"-separated) equal the values (one per field in order; fields
    // without a value must be blank) active and answers true; else nothing moves. loPartialKey: the last key, a
    // string, matches by its start; loCaseInsensitive: strings compare without regard to case. This base walks the
    // records through the cursor (filters apply); a back-end with an index search overrides it.
    virtual bool Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions);
    bool Locate(const String& AKeyFields, const Variant& AKeyValue, TLocateOptions AOptions)
    {
        return Locate(AKeyFields, std::vector<Variant>{AKeyValue}, AOptions);
    }
    // The values of ResultFields (";"-separated) of the first record whose key fields equal the values (empty when
    // there is none), without moving the active record and without scroll events.
    virtual std::vector<Variant> Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                        const String& AResultFields);
    // One key field and one result field: the value, Null when no record matches.
    Variant Lookup(const String& AKeyField, const Variant& AKeyValue, const String& AResultField);

protected:
    // ---- Back-end hooks ----
    virtual bool IsCursorOpen() const = 0;
    // AInfoQuery: open only far enough to read the field definitions (InternalInitFieldDefs); otherwise InternalOpen.
    virtual void OpenCursor(bool AInfoQuery);
    // Frees the record buffers, then InternalClose.
    virtual void CloseCursor();
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalInitFieldDefs() = 0;
    // InternalInitFieldDefs on the open cursor, or on a cursor opened for the purpose and closed again.
    virtual void InitFieldDefs();
    virtual void InternalFirst() = 0;
    virtual TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) = 0;
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& ABuffer) = 0;
    virtual TRecordBuffer GetActiveRecordBuffer();
    virtual bool GetCanModify() const { return false; }
    virtual void InternalEdit() {}
    virtual void InternalInitRecord(TRecordBuffer ABuffer);
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalLast();
    // Moves the cursor to the record held in the buffer.
    virtual void InternalSetToRecord(TRecordBuffer ABuffer);
    virtual void GetBookmarkData(TRecordBuffer ABuffer, TBookmark& ABookmark);
    virtual void SetBookmarkData(TRecordBuffer ABuffer, const TBookmark& ABookmark);
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer ABuffer);
    virtual void SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue);

    // ---- Stage two hooks ----
    virtual void InternalGotoBookmark(const TBookmark& ABookmark);
    virtual void InternalDelete();
    virtual void InternalRefresh();
    // Empties the calculated-field area of a buffer (every has-value byte 0).
    virtual void ClearCalcFields(TRecordBuffer ABuffer);
    virtual bool FindRecord(bool ARestart, bool AGoForward);
    // BeforeInsert, before Insert or Append changes the ring (the active record is still the one it was).
    virtual void DoBeforeInsert() { Fire(FBeforeInsert); }
    // OnNewRecord (after a detail record took its master's values).
    virtual void DoOnNewRecord();
    // Whether OnFilterRecord and master/detail are applied by the framework to every record read (a back-end that
    // filters in its cursor answers false; master/detail still goes through the framework then).
    virtual bool FrameworkFiltersRecords() const { return true; }
    // Whether the back-end evaluates Filter expressions (base: no).
    virtual bool FilterTextSupported() const { return false; }
    // Filtered, Filter or OnFilterRecord changed while open (base: nothing; a back-end rebuilds its filters).
    virtual void FilterChanged() {}

    // ---- Helpers for back-ends ----
    // A lasting state change tells the data links (deUpdateState).
    void SetState(TDataSetState AState);
    // A passing state (dsCalcFields, dsFilter, ...) around a read of another buffer; no data event. Answers the
    // state to give back to RestoreState.
    TDataSetState SetTempState(TDataSetState AState);
    void RestoreState(TDataSetState AState) { FState = AState; }
    // GetRecord, then the calculated fields of the record and the framework's filters: a record the filter rejects is
    // skipped (gmNext, gmPrior) or answered as grError (gmCurrent).
    TGetResult FetchRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck);
    // Computes the calculated and lookup fields of a buffer (dsCalcFields on it).
    void GetCalcFields(TRecordBuffer ABuffer);
    // The buffer that dsCalcFields and dsFilter read (set by the framework around those states).
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    TRecordBuffer FilterBuffer() const { return FFilterBuffer; }
    // The filter of the framework (OnFilterRecord when FrameworkFiltersRecords, and master/detail) accepts the record
    // in the buffer.
    bool RecordAccepted(TRecordBuffer ABuffer);
    // Reading and writing a calculated or lookup field in a calculated-field area (has-value byte, then the data).
    bool GetCalcFieldData(const uint8_t* ACalcArea, const TField* AField, void* ABuffer) const;
    void SetCalcFieldData(uint8_t* ACalcArea, const TField* AField, const void* ABuffer);
    void DoBeforeScroll() { Fire(FBeforeScroll); }
    void DoAfterScroll() { Fire(FAfterScroll); }
    // OnFilterRecord is assigned.
    bool HasFilterRecordHandler() const { return static_cast<bool>(FOnFilterRecord); }
    // Asks OnFilterRecord about the record that field access currently reads (the caller set dsFilter).
    bool CallFilterRecord();
    // The buffer dsFilter reads (a back-end sets it around its own filter and search states).
    void SetFilterBuffer(TRecordBuffer ABuffer) { FFilterBuffer = ABuffer; }
    // A search with Filtered off applies the filters for its own duration.
    bool InternalFiltered() const { return FInternalFiltered; }
    // The values of the named fields of a buffer, read in the dsCalcFields state on it.
    std::vector<Variant> ReadFieldValues(TRecordBuffer ABuffer, const String& AFieldNames);
    // The active record's buffer (allocated while open; holds a record when !IsEmpty() or while inserting).
    TRecordBuffer ActiveBuffer() const
    {
        return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
    }
    // The spare buffer after the ring's data buffers (a fetch reads into it; searches may use it).
    TRecordBuffer TempBuffer() const { return FBuffers.empty() ? nullptr : FBuffers.back(); }
    // Refills the ring around the cursor's record (the next one, else the prior one, when it has gone); with AExact
    // the record must still be there ("Record not found"); with ACenter the active record lands mid-ring.
    void Resync(bool AExact = false, bool ACenter = false);
    // The cursor's place is no longer known: the next move puts it on the active record first.
    void CursorPosChanged() { FCurrentRecord = -1; }
    // Moves the cursor to the active record when it stands elsewhere.
    void UpdateCursorPos();
    void CreateFields();
    void DestroyFields();
    // Binding gives each data field the number of its definition ("Field '%s' not found" when it has none).
    void BindFields(bool ABinding);
    void CheckActive() const;
    void CheckInactive() const;
    // The state check of a field write: "Dataset not in edit or insert mode" outside the writing states, and
    // "Field '%s' cannot be modified" for a read-only field outside dsSetKey and dsFilter.
    void CheckFieldWrite(const TField* AField) const;
    // The states in which fields take values (edit, insert, set-key, calculation, filter, new-value, internal calc).
    static bool FieldWriteState(TDataSetState AState);
    [[noreturn]] static void DatabaseError(const String& AMessage);

private:
    friend class TFieldDefs;
    friend class TDataSource;
    friend class TDataLink;
    friend class TMasterDataLink;
    void Fire(const TDataSetNotifyEvent& AEvent) { if (AEvent) AEvent(*this); }
    void AddRecord(const std::vector<Variant>& AValues, bool AAppend);
    void NewRecordSteps();
    void CalculateFields(TRecordBuffer ABuffer);
    void FindFields(const String& AFieldNames, std::vector<TField*>& AFields) const;
    // The shared search of Locate and Lookup: the cursor walks the records into the spare buffer until the key
    // fields match; the cursor is left on the match.
    bool LocateRecord(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions);
    // The master moved or changed: a detail goes to its first matching record.
    void MasterChanged();
    // The ring's buffer count follows the largest buffer count of the data links.
    void UpdateBufferCount();
    void CheckFilterSupported() const;
    void CheckCanModify() const;
    void ClearBuffers();
    void ActivateBuffers();
    // Moves the buffer at ACurIndex to ANewIndex, shifting those between; the cursor's buffer index follows.
    void MoveBuffer(int ACurIndex, int ANewIndex);
    void SetCurrentRecord(int AIndex);
    bool GetNextRecord();
    bool GetPriorRecord();
    // Fill the ring's free buffers after the last or before the first record; the number fetched.
    int GetNextRecords();
    int GetPriorRecords();
    void FillFromEnd(bool ALast);
    void InitRecord(TRecordBuffer ABuffer);
    void FreeBuffers();

    TDataSetState FState = dsInactive;
    TFieldDefs FFieldDefs;
    TFields FFields;
    bool FDefaultFields = false;
    // The ring: FBufferCount data buffers, then the spare; while open it always holds FBufferCount + 1 buffers.
    std::vector<TRecordBuffer> FBuffers;
    int FBufferCount = 1;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    // The buffer whose record the cursor stands on (-1: not known).
    int FCurrentRecord = -1;
    // While appending: the bookmark and ring place of the record that was active, where a cancel returns.
    TBookmark FAppendReturn;
    int FAppendReturnIndex = 0;
    bool FEof = true;
    bool FBof = true;
    bool FModified = false;
    int FFetchBlockRows = 0;
    // Calculated fields.
    bool FAutoCalcFields = true;
    int32_t FCalcFieldsSize = 0;
    TRecordBuffer FCalcBuffer = nullptr;
    TRecordBuffer FFilterBuffer = nullptr;
    // Filters and search.
    String FFilterText;
    TFilterOptions FFilterOptions;
    bool FFiltered = false;
    // The filter applies for a search with Filtered off.
    bool FInternalFiltered = false;
    bool FFound = false;
    // Data sources of this dataset, and the link to a master.
    std::vector<TDataSource*> FDataSources;
    int FDisableCount = 0;
    std::unique_ptr<class TMasterDataLink> FMasterLink;
    String FMasterFields;
    String FDetailFields;
    // Events.
    TDataSetNotifyEvent FBeforeOpen, FAfterOpen, FBeforeClose, FAfterClose, FBeforeInsert, FAfterInsert, FBeforeEdit,
        FAfterEdit, FBeforePost, FAfterPost, FBeforeCancel, FAfterCancel, FBeforeDelete, FAfterDelete, FBeforeScroll,
        FAfterScroll, FBeforeRefresh, FAfterRefresh, FOnNewRecord, FOnCalcFields;
    TFilterRecordEvent FOnFilterRecord;
};

// ---- Data sources and links -----------------------------------------------------------------------------------------

class TDataLink;

// Connects data links (grids, controls, detail datasets) to a dataset: the dataset's data events reach every link.
class TDataSource {
public:
    TDataSource() = default;
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;
    virtual ~TDataSource();

    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* ADataSet);
    // A disabled source passes no events and its links are inactive.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    TDataSetState State() const { return FDataSet && FEnabled ? FDataSet->State() : dsInactive; }
    void SetOnDataChange(std::function<void(TDataSource&, TField*)> AValue) { FOnDataChange = std::move(AValue); }
    void SetOnStateChange(std::function<void(TDataSource&)> AValue) { FOnStateChange = std::move(AValue); }

    int LinkCount() const { return static_cast<int>(FLinks.size()); }

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent AEvent, intptr_t AInfo);
    void AddLink(TDataLink* ALink);
    void RemoveLink(TDataLink* ALink);
    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    TDataSetState FState = dsInactive;
    std::vector<TDataLink*> FLinks;
    std::function<void(TDataSource&, TField*)> FOnDataChange;
    std::function<void(TDataSource&)> FOnStateChange;
};

// One consumer of a data source. It sees a window of BufferCount records of the dataset's ring and follows the
// active record through scroll distances; a subclass reacts to the notifications.
class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* ASource);
    TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
    // The source is enabled and its dataset open.
    bool Active() const { return FActive; }
    // Rows the link shows; raising it raises the dataset's ring.
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int ACount);
    // The active record's place in the link's window, and the records the window holds.
    int ActiveRecord() const;
    int RecordCount() const;
    bool Editing() const { return FEditing; }
    // Puts the dataset in edit mode; false when it cannot be edited.
    bool Edit();

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // ADistance: how far the window moved (positive: towards the end).
    virtual void DataSetScrolled(int /*ADistance*/) { DataSetChanged(); }
    virtual void RecordChanged(TField* /*AField*/) {}
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent AEvent, intptr_t AInfo);
    void UpdateState();
    // Keeps the active record inside the window.
    void FitWindow();
    TDataSource* FDataSource = nullptr;
    int FBufferCount = 1;
    int FFirstRecord = 0;
    bool FActive = false;
    bool FEditing = false;
};

// The link of a detail dataset to its master: the master fields' values, and a callback when they may have changed.
class TMasterDataLink : public TDataLink {
public:
    explicit TMasterDataLink(TDataSet* ADetail) : FDetail(ADetail) {}
    TDataSet* Detail() const { return FDetail; }

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* AField) override;
    void DataSetScrolled(int ADistance) override;

private:
    TDataSet* FDetail;
    // The master values the detail was last filled for.
    std::vector<Variant> FLastValues;
    bool FFilled = false;
    void Follow(bool AForce);
};

// The link of a keyed detail table to its master, for back-ends that follow the master through a key range: the
// master fields named by FieldNames (";"-separated), and the detail's callbacks when the master's record changed
// (or the link came alive) and when the link went inactive.
class TRangeMasterLink : public TDataLink {
public:
    TRangeMasterLink(std::function<void()> AOnMasterChanged, std::function<void()> AOnMasterDisabled)
        : FOnMasterChanged(std::move(AOnMasterChanged)), FOnMasterDisabled(std::move(AOnMasterDisabled))
    {
    }
    // The master's fields named by FieldNames; empty while inactive ("Field '%s' not found" for a missing one).
    std::vector<TField*> Fields() const;
    const String& FieldNames() const { return FFieldNames; }
    // The detail follows at once while the link is active.
    void SetFieldNames(const String& AValue);

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* AField) override;

private:
    std::function<void()> FOnMasterChanged;
    std::function<void()> FOnMasterDisabled;
    String FFieldNames;
};

// A dataset defined by SQL text with ":name" parameters: prepare, open (a statement that returns rows) and execute
// (any statement, with the number of rows affected).
class TCustomQuery : public TDataSet {
public:
    TCustomQuery() = default;
    // Unregisters from the connection; a subclass unprepares and closes in its own destructor.
    ~TCustomQuery() override;

    TCustomConnection* Connection() const { return FConnection; }
    // Closes and unprepares, then registers with the new connection.
    void SetConnection(TCustomConnection* AConnection);
    const String& SQL() const { return FSQL; }
    // A changed text closes and unprepares; with ParamCheck the parameters are scanned from the text again
    // (ParseSQL), keeping the values of those that keep their names.
    void SetSQL(const String& ASQL);
    TParams& Params() { return FParams; }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool AValue) { FParamCheck = AValue; }

    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool AValue);
    void Prepare() { SetPrepared(true); }
    void Unprepare() { SetPrepared(false); }
    // Prepares when needed and runs the statement; the rows affected (-1 when the back-end does not know).
    int64_t ExecSQL();
    int64_t RowsAffected() const { return FRowsAffected; }

    void ConnectionDestroying(TCustomConnection* AConnection) override;

protected:
    // Back-end hooks: prepare the statement of SQL() (typing the parameters where it can; a failure propagates and
    // leaves the query unprepared), drop it, and run it returning the rows affected.
    virtual void InternalPrepare() = 0;
    virtual void InternalUnprepare() = 0;
    virtual int64_t InternalExecute() = 0;
    // Opening prepares first.
    void OpenCursor(bool AInfoQuery) override;

private:
    TCustomConnection* FConnection = nullptr;
    String FSQL;
    TParams FParams;
    bool FParamCheck = true;
    bool FPrepared = false;
    int64_t FRowsAffected = -1;
};

// ---- Connections ----------------------------------------------------------------------------------------------------

// A connection to a database with its registered datasets and one transaction at a time. A subclass calls
// DetachClients() and Close() in its own destructor.
class TCustomConnection {
public:
    TCustomConnection() = default;
    TCustomConnection(const TCustomConnection&) = delete;
    TCustomConnection& operator=(const TCustomConnection&) = delete;
    virtual ~TCustomConnection();

    bool Connected() const { return GetConnected(); }
    void SetConnected(bool AValue);
    void Open() { SetConnected(true); }
    // Closes the registered datasets and rolls back an open transaction (never commits it) before disconnecting.
    void Close() { SetConnected(false); }

    bool InTransaction() const { return GetInTransaction(); }
    // "Cannot perform this operation on a closed connection" while disconnected; "A transaction is already active"
    // / "No transaction is active".
    void StartTransaction();
    void Commit();
    void Rollback();

    // The names of the tables (and views), system tables only when asked; the list is replaced.
    void GetTableNames(TStringArray& AList, bool ASystemTables = false);

    int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
    TDataSet* DataSets(int AIndex) const;
    void RegisterClient(TDataSet* ADataSet);
    void UnregisterClient(TDataSet* ADataSet);

protected:
    virtual bool GetConnected() const = 0;
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;
    // Closes every registered dataset.
    virtual void CloseDataSets();
    virtual bool GetInTransaction() const { return FInTransaction; }
    // Base: "Transactions are not supported".
    virtual void DoStartTransaction();
    virtual void DoCommit();
    virtual void DoRollback();
    // Base: no tables.
    virtual void DoGetTableNames(TStringArray& AList, bool ASystemTables);
    void CheckConnected() const;
    // Tells every registered dataset that the connection goes away, and forgets them.
    void DetachClients();

private:
    std::vector<TDataSet*> FDataSets;
    bool FInTransaction = false;
};
