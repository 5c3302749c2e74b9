// Statements run by SQL in the engine's tests. RunSql answers a query's rows as "a|b;" each (NULL as "NULL"; with
// AAngles every other value as "<text>"), another statement "".
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "hlv/common/hlvdbmgr.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "hlv/sql/hlvvalue.h"
#include "tests/hlv/hlverrortest.h"

namespace hlvtest {

// Sets the statement's parameters from text, in order (nullptr: NULL).
inline void SetParams(hlv::THLVStatementManager& AStatement, std::initializer_list<const char16_t*> AValues)
{
    int32_t i = 0;
    for (const char16_t* value : AValues) {
        // The position advances for a nullptr too, so {u"a", nullptr, u"b"} fills parameters 0 and
        // 2 and makes parameter 1 NULL.
        hlv::THLVValue& param = *AStatement.ParamValues().Items(i++);
        if (value == nullptr)
            param.SetNull(true);
        else
            param.SetAsString(value);
    }
}

// Prepares, runs and frees one statement (its cursor, if any, is dropped).
inline void RunStatement(hlv::THLVDatabaseManager& ADatabase, const String& AText)
{
    hlv::THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
    try {
        statement->Execute();
    } catch (...) {
        // Frees the statement on failure as well, then lets the caller see the original exception.
        ADatabase.FreeStatementManager(statement);
        throw;
    }
    ADatabase.FreeStatementManager(statement);
}

// Rows ('a', NULL) and ('b', '') give "a|NULL;b|;", or "<a>|NULL;<b>|<>;" with AAngles, which also
// tells the text 'NULL' from a real NULL. Separators inside values are not escaped, and a query
// without rows answers "" too.
inline std::string RunSql(hlv::THLVDatabaseManager& ADatabase, const ::String& AText, bool AAngles = false)
{
    using namespace hlv;
    THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
    std::string result;
    try {
        // Cursor and row are scoped to the try block, so both are destroyed before the statement
        // is freed, whether or not an exception is thrown.
        std::unique_ptr<THLVCursor> cursor = statement->Execute();
        if (cursor != nullptr) {
            std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
            for (cursor->First(); !cursor->EoF(); cursor->Next()) {
                cursor->ReadCurrentRow(*row);
                for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i) {
                    // Row values are indexed by the source column's position, which need not equal
                    // the cursor column's index i.
                    THLVValue& value =
                        *row->Values().Items(cursor->CursorColumns().GetCursorColumn(i)->SourceColumn()->Position());
                    result += (i > 0 ? "|" : "");
                    if (value.Null())
                        result += "NULL";
                    else
                        result += AAngles ? "<" + StringToUTF8(value.AsString()) + ">" : StringToUTF8(value.AsString());
                }
                result += ";";
            }
        }
    } catch (...) {
        ADatabase.FreeStatementManager(statement);
        throw;
    }
    ADatabase.FreeStatementManager(statement);
    return result;
}

// Goes through RunSql so that errors raised while fetching rows are caught too, not only those
// from preparing or executing.
inline int32_t RunSqlError(hlv::THLVDatabaseManager& ADatabase, const ::String& AText,
                           ::String* AMessage = nullptr)
{
    return ErrorCodeOf([&] { RunSql(ADatabase, AText); }, AMessage);
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives "", the same as an
// empty one.
inline std::string ReadWholeFile(const std::filesystem::path& AFile)
{
    std::ifstream in(AFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace hlvtest
