// ISAM dataset components, filters and search of the dataset over a cursor: the Filter expression and OnFilterRecord
// as cursor filters, and Locate and Lookup through the cursor's search on one record image of key values.
#include <cstring>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_dataset.h"
#include "osprax/lib/ospraxlb_errors.h"

namespace osprax {

namespace {

// Puts the browse state back (and the cursor's field trimming) on every way out of a search.
class TSearchScope {
public:
    // The flag is read in the initializer list, before the body can set it, so the destructor puts
    // back the caller's setting rather than a fixed false. A search without a partial key leaves
    // the flag as it was.
    TSearchScope(TOSPRAXCursor* ACursor, bool APartial) : FCursor(ACursor), FTrimming(ACursor->SuppressFieldTrimming())
    {
        if (APartial)
            FCursor->SetSuppressFieldTrimming(true);
    }
    ~TSearchScope() { FCursor->SetSuppressFieldTrimming(FTrimming); }
    TSearchScope(const TSearchScope&) = delete;
    TSearchScope& operator=(const TSearchScope&) = delete;

private:
    TOSPRAXCursor* FCursor;
    bool FTrimming;
};

} // namespace

// ---- Filters ---------------------------------------------------------------------------------------------------------

void TOSPRAXDataSet::DropFilters()
{
    // A handle of 0 means no filter. Each handle is zeroed after the drop, so a second call does
    // nothing, and with no cursor the numbers are merely forgotten.
    for (int32_t* handle : {&FExprFilter, &FFuncFilter}) {
        if (*handle != 0 && FHandle)
            FHandle->DropFilter(*handle);
        *handle = 0;
    }
}

// Rebuilds the cursor's filters from the current settings: old handles are dropped first, then the
// expression and the handler are each added and activated. While FKeepCursorFilters is set it must
// not touch the handles, because StoreFilterSettings changes the settings around cached updates
// while the saved filters stay active in the table's cursor.
void TOSPRAXDataSet::FilterChanged()
{
    if (!FHandle || FKeepCursorFilters)
        return;
    CursorPosChanged();
    DropFilters();
    FFilterExecutionTime = 0;
    if (!Filtered() && !InternalFiltered())
        return;
    try {
        if (!Filter().empty()) {
            FExprFilter = FHandle->AddFilter(ToEngineText(Filter()), nullptr, true, {}, false, true,
                                             FilterOptions().Contains(foCaseInsensitive),
                                             FilterOptions().Contains(foNoPartialCompare));
            FHandle->ActivateFilter(FExprFilter);
            // Read after each activation and summed, so with both filters in force the total
            // covers the two.
            FFilterExecutionTime += FHandle->FilterExecutionTime();
        }
        if (HasFilterRecordHandler()) {
            auto handler = [this](TOSPRAXCursor*, int32_t, const uint8_t* ARecordBuffer, int32_t) {
                // The candidate record is read in the filter state; a failing handler is reported and the record
                // stays accepted.
                const TDataSetState old = SetTempState(dsFilter);
                // The previous state and filter buffer are kept in locals and put back after each
                // candidate, so a call made during another filter-state operation returns to that
                // one's buffer.
                const TRecordBuffer oldBuffer = FilterBuffer();
                SetFilterBuffer(const_cast<uint8_t*>(ARecordBuffer));
                bool accept = true;
                try {
                    accept = CallFilterRecord();
                } catch (const std::exception& e) {
                    HandleException(e);
                }
                SetFilterBuffer(oldBuffer);
                RestoreState(old);
                return accept;
            };
            FFuncFilter = FHandle->AddFilter({}, nullptr, false, handler, true, true, false, false);
            FHandle->ActivateFilter(FFuncFilter);
            FFilterExecutionTime += FHandle->FilterExecutionTime();
        }
    } catch (...) {
        // If adding the handler fails after the expression was activated, both go: the cursor is
        // not left half filtered, and both handles are 0 when the error reaches the caller.
        DropFilters();
        throw;
    }
}

int TOSPRAXDataSet::FilterRecordCount()
{
    CheckActive();
    return FHandle ? FHandle->GetRecordCount() : 0;
}

TFilterOptimizeLevel TOSPRAXDataSet::FilterOptimizeLevel()
{
    CheckActive();
    if (!FHandle)
        return foNone;
    switch (FHandle->GetFilterOptimizeLevel()) {
    case olPartial:
        return foPartial;
    case olFull:
        return foFull;
    default:
        return foNone;
    }
}

// ---- Locate and Lookup -----------------------------------------------------------------------------------------------

bool TOSPRAXDataSet::LocateRecord(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                  TLocateOptions AOptions)
{
    CheckBrowseMode();
    // The search moves the cursor away from the active record, so the dataset is told beforehand
    // that the two positions no longer agree.
    CursorPosChanged();
    std::vector<TField*> fields;
    for (const String& name : ExtractFieldNames(AKeyFields))
        fields.push_back(&FieldByName(name));
    if (fields.empty())
        OSPRAXDatabaseError(u"No fields specified for locate");
    if (fields.size() > MaxKeyFields)
        OSPRAXDatabaseError(u"Too many fields for locate");
    // The spare buffer serves twice: it carries the key values into the search and receives the
    // record found, which Lookup then reads from it.
    TRecordBuffer buffer = TempBuffer();
    const bool partial = AOptions.Contains(loPartialKey);
    TSearchScope scope(FHandle, partial);
    const TDataSetState old = SetTempState(dsFilter);
    const TRecordBuffer oldBuffer = FilterBuffer();
    SetFilterBuffer(buffer);
    struct TRestore {
        TOSPRAXDataSet* DataSet;
        TDataSetState State;
        TRecordBuffer Buffer;
        // Runs on errors too, such as a BLOB key field or a value the field refuses. Declared
        // after the trimming scope, it is destroyed first.
        ~TRestore()
        {
            DataSet->SetFilterBuffer(Buffer);
            DataSet->RestoreState(State);
        }
    } restore{this, old, oldBuffer};
    FHandle->ClearRecord(buffer);
    // Surplus values are ignored, and a field without a value keeps what ClearRecord left. With
    // two fields and one value, only the first is written, yet both field numbers go to the
    // search.
    for (size_t i = 0; i < fields.size() && i < AKeyValues.size(); ++i) {
        TField* field = fields[i];
        if (field->IsBlob())
            OSPRAXDatabaseErrorFmt(u"Blob field '%s' not allowed in locate or lookup", {field->DisplayName()});
        const Variant& value = AKeyValues[i];
        if (value.IsClear())
            field->Clear();
        else if (field->DataType() == ftLargeint)
            field->SetAsLargeInt(value.AsInt64());
        else
            field->SetAsVariant(value);
    }
    // Only the last key field can match partially, and only if it is a string; otherwise the
    // length stays 0 even with loPartialKey. The text is read back from the key buffer, so this
    // must come before the filter buffer is restored: "Smi" gives 3.
    uint16_t partialLength = 0;
    if (partial && fields.back()->DataType() == ftString)
        partialLength = static_cast<uint16_t>(fields.back()->AsString().size());
    TOSPRAXKeyFields numbers{};
    // Numbers follow the order of AKeyFields and come from the cursor's physical definitions. The
    // MaxKeyFields check above keeps the index inside the array.
    for (size_t i = 0; i < fields.size(); ++i) {
        const TOSPRAXFieldDefinition* definition =
            FHandle->GetPhysicalFieldDefinitionForFieldName(ToEngineText(fields[i]->FieldName()));
        if (!definition)
            OSPRAXDatabaseErrorFmt(u"Field '%s' not found", {fields[i]->FieldName()});
        numbers[i] = definition->FieldNum;
    }
    return FHandle->Locate(static_cast<uint16_t>(fields.size()), numbers, buffer,
                           AOptions.Contains(loCaseInsensitive), partialLength, buffer);
}

bool TOSPRAXDataSet::Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions)
{
    CheckBrowseMode();
    DoBeforeScroll();
    // The before-scroll event has already run at this point, even if nothing is found; the
    // after-scroll event follows only a successful search and refill.
    bool found = LocateRecord(AKeyFields, AKeyValues, AOptions);
    if (found) {
        try {
            Resync(true, true);
        } catch (const EOSPRAXEngineError& e) {
            // The record went away between the search and the refill.
            if (e.ErrorCode() != OSPRAX_NOCURRREC)
                throw;
            found = false;
        }
    }
    if (found)
        DoAfterScroll();
    return found;
}

std::vector<Variant> TOSPRAXDataSet::Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                            const String& AResultFields)
{
    CheckBrowseMode();
    // Empty options make this a case-sensitive search on whole values. No match gives an empty
    // vector, not a list of nulls.
    if (!LocateRecord(AKeyFields, AKeyValues, {}))
        return {};
    // The found record is in the spare buffer: its calculated fields, then the values, without a scroll.
    TRecordBuffer buffer = TempBuffer();
    // Calculated fields must be filled before the values are read, since AResultFields may name
    // one.
    GetCalcFields(buffer);
    return ReadFieldValues(buffer, AResultFields);
}

} // namespace osprax
