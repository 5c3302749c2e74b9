// Statement manager (local): preparing a statement text with the query manager's parser, the parameter list and its
// definitions and slots, sub-selects for the expression parser, and the SQL execution error.
#include <cctype>
#include <cstring>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_dbmgr.h"

namespace osprax {

// Carries one SQL statement from text to result, either locally or through the Remote calls when
// FRemoteID is not 0. LoadStatement builds a fresh query manager, points the shared expression
// parser and verifier at it and parses; ExecuteStatement then needs a non-zero FStatementType,
// puts parameter values into the tokens, runs the query and copies its counters back.
// FConstantParameters links the steps: it holds plain pointers to tokens inside the parsed trees,
// so it has to be emptied whenever the query manager is replaced. GetStatementParameters and
// SetStatementParameters exchange those tokens with a flat record buffer, using one slot layout.
TOSPRAXStatementManager::TOSPRAXStatementManager(TOSPRAXDatabaseManager* AOwner) : FDatabaseManager(AOwner)
{
    if (FDatabaseManager != nullptr && FDatabaseManager->IsRemote())
        RemoteCreate();
    // The parser, verifier and query manager are built before the object is registered, so an
    // exception here leaves no pointer to a half-built statement in the database manager.
    FExpressionParser = std::make_unique<TOSPRAXExprParser>(this);
    FExpressionVerifier = std::make_unique<TOSPRAXExprVerifier>(this);
    FQueryManager = std::make_unique<TOSPRAXQueryManager>(this);
    if (FDatabaseManager != nullptr) {
        FDatabaseManager->AddStatementManager(this);
        // Remembers that the registration took place, so that the destructor removes only what was
        // added.
        FRegistered = true;
    }
}

// Unregisters first, so the database manager no longer lists this statement while it is torn down.
// Results and parameters are released by Reset before RemoteFree gives up the remote statement
// itself.
TOSPRAXStatementManager::~TOSPRAXStatementManager()
{
    if (FRegistered && FDatabaseManager != nullptr)
        FDatabaseManager->RemoveStatementManager(this);
    Reset();
    if (FRemoteID != 0)
        RemoteFree();
}

void TOSPRAXStatementManager::Reset()
{
    // The parameter tokens belong to the parsed trees of the query manager (or, remote, to this statement).
    RemoteFreeResult();
    RemoteFreeParameters();
    // The token pointers have to go before the trees they point into. Afterwards FQueryManager is
    // null until the next LoadStatement, which is why SetMaxNumOfRows, ContinueResult and
    // ExecuteStatement test it.
    FConstantParameters.clear();
    FQueryManager.reset();
    FPlan.clear();
}

void TOSPRAXStatementManager::SetStatementEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                                        const TOSPRAXLogEvent& ALogHandler,
                                                        const TOSPRAXProgressEvent& AProgressHandler,
                                                        const TOSPRAXDataLostEvent& ADataLostHandler,
                                                        const TOSPRAXAbortProgressEvent& AAbortProgressHandler)
{
    FOnSteppedProgress = ASteppedProgressHandler;
    FOnLog = ALogHandler;
    FOnProgress = AProgressHandler;
    FOnDataLost = ADataLostHandler;
    FOnAbortProgress = AAbortProgressHandler;
}

std::string TOSPRAXStatementManager::ProperDatabaseName() const
{
    return FDatabaseManager != nullptr ? FDatabaseManager->ProperDatabaseName() : std::string();
}

// Keeps the limit for later statements and also hands it to the current query manager, because
// LoadStatement copies it only while loading.
void TOSPRAXStatementManager::SetMaxNumOfRows(int32_t AValue)
{
    FMaxNumOfRows = AValue;
    if (FQueryManager)
        FQueryManager->FMaxNumOfRows = AValue;
}

// Fetches further rows of a streamed local result. Returns false for a remote statement, after
// Reset, or when the query manager reports that it did not continue.
bool TOSPRAXStatementManager::ContinueResult()
{
    if (FRemoteID != 0 || !FQueryManager || !FQueryManager->ContinueStreamedRows())
        return false;
    // The row count is copied again because the value taken in ExecuteStatement predates these
    // rows.
    FRowsAffected = FQueryManager->FRowsAffected;
    return true;
}

void TOSPRAXStatementManager::PrepareStatement(std::string_view ASQLText, int32_t ASQLLineOffset,
                                               int32_t ASQLColumnOffset)
{
    if (FRemoteID != 0) {
        RemotePrepare(ASQLText, ASQLLineOffset, ASQLColumnOffset);
        return;
    }
    LoadStatement(ASQLText, ASQLLineOffset, ASQLColumnOffset, true);
}

// Parses without PrepareQuery, and does so locally even when the statement has a remote ID.
void TOSPRAXStatementManager::ParseStatement(std::string_view ASQLText, int32_t ASQLLineOffset,
                                             int32_t ASQLColumnOffset)
{
    LoadStatement(ASQLText, ASQLLineOffset, ASQLColumnOffset, false);
}

void TOSPRAXStatementManager::LoadStatement(std::string_view ASQLText, int32_t ASQLLineOffset,
                                            int32_t ASQLColumnOffset, bool APrepare)
{
    // A statement is prepared afresh each time: a new query manager, an empty parameter list.
    FConstantParameters.clear();
    FParametersCount = 0;
    // Type 0 marks a statement that cannot be executed; it stays 0 until ParseQuery has succeeded.
    FStatementType = 0;
    FQueryManager = std::make_unique<TOSPRAXQueryManager>(this);
    // Cuts the text at the first NUL character; without one, find returns npos and substr keeps
    // everything. The copy also outlives the caller's view, and MaskedStatementText reads it
    // later.
    FSQLText = std::string(ASQLText.substr(0, ASQLText.find('\0')));

    TOSPRAXExprParser& parser = *FExpressionParser;
    parser.ErrorCode = OSPRAX_SQLPARSE;
    parser.ErrorDBName = ProperDatabaseName();
    parser.ErrorTableName.clear();
    parser.ErrorContext = "SQL statement";
    // Both the parser and the verifier live as long as the statement, while the query manager is
    // new each time, so these pointers must be set again before parsing.
    parser.ObjectContext = FQueryManager.get();
    parser.Limits = FDatabaseManager != nullptr ? FDatabaseManager->EngineManager()->ParseLimits() : TOSPRAXParseLimits{};
    TOSPRAXExprVerifier& verifier = *FExpressionVerifier;
    verifier.ErrorCode = OSPRAX_SQLPARSE;
    verifier.ErrorDBName = parser.ErrorDBName;
    verifier.ErrorTableName.clear();
    verifier.ErrorContext = "SQL statement";
    verifier.OnVerifyFieldObject = FQueryManager.get();
    try {
        parser.SetExpression(FSQLText, ASQLLineOffset, ASQLColumnOffset);
        // ParseQuery starts from a current token, so the first one is read here, after
        // SetExpression has supplied the text.
        parser.NextToken();
        FQueryManager->ParseQuery(nullptr);
        FStatementType = FQueryManager->FQueryType;
        // The caller's live-result, streaming and row-limit settings are copied only for a SELECT.
        // Other statements get fixed values, so a limit set for an earlier SELECT does not carry
        // over to, say, an UPDATE.
        if (FStatementType == sqSelect) {
            FQueryManager->FWantLiveResult = FWantLiveResult;
            FQueryManager->FStreamResult = FStreamResult;
            FQueryManager->FMaxNumOfRows = FMaxNumOfRows;
        } else {
            FQueryManager->FWantLiveResult = true;
            FQueryManager->FMaxNumOfRows = -1;
        }
        if (APrepare)
            FQueryManager->PrepareQuery();
    } catch (...) {
        // The parameter tokens went with the trees of the failed parse; what the parse built goes now, not with the
        // next statement.
        FConstantParameters.clear();
        FStatementType = 0;
        FQueryManager = std::make_unique<TOSPRAXQueryManager>(this);
        throw;
    }
    // Read after PrepareQuery, so a prepared statement reports the flags as preparation left them.
    FIsLiveResult = FQueryManager->FLiveResult;
    FInplaceResult = FQueryManager->FInPlaceResult;
    FSelectAllColumns = FQueryManager->FSelectAllColumns;
    // The list was emptied at the start, so its size now is the number of parameters found in this
    // text.
    FParametersCount = static_cast<int32_t>(FConstantParameters.size());
    FTableName.clear();
    // The range test relies on the data-changing statement types lying next to each other in the
    // enumeration, from sqInsert to sqDelete. Other types leave FTableName empty.
    if (FStatementType >= sqInsert && FStatementType <= sqDelete && FQueryManager->MasterSourceTable() != nullptr)
        FTableName = FQueryManager->MasterSourceTable()->FTableName;
}

void TOSPRAXStatementManager::ExecuteStatement(TOSPRAXCursor*& AResultSet, uint16_t AParamCount,
                                               const TOSPRAXFieldDefinition* ADefinitions,
                                               const uint8_t* ARecordBuffer, size_t ARecordBufferSize, bool AGenPlan,
                                               std::string& APlanText)
{
    APlanText.clear();
    // A remote statement that was not prepared falls through to the check below and gets the same
    // error as a local one.
    if (FRemoteID != 0 && FStatementType != 0) {
        RemoteExecute(AResultSet, AParamCount, ADefinitions, ARecordBuffer, ARecordBufferSize, AGenPlan, APlanText);
        return;
    }
    if (!FQueryManager || FStatementType == 0)
        ExecuteError("The statement has not been prepared");
    FGeneratePlan = AGenPlan;
    FPlan.clear();
    // With a count of 0 the tokens keep the values they already have.
    if (AParamCount != 0)
        SetStatementParameters(AParamCount, ADefinitions, ARecordBuffer, ARecordBufferSize);
    FQueryManager->ExecuteQuery(AResultSet);
    FExecutionTime = FQueryManager->FExecutionTime;
    FRowsAffected = FQueryManager->FRowsAffected;
    // Reached only if ExecuteQuery did not throw, so a failed execution is not reported to the
    // trigger. It receives the masked text, not FSQLText.
    if (FDatabaseManager != nullptr)
        FDatabaseManager->EngineManager()->SQLTrigger(FDatabaseManager->SessionManager(), FDatabaseManager,
                                                      FStatementType, MaskedStatementText(), FExecutionTime,
                                                      FRowsAffected);
    // Line breaks go between lines only: the plan lines "a" and "b" give "a\r\nb".
    if (FGeneratePlan)
        for (size_t i = 0; i < FPlan.size(); ++i)
            APlanText += (i > 0 ? "\r\n" : "") + FPlan[i];
}

// Creates the query manager for a sub-select and hands its ownership to the parent, so the
// returned pointer is valid only as long as the parent keeps it. Without a usable parent context
// the statement's top query manager becomes the parent.
TOSPRAXBaseObject* TOSPRAXStatementManager::CreateSubQuery(TOSPRAXBaseObject* AParentContext)
{
    auto* parent = dynamic_cast<TOSPRAXQueryManager*>(AParentContext);
    if (parent == nullptr)
        parent = FQueryManager.get();
    auto sub = std::make_unique<TOSPRAXQueryManager>(this);
    sub->FWantLiveResult = true;
    sub->FSubSelectType = stSubSelect;
    // Taken before the move, which leaves sub empty.
    TOSPRAXQueryManager* result = sub.get();
    parent->AddSubQuery(std::move(sub));
    return result;
}

// Parses a sub-select made by CreateSubQuery and returns its statement text. The parent may be
// null, as in the top-level call in LoadStatement, but a missing sub-query raises an error.
std::string TOSPRAXStatementManager::ParseSubQuery(TOSPRAXExprParser& /*AParser*/, TOSPRAXBaseObject* ASubQuery,
                                                   TOSPRAXBaseObject* AParentContext)
{
    auto* sub = dynamic_cast<TOSPRAXQueryManager*>(ASubQuery);
    auto* parent = dynamic_cast<TOSPRAXQueryManager*>(AParentContext);
    if (sub == nullptr)
        RaiseEngineError(OSPRAX_SQLPARSE, {.Message = "Sub-select without a query"});
    sub->ParseQuery(parent);
    return sub->FStatementText;
}

// Callers go on without a return after this call, for instance straight to FQueryManager in
// ExecuteStatement, so it must leave by an exception. The database name travels in the TableName
// field.
void TOSPRAXStatementManager::ExecuteError(const std::string& AErrorMessage)
{
    RaiseEngineError(OSPRAX_SQLEXEC, {.TableName = ProperDatabaseName(), .Message = AErrorMessage});
}

std::string TOSPRAXStatementManager::MaskedStatementText() const
{
    // The password of ENCRYPTED WITH '...' never leaves the statement: every string literal after the two words is
    // replaced by asterisks of the same length.
    std::string text = FSQLText;
    // Only the text is folded to upper case, so AWord has to be given in capitals. The unsigned
    // char casts matter because the character functions are undefined for negative values.
    auto upperAt = [&](size_t APos, std::string_view AWord) {
        if (APos + AWord.size() > text.size())
            return false;
        for (size_t i = 0; i < AWord.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(text[APos + i])) != AWord[i])
                return false;
        return true;
    };
    bool afterEncrypted = false;
    bool afterWith = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            while (j < text.size()) {
                if (text[j] == close) {
                    // A doubled quote is part of the literal: 'ab''c' ends at its last quote, and
                    // its five inner characters become five asterisks. Brackets have no such
                    // doubling.
                    if (close != ']' && j + 1 < text.size() && text[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // If the closing quote is missing, j stands at the end of the text and everything up
            // to there is masked.
            if (c == '\'' && afterWith)
                for (size_t k = i + 1; k < j && k < text.size(); ++k)
                    text[k] = '*';
            afterEncrypted = afterWith = false;
            i = j + 1;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
                ++j;
            const bool isEncrypted = j - i == 9 && upperAt(i, "ENCRYPTED");
            const bool isWith = j - i == 4 && upperAt(i, "WITH");
            // Uses afterEncrypted as the previous word left it, so it has to come before the next
            // assignment. For ENCRYPTED WITH, the first word sets afterEncrypted and the second
            // turns that into afterWith; any other word clears both.
            afterWith = afterEncrypted && isWith;
            afterEncrypted = isEncrypted;
            i = j;
            continue;
        }
        // White space between the words and the literal keeps the state; other characters end the
        // sequence.
        if (!std::isspace(static_cast<unsigned char>(c)))
            afterEncrypted = afterWith = false;
        ++i;
    }
    return text;
}

// ---- Parameters ---------------------------------------------------------------------------------------------------

namespace {

// The slot of a parameter: a typed parameter without a value yet still gets room for a value of its type.
int32_t ParameterSlotSize(const TOSPRAXExprToken* AToken)
{
    const int32_t size = AToken->GetParamDataSize();
    const uint8_t type = AToken->GetParamDataType();
    // Strings, byte types, BLOBs and unknown types keep the size the token reports, even 0; for
    // the rest, the size is worked out from type and subtype.
    if (size > 0 || type == fdtUnknown || type == fdtString || type == fdtBlob || type == fdtBytes ||
        type == fdtVarBytes)
        return size;
    TOSPRAXFieldDefinition definition;
    definition.DataType = type;
    definition.SubType = AToken->GetParamSubType();
    CalculateFieldDataSize(definition);
    return definition.DataSize;
}

} // namespace

// Describes the parameters as fields of one record. Each slot is a flag byte, 1 for a value and 0
// for null, followed by the data: sizes 4 and 10 give offsets 0 and 5 and a buffer of 16 bytes.
uint16_t TOSPRAXStatementManager::GetStatementParameters(std::vector<TOSPRAXFieldDefinition>& ADefinitions,
                                                         std::vector<uint8_t>& ARecordBuffer,
                                                         std::vector<uint8_t*>& ABlobBuffers)
{
    ADefinitions.clear();
    ARecordBuffer.clear();
    ABlobBuffers.clear();
    if (FConstantParameters.empty())
        return 0;
    // FieldNum and the returned count are 16 bits wide, so 65535 is the highest number they can
    // hold.
    if (FConstantParameters.size() > 65535)
        ExecuteError("Too many parameters");
    // The slots are sized in 32 bits and limited, so that no offset wraps.
    int64_t total = 0;
    for (TOSPRAXExprToken* token : FConstantParameters)
        total += static_cast<int64_t>(ParameterSlotSize(token)) + 1;
    if (total > MaxParameterBufferSize)
        ExecuteError("The parameters of the statement take more than " + std::to_string(MaxParameterBufferSize) +
                     " bytes");
    // Filled with zeros, so a typed parameter without a value yields a zeroed slot.
    ARecordBuffer.assign(static_cast<size_t>(total), 0);
    int32_t offset = 0;
    for (size_t i = 0; i < FConstantParameters.size(); ++i) {
        TOSPRAXExprToken* token = FConstantParameters[i];
        TOSPRAXFieldDefinition definition;
        // Field numbers start at 1 but names at 0: the first parameter is field 1, "Param_0".
        definition.FieldNum = static_cast<uint16_t>(i + 1);
        definition.FieldName = "Param_" + std::to_string(i);
        definition.DataType = token->GetParamDataType();
        definition.SubType = token->GetParamSubType();
        const int32_t size = ParameterSlotSize(token);
        definition.DataSize = static_cast<uint16_t>(size);
        if (definition.DataType == fdtBCD)
            definition.DataDecimals = token->DataDecimals;
        definition.Offset = static_cast<uint16_t>(offset);
        uint8_t* slot = ARecordBuffer.data() + offset;
        if (token->GetParamDataSize() > 0)
            token->GetParamData(slot + 1);
        if (definition.DataType == fdtBlob) {
            uint8_t* copy = nullptr;
            // A BLOB slot holds a 4-byte length and then a pointer to the data. The pointer may be
            // unaligned there, hence memcpy; it is also listed separately for the caller.
            std::memcpy(&copy, slot + 1 + 4, sizeof(copy));
            ABlobBuffers.push_back(copy);
        }
        bool hasValue = !token->IsNull;
        if (definition.DataType == fdtString && size > 0) {
            char* text = reinterpret_cast<char*>(slot + 1);
            // The length is bounded by the slot, since the text may fill it without a terminating
            // zero.
            size_t length = strnlen(text, static_cast<size_t>(size));
            // Trailing blanks are dropped except for fixed-length strings, so "ab  " becomes "ab"
            // and a string of blanks alone counts as null. A fixed-length string of blanks keeps
            // its value.
            if (definition.SubType != fstFixedChar)
                while (length > 0 && text[length - 1] == ' ')
                    text[--length] = '\0';
            hasValue = hasValue && length > 0;
        }
        slot[0] = hasValue ? 1 : 0;
        ADefinitions.push_back(std::move(definition));
        offset += size + 1;
    }
    return static_cast<uint16_t>(FConstantParameters.size());
}

// Reads the layout written by GetStatementParameters back into the tokens. Definitions are matched
// by position, not by name or number; surplus ones are ignored, and parameters beyond AParamCount
// stay unchanged. An error part way leaves the earlier parameters already set.
uint16_t TOSPRAXStatementManager::SetStatementParameters(uint16_t AParamCount,
                                                         const TOSPRAXFieldDefinition* ADefinitions,
                                                         const uint8_t* ARecordBuffer, size_t ARecordBufferSize)
{
    for (size_t i = 0; i < AParamCount && i < FConstantParameters.size(); ++i) {
        const TOSPRAXFieldDefinition& d = ADefinitions[i];
        TOSPRAXExprToken* token = FConstantParameters[i];
        const size_t offset = d.Offset;
        const bool isBlob = d.DataType == fdtBlob;
        // A BLOB slot has a fixed size because it holds only length and pointer; the data lies
        // elsewhere.
        const size_t slotSize = isBlob ? static_cast<size_t>(ExprParamBlobSize) : d.DataSize;
        // The extra 1 is the flag byte: offset 10 with 4 data bytes needs a buffer of at least 15.
        if (offset + 1 + slotSize > ARecordBufferSize)
            ExecuteError("Parameter " + d.FieldName + " lies outside the parameter buffer");
        const uint8_t* slot = ARecordBuffer + offset;
        token->DataType = d.DataType;
        token->SubType = d.SubType;
        token->IsNull = slot[0] == 0;
        if (!isBlob) {
            token->DataDecimals = d.DataDecimals;
            // Sets the size before Value is written, so that the token has room for the bytes.
            token->SetDataSize(d.DataSize);
            if (d.DataSize > 0)
                std::memcpy(token->Value(), slot + 1, d.DataSize);
            continue;
        }
        int32_t length = 0;
        const uint8_t* data = nullptr;
        std::memcpy(&length, slot + 1, 4);
        std::memcpy(&data, slot + 1 + 4, sizeof(data));
        // A null pointer is accepted only with length 0, where nothing is copied.
        if (length < 0 || length > MaxExprValueSize() || (length > 0 && data == nullptr))
            ExecuteError("Invalid BLOB parameter " + d.FieldName);
        token->DataDecimals = 0;
        const bool memo = d.SubType == fstMemo;
        // A memo gets one byte more for its terminating zero: "abc" takes 4 bytes, with the zero
        // at index 3.
        token->SetDataSize(memo ? length + 1 : length);
        if (length > 0)
            std::memcpy(token->Value(), data, static_cast<size_t>(length));
        if (memo)
            token->Value()[length] = 0;
    }
    return 0;
}

} // namespace osprax
