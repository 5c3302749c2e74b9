// Import and export of a remote cursor: the server reads or writes the file in one of its stores and moves its
// cursor; the reply brings the cursor's state and rows as any move does.
#include "hlv/common/hlvstring.h"
#include "hlv/remote/hlvremote.h"

namespace hlv {

namespace {

THLVTransferRequest TransferRequest(const String& AFile, const String& AStoreName, const THLVStringsArray& AColumns,
                                    int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                                    const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr,
                                    const String& APMStr, char16_t ADecimalChar, const String& ATrueStr,
                                    const String& AFalseStr, bool AHeaders, int32_t AMaxRows)
{
    THLVTransferRequest transfer;
    transfer.FileName = AFile;
    transfer.StoreName = AStoreName;
    THLVTextTransferOptions& options = transfer.Options;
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
    return transfer;
}

} // namespace

void THLVRemoteCursor::TransferCall(int32_t ACode, THLVTransferRequest& ATransfer)
{
    Move(ACode, Name(), true, [&ATransfer](THLVMessageCodec& AOut) { ATransfer.Transfer(AOut); });
    SeekFilteredRow(0);
}

void THLVRemoteCursor::Import(const String& AImportFile, const String& AStoreName,
                              const THLVStringsArray& AColumnsToImport, int32_t AFormat, int32_t AEncoding,
                              char16_t ADelimiterChar, char16_t AQuoteChar, const String& ADateFormatStr,
                              const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                              char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr, bool AUseHeaders,
                              int32_t AMaxRows)
{
    THLVTransferRequest transfer =
        TransferRequest(AImportFile, AStoreName, AColumnsToImport, AFormat, AEncoding, ADelimiterChar, AQuoteChar,
                        ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar, ATrueStr, AFalseStr,
                        AUseHeaders, AMaxRows);
    TransferCall(rcImportFromFile, transfer);
}

void THLVRemoteCursor::Export(const String& AExportFile, const String& AStoreName,
                              const THLVStringsArray& AColumnsToExport, int32_t AFormat, int32_t AEncoding,
                              char16_t ADelimiterChar, char16_t AQuoteChar, const String& ADateFormatStr,
                              const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                              char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr,
                              bool AIncludeHeaders, int32_t AMaxRows)
{
    THLVTransferRequest transfer =
        TransferRequest(AExportFile, AStoreName, AColumnsToExport, AFormat, AEncoding, ADelimiterChar, AQuoteChar,
                        ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar, ATrueStr, AFalseStr,
                        AIncludeHeaders, AMaxRows);
    TransferCall(rcExportToFile, transfer);
}

} // namespace hlv
