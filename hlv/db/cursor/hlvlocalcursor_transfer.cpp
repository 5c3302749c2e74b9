// The cursor interface's streams, text import and export and cached updates for a local cursor: each hands the
// work to the routines that the statements use, so a dataset over the cursor gets the same checks and file forms.
#include <memory>

#include "hlv/db/cursor/hlvlocalcache.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/cursor/hlvlocalcursor_stream.h"
#include "hlv/db/cursor/hlvlocalcursor_text.h"

namespace hlv {

// Adapts the cursor's streaming, text transfer and cached-update calls to shared routines, keeping
// little logic of its own. Import and export gather their loose arguments into one options record
// here, then pass it on with the cursor, file and store names. Cached updates instead keep state
// between calls in FCachedUpdates: starting creates or reloads it, and applying or cancelling does
// nothing while it is null. Values are copied unchecked, and the arguments are positional with
// neighbours of the same type, so a swapped delimiter and quote, or true and false text, would
// still compile.
THLVTextTransferOptions MakeTextTransferOptions(const TStringArray& AColumns, int32_t AFormat, int32_t AEncoding,
                                                char16_t ADelimiterChar, char16_t AQuoteChar,
                                                const String& ADateFormatStr, const String& ATimeFormatStr,
                                                const String& AAMStr, const String& APMStr, char16_t ADecimalChar,
                                                const String& ATrueStr, const String& AFalseStr, bool AHeaders,
                                                int32_t AMaxRows)
{
    THLVTextTransferOptions options;
    options.Columns = AColumns;
    options.Format = AFormat;
    options.Encoding = AEncoding;
    options.DelimiterChar = ADelimiterChar;
    options.QuoteChar = AQuoteChar;
    options.DateFormat = ADateFormatStr;
    options.TimeFormat = ATimeFormatStr;
    options.AMText = AAMStr;
    options.PMText = APMStr;
    options.DecimalChar = ADecimalChar;
    options.TrueText = ATrueStr;
    options.FalseText = AFalseStr;
    options.Headers = AHeaders;
    options.MaxRows = AMaxRows;
    return options;
}

void THLVLocalCursor::LoadFromStream(THLVStream& ASourceStream, int64_t ABytesToLoad)
{
    // Runs before the stream is touched, so a read-only cursor is refused with no bytes consumed
    // from the source.
    CheckReadOnly();
    LoadCursorStream(*this, ASourceStream, ABytesToLoad);
}

void THLVLocalCursor::SaveToStream(THLVStream& ADestinationStream, bool AWriteSize)
{
    SaveCursorStream(*this, ADestinationStream, AWriteSize);
}

void THLVLocalCursor::Import(const String& AImportFile, const String& AStoreName,
                             const THLVStringsArray& AColumnsToImport, int32_t AFormat, int32_t AEncoding,
                             char16_t ADelimiterChar, char16_t AQuoteChar, const String& ADateFormatStr,
                             const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                             char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr, bool AUseHeaders,
                             int32_t AMaxRows)
{
    // No read-only check is made here, unlike the stream load, because ImportCursor checks that
    // state itself along with the privileges.
    ImportCursor(*this, AImportFile, AStoreName,
                 MakeTextTransferOptions(AColumnsToImport, AFormat, AEncoding, ADelimiterChar, AQuoteChar,
                                         ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar, ATrueStr,
                                         AFalseStr, AUseHeaders, AMaxRows));
}

void THLVLocalCursor::Export(const String& AExportFile, const String& AStoreName,
                             const THLVStringsArray& AColumnsToExport, int32_t AFormat, int32_t AEncoding,
                             char16_t ADelimiterChar, char16_t AQuoteChar, const String& ADateFormatStr,
                             const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                             char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr,
                             bool AIncludeHeaders, int32_t AMaxRows)
{
    ExportCursor(*this, AExportFile, AStoreName,
                 MakeTextTransferOptions(AColumnsToExport, AFormat, AEncoding, ADelimiterChar, AQuoteChar,
                                         ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar, ATrueStr,
                                         AFalseStr, AIncludeHeaders, AMaxRows));
}

THLVCursor* THLVLocalCursor::StartCachedUpdates()
{
    // CursorDatabase raises its error before the assignment happens, so a cursor with no local
    // database leaves the pointer null and a later call tries the creation again.
    if (FCachedUpdates == nullptr)
        FCachedUpdates = std::make_shared<THLVCachedUpdates>(CursorDatabase(*this), *this);
    else
        FCachedUpdates->Reload();
    // The caller gets a pointer to a cursor reached through FCachedUpdates, so it must not be used
    // after that object is gone.
    return &FCachedUpdates->CacheCursor();
}

void THLVLocalCursor::ApplyCachedUpdates(THLVApplyUpdatesOptions AApplyOptions)
{
    // Applying without a prior start is a silent no-op, not an error.
    if (FCachedUpdates == nullptr)
        return;
    THLVLoadUpdatesFlags flags;
    // The ao constants are bit positions, not masks, hence the shift. For a constant of 1 the mask
    // is 2: options of 3 give a nonzero result and set the flag, options of 1 give 0 and clear it.
    flags.MergeDuplicateInserts = (AApplyOptions & (1u << aoMergeDuplicateInserts)) != 0;
    flags.IgnoreMissingUpdates = (AApplyOptions & (1u << aoIgnoreMissingUpdates)) != 0;
    flags.InsertMissingUpdates = (AApplyOptions & (1u << aoInsertMissingUpdates)) != 0;
    FCachedUpdates->Apply(flags);
}

void THLVLocalCursor::CancelCachedUpdates()
{
    // The pointer is not reset here, so while it stays set the next start reloads the same object
    // instead of building a new one.
    if (FCachedUpdates != nullptr)
        FCachedUpdates->Cancel();
}

} // namespace hlv
