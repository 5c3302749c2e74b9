// THLVExprParser: the SQL tokenizer and the recursive-descent parsers of expressions, built-in function calls, data
// types, queries, object names and DDL clauses, and the statements (CREATE, ALTER, DROP, RENAME, CREATE and ALTER
// TABLE, SELECT, INSERT, UPDATE, DELETE, IMPORT, EXPORT and the store file statements). It reads the text of one
// compiled expression at a time and builds one token tree; every error ends the parse through the compiled
// expression's RaiseCompileError (code 700) with the line and column of the offending token, after the partly built
// tree has been freed. Recursion into nested constructs and the height of the finished tree are bounded by
// MaxTokenNesting, the tokens read and the nodes built by MaxParseTokens and MaxParseNodes, the items of one list by MaxParseListItems.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvexpr.h"

namespace hlv {

// Scan codes of the tokenizer; any other code is a single symbol character (the character itself, never below 33).
constexpr char16_t HLV_SCAN_END = 0;
constexpr char16_t HLV_SCAN_IDENTIFIER = 1;
constexpr char16_t HLV_SCAN_STRING = 3;
constexpr char16_t HLV_SCAN_QUOTED_IDENTIFIER = 4;
constexpr char16_t HLV_SCAN_CHAR_CODE = 5;
constexpr char16_t HLV_SCAN_INTEGER = 6;
constexpr char16_t HLV_SCAN_DECIMAL = 7;
constexpr char16_t HLV_SCAN_HEX = 8;

// Argument slots of a ttQUERY token.
constexpr int32_t HLV_QUERY_SLOT_ZERO = 0;
constexpr int32_t HLV_QUERY_SLOT_SET_OPERATOR = 1;
constexpr int32_t HLV_QUERY_SLOT_SELECT = 2;
constexpr int32_t HLV_QUERY_SLOT_VALUES = 3;    // INSERT value rows, UPDATE values
constexpr int32_t HLV_QUERY_SLOT_SOURCE = 4;    // INSERT source query
constexpr int32_t HLV_QUERY_SLOT_INTO = 5;
constexpr int32_t HLV_QUERY_SLOT_FROM = 6;
constexpr int32_t HLV_QUERY_SLOT_WHERE = 7;
constexpr int32_t HLV_QUERY_SLOT_GROUP_BY = 8;
constexpr int32_t HLV_QUERY_SLOT_HAVING = 9;
constexpr int32_t HLV_QUERY_SLOT_SET_OPERATION = 10;
constexpr int32_t HLV_QUERY_SLOT_ORDER_BY = 11;
constexpr int32_t HLV_QUERY_SLOT_FIRST_OPTION = 12;
// Argument slots of a ttTABLEREF token.
constexpr int32_t HLV_TABLE_SLOT_DERIVED_QUERY = 0;
constexpr int32_t HLV_TABLE_SLOT_CONDITIONS = 1;
constexpr int32_t HLV_TABLE_SLOT_JOINS = 2;

// Object kind codes in TokenID of CREATE, ALTER, DROP and RENAME (and of the administrative verbs).
enum THLVObjectKind : int32_t {
    okDatabase = 1, okFunction = 3, okIndex = 4, okJob = 5, okStore = 6, okMigrator = 7, okProcedure = 8, okRole = 9,
    okTable = 10, okTextFilter = 11, okTextIndex = 12, okTrigger = 13, okUser = 14, okView = 15,
    okWordGenerator = 16, okModule = 17, okServerSessionStatistics = 18, okDefaults = 19, okGeneratedColumns = 20,
    okBackupsStore = 21, okFilesStore = 22, okUpdatesStore = 23, okInformationCollation = 24,
    okStatementLogging = 25, okCachedStatements = 26, okCachedProcedures = 27
};

// Slots of a column definition token: CREATE TABLE has the first six, ALTER TABLE ADD or ALTER all eight.
constexpr int32_t HLV_COLUMN_SLOT_TYPE = 0;
constexpr int32_t HLV_COLUMN_SLOT_COMPRESSION = 1;
constexpr int32_t HLV_COLUMN_SLOT_VALUE = 2;
constexpr int32_t HLV_COLUMN_SLOT_NOT_NULL = 3;
constexpr int32_t HLV_COLUMN_SLOT_CONSTRAINTS = 4;
constexpr int32_t HLV_COLUMN_SLOT_DESCRIPTION = 5;
constexpr int32_t HLV_COLUMN_SLOT_POSITION = 6;
constexpr int32_t HLV_COLUMN_SLOT_RESTART = 7;

// Line, column and character offset of a token.
struct THLVTokenPosition {
    int32_t Line = 0;
    int32_t Col = 0;
    int32_t ExprPos = 0;
};

class THLVExprParser : public THLVBaseObject {
public:
    THLVExprParser();
    ~THLVExprParser() override;

    // Binds the parser to a compiled expression and reads the first token.
    void Initialize(THLVCompiledExpr* AExprToParse);
    THLVCompiledExpr* Expr() const { return FExpr; }

    // ---- Scanner ------------------------------------------------------------------------------------------------
    virtual char16_t NextToken();
    char16_t Token() const { return FToken; }
    // The current token's raw text, and its value (quotes stripped and doubled quotes undone).
    String TokenText() const;
    String TokenValue() const;
    int32_t TokenColumn() const;
    int32_t TokenLine() const { return FTokenLine; }
    int32_t TokenPos() const { return FTokenPos; }
    // The line of the scan position (where the current token ends); errors report it.
    int32_t ScanLine() const { return FLine; }
    THLVTokenPosition CurrentPosition() const;

    bool IsNameToken() const { return FToken == HLV_SCAN_IDENTIFIER || FToken == HLV_SCAN_QUOTED_IDENTIFIER; }
    bool IsStringToken() const { return FToken == HLV_SCAN_STRING; }
    bool IsEndOfText() const { return FToken == HLV_SCAN_END; }
    // An unquoted identifier equal to the word ignoring case (AWord is upper-case ASCII).
    bool IsKeyword(std::u16string_view AWord) const;
    bool IsSymbol(char16_t ASymbol) const { return FToken == ASymbol; }
    bool SkipSymbol(char16_t ASymbol);
    // SkipSymbol(',') between the items of a list whose items so far are AList's arguments from AFirstItem on: a
    // comma after MaxParseListItems items is the compile error "... items in one list" (at the item beyond).
    bool SkipListComma(const THLVExprToken& AList, int32_t AFirstItem = 0);
    bool SkipKeyword(std::u16string_view AWord);
    void CheckSymbol(char16_t ASymbol);
    void CheckKeyword(std::u16string_view AWord);
    void ExpectSymbol(char16_t ASymbol);
    void ExpectKeyword(std::u16string_view AWord);
    // Whether the token after the current one is the symbol or word; the scanner does not move.
    bool PeekSymbol(char16_t ASymbol);
    bool PeekKeyword(std::u16string_view AWord);
    void SaveState();
    void RestoreState();
    // The exact source text from the token current at BeginCapture up to the token current at EndCapture; nests.
    void BeginCapture();
    String EndCapture();
    void MarkControlLine() { FControlLine = FLine; }
    // The operator of the current token's value among the built-in function names, the statement verbs and the
    // procedural statement words (toNONE when absent).
    THLVTokenOperator LookupFunction() const;
    THLVTokenOperator LookupStatement() const;
    THLVTokenOperator LookupControl() const;
    // The terminator of the expression being parsed.
    char16_t LineTermChar() const;

    [[noreturn]] void ReportError(const String& AMessage, int32_t ALine, int32_t AColumn);
    // "Expected <c> but instead found <token>", or "Missing <c>" at the end of the text or at a line break.
    [[noreturn]] void ErrorExpectedSymbol(char16_t ASymbol);
    // "Expected <what> but instead found <token>", or "Missing <what>" at the end of the text.
    [[noreturn]] void ErrorExpected(std::u16string_view AWhat);
    // "Invalid expression <token> found, <reason>".
    [[noreturn]] void ErrorInvalid(std::u16string_view AReason);
    // Appends AItem to a list text after ", " (the first item unchanged).
    static void AppendListText(String& AList, std::u16string_view AItem);

    // ---- Expressions --------------------------------------------------------------------------------------------
    // One whole expression: the OR level, then the end of the text.
    THLVTokenTree ParseExpr(THLVParseOptions AOptions);
    THLVTokenTree ParseExpression(THLVParseOptions AOptions);
    THLVTokenTree ParseConjunction(THLVParseOptions AOptions);
    THLVTokenTree ParseNegation(THLVParseOptions AOptions);
    THLVTokenTree ParsePredicate(THLVParseOptions AOptions);
    THLVTokenTree ParseAdditive(THLVParseOptions AOptions);
    THLVTokenTree ParseMultiplicative(THLVParseOptions AOptions);
    THLVTokenTree ParseSigned(THLVParseOptions AOptions);
    THLVTokenTree ParsePrimary(THLVParseOptions AOptions);
    THLVTokenTree ParseColumnRef(THLVParseOptions AOptions);
    // An identifier: a built-in function call, a user-defined function call or a column reference.
    THLVTokenTree ParseNameOrCall(THLVParseOptions AOptions);
    THLVTokenTree ParseProcedureCall(THLVParseOptions AOptions);
    THLVTokenTree ParseCollationName();
    THLVTokenTree ParseCursorName();
    THLVTokenTree ParseStatementRef();
    // A new token at the current token's position (the marked control line for ttCONTROL).
    THLVTokenTree NewToken(THLVTokenType ATokenType, THLVTokenOperator ATokenOperator = toNONE);
    THLVTokenTree NewTokenAt(THLVTokenType ATokenType, THLVTokenOperator ATokenOperator,
                             const THLVTokenPosition& APosition);
    // Raises "columns wildcard (*) not allowed" when the token is the wildcard.
    void CheckNotWildcard(const THLVExprToken* AToken);
    // Fills a ttDATATYPE token. With AOptional, answers false without reading anything when no data type starts.
    bool ParseDataType(THLVExprToken* AToken, THLVParseOptions AOptions, bool ALengthRequired, bool AOptional);
    // Appends the DATE FORMAT, TIME FORMAT, DECIMAL CHAR and BOOLEAN clauses (each an argument, empty when absent).
    void ParseFormatClauses(THLVExprToken* AToken);

    // ---- Queries ------------------------------------------------------------------------------------------------
    // SELECT ... or TABLE name at the current token; the scanner is left after the query.
    THLVTokenTree ParseQuery(THLVParseOptions AOptions);
    THLVTokenTree ParseSelectColumn(THLVParseOptions AOptions);
    // One FROM table (named or derived) with its alias and its two clause arguments.
    THLVTokenTree ParseFromTable(THLVParseOptions AOptions);
    // A named table: a ttTABLEREF with the name's parts, no alias.
    THLVTokenTree ParseTableName(THLVParseOptions AOptions);
    // AS name or a bare name that is no clause word; with ARequired a missing alias is an error.
    void ParseCorrelationName(THLVExprToken* AToken, bool ARequired);
    THLVTokenTree ParseJoinCondition(THLVParseOptions AOptions);
    THLVTokenTree ParseWhereCondition(THLVParseOptions AOptions);
    THLVTokenTree ParseGroupByItem(THLVParseOptions AOptions);
    THLVTokenTree ParseHavingCondition(THLVParseOptions AOptions);
    // UNION, EXCEPT or INTERSECT [ALL] and the query after it; nothing when no set operator follows.
    THLVTokenTree ParseSetOperation(THLVParseOptions AOptions);
    THLVTokenTree ParseSetOperand(THLVParseOptions AOptions, THLVTokenOperator ASetOperator);
    THLVTokenTree ParseOrderByItem(THLVParseOptions AOptions);
    THLVTokenTree ParseRangeOption(THLVParseOptions AOptions);

    // ---- Object names and DDL clauses ---------------------------------------------------------------------------
    THLVTokenTree ParseBackupName();
    THLVTokenTree ParseDatabaseName();
    THLVTokenTree ParseUpdatesName();
    THLVTokenTree ParseTextFilterName();
    THLVTokenTree ParseWordGeneratorName();
    THLVTokenTree ParseMigratorName();
    THLVTokenTree ParseModuleName();
    THLVTokenTree ParseJobName();
    THLVTokenTree ParseStoreName();
    THLVTokenTree ParseFileName();
    THLVTokenTree ParseUserName();
    THLVTokenTree ParseRoleName();
    THLVTokenTree ParseAuthorizationName();
    THLVTokenTree ParseColumnName();
    THLVTokenTree ParseConstraintName();
    THLVTokenTree ParseViewName();
    THLVTokenTree ParseProcedureName();
    THLVTokenTree ParseFunctionName();
    THLVTokenTree ParseIndexName();
    THLVTokenTree ParseTriggerName();
    THLVTokenTree ParsePrivilege();
    THLVTokenTree ParseTableObjectName(THLVParseOptions AOptions, const String& ADatabaseName);
    THLVTokenTree ParseCompressionClause();
    THLVTokenTree ParseDefaultClause(bool AKeyword);
    THLVTokenTree ParseNotNullClause();
    THLVTokenTree ParseGeneratedClause();
    THLVTokenTree ParseComputedClause();
    THLVTokenTree ParseColumnDescription();
    THLVTokenTree ParseConstraintDescription();
    THLVTokenTree ParseErrorClause();
    THLVTokenTree ParseConstraintColumns(THLVParseOptions AOptions);
    THLVTokenTree ParseConstraint(THLVParseOptions AOptions);
    void ParseConstraintBody(THLVExprToken* AToken, THLVParseOptions AOptions);
    void ParseReferentialActions(THLVExprToken* AToken);
    void ParseReferentialAction(THLVExprToken* AToken);
    void ParseCollationAndDirection(THLVExprToken* AToken, THLVParseOptions AOptions);
    void ParseNoBackupFiles(THLVExprToken* AToken);

    // ---- Statements ---------------------------------------------------------------------------------------------
    // Exactly one statement making up the whole text (an optional terminator aside).
    THLVTokenTree ParseStatement(THLVParseOptions AOptions);
    THLVTokenTree ParseCreate(THLVParseOptions AOptions);
    THLVTokenTree ParseAlter(THLVParseOptions AOptions);
    THLVTokenTree ParseDrop(THLVParseOptions AOptions);
    THLVTokenTree ParseRename(THLVParseOptions AOptions);
    void ParseDatabaseDefinition(THLVExprToken* AToken);
    void ParseUserDefinition(THLVExprToken* AToken);
    void ParseRoleDefinition(THLVExprToken* AToken);
    void ParseIndexDefinition(THLVExprToken* AToken, THLVParseOptions AOptions);
    void ParseTextIndexDefinition(THLVExprToken* AToken, THLVParseOptions AOptions);
    void ParseViewDefinition(THLVExprToken* AToken, THLVParseOptions AOptions);
    void ParseStoreDefinition(THLVExprToken* AToken);
    void ParseTableDefinition(THLVExprToken* AToken, THLVParseOptions AOptions);
    void ParseTableAlterations(THLVExprToken* AToken, THLVParseOptions AOptions);
    void ParseTableAttributes(THLVExprToken* AToken);
    THLVTokenTree ParseSelectStatement(THLVParseOptions AOptions);
    THLVTokenTree ParseInsert(THLVParseOptions AOptions);
    THLVTokenTree ParseUpdate(THLVParseOptions AOptions);
    THLVTokenTree ParseDelete(THLVParseOptions AOptions);
    THLVTokenTree ParseImport(THLVParseOptions AOptions);
    THLVTokenTree ParseExport(THLVParseOptions AOptions);
    THLVTokenTree ParseCopyFile(THLVParseOptions AOptions);

    // ---- Procedural code and routine definitions (hlvparser_proc.cpp) ------------------------------------------
    // One procedural statement at the current token (ALabel: the label read before it).
    THLVTokenTree ParseControl(THLVParseOptions AOptions, const String& ALabel);
    // A BEGIN..END block with poRequireNamedBlock, otherwise a statement list (a branch or a loop body).
    THLVTokenTree ParseBlock(THLVParseOptions AOptions, const String& ALabel);
    THLVTokenTree ParseRoutineBody(THLVParseOptions AOptions);
    // An optional "name:" before a statement; empty when none.
    String ParseLabel();
    THLVTokenTree ParseVariableName();
    THLVTokenTree ParseStatementName();
    // The routine parsers of stored texts: each reads its word first.
    THLVTokenTree ParseFunctionRoutine(THLVParseOptions AOptions);
    THLVTokenTree ParseProcedureRoutine(THLVParseOptions AOptions);
    THLVTokenTree ParseScriptRoutine(THLVParseOptions AOptions);
    THLVTokenTree ParseTriggerRoutine(THLVParseOptions AOptions);
    THLVTokenTree ParseJobRoutine(THLVParseOptions AOptions);
    // CREATE and ALTER of functions, procedures, jobs and triggers (after the object word).
    void ParseJobDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions);
    void ParseFunctionDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions);
    void ParseProcedureDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions);
    void ParseTriggerDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions);
    THLVTokenTree ParseParameterList(THLVParseOptions AOptions);
    THLVTokenTree ParseReturnsClause(THLVParseOptions AOptions);

private:
    using TStatementRoutine = THLVTokenTree (THLVExprParser::*)(THLVParseOptions);
    using TFunctionRoutine = THLVTokenTree (THLVExprParser::*)(THLVParseOptions, THLVTokenOperator);
    // Counts one level of recursion into a nested construct, raising the nesting error beyond the limit.
    class TNesting {
    public:
        explicit TNesting(THLVExprParser& AParser);
        ~TNesting() { --FParser.FNesting; }
        TNesting(const TNesting&) = delete;
        TNesting& operator=(const TNesting&) = delete;

    private:
        THLVExprParser& FParser;
    };

    // ---- Scanner internals ----
    char16_t CharAt(int32_t APosition) const
    {
        return APosition >= 1 && APosition <= FTextLength ? FText[APosition - 1] : char16_t(0);
    }
    void AdvanceChar();
    void NewLine();
    void StartToken();
    void SkipWhitespaceAndComments();
    bool TokenEquals(std::u16string_view AWord) const;
    bool IsOneOfKeywords(std::initializer_list<std::u16string_view> AWords) const;
    template <typename TTest>
    bool PeekNext(const TTest& ATest);
    [[noreturn]] void ErrorMissing(std::u16string_view AWhat);
    // The whole-text checks after a complete parse: the end of the text and the tree's height.
    void CheckTreeHeight(const THLVExprToken* ATree);

    // ---- Expression internals ----
    THLVTokenTree ParseParenthesized(THLVParseOptions AOptions);
    THLVTokenTree ParseConstant();
    THLVTokenTree ParseSubquery(THLVParseOptions AOptions);
    THLVTokenTree ParseUDFCall(THLVParseOptions AOptions);
    // An interval qualifier at the current token: type and subtype. With AOptional, false when none starts.
    bool ParseIntervalQualifier(int32_t& ADataType, int32_t& ASubType, bool AOptional);
    THLVTokenTree NewFunctionToken(THLVTokenOperator AOperator, THLVParseOptions AOptions);
    void ExpectSeparator(std::u16string_view AWord);
    bool SkipSeparator(std::u16string_view AWord);
    THLVTokenTree ParseAggregateFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseCountFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseListFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseArgumentsFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseTrimFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseTrimSideFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseNoArgumentFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseRandFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseExtractFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseCurrentTimeFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseInTransactionFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseCursorFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseConditionalFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseCoalesceFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseCardinalityFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseExistsFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseCastFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseCaseFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    THLVTokenTree ParseDataTypeLength(THLVExprToken* AToken, THLVParseOptions AOptions, bool AFixed,
                                      bool ALengthRequired);
    THLVTokenTree ParseDataTypeCollation();
    void ParseDataTypePrecision(THLVExprToken* AToken, THLVParseOptions AOptions);
    // A column reference whose name token has been read (ANameToken holds name and position).
    THLVTokenTree ParseColumnRefRest(THLVTokenTree AToken, THLVParseOptions AOptions);
    // The raw text of the current token, without copying.
    std::u16string_view TokenView() const;

    // ---- Query internals ----
    THLVTokenTree ParseTableQuery(THLVParseOptions AOptions);
    THLVTokenTree ParseDerivedTable(THLVParseOptions AOptions);
    void AddTableClauses(THLVExprToken* ATable, THLVTokenTree AQuery);

    // ---- Statement internals ----
    THLVTokenTree ParseNameToken(THLVTokenType ATokenType, std::u16string_view AWhat);
    THLVTokenTree NewStatement(THLVTokenOperator AOperator, int32_t AObjectKind = 0);
    THLVTokenTree FlagClause();
    THLVTokenTree BooleanConstant(bool AValue);
    // KEYWORD primary, or nothing.
    THLVTokenTree ParseKeywordPrimary(std::u16string_view AKeyword);
    THLVTokenTree ParsePlainPrimary();
    THLVTokenTree ParseStatementTable(THLVParseOptions AOptions);
    [[noreturn]] void ErrorNotSupported(std::u16string_view AReason);
    THLVTokenTree ParseAdministrative(THLVParseOptions AOptions);
    THLVTokenTree ParseStoreAndMaintenance(THLVParseOptions AOptions);
    // GRANT and REVOKE, ENABLE and DISABLE, SET (hlvparser_ddl.cpp); the other administrative verbs are refused.
    THLVTokenTree ParseGrantRevoke(THLVParseOptions AOptions, bool AGrant);
    THLVTokenTree ParseEnableDisable(THLVParseOptions AOptions, bool AEnable);
    THLVTokenTree ParseSetStatement();
    THLVTokenTree ParseDefinition(THLVParseOptions AOptions, THLVTokenOperator AVerb);
    THLVTokenTree ParseColumnDefinition(THLVParseOptions AOptions, bool AAlter);
    void ParseColumnBody(THLVExprToken* AColumn, THLVParseOptions AOptions, bool AAlter);
    void ParseColumnConstraints(THLVExprToken* AColumn, THLVParseOptions AOptions, bool AAlter);
    void ParseLikeOptions(THLVExprToken* ATable);
    void ParseTableAlteration(THLVExprToken* AAlteration, THLVParseOptions AOptions);
    bool IsConstraintStart() const;
    THLVTokenTree NewDMLQuery();
    THLVTokenTree ParseDMLTable(THLVParseOptions AOptions, bool AAlias);
    THLVTokenTree ParseDMLWhere(THLVParseOptions AOptions);
    THLVTokenTree ParseTransferStatement(THLVParseOptions AOptions, THLVTokenOperator AOperator);

    // ---- Procedural internals (hlvparser_proc.cpp) ----
    // One statement of a list: its label, then a nested block or ParseControl.
    THLVTokenTree ParseListStatement(THLVParseOptions AOptions);
    // Appends statements to AClause until one of the words that end the list.
    void ParseStatementsUntil(THLVExprToken* AClause, THLVParseOptions AOptions, bool AListEnds, bool AFinallyEnds);
    bool AtListEnd(bool AListEnds, bool AFinallyEnds) const;
    THLVTokenTree ParseDeclare(THLVParseOptions AOptions);
    THLVTokenTree ParseRaise(THLVParseOptions AOptions);
    THLVTokenTree ParseSetControl(THLVParseOptions AOptions);
    THLVTokenTree ParseLogControl(THLVParseOptions AOptions);
    THLVTokenTree ParseIfControl(THLVParseOptions AOptions);
    THLVTokenTree ParseCaseControl(THLVParseOptions AOptions);
    THLVTokenTree ParseLoopControl(THLVParseOptions AOptions, THLVTokenOperator AOperator, const String& ALabel);
    void ParseTrailingLabel(const String& ALabel);
    THLVTokenTree ParseStartTransaction(THLVParseOptions AOptions);
    THLVTokenTree ParseExecuteControl(THLVParseOptions AOptions);
    THLVTokenTree ParseFetchControl(THLVParseOptions AOptions);
    THLVTokenTree ParseCursorChange(THLVParseOptions AOptions, THLVTokenOperator AOperator);
    void ParseCursorColumnList(THLVExprToken* APairs, THLVParseOptions AOptions);
    void ParsePairValues(THLVExprToken* APairs, THLVParseOptions AOptions, bool AExpressions);
    void ParseRoutineDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions, bool AFunction);
    // A job's schedule: the kind clause and its five slots, appended to the statement.
    void ParseJobSchedule(THLVExprToken* AStatement);
    // Mon..Sun (7 slots) or Jan..Dec (12 slots), each listed word filling its slot.
    THLVTokenTree ParseWordList(bool AMonths);
    THLVTokenTree ParseDay();
    THLVTokenTree ParseUsingClause(THLVParseOptions AOptions);
    // A column name of a cursor statement: under poConvertDynamic a bare name becomes a Char constant.
    THLVTokenTree ParseCursorColumn(THLVParseOptions AOptions);
    // NAME "(" parameters ")" ... of a function or procedure (the name token gets the routine's six arguments).
    void ParseRoutineRest(THLVExprToken* ARoutine, THLVParseOptions AOptions, bool AFunction);
    THLVTokenTree NewRowVariables();
    // The stored text of a routine: WORD "name" (quotes in the name doubled) and the captured source.
    static String StoredRoutineText(std::u16string_view AWord, const String& AName, std::u16string_view ASeparator,
                                    const String& ASource);

    static const TStatementRoutine FStatementsTable[37];
    static const TFunctionRoutine FFunctionsTable[94];

    THLVCompiledExpr* FExpr = nullptr;
    const char16_t* FText = u"";
    int32_t FTextLength = 0;
    char16_t FToken = HLV_SCAN_END;
    int32_t FPos = 1;
    int32_t FTokenPos = 1;
    // The first character of the current token as written: the X of a hexadecimal literal, whose FTokenPos is the
    // quote. Captures start and end here, so captured texts keep the X.
    int32_t FTokenStart = 1;
    int32_t FTokenLinePos = 1;
    int32_t FTokenLine = 1;
    int32_t FLiteralTokenPos = 1;
    int32_t FControlLine = 1;
    int32_t FLine = 1;
    int32_t FLinePos = 1;
    char16_t FSaveToken = HLV_SCAN_END;
    int32_t FSavePos = 1;
    int32_t FSaveTokenPos = 1;
    int32_t FSaveTokenStart = 1;
    int32_t FSaveTokenLinePos = 1;
    int32_t FSaveTokenLine = 1;
    int32_t FSaveLine = 1;
    int32_t FSaveLinePos = 1;
    std::vector<int32_t> FLiteralStack;
    int32_t FLiteralStackIndex = 0;
    int32_t FNesting = 0;
    // Tokens read and nodes built for the text, against the limits taken when the parse began.
    int32_t FTokenCount = 0;
    int32_t FSaveTokenCount = 0;
    int32_t FNodeCount = 0;
    int32_t FMaxTokens = HLV_DEFAULT_MAX_PARSE_TOKENS;
    int32_t FMaxNodes = HLV_DEFAULT_MAX_PARSE_NODES;
    int32_t FMaxListItems = HLV_DEFAULT_MAX_PARSE_LIST_ITEMS;
    // The scan of one token at the scan position (NextToken counts it first).
    char16_t ScanToken();
};

} // namespace hlv
