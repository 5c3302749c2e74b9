// The run-time values of the tokens that stand for something the local engine owns: declared variables and arrays
// (contained values with their own storage and their own error texts), and references that own no storage and find
// their target anew at every use (a declared variable, a column of the row being read, a column of a trigger's row,
// a select column or an aggregate of the result row being built). References never cache their target: the
// evaluator's value stack replaces declaration values between recursion levels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "hlv/sql/hlvvalue.h"

namespace hlv {

class THLVExprToken;
class THLVLocalExprEvaluator;
class THLVRowValues;

// A declared variable, and every element of an array (whose token is the array's): held to its declared length, its
// errors name the variable.
class THLVVariableValue : public THLVContainedValue {
public:
    THLVVariableValue(int32_t ACharacterSetToUse, THLVExprToken* AToken);
    THLVExprToken* Token() const { return FToken; }

protected:
    bool GetUseDefinedLength() override { return true; }
    String ValueKindWord() override { return u"variable"; }
    // Whatever the form of the error, the variable's name identifies it.
    String ValueIdentity(std::u16string_view) override;

public:
    [[noreturn]] void RaiseTruncationError(std::u16string_view AText, bool AWithValue) override;
    [[noreturn]] void RaiseRangeError(std::u16string_view AText, bool AWithValue) override;
    [[noreturn]] void RaiseConversionError(std::u16string_view AText, bool AWithValue) override;

private:
    THLVExprToken* FToken;
};

// The elements of an array: Count slots, each empty until first used.
class THLVArrayValues : public THLVBaseObject {
public:
    THLVArrayValues(int32_t ACharacterSetToUse, int32_t AMaximumCardinality, THLVExprToken* AToken);

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    void SetCount(int32_t AValue) { FItems.resize(static_cast<size_t>(AValue < 0 ? 0 : AValue)); }
    // The element in slot AIndex (0-based), or nullptr while it is empty.
    THLVVariableValue* Item(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)].get(); }
    // The element in slot AIndex, created when empty.
    THLVVariableValue& Element(int32_t AIndex);

private:
    int32_t FCharacterSet;
    THLVExprToken* FToken;
    std::vector<std::unique_ptr<THLVVariableValue>> FItems;
};

// A declared array: the cardinality comes from its DECLARE statement (DECLARE names type ARRAY [n]).
class THLVArrayValuesValue : public THLVContainedValue {
public:
    THLVArrayValuesValue(int32_t ACharacterSetToUse, THLVExprToken* AToken);
    ~THLVArrayValuesValue() override;

    THLVArrayValues& ArrayValues() { return *FArrayValues; }
    // The element at AIndex (1-based), created on first use; error 1011 outside 1..Count.
    THLVValue* GetValue(int32_t AIndex);
    // The highest position holding an element; 0 when none.
    int32_t Cardinality();
    // From an array: its existing elements (positions empty there keep their contents); from anything else every
    // element gets the value.
    void Assign(THLVValue& AFromValue) override;
    [[noreturn]] void RaiseIndexError(int32_t AIndex);

protected:
    bool GetUseDefinedLength() override { return true; }

private:
    THLVExprToken* FToken;
    std::unique_ptr<THLVArrayValues> FArrayValues;
};

// The base of the references: the session's evaluator and the token the value belongs to.
class THLVLocalReferenceValue : public THLVReferenceValue {
public:
    THLVLocalReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken, int32_t ACharacterSetToUse);
    THLVExprToken* Token() const { return FToken; }

protected:
    THLVLocalExprEvaluator* FEvaluator;
    THLVExprToken* FToken;
};

// A reference to a declared variable, array or parameter: the declaration's (SourceToken's) own value.
class THLVVariableReferenceValue : public THLVLocalReferenceValue {
public:
    THLVVariableReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken, int32_t ACharacterSetToUse);
    THLVValue& GetReferencedValue() override;
};

// A reference to one element of a declared array: the index expression is evaluated at every use.
class THLVArrayElementReferenceValue : public THLVLocalReferenceValue {
public:
    THLVArrayElementReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken,
                                   int32_t ACharacterSetToUse);
    THLVValue& GetReferencedValue() override;

private:
    THLVExprToken* FIndexToken;
};

// A trigger's OLD or NEW row: the row the trigger runner binds (nullptr when the operation has none).
class THLVRowVariableValue : public THLVReferenceValue {
public:
    THLVRowVariableValue(int32_t ACharacterSetToUse, THLVExprToken* AToken);
    THLVRowValues* RowValues() const { return FRowValues; }
    void SetRowValues(THLVRowValues* AValue) { FRowValues = AValue; }
    // A row variable has no single value: reading it is an error.
    THLVValue& GetReferencedValue() override;

private:
    THLVExprToken* FToken;
    THLVRowValues* FRowValues = nullptr;
};

// A column of the row being read: the context's current row when there is one, else the row variable's row for a
// row column reference; error 1011 naming the operation when that row does not exist.
class THLVColumnReferenceValue : public THLVLocalReferenceValue {
public:
    THLVColumnReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken, int32_t ACharacterSetToUse);
    THLVValue& GetReferencedValue() override;
    [[noreturn]] void RaiseRowReferenceError(const String& AName);
};

// A select column of the result row being built (item 0 of a result row is its system column).
class THLVSelectColumnReferenceValue : public THLVLocalReferenceValue {
public:
    THLVSelectColumnReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken,
                                   int32_t ACharacterSetToUse);
    THLVValue& GetReferencedValue() override;
};

// The values an aggregate met in one result row, ascending, searched by halving.
class THLVAggregateValues : public THLVBaseObject {
public:
    explicit THLVAggregateValues(int32_t ACharacterSetToUse) : FCharacterSet(ACharacterSetToUse) {}

    int32_t NumValues() const { return static_cast<int32_t>(FValues.size() + FDistinct.size() + FNumbers.size()); }
    // Inserts a copy at its sorted place (not when Distinct and an equal value is there); true when no equal value
    // was there before.
    bool AddValue(THLVValue& AValueToAdd, bool ADistinct);
    String GetValuesAsString(const String& ADelimiter);
    void FreeValues()
    {
        FValues.clear();
        FDistinct.clear();
        FNumbers.clear();
    }

private:
    // The order of the kept values: each compared by the stored value's own collation, as FindValue compares.
    struct TProbe {
        THLVValue* Value;
    };
    struct TOrder {
        using is_transparent = void;
        bool operator()(const std::unique_ptr<THLVContainedValue>& A, const std::unique_ptr<THLVContainedValue>& B) const
        {
            return A->Compare(*B, 0, false, A->Collation()) < 0;
        }
        bool operator()(const std::unique_ptr<THLVContainedValue>& A, const TProbe& B) const
        {
            return A->Compare(*B.Value, 0, false, A->Collation()) < 0;
        }
        bool operator()(const TProbe& A, const std::unique_ptr<THLVContainedValue>& B) const
        {
            return B->Compare(*A.Value, 0, false, B->Collation()) > 0;
        }
    };

    bool FindValue(THLVValue& AValue, int32_t& AIndex);
    std::unique_ptr<THLVContainedValue> Copy(THLVValue& AValue) const;
    // The kept whole numbers as values of their type (ANumber set to each in turn).
    void NumbersAsValues(const std::function<void(THLVContainedValue&)>& AEach) const;
    // The kept whole numbers moved into FDistinct (a value of another kind, or one not distinct, came).
    void SpillNumbers();

    int32_t FCharacterSet;
    // Every value met, in order, equal ones included (an ordered LIST).
    std::vector<std::unique_ptr<THLVContainedValue>> FValues;
    // The distinct values met, while every value added was added as distinct (COUNT(DISTINCT) and the like): a tree,
    // so that each new value costs log n, not a move of half the values met.
    std::set<std::unique_ptr<THLVContainedValue>, TOrder> FDistinct;
    // The distinct values met, while every value added was a distinct whole number of one type (FNumberType): the
    // numbers alone, without a value object each (whole numbers compare by their number alone).
    std::set<int64_t> FNumbers;
    int32_t FNumberType = 0;
};

// An aggregate function: its own select column of the result row is the accumulator; the values it met are kept
// per result row (for DISTINCT and ordered LIST).
class THLVAggregateFunctionReferenceValue : public THLVLocalReferenceValue {
public:
    THLVAggregateFunctionReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken,
                                        int32_t ACharacterSetToUse);
    ~THLVAggregateFunctionReferenceValue() override;
    THLVValue& GetReferencedValue() override;

    bool AddValue(THLVValue& AValueToAdd, bool ADistinct);
    String GetValuesAsString(const String& ADelimiter);
    // Forgets the lists of every result row (at the start of each execution).
    void ClearRowLists() { FRowValues.clear(); }

private:
    THLVAggregateValues& RowAggregateValues();

    std::unordered_map<uint64_t, std::unique_ptr<THLVAggregateValues>> FRowValues;
};

// The value a SMALLINT, INTEGER or BIGINT column or aggregate reference forwards to (a column of the row being read,
// an aggregate's column of the result row), to be used for all the reads and writes of one row while that row stays;
// the value itself for anything else. Both answer alike where the target has the reference's type (the reference
// decides by its own type and passes the same calls on); the target is found by the type's identity, not a
// dynamic_cast.
THLVValue& IntegerTarget(THLVValue& AValue);

} // namespace hlv
