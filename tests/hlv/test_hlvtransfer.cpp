// IMPORT TABLE and EXPORT TABLE: delimited text and XML through a store, round trips that keep NULL apart from '',
// headers, encodings (a UTF-16 byte-order mark found on import), formats and row limits; Python's csv module reads
// the exported files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlv/db/cursor/hlvlocalcursor_stream.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;
namespace fs = std::filesystem;

namespace {

std::string Sql(THLVDatabaseManager& ADatabase, const String& AText)
{
    return hlvtest::RunSql(ADatabase, AText, true);
}

// Returns the error code that the statement raised, to compare with an HLV_ERROR_ constant.
// AMessage may stay null when the text of the error does not matter.
int32_t SqlError(THLVDatabaseManager& ADatabase, const String& AText, String* AMessage = nullptr)
{
    return hlvtest::RunSqlError(ADatabase, AText, AMessage);
}

std::string ReadAll(const fs::path& AFile) { return hlvtest::ReadWholeFile(AFile); }

// What a Python program prints for the file.
std::string Python(const std::string& AProgram, const fs::path& AFile)
{
    // The script goes beside the data file under a fixed name, so a later call in the same folder
    // overwrites it.
    const fs::path script = AFile.parent_path() / "read.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before popen starts Python.
    std::ofstream(script) << AProgram;
    // The single quotes keep a space in either path from splitting the arguments. The program
    // finds the data file in sys.argv[1].
    const std::string command = "python3 '" + script.string() + "' '" + AFile.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n = 0;
    // A failed popen skips the loop and leaves the output empty, so the caller's comparison fails
    // instead of reading from a null pipe. Only standard output is captured; a Python traceback
    // goes to standard error.
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    if (pipe != nullptr)
        pclose(pipe);
    return output;
}

// Members are built in the order declared and destroyed in reverse: Engine needs the path of Dir,
// Sales needs Engine, and Db refers to what Sales opened. Keep this order when adding members.
struct TTransfer {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Sales{Engine.Engine};
    THLVLocalDatabaseManager& Db = Sales.Open();
    fs::path Files = fs::path(Dir.Path()) / "files";

    TTransfer()
    {
        // The store is created through the configuration database's manager, not through Db. Its
        // path is relative, and the tests find the exported files in Files, under Dir.
        Sql(*Sales.Session.ConfigDatabaseManager(), u"CREATE STORE Files AS LOCAL PATH 'files'");
        fs::create_directories(Files);
        // Four tables of the same shape: Items is the source, and the copies start empty, so an
        // import can be checked against the rows of Items alone.
        for (const char16_t* name : {u"Items", u"Copy1", u"Copy2", u"Copy3"})
            Sql(Db, String(u"CREATE TABLE ") + name +
                        u" (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40), Price DECIMAL(10,2), Born DATE, "
                        u"Flag BOOLEAN)");
        // Each row carries a case that a text format can get wrong: the delimiter inside a value,
        // embedded quotes, a line break with markup characters, a negative decimal, a leap day,
        // and '' (ID 4) beside NULL (ID 5).
        Sql(Db, u"INSERT INTO Items (ID, Name, Price, Born, Flag) VALUES "
                u"(1, 'plain', 1.5, DATE '2024-02-29', TRUE), "
                u"(2, 'with, comma', -2.25, NULL, FALSE), "
                u"(3, 'say \"hi\"', NULL, DATE '1999-12-31', NULL), "
                u"(4, '', 0, NULL, TRUE), "
                u"(5, NULL, 10, NULL, NULL), "
                u"(6, 'two\r\nlines <&>', 3, NULL, FALSE)");
    }
    // The body of a destructor runs before the members go, so the database is closed while Sales
    // and Engine still exist.
    ~TTransfer() { Db.Close(false); }
    // Renders a table as one string: values in angle brackets, NULL bare, columns split by | and
    // rows ended by a semicolon. The ORDER BY makes two tables with equal rows give equal strings.
    std::string Rows(const char16_t* ATable)
    {
        return Sql(Db, String(u"SELECT ID, Name, Price, Born, Flag FROM ") + ATable + u" ORDER BY ID");
    }
};

} // namespace

TEST(HLVTransfer, DelimitedTextRoundTripsAndPythonReadsIt)
{
    TTransfer t;
    const std::string rows = t.Rows(u"Items");
    Sql(t.Db, u"EXPORT TABLE Items TO \"items.csv\" IN STORE Files ENCODING ANSI INCLUDE HEADERS");
    EXPECT_EQ(StringToUTF8(t.Sales.Session.Statuses.back()), "The table Items was exported successfully");
    // newline='' hands line ends to the csv module untouched, so the CRLF inside the quoted name
    // of row 6 survives. json.dumps then prints it as escapes on a single line.
    const std::string csv = Python("import csv, sys, json\n"
                                   "print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', "
                                   "encoding='cp1252')))))\n",
                                   t.Files / "items.csv");
    // The csv reader gives "" for both the '' of row 4 and the NULL of row 5, so this check cannot
    // tell them apart; the raw bytes are searched for that below.
    EXPECT_EQ(csv, "[[\"ID\", \"Name\", \"Price\", \"Born\", \"Flag\"], "
                   "[\"1\", \"plain\", \"1.5\", \"2024-02-29\", \"TRUE\"], "
                   "[\"2\", \"with, comma\", \"-2.25\", \"\", \"FALSE\"], "
                   "[\"3\", \"say \\\"hi\\\"\", \"\", \"1999-12-31\", \"\"], "
                   "[\"4\", \"\", \"0\", \"\", \"TRUE\"], "
                   "[\"5\", \"\", \"10\", \"\", \"\"], "
                   "[\"6\", \"two\\r\\nlines <&>\", \"3\", \"\", \"FALSE\"]]\n");
    // NULL is an empty field, '' a quoted empty one: the import tells them apart again.
    EXPECT_NE(ReadAll(t.Files / "items.csv").find("4,\"\",0"), std::string::npos);
    Sql(t.Db, u"IMPORT TABLE Copy1 FROM \"items.csv\" IN STORE Files USE HEADERS");
    EXPECT_EQ(t.Rows(u"Copy1"), rows);

    // Columns, delimiter, formats and a row limit.
    Sql(t.Db, u"EXPORT TABLE Items TO \"part.txt\" IN STORE Files (ID, Born, Flag, Price) ENCODING ANSI "
              u"DELIMITER CHAR ';' "
              u"DATE FORMAT 'dd/mm/yyyy' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'yes' FALSE LITERAL 'no' MAX ROWS 3");
    // Fields follow the column list, not the table's order. With ';' as delimiter the decimal
    // comma needs no quotes: 1.5 is written as 1,5. MAX ROWS 3 stops after ID 3, whose NULL flag
    // and price leave two empty fields.
    EXPECT_EQ(ReadAll(t.Files / "part.txt"), "1;29/02/2024;yes;1,5\r\n2;;no;-2,25\r\n3;31/12/1999;;\r\n");
    Sql(t.Db, u"IMPORT TABLE Copy2 FROM \"part.txt\" IN STORE Files (ID, Born, Flag, Price) DELIMITER CHAR ';' "
              u"DATE FORMAT 'dd/mm/yyyy' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'yes' FALSE LITERAL 'no' MAX ROWS 2");
    // The file has three rows and MAX ROWS 2 takes the first two. Name is not in the column list,
    // so it stays NULL.
    EXPECT_EQ(t.Rows(u"Copy2"), "<1>|NULL|<1.5>|<2024-02-29>|<TRUE>;<2>|NULL|<-2.25>|NULL|<FALSE>;");
}

TEST(HLVTransfer, XMLAndUnicodeRoundTrip)
{
    TTransfer t;
    const std::string rows = t.Rows(u"Items");
    Sql(t.Db, u"EXPORT TABLE Items TO \"items.xml\" IN STORE Files FORMAT XML ENCODING UNICODE INCLUDE HEADERS");
    const std::string bytes = ReadAll(t.Files / "items.xml");
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the UTF-16 byte-order mark in little-endian order. Python's utf-16 codec below
    // relies on it to choose the byte order.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    const std::string parsed = Python("import sys, xml.etree.ElementTree as E\n"
                                      "root = E.fromstring(open(sys.argv[1], encoding='utf-16').read())\n"
                                      "print(root.tag, [c.text for c in root.find('columns')], "
                                      "[r.find('Name').text for r in root.findall('row')])\n",
                                      t.Files / "items.xml");
    // Values are written inside quotes, so '' arrives as a pair of quotes while NULL is an empty
    // element, which ElementTree reports as None. The CRLF of row 6 shows as \n because Python
    // normalises line ends on reading; the import below must still restore the original.
    EXPECT_EQ(parsed, "table ['\"ID\"', '\"Name\"', '\"Price\"', '\"Born\"', '\"Flag\"'] "
                      "['\"plain\"', '\"with, comma\"', '\"say \"hi\"\"', '\"\"', None, "
                      "'\"two\\nlines <&>\"']\n");
    Sql(t.Db, u"IMPORT TABLE Copy3 FROM \"items.xml\" IN STORE Files FORMAT XML USE HEADERS");
    EXPECT_EQ(t.Rows(u"Copy3"), rows);
}

TEST(HLVTransfer, BadFilesAreReportedWithTheirPlaceAndInsertNothing)
{
    TTransfer t;
    // Columns in the message count from 1: in "2,b,1,2024-01-01,maybe" the date fills columns 7 to
    // 16, the comma is 17, and the bad literal starts at 18.
    struct TCase {
        const char* Name;
        // A std::string, because odd.csv holds a zero byte that would end a C string. Its explicit
        // length of 5 covers the mark, a whole '1' and just the first byte of the UTF-16 comma.
        std::string Text;
        const char* Expected;
    } cases[] = {
        {"bool.csv", "1,a,1,2024-01-01,TRUE\r\n2,b,1,2024-01-01,maybe\r\n", "at line 2 and column 18"},
        {"date.csv", "1,a,1,2024-13-01,TRUE\r\n", "Improperly-formatted date value"},
        {"odd.csv", std::string("\xFF\xFE" "1\0,", 5), "truncated or incomplete"},
        {"tag.xml", "<table><row><ID>1</Name></row></table>", "Invalid ending column tag"},
        {"open.xml", "<table><row><ID>1</ID></row", "Invalid tag character"},
    };
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.Name);
        // Binary mode writes the bytes as given, and the temporary closes the file before the
        // import opens it.
        std::ofstream(t.Files / each.Name, std::ios::binary) << each.Text;
        const bool xml = std::string(each.Name).find(".xml") != std::string::npos;
        String message;
        EXPECT_EQ(SqlError(t.Db,
                           u"IMPORT TABLE Copy1 FROM \"" + UTF8ToString(each.Name) + u"\" IN STORE Files" +
                               (xml ? u" FORMAT XML" : u""),
                           &message),
                  HLV_ERROR_IMPORT);
        EXPECT_NE(StringToUTF8(message).find(each.Expected), std::string::npos) << StringToUTF8(message);
        EXPECT_EQ(t.Rows(u"Copy1"), "");
    }
    // A hostile file name and a store the user cannot write to.
    EXPECT_EQ(SqlError(t.Db, u"EXPORT TABLE Items TO \"../x.csv\" IN STORE Files"), HLV_ERROR_STORE);
    // "../x.csv" seen from the store's folder would land exactly here, one level up.
    EXPECT_FALSE(fs::exists(fs::path(t.Dir.Path()) / "x.csv"));
}

TEST(HLVTransfer, CursorStreamsLoadWhatTheySavedAndRefuseCutStreams)
{
    hlvtest::TSalesTable t;
    // One statement (one commit) for the rows: more than one chunk of them.
    String insert = u"INSERT INTO T1 (Name, Amount) VALUES ";
    // Multiples of 7 get a NULL amount: i = 0 gives ('row0', NULL) and i = 8 gives ('row8', 8), so
    // the stream carries both NULL and filled values.
    for (int i = 0; i < 3200; ++i)
        insert += (i > 0 ? u", ('row" : u"('row") + IntToStr(i) + u"', " + (i % 7 == 0 ? String(u"NULL") : IntToStr(i)) +
                  u")";
    Sql(t.Sales, insert);
    THLVLocalCursor source(t.Manager, u"T1", false, false);
    const std::string rows = hlvtest::CursorRows(source);
    THLVMemoryStream stream(source.CharacterSet());
    SaveCursorStream(source, stream, true);
    // The size prefix counts every chunk; the rows took more than one chunk.
    int32_t prefix = 0;
    std::memcpy(&prefix, stream.Memory(), 4);
    // The prefix does not count its own 4 bytes.
    EXPECT_EQ(prefix, stream.Size() - 4);
    EXPECT_GT(stream.Size(), HLVCursorStreamChunkSize + 100);

    THLVTableManager* target = t.Sales.OpenTableManager(t.Sales.FindSchemaTable(u"T2"));
    THLVLocalCursor copy(target, u"T2", false, false);
    // Every cut of the stream, and a foreign signature, is refused and inserts nothing.
    for (int64_t size : {int64_t(0), int64_t(3), int64_t(20), int64_t(40), stream.Size() / 2, stream.Size() - 1}) {
        SCOPED_TRACE(size);
        THLVMemoryStream cut(source.CharacterSet());
        // The sizes count the 4-byte prefix, which is left out of the copy: size 20 keeps 16
        // bytes, while 0 and 3 are clamped to an empty stream. The last size drops a single byte
        // from the end.
        cut.Write(stream.Memory() + 4, std::max<int64_t>(size - 4, 0));
        cut.SetPosition(0);
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { LoadCursorStream(copy, cut, 0); }), HLV_ERROR_CURSOR_STREAM);
        EXPECT_EQ(hlvtest::CursorRows(copy), "");
    }
    THLVMemoryStream foreign(source.CharacterSet());
    foreign.Write(stream.Memory() + 4, stream.Size() - 4);
    // Only this byte changes and the length stays whole, so the refusal comes from the content and
    // not from a short stream.
    foreign.Memory()[4] ^= 0x5A;
    foreign.SetPosition(0);
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { LoadCursorStream(copy, foreign, 0); }), HLV_ERROR_CURSOR_STREAM);

    // Position 4 is just past the prefix, whose value is passed as the size. The target is the
    // cursor that refused the earlier streams, so equal rows also show that those left nothing
    // behind.
    stream.SetPosition(4);
    LoadCursorStream(copy, stream, prefix);
    EXPECT_EQ(hlvtest::CursorRows(copy), rows);
}
