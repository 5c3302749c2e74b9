// CREATE TABLE, CREATE INDEX and ALTER TABLE: their grammars (columns with attributes, primary keys, indexes and the
// table options), the field and index definitions that preparation builds from the items, and their execution
// through the cursor's table creation, index creation and alteration.
#include <algorithm>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"
#include "osprax/storage/ospraxen_dbmgr.h"

namespace osprax {

namespace {

// Only tests the current token and never reads it, so callers can use it to look ahead and still
// leave the word for the routine that parses it.
bool AnyWord(const TOSPRAXExprParser& AParser, std::initializer_list<const char*> AWords)
{
    return std::any_of(AWords.begin(), AWords.end(), [&](const char* AWord) { return AParser.CheckTokenSymbol(AWord); });
}

// Key field numbers for the names RecordID and RecordHash. BuildIndexDefinition uses them when no
// field of the table has that name; they sit at the top of the 16-bit range, away from the
// ordinary numbers that count up from 1.
constexpr uint16_t RecordIDField = 65535;
constexpr uint16_t RecordHashField = 65534;

// An integer literal's value (read), else expected "Integer".
int32_t ReadInteger(TOSPRAXExprParser& AParser)
{
    // The text is checked as well as the token kind, so that AnsiStrToInt gets only digits it can
    // convert. ParseLiteralText reads a sign as a token of its own, so a signed number such as -5
    // is refused here.
    if (!AParser.CheckToken(tcInteger) || !IsValidIntegerStr(AParser.TokenLiteralString()))
        AParser.ExpectedExpressionError("Integer", false);
    // The value must be taken before NextToken, which replaces the current token and its text.
    const int32_t value = AnsiStrToInt(AParser.TokenLiteralString());
    AParser.NextToken();
    return value;
}

// The keyword that must stand here (it is read), else the expected-expression error.
void ReadWord(TOSPRAXExprParser& AParser, const char* AWord)
{
    if (!AParser.CheckTokenSymbol(AWord))
        AParser.ExpectedExpressionError(AWord, false);
    AParser.NextToken();
}

// The value of the keyword that stands here (it is read), else the expected-expression error.
uint8_t KeywordChoice(TOSPRAXExprParser& AParser, std::initializer_list<std::pair<const char*, uint8_t>> AWords,
                      const char* AExpected)
{
    // The first matching word wins and is read. The function has no return after the loop, so it
    // relies on the error call not coming back.
    for (const auto& [word, value] : AWords)
        if (AParser.CheckTokenSymbol(word)) {
            AParser.NextToken();
            return value;
        }
    AParser.ExpectedExpressionError(AExpected, false);
}

TOSPRAXCharSet CharSetOf(const std::string& AText)
{
    TOSPRAXCharSet set{};
    StrToCharSet(AText, set);
    return set;
}

} // namespace

// ---- Grammar ----------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::ParseIfNotExists()
{
    // The flag is only ever switched on here, never reset, so a caller that needs a value for one
    // item must save and restore it, as ParseAlterTable does. Once IF is read, NOT and EXISTS are
    // both required.
    TOSPRAXExprParser& parser = Parser();
    if (!parser.CheckTokenSymbol("IF"))
        return;
    parser.NextToken();
    ReadWord(parser, "NOT");
    ReadWord(parser, "EXISTS");
    FOnlyIfNotExists = true;
}

// The first call for a field stores its name. A second call for the same field finds
// FExpressionTokens filled and stores a new name instead, which is how ParseAlterTable handles a
// rename. A type goes into the same members on either call, so one given after the new name
// replaces one given after the old.
void TOSPRAXQueryManager::ParseColumnNameAndType(TOSPRAXCreateField* AField, bool ATypeRequired)
{
    TOSPRAXExprParser& parser = Parser();
    // The mark is set before the parse and the text is taken before the type is parsed, so the
    // literal covers the column name alone.
    parser.MarkExpression();
    TOSPRAXExprTree token(parser.ParseExpression8(pmNone));
    // A star also arrives as a field token, so it needs its own test to be refused as a column
    // name.
    if (token->TokenType != etFIELD || token->FieldName == "*")
        Verifier().ExpectedTokenTypesError(token.get(), 1u << etFIELD);
    const std::string name = token->FieldName;
    const std::string literal = parser.ExpressionAsString();
    const bool second = AField->FExpressionTokens != nullptr;
    // The tree is about to be moved into the field, so a plain pointer is kept for the type
    // parsing below. The field owns the token from then on.
    TOSPRAXExprToken* typed = token.get();
    if (second) {
        AField->FNewExpressionTokens = std::move(token);
        AField->FNewExpressionLiteral = literal;
        AField->FNewFieldName = name;
    } else {
        AField->FExpressionTokens = std::move(token);
        AField->FExpressionLiteral = literal;
        AField->FFieldName = name;
    }
    // With an optional type that isn't there, the type members keep their values.
    // PrepareAlterTable takes a data type of 0 to mean that the statement gave none.
    if (!parser.ParseDataTypeExpression(typed, pmNone, !ATypeRequired))
        return;
    Verifier().VerifyDataTypeToken(typed);
    AField->FDataType = typed->DataType;
    AField->FSubType = typed->SubType;
    // The data size of a string counts one byte more than its length: a size of 21 gives length
    // 20, while a byte type of size 21 keeps 21. The floor of 0 keeps a negative number from
    // wrapping round in the unsigned 16-bit length.
    if (typed->DataType == fdtString)
        AField->FLength = static_cast<uint16_t>(std::max(typed->DataSize() - 1, 0));
    else if (typed->DataType == fdtBytes || typed->DataType == fdtVarBytes)
        AField->FLength = static_cast<uint16_t>(std::max(typed->DataSize(), 0));
    if (typed->DataType == fdtBCD)
        AField->FDecimals = typed->DataDecimals;
}

// Returns the literal as text without evaluating it: a word such as CURRENT_DATE is kept as a
// word. AWhat only serves the error message. One token is read, or two when a sign comes first.
std::string TOSPRAXQueryManager::ParseLiteralText(const std::string& AWhat)
{
    TOSPRAXExprParser& parser = Parser();
    std::string text;
    if (AnyWord(parser, {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE", "FALSE"}))
        text = parser.TokenLiteralString();
    else if (parser.TokenIsString())
        text = parser.TokenAsString();
    else if (parser.CheckToken(tcInteger) || parser.CheckToken(tcFloat))
        text = parser.TokenLiteralString();
    else if (parser.CheckToken('-') || parser.CheckToken('+')) {
        // The sign is copied before moving on, then joined to the number's text: the tokens - and
        // 5 give "-5". Only an integer or a float may follow a sign.
        const std::string sign = parser.TokenLiteralString();
        parser.NextToken();
        if (!parser.CheckToken(tcInteger) && !parser.CheckToken(tcFloat))
            parser.ExpectedExpressionError(AWhat, false);
        text = sign + parser.TokenLiteralString();
    } else
        parser.ExpectedExpressionError(AWhat, false);
    parser.NextToken();
    return text;
}

// The attributes are optional but their order is fixed, because each is tested once from top to
// bottom. After DEFAULT has been read, for example, a NOT is left unread for the caller to stumble
// on. Each value has a Set flag, so that PrepareAlterTable can tell an attribute given as empty or
// zero from one that is absent.
void TOSPRAXQueryManager::ParseColumnAttributes(TOSPRAXCreateField* AField)
{
    TOSPRAXExprParser& parser = Parser();
    const auto integer = [&] { return ReadInteger(parser); };
    if (parser.CheckTokenSymbol("DESCRIPTION")) {
        parser.NextToken();
        // The description may be a quoted string or a single bare token, whose text is then taken
        // as it stands.
        AField->FDescription = parser.TokenIsString() ? parser.TokenAsString() : parser.TokenLiteralString();
        AField->FDescriptionSet = true;
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("NOT")) {
        parser.NextToken();
        ReadWord(parser, "NULL");
        AField->FRequired = true;
        AField->FRequiredSet = true;
    } else if (parser.CheckTokenSymbol("NULLABLE")) {
        parser.NextToken();
        AField->FRequired = false;
        AField->FRequiredSet = true;
    }
    // A key attribute on a column becomes a separate index item with that one column, just as if
    // it had been written as its own clause.
    if (parser.CheckTokenSymbol("PRIMARY") || parser.CheckTokenSymbol("UNIQUE")) {
        auto index = std::make_unique<TOSPRAXCreateIndex>();
        index->FLine = parser.CurLine();
        index->FColumn = parser.CurColumn();
        if (parser.CheckTokenSymbol("PRIMARY")) {
            parser.NextToken();
            // KEY is only checked, not read, because the NextToken after the two branches reads
            // the last word of either form: KEY here, UNIQUE in the other.
            if (!parser.CheckTokenSymbol("KEY"))
                parser.ExpectedExpressionError("KEY", false);
        } else {
            index->FUnique = true;
            // A UNIQUE index takes the column's name. A primary key keeps an empty name, and that
            // emptiness decides below whether the item goes to the front or the back of the list.
            index->FIndexName = AField->FFieldName;
        }
        parser.NextToken();
        // No expression tree is stored for this column, so if its name can't be resolved later,
        // BuildIndexDefinition reports the error at the line and column kept for the index.
        auto column = std::make_unique<TOSPRAXCreateIndexField>();
        column->FFieldName = AField->FFieldName;
        column->FExpressionLiteral = AField->FExpressionLiteral;
        index->FFieldsList.push_back(std::move(column));
        // The primary key goes first: the first index item becomes the primary index.
        if (index->FIndexName.empty())
            FCreateIndexes.insert(FCreateIndexes.begin(), std::move(index));
        else
            FCreateIndexes.push_back(std::move(index));
    }
    if (parser.CheckTokenSymbol("DEFAULT")) {
        parser.NextToken();
        AField->FDefaultValue = ParseLiteralText("default expression");
        AField->FDefaultValueSet = true;
    }
    if (parser.CheckTokenSymbol("MIN") || parser.CheckTokenSymbol("MINIMUM")) {
        parser.NextToken();
        AField->FMinimumValue = ParseLiteralText("minimum expression");
        AField->FMinimumValueSet = true;
    }
    if (parser.CheckTokenSymbol("MAX") || parser.CheckTokenSymbol("MAXIMUM")) {
        parser.NextToken();
        AField->FMaximumValue = ParseLiteralText("maximum expression");
        AField->FMaximumValueSet = true;
    }
    if (parser.CheckTokenSymbol("CHARCASE")) {
        parser.NextToken();
        AField->FCharCase =
            KeywordChoice(parser, {{"UPPER", 2}, {"LOWER", 1}, {"NOCHANGE", 0}}, "UPPER, LOWER, or NOCHANGE");
        AField->FCharCaseSet = true;
    }
    if (parser.CheckTokenSymbol("COMPRESS")) {
        parser.NextToken();
        const int32_t level = integer();
        // Levels 0 to 9 are accepted, which also makes the cast to 8 bits lossless. The number has
        // already been read at this point, unlike at the calls that pass false.
        if (level < 0 || level > 9)
            parser.ExpectedExpressionError("Integer", true);
        AField->FCompression = static_cast<uint8_t>(level);
        AField->FCompressionSet = true;
    }
}

// Reads a bracketed column list into the index. Only the text index passes AAllowEmpty, so "()" is
// accepted there and leaves the list empty; a primary key or an ordinary index needs at least one
// column.
void TOSPRAXQueryManager::ParseIndexColumns(TOSPRAXCreateIndex* AIndex, bool AAllowEmpty)
{
    TOSPRAXExprParser& parser = Parser();
    parser.ErrorIfNotSkipToken('(');
    if (AAllowEmpty && parser.SkipToken(')'))
        return;
    do {
        auto column = std::make_unique<TOSPRAXCreateIndexField>();
        // The mark is set anew for each column, so that the literal holds this column's text and
        // not the list so far.
        parser.MarkExpression();
        column->FExpressionTokens.reset(parser.ParseExpression8(pmNone));
        if (column->FExpressionTokens->TokenType != etFIELD || column->FExpressionTokens->FieldName == "*")
            Verifier().ExpectedTokenTypesError(column->FExpressionTokens.get(), 1u << etFIELD);
        column->FFieldName = column->FExpressionTokens->FieldName;
        column->FExpressionLiteral = parser.ExpressionAsString();
        // Ascending is what a new column item already stands for, so the word is read and nothing
        // is stored.
        if (parser.CheckTokenSymbol("ASC") || parser.CheckTokenSymbol("ASCENDING"))
            parser.NextToken();
        else if (parser.CheckTokenSymbol("DESC") || parser.CheckTokenSymbol("DESCENDING")) {
            column->FDescending = true;
            parser.NextToken();
        }
        AIndex->FFieldsList.push_back(std::move(column));
        // Checked after the column is added, so the count includes it. ParseCreateTable checks
        // before adding and passes the size plus one, which comes to the same count.
        parser.CheckListItems(AIndex->FFieldsList.size());
    } while (parser.SkipToken(','));
    parser.ErrorIfNotSkipToken(')');
}

void TOSPRAXQueryManager::ParseIndexOptions(TOSPRAXCreateIndex* AIndex)
{
    TOSPRAXExprParser& parser = Parser();
    if (parser.CheckTokenSymbol("COMPRESS")) {
        parser.NextToken();
        // FULL has the value of DUPBYTE and TRAILBYTE together: 1 + 2 = 3.
        // BuildTextIndexDefinition uses the same 3 for the text index.
        AIndex->FCompressionLevel = KeywordChoice(parser, {{"FULL", 3}, {"DUPBYTE", 1}, {"TRAILBYTE", 2}, {"NONE", 0}},
                                                  "FULL, DUPBYTE, TRAILBYTE, or NONE");
    }
    if (parser.CheckTokenSymbol("NOKEYSTATS")) {
        AIndex->FNoKeyStats = true;
        parser.NextToken();
    }
}

// Reads a key clause such as CONSTRAINT PK UNIQUE NOCASE PRIMARY KEY (ID), whose leading words are
// optional but must come in this order. The index name is left empty. CREATE TABLE and ALTER TABLE
// share it; the caller sets the add and redefine flags.
void TOSPRAXQueryManager::ParsePrimaryKey(TOSPRAXCreateIndex* AIndex)
{
    TOSPRAXExprParser& parser = Parser();
    // The position is taken before anything is read, so errors found during preparation point to
    // the start of the clause.
    AIndex->FLine = parser.CurLine();
    AIndex->FColumn = parser.CurColumn();
    if (parser.CheckTokenSymbol("CONSTRAINT")) {
        // Two tokens are skipped, the word CONSTRAINT and the name after it. The name isn't kept.
        parser.NextToken();
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("UNIQUE")) {
        AIndex->FUnique = true;
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("NOCASE")) {
        AIndex->FCaseInsensitive = true;
        parser.NextToken();
    }
    ReadWord(parser, "PRIMARY");
    ReadWord(parser, "KEY");
    ParseIndexColumns(AIndex, false);
    ParseIndexOptions(AIndex);
}

// Evaluates an expression while the statement is being parsed and returns its text. With AAdditive
// it accepts any additive expression free of columns, such as two strings joined with +; without
// it, the expression must be a single constant. A null result comes back as an empty string.
std::string TOSPRAXQueryManager::ParseConstantText(bool AAdditive)
{
    TOSPRAXExprParser& parser = Parser();
    TOSPRAXExprTree tree(AAdditive ? parser.ParseExpression5(pmNone) : parser.ParseExpression8(pmNone));
    TOSPRAXExprVerifier& verifier = Verifier();
    // A constant has no columns to look up, so the field handler is cleared before verification.
    // Parents are linked and the tree is verified before EvaluateExpression runs on it.
    verifier.OnVerifyField = nullptr;
    sqltrees::LinkParents(tree.get(), nullptr);
    verifier.VerifyExpression(tree.get(), false, false, false);
    if (AAdditive ? ExpressionHasColumn(tree.get()) : tree->TokenType != etCONST)
        verifier.ExpectedTokenTypesError(tree.get(), 1u << etCONST);
    verifier.CheckStringTypes(tree.get(), false);
    EvaluateExpression(tree.get(), nullptr, 0, TOSPRAXColumnHandler());
    if (tree->IsNull || tree->Value() == nullptr)
        return {};
    const auto* chars = reinterpret_cast<const char*>(tree->Value());
    // The text ends at the first zero byte or, failing one, at the data size, so nothing beyond
    // the value is read. The floor of 0 matters because a negative size converted to size_t would
    // become huge.
    return std::string(chars, strnlen(chars, size_t(std::max(tree->DataSize(), 0))));
}

// Shared by CREATE TABLE and ALTER TABLE. Every option may be left out, but the order is fixed,
// since each is tested once on the way down. A word that fits no option stays unread, and the
// caller's check for the closing bracket or the end of the statement meets it.
void TOSPRAXQueryManager::ParseTableOptions(bool AAlter)
{
    TOSPRAXExprParser& parser = Parser();
    // Steps over the current word, which the caller has already checked, and then requires the
    // next one: standing on TEXT, it reads TEXT and INDEX.
    const auto expectWord = [&](const char* AWord) {
        parser.NextToken();
        ReadWord(parser, AWord);
    };
    const auto integer = [&] { return ReadInteger(parser); };
    if (parser.CheckTokenSymbol("TEXT")) {
        expectWord("INDEX");
        // The text index is held apart from FCreateIndexes because it doesn't take a place in
        // order among the others: preparation puts it in the last definition slot.
        FCreateTextIndex = std::make_unique<TOSPRAXCreateIndex>();
        FCreateTextIndex->FTextIndex = true;
        FCreateTextIndex->FLine = parser.CurLine();
        FCreateTextIndex->FColumn = parser.CurColumn();
        ParseIndexColumns(FCreateTextIndex.get(), true);
        if (parser.CheckTokenSymbol("STOP")) {
            expectWord("WORDS");
            const std::string words = ParseConstantText(true);
            FStopWords.clear();
            size_t at = 0;
            // Splits the text at blanks and drops empty pieces. For "a  the " the loop adds "a" (0
            // to 1), finds nothing between the two blanks at 2, then adds "the" (3 to 6) and stops
            // at 7, the size. Without a further blank, the end is the size and the next start lies
            // beyond it, which ends the loop.
            while (at < words.size()) {
                const size_t blank = words.find(' ', at);
                const size_t end = blank == std::string::npos ? words.size() : blank;
                if (end > at)
                    FStopWords.push_back(words.substr(at, end - at));
                at = end + 1;
            }
            // Set even when the list came out empty, so an empty stop word text counts as an
            // explicit empty list in NewTableSettings.
            FStopWordsSet = true;
        }
        if (parser.CheckTokenSymbol("SPACE")) {
            expectWord("CHARS");
            FSpaceChars = CharSetOf(ParseConstantText(true));
            FSpaceCharsSet = true;
        }
        if (parser.CheckTokenSymbol("INCLUDE")) {
            expectWord("CHARS");
            FIncludeChars = CharSetOf(ParseConstantText(true));
            FIncludeCharsSet = true;
        }
    }
    if (parser.CheckTokenSymbol("DESCRIPTION")) {
        parser.NextToken();
        FDescription = parser.TokenIsString() ? parser.TokenAsString() : parser.TokenLiteralString();
        FDescriptionSet = true;
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("INDEX")) {
        expectWord("PAGE");
        ReadWord(parser, "SIZE");
        FIndexPageSize = integer();
        FIndexPageSizeSet = true;
    }
    if (parser.CheckTokenSymbol("BLOB")) {
        expectWord("BLOCK");
        ReadWord(parser, "SIZE");
        FBlobBlockSize = integer();
        FBlobBlockSizeSet = true;
    }
    ParseLocaleOption();
    ParseEncryptedOption();
    // Two rounds let the major and minor versions come in either order, or only one of them: USER
    // MINOR VERSION 1 USER MAJOR VERSION 2 works as well. If the same one is given twice, the
    // later value stays.
    for (int round = 0; round < 2 && parser.CheckTokenSymbol("USER"); ++round) {
        parser.NextToken();
        // MAJOR or MINOR has to be remembered and checked here, because expectWord steps over that
        // word without looking at it.
        const bool major = parser.CheckTokenSymbol("MAJOR");
        if (!major && !parser.CheckTokenSymbol("MINOR"))
            parser.ExpectedExpressionError("MAJOR or MINOR", false);
        expectWord("VERSION");
        const int32_t version = integer();
        // Versions are stored in 16 bits; without this check 65536 would be stored as 0.
        if (version < 0 || version > 65535)
            parser.ExpectedExpressionError("Integer", true);
        if (major) {
            FUserMajorVersion = static_cast<uint16_t>(version);
            FUserMajorVersionSet = true;
        } else {
            FUserMinorVersion = static_cast<uint16_t>(version);
            FUserMinorVersionSet = true;
        }
    }
    if (parser.CheckTokenSymbol("LAST")) {
        expectWord("AUTOINC");
        FLastAutoInc = integer();
        // This option has no Set flag of its own, so it marks the structure as altered right here
        // instead of leaving that to PrepareAlterTable.
        FStructureAltered = true;
    }
    // NOBACKUP is recognised for ALTER TABLE only. In CREATE TABLE the word stays unread and the
    // closing bracket check reports it.
    if (AAlter && parser.CheckTokenSymbol("NOBACKUP")) {
        FNoBackups = true;
        parser.NextToken();
    }
}

void TOSPRAXQueryManager::ParseCreateTable()
{
    TOSPRAXExprParser& parser = Parser();
    ParseIfNotExists();
    FResultTableName = ReadTableName();
    parser.ErrorIfNotSkipToken('(');
    // Tells whether the column list ends here: at the closing bracket or at a word that opens the
    // key clause or a table option. It reads nothing, and a column can't be named with one of
    // these words unless the parser treats the name as something other than a plain symbol.
    const auto optionWord = [&] {
        return parser.CheckToken(')') ||
               AnyWord(parser, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB", "LOCALE",
                                "ENCRYPTED", "USER"});
    };
    bool more = !optionWord();
    while (more) {
        parser.CheckListItems(FCreateFields.size() + 1);
        FCreateFields.push_back(std::make_unique<TOSPRAXCreateField>());
        TOSPRAXCreateField* field = FCreateFields.back().get();
        ParseColumnNameAndType(field, true);
        // A comma straight after the type means there are no attributes. It is read here, and the
        // word after it decides between another column and the clauses that follow.
        if (parser.SkipToken(',')) {
            more = !optionWord();
            continue;
        }
        ParseColumnAttributes(field);
        // The comma has to be read before the next word can be looked at, so the order of the two
        // tests matters. Without a comma the column list is over, and what follows must be a key
        // clause, an option or the closing bracket.
        more = parser.SkipToken(',') && !optionWord();
    }
    if (AnyWord(parser, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
        auto index = std::make_unique<TOSPRAXCreateIndex>();
        ParsePrimaryKey(index.get());
        // The primary key clause replaces a PRIMARY KEY column attribute as the primary index.
        FCreateIndexes.insert(FCreateIndexes.begin(), std::move(index));
        // The comma between the key clause and the table options is optional.
        parser.SkipToken(',');
    }
    ParseTableOptions(false);
    parser.ErrorIfNotSkipToken(')');
    ParseEndOfStatement();
}

// Fills a single index item. FUniqueIndex and FNoCaseIndex give the starting values, and the words
// read here can only switch the two properties on, not off.
void TOSPRAXQueryManager::ParseCreateIndex()
{
    TOSPRAXExprParser& parser = Parser();
    auto index = std::make_unique<TOSPRAXCreateIndex>();
    index->FUnique = FUniqueIndex;
    index->FCaseInsensitive = FNoCaseIndex;
    index->FLine = parser.CurLine();
    index->FColumn = parser.CurColumn();
    if (parser.CheckTokenSymbol("UNIQUE")) {
        index->FUnique = true;
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("NOCASE")) {
        index->FCaseInsensitive = true;
        parser.NextToken();
    }
    // INDEX is expected here only when one of the two properties is set. For a plain index the
    // parser already stands at IF NOT EXISTS or the index name.
    if (index->FUnique || index->FCaseInsensitive) {
        ReadWord(parser, "INDEX");
    }
    ParseIfNotExists();
    if (!parser.TokenIsSymbol())
        parser.ExpectedExpressionError("index name", false);
    index->FIndexName = parser.TokenAsString();
    parser.NextToken();
    ReadWord(parser, "ON");
    FResultTableName = ReadTableName();
    ParseIndexColumns(index.get(), false);
    ParseIndexOptions(index.get());
    FCreateIndexes.push_back(std::move(index));
    ParseEndOfStatement();
}

// Reads ADD, REDEFINE and DROP items separated by commas, then the table options. Column items and
// key items go into separate lists, so PrepareAlterTable applies the column changes first and the
// key changes after them, whatever their order in the statement.
void TOSPRAXQueryManager::ParseAlterTable()
{
    TOSPRAXExprParser& parser = Parser();
    ParseIfExists();
    FResultTableName = ReadTableName();
    // Words that may follow the column in a REDEFINE item without being a new name. Anything else
    // there is parsed as the new column name.
    static const std::initializer_list<const char*> RedefineStops = {
        "AT", "DESCRIPTION", "NOT", "NULLABLE", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE", "COMPRESS",
        "TEXT", "STOP", "SPACE", "INCLUDE", "INDEX", "BLOB", "LOCALE", "ENCRYPTED", "USER", "LAST", "NOBACKUP"};
    bool more = AnyWord(parser, {"ADD", "REDEFINE", "DROP"});
    while (more) {
        const bool add = parser.CheckTokenSymbol("ADD");
        const bool redefine = parser.CheckTokenSymbol("REDEFINE");
        parser.NextToken();
        // After DROP only CONSTRAINT or PRIMARY starts a key item, because a drop names no key
        // properties. UNIQUE or NOCASE after DROP is therefore taken as a column name.
        const bool keyItem = (add || redefine) ? AnyWord(parser, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})
                                               : AnyWord(parser, {"CONSTRAINT", "PRIMARY"});
        if (keyItem) {
            auto index = std::make_unique<TOSPRAXCreateIndex>();
            if (add || redefine) {
                ParsePrimaryKey(index.get());
                // The difference matters in preparation: ADD fails when the table already has a
                // primary index of its own, while REDEFINE replaces whatever is there.
                index->FAddIndex = add;
                index->FRedefineIndex = redefine;
            } else {
                index->FLine = parser.CurLine();
                index->FColumn = parser.CurColumn();
                index->FDropIndex = true;
                if (parser.CheckTokenSymbol("CONSTRAINT")) {
                    // Steps over CONSTRAINT and the name after it, which isn't kept.
                    parser.NextToken();
                    parser.NextToken();
                }
                ReadWord(parser, "PRIMARY");
                ReadWord(parser, "KEY");
            }
            FCreateIndexes.push_back(std::move(index));
        } else {
            if (parser.CheckTokenSymbol("COLUMN"))
                parser.NextToken();
            FCreateFields.push_back(std::make_unique<TOSPRAXCreateField>());
            TOSPRAXCreateField* field = FCreateFields.back().get();
            field->FAddField = add;
            field->FRedefineField = redefine;
            field->FDropField = !add && !redefine;
            if (add) {
                bool onlyIfNotExists = FOnlyIfNotExists;
                ParseIfNotExists();
                // ParseIfNotExists can only write to the member, so the swap hands its value to
                // the item and puts the saved one back. Starting from false, IF NOT EXISTS makes
                // the member true; after the swap the local is true and the member false again.
                std::swap(onlyIfNotExists, FOnlyIfNotExists);
                field->FOnlyIfNotExists = onlyIfNotExists;
                ParseColumnNameAndType(field, true);
            } else {
                bool onlyIfExists = FOnlyIfExists;
                ParseIfExists();
                // The same exchange for IF EXISTS. The member has to keep its value because the
                // preparation and execution of ALTER TABLE read it as the condition on the table.
                std::swap(onlyIfExists, FOnlyIfExists);
                field->FOnlyIfExists = onlyIfExists;
                ParseColumnNameAndType(field, false);
            }
            // Something other than an end, a comma or a stop word is still there, so the item has
            // a new name: in REDEFINE A B VARCHAR(20) the first call reads A and finds no type,
            // and this one reads B and the type.
            if (redefine && !parser.CheckToken(tcEnd) && !parser.CheckToken(';') && !parser.CheckToken(',') &&
                !AnyWord(parser, RedefineStops))
                ParseColumnNameAndType(field, false);
            if ((add || redefine) && !parser.CheckToken(',')) {
                if (parser.CheckTokenSymbol("AT")) {
                    parser.NextToken();
                    if (!parser.CheckToken(tcInteger) || !IsValidIntegerStr(parser.TokenLiteralString()) ||
                        AnsiStrToInt(parser.TokenLiteralString()) < 1)
                        parser.ExpectedExpressionError("Integer", false);
                    // Positions count from 1, and FAtPos 0 means that no AT was given. Larger
                    // numbers are capped to fit 16 bits, so 70000 becomes 65535; PrepareAlterTable
                    // then treats a position beyond the last column as the end.
                    field->FAtPos = static_cast<uint16_t>(std::min(AnsiStrToInt(parser.TokenLiteralString()), 65535));
                    parser.NextToken();
                }
                ParseColumnAttributes(field);
            }
        }
        // The comma is read even when no further item follows, so it may also stand between the
        // last item and the table options.
        more = parser.SkipToken(',') && AnyWord(parser, {"ADD", "REDEFINE", "DROP"});
    }
    ParseTableOptions(true);
    ParseEndOfStatement();
}

// ---- Definitions ------------------------------------------------------------------------------------------------------

TOSPRAXFieldDefinition TOSPRAXQueryManager::BuildFieldDefinition(const TOSPRAXCreateField& AField) const
{
    // The field number isn't set here. The callers assign it: PrepareCreateTable by position,
    // PrepareAlterTable as the next number after the highest visible one.
    TOSPRAXFieldDefinition definition;
    definition.DataType = AField.FDataType;
    definition.SubType = AField.FSubType;
    // Length and decimals are copied only for the types that use them; the others keep the
    // definition's initial values.
    if (AField.FDataType == fdtString || AField.FDataType == fdtBytes || AField.FDataType == fdtVarBytes)
        definition.Length = AField.FLength;
    if (AField.FDataType == fdtBCD)
        definition.Decimals = AField.FDecimals;
    // Names are cut to 60 characters and the other texts to 100, without an error.
    // PrepareAlterTable applies the same limits when it changes an existing field.
    definition.FieldName = AField.FFieldName.substr(0, 60);
    definition.Description = AField.FDescription.substr(0, 100);
    definition.CharCase = AField.FCharCase;
    definition.Required = AField.FRequired;
    definition.Default = AField.FDefaultValue.substr(0, 100);
    definition.Minimum = AField.FMinimumValue.substr(0, 100);
    definition.Maximum = AField.FMaximumValue.substr(0, 100);
    definition.Compression = AField.FCompression;
    return definition;
}

// Translates an index item into a definition whose key columns are field numbers, not names.
// AFields must therefore carry its final numbers before this is called. A column that can't be
// found ends in an error.
TOSPRAXIndexDefinition TOSPRAXQueryManager::BuildIndexDefinition(const TOSPRAXCreateIndex& AIndex,
                                                                 const TOSPRAXFieldDefinitions& AFields)
{
    TOSPRAXIndexDefinition definition;
    definition.IndexName = AIndex.FIndexName.substr(0, 60);
    definition.KeyUnique = AIndex.FUnique;
    definition.KeyCaseInsensitive = AIndex.FCaseInsensitive;
    definition.KeyCompressionType = AIndex.FCompressionLevel;
    definition.NoKeyStatistics = AIndex.FNoKeyStats;
    // Checked before the count is narrowed to 8 bits and before the loop writes to the key arrays,
    // which are indexed by column position.
    if (AIndex.FFieldsList.size() > MaxKeyFields)
        Verifier().GeneralError(AIndex.FLine, AIndex.FColumn,
                                "Maximum number of index columns (" + std::to_string(MaxKeyFields) + ") exceeded");
    definition.KeyFieldCount = static_cast<uint8_t>(AIndex.FFieldsList.size());
    for (size_t j = 0; j < AIndex.FFieldsList.size(); ++j) {
        const TOSPRAXCreateIndexField& column = *AIndex.FFieldsList[j];
        // Field numbers start at 1, so 0 can stand for "not found" through all the tests below.
        uint16_t number = 0;
        for (const TOSPRAXFieldDefinition& field : AFields)
            if (CompareTextNoCase(field.FieldName, column.FFieldName) == 0) {
                number = field.FieldNum;
                break;
            }
        // A real field with one of these two names has been found by now and takes precedence; the
        // special numbers apply only when the search left 0.
        if (number == 0 && CompareTextNoCase(column.FFieldName, "RecordID") == 0)
            number = RecordIDField;
        else if (number == 0 && CompareTextNoCase(column.FFieldName, "RecordHash") == 0)
            number = RecordHashField;
        if (number == 0) {
            // With an expression tree the error can point to the column itself. Columns from a
            // PRIMARY KEY or UNIQUE attribute have none, so the index position is used for them.
            if (column.FExpressionTokens)
                Verifier().ExpectedTokenTypesError(column.FExpressionTokens.get(), 1u << etFIELD);
            Verifier().GeneralError(AIndex.FLine, AIndex.FColumn, "Expected column name but instead found " +
                                                                      column.FFieldName);
        }
        definition.KeyFields[j] = number;
        // A text index has no direction, so DESC in its column list is accepted and has no effect.
        if (column.FDescending && !AIndex.FTextIndex) {
            definition.KeyDescendingFields[j] = true;
            definition.KeyDescending = true;
        }
    }
    return definition;
}

// Uses BuildIndexDefinition to resolve the columns and then overrides the name and key properties
// with fixed values. FCreateTextIndex must be set, since it is dereferenced at once; both callers
// test it first.
TOSPRAXIndexDefinition TOSPRAXQueryManager::BuildTextIndexDefinition(const TOSPRAXFieldDefinitions& AFields)
{
    TOSPRAXIndexDefinition definition = BuildIndexDefinition(*FCreateTextIndex, AFields);
    definition.IndexName = "Sys Text";
    definition.KeyUnique = false;
    definition.KeyDescending = false;
    definition.KeyDescendingFields = {};
    definition.KeyCaseInsensitive = false;
    definition.KeyCompressionType = 3;
    definition.NoKeyStatistics = true;
    return definition;
}

// Gathers the statement's options for the cursor. For ALTER TABLE the options that weren't given
// already hold the table's own values, because PrepareAlterTable filled them in.
TOSPRAXNewTableSettings TOSPRAXQueryManager::NewTableSettings() const
{
    TOSPRAXNewTableSettings settings;
    settings.LocaleID = FLocaleID;
    settings.UserMajorVersion = FUserMajorVersion;
    settings.UserMinorVersion = FUserMinorVersion;
    settings.Encrypted = FEncrypted;
    settings.Password = FEncryptionPassword;
    settings.Description = FDescription;
    settings.IndexPageSize = FIndexPageSize;
    settings.BlobBlockSize = FBlobBlockSize;
    settings.LastAutoIncID = FLastAutoInc;
    // One text setting is enough to pass on both character sets, whereas the stop words are passed
    // only if they were given. With none of the three, the settings object keeps its initial text
    // values.
    if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) {
        if (FStopWordsSet)
            settings.TextStopWords = FStopWords;
        settings.TextSpaceChars = FSpaceChars;
        settings.TextIncludeChars = FIncludeChars;
    }
    return settings;
}

// Builds the layout that the index slots follow throughout: slot 0 is the primary index, the slots
// from 1 on are secondary indexes, and the last slot is the text index. FIndexCount counts the
// secondary ones only.
void TOSPRAXQueryManager::PrepareCreateTable()
{
    SetupResultCursor();
    FFieldDefinitions.clear();
    for (size_t i = 0; i < FCreateFields.size(); ++i) {
        FFieldDefinitions.push_back(BuildFieldDefinition(*FCreateFields[i]));
        // Numbers follow the order of the columns, starting at 1. They must be set before the
        // index definitions are built, since those refer to fields by number.
        FFieldDefinitions.back().FieldNum = static_cast<uint16_t>(i + 1);
    }
    FIndexDefinitions = {};
    FIndexCount = 0;
    // Without index items, slot 0 still needs a primary index, so the automatic one is put there.
    if (FCreateIndexes.empty())
        FIndexDefinitions[0] = TOSPRAXIndexDefinition::AutoPrimary();
    for (size_t i = 0; i < FCreateIndexes.size(); ++i) {
        // The last slot is reserved for the text index, so the items may fill slots 0 to
        // IndexDefinitionSlots - 2.
        if (i >= IndexDefinitionSlots - 1)
            Verifier().GeneralError(FCreateIndexes[i]->FLine, FCreateIndexes[i]->FColumn,
                                    "Maximum number of indexes exceeded");
        FIndexDefinitions[i] = BuildIndexDefinition(*FCreateIndexes[i], FFieldDefinitions);
        // The item in slot 0 is the primary index and isn't counted: three items give a count of
        // 2.
        if (i > 0)
            ++FIndexCount;
    }
    // This slot is filled in either case; without a text index it holds the empty text definition.
    FIndexDefinitions[IndexDefinitionSlots - 1] =
        FCreateTextIndex ? BuildTextIndexDefinition(FFieldDefinitions) : TOSPRAXIndexDefinition::EmptyText();
}

// Opens the table just to learn its fields, so that the index columns can be resolved to numbers
// before execution.
void TOSPRAXQueryManager::PrepareCreateIndex()
{
    SetupResultCursor();
    TOSPRAXCursor* cursor = TableStatementCursor(true, true);
    TOSPRAXCursorCloser closer(cursor);
    cursor->OpenCursor();
    FFieldDefinitions.clear();
    // Positions run from 1 up to and including the count. Hidden fields stay in this list, unlike
    // in PrepareAlterTable.
    for (uint16_t i = 1; i <= cursor->PhysicalFieldCount(); ++i)
        FFieldDefinitions.push_back(*cursor->TableManager()->GetFieldDefinitionByPos(i));
    FIndexCount = static_cast<uint8_t>(FCreateIndexes.size());
    FIndexDefinitions = {};
    // The parser adds one item, so the count is 1 and the definition lands in slot 1, the first
    // secondary slot. ExecuteCreateIndex fetches it through the same FIndexCount.
    FIndexDefinitions[FIndexCount] = BuildIndexDefinition(*FCreateIndexes.back(), FFieldDefinitions);
}

// Starts from the table's present settings, fields and indexes and applies the items to them, so
// the result describes the whole table as it should become. FStructureAltered records on the way
// whether anything is to be changed; ExecuteAlterTable does nothing without it.
void TOSPRAXQueryManager::PrepareAlterTable()
{
    SetupResultCursor();
    // With IF EXISTS a missing table must be noticed before the cursor is opened.
    // ExecuteAlterTable repeats the test, so the definitions left unfilled here aren't used as
    // long as the table is still missing.
    if (FOnlyIfExists && !FResultDatabaseManager->TableExists(FResultCursor->TableName(), false, false))
        return;
    TOSPRAXCursor* cursor = TableStatementCursor(true, true);
    TOSPRAXCursorCloser closer(cursor);
    cursor->OpenCursor();
    TOSPRAXExprVerifier& verifier = Verifier();

    // Settings: those given alter the structure; the others are the table's.
    TOSPRAXDataHeader header;
    std::string password;
    cursor->GetDataHeader(header, password);
    // NOBACKUP isn't among these: it only changes how an alteration is carried out, so on its own
    // it leads to no alteration.
    if (FEncryptedSet || FLocaleIDSet || FIndexPageSizeSet || FBlobBlockSizeSet || FDescriptionSet ||
        FUserMajorVersionSet || FUserMinorVersionSet || FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet)
        FStructureAltered = true;
    // The encryption flag and the password are taken over together, so a statement that doesn't
    // mention encryption leaves an encrypted table encrypted with its own password.
    if (!FEncryptedSet) {
        FEncrypted = header.Encrypted;
        FEncryptionPassword = password;
    }
    if (!FLocaleIDSet)
        FLocaleID = static_cast<int32_t>(cursor->LocaleID());
    if (!FIndexPageSizeSet)
        FIndexPageSize = header.IndexPageSize;
    if (!FBlobBlockSizeSet)
        FBlobBlockSize = header.BlobBlockSize;
    if (!FDescriptionSet)
        FDescription = header.Description;
    if (!FUserMajorVersionSet)
        FUserMajorVersion = header.UserMajorVersion;
    if (!FUserMinorVersionSet)
        FUserMinorVersion = header.UserMinorVersion;

    // Fields: the table's visible ones in order, then the items.
    FFieldDefinitions.clear();
    // Tracks the highest number among the visible fields, which may exceed their count: with
    // numbers 1, 2 and 5, an added column gets 6. Reusing a lower number could make an index key
    // refer to the wrong column.
    uint16_t maxNum = 0;
    for (uint16_t i = 1; i <= cursor->PhysicalFieldCount(); ++i) {
        const TOSPRAXFieldDefinition* field = cursor->TableManager()->GetFieldDefinitionByPos(i);
        if (field == nullptr || field->Hidden)
            continue;
        FFieldDefinitions.push_back(*field);
        maxNum = std::max(maxNum, field->FieldNum);
    }
    const auto find = [&](const std::string& AName) {
        return std::find_if(FFieldDefinitions.begin(), FFieldDefinitions.end(), [&](const TOSPRAXFieldDefinition& A) {
            return CompareTextNoCase(A.FieldName, AName) == 0;
        });
    };
    // The items work on the same list one after the other, so each sees the effect of those before
    // it: after A has been renamed to B, a later item must name B. The search is repeated for
    // every item because inserting and erasing invalidate iterators.
    for (auto& entry : FCreateFields) {
        TOSPRAXCreateField& item = *entry;
        auto at = find(item.FFieldName);
        if (item.FAddField) {
            if (at != FFieldDefinitions.end()) {
                if (item.FOnlyIfNotExists)
                    continue;
                verifier.GeneralError(item.FExpressionTokens.get(),
                                      "Duplicate " + item.FFieldName + " column not allowed");
            }
            FStructureAltered = true;
            TOSPRAXFieldDefinition definition = BuildFieldDefinition(item);
            definition.FieldNum = ++maxNum;
            const size_t count = FFieldDefinitions.size() + 1;
            // With three columns, count is 4: AT 2 gives index 1, while no AT, or AT 9, gives
            // index 3, the end of the list.
            const size_t position = item.FAtPos >= 1 && item.FAtPos <= count ? item.FAtPos - 1u : count - 1;
            FFieldDefinitions.insert(FFieldDefinitions.begin() + std::ptrdiff_t(position), std::move(definition));
            item.FFieldNum = static_cast<uint16_t>(count);
            continue;
        }
        if (at == FFieldDefinitions.end()) {
            if (item.FOnlyIfExists)
                continue;
            verifier.ExpectedTokenTypesError(item.FExpressionTokens.get(), 1u << etFIELD);
        }
        if (item.FDropField) {
            FFieldDefinitions.erase(at);
            FStructureAltered = true;
            continue;
        }
        item.FFieldNum = at->FieldNum;
        if (item.FAtPos >= 1) {
            // The definition is copied before the erase destroys it, and the iterator is then
            // taken from the insert because the erase invalidates the old one. The limit is the
            // size after the removal: of four columns, one moved to AT 9 goes to index 3, the last
            // place.
            TOSPRAXFieldDefinition moved = *at;
            FFieldDefinitions.erase(at);
            const size_t position = std::min<size_t>(item.FAtPos - 1u, FFieldDefinitions.size());
            at = FFieldDefinitions.insert(FFieldDefinitions.begin() + std::ptrdiff_t(position), std::move(moved));
            FStructureAltered = true;
        }
        TOSPRAXFieldDefinition& field = *at;
        // A type of 0 means that the item gave none, so the field keeps its own. With a new type,
        // length and decimals are reset to 0 where the type has no use for them, so no value of
        // the old type lingers.
        if (item.FDataType != 0) {
            field.DataType = item.FDataType;
            field.SubType = item.FSubType;
            field.Length = item.FDataType == fdtString || item.FDataType == fdtBytes || item.FDataType == fdtVarBytes
                               ? item.FLength
                               : 0;
            field.Decimals = item.FDataType == fdtBCD ? item.FDecimals : 0;
            FStructureAltered = true;
        }
        if (!item.FNewFieldName.empty()) {
            // Only the name changes. Index keys refer to the field by number, so the table's
            // existing index definitions need no adjustment.
            field.FieldName = item.FNewFieldName.substr(0, 60);
            FStructureAltered = true;
        }
        // From here on only attributes that were given are copied. The Set flags decide this, not
        // the values, so an explicit NULLABLE or COMPRESS 0 does take effect.
        if (item.FDescriptionSet)
            field.Description = item.FDescription.substr(0, 100);
        if (item.FCharCaseSet)
            field.CharCase = item.FCharCase;
        if (item.FRequiredSet)
            field.Required = item.FRequired;
        if (item.FDefaultValueSet)
            field.Default = item.FDefaultValue.substr(0, 100);
        if (item.FMinimumValueSet)
            field.Minimum = item.FMinimumValue.substr(0, 100);
        if (item.FMaximumValueSet)
            field.Maximum = item.FMaximumValue.substr(0, 100);
        if (item.FCompressionSet)
            field.Compression = item.FCompression;
        field.ExpressionField = false;
        if (item.FDescriptionSet || item.FCharCaseSet || item.FRequiredSet || item.FDefaultValueSet ||
            item.FMinimumValueSet || item.FMaximumValueSet || item.FCompressionSet)
            FStructureAltered = true;
    }

    // Indexes: the table's, then the primary-key items.
    FIndexDefinitions = {};
    FIndexCount = cursor->IndexCount();
    // The count covers the secondary indexes only, so the loop includes the count itself to copy
    // the primary index in slot 0 as well.
    for (uint8_t position = 0; position <= FIndexCount; ++position)
        FIndexDefinitions[position] = cursor->GetIndexDefinition(position);
    // Kept up to date through the loop, so the items of one statement build on each other: after
    // DROP PRIMARY KEY, an ADD PRIMARY KEY in the same statement is allowed.
    bool autoPrimary = cursor->AutoPrimaryIndex();
    for (auto& entry : FCreateIndexes) {
        TOSPRAXCreateIndex& item = *entry;
        FStructureAltered = true;
        if (item.FDropIndex) {
            // Dropping the primary key doesn't leave slot 0 empty: the automatic primary index
            // takes its place.
            FIndexDefinitions[0] = TOSPRAXIndexDefinition::AutoPrimary();
            autoPrimary = true;
            continue;
        }
        if (item.FAddIndex && !autoPrimary)
            verifier.GeneralError(item.FLine, item.FColumn,
                                  "Cannot REDEFINE an existing primary index using the ADD keyword");
        // Built from the changed field list, so the key can use columns that the same statement
        // adds or renames.
        FIndexDefinitions[0] = BuildIndexDefinition(item, FFieldDefinitions);
        autoPrimary = false;
    }
    // The text index lies outside the counted slots, so the loop above doesn't reach it and it is
    // carried over separately. A text index in the statement then replaces it.
    FIndexDefinitions[IndexDefinitionSlots - 1] = cursor->GetIndexDefinition(IndexDefinitionSlots - 1);
    if (FCreateTextIndex) {
        FStructureAltered = true;
        FIndexDefinitions[IndexDefinitionSlots - 1] = BuildTextIndexDefinition(FFieldDefinitions);
    }
}

// ---- Execution --------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::ExecuteCreateTable()
{
    TOSPRAXCursor* cursor = TableStatementCursor(true, false);
    // Tested at each execution and not during preparation, so a prepared statement that runs again
    // finds the table it created and does nothing.
    if (FOnlyIfNotExists && FResultDatabaseManager->TableExists(cursor->TableName(), false, false))
        return;
    // The cursor completes the definitions in place: the prepared ones stay for the next execution.
    TOSPRAXFieldDefinitions fields = FFieldDefinitions;
    TOSPRAXIndexDefinitions indexes = FIndexDefinitions;
    TOSPRAXNewTableSettings settings = NewTableSettings();
    // A negative last value would be no usable start for a new table, so it is raised to 0.
    // ExecuteAlterTable passes the value on unchanged.
    settings.LastAutoIncID = std::max(FLastAutoInc, 0);
    cursor->CreateTable(settings, false, fields, FIndexCount, indexes, false);
}

// Opens the table twice: first without exclusive use, to see whether the index is already there,
// and then exclusively, to add it. An IF NOT EXISTS statement with nothing to do thus never asks
// for exclusive use.
void TOSPRAXQueryManager::ExecuteCreateIndex()
{
    TOSPRAXCursor* cursor = TableStatementCursor(false, false);
    TOSPRAXCursorCloser closer(cursor);
    TOSPRAXIndexDefinition definition = FIndexDefinitions[FIndexCount];
    cursor->OpenCursor();
    if (FOnlyIfNotExists && cursor->IndexExists(definition.IndexName))
        return;
    cursor->CloseCursor();
    // A database that keeps its tables open kept this one at the first open: the exclusive open needs it closed.
    cursor->DatabaseManager()->ReleaseKeptTable(cursor->TableName());
    // Set between the two opens, so that it applies to the second one.
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    InstallCursorEvents(cursor);
    cursor->AddSecondaryIndex(definition, false, false, false);
}

void TOSPRAXQueryManager::ExecuteAlterTable()
{
    TOSPRAXCursor* cursor = TableStatementCursor(true, false);
    if (FOnlyIfExists && !FResultDatabaseManager->TableExists(cursor->TableName(), false, false))
        return;
    // Nothing has to be changed, for example when IF EXISTS or IF NOT EXISTS caused every item to
    // be skipped, so the table isn't touched.
    if (!FStructureAltered)
        return;
    InstallCursorEvents(cursor);
    // Copies are handed over, as in ExecuteCreateTable, so the prepared definitions are unchanged
    // at the next execution.
    TOSPRAXFieldDefinitions fields = FFieldDefinitions;
    TOSPRAXIndexDefinitions indexes = FIndexDefinitions;
    cursor->AlterTable(NewTableSettings(), FNoBackups, false, false, fields, FIndexCount, indexes);
}

} // namespace osprax
