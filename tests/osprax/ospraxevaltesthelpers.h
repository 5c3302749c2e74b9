// Helpers of the ISAM expression back-end tests: typed tokens, a small table of typed columns with its column handler
// and verifier handler, the whole road of a text (parse, verify, reduce, evaluate), and values rendered as text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_eval.h"
#include "tests/osprax/ospraxexprtesthelpers.h"

namespace ospraxtest {

using namespace osprax;

// A token holding a value of its type; strings and BLOBs hold their text with its terminator.
inline std::unique_ptr<TOSPRAXExprToken> ValueToken(uint8_t ADataType, const void* AValue, int32_t ASize,
                                                     uint8_t ADecimals = 0, uint8_t ASubType = 0)
{
    auto token = std::make_unique<TOSPRAXExprToken>();
    token->TokenType = etCONST;
    token->DataType = ADataType;
    token->SubType = ASubType;
    token->DataDecimals = ADecimals;
    token->SetDataSize(ASize);
    if (ASize > 0 && AValue != nullptr)
        std::memcpy(token->Value(), AValue, static_cast<size_t>(ASize));
    return token;
}

template <class T> std::unique_ptr<TOSPRAXExprToken> Typed(uint8_t ADataType, T AValue, uint8_t ASubType = 0)
{
    return ValueToken(ADataType, &AValue, sizeof(T), 0, ASubType);
}

inline std::unique_ptr<TOSPRAXExprToken> Text(const std::string& AText, uint8_t ADataType = fdtString)
{
    return ValueToken(ADataType, AText.c_str(), static_cast<int32_t>(AText.size() + 1), 0,
                      ADataType == fdtBlob ? fstMemo : fstNone);
}

inline std::unique_ptr<TOSPRAXExprToken> Fixed(int64_t AFixed, uint8_t ADecimals)
{
    TBcd bcd;
    CurrToBCDValue(ADecimals, bcd, AFixed);
    return ValueToken(fdtBCD, &bcd, BCDSize, ADecimals);
}

inline std::unique_ptr<TOSPRAXExprToken> Null(uint8_t ADataType, int32_t ASize = 0)
{
    auto token = ValueToken(ADataType, nullptr, ASize);
    token->IsNull = true;
    return token;
}

// The value of a typed buffer as text: integers in decimal, floats in their literal form, BCD with its decimals,
// dates, times and timestamps in their literal forms, Booleans as TRUE or FALSE (any word but 0 is true), bytes as
// hexadecimal of ASize bytes, strings as they are.
inline std::string RenderValue(uint8_t ADataType, const uint8_t* AValue, int32_t ASize, uint8_t ADecimals = 4)
{
    const auto read = [AValue]<class T>(T) {
        T value{};
        std::memcpy(&value, AValue, sizeof(T));
        return value;
    };
    switch (ADataType) {
    case fdtString:
    case fdtBlob:
        return std::string(reinterpret_cast<const char*>(AValue), strnlen(reinterpret_cast<const char*>(AValue),
                                                                          static_cast<size_t>(std::max(ASize, 0))));
    case fdtBoolean:
        return read(uint16_t()) != 0 ? "TRUE" : "FALSE";
    case fdtSmallInt:
        return std::to_string(read(int16_t()));
    case fdtWord:
        return std::to_string(read(uint16_t()));
    case fdtInteger:
        return std::to_string(read(int32_t()));
    case fdtLargeInt:
        return std::to_string(read(int64_t()));
    case fdtFloat:
        return FloatToAnsiStr(read(double()));
    case fdtBCD:
        // With the decimals of the BCD record.
        try {
            (void)ADecimals;
            const TBcd bcd = read(TBcd());
            return UnicodeToAnsi(CurrencyToStr(Currency(BCDValueToCurr(bcd)), bcd.SignSpecialPlaces & 63));
        } catch (const std::exception&) {
            return "<not a BCD>";
        }
    case fdtDate: {
        const int32_t day = read(int32_t());
        return day <= 0 ? "day " + std::to_string(day) : DateToAnsiStr(DayAndTimeToDateTime(day, 0));
    }
    case fdtTime:
        return TimeToAnsiStr(1, read(int32_t()) / 86400000.0);
    case fdtTimestamp: {
        const double ms = read(double());
        const auto whole = static_cast<int64_t>(std::llround(ms));
        return DateTimeToAnsiStr(1, DayAndTimeToDateTime(static_cast<int32_t>(whole / 86400000),
                                                         static_cast<int32_t>(whole % 86400000)));
    }
    default: {
        static const char Hex[] = "0123456789ABCDEF";
        std::string text;
        for (int32_t i = 0; i < ASize; ++i) {
            text.push_back(Hex[AValue[i] >> 4]);
            text.push_back(Hex[AValue[i] & 15]);
        }
        return text;
    }
    }
}

// A token from a short description: "n" an untyped NULL, "N" and a type letter a NULL of that type, else a type
// letter, ":" and the value: i integer, s smallint, w word, l largeint, f float, B BCD (decimals as written), t
// string, m memo, d date, T time, S timestamp, o boolean (0 or 1), x bytes (hexadecimal).
inline uint8_t TypeOfLetter(char ALetter)
{
    switch (ALetter) {
    case 'i':
        return fdtInteger;
    case 's':
        return fdtSmallInt;
    case 'w':
        return fdtWord;
    case 'l':
        return fdtLargeInt;
    case 'f':
        return fdtFloat;
    case 'B':
        return fdtBCD;
    case 't':
        return fdtString;
    case 'm':
        return fdtBlob;
    case 'd':
        return fdtDate;
    case 'T':
        return fdtTime;
    case 'S':
        return fdtTimestamp;
    case 'o':
        return fdtBoolean;
    case 'x':
        return fdtBytes;
    default:
        return fdtUnknown;
    }
}

inline std::unique_ptr<TOSPRAXExprToken> Described(const std::string& ADescription)
{
    if (ADescription == "n")
        return Null(fdtUnknown);
    if (ADescription[0] == 'N') {
        const uint8_t type = TypeOfLetter(ADescription[1]);
        auto token = Null(type, type == fdtString || type == fdtBlob ? 1 : GetDefaultDataSize(type, 0));
        if (type == fdtBlob)
            token->SubType = fstMemo;
        // What an earlier row left in the buffer.
        if (type == fdtString || type == fdtBlob)
            std::memcpy(token->Value(), "stale", 6);
        return token;
    }
    const std::string value = ADescription.substr(2);
    switch (ADescription[0]) {
    case 'i':
        return Typed<int32_t>(fdtInteger, static_cast<int32_t>(std::stol(value)));
    case 's':
        return Typed<int16_t>(fdtSmallInt, static_cast<int16_t>(std::stol(value)));
    case 'w':
        return Typed<uint16_t>(fdtWord, static_cast<uint16_t>(std::stoul(value)));
    case 'l':
        return Typed<int64_t>(fdtLargeInt, std::stoll(value));
    case 'f':
        return Typed<double>(fdtFloat, std::stod(value));
    case 'B': {
        const size_t dot = value.find('.');
        const auto decimals = static_cast<uint8_t>(dot == std::string::npos ? 0 : value.size() - dot - 1);
        return Fixed(AnsiStrToCurr(value), decimals);
    }
    case 't':
        return Text(value);
    case 'm':
        return Text(value, fdtBlob);
    case 'd': {
        int32_t day = 0;
        int32_t ms = 0;
        DateTimeToDayAndTime(AnsiStrToDate(value), day, ms);
        return Typed<int32_t>(fdtDate, day);
    }
    case 'T': {
        int32_t day = 0;
        int32_t ms = 0;
        DateTimeToDayAndTime(AnsiStrToTime(value), day, ms);
        return Typed<int32_t>(fdtTime, ms);
    }
    case 'S': {
        int32_t day = 0;
        int32_t ms = 0;
        DateTimeToDayAndTime(AnsiStrToDateTime(value), day, ms);
        return Typed<double>(fdtTimestamp, static_cast<double>(day) * 86400000.0 + ms);
    }
    case 'o':
        return Typed<uint16_t>(fdtBoolean, static_cast<uint16_t>(std::stoul(value)));
    default: {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < value.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(value.substr(i, 2), nullptr, 16)));
        return ValueToken(fdtBytes, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    }
}

inline std::string Render(const TOSPRAXExprToken* AToken)
{
    if (AToken->IsNull)
        return "NULL";
    if (AToken->Value() == nullptr)
        return "<no value>";
    return RenderValue(AToken->DataType, AToken->Value(), AToken->DataSize(), AToken->DataDecimals);
}

// A table of typed columns for one record: the verifier's handler resolves them by name (case ignored), the column
// handler loads their values.
class TTestRow : public TOSPRAXBaseObject {
public:
    struct TColumn {
        uint8_t DataType = 0;
        uint8_t SubType = 0;
        int32_t DataSize = 0;
        uint8_t DataDecimals = 0;
        std::vector<uint8_t> Value;
        bool IsNull = false;
    };

    // Columns keep their declared size; the value is set separately.
    void Declare(const std::string& AName, uint8_t ADataType, int32_t ADataSize, uint8_t ASubType = 0,
                 uint8_t ADecimals = 0)
    {
        TColumn& column = FColumns[Key(AName)];
        column.DataType = ADataType;
        column.SubType = ASubType;
        column.DataSize = ADataSize;
        column.DataDecimals = ADecimals;
        column.Value.assign(static_cast<size_t>(std::max(ADataSize, 1)), 0);
        column.IsNull = true;
    }
    template <class T> void Set(const std::string& AName, T AValue)
    {
        TColumn& column = FColumns.at(Key(AName));
        std::fill(column.Value.begin(), column.Value.end(), 0);
        std::memcpy(column.Value.data(), &AValue, std::min(sizeof(T), column.Value.size()));
        column.IsNull = false;
    }
    void SetText(const std::string& AName, const std::string& AText)
    {
        TColumn& column = FColumns.at(Key(AName));
        column.Value.assign(std::max(column.Value.size(), AText.size() + 1), 0);
        std::memcpy(column.Value.data(), AText.c_str(), AText.size() + 1);
        column.IsNull = false;
    }
    void SetFixed(const std::string& AName, int64_t AFixed)
    {
        TColumn& column = FColumns.at(Key(AName));
        TBcd bcd;
        CurrToBCDValue(column.DataDecimals, bcd, AFixed);
        Set(AName, bcd);
    }
    // Keeps the previous value's bytes: a NULL column's buffer holds whatever the record had.
    void SetNull(const std::string& AName) { FColumns.at(Key(AName)).IsNull = true; }

    bool Resolve(TOSPRAXExprToken* AToken) const
    {
        const auto it = FColumns.find(Key(AToken->FieldName));
        if (it == FColumns.end())
            return false;
        AToken->DataType = it->second.DataType;
        AToken->SubType = it->second.SubType;
        AToken->SetDataSize(it->second.DataSize);
        AToken->DataDecimals = it->second.DataDecimals;
        AToken->DataSource = const_cast<TTestRow*>(this);
        return true;
    }
    void Load(TOSPRAXExprToken* AToken) const
    {
        const TColumn& column = FColumns.at(Key(AToken->FieldName));
        AToken->IsNull = column.IsNull;
        uint8_t* value = AToken->Value();
        if (value == nullptr) {
            AToken->SetDataSize(std::max<int32_t>(column.DataSize, 1));
            value = AToken->Value();
        }
        std::memcpy(value, column.Value.data(),
                    std::min(column.Value.size(), static_cast<size_t>(AToken->ValueBufferSize())));
    }
    TOSPRAXColumnHandler Handler() const
    {
        return [this](const uint8_t*, TOSPRAXExprToken* AToken) { Load(AToken); };
    }
    TOSPRAXVerifyFieldEvent Resolver() const
    {
        return [this](TOSPRAXExprToken* AToken) { return Resolve(AToken); };
    }

private:
    std::map<std::string, TColumn> FColumns;

    static std::string Key(const std::string& AName)
    {
        std::string key = AName;
        for (char& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return key;
    }
};

// A verifier set up as a filter's (10051) or a statement's (11949).
inline void PrepareVerifier(TOSPRAXExprVerifier& AVerifier, const TTestRow* ARow, bool AStatement)
{
    AVerifier.ErrorCode = AStatement ? OSPRAX_SQLPARSE : OSPRAX_INVALIDFILTER;
    AVerifier.ErrorContext = AStatement ? "SQL statement" : "filter expression";
    AVerifier.ErrorTableName = "customer";
    AVerifier.ErrorDBName = "main";
    if (ARow != nullptr)
        AVerifier.OnVerifyField = ARow->Resolver();
}

// Every option of a statement's expressions.
constexpr TOSPRAXParseModifiers StatementOptions =
    pmAllowExtPredicates | pmAllowParameters | pmAllowAggregates | pmAllowTableQualifier;

// The text parsed and verified as a statement's expression (no TRUE rewrite, unknown types allowed).
inline TOSPRAXExprTree ParseVerified(const std::string& AText, const TTestRow* ARow, bool ATransformBooleans = false,
                                     bool ASetupParameters = true, bool AStatement = true)
{
    TOSPRAXExprTree tree = Parse(AText, AStatement ? StatementOptions : pmAllowExtPredicates, AStatement);
    TOSPRAXExprVerifier verifier(nullptr);
    PrepareVerifier(verifier, ARow, AStatement);
    verifier.VerifyExpression(tree.get(), ATransformBooleans, true, ASetupParameters);
    return tree;
}

// The error of verifying the parsed text; Failed is false when it verified.
inline TParseFailure VerifyFailure(const std::string& AText, const TTestRow* ARow, bool AAllowUnknownTypes = true,
                                   bool ASetupParameters = true, bool AStatement = true)
{
    TOSPRAXExprTree tree = Parse(AText, AStatement ? StatementOptions : pmAllowExtPredicates, AStatement);
    return CatchEngineError([&] {
        TOSPRAXExprVerifier verifier(nullptr);
        PrepareVerifier(verifier, ARow, AStatement);
        verifier.VerifyExpression(tree.get(), false, AAllowUnknownTypes, ASetupParameters);
    });
}

// The value of the text for the row: parsed, verified, evaluated (reduced first when asked) and rendered.
inline std::string EvaluateText(const std::string& AText, const TTestRow& ARow, bool AReduce = false)
{
    TOSPRAXExprTree tree = ParseVerified(AText, &ARow);
    if (!AReduce) {
        EvaluateExpression(tree.get(), nullptr, 0, ARow.Handler());
        return Render(tree.get());
    }
    TOSPRAXExprTree reduced(ReduceExpression(tree.get(), 0, false, ARow.Handler(), true));
    EvaluateExpression(reduced.get(), nullptr, 0, ARow.Handler());
    return Render(reduced.get());
}

} // namespace ospraxtest
