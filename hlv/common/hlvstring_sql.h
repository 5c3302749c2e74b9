// The engine's routines for SQL text and text under a collation: comparison and case mapping under a locale value
// (the comparison behind every engine text comparison: trailing spaces never count unless a maximum length is
// given), the SQL scanner with its parameter markers, the statement-type classifier, XML escaping, collation and
// qualified names, and the LIKE and "*" pattern matchers. None of them raises for bad text.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "hlv/common/hlvcommon.h"

namespace hlv {

// ---- Comparison and case mapping --------------------------------------------------------------------------------
// A locale value (see hlvenv.h) whose identifier (bits 0-19) is 0 compares ordinally through the engine's case
// tables; otherwise the locale's collation decides, with its flags and IgnoreCase. Results are -1, 0, 1.

// With AMaxLength > 0 each side is cut to AMaxLength characters; with 0 trailing spaces of both sides are ignored.
int32_t CompareTextLocale(int32_t ALocale, std::u16string_view A, std::u16string_view B, bool AIgnoreCase,
                          int32_t AMaxLength);
int32_t CompareUnicodeBuffers(int32_t ALocale, const char16_t* A, int32_t ALengthA, const char16_t* B, int32_t ALengthB,
                              bool AIgnoreCase, int32_t AMaxLength);
// 8-bit buffers in the locale's ANSI code page (the default code page without a locale).
int32_t CompareAnsiBuffers(int32_t ALocale, const char* A, int32_t ALengthA, const char* B, int32_t ALengthB,
                           bool AIgnoreCase, int32_t AMaxLength);
// A buffer's length without its trailing spaces.
int32_t BufferTrimmedLength(const char16_t* ABuffer, int32_t ALength);
int32_t AnsiTrimmedLength(const char* ABuffer, int32_t ALength);
// Whether a locale value compares ordinally (its identifier is 0).
bool OrdinalLocale(int32_t ALocale);
// A hash of a buffer as an ordinal locale value ALocale compares it: texts that CompareUnicodeBuffers (or
// CompareAnsiBuffers) with that locale value and no maximum length finds equal hash alike (trailing spaces left out,
// characters folded to upper case where the locale value ignores case).
uint64_t HashOrdinalBuffer(int32_t ALocale, const char16_t* ABuffer, int32_t ALength);
uint64_t HashOrdinalAnsiBuffer(int32_t ALocale, const char* ABuffer, int32_t ALength);
// The first units of a buffer as an ordinal locale value ALocale compares them (trailing spaces left out, folded to
// upper case where the locale value ignores case), packed from the high bits down with zeros past the end: 8
// characters of UTF-16 in AHigh and ALow, 16 bytes of 8-bit text. Where two buffers' prefixes differ,
// CompareUnicodeBuffers (or CompareAnsiBuffers) with that locale value and no maximum length orders the buffers as
// the prefixes; equal prefixes leave the order open. A sort compares these first and reads the texts only on a tie.
void OrdinalPrefix(int32_t ALocale, const char16_t* ABuffer, int32_t ALength, uint64_t& AHigh, uint64_t& ALow);
void OrdinalAnsiPrefix(int32_t ALocale, const char* ABuffer, int32_t ALength, uint64_t& AHigh, uint64_t& ALow);

// Ordinal through the engine's case tables, trailing spaces ignored.
bool SameTextNoCase(std::u16string_view A, std::u16string_view B);
bool SameTextCase(std::u16string_view A, std::u16string_view B);
int32_t CompareTextNoCase(std::u16string_view A, std::u16string_view B);
int32_t CompareTextCase(std::u16string_view A, std::u16string_view B);
// Names that are equal without regard to case, trailing spaces included.
inline bool SameNameNoCase(std::u16string_view A, std::u16string_view B)
{
    return A.size() == B.size() && SameTextNoCase(A, B);
}

// With a locale identifier the locale's linguistic case mapping (ICU, the full mapping, so a text may change
// length); without one the engine's case tables.
String UpperCaseLocale(int32_t ALocale, std::u16string_view AText);
String LowerCaseLocale(int32_t ALocale, std::u16string_view AText);

// ---- SQL scanning -------------------------------------------------------------------------------------------------

// Called for each named parameter marker with its name and the caller's parameter list.
using THLVSQLParamCallback = std::function<void(const String& AName, THLVBaseObject* AParams)>;

// One pass over AText from APosition (1-based; left after what was consumed). Copy mode (neither word nor token
// mode) copies everything it passes; word mode returns the next word, skipping literals and other characters;
// token mode returns the next word, quoted literal (with its quotes) or other character. Whitespace and comments
// ("--" to the end of the line, "/*" to "*/") are skipped, and copied in copy mode. ":name" or ':"name"' is a
// parameter marker: with AStopAtTerminator or an empty name it is copied as ":" and the name; otherwise the callback
// receives the name and "?" takes its place. The terminator outside quotes and comments ends the scan when
// AStopAtTerminator (consumed, not copied); otherwise copy mode copies it.
String ScanSQLText(std::u16string_view AText, int32_t& APosition, THLVBaseObject* AParams,
                   const THLVSQLParamCallback& AParamCallback, bool AStopAtTerminator, char16_t ATerminator,
                   bool AWordMode, bool ATokenMode);
String NextSQLWord(std::u16string_view AText, int32_t& APosition);
String NextSQLToken(std::u16string_view AText, int32_t& APosition);
// Copy mode up to (and consuming) the next terminator outside quotes and comments: one statement of a script.
String NextSQLWordUntil(std::u16string_view AText, int32_t& APosition, char16_t ATerminator);

// The kinds of statements the query component reports (GetStatementType).
enum THLVSQLStatementType : int32_t {
    stUnknown, stSelect, stInsert, stUpdate, stDelete, stCreateDatabase, stCreateUser, stCreateRole, stCreateJob,
    stCreateStore, stCreateModule, stCreateTextFilter, stCreateWordGenerator, stCreateMigrator, stCreateTable,
    stCreateView, stCreateIndex, stCreateTrigger, stCreateTextIndex, stCreateFunction, stCreateProcedure,
    stDropDatabase, stDropUser, stDropRole, stDropJob, stDropStore, stDropModule, stDropTextFilter,
    stDropWordGenerator, stDropMigrator, stDropTable, stDropView, stDropIndex, stDropTrigger, stDropFunction,
    stDropProcedure, stAlterDatabase, stAlterUser, stAlterRole, stAlterJob, stAlterStore, stAlterModule,
    stAlterTextFilter, stAlterWordGenerator, stAlterMigrator, stAlterTable, stAlterView, stAlterIndex, stAlterTrigger,
    stAlterFunction, stAlterProcedure, stRenameDatabase, stRenameUser, stRenameRole, stRenameJob, stRenameStore,
    stRenameModule, stRenameTextFilter, stRenameWordGenerator, stRenameMigrator, stRenameTable, stRenameView,
    stRenameIndex, stRenameTrigger, stRenameFunction, stRenameProcedure, stGrant, stRevoke, stRepairTable,
    stVerifyTable, stOptimizeTable, stEmptyTable, stExportTable, stImportTable, stSetBackupsStore, stBackupDatabase,
    stRestoreDatabase, stSetUpdatesStore, stSaveDatabaseUpdates, stLoadDatabaseUpdates, stPublishDatabase,
    stUnpublishDatabase, stSetMigrator, stMigrateDatabase, stDisconnectServerSession, stRemoveServerSession,
    stSetFilesStore, stCopyFile, stRenameFile, stDeleteFile, stSetInformationCollate, stCompareDatabase, stEnableJob,
    stEnableJobs, stEnableTrigger, stEnableTiggers, stEnableDefaults, stEnableGenerated, stEnableStatementLogging,
    stDisableJob, stDisableJobs, stDisableTrigger, stDisableTriggers, stDisableDefaults, stDisableGenerated,
    stDisableStatementLogging, stSetStatementCache, stSetProcedureCache, stScript, stCall
};

// The statement type of an SQL text from its first words (stUnknown for anything not recognised).
int32_t GetStatementType(std::u16string_view ASQLText);

// ---- XML text -----------------------------------------------------------------------------------------------------

// " & ' < > as &quot; &amp; &apos; &lt; &gt;.
String EscapeXMLText(std::u16string_view AText);
// The five entities back; the character in the place of the closing ";" is taken with the entity, whatever it is.
String UnescapeXMLText(std::u16string_view AText);

// ---- Names --------------------------------------------------------------------------------------------------------

// Removes every "_CI", "_AI", "_KI", "_WI" (any case) and sets the matching flags.
void ParseCollationName(std::u16string_view AName, String& ABaseName, bool& ACaseInsensitive, bool& AAccentInsensitive,
                        bool& AKanaInsensitive, bool& AWidthInsensitive);
// The origin of a result column: Database.Schema.Table.Column, the schema only when it differs from the default
// (without a database), parts joined by ".".
String BuildQualifiedName(std::u16string_view ADatabase, std::u16string_view ASchema, std::u16string_view ATable,
                          std::u16string_view AColumn, std::u16string_view ADefaultSchema);
// At most four parts, assigned from the right.
void SplitQualifiedName(std::u16string_view AText, String& ADatabase, String& ASchema, String& ATable,
                        String& AColumn);

// ---- Pattern matching -------------------------------------------------------------------------------------------
// Both matchers backtrack only to the last many-character wildcard, so their work grows with the product of text
// and pattern lengths at worst, whatever the pattern.

// SQL LIKE passes "%", "_" and the ESCAPE character (0 when none); the text index passes "*", 0 and 0. The empty
// pattern matches only the empty text.
bool MatchesLikePattern(int32_t ALocale, std::u16string_view AText, std::u16string_view APattern, char16_t AManyChar,
                        char16_t AOneChar, char16_t AEscapeChar);
// "*" as the only wildcard (file masks, address lists); the empty mask matches nothing.
bool MatchesWildcardPattern(std::u16string_view AText, std::u16string_view AMask, bool ACaseSensitive);
// True for a literal prefix (escaped characters included) followed by one or more wildcards only; a AOneChar given
// (not 0) in the prefix makes it no literal prefix.
bool IsPrefixPattern(std::u16string_view APattern, char16_t AManyChar, char16_t AEscapeChar, char16_t AOneChar = 0);
// For a pattern that ends with a wildcard: removes the trailing wildcards and the escape characters so that the
// literal prefix remains, and returns its length; 0 (pattern unchanged) otherwise.
int32_t ExtractPatternPrefix(String& APattern, char16_t AManyChar, char16_t AEscapeChar);

} // namespace hlv
