// Administrative statements of the statement parser: GRANT and REVOKE of privileges and roles, ENABLE and DISABLE
// of triggers, jobs, defaults, generated columns and statement logging, SET of the session's stores, migrator
// and information collation, RESET of statistics and jobs, and FREE CACHED STATEMENTS / PROCEDURES. The other administrative verbs (BACKUP, RESTORE, MIGRATE, PUBLISH ...) are refused
// with a clear error until their statements can be run.
#include "hlv/sql/hlvparser.h"

namespace hlv {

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
        THLVTokenTree statement;
        if (SkipKeyword(u"STATEMENTS"))
            statement = NewStatement(toRESET, okCachedStatements);
        else if (SkipKeyword(u"PROCEDURES"))
            statement = NewStatement(toRESET, okCachedProcedures);
        else
            ErrorExpected(u"STATEMENTS, PROCEDURES");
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
    ErrorNotSupported(u"this statement is not supported yet");
}

// GRANT privileges ON object TO grantees | GRANT roles TO users; REVOKE the same with FROM.
THLVTokenTree THLVExprParser::ParseGrantRevoke(THLVParseOptions AOptions, bool AGrant)
{
    NextToken();
    const std::u16string_view toWord = AGrant ? u"TO" : u"FROM";
    THLVTokenTree statement;
    if (IsOneOfKeywords({u"ALL", u"SELECT", u"INSERT", u"UPDATE", u"DELETE", u"CREATE", u"ALTER", u"DROP",
                         u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE"})) {
        statement = NewStatement(AGrant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES);
        THLVTokenTree privileges = NewToken(ttCLAUSE);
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

THLVTokenTree THLVExprParser::ParseEnableDisable(THLVParseOptions AOptions, bool AEnable)
{
    const THLVTokenOperator verb = AEnable ? toENABLE : toDISABLE;
    NextToken();
    THLVTokenTree statement;
    if (SkipKeyword(u"TRIGGER")) {
        statement = NewStatement(verb, okTrigger);
        statement->AddArgument(ParseTriggerName().release());
        statement->AddArgument(nullptr);
        ExpectKeyword(u"ON");
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"TRIGGERS")) {
        statement = NewStatement(verb, okTrigger);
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

THLVTokenTree THLVExprParser::ParseSetStatement()
{
    NextToken();
    THLVTokenTree statement;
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
