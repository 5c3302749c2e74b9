// Import and export of a local cursor's rows as delimited text or XML held in a store file, and the IMPORT TABLE and
// EXPORT TABLE statements that run them. Every count and length read from the file is checked: a UTF-16 file of an
// odd byte count, an unterminated tag or a value that does not convert is an import error (904) with its line and
// column; nothing is read past the file's end.
#pragma once

#include <cstdint>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

class THLVLocalCursor;
class THLVLocalDatabaseManager;
class THLVLocalSessionManager;

struct THLVTextTransferOptions {
    // Cursor column names in file order; empty: every cursor column that is not hidden.
    TStringArray Columns;
    // 0 delimited text, 1 XML.
    int32_t Format = 0;
    // -1 automatic (byte-order mark or zero bytes on import, the cursor's character set on export), 0 ANSI, 1 UTF-16.
    int32_t Encoding = -1;
    char16_t DelimiterChar = u',';
    // 0: values are never quoted.
    char16_t QuoteChar = u'"';
    String DateFormat = u"yyyy-mm-dd";
    String TimeFormat = u"hh:mm:ss.zzz";
    String AMText = u"AM";
    String PMText = u"PM";
    char16_t DecimalChar = u'.';
    String TrueText = u"TRUE";
    String FalseText = u"FALSE";
    // The file starts with the column names.
    bool Headers = false;
    // -1: every row.
    int32_t MaxRows = -1;
};

// The options from the cursor interface's import and export arguments, in their order.
THLVTextTransferOptions MakeTextTransferOptions(const TStringArray& AColumns, int32_t AFormat, int32_t AEncoding,
                                                char16_t ADelimiterChar, char16_t AQuoteChar,
                                                const String& ADateFormatStr, const String& ATimeFormatStr,
                                                const String& AAMStr, const String& APMStr, char16_t ADecimalChar,
                                                const String& ATrueStr, const String& AFalseStr, bool AHeaders,
                                                int32_t AMaxRows);

// The text of the cursor's rows to AStream; false when the progress callback stopped it.
bool ExportRows(THLVLocalCursor& ACursor, THLVStream& AStream, const String& AFileName,
                const THLVTextTransferOptions& AOptions);
// Inserts the rows of the text in AStream (its whole size) into the cursor's table; false when stopped.
bool ImportRows(THLVLocalCursor& ACursor, THLVStream& AStream, const String& AFileName,
                const THLVTextTransferOptions& AOptions);

// EXPORT TABLE (Select on the store's file is not needed, Create on the store is) and IMPORT TABLE (Select on the
// store), through a store file of the current database's session.
void ExportTable(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AExportFile,
                 const String& AStoreName, const THLVTextTransferOptions& AOptions);
void ImportTable(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AImportFile,
                 const String& AStoreName, const THLVTextTransferOptions& AOptions);
// The same through an open cursor: its visible rows are exported, imported rows go through it (its read-only state,
// Insert on its table and the store's privileges are checked as for the statements).
void ExportCursor(THLVLocalCursor& ACursor, const String& AExportFile, const String& AStoreName,
                  const THLVTextTransferOptions& AOptions);
void ImportCursor(THLVLocalCursor& ACursor, const String& AImportFile, const String& AStoreName,
                  const THLVTextTransferOptions& AOptions);
// The local database a cursor's table manager belongs to (error 900 for a cursor that has none).
THLVLocalDatabaseManager& CursorDatabase(THLVLocalCursor& ACursor);

} // namespace hlv
