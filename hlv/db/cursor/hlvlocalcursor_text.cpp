// Delimited text and XML: export of a cursor's rows and import into its table, with the IMPORT and EXPORT TABLE
// statements around them.
#include "hlv/db/cursor/hlvlocalcursor_text.h"

#include <algorithm>
#include <cstring>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"
#include "hlv/db/session/hlvlocaltablemgr.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalue.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Writes a cursor's rows as delimited text or XML and reads such files back into its table. An
// export goes from the cursor through ValueText into a buffering writer; an import goes from a
// block reader through ReadToken and Assign into one reused row, which is then inserted. Both
// sides share the options, the parsed date and time formats and the rule that empty unquoted text
// means no value. The statement functions at the end wrap this with privilege checks, the store's
// file and status messages, and finish or cancel the file by the outcome.
constexpr int32_t TextBlockSize = 65536;

// The cursor columns of a transfer in file order; an entry may be empty (a file column that is skipped).
std::vector<THLVCursorColumn*> TransferColumns(THLVLocalCursor& ACursor, const TStringArray& ANames)
{
    std::vector<THLVCursorColumn*> columns;
    THLVCursorColumns& all = ACursor.CursorColumns();
    // Without a list, the visible columns are taken: neither the cursor column nor its source
    // column may be hidden. A list is taken as given, so it can name hidden columns too, and an
    // unknown name raises an error.
    if (ANames.empty()) {
        for (int32_t i = 0; i < all.Count(); ++i) {
            THLVCursorColumn* column = all.GetCursorColumn(i);
            if (!column->Hidden() && !column->SourceColumn()->Hidden())
                columns.push_back(column);
        }
        return columns;
    }
    for (const String& name : ANames) {
        THLVCursorColumn* found = nullptr;
        for (int32_t i = 0; i < all.Count() && found == nullptr; ++i)
            if (SameTextNoCase(all.GetCursorColumn(i)->SourceColumn()->GetName(), name))
                found = all.GetCursorColumn(i);
        if (found == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"column", name});
        columns.push_back(found);
    }
    return columns;
}

// Gives null for an unknown name where TransferColumns raises, because a file may have columns
// that the table lacks. Names are compared without regard to case, and the first match wins.
THLVCursorColumn* FindTransferColumn(THLVLocalCursor& ACursor, const String& AName)
{
    THLVCursorColumns& all = ACursor.CursorColumns();
    for (int32_t i = 0; i < all.Count(); ++i)
        if (SameTextNoCase(all.GetCursorColumn(i)->SourceColumn()->GetName(), AName))
            return all.GetCursorColumn(i);
    return nullptr;
}

String ColumnName(THLVCursorColumn* AColumn) { return AColumn->SourceColumn()->GetName(); }

// The format texts are parsed once for a transfer and not again for each value.
struct TFormats {
    THLVDateFormat Date;
    THLVTimeFormat Time;
    explicit TFormats(const THLVTextTransferOptions& AOptions)
    {
        ParseDateFormat(AOptions.DateFormat, Date);
        ParseTimeFormat(AOptions.TimeFormat, AOptions.AMText, AOptions.PMText, Time);
    }
};

// ---- Export ---------------------------------------------------------------------------------------------------------

class TTextWriter {
public:
    TTextWriter(THLVStream& AStream, bool AUnicode, THLVLocalCursor& ACursor, const String& AFileName)
        : FStream(AStream), FUnicode(AUnicode), FCursor(ACursor), FFileName(AFileName)
    {
    }
    void Add(std::u16string_view AText) { FBuffer.append(AText); }
    void Line(std::u16string_view AText)
    {
        FBuffer.append(AText);
        FBuffer.append(u"\r\n");
        // The size is estimated in output bytes. In Unicode, 32767 characters give 65534 and stay
        // in the buffer, while 32768 give 65536 and are written.
        if (static_cast<int64_t>(FBuffer.size()) * (FUnicode ? 2 : 1) > 65535)
            Flush();
    }
    void Flush()
    {
        if (FBuffer.empty())
            return;
        if (FUnicode) {
            // A short write counts as a failure in both encodings. For ANSI the comparison uses
            // the converted length, which need not equal the number of characters.
            const auto bytes = static_cast<int64_t>(FBuffer.size() * 2);
            if (FStream.Write(FBuffer.data(), bytes) != bytes)
                Fail();
        } else {
            const std::string bytes = THLVEnvironment::MapStringToAnsi(FBuffer, 0);
            if (FStream.Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
                Fail();
        }
        FBuffer.clear();
    }
    // Public so that ExportRows can report a failed byte-order mark with the same message as a
    // failed block.
    [[noreturn]] void Fail()
    {
        THLVBaseTable* table = FCursor.Table();
        RaiseError(HLV_ERROR_EXPORT, u"Error exporting the %s %s to the file %s (%s)",
                   {table->GetTypeName(), table->GetName(), FFileName, u"Error writing to the file"});
    }

private:
    THLVStream& FStream;
    bool FUnicode;
    THLVLocalCursor& FCursor;
    String FFileName;
    String FBuffer;
};

// Turns one value into file text. Booleans, numbers, dates and times are returned from the switch
// and so are neither escaped nor quoted; only what reaches the default case goes on to those
// steps.
String ValueText(THLVValue& AValue, THLVColumn& AColumn, const THLVTextTransferOptions& AOptions,
                 const TFormats& AFormats, bool AXML)
{
    // A null becomes empty text without quotes. An empty CHAR value comes out as a pair of quotes
    // when a quote character is set, and that is how Assign can tell the two apart on import.
    if (AValue.Null())
        return String();
    String text;
    switch (AColumn.DataType()) {
    case HLV_TYPE_BOOLEAN: return BooleanToTextWithValues(AValue.AsBoolean(), AOptions.TrueText, AOptions.FalseText);
    case HLV_TYPE_FLOAT: return FloatToTextWithSeparator(AValue.AsDouble(), AOptions.DecimalChar);
    case HLV_TYPE_DECIMAL: return CurrencyToTextWithSeparator(AValue.AsCurrency(), AOptions.DecimalChar);
    case HLV_TYPE_DATE: return DateToTextWithFormat(AValue.AsInteger(), AFormats.Date);
    case HLV_TYPE_TIME: return TimeToTextWithFormat(AValue.AsInteger(), AFormats.Time);
    case HLV_TYPE_TIMESTAMP: return TimestampToTextWithFormat(AValue.AsLargeInt(), AFormats.Date, AFormats.Time);
    default: text = AValue.AsString(); break;
    }
    // Escaping comes before quoting. The import undoes them in reverse: ReadToken takes off the
    // quotes, then Assign unescapes.
    if (AXML)
        text = EscapeXMLText(text);
    const bool quoted = AColumn.DataType() == HLV_TYPE_CHAR || (AColumn.DataType() == HLV_TYPE_BLOB && AColumn.SubType() == 150);
    if (quoted && AOptions.QuoteChar != 0)
        text = QuoteString(text, AOptions.QuoteChar);
    return text;
}

} // namespace

// Writes the rows from the first one on and moves the given cursor as it goes, so a caller's own
// cursor is left where the export ended. Returns false only when the progress callback asked to
// stop.
bool ExportRows(THLVLocalCursor& ACursor, THLVStream& AStream, const String& AFileName,
                const THLVTextTransferOptions& AOptions)
{
    if (AOptions.Format != 0 && AOptions.Format != 1)
        return true;
    const bool xml = AOptions.Format == 1;
    const std::vector<THLVCursorColumn*> columns = TransferColumns(ACursor, AOptions.Columns);
    const TFormats formats(AOptions);
    THLVSessionManager* session = ACursor.TableManager()->SessionManager();
    THLVProgressScope progress(session);
    // Encoding -1 follows the cursor's character set, 1 gives Unicode, and other values give ANSI.
    const bool unicode = AOptions.Encoding == -1 ? ACursor.CharacterSet() == 1 : AOptions.Encoding == 1;
    // The mark goes straight to the stream, so it must be written before the writer sends its
    // first block.
    if (unicode) {
        const uint8_t mark[2] = {0xFF, 0xFE};
        if (AStream.Write(mark, 2) != 2)
            TTextWriter(AStream, unicode, ACursor, AFileName).Fail();
    }
    TTextWriter out(AStream, unicode, ACursor, AFileName);
    const auto quoteName = [&](const String& AName) {
        return AOptions.QuoteChar != 0 ? QuoteString(AName, AOptions.QuoteChar) : AName;
    };
    if (xml)
        out.Line(u"<table>");
    if (AOptions.Headers) {
        if (xml) {
            out.Line(u"<columns>");
            for (THLVCursorColumn* column : columns)
                out.Line(u"<column>" + quoteName(ColumnName(column)) + u"</column>");
            out.Line(u"</columns>");
        } else {
            String line;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (i > 0)
                    line += AOptions.DelimiterChar;
                line += quoteName(ColumnName(columns[i]));
            }
            out.Line(line);
        }
    }
    // With MaxRows at -1 the row count serves only as the total for the progress figure; the loop
    // then runs to the end of the cursor.
    const int64_t limit = AOptions.MaxRows == -1 ? ACursor.RowCount() : AOptions.MaxRows;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(true);
    bool continueExport = true;
    int64_t written = 0;
    for (ACursor.First(); continueExport && !ACursor.EoF(); ACursor.Next()) {
        ACursor.GetCurrentRow(*row, false);
        if (xml) {
            out.Line(u"<row>");
            for (THLVCursorColumn* column : columns) {
                THLVColumn& source = *column->SourceColumn();
                const String name = ColumnName(column);
                out.Line(u"<" + name + u">" +
                         ValueText(*row->Values().Items(source.Position()), source, AOptions, formats, true) + u"</" +
                         name + u">");
            }
            out.Line(u"</row>");
        } else {
            String line;
            for (size_t i = 0; i < columns.size(); ++i) {
                THLVColumn& source = *columns[i]->SourceColumn();
                if (i > 0)
                    line += AOptions.DelimiterChar;
                line += ValueText(*row->Values().Items(source.Position()), source, AOptions, formats, false);
            }
            out.Line(line);
        }
        ++written;
        // Whole percent, held at 100: 50 rows written of 200 give 25. A limit of 0 would divide by
        // zero, so it reports 100.
        continueExport = session->CheckProgressInterval(
            limit > 0 ? static_cast<int32_t>(std::min<int64_t>(written * 100 / limit, 100)) : 100);
        // Tested after the row has been written, so a MaxRows of 0 still exports one row.
        // TImporter::InsertRow treats 0 in the same way.
        if (written >= limit && AOptions.MaxRows != -1)
            break;
    }
    // Reached after an early stop as well, so the table element is closed in either case.
    if (xml)
        out.Line(u"</table>");
    out.Flush();
    return continueExport;
}

// ---- Import ---------------------------------------------------------------------------------------------------------

namespace {

// The characters of the file, read in blocks; positions for error messages.
class TTextReader {
public:
    TTextReader(THLVStream& AStream, bool AUnicode, int64_t AStart, int64_t ASize)
        : FStream(AStream), FUnicode(AUnicode), FPosition(AStart), FSize(ASize)
    {
        FStream.SetPosition(AStart);
    }
    // False at the end of the file.
    bool Peek(char16_t& ACh)
    {
        if (FIndex >= FBlock.size() && !Fill())
            return false;
        ACh = FBlock[FIndex];
        return true;
    }
    // Call it only after a Peek that returned true: it does not test the index against the block.
    void Advance()
    {
        ++FIndex;
        ++FCount;
    }
    bool AtEnd()
    {
        char16_t ch = 0;
        return !Peek(ch);
    }
    // The file offset of the next character: FPosition is the end of the loaded block, and the
    // unread part is taken off. With FPosition at 65536 and 100 Unicode characters unread, the
    // result is 65336.
    int64_t Consumed() const { return FPosition - (static_cast<int64_t>(FBlock.size() - FIndex) * (FUnicode ? 2 : 1)); }
    int64_t Count() const { return FCount; }
    // Must be set before the first Peek, since calling an empty std::function throws
    // std::bad_function_call. It is expected to raise: Fill would otherwise go on with an
    // incomplete block.
    std::function<void(const String&)> OnTruncated;

private:
    bool Fill()
    {
        if (FPosition >= FSize)
            return false;
        const int64_t count = std::min<int64_t>(TextBlockSize, FSize - FPosition);
        std::string bytes(static_cast<size_t>(count), '\0');
        // The block size is even, so an odd count in Unicode can come only from the last block,
        // where the file ends in the middle of a character.
        if (FStream.Read(bytes.data(), count) != count || (FUnicode && count % 2 != 0))
            OnTruncated(u"The import file is truncated or incomplete");
        FPosition += count;
        if (FUnicode) {
            FBlock.assign(bytes.size() / 2, u'\0');
            std::memcpy(FBlock.data(), bytes.data(), FBlock.size() * 2);
        } else {
            FBlock.clear();
            for (unsigned char byte : bytes)
                FBlock += THLVEnvironment::MapStringToUnicode(std::string_view(reinterpret_cast<const char*>(&byte), 1), 0);
        }
        FIndex = 0;
        return !FBlock.empty();
    }

    THLVStream& FStream;
    bool FUnicode;
    int64_t FPosition;
    int64_t FSize;
    String FBlock;
    size_t FIndex = 0;
    int64_t FCount = 0;
};

// Holds the state of one import. Delimited and XML drive the reader, and both use ReadToken for
// text, Assign to fill FRow and InsertRow to store it. The options are kept by reference and must
// outlive the object.
class TImporter {
public:
    TImporter(THLVLocalCursor& ACursor, THLVStream& AStream, const String& AFileName,
              const THLVTextTransferOptions& AOptions)
        : FCursor(ACursor), FStream(AStream), FFileName(AFileName), FOptions(AOptions), FFormats(AOptions),
          FSession(ACursor.TableManager()->SessionManager()), FXML(AOptions.Format == 1)
    {
    }

    bool Run();

private:
    THLVLocalCursor& FCursor;
    THLVStream& FStream;
    String FFileName;
    const THLVTextTransferOptions& FOptions;
    TFormats FFormats;
    THLVSessionManager* FSession;
    bool FXML;
    std::unique_ptr<TTextReader> FReader;
    std::unique_ptr<THLVCursorRow> FRow;
    std::vector<THLVCursorColumn*> FColumns;
    // FLine counts from 1. FLineStart is the reader's character count at the start of that line,
    // so count minus FLineStart plus 1 is the column, and the first character of a line is in
    // column 1.
    int64_t FLine = 1;
    int64_t FLineStart = 0;
    int64_t FTokenColumn = 0;
    int64_t FRows = 0;
    int64_t FSize = 0;
    // The row limit was reached; the progress callback asked to stop.
    bool FStop = false;
    bool FStopped = false;

    int32_t Percent() const
    {
        return FSize > 0 ? static_cast<int32_t>(std::min<int64_t>(FReader->Consumed() * 100 / FSize, 100)) : 100;
    }

    [[noreturn]] void Fail(const String& AMessage, int64_t AColumn)
    {
        THLVBaseTable* table = FCursor.Table();
        RaiseError(HLV_ERROR_IMPORT, u"Error importing the file %s into the %s %s at line %s and column %s (%s)",
                   {FFileName, table->GetTypeName(), table->GetName(), IntToStr(FLine), IntToStr(AColumn), AMessage});
    }
    // Call it after the line feed has been taken: the reader's count must already stand at the
    // first character of the new line.
    void LineEnd()
    {
        ++FLine;
        FLineStart = FReader->Count();
    }
    bool IsBlank(char16_t ACh) const { return ACh <= 32; }
    String ReadToken(bool& AQuoted);
    void Assign(THLVCursorColumn* AColumn, const String& AText, bool AQuoted);
    void InsertRow(int64_t ALine);
    void Delimited();
    void XML();
    String ReadName()
    {
        bool quoted = false;
        return ReadToken(quoted);
    }
    void Expect(char16_t ACh, const char16_t* AMessage)
    {
        char16_t ch = 0;
        if (!FReader->Peek(ch) || ch != ACh)
            Fail(AMessage, FReader->Count() - FLineStart + 1);
        FReader->Advance();
    }
};

// Reads one field, text piece or tag name. Unquoted text ends at a line end, or at the delimiter
// (in XML at an angle bracket or slash), and that character is left for the caller. Blanks before
// the token are dropped, those after unquoted text are kept. AQuoted lets Assign tell quoted empty
// text from nothing at all.
String TImporter::ReadToken(bool& AQuoted)
{
    char16_t ch = 0;
    // Blanks before a token; a line end is never skipped (it ends the row).
    while (FReader->Peek(ch) && IsBlank(ch) && ch != u'\r' && ch != u'\n' &&
           (FXML ? (ch != u'<' && ch != u'>' && ch != u'/') : ch != FOptions.DelimiterChar))
        FReader->Advance();
    // Taken after the blanks and before the quote, so an error message points at the token itself.
    FTokenColumn = FReader->Count() - FLineStart + 1;
    AQuoted = false;
    String token;
    if (FOptions.QuoteChar != 0 && FReader->Peek(ch) && ch == FOptions.QuoteChar) {
        AQuoted = true;
        FReader->Advance();
        while (FReader->Peek(ch)) {
            FReader->Advance();
            if (ch == FOptions.QuoteChar) {
                char16_t next = 0;
                // Two quotes in a row stand for one: "a""b" is read as a"b. A single one ends the
                // token.
                if (FReader->Peek(next) && next == FOptions.QuoteChar) {
                    FReader->Advance();
                    token += ch;
                    continue;
                }
                break;
            }
            // Quoted text may run over several lines, and these must be counted here or later
            // errors would name the wrong line.
            if (ch == u'\n')
                LineEnd();
            token += ch;
        }
        return token;
    }
    while (FReader->Peek(ch) && ch != u'\r' && ch != u'\n' &&
           (FXML ? (ch != u'<' && ch != u'>' && ch != u'/') : ch != FOptions.DelimiterChar)) {
        token += ch;
        FReader->Advance();
    }
    return token;
}

void TImporter::Assign(THLVCursorColumn* AColumn, const String& AText, bool AQuoted)
{
    // A null column is a file column without a target. For empty unquoted text the value stays as
    // InitializeRow left it.
    if (AColumn == nullptr || (AText.empty() && !AQuoted))
        return;
    THLVColumn& source = *AColumn->SourceColumn();
    THLVValue& value = *FRow->Values().Items(source.Position());
    // Fail does not return, so the setters below run only after a successful conversion.
    const auto bad = [&](const char16_t* AMessage) { Fail(AMessage, FTokenColumn); };
    switch (source.DataType()) {
    case HLV_TYPE_BOOLEAN: {
        bool flag = false;
        if (!TextToBooleanWithValues(AText, FOptions.TrueText, FOptions.FalseText, flag))
            bad(u"Improperly-formatted boolean value");
        value.SetAsBoolean(flag);
        return;
    }
    case HLV_TYPE_FLOAT: {
        double number = 0;
        if (!TextToFloatWithSeparator(AText, FOptions.DecimalChar, number))
            bad(u"Improperly-formatted float value");
        value.SetAsDouble(number);
        return;
    }
    case HLV_TYPE_DECIMAL: {
        Currency number;
        if (!TextToCurrencyWithSeparator(AText, FOptions.DecimalChar, number))
            bad(u"Improperly-formatted decimal value");
        value.SetAsCurrency(number);
        return;
    }
    case HLV_TYPE_DATE: {
        int32_t date = 0;
        if (!TextToDateWithFormat(AText, FFormats.Date, date))
            bad(u"Improperly-formatted date value");
        value.SetAsInteger(date);
        return;
    }
    case HLV_TYPE_TIME: {
        int32_t time = 0;
        if (!TextToTimeWithFormat(AText, FFormats.Time, time))
            bad(u"Improperly-formatted time value");
        value.SetAsInteger(time);
        return;
    }
    case HLV_TYPE_TIMESTAMP: {
        int64_t stamp = 0;
        if (!TextToTimestampWithFormat(AText, FFormats.Date, FFormats.Time, stamp))
            bad(u"Improperly-formatted date/time value");
        value.SetAsLargeInt(stamp);
        return;
    }
    default:
        // Errors from unescaping or from the value itself are raised again with the file, line and
        // column, which they do not know.
        try {
            value.SetAsString(FXML ? UnescapeXMLText(AText) : AText);
        } catch (const Exception& error) {
            Fail(error.Message(), FTokenColumn);
        }
    }
}

// Takes the line from the caller because LineEnd may already have moved FLine past the row. FLine
// is set back before an error is reported, and column 0 says that the row as a whole was refused.
void TImporter::InsertRow(int64_t ALine)
{
    try {
        FCursor.Insert(*FRow);
    } catch (const Exception& error) {
        FLine = ALine;
        Fail(error.Message(), 0);
    }
    ++FRows;
    // Raising the limit to at least 1 makes a MaxRows of 0 stop after the first row.
    if (FOptions.MaxRows != -1 && FRows >= std::max(FOptions.MaxRows, 1))
        FStop = true;
}

// Matches fields to columns by position. For the line a,,c the first token goes to column 0 and
// takes its delimiter along, the second delimiter alone moves the index to 2, and c goes to column
// 2; column 1 keeps its initial value.
void TImporter::Delimited()
{
    size_t index = 0;
    bool seen = false;
    const auto endRow = [&](int64_t ALine) {
        // A line on which nothing was seen inserts no row, and neither does the header line. The
        // row is reset in each case so that the next line starts clean.
        if (seen && !(ALine == 1 && FOptions.Headers))
            InsertRow(ALine);
        FCursor.InitializeRow(*FRow);
        index = 0;
        seen = false;
    };
    bool continueImport = true;
    char16_t ch = 0;
    while (continueImport && !FStop && FReader->Peek(ch)) {
        if (ch == u'\r' || ch == u'\n') {
            FReader->Advance();
            char16_t next = 0;
            // A carriage return with a line feed is one line end; either of them alone is one too.
            if (ch == u'\r' && FReader->Peek(next) && next == u'\n')
                FReader->Advance();
            // Kept before LineEnd raises the number, so that endRow gets the line that has just
            // ended.
            const int64_t line = FLine;
            LineEnd();
            endRow(line);
        } else if (ch == FOptions.DelimiterChar) {
            FReader->Advance();
            ++index;
            seen = true;
        } else {
            bool quoted = false;
            const String token = ReadToken(quoted);
            if (FLine == 1 && FOptions.Headers) {
                // An unknown name is stored as null and not left out, since the entry's place in
                // the list is what ties later fields to their columns.
                FColumns.push_back(FindTransferColumn(FCursor, token));
            } else
                Assign(index < FColumns.size() ? FColumns[index] : nullptr, token, quoted);
            if (FReader->Peek(ch) && ch == FOptions.DelimiterChar)
                FReader->Advance();
            ++index;
            seen = true;
        }
        continueImport = FSession->CheckProgressInterval(Percent());
    }
    // The last line may lack a line end, so its row is still open here. After the row limit or a
    // stop asked for by the callback, nothing more may be inserted.
    if (!FStop && continueImport)
        endRow(FLine);
    FStopped = !continueImport;
}

// A small state machine over tags and text. Values are matched to columns by element name, so
// their order within a row is free. The header sets inRow together with inHeader, so that its
// column elements pass through the same branches as the values of a row.
void TImporter::XML()
{
    bool inTable = false, inRow = false, inHeader = false, inValue = false;
    // The depth of nested elements that are not known; tags and text are ignored until it is back
    // at 0. For <x><y/></x> it goes to 1 at x, to 2 and back to 1 at y, and to 0 at the end tag of
    // x.
    int32_t unknownDepth = 0;
    String element;
    bool continueImport = true;
    char16_t ch = 0;
    while (continueImport && !FStop && FReader->Peek(ch)) {
        if (ch == u'\r' || ch == u'\n') {
            FReader->Advance();
            // Only the line feed counts, so a carriage return and line feed pair makes one line.
            if (ch == u'\n')
                LineEnd();
        } else if (ch == u'<') {
            FReader->Advance();
            char16_t next = 0;
            if (FReader->Peek(next) && next == u'/') {
                FReader->Advance();
                const String name = ReadName();
                const int64_t line = FLine;
                if (unknownDepth > 0)
                    --unknownDepth;
                else if (inRow) {
                    if (inValue) {
                        if (!SameTextNoCase(name, element))
                            Fail(u"Invalid ending column tag", FTokenColumn);
                        element.clear();
                        inValue = false;
                    } else if (SameTextNoCase(name, u"columns")) {
                        if (!FOptions.Headers)
                            Fail(u"Invalid ending header columns tag", FTokenColumn);
                        inHeader = inRow = false;
                    } else if (SameTextNoCase(name, u"row")) {
                        InsertRow(line);
                        inRow = false;
                    } else
                        Fail(u"Invalid ending row tag", FTokenColumn);
                } else if (inTable) {
                    if (!SameTextNoCase(name, u"table"))
                        Fail(u"Invalid ending table tag", FTokenColumn);
                    inTable = false;
                } else
                    Fail(u"Invalid ending row tag", FTokenColumn);
                Expect(u'>', u"Invalid tag character");
            } else {
                const String name = ReadName();
                if (unknownDepth > 0) {
                    ++unknownDepth;
                    if (FReader->Peek(next) && next == u'/') {
                        FReader->Advance();
                        --unknownDepth;
                    }
                } else if (inRow) {
                    if (inValue)
                        Fail(u"Invalid starting column tag", FTokenColumn);
                    element = name;
                    if (inHeader && !SameTextNoCase(name, u"column"))
                        Fail(u"Invalid starting header column tag", FTokenColumn);
                    if (FReader->Peek(next) && next == u'/') {
                        // An element closed in its own start tag has no text, so its column keeps
                        // the value from InitializeRow.
                        FReader->Advance();
                        element.clear();
                    } else
                        inValue = true;
                } else if (SameTextNoCase(name, u"table"))
                    inTable = true;
                else if (SameTextNoCase(name, u"columns")) {
                    if (!FOptions.Headers)
                        Fail(u"Invalid starting header columns tag", FTokenColumn);
                    // The list from Run holds until here; from now on only columns named in the
                    // file's header are filled.
                    FColumns.clear();
                    inHeader = inRow = true;
                } else if (SameTextNoCase(name, u"row")) {
                    FCursor.InitializeRow(*FRow);
                    inRow = true;
                } else
                    unknownDepth = 1;
                Expect(u'>', u"Invalid tag character");
            }
        } else {
            bool quoted = false;
            const String token = ReadToken(quoted);
            // ReadToken stops in front of these characters without taking them, so the loop would
            // stay on the same one forever if this did not raise.
            if (token.empty() && !quoted && FReader->Peek(ch) && (ch == u'>' || ch == u'/')) {
                // A stray ">" or "/" outside a tag.
                Fail(u"Invalid tag character", FReader->Count() - FLineStart + 1);
            }
            if (unknownDepth == 0) {
                if (inHeader) {
                    // Unknown names can be dropped here, unlike in Delimited, because values are
                    // looked up by name and not by place.
                    if (THLVCursorColumn* column = FindTransferColumn(FCursor, token))
                        FColumns.push_back(column);
                } else if (inValue && !element.empty()) {
                    // Stays null when the element is not among the chosen columns, and Assign then
                    // ignores the text.
                    THLVCursorColumn* target = nullptr;
                    for (THLVCursorColumn* column : FColumns)
                        if (column != nullptr && SameTextNoCase(ColumnName(column), element))
                            target = column;
                    Assign(target, token, quoted);
                }
            }
        }
        continueImport = FSession->CheckProgressInterval(Percent());
    }
    FStopped = !continueImport;
}

} // namespace

bool ImportRows(THLVLocalCursor& ACursor, THLVStream& AStream, const String& AFileName,
                const THLVTextTransferOptions& AOptions)
{
    if (AOptions.Format != 0 && AOptions.Format != 1)
        return true;
    TImporter importer(ACursor, AStream, AFileName, AOptions);
    return importer.Run();
}

bool TImporter::Run()
{
    // Delimited text with headers gets its columns from the first line. XML needs the full list
    // even with headers, as the file may have no columns element.
    if (!FOptions.Headers || FXML)
        FColumns = TransferColumns(FCursor, FOptions.Columns);
    if (FOptions.Headers && !FXML)
        FColumns.clear();
    FRow = FCursor.CreateRow(true);
    THLVProgressScope progress(FSession);
    const int64_t size = FStream.Size();
    FSize = size;
    // An empty file is a complete import of no rows, and no update is started for it.
    if (size == 0)
        return true;
    // The encoding: a byte-order mark, zero bytes, or what was asked for.
    uint8_t head[2] = {0, 0};
    FStream.SetPosition(0);
    const int64_t headCount = FStream.Read(head, std::min<int64_t>(2, size));
    bool unicode = FOptions.Encoding == 1;
    int64_t start = 0;
    // With encoding 0 the first bytes are never taken for a mark and are read as text.
    if (FOptions.Encoding != 0) {
        const bool mark = headCount == 2 && head[0] == 0xFF && head[1] == 0xFE;
        if (mark)
            start = 2;
        // Without a mark, a zero in the first two bytes points to Unicode: the letter a is stored
        // as 61 00. Two nonzero bytes without a mark are read as ANSI.
        if (FOptions.Encoding == -1)
            unicode = mark || (headCount == 2 && (head[0] == 0 || head[1] == 0));
    }
    FReader = std::make_unique<TTextReader>(FStream, unicode, start, size);
    // Set right after the reader is made and before anything is read, since Fill calls it on a
    // short block.
    FReader->OnTruncated = [this](const String& AMessage) { Fail(AMessage, FReader->Count() - FLineStart + 1); };
    FCursor.BeginUpdate();
    try {
        FCursor.InitializeRow(*FRow);
        if (FXML)
            XML();
        else
            Delimited();
        // A stop asked for by the callback is not an error: it ends the update here too, and only
        // the return value tells the caller.
        FCursor.EndUpdate();
    } catch (...) {
        FCursor.AbortUpdate();
        throw;
    }
    return !FStopped;
}

// ---- Statements -----------------------------------------------------------------------------------------------------

namespace {

// The table's cursor over the database's open manager of it, with the store and the file for the scope.
struct TTransfer {
    THLVLocalDatabaseManager& Database;
    THLVLocalSessionManager& Session;
    THLVBaseTable* Table;
    THLVLocalStoreManager* Store = nullptr;
    std::unique_ptr<THLVLocalCursor> Cursor;
    // The cursor the rows go through: Cursor, or the caller's.
    THLVLocalCursor* Target = nullptr;

    // With AOwnCursor the rows are those of that open cursor (its filters and range in force); else the table of
    // ATableName is opened.
    TTransfer(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AStoreName,
              int32_t ATablePrivilege, int32_t AStorePrivilege, const String& AText, bool AReadOnly,
              THLVLocalCursor* AOwnCursor = nullptr)
        : Database(ADatabase), Session(*ADatabase.LocalSession())
    {
        ADatabase.CheckOpened(AText);
        Table = AOwnCursor != nullptr ? AOwnCursor->Table() : ADatabase.FindSchemaTable(ATableName);
        if (Table == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                       {u"table", ATableName, u"database", ADatabase.Database()->GetName()});
        Target = AOwnCursor;
        // A system user skips the check on the table. Others need the privilege, and for an import
        // the table must also pass the check for system objects.
        if (!Session.IsSystemUser()) {
            Session.CheckUserPrivilege(dynamic_cast<THLVPrivilegedConfigObject*>(Table), ATablePrivilege, AText);
            if (!AReadOnly)
                Table->CheckSystemObject();
        }
        Store = static_cast<THLVLocalStoreManager*>(Session.OpenStore(AStoreName, ltShared, true));
        // The destructor does not run when a constructor throws, so from here on the open store
        // has to be closed by hand.
        try {
            Session.CheckUserPrivilege(Store->Store(), AStorePrivilege, AText);
            if (Target == nullptr) {
                Cursor = std::make_unique<THLVLocalCursor>(ADatabase.OpenTableManager(Table), Table->GetName(),
                                                           AReadOnly, false);
                Target = Cursor.get();
            }
        } catch (...) {
            Close();
            throw;
        }
    }
    ~TTransfer() { Close(); }
    // The cursor goes before the store is closed. A caller's cursor is only forgotten, not
    // destroyed. Errors from closing are swallowed because this runs in the destructor and while
    // another exception is on its way.
    void Close()
    {
        Cursor.reset();
        Target = nullptr;
        THLVStoreManager* store = Store;
        Store = nullptr;
        try {
            Session.CloseStore(store);
        } catch (...) {
        }
    }
};

// Needs SELECT on the table and CREATE on the store. Status messages go out as 0 at the start, 2
// when the export is complete and 1 when it failed or was stopped.
void RunExport(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AExportFile,
               const String& AStoreName, const THLVTextTransferOptions& AOptions, THLVLocalCursor* AOwnCursor)
{
    const String text = FormatText(u"EXPORT TABLE %s", {ATableName});
    TTransfer transfer(ADatabase, ATableName, AStoreName, HLV_PRIVILEGE_SELECT, HLV_PRIVILEGE_CREATE, text, true,
                       AOwnCursor);
    // Stays outside the try block: if the file cannot be started, there is nothing to cancel.
    transfer.Store->BeginWriteFile(AExportFile);
    transfer.Session.ExportStatusMessage(0, transfer.Table);
    bool done = false;
    try {
        done = ExportRows(*transfer.Target, *transfer.Store->FileStream(), AExportFile, AOptions);
        // An export that was stopped is cancelled like a failed one, so a partial file is not
        // finished as if it were whole.
        if (done)
            transfer.Store->EndWriteFile();
        else
            transfer.Store->CancelWriteFile();
    } catch (...) {
        transfer.Session.ExportStatusMessage(1, transfer.Table);
        transfer.Store->CancelWriteFile();
        throw;
    }
    transfer.Session.ExportStatusMessage(done ? 2 : 1, transfer.Table);
}

// Needs INSERT on the table and SELECT on the store, the reverse of an export. The status numbers
// are the same as there.
void RunImport(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AImportFile,
               const String& AStoreName, const THLVTextTransferOptions& AOptions, THLVLocalCursor* AOwnCursor)
{
    const String text = FormatText(u"IMPORT TABLE %s", {ATableName});
    // Refuses a read-only cursor of the caller before the store and the file are opened.
    if (AOwnCursor != nullptr)
        AOwnCursor->CheckReadOnly();
    TTransfer transfer(ADatabase, ATableName, AStoreName, HLV_PRIVILEGE_INSERT, HLV_PRIVILEGE_SELECT, text, false,
                       AOwnCursor);
    transfer.Target->TableManager()->CheckReadOnly(text);
    transfer.Store->BeginReadFile(AImportFile);
    transfer.Session.ImportStatusMessage(0, transfer.Table);
    bool done = false;
    try {
        done = ImportRows(*transfer.Target, *transfer.Store->FileStream(), AImportFile, AOptions);
        // Also done after a stop: the file was only read, so it can be closed normally, and the
        // status below tells the difference.
        transfer.Store->EndReadFile();
    } catch (...) {
        transfer.Session.ImportStatusMessage(1, transfer.Table);
        transfer.Store->CancelReadFile();
        throw;
    }
    transfer.Session.ImportStatusMessage(done ? 2 : 1, transfer.Table);
}

} // namespace

// Passes no cursor, so TTransfer opens one of its own over the named table, read-only.
void ExportTable(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AExportFile,
                 const String& AStoreName, const THLVTextTransferOptions& AOptions)
{
    RunExport(ADatabase, ATableName, AExportFile, AStoreName, AOptions, nullptr);
}

void ImportTable(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AImportFile,
                 const String& AStoreName, const THLVTextTransferOptions& AOptions)
{
    RunImport(ADatabase, ATableName, AImportFile, AStoreName, AOptions, nullptr);
}

// Uses the caller's cursor, so the rows are the ones it shows and its position moves with the
// export.
void ExportCursor(THLVLocalCursor& ACursor, const String& AExportFile, const String& AStoreName,
                  const THLVTextTransferOptions& AOptions)
{
    RunExport(CursorDatabase(ACursor), ACursor.Table()->GetName(), AExportFile, AStoreName, AOptions, &ACursor);
}

void ImportCursor(THLVLocalCursor& ACursor, const String& AImportFile, const String& AStoreName,
                  const THLVTextTransferOptions& AOptions)
{
    RunImport(CursorDatabase(ACursor), ACursor.Table()->GetName(), AImportFile, AStoreName, AOptions, &ACursor);
}

// Finds the database that the statement functions need from the cursor's table manager. A manager
// of another kind, or one without a local database, raises an error that names the cursor.
THLVLocalDatabaseManager& CursorDatabase(THLVLocalCursor& ACursor)
{
    auto* manager = dynamic_cast<THLVLocalTableManager*>(ACursor.TableManager());
    if (manager == nullptr || manager->LocalDatabase() == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {FormatText(u"The cursor %s is not over a table of a local database", {ACursor.Name()})});
    return *manager->LocalDatabase();
}

} // namespace hlv
