// ISAM dataset components, bulk transfer of the dataset over a cursor: delimited text import and export and the
// engine's table streams, with progress relayed to the dataset's events.
#include <limits>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_dataset.h"

namespace osprax {

namespace {

// Installs a progress relay on the cursor for one operation and removes it on every way out.
class TProgressScope {
public:
    // The event is copied into the relay but the dataset is held by reference, so the dataset must
    // outlive this scope. Without an event the relay stays empty. The call sets all five handlers
    // of the cursor, so the other four are blank while the operation runs.
    TProgressScope(TOSPRAXCursor* ACursor, TDataSet& ADataSet, const TOSPRAXDataSet::TProgressEvent& AEvent)
        : FCursor(ACursor)
    {
        TOSPRAXProgressEvent relay;
        if (AEvent)
            relay = [&ADataSet, AEvent](uint16_t APercentDone) { AEvent(ADataSet, APercentDone); };
        FCursor->SetCursorEventHandlers({}, {}, relay, {}, {});
    }
    // Clears all five handlers instead of restoring earlier ones, and does so when the operation
    // throws too, so the cursor keeps no relay that refers to the dataset.
    ~TProgressScope() { FCursor->SetCursorEventHandlers({}, {}, {}, {}, {}); }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

private:
    TOSPRAXCursor* FCursor;
};

// Narrows one UTF-16 character to the single byte the engine takes for delimiters and decimal
// separators. Only the first byte of the converted text is used, and a conversion that yields
// nothing gives a comma.
char EngineChar(char16_t AChar)
{
    const std::string text = ToEngineText(std::u16string_view(&AChar, 1));
    return text.empty() ? ',' : text[0];
}

} // namespace

void TOSPRAXDataSet::ImportFromCursor(TOSPRAXCursor* ACursor, const String& AFileToImport, char16_t ADelimiter,
                                      bool AReadHeaders, const TStringArray& AFieldsToImport,
                                      const String& ADateFormat, const String& ATimeFormat, char16_t ADecSeparator)
{
    if (Active())
        CheckBrowseMode();
    TOSPRAXFieldDefinitions definitions;
    // With headers in the file the definition list goes to the cursor empty and AFieldsToImport is
    // not consulted. Otherwise the order of the list is the order of the file's columns.
    if (!AReadHeaders) {
        if (AFieldsToImport.empty()) {
            // The cursor numbers its fields from 1, up to and including FieldCount.
            for (uint16_t i = 1; i <= ACursor->FieldCount(); ++i)
                definitions.push_back(*ACursor->GetFieldDefinition(i));
        } else {
            // A name the cursor does not know keeps its place empty: that column of the file is skipped.
            for (const String& name : AFieldsToImport) {
                const TOSPRAXFieldDefinition* definition = ACursor->GetFieldDefinitionByName(ToEngineText(name));
                definitions.push_back(definition ? *definition : TOSPRAXFieldDefinition{});
            }
        }
    }
    {
        // The inner block ends the relay's life before the dataset is repositioned below.
        TProgressScope progress(ACursor, *this, FOnImportProgress);
        ACursor->ImportTable(ToEngineText(AFileToImport), EngineChar(ADelimiter), definitions,
                             ToEngineText(ADateFormat), ToEngineText(ATimeFormat), EngineChar(ADecSeparator),
                             AReadHeaders, static_cast<bool>(FOnImportProgress));
    }
    // The import worked on the cursor behind the dataset's back, so an open dataset drops its idea
    // of the current position, sets the cursor again and refetches its record buffers.
    if (Active()) {
        CursorPosChanged();
        UpdateCursorPos();
        Resync();
    }
}

void TOSPRAXDataSet::ExportFromCursor(TOSPRAXCursor* ACursor, const String& AExportToFile, char16_t ADelimiter,
                                      bool AWriteHeaders, const TStringArray& AFieldsToExport,
                                      const String& ADateFormat, const String& ATimeFormat, char16_t ADecSeparator)
{
    if (Active())
        CheckBrowseMode();
    TOSPRAXFieldDefinitions definitions;
    if (AFieldsToExport.empty()) {
        for (uint16_t i = 1; i <= ACursor->FieldCount(); ++i)
            definitions.push_back(*ACursor->GetFieldDefinition(i));
    } else {
        // Unlike the import, an unknown name is an error here. It is raised before ExportTable
        // runs, so no output is begun for a bad list.
        for (const String& name : AFieldsToExport) {
            const TOSPRAXFieldDefinition* definition = ACursor->GetFieldDefinitionByName(ToEngineText(name));
            if (!definition)
                OSPRAXDatabaseErrorFmt(u"Field '%s' not found", {name});
            definitions.push_back(*definition);
        }
    }
    {
        TProgressScope progress(ACursor, *this, FOnExportProgress);
        ACursor->ExportTable(ToEngineText(AExportToFile), EngineChar(ADelimiter), definitions,
                             ToEngineText(ADateFormat), ToEngineText(ATimeFormat), EngineChar(ADecSeparator),
                             AWriteHeaders, static_cast<bool>(FOnExportProgress));
    }
    // An export adds no rows, so restoring the cursor position is enough and the buffers are not
    // refetched as they are after an import.
    if (Active()) {
        CursorPosChanged();
        UpdateCursorPos();
    }
}

void TOSPRAXDataSet::LoadCursorFromStream(TOSPRAXCursor* ACursor, TPlatformStream& ASourceStream)
{
    if (Active())
        CheckBrowseMode();
    // The whole stream is loaded, whatever its current position. Sizes from 0 to 2147483647 bytes
    // are accepted.
    const int64_t size = ASourceStream.Size();
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        OSPRAXDatabaseError(u"The stream is too large to load");
    std::vector<uint8_t> block(static_cast<size_t>(size));
    ASourceStream.SetPosition(0);
    // A short read stops here, before the cursor has been given anything, so its table is still as
    // it was.
    if (ASourceStream.Read(block.data(), size) != size)
        OSPRAXDatabaseError(u"The stream could not be read whole");
    {
        TProgressScope progress(ACursor, *this, FOnLoadFromStreamProgress);
        ACursor->LoadFromStream(block.data(), block.size(), 0, static_cast<bool>(FOnLoadFromStreamProgress), false);
    }
    if (Active()) {
        CursorPosChanged();
        UpdateCursorPos();
        Resync();
    }
}

void TOSPRAXDataSet::SaveCursorToStream(TOSPRAXCursor* ACursor, TPlatformStream& ADestStream)
{
    if (Active())
        CheckBrowseMode();
    // The table is collected in memory first. If SaveToStream throws, the destination has not been
    // touched.
    std::vector<uint8_t> block;
    {
        TProgressScope progress(ACursor, *this, FOnSaveToStreamProgress);
        ACursor->SaveToStream(block, 0, static_cast<bool>(FOnSaveToStreamProgress));
    }
    // Truncating first keeps the tail of a longer earlier content from surviving behind the new
    // block.
    ADestStream.SetSize(0);
    ADestStream.SetPosition(0);
    ADestStream.Write(block.data(), static_cast<int64_t>(block.size()));
    if (Active()) {
        CursorPosChanged();
        UpdateCursorPos();
    }
}

} // namespace osprax
