// What the command-line SQL drivers of both engines (hlvsql, ospsql) share: the usage answer, the script they run
// (statements from --execute, a file or standard input) and a query's rows as a tab-separated table or as JSON.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"

class TCVNJSONWriter;

// The usage text: asked for with --help it goes to standard output and the exit code is 0; after a wrong command
// line it goes to standard error and the exit code is 2.
int SQLDriverUsage(const char* AUsage, bool AAsked);
// Whether an argument after the program's name is --help (wherever it stands, the usage is what is asked for).
bool SQLDriverHelpAsked(int AArgc, char** AArgv);

// The script to run: the --execute texts in order, each ended with ";" and a line break (a shell line, which starts
// with ".", with the line break alone), then the file AFile; standard input when neither was given. False, with the
// message in AError, when the file cannot be read.
bool ReadSQLDriverScript(const std::vector<std::string>& AStatements, const std::string& AFile, std::string& AScript,
                         std::string& AError);

// One value of a result row: its text for the table, and the kind its JSON form takes (numbers and Booleans as such,
// NULL as null, everything else as its text).
struct TSQLDriverValue {
    enum TKind { vkNull, vkInteger, vkFloat, vkBoolean, vkText };
    TKind Kind = vkNull;
    int64_t Integer = 0;
    double Float = 0;
    bool Boolean = false;
    String Text;

    static TSQLDriverValue Null() { return {}; }
    static TSQLDriverValue OfInteger(int64_t AValue, String AText) { return {vkInteger, AValue, 0, false, AText}; }
    static TSQLDriverValue OfFloat(double AValue, String AText) { return {vkFloat, 0, AValue, false, AText}; }
    static TSQLDriverValue OfBoolean(bool AValue, String AText) { return {vkBoolean, 0, 0, AValue, AText}; }
    static TSQLDriverValue OfText(String AText) { return {vkText, 0, 0, false, AText}; }
};

// The rows of one result, written as they come. As a table: the column names, then one line a row, values separated
// by tabs and NULL for the NULL value. As JSON: one line, an array of objects by column name. Both end with
// "-- N row(s)".
class TSQLDriverRows {
public:
    TSQLDriverRows(std::ostream& AOutput, bool AJson, std::vector<String> AColumns);
    ~TSQLDriverRows();
    TSQLDriverRows(const TSQLDriverRows&) = delete;
    TSQLDriverRows& operator=(const TSQLDriverRows&) = delete;

    // One value a column, in column order.
    void AddRow(const std::vector<TSQLDriverValue>& AValues);
    // The end of the rows and their count.
    void Finish();

private:
    class TSink;
    std::ostream& FOutput;
    std::vector<String> FColumns;
    std::unique_ptr<TSink> FSink;
    std::unique_ptr<TCVNJSONWriter> FWriter;
    int64_t FCount = 0;
};
