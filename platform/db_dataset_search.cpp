// Data-access framework, the dataset's calculated fields, filters and searches: the framework's side of every
// record read (calculated fields, OnFilterRecord, master/detail), FindFirst and its siblings, Locate and Lookup.
#include <cstring>

#include "foundation/cvnexception.h"
#include "platform/db.h"

namespace {

// Puts a passing state and buffer back on every way out.
class TTempStateGuard {
public:
    // The old values are copied in the initialiser list, before the body overwrites the slots they
    // come from. Guards may nest, since each destructor puts back what its own constructor found.
    // The state and buffer slot are held by reference and must outlive the guard.
    TTempStateGuard(TDataSetState& AState, TDataSetState ANewState, TRecordBuffer& ABufferSlot, TRecordBuffer ABuffer)
        : FState(AState), FOldState(AState), FSlot(ABufferSlot), FOldBuffer(ABufferSlot)
    {
        FState = ANewState;
        FSlot = ABuffer;
    }
    ~TTempStateGuard()
    {
        FState = FOldState;
        FSlot = FOldBuffer;
    }
    // A copy would restore the same slots a second time, possibly after a later guard had already
    // changed them.
    TTempStateGuard(const TTempStateGuard&) = delete;
    TTempStateGuard& operator=(const TTempStateGuard&) = delete;

private:
    TDataSetState& FState;
    TDataSetState FOldState;
    TRecordBuffer& FSlot;
    TRecordBuffer FOldBuffer;
};

// A key value matches a field value: Null matches a blank field only; strings compare as text (without regard to
// case, and by their start for a partial last key), other values as values.
bool KeyMatches(const Variant& AFieldValue, const Variant& AKeyValue, bool ACaseInsensitive, bool APartial)
{
    // Once either side is blank the answer is settled here, so the conversions below see only real
    // values. Two blanks match, which RecordAccepted has to rule out for itself.
    if (AKeyValue.IsClear() || AFieldValue.IsClear())
        return AKeyValue.IsClear() && AFieldValue.IsClear();
    // One string on either side is enough to compare as text, so a key typed as "5" can find a
    // numeric field.
    if (AKeyValue.IsStr() || AFieldValue.IsStr()) {
        String field = AFieldValue.AsString();
        const String key = AKeyValue.AsString();
        // Cutting the field to the key's length turns equality into a prefix test: "Smithson"
        // against the key "Smi" becomes "Smi". A field shorter than the key is left alone and
        // fails. An empty, non-null key cuts every field to nothing and so matches any field that
        // isn't blank.
        if (APartial && field.size() > key.size())
            field.resize(key.size());
        return ACaseInsensitive ? SameText(field, key) : field == key;
    }
    return AFieldValue == AKeyValue;
}

} // namespace

// ---- Field values and calculated fields -----------------------------------------------------------------------------

void TDataSet::FindFields(const String& AFieldNames, std::vector<TField*>& AFields) const
{
    // The result keeps the order of the names, which callers rely on to pair fields with key
    // values by position.
    AFields.clear();
    for (const String& name : ExtractFieldNames(AFieldNames))
        AFields.push_back(&FieldByName(name));
}

std::vector<Variant> TDataSet::FieldValues(const String& AFieldNames) const
{
    std::vector<TField*> fields;
    FindFields(AFieldNames, fields);
    std::vector<Variant> values;
    values.reserve(fields.size());
    for (const TField* field : fields)
        values.push_back(field->AsVariant());
    return values;
}

Variant TDataSet::FieldOldValue(const TField& AField)
{
    // Only the state changes here: the filter buffer is passed as its own replacement. The field's
    // ordinary AsVariant then reads the old value because the dataset is in dsOldValue.
    CheckActive();
    TTempStateGuard guard(FState, dsOldValue, FFilterBuffer, FFilterBuffer);
    return AField.AsVariant();
}

Variant TField::OldValue() const { return FDataSet ? FDataSet->FieldOldValue(*this) : Variant::Null(); }

bool TDataSet::GetCalcFieldData(const uint8_t* ACalcArea, const TField* AField, void* ABuffer) const
{
    // A calculated field takes one flag byte followed by DataSize() bytes of value. With offset 10
    // and size 4 it fills bytes 10 to 14, so the area must be at least 15 bytes long.
    if (!ACalcArea || AField->Offset() < 0 || AField->Offset() + 1 + AField->DataSize() > FCalcFieldsSize)
        return false;
    const uint8_t* place = ACalcArea + AField->Offset();
    if (place[0] == 0)
        return false;
    // A null ABuffer asks only whether the field has a value, without fetching it.
    if (ABuffer)
        std::memcpy(ABuffer, place + 1, static_cast<size_t>(AField->DataSize()));
    return true;
}

void TDataSet::SetCalcFieldData(uint8_t* ACalcArea, const TField* AField, const void* ABuffer)
{
    // The area holds exactly DataSize() bytes for the field: a field whose place lies outside it is refused rather
    // than written past the buffer's end.
    if (!ACalcArea || AField->Offset() < 0 || AField->Offset() + 1 + AField->DataSize() > FCalcFieldsSize)
        DatabaseError(FormatMessageParams(u"Field '%s' has no place in the record buffer", {AField->DisplayName()}));
    uint8_t* place = ACalcArea + AField->Offset();
    // A null ABuffer stores a blank: the flag becomes 0, and the value bytes are zeroed too so
    // that no earlier value stays behind in the record.
    place[0] = ABuffer ? 1 : 0;
    if (ABuffer)
        std::memcpy(place + 1, ABuffer, static_cast<size_t>(AField->DataSize()));
    else
        std::memset(place + 1, 0, static_cast<size_t>(AField->DataSize()));
}

void TDataSet::GetCalcFields(TRecordBuffer ABuffer)
{
    if (FCalcFieldsSize == 0 || !ABuffer)
        return;
    // In dsCalcFields with FCalcBuffer set, fields are read from and written to ABuffer rather
    // than the active record. The guard must therefore stand before the clearing and calculating,
    // and it restores both if a handler throws.
    TTempStateGuard guard(FState, dsCalcFields, FCalcBuffer, ABuffer);
    ClearCalcFields(ABuffer);
    CalculateFields(ABuffer);
}

void TDataSet::CalculateFields(TRecordBuffer)
{
    // Lookup fields are filled before OnCalcFields fires, so the handler can use their values.
    // They go in field order, so a lookup keyed on another lookup field needs that field to come
    // earlier.
    for (int i = 0; i < FFields.Count(); ++i) {
        TField& field = FFields[i];
        if (field.FieldKind() != fkLookup || !field.LookupDataSet() || !field.LookupDataSet()->Active())
            continue;
        const std::vector<Variant> keys = FieldValues(field.KeyFields());
        // The search is skipped only when all keys are blank, or when there are none. A partly
        // blank key is still searched for, and its blank parts match blank fields.
        bool blank = true;
        for (const Variant& key : keys)
            blank = blank && key.IsClear();
        if (blank)
            continue;
        // This runs a scan of the lookup dataset for each lookup field of each record read, and it
        // moves that dataset's cursor.
        const std::vector<Variant> found =
            field.LookupDataSet()->Lookup(field.LookupKeyFields(), keys, field.LookupResultField());
        if (!found.empty())
            field.SetAsVariant(found[0]);
    }
    Fire(FOnCalcFields);
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

// ---- Records read through the framework ------------------------------------------------------------------------------

TGetResult TDataSet::FetchRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck)
{
    for (;;) {
        const TGetResult result = GetRecord(ABuffer, AGetMode, ADoCheck);
        if (result != grOK)
            return result;
        // Calculated fields come before the filter, because OnFilterRecord may test them.
        GetCalcFields(ABuffer);
        if (RecordAccepted(ABuffer))
            return grOK;
        // With gmNext or gmPrior a rejected record is passed over and the loop goes on to its
        // neighbour. With gmCurrent it would read the same record again without end, so the
        // rejection is reported as grError.
        if (AGetMode == gmCurrent)
            return grError;
    }
}

std::vector<Variant> TDataSet::ReadFieldValues(TRecordBuffer ABuffer, const String& AFieldNames)
{
    TTempStateGuard guard(FState, dsCalcFields, FCalcBuffer, ABuffer);
    return FieldValues(AFieldNames);
}

bool TDataSet::CallFilterRecord()
{
    // A handler that leaves the argument alone accepts the record.
    bool accept = true;
    if (FOnFilterRecord)
        FOnFilterRecord(*this, accept);
    return accept;
}

bool TDataSet::RecordAccepted(TRecordBuffer ABuffer)
{
    // FInternalFiltered lets FindRecord apply the handler while Filtered is off.
    // FrameworkFiltersRecords decides whether the handler is run here at all.
    const bool byHandler = FOnFilterRecord && (FFiltered || FInternalFiltered) && FrameworkFiltersRecords();
    const bool byMaster = FMasterLink && FMasterLink->Active() && !FMasterFields.empty();
    if (!byHandler && !byMaster)
        return true;
    TTempStateGuard guard(FState, dsFilter, FFilterBuffer, ABuffer);
    if (byMaster) {
        const std::vector<Variant> master = FMasterLink->DataSet()->FieldValues(FMasterFields);
        // Without detail field names, the master's names are used on both sides.
        const std::vector<Variant> own = FieldValues(FDetailFields.empty() ? FMasterFields : FDetailFields);
        if (master.size() != own.size())
            DatabaseError(u"Master and detail field lists differ in length");
        // A blank master or detail value rejects the record outright, since KeyMatches would
        // otherwise pair a blank master key with every blank detail. The links are tested before
        // the handler, which therefore sees only records of the current master.
        for (size_t i = 0; i < own.size(); ++i)
            if (master[i].IsClear() || own[i].IsClear() || !KeyMatches(own[i], master[i], false, false))
                return false;
    }
    return !byHandler || CallFilterRecord();
}

// ---- Filters ---------------------------------------------------------------------------------------------------------

void TDataSet::CheckFilterSupported() const
{
    if (!FFilterText.empty() && !FilterTextSupported())
        DatabaseError(u"Filter expressions are not supported by this dataset");
}

void TDataSet::SetFiltered(bool AValue)
{
    // On a closed dataset the flag is only stored; neither the support check nor a refresh takes
    // place.
    if (!Active()) {
        FFiltered = AValue;
        return;
    }
    CheckBrowseMode();
    // The check comes before FFiltered changes, so a refused filter leaves the flag as it was.
    if (AValue)
        CheckFilterSupported();
    if (FFiltered != AValue) {
        FFiltered = AValue;
        FilterChanged();
    }
    First();
}

void TDataSet::SetFilterText(const String& AValue)
{
    if (!Active() || !FFiltered) {
        FFilterText = AValue;
        return;
    }
    CheckBrowseMode();
    const String old = FFilterText;
    FFilterText = AValue;
    try {
        CheckFilterSupported();
        if (old != AValue)
            FilterChanged();
    } catch (...) {
        // The filter that was in force comes back.
        FFilterText = old;
        // A second failure while restoring is swallowed, so the caller gets the error that
        // rejected the new text.
        try {
            FilterChanged();
        } catch (...) {
        }
        throw;
    }
    First();
}

void TDataSet::SetFilterOptions(TFilterOptions AValue)
{
    if (!Active() || !FFiltered) {
        FFilterOptions = AValue;
        return;
    }
    CheckBrowseMode();
    const bool changed = !(FFilterOptions == AValue);
    FFilterOptions = AValue;
    if (changed)
        FilterChanged();
    First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent AValue)
{
    if (!Active() || !FFiltered) {
        FOnFilterRecord = std::move(AValue);
        return;
    }
    CheckBrowseMode();
    FOnFilterRecord = std::move(AValue);
    // Unlike the text and options setters, this one doesn't compare with the former value, so
    // setting the same handler again also rebuilds the filter.
    FilterChanged();
    First();
}

// ---- Searches --------------------------------------------------------------------------------------------------------

bool TDataSet::FindRecord(bool ARestart, bool AGoForward)
{
    // Looks for the next record the filter accepts, from either end when ARestart or else from the
    // active record, fetching into TempBuffer so that the ring stays intact until something is
    // found. BeforeScroll fires even when the search fails, AfterScroll only on success.
    CheckBrowseMode();
    DoBeforeScroll();
    FFound = false;
    const TBookmark from = GetBookmark();
    CursorPosChanged();
    UpdateCursorPos();
    // With Filtered off, the filter is switched on just for this search. Each way out has to
    // switch it off again and call FilterChanged.
    const bool internal = !FFiltered;
    if (internal) {
        FInternalFiltered = true;
        FilterChanged();
    }
    TGetResult result = grError;
    try {
        if (ARestart) {
            if (AGoForward)
                InternalFirst();
            else
                InternalLast();
        } else if (!from.empty() && FetchRecord(TempBuffer(), gmCurrent, false) == grOK) {
            // A back-end that filters in its cursor may have moved the cursor off the active record onto the
            // nearest record the filter accepts: one beyond the active record in the search's direction is the
            // answer itself.
            TBookmark at;
            GetBookmarkData(TempBuffer(), at);
            const int order = CompareBookmarks(at, from);
            if (AGoForward ? order > 0 : order < 0)
                result = grOK;
        }
        // Reached after a restart, or when the record under the cursor isn't already the answer.
        if (result != grOK)
            result = FetchRecord(TempBuffer(), AGoForward ? gmNext : gmPrior, true);
    } catch (...) {
        if (internal) {
            FInternalFiltered = false;
            FilterChanged();
        }
        CursorPosChanged();
        throw;
    }
    if (internal) {
        // This has to precede Resync, or the ring would be filled with only the records the
        // temporary filter accepts.
        FInternalFiltered = false;
        FilterChanged();
    }
    if (result == grOK) {
        // The ring is refilled around the found record with the dataset's own filters.
        Resync(true, true);
        FFound = true;
        DoAfterScroll();
    } else {
        CursorPosChanged();
    }
    return FFound;
}

bool TDataSet::LocateRecord(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions)
{
    // Scans from the first record and compares each key in turn. On success the cursor stands on
    // the match and TempBuffer holds it, which Locate and Lookup both depend on. Reading through
    // FetchRecord means that records hidden by a filter or master link aren't found.
    CheckBrowseMode();
    std::vector<TField*> fields;
    FindFields(AKeyFields, fields);
    if (fields.empty())
        DatabaseError(u"No fields specified for locate");
    for (const TField* field : fields)
        if (field->IsBlob())
            DatabaseError(FormatMessageParams(u"Blob field '%s' not allowed in locate or lookup",
                                              {field->DisplayName()}));
    const bool caseInsensitive = AOptions.Contains(loCaseInsensitive);
    const bool partial = AOptions.Contains(loPartialKey);
    TRecordBuffer buffer = TempBuffer();
    CursorPosChanged();
    InternalFirst();
    while (FetchRecord(buffer, gmNext, true) == grOK) {
        // The guard lives for one pass of the loop, so the dataset is back in its own state before
        // the next FetchRecord.
        TTempStateGuard guard(FState, dsFilter, FFilterBuffer, buffer);
        bool match = true;
        for (size_t i = 0; i < fields.size() && match; ++i) {
            // Missing key values count as Null and so require a blank field; surplus values are
            // ignored. Partial matching applies to the last field alone: with keys "Oslo" and "An"
            // the first must match whole, the second only by its start.
            const Variant key = i < AKeyValues.size() ? AKeyValues[i] : Variant::Null();
            match = KeyMatches(fields[i]->AsVariant(), key, caseInsensitive, partial && i + 1 == fields.size());
        }
        if (match)
            return true;
    }
    return false;
}

bool TDataSet::Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions)
{
    CheckBrowseMode();
    DoBeforeScroll();
    bool found = false;
    try {
        found = LocateRecord(AKeyFields, AKeyValues, AOptions);
    } catch (...) {
        CursorPosChanged();
        throw;
    }
    // The scan has moved the cursor but not the ring, so the active record stays as it was.
    if (!found) {
        CursorPosChanged();
        return false;
    }
    Resync(true, true);
    DoAfterScroll();
    return true;
}

std::vector<Variant> TDataSet::Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                      const String& AResultFields)
{
    CheckBrowseMode();
    std::vector<Variant> result;
    bool found = false;
    try {
        found = LocateRecord(AKeyFields, AKeyValues, {});
        // The values must be taken while TempBuffer still holds the match. An empty result means
        // that no record was found.
        if (found)
            result = ReadFieldValues(TempBuffer(), AResultFields);
    } catch (...) {
        CursorPosChanged();
        throw;
    }
    // The ring is untouched; only the cursor moved.
    CursorPosChanged();
    return result;
}

Variant TDataSet::Lookup(const String& AKeyField, const Variant& AKeyValue, const String& AResultField)
{
    // The explicit vector selects the overload above. A missing record and a blank result field
    // both come back as Null here.
    const std::vector<Variant> values = Lookup(AKeyField, std::vector<Variant>{AKeyValue}, AResultField);
    return values.empty() ? Variant::Null() : values.front();
}

// ---- Adding whole records --------------------------------------------------------------------------------------------

void TDataSet::AddRecord(const std::vector<Variant>& AValues, bool AAppend)
{
    // Starting the edit stays outside the try block, so Cancel runs only for an edit that this
    // call has begun.
    if (AAppend)
        Append();
    else
        Insert();
    try {
        // Values go to fields by position and any beyond the last field are dropped. An empty
        // Variant skips its field, leaving what Append or Insert put there.
        const size_t count = std::min(AValues.size(), static_cast<size_t>(FFields.Count()));
        for (size_t i = 0; i < count; ++i)
            if (!AValues[i].IsEmpty())
                FFields[static_cast<int>(i)].SetAsVariant(AValues[i]);
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}
