// Statement validation against the test catalog: INSERT column counts, parameter modes and assignability, UPDATE
// targets and values, WHERE placement for UPDATE and DELETE, and the literal checks of CREATE, ALTER, IMPORT and
// EXPORT.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/sql/hlvparser.h"
#include "hlvvalidatetest.h"

namespace hlv {

using namespace validatetest;

namespace {

struct TStatementCase {
    const char16_t* Text;
    const char* Error; // "no error" or the inner message
};

void ExpectErrors(const std::vector<TStatementCase>& ACases)
{
    for (const TStatementCase& c : ACases)
        EXPECT_EQ(Compile(c.Text, TMode::Statement).Error(), c.Error) << parsetest::Narrow(c.Text);
}

// "mode:type" of each dynamic parameter of a compiled statement, in number order.
std::string StatementParameters(const TCompiled& ACompiled)
{
    const THLVExprToken* list = ACompiled.Root()->Argument(0)->Argument(HLV_QUERY_SLOT_ZERO);
    std::string text;
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        const THLVExprToken* parameter = list->Argument(i);
        text += (i > 0 ? " " : "") + parsetest::OperatorWord(*parameter) + ":" + std::to_string(parameter->DataType());
    }
    return text;
}

} // namespace

TEST(HLVValidaterStatement, InsertColumnsValuesAndParameters)
{
    ExpectErrors({
        {u"INSERT INTO u VALUES (1, 'a', 2, 3.5)", "no error"},
        {u"INSERT INTO u VALUES (1, 'a', 2)",
         "Invalid expression (1, 'a', 2) found, the number of INSERT values does not match the number of columns"},
        {u"INSERT INTO u (id, name) VALUES (1, 'a'), (2)",
         "Invalid expression (2) found, the number of INSERT values does not match the number of columns"},
        {u"INSERT INTO u (id, name) SELECT id FROM v",
         "Invalid expression id found, the number of INSERT values does not match the number of columns"},
        {u"INSERT INTO u (id, nosuch) VALUES (1, 2)", "Invalid expression nosuch found, the column does not exist"},
        {u"INSERT INTO u (id) VALUES (DATE '2024-01-01')",
         "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
         "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found DATE "
         "'2024-01-01'"},
        {u"INSERT INTO nosuch VALUES (1)", "Invalid expression nosuch found, the table does not exist"},
    });
    // "?" in VALUES rows are INPUTOUTPUT parameters typed from their columns; in a source query they are INPUT.
    const TCompiled values = Compile(u"INSERT INTO u (amount, name) VALUES (?, ?)", TMode::Statement);
    ASSERT_EQ(values.Error(), "no error");
    EXPECT_EQ(StatementParameters(values), "INPUTOUTPUT:9 INPUTOUTPUT:1");
    const TCompiled source = Compile(u"INSERT INTO u (id) SELECT id FROM v WHERE qty = ?", TMode::Statement);
    ASSERT_EQ(source.Error(), "no error");
    EXPECT_EQ(StatementParameters(source), "INPUT:5");
    // Without a column list every column of the table is taken.
    const TCompiled all = Compile(u"INSERT INTO w VALUES (1, 2, 'x')", TMode::Statement);
    ASSERT_EQ(all.Error(), "no error");
    EXPECT_EQ(all.Root()->Argument(0)->Argument(HLV_QUERY_SLOT_SELECT)->NumArguments(), 3);
}

TEST(HLVValidaterStatement, UpdateAndDelete)
{
    ExpectErrors({
        {u"UPDATE u SET name = 'x', amount = amount * 2 WHERE id = 1", "no error"},
        {u"UPDATE u SET (id, name) = (1, 'x')", "no error"},
        {u"UPDATE t SET c_date = 1", "Expected NULL or Date expression but instead found 1"},
        {u"UPDATE u SET (id, name) = (1, 2, 3)",
         "Invalid expression (1, 2, 3) found, invalid number of row value members specified"},
        {u"UPDATE u SET id = 1 WHERE name", "Expected Boolean expression but instead found name"},
        {u"DELETE FROM u WHERE id = 1 AND NOT amount > 2", "no error"},
        {u"DELETE FROM u WHERE nosuch = 1", "Invalid expression nosuch found, the column does not exist"},
    });
    // The WHERE conditions are placed on the target table and folded into one condition, without NOT.
    const TCompiled deleted = Compile(u"DELETE FROM u WHERE id = 1 AND NOT amount > 2", TMode::Statement);
    ASSERT_EQ(deleted.Error(), "no error");
    const THLVExprToken* query = deleted.Root()->Argument(0);
    const THLVExprToken* table = query->Argument(HLV_QUERY_SLOT_FROM)->Argument(0);
    EXPECT_EQ(query->Argument(HLV_QUERY_SLOT_WHERE), nullptr);
    const THLVExprToken* conditions = table->Argument(HLV_TABLE_SLOT_CONDITIONS);
    ASSERT_NE(conditions, nullptr);
    ASSERT_EQ(conditions->NumArguments(), 1);
    EXPECT_EQ(parsetest::Shape(conditions->Argument(0)), "AND(EQ(id, 1), LE(amount, 2))");
}

TEST(HLVValidaterStatement, DefinitionLiterals)
{
    ExpectErrors({
        {u"CREATE TABLE x (a INTEGER UNIQUE ERROR CODE 9999 MESSAGE 'm')",
         "Invalid expression 9999 found, an invalid error code was specified, the error code must be greater than or "
         "equal to 10000"},
        {u"CREATE TABLE x (a INTEGER UNIQUE ERROR CODE 10000 MESSAGE 'm')", "no error"},
        {u"CREATE TABLE x (a INTEGER NOT NULL ERROR CODE 10001 MESSAGE 5)",
         "Expected Char, GUID, or VarChar expression but instead found 5"},
        {u"CREATE TABLE x (a VARCHAR(10) GENERATED ALWAYS AS IDENTITY)",
         "Expected SmallInt, Integer, or BigInt expression but instead found (VARCHAR(10))"},
        {u"CREATE TABLE x (a BIGINT GENERATED BY DEFAULT AS IDENTITY (START WITH 5, INCREMENT BY 2))", "no error"},
        {u"CREATE TABLE x (a INTEGER) DESCRIPTION 'd' VERSION 1.5 INDEX PAGE SIZE 8192 ATTRIBUTES 'x'", "no error"},
        {u"CREATE TABLE x (a INTEGER) VERSION 'v'",
         "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'v'"},
        {u"CREATE TABLE x (a INTEGER) INDEX PAGE SIZE 1.5",
         "Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
        {u"CREATE TABLE x AS SELECT id, name FROM u WITH DATA", "no error"},
        {u"ALTER TABLE x ALTER a MOVE TO 'first'",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'first'"},
        {u"ALTER TABLE x ALTER CONSTRAINT pk DESCRIPTION 5",
         "Expected Char, GUID, or VarChar expression but instead found 5"},
        {u"CREATE USER joe PASSWORD 'secret' DESCRIPTION 5",
         "Expected Char, GUID, or VarChar expression but instead found 5"},
        {u"CREATE STORE s AS REMOTE HOST h SERVICE 'x' USER u PASSWORD 'p' STORE r",
         "Expected constant value expression but instead found h"},
        {u"CREATE VIEW vv AS SELECT id FROM u VERSION 'x'",
         "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x'"},
        {u"CREATE VIEW vv AS SELECT nosuch FROM u", "Invalid expression nosuch found, the column does not exist"},
        {u"CREATE DATABASE d PATH 'p' DESCRIPTION 'd'", "no error"},
        {u"IMPORT TABLE u FROM f IN STORE s DELIMITER CHAR ''",
         "Invalid expression '' found, the delimiter character cannot be empty"},
        {u"IMPORT TABLE u FROM f IN STORE s QUOTE CHAR ''",
         "Invalid expression '' found, the quote character cannot be empty"},
        {u"IMPORT TABLE u FROM f IN STORE s DECIMAL CHAR ''",
         "Invalid expression '' found, the decimal character cannot be empty"},
        {u"IMPORT TABLE u FROM f IN STORE s DELIMITER CHAR ',' MAX ROWS 100", "no error"},
        {u"EXPORT TABLE u TO f IN STORE s MAX ROWS -1", "no error"},
        {u"EXPORT TABLE u TO f IN STORE s MAX ROWS 'x'",
         "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
        {u"DROP TABLE nosuch", "no error"},
    });
}

} // namespace hlv
