// Import and export of a remote cursor: the server reads or writes the file in one of its stores and moves its
// cursor; the reply brings the cursor's state and rows as any move does.
#include "hlv/common/hlvstring.h"
#include "hlv/remote/hlvremote.h"

namespace hlv {

// Both public transfers end here. The request built from the file, store and options goes out with
// ACode through Move, and the lambda writes it to the codec when Move calls it.
void THLVRemoteCursor::TransferCall(int32_t ACode, const String& AFileName, const String& AStoreName,
                                    const THLVTextTransferOptions& AOptions)
{
    // The lambda below captures this local by reference, so it has to stay in scope until Move has
    // finished writing the request.
    THLVTransferRequest transfer{AFileName, AStoreName, AOptions};
    Move(ACode, Name(), true, [&transfer](THLVMessageCodec& AOut) { transfer.Transfer(AOut); });
    // Comes after Move, so that it works on the state and rows the reply has just brought.
    SeekFilteredRow(0);
}

// Only bundles its arguments. MakeTextTransferOptions takes them by position, and several
// neighbours share a type (format and encoding, delimiter and quote, the AM and PM texts), so a
// swapped pair would still compile.
void THLVRemoteCursor::Import(const String& AImportFile, const String& AStoreName,
                              const THLVStringsArray& AColumnsToImport, int32_t AFormat, int32_t AEncoding,
                              char16_t ADelimiterChar, char16_t AQuoteChar, const String& ADateFormatStr,
                              const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                              char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr, bool AUseHeaders,
                              int32_t AMaxRows)
{
    TransferCall(rcImportFromFile, AImportFile, AStoreName,
                 MakeTextTransferOptions(AColumnsToImport, AFormat, AEncoding, ADelimiterChar, AQuoteChar,
                                         ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar, ATrueStr,
                                         AFalseStr, AUseHeaders, AMaxRows));
}

// Mirrors Import, with the same option order; the request code tells the server to write the file
// instead of reading it.
void THLVRemoteCursor::Export(const String& AExportFile, const String& AStoreName,
                              const THLVStringsArray& AColumnsToExport, int32_t AFormat, int32_t AEncoding,
                              char16_t ADelimiterChar, char16_t AQuoteChar, const String& ADateFormatStr,
                              const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                              char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr,
                              bool AIncludeHeaders, int32_t AMaxRows)
{
    TransferCall(rcExportToFile, AExportFile, AStoreName,
                 MakeTextTransferOptions(AColumnsToExport, AFormat, AEncoding, ADelimiterChar, AQuoteChar,
                                         ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar, ATrueStr,
                                         AFalseStr, AIncludeHeaders, AMaxRows));
}

} // namespace hlv
