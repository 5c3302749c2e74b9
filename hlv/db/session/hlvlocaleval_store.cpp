// Statement handlers of store files (COPY, RENAME and DELETE FILE) and of BACKUP and RESTORE DATABASE.
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/cursor/hlvlocalcursor_text.h"
#include "hlv/db/ddl/hlvlocalbackup.h"
#include "hlv/db/ddl/hlvlocalpublish.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvexpr.h"

namespace hlv {

namespace {

// Carries out parsed statements for store files, backup and restore, table import and export,
// publishing and saved updates. FillStoreTables enters the handlers in the statement table; a
// handler then reads its operands from fixed argument places of the token, fills an options object
// where the operation takes one, and gives the work to RunHandler as a lambda. Handlers that act
// on a named database wrap that work in WithStatus, which reports start, success or failure around
// it. A clause left out shows up as a null argument or as a place past the end, and the small
// helpers here turn both into an empty name, an empty list, false or null. The handlers return
// nullptr, as none of these statements yields a value.
String ArgumentName(THLVExprToken* AToken) { return AToken != nullptr ? AToken->Name : String(); }

// The names of a TABLES clause (empty: every table).
TStringArray ArgumentNames(THLVExprToken* AClause)
{
    // A null clause gives an empty list, the same result as a clause without arguments. A null
    // argument inside the clause still adds an entry, an empty name.
    TStringArray names;
    if (AClause != nullptr)
        for (int32_t i = 0; i < AClause->NumArguments(); ++i)
            names.push_back(ArgumentName(AClause->Argument(i)));
    return names;
}

bool ArgumentFlag(THLVExprToken* AToken)
{
    // An absent token is false. A constant counts as set when its text is TRUE in any letter case,
    // so a FALSE constant switches the flag off; a token of another type is set by its mere
    // presence.
    return AToken != nullptr && (AToken->TokenType != ttCONST || SameTextNoCase(AToken->TokenConstant, u"TRUE"));
}

THLVExprToken* OptionalArgument(THLVExprToken* AToken, int32_t AIndex)
{
    // Clauses keep their place even when others are left out, so an index past the last argument
    // means the same as a null argument. AToken itself must not be null.
    return AIndex < AToken->NumArguments() ? AToken->Argument(AIndex) : nullptr;
}

// Runs an operation on a database between its status texts (none for a database that does not exist: the operation
// raises that error itself).
void WithStatus(THLVLocalSessionManager& ASession, const String& ADatabaseName,
                void (THLVLocalSessionManager::*AStatus)(int32_t, THLVConfigObject*), const std::function<bool()>& AAction)
{
    // Looked up once, before the action, because the status methods need the container and not
    // just the name.
    THLVDatabaseContainer* container = ASession.FindDatabase(ADatabaseName);
    if (container == nullptr) {
        AAction();
        return;
    }
    (ASession.*AStatus)(0, container);
    // Picks the closing status: 2 when the action returned true, 1 when it returned false. An
    // exception reports 1 as well, so status 0 is followed by a closing one on each path.
    bool done = false;
    try {
        done = AAction();
    } catch (...) {
        (ASession.*AStatus)(1, container);
        // The status text does not replace the error; the caller still gets the original
        // exception.
        throw;
    }
    (ASession.*AStatus)(done ? 2 : 1, container);
}

} // namespace

void THLVLocalExprEvaluator::FillStoreTables()
{
    const auto statement = [this](THLVTokenOperator AOperator, THLVStatementEvaluator AHandler) {
        // Slot 0 of the table belongs to toALTER, so an operator three places after it goes to
        // slot 3. An operator ordered before toALTER would turn into a huge index through the cast
        // to size_t.
        FStatementsTable[static_cast<size_t>(AOperator - toALTER)] = AHandler;
    };
    statement(toCOPYFILE, &THLVLocalExprEvaluator::CopyFileStatement);
    statement(toRENAMEFILE, &THLVLocalExprEvaluator::RenameFileStatement);
    statement(toDELETEFILE, &THLVLocalExprEvaluator::DeleteFileStatement);
    statement(toBACKUPDB, &THLVLocalExprEvaluator::BackupStatement);
    statement(toRESTOREDB, &THLVLocalExprEvaluator::RestoreStatement);
    // Both directions share one handler, which tells them apart by the token's operator; PUBLISH
    // and UNPUBLISH below work the same way.
    statement(toIMPORTTABLE, &THLVLocalExprEvaluator::TransferStatement);
    statement(toEXPORTTABLE, &THLVLocalExprEvaluator::TransferStatement);
    statement(toPUBLISH, &THLVLocalExprEvaluator::PublishStatement);
    statement(toUNPUBLISH, &THLVLocalExprEvaluator::PublishStatement);
    statement(toSAVEDBUPDATES, &THLVLocalExprEvaluator::SaveUpdatesStatement);
    statement(toLOADDBUPDATES, &THLVLocalExprEvaluator::LoadUpdatesStatement);
}

THLVExprToken* THLVLocalExprEvaluator::CopyFileStatement(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        // The token holds its first two operands in the reverse of the order the store function
        // takes, so places 1 and 0 are swapped here and in the rename and delete handlers. Place 3
        // is optional and becomes an empty string when it is missing.
        CopyStoreFile(*FSession, ArgumentName(AToken->Argument(1)), ArgumentName(AToken->Argument(0)),
                                ArgumentName(AToken->Argument(2)), ArgumentName(OptionalArgument(AToken, 3)));
    });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::RenameFileStatement(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        RenameStoreFile(*FSession, ArgumentName(AToken->Argument(1)), ArgumentName(AToken->Argument(0)),
                                  ArgumentName(AToken->Argument(2)));
    });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::DeleteFileStatement(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        DeleteStoreFile(*FSession, ArgumentName(AToken->Argument(1)), ArgumentName(AToken->Argument(0)));
    });
    return nullptr;
}

// BACKUP DATABASE d AS name TO STORE s [TABLES ...] [DESCRIPTION ...] [COMPRESSION n] [INCLUDE CATALOG [ONLY]]
// [EXCLUDE PUBLISHED UPDATES].
THLVExprToken* THLVLocalExprEvaluator::BackupStatement(THLVExprToken* AToken)
{
    // Read before the handler runs because both WithStatus and the operation need it.
    const String database = ArgumentName(AToken->Argument(0));
    THLVBackupOptions options;
    options.Tables = ArgumentNames(OptionalArgument(AToken, 3));
    // Without the clause the option keeps the default of THLVBackupOptions; COMPRESSION below is
    // treated the same way.
    if (THLVExprToken* description = OptionalArgument(AToken, 4))
        options.Description = ValueOfToken(description).AsString();
    if (THLVExprToken* compression = OptionalArgument(AToken, 5))
        options.Compression = static_cast<int32_t>(ValueOfToken(compression).AsLargeInt());
    options.Catalog = ArgumentFlag(OptionalArgument(AToken, 6));
    options.CatalogOnly = ArgumentFlag(OptionalArgument(AToken, 7));
    // The clause excludes the updates while the option includes them, hence the negation: no
    // clause gives false, so Updates becomes true.
    options.Updates = !ArgumentFlag(OptionalArgument(AToken, 8));
    RunHandler(0, [&] {
        WithStatus(*FSession, database, &THLVLocalSessionManager::BackupStatusMessage, [&] {
            // The returned bool decides between the success and the failure status in WithStatus,
            // so it must be passed on.
            return BackupDatabase(*FSession, database, ArgumentName(AToken->Argument(1)),
                                  ArgumentName(AToken->Argument(2)), options);
        });
    });
    return nullptr;
}

// RESTORE DATABASE d FROM name IN STORE s [TABLES ...] [INCLUDE CATALOG [ONLY]] [RESET PUBLISHED TABLES].
THLVExprToken* THLVLocalExprEvaluator::RestoreStatement(THLVExprToken* AToken)
{
    const String database = ArgumentName(AToken->Argument(0));
    THLVRestoreOptions options;
    options.Tables = ArgumentNames(OptionalArgument(AToken, 3));
    // RESTORE has no description or compression places, so its flags sit at 4 to 6, where BACKUP
    // has them at 6 to 8.
    options.Catalog = ArgumentFlag(OptionalArgument(AToken, 4));
    options.CatalogOnly = ArgumentFlag(OptionalArgument(AToken, 5));
    options.ResetPublishedTables = ArgumentFlag(OptionalArgument(AToken, 6));
    RunHandler(0, [&] {
        WithStatus(*FSession, database, &THLVLocalSessionManager::RestoreStatusMessage, [&] {
            return RestoreDatabase(*FSession, database, ArgumentName(AToken->Argument(1)),
                                   ArgumentName(AToken->Argument(2)), options);
        });
    });
    return nullptr;
}

// IMPORT TABLE t FROM f IN STORE s / EXPORT TABLE t TO f IN STORE s with the options in their fixed places: columns,
// encoding, delimiter, quote, date format, time format (AM and PM as its arguments), decimal character, Boolean
// texts, headers and MAX ROWS; the format is the statement's TokenID.
THLVExprToken* THLVLocalExprEvaluator::TransferStatement(THLVExprToken* AToken)
{
    THLVTextTransferOptions options;
    // The format is not an argument of its own; it comes from the statement token.
    options.Format = AToken->TokenID;
    options.Columns = ArgumentNames(OptionalArgument(AToken, 3));
    if (THLVExprToken* encoding = OptionalArgument(AToken, 4))
        options.Encoding = encoding->TokenID;
    const auto text = [this](THLVExprToken* AArgument) { return ValueOfToken(AArgument).AsString(); };
    const auto character = [&](THLVExprToken* AArgument, char16_t& ATarget) {
        if (AArgument != nullptr) {
            const String value = text(AArgument);
            // Just the first UTF-16 unit counts, so a delimiter given as '||' becomes '|'. An
            // empty text sets the null character, which differs from a missing clause: that one
            // leaves the default in place.
            ATarget = value.empty() ? u'\0' : value[0];
        }
    };
    character(OptionalArgument(AToken, 5), options.DelimiterChar);
    character(OptionalArgument(AToken, 6), options.QuoteChar);
    if (THLVExprToken* date = OptionalArgument(AToken, 7))
        options.DateFormat = text(date);
    if (THLVExprToken* time = OptionalArgument(AToken, 8)) {
        options.TimeFormat = text(time);
        // The AM and PM texts are taken as a pair. When either is missing, both keep their
        // defaults, while the time format itself is still used.
        if (time->NumArguments() >= 2 && time->Argument(0) != nullptr && time->Argument(1) != nullptr) {
            options.AMText = text(time->Argument(0));
            options.PMText = text(time->Argument(1));
        }
    }
    character(OptionalArgument(AToken, 9), options.DecimalChar);
    // Both texts are needed; a clause with fewer than two arguments leaves the default Boolean
    // texts.
    if (THLVExprToken* boolean = OptionalArgument(AToken, 10); boolean != nullptr && boolean->NumArguments() >= 2) {
        options.TrueText = text(boolean->Argument(0));
        options.FalseText = text(boolean->Argument(1));
    }
    // The presence of the token is enough here. Unlike ArgumentFlag, this does not look at a
    // constant's text.
    options.Headers = OptionalArgument(AToken, 11) != nullptr;
    if (THLVExprToken* rows = OptionalArgument(AToken, 12))
        options.MaxRows = static_cast<int32_t>(ValueOfToken(rows).AsLargeInt());
    const String table = ArgumentName(AToken->Argument(0));
    const String file = ArgumentName(AToken->Argument(1));
    const String store = ArgumentName(AToken->Argument(2));
    const bool import = AToken->TokenOperator == toIMPORTTABLE;
    RunHandler(import ? 126 : 127, [&] {
        // The table belongs to the session's current database and no database is named, so there
        // is no WithStatus around this work.
        if (import)
            ImportTable(CurrentDatabase(), table, file, store, options);
        else
            ExportTable(CurrentDatabase(), table, file, store, options);
    });
    return nullptr;
}

// PUBLISH DATABASE d [TABLES ...] [BY COLUMN | BY ROW] / UNPUBLISH DATABASE d [TABLES ...].
THLVExprToken* THLVLocalExprEvaluator::PublishStatement(THLVExprToken* AToken)
{
    const String database = ArgumentName(AToken->Argument(0));
    const TStringArray tables = ArgumentNames(OptionalArgument(AToken, 1));
    const bool publish = AToken->TokenOperator == toPUBLISH;
    // UNPUBLISH has no BY clause, so place 2 is read for PUBLISH alone. Without the clause 0 is
    // passed on as the kind.
    THLVExprToken* by = publish ? OptionalArgument(AToken, 2) : nullptr;
    RunHandler(0, [&] {
        WithStatus(*FSession, database,
                   publish ? &THLVLocalSessionManager::PublishStatusMessage
                           : &THLVLocalSessionManager::UnpublishStatusMessage,
                   [&] {
                       PublishDatabase(*FSession, database, tables, publish, by != nullptr ? by->TokenID : 0);
                       // No result is taken from PublishDatabase: reaching this line without an
                       // exception counts as success.
                       return true;
                   });
    });
    return nullptr;
}

// SAVE UPDATES FOR DATABASE d AS u TO STORE s [TABLES ...] [DESCRIPTION x] [COMPRESSION n] [IF NOT EMPTY]: the saved
// changes leave the logs.
THLVExprToken* THLVLocalExprEvaluator::SaveUpdatesStatement(THLVExprToken* AToken)
{
    const String database = ArgumentName(AToken->Argument(0));
    String description;
    if (THLVExprToken* token = OptionalArgument(AToken, 4))
        description = ValueOfToken(token).AsString();
    // The compression used when the statement has no COMPRESSION clause.
    int32_t compression = 6;
    if (THLVExprToken* token = OptionalArgument(AToken, 5))
        compression = static_cast<int32_t>(ValueOfToken(token).AsLargeInt());
    const bool onlyIfNotEmpty = OptionalArgument(AToken, 6) != nullptr;
    RunHandler(57, [&] {
        WithStatus(*FSession, database, &THLVLocalSessionManager::SaveUpdatesStatusMessage, [&] {
            return SaveDatabaseUpdates(*FSession, database, ArgumentName(AToken->Argument(1)),
                                       ArgumentName(AToken->Argument(2)), ArgumentNames(OptionalArgument(AToken, 3)),
                                       true, description, compression, onlyIfNotEmpty);
        });
    });
    return nullptr;
}

// LOAD UPDATES FOR DATABASE d FROM u IN STORE s [TABLES ...] [MERGE DUPLICATE INSERTS] [IGNORE MISSING UPDATES |
// INSERT MISSING UPDATES] [DISABLE TRIGGERS].
THLVExprToken* THLVLocalExprEvaluator::LoadUpdatesStatement(THLVExprToken* AToken)
{
    const String database = ArgumentName(AToken->Argument(0));
    THLVLoadUpdatesFlags options;
    // These four options depend on the presence of their clauses alone. IGNORE and INSERT MISSING
    // UPDATES are alternatives in the statement, yet each has a place of its own.
    options.MergeDuplicateInserts = OptionalArgument(AToken, 4) != nullptr;
    options.IgnoreMissingUpdates = OptionalArgument(AToken, 5) != nullptr;
    options.InsertMissingUpdates = OptionalArgument(AToken, 6) != nullptr;
    options.DisableTriggers = OptionalArgument(AToken, 7) != nullptr;
    RunHandler(0, [&] {
        WithStatus(*FSession, database, &THLVLocalSessionManager::LoadUpdatesStatusMessage, [&] {
            LoadDatabaseUpdates(*FSession, database, ArgumentName(AToken->Argument(1)),
                                ArgumentName(AToken->Argument(2)), ArgumentNames(OptionalArgument(AToken, 3)),
                                options);
            return true;
        });
    });
    return nullptr;
}

} // namespace hlv
