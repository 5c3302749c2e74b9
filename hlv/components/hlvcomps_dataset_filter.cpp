// The dataset over an engine cursor: the Filter text as a filter compiled by the cursor, OnFilterRecord as the
// cursor's row handler, and Locate as one call of the cursor's locate.
#include <algorithm>
#include <memory>

#include "hlv/components/hlvcomps_dataset.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

// The handle and text are forgotten before the cursor is called, so the dataset never goes on
// naming a filter whose drop failed. With no handle recorded the call does nothing.
void THLVDataSet::DropExprFilter()
{
    if (FExprFilterHandle == 0)
        return;
    const int32_t handle = FExprFilterHandle;
    FExprFilterHandle = 0;
    FExprFilterText.clear();
    if (FHandle != nullptr)
        HLVGuard(amSwallow, [&] { FHandle->DropFilter(handle); });
}

void THLVDataSet::ConnectFilterRow()
{
    if (FHandle == nullptr)
        return;
    // The handler is attached only when one is assigned and filtering is in effect; otherwise any
    // earlier one is removed, so this can be called again after each change.
    if (!HasFilterRecordHandler() || !(Filtered() || InternalFiltered())) {
        FHandle->SetOnFilterRow(nullptr);
        return;
    }
    // The cursor reads candidate rows into this row, the same one that field reads reach through
    // FFilterRecordBuffer in the handler below.
    FHandle->SetFilterRow(GetCursorRow(FFilterRecordBuffer));
    FHandle->SetOnFilterRow([this](bool& AAccept) {
        // Field reads see the filter record, whose row the cursor has just read; a failing handler leaves the row
        // accepted and does not stop the cursor.
        const TDataSetState old = SetTempState(dsFilter);
        // The state and filter buffer in force before the call are kept and put back afterwards,
        // so a filter call made in the middle of other work leaves that work's context intact.
        const TRecordBuffer oldBuffer = FilterBuffer();
        SetFilterBuffer(FFilterRecordBuffer);
        try {
            AAccept = CallFilterRecord();
        } catch (const std::exception&) {
            AAccept = true;
        }
        SetFilterBuffer(oldBuffer);
        RestoreState(old);
    });
}

void THLVDataSet::FilterChanged()
{
    if (FHandle == nullptr)
        return;
    CursorPosChanged();
    ConnectFilterRow();
    const bool inEffect = Filtered() || InternalFiltered();
    if (inEffect && !Filter().empty()) {
        // Compiling is skipped when text and options match the recorded filter. Switching
        // filtering off and on again with the same text therefore compiles once and activates
        // twice.
        if (FExprFilterHandle == 0 || FExprFilterText != Filter() || !(FExprFilterOptions == FilterOptions())) {
            int32_t handle = 0;
            HLVGuard(amRaise, [&] {
                handle = FHandle->CreateFilter(Filter(), FilterOptions().Contains(foCaseInsensitive),
                                               FilterOptions().Contains(foNoPartialCompare), true);
            });
            // The old filter goes only after the new one has compiled. A text that fails to
            // compile throws above and leaves the recorded handle, text and options describing the
            // old filter.
            DropExprFilter();
            FExprFilterHandle = handle;
            FExprFilterText = Filter();
            FExprFilterOptions = FilterOptions();
        }
        // Zeroed first so that a failed activation does not leave the time of an earlier filter on
        // show.
        FFilterExecutionTime = 0;
        HLVGuard(amRaise, [&] { FHandle->ActivateFilter(FExprFilterHandle); });
        FFilterExecutionTime = FHandle->GetFilterExecutionTime();
    } else if (FExprFilterHandle != 0) {
        // The compiled filter stays for the next time filtering comes on with the same text.
        HLVGuard(amSwallow, [&] { FHandle->DeactivateFilter(FExprFilterHandle); });
    }
}

bool THLVDataSet::Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions)
{
    CheckBrowseMode();
    // The before-scroll event fires even if no row is found later, while the after-scroll event
    // fires only on success.
    DoBeforeScroll();
    CursorPosChanged();
    // An empty string also counts as blank, since all_of is true for an empty range, and is
    // refused with the same error.
    const bool blank = std::all_of(AKeyFields.begin(), AKeyFields.end(),
                                   [](char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; });
    if (blank)
        HLVDatabaseError(u"No fields specified for locate");
    bool found = false;
    try {
        HLVGuard(amRaise, [&] {
            std::unique_ptr<THLVMappedCursorColumns> columns = FHandle->GetColumnsForNames(AKeyFields);
            THLVContainedCursorColumnValues values(columns.get());
            // The shorter list sets the limit: three columns with two values fill the first two
            // columns, and surplus values are ignored.
            const int32_t count = std::min(static_cast<int32_t>(AKeyValues.size()), columns->Count());
            // Values that are clear are passed over, leaving that column value as the container
            // created it.
            for (int32_t i = 0; i < count; ++i)
                if (!AKeyValues[static_cast<size_t>(i)].IsClear())
                    values.Items(i)->SetAsVariant(AKeyValues[static_cast<size_t>(i)]);
            // Partial matching concerns only the last column that received a value. With
            // loPartialKey and a last text value of "Smi" the length is 3; for other column types,
            // or without the option, it stays 0.
            int32_t partialLength = 0;
            if (AOptions.Contains(loPartialKey) && count > 0) {
                THLVColumn* column = columns->GetCursorColumn(count - 1)->SourceColumn();
                if (column->DataType() == HLV_TYPE_CHAR ||
                    (column->DataType() == HLV_TYPE_BLOB && column->SubType() == 150))
                    partialLength = static_cast<int32_t>(values.Items(count - 1)->AsString().size());
            }
            found = FHandle->Locate(*columns, values, partialLength, AOptions.Contains(loCaseInsensitive));
        });
    } catch (const EAbort&) {
        // An abort during the search counts as not found; other exceptions go on to the caller.
        found = false;
    }
    // Without a match the record buffers are not resynchronised and the after-scroll event is left
    // out.
    if (!found)
        return false;
    Resync(true, true);
    DoAfterScroll();
    return true;
}

// ---- Data transfer ------------------------------------------------------------------------------------------------

void THLVDataSet::LoadFromStream(TPlatformStream& ASourceStream)
{
    CheckActive();
    // Loading starts at the beginning of the stream, wherever the caller left its position.
    ASourceStream.SetPosition(0);
    THLVStreamWrapper wrapper(ASourceStream);
    HLVGuard(amRaise, [&] { FHandle->LoadFromStream(wrapper, 0); });
    CursorPosChanged();
    UpdateCursorPos();
    // Loading can change the rows themselves, so the buffers are read again once the cursor
    // position is settled.
    Resync();
}

void THLVDataSet::SaveToStream(TPlatformStream& ADestStream)
{
    CheckActive();
    // The stream is written from its current position, with no rewind as in LoadFromStream. The
    // rows do not change, so the position is settled afterwards without a Resync.
    THLVStreamWrapper wrapper(ADestStream);
    HLVGuard(amRaise, [&] { FHandle->SaveToStream(wrapper, false); });
    CursorPosChanged();
    UpdateCursorPos();
}

namespace {

// The cursor's encoding number: -1 as the file says (the cursor's character set on export), 0 ANSI, 1 UTF-16.
int32_t EncodingNumber(THLVFileEncoding AEncoding)
{
    switch (AEncoding) {
    case feAnsi:
        return 0;
    case feUnicode:
        return 1;
    case feAuto:
        break;
    }
    // Reached by feAuto, and by a value outside the enumeration.
    return -1;
}

} // namespace

void THLVDataSet::Import(const String& AImportFile, const String& AStoreName, const THLVStringsArray& AColumnsToImport,
                         const THLVTextFileSettings& ASettings)
{
    TextTransfer(true, AImportFile, AStoreName, AColumnsToImport, ASettings);
    // Only an import adds rows, so the buffers are read again here and not after an export.
    Resync();
}

void THLVDataSet::Export(const String& AExportFile, const String& AStoreName, const THLVStringsArray& AColumnsToExport,
                         const THLVTextFileSettings& ASettings)
{
    TextTransfer(false, AExportFile, AStoreName, AColumnsToExport, ASettings);
}

// Shared by both directions so that the settings are unpacked in one place; the two cursor calls
// take the same arguments in the same order, and a new setting has to be added to both.
void THLVDataSet::TextTransfer(bool AImport, const String& AFile, const String& AStoreName,
                               const THLVStringsArray& AColumns, const THLVTextFileSettings& ASettings)
{
    CheckActive();
    const THLVTextFileSettings& o = ASettings;
    const int32_t encoding = EncodingNumber(o.Encoding);
    HLVGuard(amRaise, [&] {
        if (AImport)
            FHandle->Import(AFile, AStoreName, AColumns, o.Format, encoding, o.DelimiterChar, o.QuoteChar,
                            o.DateFormat, o.TimeFormat, o.AMText, o.PMText, o.DecimalChar, o.TrueText, o.FalseText,
                            o.Headers, o.MaxRows);
        else
            FHandle->Export(AFile, AStoreName, AColumns, o.Format, encoding, o.DelimiterChar, o.QuoteChar,
                            o.DateFormat, o.TimeFormat, o.AMText, o.PMText, o.DecimalChar, o.TrueText, o.FalseText,
                            o.Headers, o.MaxRows);
    });
    // Either direction may leave the cursor on another row, so it is returned to the active
    // record.
    CursorPosChanged();
    UpdateCursorPos();
}

} // namespace hlv
