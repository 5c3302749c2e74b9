// CREATE TABLE and ALTER TABLE: the element list (columns, table constraints, LIKE copies), a table created from a
// query or from published updates, the alteration list, and the table attributes both statements end with.
//
// Both statements have 18 arguments: 0 the table, 1 the AS clause, 2 the FROM clause, 3 the elements or
// alterations, 4-17 the attributes (DESCRIPTION, VERSION, READONLY/READWRITE, ENCRYPTED/UNENCRYPTED, INDEX PAGE SIZE,
// BLOB BLOCK SIZE, PUBLISH BLOCK SIZE, PUBLISH COMPRESSION, MAX ROW/INDEX/BLOB/PUBLISH BUFFER SIZE, ATTRIBUTES, NO
// BACKUP FILES). A column of CREATE TABLE has six arguments (type, compression, generated/computed/default, NOT NULL,
// constraints, description); one of ALTER TABLE ADD or ALTER eight (plus position and RESTART WITH value).
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// Turns the tokens of CREATE TABLE and ALTER TABLE into a tree whose arguments are known by
// position alone, so an absent part still gets its slot, as nullptr. ParseTableDefinition or
// ParseTableAlterations fills the slots up to the element or alteration list, and
// ParseTableAttributes appends the rest behind them, so it has to run second. The methods share
// the parser's current token: each leaves it on the first word it did not use, and the next one
// goes on from there. New clauses are handed to their parent at once and then filled through a
// plain pointer, the parent being the owner.
constexpr std::u16string_view LikeOptionWords[6] = {u"IDENTITY", u"DEFAULTS", u"GENERATED",
                                                    u"CONSTRAINTS", u"INDEXES", u"TRIGGERS"};
// The index of a word here is also the offset of its slot among the four buffer slots in
// ParseTableAttributes, so the two orders must stay the same.
constexpr std::u16string_view BufferWords[4] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};

} // namespace

// Looks at the current token without consuming it, so the caller can still parse the constraint
// from its first word. CONSTRAINT introduces a name; the other words begin a constraint without
// one.
bool THLVExprParser::IsConstraintStart() const
{
    return IsOneOfKeywords({u"CONSTRAINT", u"PRIMARY", u"UNIQUE", u"FOREIGN", u"CHECK"});
}

// Expects the table in slot 0 and adds slots 1 to 3. The element list in slot 3 is created in each
// form and stays empty for AS and FROM, which fill slot 1 or slot 2 and return before the
// parenthesis is asked for.
void THLVExprParser::ParseTableDefinition(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    AToken->AddArgument(nullptr);
    AToken->AddArgument(nullptr);
    THLVTokenTree elements = NewToken(ttCLAUSE);
    THLVExprToken* elementList = elements.get();
    AToken->AddArgument(elements.release());
    if (IsKeyword(u"AS")) {
        THLVTokenTree as = NewToken(ttCLAUSE);
        THLVExprToken* asClause = as.get();
        AToken->SetArgument(1, as.release());
        NextToken();
        // Whatever the caller allowed, the query that supplies the table is parsed without the
        // INTO option and with the options against ORDER BY and a range switched on.
        const THLVParseOptions queryOptions = AOptions - poAllowInto + poNoOrderBy + poNoRange;
        if (SkipSymbol(u'(')) {
            THLVTokenTree query = ParseQuery(queryOptions);
            query->Parentheses = true;
            asClause->AddArgument(query.release());
            ExpectSymbol(u')');
        } else
            asClause->AddArgument(ParseQuery(queryOptions).release());
        // WITH DATA or WITH NO DATA must be written; there is no default. The second argument of
        // the AS clause tells them apart: a flag clause for WITH DATA, nullptr for WITH NO DATA.
        ExpectKeyword(u"WITH");
        if (SkipKeyword(u"NO")) {
            ExpectKeyword(u"DATA");
            asClause->AddArgument(nullptr);
        } else {
            // DATA is checked but stays the current token while the flag clause is made; NextToken
            // then passes it.
            CheckKeyword(u"DATA");
            asClause->AddArgument(FlagClause().release());
            NextToken();
        }
        return;
    }
    if (IsKeyword(u"FROM")) {
        // The FROM clause gets three slots: table list, updates name, store name. PUBLISHED
        // UPDATES TABLES a, b gives list, nullptr, nullptr; PUBLISHED UPDATES alone gives three
        // nullptr; UPDATES u IN STORE s gives nullptr, u, s.
        THLVTokenTree from = NewToken(ttCLAUSE);
        THLVExprToken* fromClause = from.get();
        AToken->SetArgument(2, from.release());
        NextToken();
        if (SkipKeyword(u"PUBLISHED")) {
            ExpectKeyword(u"UPDATES");
            if (SkipKeyword(u"TABLES")) {
                THLVTokenTree tables = NewToken(ttCLAUSE);
                do
                    tables->AddArgument(ParseTableObjectName(THLVParseOptions(), String()).release());
                while (SkipSymbol(u','));
                fromClause->AddArgument(tables.release());
            } else
                fromClause->AddArgument(nullptr);
            fromClause->AddArgument(nullptr);
            fromClause->AddArgument(nullptr);
        } else if (SkipKeyword(u"UPDATES")) {
            fromClause->AddArgument(nullptr);
            fromClause->AddArgument(ParseUpdatesName().release());
            ExpectKeyword(u"IN");
            ExpectKeyword(u"STORE");
            fromClause->AddArgument(ParseStoreName().release());
        } else
            // A FROM clause without a source would reach the executor empty: refuse it here.
            ErrorExpected(u"PUBLISHED, UPDATES");
        return;
    }
    ExpectSymbol(u'(');
    do {
        // Each element is wrapped in a clause marked toADD with one argument, the same shape an
        // ADD alteration has in ALTER TABLE.
        THLVTokenTree element = NewToken(ttCLAUSE, toADD);
        THLVExprToken* item = element.get();
        elementList->AddArgument(element.release());
        if (IsConstraintStart()) {
            // A table constraint belongs to no column, so it has to list its columns;
            // ParseColumnConstraints asks for the opposite. The error clause and the description
            // follow the constraint's own arguments in this order, here and in
            // ParseTableAlteration.
            THLVTokenTree constraint = ParseConstraint(AOptions + poColumnsRequired);
            constraint->AddArgument(ParseErrorClause().release());
            constraint->AddArgument(ParseConstraintDescription().release());
            item->AddArgument(constraint.release());
        } else if (SkipKeyword(u"LIKE")) {
            THLVTokenTree table = ParseTableObjectName(AOptions, String());
            ParseLikeOptions(table.get());
            item->AddArgument(table.release());
        } else
            item->AddArgument(ParseColumnDefinition(AOptions, false).release());
    } while (SkipSymbol(u','));
    ExpectSymbol(u')');
}

// INCLUDING and EXCLUDING of the six copied properties: a flag clause in the property's slot when included.
void THLVExprParser::ParseLikeOptions(THLVExprToken* ATable)
{
    // The six slots exist before any option is read, so that SetArgument can fill them in whatever
    // order the options are written. Slot i belongs to LikeOptionWords[i].
    for (int i = 0; i < 6; ++i)
        ATable->AddArgument(nullptr);
    // Ends the loop once all six properties are included; a further INCLUDING is then left as the
    // current token for the caller.
    const auto anyEmpty = [&] {
        for (int i = 0; i < 6; ++i)
            if (ATable->Argument(i) == nullptr)
                return true;
        return false;
    };
    // Text for the error message: the options not included so far. After INCLUDING IDENTITY it
    // names the other five.
    const auto emptyList = [&] {
        String list;
        for (int i = 0; i < 6; ++i)
            if (ATable->Argument(i) == nullptr)
                AppendListText(list, LikeOptionWords[i]);
        return list;
    };
    while (anyEmpty() && (IsKeyword(u"INCLUDING") || IsKeyword(u"EXCLUDING"))) {
        const bool including = IsKeyword(u"INCLUDING");
        NextToken();
        int option = -1;
        for (int i = 0; i < 6; ++i)
            if (IsKeyword(LikeOptionWords[i])) {
                option = i;
                break;
            }
        // An unknown word is refused, and so is including a property twice. EXCLUDING stores
        // nothing, so it may name the same property again.
        if (option < 0 || (including && ATable->Argument(option) != nullptr))
            ErrorExpected(emptyList());
        if (including)
            ATable->SetArgument(option, FlagClause().release());
        NextToken();
    }
}

// Slots 0-5 of a column (type, compression, generated/computed/default, NOT NULL, constraints, description).
THLVTokenTree THLVExprParser::ParseColumnDefinition(THLVParseOptions AOptions, bool AAlter)
{
    THLVTokenTree column = ParseColumnName();
    ParseColumnBody(column.get(), AOptions, AAlter);
    return column;
}

// Works on a column token that has its name but no arguments yet, which lets ALTER name AS reuse
// it after reading the name itself. The order of the AddArgument calls is the slot order; a clause
// that is not there still adds its nullptr.
void THLVExprParser::ParseColumnBody(THLVExprToken* AColumn, THLVParseOptions AOptions, bool AAlter)
{
    THLVTokenTree type = NewToken(ttDATATYPE);
    ParseDataType(type.get(), AOptions, true, false);
    AColumn->AddArgument(type.release());
    AColumn->AddArgument(ParseCompressionClause().release());
    // The three clauses share slot 2, so a column can have at most one of them.
    if (IsKeyword(u"GENERATED"))
        AColumn->AddArgument(ParseGeneratedClause().release());
    else if (IsKeyword(u"COMPUTED"))
        AColumn->AddArgument(ParseComputedClause().release());
    else
        AColumn->AddArgument(ParseDefaultClause(true).release());
    AColumn->AddArgument(ParseNotNullClause().release());
    ParseColumnConstraints(AColumn, AOptions, AAlter);
    AColumn->AddArgument(ParseColumnDescription().release());
}

// Column constraints follow each other without a separator, so the loop has to recognise what may
// come after them. Any token that is not such a stop goes to ParseConstraint.
void THLVExprParser::ParseColumnConstraints(THLVExprToken* AColumn, THLVParseOptions AOptions, bool AAlter)
{
    // A closing parenthesis ends a column in CREATE TABLE only, where the elements stand in
    // parentheses. The attribute words are stops because in ALTER TABLE the table attributes
    // follow the last column directly; DESCRIPTION may also be the column's own.
    const auto atStop = [&] {
        if (IsEndOfText() || IsSymbol(u',') || IsSymbol(LineTermChar()) || (!AAlter && IsSymbol(u')')))
            return true;
        if (IsOneOfKeywords({u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE", u"ENCRYPTED", u"UNENCRYPTED",
                             u"INDEX", u"BLOB", u"PUBLISH", u"MAX", u"ATTRIBUTES"}))
            return true;
        // In ALTER TABLE a column may be followed by AT with its position, or by NO of NO BACKUP
        // FILES.
        return AAlter && IsOneOfKeywords({u"AT", u"NO"});
    };
    // Asked before the clause is made, so a column without constraints has nullptr in slot 4 and
    // not an empty list.
    if (atStop()) {
        AColumn->AddArgument(nullptr);
        return;
    }
    THLVTokenTree constraints = NewToken(ttCLAUSE);
    // A column constraint applies to the column it is written at, so a column list is refused here
    // even if the caller's options required one.
    const THLVParseOptions options = AOptions - poColumnsRequired + poColumnsNotAllowed;
    do {
        THLVTokenTree constraint = ParseConstraint(options);
        constraint->AddArgument(ParseErrorClause().release());
        constraints->AddArgument(constraint.release());
    } while (!atStop());
    AColumn->AddArgument(constraints.release());
}

// Slots 1 and 2 stay empty, which keeps the list in slot 3 as in CREATE TABLE. A list without
// alterations is still added.
void THLVExprParser::ParseTableAlterations(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    AToken->AddArgument(nullptr);
    AToken->AddArgument(nullptr);
    THLVTokenTree alterations = NewToken(ttCLAUSE);
    THLVExprToken* list = alterations.get();
    AToken->AddArgument(alterations.release());
    // Alterations separated by ","; before the first "," the list may be empty (only attributes change).
    bool afterComma = false;
    // ADD a INTEGER, DROP b VERSION 2 gives two clauses, toADD and toDROP; VERSION is no comma, so
    // the loop returns there and leaves it to ParseTableAttributes.
    for (;;) {
        THLVTokenOperator op = toNONE;
        if (IsKeyword(u"ADD"))
            op = toADD;
        else if (IsKeyword(u"ALTER"))
            op = toALTER;
        else if (IsKeyword(u"RENAME"))
            op = toRENAME;
        else if (IsKeyword(u"DROP"))
            op = toDROP;
        else if (afterComma)
            ErrorExpected(u"ADD, ALTER, RENAME, DROP");
        if (op != toNONE) {
            THLVTokenTree alteration = NewToken(ttCLAUSE, op);
            THLVExprToken* item = alteration.get();
            list->AddArgument(alteration.release());
            NextToken();
            ParseTableAlteration(item, AOptions);
        }
        if (!SkipSymbol(u','))
            return;
        afterComma = true;
    }
}

// Adds one argument to the alteration, a constraint or a column. What is to be done is read from
// the alteration's operator and, for the partial changes of ALTER, from an operator set on the
// constraint or column as well.
void THLVExprParser::ParseTableAlteration(THLVExprToken* AAlteration, THLVParseOptions AOptions)
{
    const THLVTokenOperator op = AAlteration->TokenOperator;
    const THLVParseOptions constraintOptions = AOptions + poColumnsRequired;
    if (IsConstraintStart()) {
        if (op == toADD) {
            THLVTokenTree constraint = ParseConstraint(constraintOptions);
            constraint->AddArgument(ParseErrorClause().release());
            constraint->AddArgument(ParseConstraintDescription().release());
            AAlteration->AddArgument(constraint.release());
            return;
        }
        // ALTER, RENAME and DROP need a constraint's name, so of the words IsConstraintStart
        // accepts only CONSTRAINT passes here. DROP is complete with the name.
        ExpectKeyword(u"CONSTRAINT");
        THLVTokenTree constraint = ParseConstraintName();
        if (op == toALTER) {
            if (SkipKeyword(u"AS")) {
                ParseConstraintBody(constraint.get(), constraintOptions);
                constraint->AddArgument(ParseErrorClause().release());
                constraint->AddArgument(ParseConstraintDescription().release());
            } else {
                ExpectKeyword(u"DESCRIPTION");
                constraint->TokenOperator = toSETDESC;
                // Five empty slots stand in for the definition and the error clause, so the new
                // description lands where a full constraint has its own.
                for (int i = 0; i < 5; ++i)
                    constraint->AddArgument(nullptr);
                constraint->AddArgument(ParsePlainPrimary().release());
            }
        } else if (op == toRENAME) {
            ExpectKeyword(u"TO");
            // The old name is the token itself and the new name its argument; a renamed column is
            // built the same way.
            constraint->AddArgument(ParseConstraintName().release());
        }
        AAlteration->AddArgument(constraint.release());
        return;
    }
    // COLUMN may be left out: DROP a and DROP COLUMN a give the same tree.
    SkipKeyword(u"COLUMN");
    if (op == toADD) {
        THLVTokenTree column = ParseColumnDefinition(AOptions, true);
        // Slots 6 and 7 complete the eight: the position after AT, and the restart value, which a
        // new column does not take.
        column->AddArgument(ParseKeywordPrimary(u"AT").release());
        column->AddArgument(nullptr);
        AAlteration->AddArgument(column.release());
        return;
    }
    THLVTokenTree column = ParseColumnName();
    if (op == toALTER && SkipKeyword(u"AS")) {
        // ALTER name AS definition: slots 0-5 again, no position, no restart value.
        ParseColumnBody(column.get(), AOptions, true);
        column->AddArgument(nullptr);
        column->AddArgument(nullptr);
    } else if (op == toALTER) {
        // Each partial change still yields eight slots, with its one value where a full definition
        // would have it: two here, then MOVE 4 + value + 1 (slot 6), SET value + 5 (slot 2),
        // DESCRIPTION 3 + value + 2 (slot 5), RESTART 5 + value (slot 7). The operator tells the
        // executor which one counts.
        column->AddArgument(nullptr);
        column->AddArgument(nullptr);
        const auto empties = [&](int ACount) {
            for (int i = 0; i < ACount; ++i)
                column->AddArgument(nullptr);
        };
        if (SkipKeyword(u"MOVE")) {
            ExpectKeyword(u"TO");
            column->TokenOperator = toMOVECOLUMN;
            empties(4);
            column->AddArgument(ParsePlainPrimary().release());
            empties(1);
        } else if (SkipKeyword(u"SET")) {
            column->TokenOperator = toSETDEFAULT;
            column->AddArgument(ParseDefaultClause(false).release());
            empties(5);
        } else if (SkipKeyword(u"DROP")) {
            ExpectKeyword(u"DEFAULT");
            column->TokenOperator = toDROPDEFAULT;
            empties(6);
        } else if (SkipKeyword(u"DESCRIPTION")) {
            column->TokenOperator = toSETDESC;
            empties(3);
            column->AddArgument(ParsePlainPrimary().release());
            empties(2);
        } else if (SkipKeyword(u"RESTART")) {
            ExpectKeyword(u"WITH");
            column->TokenOperator = toRESTARTIDENTITY;
            empties(5);
            column->AddArgument(ParsePlainPrimary().release());
        } else
            ErrorExpected(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
    } else if (op == toRENAME) {
        ExpectKeyword(u"TO");
        column->AddArgument(ParseColumnName().release());
    }
    AAlteration->AddArgument(column.release());
}

// Reads the attributes in one fixed order; only the MAX sizes may change places among themselves.
// A word out of order is not consumed and stays for the caller.
void THLVExprParser::ParseTableAttributes(THLVExprToken* AToken)
{
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    AToken->AddArgument(ParseKeywordPrimary(u"VERSION").release());
    // Three outcomes: true for the first word, false for the second, nullptr when neither is
    // written. ALTER TABLE needs the third to tell READWRITE from no mention at all.
    const auto flagPair = [&](std::u16string_view ATrueWord, std::u16string_view AFalseWord) {
        if (IsKeyword(ATrueWord) || IsKeyword(AFalseWord)) {
            AToken->AddArgument(BooleanConstant(IsKeyword(ATrueWord)).release());
            NextToken();
        } else
            AToken->AddArgument(nullptr);
    };
    flagPair(u"READONLY", u"READWRITE");
    flagPair(u"ENCRYPTED", u"UNENCRYPTED");
    if (SkipKeyword(u"INDEX")) {
        ExpectKeyword(u"PAGE");
        ExpectKeyword(u"SIZE");
        AToken->AddArgument(ParsePlainPrimary().release());
    } else
        AToken->AddArgument(nullptr);
    if (SkipKeyword(u"BLOB")) {
        ExpectKeyword(u"BLOCK");
        ExpectKeyword(u"SIZE");
        AToken->AddArgument(ParsePlainPrimary().release());
    } else
        AToken->AddArgument(nullptr);
    // PUBLISH BLOCK SIZE n [PUBLISH COMPRESSION n] | PUBLISH COMPRESSION n
    THLVTokenTree blockSize;
    THLVTokenTree compression;
    // PUBLISH is consumed before it is known which attribute follows, so both values are collected
    // first and their slots added afterwards. If both are given, the block size comes first.
    if (SkipKeyword(u"PUBLISH")) {
        if (SkipKeyword(u"BLOCK")) {
            ExpectKeyword(u"SIZE");
            blockSize = ParsePlainPrimary();
            if (SkipKeyword(u"PUBLISH")) {
                ExpectKeyword(u"COMPRESSION");
                compression = ParsePlainPrimary();
            }
        } else if (SkipKeyword(u"COMPRESSION"))
            compression = ParsePlainPrimary();
        else
            ErrorExpected(u"BLOCK, COMPRESSION");
    }
    AToken->AddArgument(blockSize.release());
    AToken->AddArgument(compression.release());
    // MAX ROW | INDEX | BLOB | PUBLISH BUFFER SIZE n, each once, in any order.
    const int32_t firstBuffer = AToken->NumArguments();
    // The slots are created first and filled by offset, so MAX BLOB may come before MAX ROW: it
    // goes to firstBuffer + 2.
    for (int i = 0; i < 4; ++i)
        AToken->AddArgument(nullptr);
    const auto firstEmpty = [&]() -> int {
        for (int i = 0; i < 4; ++i)
            if (AToken->Argument(firstBuffer + i) == nullptr)
                return i;
        return -1;
    };
    // With the four sizes set, the left side fails first and a further MAX is not consumed.
    while (firstEmpty() >= 0 && SkipKeyword(u"MAX")) {
        int buffer = -1;
        for (int i = 0; i < 4; ++i)
            if (IsKeyword(BufferWords[i]) && AToken->Argument(firstBuffer + i) == nullptr) {
                buffer = i;
                break;
            }
        // A size given twice ends here too, since its slot is no longer empty: after MAX ROW, a
        // second MAX ROW is refused with INDEX as the expected word.
        if (buffer < 0)
            ErrorExpected(BufferWords[firstEmpty()]);
        NextToken();
        ExpectKeyword(u"BUFFER");
        ExpectKeyword(u"SIZE");
        AToken->SetArgument(firstBuffer + buffer, ParsePlainPrimary().release());
    }
    AToken->AddArgument(ParseKeywordPrimary(u"ATTRIBUTES").release());
    ParseNoBackupFiles(AToken);
}

} // namespace hlv
