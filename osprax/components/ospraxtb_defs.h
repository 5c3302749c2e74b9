// ISAM dataset components, field and index definitions: the data-access framework's definitions with what the
// engine stores per column (default, minimum, maximum, description, character case, compression) and per index
// (compression, key statistics), the size rules, and the conversions to and from the engine's definition records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "osprax/cursor/ospraxcu_definitions.h"
#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/storage/ospraxen_defs.h"
#include "platform/db.h"

namespace osprax {

enum TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };


// "Invalid field size" unless ASize fits the type: 1 to 512 for the string and byte kinds, 0 to 32 for BCD, 0 for
// every other type.
void CheckFieldSize(TFieldType ADataType, int32_t ASize);
// The size a definition takes when its type is set: strings 20, bytes 16, BCD 4, arrays 10, GUIDs 38, else 0.
int32_t DefaultFieldSize(TFieldType ADataType);
// The framework type of an engine field type and subtype (ftUnknown for codes without one).
TFieldType EngineTypeToFieldType(uint8_t ADataType, uint8_t ASubType);

class TOSPRAXFieldDefs;

class TOSPRAXFieldDef : public TFieldDef {
public:
    explicit TOSPRAXFieldDef(TOSPRAXFieldDefs* ACollection = nullptr) : FCollection(ACollection) {}

    TOSPRAXFieldDefs* Collection() const { return FCollection; }
    // Replaces the size by the type's default size.
    void SetDataType(TFieldType AValue);
    // The size is checked against the type before it is stored; a refused size leaves the old one.
    void SetSize(int32_t AValue);
    void SetAttributes(TFieldAttributes AValue) { TFieldDef::SetAttributes(AValue); }
    void SetRequired(bool AValue) { TFieldDef::SetRequired(AValue); }

    const String& DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(const String& AValue) { FDefaultValue = AValue; }
    const String& MinValue() const { return FMinValue; }
    void SetMinValue(const String& AValue) { FMinValue = AValue; }
    const String& MaxValue() const { return FMaxValue; }
    void SetMaxValue(const String& AValue) { FMaxValue = AValue; }
    const String& Description() const { return FDescription; }
    void SetDescription(const String& AValue) { FDescription = AValue; }
    TFieldCharCase CharCase() const { return FCharCase; }
    void SetCharCase(TFieldCharCase AValue) { FCharCase = AValue; }
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t AValue) { FCompression = AValue; }

    // From a framework definition: number, name, type, size and attributes; from another of these: all ten values.
    void Assign(const TFieldDef& ASource);
    void Assign(const TOSPRAXFieldDef& ASource);
    // Into a framework definition: number, name, type, size, precision 0, attributes.
    void AssignTo(TFieldDef& ADest) const;

private:
    TOSPRAXFieldDefs* FCollection;
    String FDefaultValue;
    String FMinValue;
    String FMaxValue;
    String FDescription;
    TFieldCharCase FCharCase = fcNoChange;
    uint8_t FCompression = 0;
};

// The eleven values of one field definition.
struct TOSPRAXFieldDefValues {
    int32_t FieldNo = 0;
    String Name{};
    TFieldType DataType = ftUnknown;
    int32_t Size = 0;
    bool Required = false;
    String DefaultValue{};
    String MinValue{};
    String MaxValue{};
    String Description{};
    TFieldCharCase CharCase = fcNoChange;
    uint8_t Compression = 0;
};

class TOSPRAXFieldDefs {
public:
    explicit TOSPRAXFieldDefs(TDataSet* ADataSet = nullptr) : FDataSet(ADataSet) {}
    TOSPRAXFieldDefs(const TOSPRAXFieldDefs&) = delete;
    TOSPRAXFieldDefs& operator=(const TOSPRAXFieldDefs&) = delete;

    TDataSet* DataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TOSPRAXFieldDef& FieldDefs(int AIndex) const;
    TOSPRAXFieldDef& operator[](int AIndex) const { return FieldDefs(AIndex); }
    // New empty items; more than 1024 definitions are refused.
    TOSPRAXFieldDef& AddFieldDef();
    TOSPRAXFieldDef& InsertFieldDef(int AInsertPos);
    // "Field name missing" for an empty name; the size is checked against the type. A failure adds nothing.
    TOSPRAXFieldDef& Add(const TOSPRAXFieldDefValues& AValues);
    TOSPRAXFieldDef& Insert(int AInsertPos, const TOSPRAXFieldDefValues& AValues);
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    TOSPRAXFieldDef* FindDef(std::u16string_view AName) const;
    // "Field '%s' not found".
    TOSPRAXFieldDef& Find(std::u16string_view AName) const;

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TOSPRAXFieldDef>> FItems;

    TOSPRAXFieldDef& InsertValues(int AInsertPos, const TOSPRAXFieldDefValues& AValues);
};

class TOSPRAXIndexDefs;

class TOSPRAXIndexDef : public TIndexDef {
public:
    explicit TOSPRAXIndexDef(TOSPRAXIndexDefs* ACollection = nullptr) : FCollection(ACollection) {}

    // "" for an expression index.
    String Fields() const;
    // Drops ixExpression and stores the list.
    void SetFields(const String& AValue);
    // A non-empty list adds ixDescending.
    void SetDescFields(const String& AValue);
    // ixDescending without descending fields makes every key field descending.
    void SetOptions(TIndexOptions AValue);
    TIndexCompression Compression() const { return FCompression; }
    void SetCompression(TIndexCompression AValue) { FCompression = AValue; }
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    void SetNoKeyStatistics(bool AValue) { FNoKeyStatistics = AValue; }
    // The name; "<Primary>" for an unnamed primary index.
    String DisplayName() const;

    void Assign(const TIndexDef& ASource);
    void Assign(const TOSPRAXIndexDef& ASource);
    void AssignTo(TIndexDef& ADest) const;

private:
    TOSPRAXIndexDefs* FCollection;
    TIndexCompression FCompression = icNone;
    bool FNoKeyStatistics = false;
};

// The six values of one index definition.
struct TOSPRAXIndexDefValues {
    String Name{};
    String Fields{};
    String DescFields{};
    TIndexOptions Options{};
    TIndexCompression Compression = icNone;
    bool NoKeyStatistics = false;
};

class TOSPRAXIndexDefs {
public:
    // A table has its primary index and at most 30 secondary ones.
    static constexpr int MaxIndexDefs = MaxSecondaryIndexes + 1;

    explicit TOSPRAXIndexDefs(TDataSet* ADataSet = nullptr) : FDataSet(ADataSet) {}
    TOSPRAXIndexDefs(const TOSPRAXIndexDefs&) = delete;
    TOSPRAXIndexDefs& operator=(const TOSPRAXIndexDefs&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TOSPRAXIndexDef& IndexDefs(int AIndex) const;
    TOSPRAXIndexDef& operator[](int AIndex) const { return IndexDefs(AIndex); }
    TOSPRAXIndexDef& AddIndexDef();
    // "Duplicate index name '%s'" for a name already present.
    TOSPRAXIndexDef& Add(const TOSPRAXIndexDefValues& AValues);
    void Clear() { FItems.clear(); }
    TOSPRAXIndexDef* FindDef(std::u16string_view AName) const;
    // "Index '%s' not found".
    TOSPRAXIndexDef& Find(std::u16string_view AName) const;
    // The first index whose field list equals AFields, else the first whose list begins with it at a field boundary
    // (case ignored); expression indexes are skipped, and with ACaseInsensitive those without ixCaseInsensitive.
    TOSPRAXIndexDef* GetIndexForFields(std::u16string_view AFields, bool ACaseInsensitive) const;
    // "No index for fields '%s'".
    TOSPRAXIndexDef& FindIndexForFields(std::u16string_view AFields) const;

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TOSPRAXIndexDef>> FItems;
};

// Conversions between definition values and the engine's definition records. Names and texts cross as bytes of the
// code page, cut to 60 (names) and 100 (texts) characters.
TOSPRAXFieldDefinition BuildFieldDefinition(const TOSPRAXFieldDefValues& AValues);
TOSPRAXFieldDefValues ReadFieldDefinition(const TOSPRAXFieldDefinition& ADefinition);
// Key fields are looked up in AFieldDefs ("RecordID" and "RecordHash" stand for the reserved numbers).
TOSPRAXIndexDefinition BuildIndexDefinition(const TOSPRAXIndexDefValues& AValues, const TOSPRAXFieldDefs& AFieldDefs);
// APosition 0 is the primary index.
TOSPRAXIndexDefValues ReadIndexDefinition(const TOSPRAXIndexDefinition& ADefinition, int APosition,
                                          const TOSPRAXFieldDefs& AFieldDefs);

} // namespace osprax
