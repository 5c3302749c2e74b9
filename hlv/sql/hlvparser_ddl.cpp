// Administrative statements of the statement parser: GRANT and REVOKE of privileges and roles, ENABLE and DISABLE
// of triggers, jobs, defaults, generated columns and statement logging, SET of the session's stores, migrator
// and information collation, RESET of statistics and jobs, FREE CACHED STATEMENTS / PROCEDURES, and the statements
// of backups, updates, publishing, migration, table maintenance and server sessions.
#include "hlv/sql/hlvparser.h"

#include <initializer_list>

namespace hlv {

// Dispatches on the current word by testing it with IsKeyword, which leaves it in place, so each
// routine called here still finds its own verb and steps over it itself. The two forms short
// enough to stay here, FREE and RESET, consume their verb in their own branch. Anything unmatched
// goes on to ParseStoreAndMaintenance, whose last branch raises the not-supported error, so a new
// verb needs its test before that final call.
THLVTokenTree THLVExprParser::ParseAdministrative(THLVParseOptions AOptions)
{
    if (IsKeyword(u"GRANT") || IsKeyword(u"REVOKE"))
        return ParseGrantRevoke(AOptions, IsKeyword(u"GRANT"));
    if (IsKeyword(u"ENABLE") || IsKeyword(u"DISABLE"))
        return ParseEnableDisable(AOptions, IsKeyword(u"ENABLE"));
    if (IsKeyword(u"SET"))
        return ParseSetStatement();
    // FREE CACHED STATEMENTS | PROCEDURES [FOR DATABASE name]: a RESET of the prepared managers kept for reuse.
    if (IsKeyword(u"FREE")) {
        NextToken();
        ExpectKeyword(u"CACHED");
        // Still null until a branch below fills it. The error branch relies on ErrorExpected not
        // returning, because the FOR clause afterwards dereferences the statement.
        THLVTokenTree statement;
        if (SkipKeyword(u"STATEMENTS"))
            statement = NewStatement(toRESET, okCachedStatements);
        else if (SkipKeyword(u"PROCEDURES"))
            statement = NewStatement(toRESET, okCachedProcedures);
        else
            ErrorExpected(u"STATEMENTS, PROCEDURES");
        // Both outcomes make exactly one AddArgument call: the database name, or null when no FOR
        // DATABASE was written.
        if (SkipKeyword(u"FOR")) {
            ExpectKeyword(u"DATABASE");
            statement->AddArgument(ParseDatabaseName().release());
        } else
            statement->AddArgument(nullptr);
        return statement;
    }
    // RESET [SERVER] SESSION STATISTICS primary | RESET JOB name.
    if (IsKeyword(u"RESET")) {
        NextToken();
        THLVTokenTree statement;
        // SERVER is optional and is consumed here, while SESSION is merely tested so that the
        // ExpectKeyword below can consume it on both paths. RESET SESSION STATISTICS 5 and RESET
        // SERVER SESSION STATISTICS 5 therefore build the same statement.
        if (SkipKeyword(u"SERVER") || IsKeyword(u"SESSION")) {
            ExpectKeyword(u"SESSION");
            ExpectKeyword(u"STATISTICS");
            statement = NewStatement(toRESET, okServerSessionStatistics);
            statement->AddArgument(ParsePlainPrimary().release());
        } else if (SkipKeyword(u"JOB")) {
            statement = NewStatement(toRESET, okJob);
            statement->AddArgument(ParseJobName().release());
        } else
            ErrorExpected(u"SERVER SESSION STATISTICS, JOB");
        return statement;
    }
    return ParseStoreAndMaintenance(AOptions);
}

// BACKUP, RESTORE, COMPARE, MIGRATE, PUBLISH, UNPUBLISH, SAVE UPDATES, LOAD UPDATES, REPAIR, VERIFY, OPTIMIZE,
// EMPTY, DISCONNECT and REMOVE: parsed into their statements (the evaluator refuses those it cannot run yet).
THLVTokenTree THLVExprParser::ParseStoreAndMaintenance(THLVParseOptions AOptions)
{
    // Builds a fresh token on each call, since every use hands ownership of its token to a
    // statement.
    const auto trueConstant = [this] {
        THLVTokenTree token = NewToken(ttCONST);
        token->TokenConstant = u"TRUE";
        return token;
    };
    // A flag clause when the words follow (the first one optional, the others expected), else nothing.
    const auto flag = [this](std::initializer_list<std::u16string_view> AWords) -> THLVTokenTree {
        // The list must hold at least one word, because the first is read without a check. Once
        // that word matches it has been consumed and there is no way back: STRUCTURE without ONLY
        // is an error, not an absent clause.
        auto word = AWords.begin();
        if (!SkipKeyword(*word))
            return {};
        for (++word; word != AWords.end(); ++word)
            ExpectKeyword(*word);
        return FlagClause();
    };
    // An empty tree stands for a clause that was not written; when the word is there, a value has
    // to follow it.
    const auto optionalPrimary = [this](std::u16string_view AWord) -> THLVTokenTree {
        return SkipKeyword(AWord) ? ParsePlainPrimary() : THLVTokenTree();
    };
    // TABLES name {, name}: plain names with the statement's database name.
    const auto tableList = [this](const String& ADatabaseName) -> THLVTokenTree {
        // No TABLES gives an empty tree, whereas a written list has at least one name, so callers
        // can tell the two apart by testing for null.
        if (!SkipKeyword(u"TABLES"))
            return {};
        THLVTokenTree list = NewToken(ttCLAUSE);
        do
            list->AddArgument(ParseTableObjectName(THLVParseOptions(), ADatabaseName).release());
        while (SkipSymbol(u','));
        return list;
    };
    // Takes the tree by value and releases it into the statement, which passes ownership on. An
    // empty tree releases as null and AddArgument is still called. The branches below depend on
    // this: an optional clause is added even when absent, so the number and order of the calls
    // stay the same and a given clause keeps its position. Skipping an add for a missing clause
    // would shift the ones after it.
    const auto add = [](THLVTokenTree& AStatement, THLVTokenTree AArgument) {
        AStatement->AddArgument(AArgument.release());
    };
    // DATABASE name, added to the statement; answers the name for the table list.
    const auto database = [&](THLVTokenTree& AStatement) {
        ExpectKeyword(u"DATABASE");
        THLVTokenTree name = ParseDatabaseName();
        // Copied before the move on the next line, after which the local tree no longer holds the
        // name.
        const String text = name->Name;
        add(AStatement, std::move(name));
        return text;
    };
    // INCLUDE CATALOG [ONLY]: ONLY cannot go with a table list.
    const auto includeCatalog = [&](THLVTokenTree& AStatement, bool ATables) {
        // Two arguments are added whatever was written: INCLUDE CATALOG gives TRUE and null,
        // INCLUDE CATALOG ONLY gives TRUE twice, and no clause gives null twice. ONLY is looked
        // for solely after CATALOG.
        THLVTokenTree include, only;
        if (SkipKeyword(u"INCLUDE")) {
            ExpectKeyword(u"CATALOG");
            include = trueConstant();
            // Tested without consuming it, so ONLY is still the current token if the conflict with
            // a table list is reported.
            if (IsKeyword(u"ONLY")) {
                if (ATables)
                    ErrorInvalid(u"the ONLY clause can only be specified when the TABLES clause is not specified");
                NextToken();
                only = trueConstant();
            }
        }
        // Has to be read before the move below empties the tree; RESTORE uses the answer to decide
        // whether a further clause may follow.
        const bool included = include != nullptr;
        add(AStatement, std::move(include));
        add(AStatement, std::move(only));
        return included;
    };
    const auto statementTable = [&](THLVTokenTree& AStatement) {
        ExpectKeyword(u"TABLE");
        add(AStatement, ParseStatementTable(AOptions));
    };
    THLVTokenTree statement;
    if (IsKeyword(u"BACKUP") || IsKeyword(u"RESTORE")) {
        // Remembered before NextToken, since the verb can no longer be tested once it has been
        // passed. The other two-verb branches do the same.
        const bool backup = IsKeyword(u"BACKUP");
        NextToken();
        // BACKUP adds its arguments in the order database, backup name, store, tables,
        // description, compression, include, only, exclude, which makes nine. RESTORE has neither
        // description nor compression, so its include comes fifth rather than seventh, and it ends
        // with seven.
        statement = NewStatement(backup ? toBACKUPDB : toRESTOREDB);
        const String name = database(statement);
        ExpectKeyword(backup ? u"AS" : u"FROM");
        add(statement, ParseBackupName());
        if (backup)
            ExpectKeyword(u"TO");
        else
            ExpectKeyword(u"IN");
        ExpectKeyword(u"STORE");
        add(statement, ParseStoreName());
        THLVTokenTree tables = tableList(name);
        // Taken before the list is moved away, because includeCatalog needs to know whether TABLES
        // was given.
        const bool hasTables = tables != nullptr;
        add(statement, std::move(tables));
        if (backup) {
            add(statement, optionalPrimary(u"DESCRIPTION"));
            add(statement, optionalPrimary(u"COMPRESSION"));
            includeCatalog(statement, hasTables);
            // The token from flag serves just as a yes or no and is dropped; the statement
            // receives a TRUE constant instead, as for INCLUDE CATALOG.
            add(statement, flag({u"EXCLUDE", u"PUBLISHED", u"UPDATES"}) != nullptr ? trueConstant() : THLVTokenTree());
        } else {
            const bool included = includeCatalog(statement, hasTables);
            // The short circuit matters: without INCLUDE CATALOG the flag call never runs, so
            // RESET stays unread as the current token and null is added.
            add(statement, included && flag({u"RESET", u"PUBLISHED", u"TABLES"}) != nullptr ? trueConstant()
                                                                                           : THLVTokenTree());
        }
    } else if (IsKeyword(u"COMPARE")) {
        NextToken();
        statement = NewStatement(toCOMPAREDB);
        database(statement);
        ExpectKeyword(u"TO");
        add(statement, ParseDatabaseName());
        THLVTokenTree terminator;
        if (SkipKeyword(u"STATEMENT")) {
            ExpectKeyword(u"TERM");
            ExpectKeyword(u"CHAR");
            terminator = ParsePlainPrimary();
        }
        add(statement, std::move(terminator));
    } else if (IsKeyword(u"MIGRATE")) {
        NextToken();
        statement = NewStatement(toMIGRATEDB);
        // The database helper does not fit here, because FROM follows DATABASE directly and no
        // database name is given.
        ExpectKeyword(u"DATABASE");
        ExpectKeyword(u"FROM");
        add(statement, ParseMigratorName());
        // Unlike a table list, this clause is added even without USING, and is then empty rather
        // than null. USING a = 1, b = 2 gives it two arguments, each a clause with the parameter
        // name on the left and the value on the right.
        THLVTokenTree settings = NewToken(ttCLAUSE);
        if (SkipKeyword(u"USING"))
            do {
                THLVTokenTree setting = NewToken(ttCLAUSE);
                setting->SetLeftToken(ParseNameToken(ttPARAM, u"parameter name").release());
                ExpectSymbol(u'=');
                setting->SetRightToken(ParsePlainPrimary().release());
                settings->AddArgument(setting.release());
            } while (SkipSymbol(u','));
        add(statement, std::move(settings));
        // WITH DATA sets the flag, while WITH NO DATA and no WITH at all both leave it null, so
        // the statement does not distinguish those two.
        THLVTokenTree data;
        if (SkipKeyword(u"WITH")) {
            const bool none = SkipKeyword(u"NO");
            ExpectKeyword(u"DATA");
            if (!none)
                data = FlagClause();
        }
        add(statement, std::move(data));
        THLVTokenTree start;
        if (SkipKeyword(u"START")) {
            ExpectKeyword(u"AT");
            ExpectKeyword(u"TABLE");
            start = ParseStatementTable(AOptions);
        }
        add(statement, std::move(start));
    } else if (IsKeyword(u"PUBLISH") || IsKeyword(u"UNPUBLISH")) {
        const bool publish = IsKeyword(u"PUBLISH");
        NextToken();
        statement = NewStatement(publish ? toPUBLISH : toUNPUBLISH);
        const String name = database(statement);
        add(statement, tableList(name));
        if (publish) {
            THLVTokenTree by;
            // BY COLUMN is stored as TokenID 0 and BY ROW as 1, inside a clause that exists just
            // when BY was written. A null argument thus means no choice was made, which is
            // different from 0. UNPUBLISH gets no such argument and ends after its table list.
            if (SkipKeyword(u"BY")) {
                by = NewToken(ttCLAUSE);
                if (SkipKeyword(u"COLUMN"))
                    by->TokenID = 0;
                else if (SkipKeyword(u"ROW"))
                    by->TokenID = 1;
                else
                    ErrorExpected(u"COLUMN, ROW");
            }
            add(statement, std::move(by));
        }
    } else if (IsKeyword(u"SAVE") || IsKeyword(u"LOAD")) {
        const bool save = IsKeyword(u"SAVE");
        NextToken();
        ExpectKeyword(u"UPDATES");
        ExpectKeyword(u"FOR");
        statement = NewStatement(save ? toSAVEDBUPDATES : toLOADDBUPDATES);
        const String name = database(statement);
        ExpectKeyword(save ? u"AS" : u"FROM");
        add(statement, ParseUpdatesName());
        ExpectKeyword(save ? u"TO" : u"IN");
        ExpectKeyword(u"STORE");
        add(statement, ParseStoreName());
        add(statement, tableList(name));
        if (save) {
            add(statement, optionalPrimary(u"DESCRIPTION"));
            add(statement, optionalPrimary(u"COMPRESSION"));
            // Here the flag clause itself is stored, not a TRUE constant as in the BACKUP branch.
            add(statement, flag({u"IF", u"NOT", u"EMPTY"}));
        } else {
            add(statement, flag({u"MERGE", u"DUPLICATE", u"INSERTS"}));
            // IGNORE and INSERT MISSING UPDATES exclude each other.
            THLVTokenTree ignore = flag({u"IGNORE", u"MISSING", u"UPDATES"});
            // INSERT is tried only if IGNORE did not match, so after IGNORE MISSING UPDATES the
            // word INSERT would stay unread. Both arguments are added either way, and at most one
            // of them is not null.
            THLVTokenTree insert = ignore == nullptr ? flag({u"INSERT", u"MISSING", u"UPDATES"}) : THLVTokenTree();
            add(statement, std::move(ignore));
            add(statement, std::move(insert));
            add(statement, flag({u"DISABLE", u"TRIGGERS"}));
        }
    } else if (IsKeyword(u"REPAIR")) {
        NextToken();
        statement = NewStatement(toREPAIRTABLE);
        statementTable(statement);
        // The clauses are read in one fixed order: STRUCTURE ONLY must come before STATISTICS, and
        // either or both may be left out.
        add(statement, flag({u"STRUCTURE", u"ONLY"}));
        add(statement, flag({u"STATISTICS"}));
    } else if (IsKeyword(u"VERIFY")) {
        NextToken();
        statement = NewStatement(toVERIFYTABLE);
        statementTable(statement);
        add(statement, flag({u"STRUCTURE", u"ONLY"}));
    } else if (IsKeyword(u"OPTIMIZE")) {
        NextToken();
        statement = NewStatement(toOPTIMIZETABLE);
        statementTable(statement);
        // Without USING the index argument is null, and the backup files flag still follows it as
        // the next one.
        add(statement, SkipKeyword(u"USING") ? ParseIndexName() : THLVTokenTree());
        add(statement, flag({u"NO", u"BACKUP", u"FILES"}) != nullptr ? BooleanConstant(true) : THLVTokenTree());
    } else if (IsKeyword(u"EMPTY")) {
        NextToken();
        statement = NewStatement(toEMPTYTABLE);
        statementTable(statement);
        add(statement, flag({u"IGNORE", u"CONSTRAINTS"}));
    } else if (IsKeyword(u"DISCONNECT") || IsKeyword(u"REMOVE")) {
        const bool disconnect = IsKeyword(u"DISCONNECT");
        NextToken();
        ExpectKeyword(u"SERVER");
        ExpectKeyword(u"SESSION");
        statement = NewStatement(disconnect ? toDISCONNECTSESSION : toREMOVESESSION);
        add(statement, ParsePlainPrimary());
    } else
        ErrorNotSupported(u"this statement is not supported yet");
    // Reached with a filled statement as long as ErrorNotSupported does not return; otherwise the
    // tree would still be null.
    return statement;
}

// GRANT privileges ON object TO grantees | GRANT roles TO users; REVOKE the same with FROM.
THLVTokenTree THLVExprParser::ParseGrantRevoke(THLVParseOptions AOptions, bool AGrant)
{
    // Steps over the verb, which the caller has already turned into AGrant.
    NextToken();
    const std::u16string_view toWord = AGrant ? u"TO" : u"FROM";
    THLVTokenTree statement;
    // The first word alone decides between privileges and roles, so a word in this list is not
    // tried as a role name. A keyword newly accepted by ParsePrivilege must be added here too, or
    // a statement starting with it would be parsed as a list of roles.
    if (IsOneOfKeywords({u"ALL", u"SELECT", u"INSERT", u"UPDATE", u"DELETE", u"CREATE", u"ALTER", u"DROP",
                         u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE"})) {
        statement = NewStatement(AGrant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES);
        THLVTokenTree privileges = NewToken(ttCLAUSE);
        // ALL PRIVILEGES stands alone as a single token named ALL. No comma loop follows, so ALL
        // PRIVILEGES, SELECT fails at the ON expected next.
        if (IsKeyword(u"ALL")) {
            THLVTokenTree all = NewToken(ttPRIVILEGE);
            all->Name = u"ALL";
            NextToken();
            ExpectKeyword(u"PRIVILEGES");
            privileges->AddArgument(all.release());
        } else {
            do
                privileges->AddArgument(ParsePrivilege().release());
            while (SkipSymbol(u','));
        }
        statement->AddArgument(privileges.release());
        ExpectKeyword(u"ON");
        // The object word picks the name parser and adds nothing to the statement itself. The
        // arguments are privileges, object and grantees, in that order.
        if (SkipKeyword(u"DATABASE"))
            statement->AddArgument(ParseDatabaseName().release());
        else if (SkipKeyword(u"STORE"))
            statement->AddArgument(ParseStoreName().release());
        else if (SkipKeyword(u"TABLE"))
            statement->AddArgument(ParseStatementTable(AOptions).release());
        else if (SkipKeyword(u"VIEW"))
            statement->AddArgument(ParseViewName().release());
        else if (SkipKeyword(u"PROCEDURE"))
            statement->AddArgument(ParseProcedureName().release());
        else if (SkipKeyword(u"FUNCTION"))
            statement->AddArgument(ParseFunctionName().release());
        else
            ErrorExpected(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
        ExpectKeyword(toWord);
        THLVTokenTree grantees = NewToken(ttCLAUSE);
        do
            grantees->AddArgument(ParseAuthorizationName().release());
        while (SkipSymbol(u','));
        statement->AddArgument(grantees.release());
        return statement;
    }
    // Role statements carry two arguments, roles and then users. Names after TO or FROM are read
    // with ParseUserName here, not with ParseAuthorizationName as for privileges.
    statement = NewStatement(AGrant ? toGRANTROLES : toREVOKEROLES);
    THLVTokenTree roles = NewToken(ttCLAUSE);
    do
        roles->AddArgument(ParseRoleName().release());
    while (SkipSymbol(u','));
    statement->AddArgument(roles.release());
    ExpectKeyword(toWord);
    THLVTokenTree users = NewToken(ttCLAUSE);
    do
        users->AddArgument(ParseUserName().release());
    while (SkipSymbol(u','));
    statement->AddArgument(users.release());
    return statement;
}

// The verb goes into the statement as its operator and the word after it chooses the object kind.
// Singular and plural forms share a kind: JOB and JOBS both give okJob, and a null name marks the
// plural one.
THLVTokenTree THLVExprParser::ParseEnableDisable(THLVParseOptions AOptions, bool AEnable)
{
    const THLVTokenOperator verb = AEnable ? toENABLE : toDISABLE;
    NextToken();
    THLVTokenTree statement;
    if (SkipKeyword(u"TRIGGER")) {
        statement = NewStatement(verb, okTrigger);
        statement->AddArgument(ParseTriggerName().release());
        // The second argument is null in both trigger forms; it keeps the table in third place.
        statement->AddArgument(nullptr);
        ExpectKeyword(u"ON");
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"TRIGGERS")) {
        statement = NewStatement(verb, okTrigger);
        // No trigger name was given, which is how this form differs from a single TRIGGER.
        statement->AddArgument(nullptr);
        statement->AddArgument(nullptr);
        ExpectKeyword(u"ON");
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"JOB")) {
        statement = NewStatement(verb, okJob);
        statement->AddArgument(ParseJobName().release());
    } else if (SkipKeyword(u"JOBS")) {
        statement = NewStatement(verb, okJob);
        statement->AddArgument(nullptr);
    } else if (SkipKeyword(u"DEFAULTS")) {
        statement = NewStatement(verb, okDefaults);
        ExpectKeyword(u"ON");
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"GENERATED")) {
        statement = NewStatement(verb, okGeneratedColumns);
        ExpectKeyword(u"ON");
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"STATEMENT")) {
        ExpectKeyword(u"LOGGING");
        statement = NewStatement(verb, okStatementLogging);
        // Enabling adds two arguments, minimum and then maximum, with null for a limit not
        // written: MAXIMUM LOGGED 100 alone gives null and 100. Disabling adds none, so code
        // reading them has to check the operator first.
        if (AEnable) {
            if (SkipKeyword(u"MINIMUM")) {
                ExpectKeyword(u"EXECUTION");
                statement->AddArgument(ParsePlainPrimary().release());
            } else
                statement->AddArgument(nullptr);
            if (SkipKeyword(u"MAXIMUM")) {
                ExpectKeyword(u"LOGGED");
                statement->AddArgument(ParsePlainPrimary().release());
            } else
                statement->AddArgument(nullptr);
        }
    } else
        ErrorExpected(u"TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT");
    return statement;
}

// Each form yields a toSETDYN statement with one argument, and the object kind says which setting
// is meant.
THLVTokenTree THLVExprParser::ParseSetStatement()
{
    NextToken();
    THLVTokenTree statement;
    // Fills the statement captured by reference. The word naming the store has already been
    // consumed, so parsing resumes at STORE.
    const auto store = [&](int32_t AKind) {
        ExpectKeyword(u"STORE");
        ExpectKeyword(u"TO");
        statement = NewStatement(toSETDYN, AKind);
        statement->AddArgument(ParseStoreName().release());
    };
    if (SkipKeyword(u"BACKUPS"))
        store(okBackupsStore);
    else if (SkipKeyword(u"FILES"))
        store(okFilesStore);
    else if (SkipKeyword(u"UPDATES"))
        store(okUpdatesStore);
    else if (SkipKeyword(u"INFORMATION")) {
        ExpectKeyword(u"COLLATE");
        ExpectKeyword(u"TO");
        statement = NewStatement(toSETDYN, okInformationCollation);
        // The collation name is the one value that may be left out after TO. The end of the text
        // or the line terminator is checked first, so ParseCollationName is not called without a
        // name, and the argument becomes null.
        statement->AddArgument(IsEndOfText() || IsSymbol(LineTermChar()) ? nullptr : ParseCollationName().release());
    } else if (SkipKeyword(u"MIGRATOR")) {
        ExpectKeyword(u"TO");
        statement = NewStatement(toSETDYN, okMigrator);
        statement->AddArgument(ParseMigratorName().release());
    } else
        ErrorExpected(u"BACKUPS, FILES, UPDATES, INFORMATION, MIGRATOR");
    return statement;
}

} // namespace hlv
