/* A module library for the SQL engine's tests, built in several variants by the test build:
 *   HLV_MODULE_TYPE     100 external routines, 200 text filter, 300 word generator, 400 migrator
 *   HLV_MODULE_UNICODE  texts are UTF-16 code units (else 8-bit characters)
 *   HLV_OBJECT_MIGRATOR the migrator lists objects (name=type pairs) instead of tables
 * Routines: "AddOne" (IN X INTEGER, OUT Y INTEGER): Y = X + 1; "Concat" (IN A VARCHAR, IN B VARCHAR, OUT C VARCHAR);
 * "Ask" (OUT Y INTEGER): the engine's callback 7 with data 41 answers Y; "Fail": fails with "Deliberate failure";
 * "BadSize": announces an output size past every limit. "Session" (OUT P VARCHAR, OUT Q INTEGER): asks the engine's
 * callback 1 for the configuration path (its size first, then with a buffer too small, then in full) into P, sends
 * the status text "Status from the module" (4) and the log text "Log from the module" (5), and reports progress 50
 * (3), whose answer is Q.
 * Text filter: removes everything between '<' and '>'. Word generator: words of letters and digits, at least three
 * long, lower case; a text starting with "!!" answers a word length of 5000.
 * Migrator: tables Alpha, Beta and Gamma (one INTEGER column N); the parameter "Rows" (INTEGER, default 2) gives
 * the rows of each table (N = 100 x table number + row number); Alpha has an index "AlphaN"; a view "AllGamma" over
 * Gamma; no functions or procedures. The object migrator lists the three tables and the view, and gives Alpha the
 * post-create index "AlphaPost". */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef HLV_MODULE_UNICODE
/* Serves the engine as a loadable library whose exported functions are chosen at build time by the
   module type. OpenHLVModule allocates a state block and hands out its address as the handle,
   which the later calls pass back until CloseHLVModule frees it. Results are fetched in two steps,
   first with a null buffer to learn the size and then with a buffer to get the content. Functions
   answer 1 for success and 0 for failure, and a failing one leaves its message in the state for
   GetHLVModuleErrorMsg. The engine's callback, in contrast, is held once for the whole library and
   shared by all handles. */
typedef uint16_t TChar;
#define HLV_CHARSET 1
#else
typedef char TChar;
#define HLV_CHARSET 0
#endif

/* Keeps these functions visible to the loader even when the library is built with hidden symbols
   as the default. */
#define EXPORT __attribute__((visibility("default")))
/* Each variant uses only some of the helpers. */
#define HELPER static __attribute__((unused))

/* The arguments are the instance given at registration, the number of the request, its data (a
   number or an address cast to one) and a 32-bit value that can carry a size or an answer back. A
   result of 0 means the request failed. */
typedef uint8_t (*TCallback)(uintptr_t, int32_t, uintptr_t, int32_t*);
/* Null until SetHLVModuleCallbackFunction is called, so routines test it before use. A new
   registration replaces it for handles that are already open too. */
static TCallback Callback;
static uintptr_t CallbackInstance;

/* The state of one open handle. It owns Output and Data, and both are released when the handle is
   closed. */
typedef struct {
    char Error[256];
    TChar* Output;
    int32_t OutputLength;
    /* The last block passed to SetData, with its size in bytes in DataSize. */
    uint8_t* Data;
    int32_t DataSize;
    int32_t Rows;
    /* Insert statements already handed out for the current table; the next one is for row Inserted
       + 1. */
    int32_t Inserted;
} TState;

/* An exact, case-sensitive comparison that answers 1 for equal. It stops at the first difference,
   so AText is not read past its terminator, and the final test rejects a text that merely begins
   with AName. */
HELPER int SameText(const TChar* AText, const char* AName)
{
    int32_t i = 0;
    for (; AName[i] != 0; ++i)
        if (AText[i] != (TChar)AName[i])
            return 0;
    return AText[i] == 0;
}

/* Two-call text output: the length first, then the characters. */
HELPER uint8_t GiveText(const TChar* AText, int32_t ALength, TChar* ABuffer, int32_t* ABufferLength)
{
    if (ABuffer == NULL) {
        *ABufferLength = ALength;
        return 1;
    }
    /* Lengths count characters, hence the factor sizeof(TChar) in the copy. A buffer too small
       gets the beginning only: 5 characters into room for 3 copies 3 and reports 3. No terminator
       is written. */
    int32_t n = ALength < *ABufferLength ? ALength : *ABufferLength;
    memcpy(ABuffer, AText, sizeof(TChar) * (size_t)n);
    *ABufferLength = n;
    return 1;
}

/* Same two steps as GiveText, but widens 8-bit text to the module's character type on the way. The
   cast through unsigned char keeps characters above 127 from being sign-extended. */
HELPER uint8_t GiveChars(const char* AText, TChar* ABuffer, int32_t* ABufferLength)
{
    int32_t n = (int32_t)strlen(AText);
    if (ABuffer == NULL) {
        *ABufferLength = n;
        return 1;
    }
    if (n > *ABufferLength)
        n = *ABufferLength;
    for (int32_t i = 0; i < n; ++i)
        ABuffer[i] = (TChar)(unsigned char)AText[i];
    *ABufferLength = n;
    return 1;
}

HELPER uint8_t GiveData(TState* AState, uint8_t* ABuffer, int32_t* ASize)
{
    if (ABuffer == NULL) {
        *ASize = AState->DataSize;
        return 1;
    }
    /* Counts bytes, not characters, and cuts to the room given as the text versions do. */
    int32_t n = AState->DataSize < *ASize ? AState->DataSize : *ASize;
    memcpy(ABuffer, AState->Data, (size_t)n);
    *ASize = n;
    return 1;
}

/* Returns 0 so that callers can write "return Fail(...)". The copy stops one byte short of the
   array, and that last byte stays zero from calloc, so a long message is still terminated. */
HELPER uint8_t Fail(TState* AState, const char* AMessage)
{
    if (AState != NULL)
        strncpy(AState->Error, AMessage, sizeof(AState->Error) - 1);
    return 0;
}

/* ---- Parameter streams: Int32 count; per parameter Int32 type, counted name, Int32 data type, subtype, length,
 * scale, collation, then Boolean NULL and the value (INTEGER: Int32; VARCHAR: counted characters). */
typedef struct {
    const uint8_t* At;
    const uint8_t* End;
} TReader;

/* With fewer than four bytes left it returns 0 and does not move, so a stream that ends early
   reads as zeros. The memcpy is needed because names and flags leave the numbers at unaligned
   addresses. */
HELPER int32_t ReadInt(TReader* AReader)
{
    int32_t value = 0;
    if (AReader->End - AReader->At >= 4) {
        memcpy(&value, AReader->At, 4);
        AReader->At += 4;
    }
    return value;
}

HELPER uint8_t ReadByte(TReader* AReader) { return AReader->At < AReader->End ? *AReader->At++ : 0; }

/* A counted text into ABuffer (at most 255 characters, as 8-bit characters). */
HELPER void ReadText(TReader* AReader, char* ABuffer)
{
    int32_t n = ReadInt(AReader);
    int32_t i = 0;
    /* Characters beyond the 255th are still consumed, so the reader ends at the next field: a name
       of 300 characters moves it by 300 but stores 255 and a terminator. */
    for (; i < n && AReader->End - AReader->At >= (long)sizeof(TChar); ++i) {
        TChar c;
        memcpy(&c, AReader->At, sizeof(TChar));
        AReader->At += sizeof(TChar);
        if (i < 255)
            ABuffer[i] = (char)c;
    }
    ABuffer[i < 255 ? i : 255] = 0;
}

/* One decoded parameter. Integer is filled for data type 6 and Text for data type 1; the other one
   stays 0 or empty. */
typedef struct {
    int32_t Type;
    char Name[256];
    int32_t DataType;
    int Null;
    int32_t Integer;
    char Text[256];
} TParam;

HELPER int32_t ReadParams(const uint8_t* AData, int32_t ASize, TParam* AParams, int32_t AMaximum)
{
    TReader reader = {AData, AData + ASize};
    int32_t count = ReadInt(&reader);
    /* Parameters beyond the caller's array are dropped, and the returned count is the reduced one. */
    if (count > AMaximum)
        count = AMaximum;
    for (int32_t i = 0; i < count; ++i) {
        TParam* p = &AParams[i];
        p->Type = ReadInt(&reader);
        ReadText(&reader, p->Name);
        p->DataType = ReadInt(&reader);
        /* Steps over subtype, length, scale and collation, which the routines here don't use. */
        for (int k = 0; k < 4; ++k)
            (void)ReadInt(&reader);
        p->Null = ReadByte(&reader);
        /* Cleared before the value is read, so a NULL parameter looks like 0 and an empty text to
           a routine that doesn't test Null. */
        p->Text[0] = 0;
        p->Integer = 0;
        if (!p->Null) {
            /* Only these two layouts are known here. A value of another type would not be
               consumed, so streams must keep to types 1 and 6 for the parameter after it to start
               at the right byte. */
            if (p->DataType == 6)
                p->Integer = ReadInt(&reader);
            else if (p->DataType == 1)
                ReadText(&reader, p->Text);
        }
    }
    return count;
}

/* A growing byte block that starts as {NULL, 0}; the first realloc then acts as malloc. Whoever
   holds the writer owns Data until SetData takes it over. */
typedef struct {
    uint8_t* Data;
    int32_t Size;
} TWriter;

HELPER void Put(TWriter* AWriter, const void* ABytes, int32_t ACount)
{
    AWriter->Data = (uint8_t*)realloc(AWriter->Data, (size_t)(AWriter->Size + ACount));
    memcpy(AWriter->Data + AWriter->Size, ABytes, (size_t)ACount);
    AWriter->Size += ACount;
}

HELPER void PutInt(TWriter* AWriter, int32_t AValue) { Put(AWriter, &AValue, 4); }

HELPER void PutText(TWriter* AWriter, const char* AText)
{
    int32_t n = (int32_t)strlen(AText);
    /* The count is in characters: "Rows" writes 4, followed by 4 bytes in the 8-bit build or 8 in
       the UTF-16 one. */
    PutInt(AWriter, n);
    for (int32_t i = 0; i < n; ++i) {
        TChar c = (TChar)(unsigned char)AText[i];
        Put(AWriter, &c, sizeof(TChar));
    }
}

/* Frees the previous result and takes the writer's block without copying, so the writer must not
   be used or freed afterwards. */
HELPER void SetData(TState* AState, TWriter* AWriter)
{
    free(AState->Data);
    AState->Data = AWriter->Data;
    AState->DataSize = AWriter->Size;
}

/* ---- Every module ---------------------------------------------------------------------------------------------- */

EXPORT uint8_t ValidateHLVModule(int32_t ATypeOfModule) { return ATypeOfModule == HLV_MODULE_TYPE; }

EXPORT uint8_t ValidateHLVModuleCharacterSet(int32_t ACharacterSet) { return ACharacterSet == HLV_CHARSET; }

EXPORT uint8_t SetHLVModuleCallbackFunction(uintptr_t AInstance, TCallback ACallback)
{
    CallbackInstance = AInstance;
    Callback = ACallback;
    return 1;
}

EXPORT uint8_t OpenHLVModule(uintptr_t* AModuleHandle)
{
    /* The zeroed block gives an empty error text and null pointers, which lets CloseHLVModule free
       both buffers even if no call ever filled them. */
    TState* state = (TState*)calloc(1, sizeof(TState));
    state->Rows = 2;
    *AModuleHandle = (uintptr_t)state;
    return 1;
}

EXPORT uint8_t GetHLVModuleErrorMsg(uintptr_t AModuleHandle, TChar* AErrorMsg, int32_t* AErrorMsgLength)
{
    /* The message is that of the latest failure. Successful calls don't clear it, so it says
       something only after a call that returned 0. */
    return GiveChars(((TState*)AModuleHandle)->Error, AErrorMsg, AErrorMsgLength);
}

EXPORT uint8_t CloseHLVModule(uintptr_t AModuleHandle)
{
    TState* state = (TState*)AModuleHandle;
    free(state->Output);
    free(state->Data);
    free(state);
    return 1;
}

#if HLV_MODULE_TYPE == 100

EXPORT uint8_t CallHLVRoutine(uintptr_t AModuleHandle, const TChar* ARoutineName, const uint8_t* AParamData,
                              int32_t AParamDataSize)
{
    TState* state = (TState*)AModuleHandle;
    TParam params[8];
    int32_t count = ReadParams(AParamData, AParamDataSize, params, 8);
    TWriter out = {NULL, 0};
    /* Each output value is preceded by one byte for its NULL flag, and 0 means a value follows.
       Names and types are not repeated in the output stream. */
    uint8_t notNull = 0;
    if (SameText(ARoutineName, "AddOne")) {
        if (count < 2)
            return Fail(state, "AddOne takes two parameters");
        /* An X of 41 gives 42, stored as a zero byte and four bytes of number, 5 bytes in all. A
           NULL X was read as 0 and gives 1. */
        int32_t y = params[0].Integer + 1;
        Put(&out, &notNull, 1);
        PutInt(&out, y);
    } else if (SameText(ARoutineName, "Concat")) {
        if (count < 3)
            return Fail(state, "Concat takes three parameters");
        /* Holds two texts of up to 255 characters each and the terminator, 511 bytes at most. */
        char text[512];
        strcpy(text, params[0].Text);
        strcat(text, params[1].Text);
        Put(&out, &notNull, 1);
        PutText(&out, text);
    } else if (SameText(ARoutineName, "Ask")) {
        /* Carries the data in and the answer out: it enters as 41, and whatever the callback
           leaves in it becomes Y. */
        int32_t size = 41;
        if (Callback == NULL || !Callback(CallbackInstance, 7, (uintptr_t)41, &size))
            return Fail(state, "The engine's callback failed");
        Put(&out, &notNull, 1);
        PutInt(&out, size);
    } else if (SameText(ARoutineName, "Session")) {
        int32_t size = 0;
        if (Callback == NULL || !Callback(CallbackInstance, 1, 0, &size) || size <= 0 || size > 4000)
            return Fail(state, "No configuration path size");
        TChar buffer[2000];
        /* A marker for the next call, which offers room for a single character. The callback must
           succeed, leave the size as it was and not touch the buffer, and a changed marker shows
           that it wrote anyway. */
        buffer[0] = '#';
        int32_t small = (int32_t)sizeof(TChar);
        if (!Callback(CallbackInstance, 1, (uintptr_t)buffer, &small) || small != (int32_t)sizeof(TChar) ||
            buffer[0] != '#')
            return Fail(state, "A too small buffer was written");
        int32_t full = size;
        if (!Callback(CallbackInstance, 1, (uintptr_t)buffer, &full))
            return Fail(state, "No configuration path");
        char path[2001];
        /* The callback's size is in bytes: 40 bytes are 20 characters in the UTF-16 build and 40
           in the 8-bit one. */
        int32_t n = size / (int32_t)sizeof(TChar);
        for (int32_t i = 0; i < n; ++i)
            path[i] = (char)buffer[i];
        path[n] = 0;
        TChar text[64];
        const char* messages[2] = {"Status from the module", "Log from the module"};
        for (int k = 0; k < 2; ++k) {
            size_t i = 0;
            for (; messages[k][i] != 0; ++i)
                text[i] = (TChar)messages[k][i];
            /* The text is passed with a length of 0, so the terminator is what marks its end. */
            text[i] = 0;
            int32_t none = 0;
            if (!Callback(CallbackInstance, 4 + k, (uintptr_t)text, &none))
                return Fail(state, "A message was refused");
        }
        /* Starts at -1, so a callback that succeeds without setting an answer can be seen in Q. */
        int32_t proceed = -1;
        if (!Callback(CallbackInstance, 3, 50, &proceed))
            return Fail(state, "Progress was refused");
        /* The two outputs go in the order of the OUT parameters, P and then Q, each behind its own
           NULL flag. */
        Put(&out, &notNull, 1);
        PutText(&out, path);
        Put(&out, &notNull, 1);
        PutInt(&out, proceed);
    } else if (SameText(ARoutineName, "BadSize")) {
        /* The early return matters: SetData below would replace this size with the 0 of the empty
           writer. */
        state->DataSize = 0x7FFFFFFF;
        return 1;
    } else if (SameText(ARoutineName, "Fail"))
        return Fail(state, "Deliberate failure");
    else
        return Fail(state, "Unknown routine");
    /* The failures above return before their first Put, so the writer has no block to release
       then, and the state keeps the result of the previous call. */
    SetData(state, &out);
    return 1;
}

EXPORT uint8_t GetHLVOutputParams(uintptr_t AModuleHandle, uint8_t* AParamData, int32_t* AParamDataSize)
{
    TState* state = (TState*)AModuleHandle;
    if (AParamData == NULL) {
        *AParamDataSize = state->DataSize;
        return 1;
    }
    return GiveData(state, AParamData, AParamDataSize);
}

#elif HLV_MODULE_TYPE == 200

EXPORT uint8_t CallHLVTextFilter(uintptr_t AModuleHandle, const TChar* ATypeName, const TChar* ATextData,
                                 int32_t ATextLength)
{
    TState* state = (TState*)AModuleHandle;
    if (!SameText(ATypeName, "HTML"))
        return Fail(state, "Only HTML can be filtered");
    free(state->Output);
    /* The output can't outgrow the input, as each input character adds at most one. The extra
       element keeps the size above zero for an empty text. */
    state->Output = (TChar*)malloc(sizeof(TChar) * (size_t)(ATextLength + 1));
    int32_t n = 0, inTag = 0;
    for (int32_t i = 0; i < ATextLength; ++i) {
        /* From here on characters are dropped until a '>' comes, so a '<' that is never closed
           swallows the rest of the text. */
        if (ATextData[i] == '<')
            inTag = 1;
        else if (ATextData[i] == '>') {
            inTag = 0;
            /* A closing bracket leaves a space so that the words around a tag don't run together:
               "a<b>c" becomes "a c", 3 characters. A '>' outside a tag turns into a space as well. */
            state->Output[n++] = ' ';
        } else if (!inTag)
            state->Output[n++] = ATextData[i];
    }
    state->OutputLength = n;
    return 1;
}

EXPORT uint8_t GetHLVOutputText(uintptr_t AModuleHandle, TChar* ATextData, int32_t* ATextLength)
{
    TState* state = (TState*)AModuleHandle;
    return GiveText(state->Output, state->OutputLength, ATextData, ATextLength);
}

#elif HLV_MODULE_TYPE == 300

/* Tests ASCII ranges only; an accented letter ends a word like a space does. */
static int IsWordChar(TChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

/* Returns one word per call, and the caller passes APosition back to go on. Positions count from
   1: for "ab Cats" starting at 1, "ab" is too short and is skipped, "cats" comes back with length
   4 and position 8, and the next call answers length 0 for the end of the text. */
EXPORT uint8_t CallHLVWordGenerator(uintptr_t AModuleHandle, int32_t ACollation, const TChar* ATextData,
                                    int32_t ATextLength, TChar* AWordData, int32_t AWordLength,
                                    int32_t* AResultWordLength, int32_t* APosition, uint8_t ASearchWords)
{
    (void)AModuleHandle;
    (void)ACollation;
    (void)ASearchWords;
    if (ATextLength >= 2 && ATextData[0] == '!' && ATextData[1] == '!') {
        *AResultWordLength = 5000;
        return 1;
    }
    int32_t at = *APosition - 1;
    for (;;) {
        while (at < ATextLength && !IsWordChar(ATextData[at]))
            ++at;
        int32_t start = at;
        while (at < ATextLength && IsWordChar(ATextData[at]))
            ++at;
        int32_t n = at - start;
        /* The first inner loop stops at a word character or at the end, so an empty word can only
           mean the end of the text. */
        if (n == 0) {
            *AResultWordLength = 0;
            *APosition = at + 1;
            return 1;
        }
        /* The search goes on from the end of the short word, where `at` already stands. */
        if (n < 3)
            continue;
        /* Cuts a word that is too long for the buffer. The position still moves past the whole
           word, so its tail is not returned as a word of its own. */
        if (n > AWordLength)
            n = AWordLength;
        for (int32_t i = 0; i < n; ++i) {
            TChar c = ATextData[start + i];
            AWordData[i] = (c >= 'A' && c <= 'Z') ? (TChar)(c + 32) : c;
        }
        *AResultWordLength = n;
        *APosition = at + 1;
        return 1;
    }
}

#elif HLV_MODULE_TYPE == 400

/* The order matters: the index plus one is the table number in the inserted values, and index 0 is
   the table that has an index of its own. */
static const char* const Tables[] = {"Alpha", "Beta", "Gamma"};

EXPORT uint8_t GetHLVParams(uintptr_t AModuleHandle, uint8_t* AParamData, int32_t* AParamDataSize)
{
    TState* state = (TState*)AModuleHandle;
    /* The stream is built on the size call, and the call with a buffer only copies it, so the size
       call must come first. A row count set between the two shows up at the next size call. */
    if (AParamData == NULL) {
        TWriter out = {NULL, 0};
        uint8_t notNull = 0;
        PutInt(&out, 1);
        PutInt(&out, 1); /* IN */
        PutText(&out, "Rows");
        PutInt(&out, 6);
        /* Subtype, length, scale and collation, in the places where ReadParams skips them. */
        for (int k = 0; k < 4; ++k)
            PutInt(&out, 0);
        Put(&out, &notNull, 1);
        PutInt(&out, state->Rows);
        SetData(state, &out);
    }
    return GiveData(state, AParamData, AParamDataSize);
}

EXPORT uint8_t SetHLVParams(uintptr_t AModuleHandle, const uint8_t* AParamData, int32_t AParamDataSize)
{
    TState* state = (TState*)AModuleHandle;
    TParam params[4];
    int32_t count = ReadParams(AParamData, AParamDataSize, params, 4);
    /* Other names and a NULL value are ignored, which leaves the previous row count in force. The
       new count is what GetHLVRowsToInsert announces from then on. */
    for (int32_t i = 0; i < count; ++i)
        if (strcmp(params[i].Name, "Rows") == 0 && !params[i].Null)
            state->Rows = params[i].Integer;
    return 1;
}

static int32_t TableIndex(const TChar* AName)
{
    for (int32_t i = 0; i < 3; ++i)
        if (SameText(AName, Tables[i]))
            return i;
    return -1;
}

#ifdef HLV_OBJECT_MIGRATOR
EXPORT uint8_t GetHLVObjectNames(uintptr_t AModuleHandle, TChar* ANames, int32_t* ALength)
{
    (void)AModuleHandle;
    /* The view stands after Gamma, so creating the objects in the order of the list finds the
       table it selects from. */
    return GiveChars("Alpha=TABLE,Beta=TABLE,Gamma=TABLE,AllGamma=VIEW", ANames, ALength);
}

EXPORT uint8_t GetHLVCreateObjectStatement(uintptr_t AModuleHandle, const TChar* AName, const TChar* AType,
                                           uint8_t APostCreate, TChar* AStatement, int32_t* ALength)
{
    (void)AModuleHandle;
    char text[256];
    /* An empty statement means there is nothing to create. It is also the answer for an unknown
       object, which counts as a success here, while GetHLVCreateTableStatement fails for an
       unknown table. */
    text[0] = 0;
    if (SameText(AType, "VIEW"))
        strcpy(text, APostCreate ? "" : "CREATE VIEW AllGamma AS SELECT N FROM Gamma");
    else if (TableIndex(AName) >= 0) {
        /* Of the tables only Alpha has a statement for the second round; Beta and Gamma get an
           empty text. */
        if (APostCreate)
            strcpy(text, TableIndex(AName) == 0 ? "CREATE INDEX AlphaPost ON Alpha (N)" : "");
        else {
            strcpy(text, "CREATE TABLE ");
            strcat(text, Tables[TableIndex(AName)]);
            strcat(text, " (N INTEGER)");
        }
    }
    return GiveChars(text, AStatement, ALength);
}
#endif

EXPORT uint8_t GetHLVTableNames(uintptr_t AModuleHandle, TChar* ANames, int32_t* ALength)
{
    (void)AModuleHandle;
    return GiveChars("Alpha,Beta,Gamma", ANames, ALength);
}

EXPORT uint8_t GetHLVCreateTableStatement(uintptr_t AModuleHandle, const TChar* ATableName, TChar* AStatement,
                                          int32_t* ALength)
{
    TState* state = (TState*)AModuleHandle;
    int32_t table = TableIndex(ATableName);
    if (table < 0)
        return Fail(state, "Unknown table");
    char text[128] = "CREATE TABLE ";
    strcat(text, Tables[table]);
    strcat(text, " (N INTEGER)");
    /* Asking for a table's statement starts its rows again at 1, as GetHLVRowsToInsert does. */
    state->Inserted = 0;
    return GiveChars(text, AStatement, ALength);
}

EXPORT uint8_t GetHLVIndexNames(uintptr_t AModuleHandle, const TChar* ATableName, TChar* ANames, int32_t* ALength)
{
    (void)AModuleHandle;
    /* An unknown table has index -1 and so gets the same empty list as Beta and Gamma. */
    return GiveChars(TableIndex(ATableName) == 0 ? "AlphaN" : "", ANames, ALength);
}

EXPORT uint8_t GetHLVCreateIndexStatement(uintptr_t AModuleHandle, const TChar* ATableName, const TChar* AIndexName,
                                          TChar* AStatement, int32_t* ALength)
{
    (void)AModuleHandle;
    (void)ATableName;
    (void)AIndexName;
    /* The names are ignored because the list above offers just this one index. */
    return GiveChars("CREATE INDEX AlphaN ON Alpha (N)", AStatement, ALength);
}

EXPORT uint8_t GetHLVTriggerNames(uintptr_t AModuleHandle, const TChar* ATableName, TChar* ANames, int32_t* ALength)
{
    (void)AModuleHandle;
    (void)ATableName;
    return GiveChars("", ANames, ALength);
}

EXPORT uint8_t GetHLVCreateTriggerStatement(uintptr_t AModuleHandle, const TChar* ATableName,
                                            const TChar* ATriggerName, TChar* AStatement, int32_t* ALength)
{
    (void)ATableName;
    (void)ATriggerName;
    (void)AStatement;
    (void)ALength;
    /* The list of triggers is always empty, so a request for a statement can't name an existing
       one and is answered as a failure. Functions and procedures follow the same pattern. */
    return Fail((TState*)AModuleHandle, "No triggers");
}

EXPORT uint8_t GetHLVViewNames(uintptr_t AModuleHandle, TChar* ANames, int32_t* ALength)
{
    (void)AModuleHandle;
    return GiveChars("AllGamma", ANames, ALength);
}

EXPORT uint8_t GetHLVCreateViewStatement(uintptr_t AModuleHandle, const TChar* AViewName, TChar* AStatement,
                                         int32_t* ALength)
{
    (void)AModuleHandle;
    (void)AViewName;
    return GiveChars("CREATE VIEW AllGamma AS SELECT N FROM Gamma", AStatement, ALength);
}

EXPORT uint8_t GetHLVFunctionNames(uintptr_t AModuleHandle, TChar* ANames, int32_t* ALength)
{
    (void)AModuleHandle;
    return GiveChars("", ANames, ALength);
}

EXPORT uint8_t GetHLVCreateFunctionStatement(uintptr_t AModuleHandle, const TChar* AName, TChar* AStatement,
                                             int32_t* ALength)
{
    (void)AName;
    (void)AStatement;
    (void)ALength;
    return Fail((TState*)AModuleHandle, "No functions");
}

EXPORT uint8_t GetHLVProcedureNames(uintptr_t AModuleHandle, TChar* ANames, int32_t* ALength)
{
    (void)AModuleHandle;
    return GiveChars("", ANames, ALength);
}

EXPORT uint8_t GetHLVCreateProcedureStatement(uintptr_t AModuleHandle, const TChar* AName, TChar* AStatement,
                                              int32_t* ALength)
{
    (void)AName;
    (void)AStatement;
    (void)ALength;
    return Fail((TState*)AModuleHandle, "No procedures");
}

EXPORT uint8_t GetHLVRowsToInsert(uintptr_t AModuleHandle, const TChar* ATableName, int32_t* ARowsToInsert)
{
    TState* state = (TState*)AModuleHandle;
    (void)ATableName;
    /* Must come before the insert statements of a table: without the reset, the second table would
       go on counting from where the first one stopped. */
    state->Inserted = 0;
    *ARowsToInsert = state->Rows;
    return 1;
}

EXPORT uint8_t GetHLVInsertStatement(uintptr_t AModuleHandle, const TChar* ATableName, TChar* AStatement,
                                     int32_t* ALength)
{
    TState* state = (TState*)AModuleHandle;
    int32_t table = TableIndex(ATableName);
    if (table < 0)
        return Fail(state, "Unknown table");
    char text[128] = "INSERT INTO ";
    char number[16];
    /* The first call asks for the length only: the row counts at the second. */
    int32_t row = state->Inserted + 1;
    if (AStatement != NULL)
        state->Inserted = row;
    strcat(text, Tables[table]);
    strcat(text, " VALUES (");
    /* The third row of Beta gives (1 + 1) * 100 + 3 = 203, so the finished text is INSERT INTO
       Beta VALUES (203). */
    int32_t value = (table + 1) * 100 + row, k = 0;
    char digits[16];
    do {
        /* The digits come out lowest first: 203 is stored as '3', '0', '2', and the loop below
           turns them round. A 32-bit number has at most 10 digits, so 16 characters are enough. */
        digits[k++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int32_t i = 0; i < k; ++i)
        number[i] = digits[k - 1 - i];
    number[k] = 0;
    strcat(text, number);
    strcat(text, ")");
    return GiveChars(text, AStatement, ALength);
}

#endif
