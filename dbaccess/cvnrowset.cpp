// Row sets and schemas of server applications: columns, rows with their streams, sorts with searching, row sets with
// their loading from datasets and JSON, recorded operations, transactions and schemas.
#include "dbaccess/cvnrowset.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>

#include "foundation/cvntime.h"
#include "net/cvnhttpcommon.h"

namespace {

// Keeps tables of rows in memory and records their changes, so that these can be rolled back or
// sent on as JSON. A schema owns row sets and a stack of transactions. A row set owns its columns
// and a list of sorts; the first sort, ordered by row number, owns the rows, and the others refer
// to them. Rows hold one slot per column, so a column change is carried to stored, temporary,
// pattern and recorded rows alike. Changes go through the row set, which updates the sorts and
// hands copies of the rows to the active transaction.
const TCVNValue UndefinedValue;
// Like UndefinedValue, this is handed out by reference for a slot a row has not made yet, so it
// has to last as long as the program.
const String EmptyText;

// Comparing instead of subtracting avoids an overflow between 64-bit values that lie far apart.
template <class T> int Sign(T A, T B) { return A < B ? -1 : (B < A ? 1 : 0); }

// Numbers start at 1, which leaves 0 free to mean none. The test takes 64 bits so that a number
// from JSON is checked before it is narrowed to int32_t.
bool IsRowNumber(int64_t AValue) { return AValue > 0 && AValue <= MaxRowSetNumber; }

// ---- Text comparison by the user's locale -------------------------------------------------------------------------

// The collators of the user's locale, case-sensitive and not, one pair per thread (a collator is not shared).
class TLocaleCollators {
public:
    TLocaleCollators() = default;
    // A copy would close the same collators a second time.
    TLocaleCollators(const TLocaleCollators&) = delete;
    TLocaleCollators& operator=(const TLocaleCollators&) = delete;
    ~TLocaleCollators()
    {
        for (UCollator* collator : FCollators)
            if (collator != nullptr)
                ucol_close(collator);
    }

    // None when the locale has no collator (the caller then compares ordinally).
    UCollator* Get(bool ACaseInsensitive)
    {
        const int slot = ACaseInsensitive ? 1 : 0;
        // A failed open is remembered in FFailed, so the locale is not tried again at every
        // comparison.
        if (FCollators[slot] == nullptr && !FFailed[slot]) {
            // The POSIX locale ("C") names no language: it gets the root collation, not the ASCII order.
            const char* locale = uloc_getDefault();
            if (locale == nullptr || std::strstr(locale, "POSIX") != nullptr)
                locale = "";
            UErrorCode status = U_ZERO_ERROR;
            UCollator* collator = ucol_open(locale, &status);
            if (U_FAILURE(status) || collator == nullptr) {
                if (collator != nullptr)
                    ucol_close(collator);
                FFailed[slot] = true;
                return nullptr;
            }
            // Secondary strength tells letters and accents apart but not case, so "a" equals "A"
            // and differs from "á". Tertiary strength tells case apart as well.
            ucol_setStrength(collator, ACaseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY);
            FCollators[slot] = collator;
        }
        return FCollators[slot];
    }

private:
    UCollator* FCollators[2] = {nullptr, nullptr};
    bool FFailed[2] = {false, false};
};

int CompareLocaleText(std::u16string_view A, std::u16string_view B, bool ACaseInsensitive)
{
    // Made at the thread's first comparison, so sorting needs no lock. A collator that is already
    // open does not follow a later change of the default locale.
    thread_local TLocaleCollators collators;
    UCollator* collator = collators.Get(ACaseInsensitive);
    if (collator == nullptr)
        return ACaseInsensitive ? CompareText(A, B) : CompareStrings(A, B);
    // The lengths are passed along because a string view need not end in a zero.
    const UCollationResult result = ucol_strcoll(collator, A.data(), static_cast<int32_t>(A.size()), B.data(),
                                                 static_cast<int32_t>(B.size()));
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

// The result points either into the value or into ATemporary, so both must outlive it. Only a
// value that is not a string pays for a conversion.
std::u16string_view TextOf(const TCVNValue& AValue, String& ATemporary)
{
    if (AValue.GetType() == evtString)
        return AValue.GetStringValue();
    ATemporary = AValue.GetAsString();
    return ATemporary;
}

// A row's value against a pattern's value of the same column: an undefined value comes before every defined one;
// strings by the case options (the row's text cut to the pattern's length when partial), Booleans false first,
// integers, dates and times as Int64, floats as Doubles; BLOB, memo and other columns compare equal.
int CompareColumnValues(const TCVNValue& ARow, const TCVNValue& APattern, TCVNDataType AType, bool ACaseInsensitive,
                        bool ALocaleInsensitive, bool APartialMatch)
{
    // Undefined values are settled before the type is looked at, so the conversions below see
    // defined values only. A descending sort negates the result and thus puts them last.
    if (ARow.IsUndefined())
        return APattern.IsUndefined() ? 0 : -1;
    if (APattern.IsUndefined())
        return 1;
    switch (AType) {
    case ctString: {
        String rowTemporary, patternTemporary;
        std::u16string_view row = TextOf(ARow, rowTemporary);
        const std::u16string_view pattern = TextOf(APattern, patternTemporary);
        // In a partial match "Smithson" is cut to "Smith" and equals that pattern, while "Smi"
        // stays whole and comes before it. The cut counts UTF-16 units.
        if (APartialMatch && row.size() > pattern.size())
            row = row.substr(0, pattern.size());
        if (ALocaleInsensitive)
            return ACaseInsensitive ? CompareTextASCII(row, pattern) : CompareStrings(row, pattern);
        return CompareLocaleText(row, pattern, ACaseInsensitive);
    }
    case ctBoolean:
        return Sign<int>(ARow.GetAsBoolean(), APattern.GetAsBoolean());
    case ctInteger:
    case ctDate:
    case ctTime:
    case ctDateTime:
        return Sign(ARow.GetAsInteger(), APattern.GetAsInteger());
    case ctFloat:
        return Sign(ARow.GetAsDouble(), APattern.GetAsDouble());
    // Equal for every pair, so such a column has no say in a sort: the next column or the row
    // number decides.
    default:
        return 0;
    }
}

} // namespace

// ---- TCVNRowSetColumn -----------------------------------------------------------------------------------------------

TCVNRowSetColumn::TCVNRowSetColumn(std::u16string_view AName, TCVNDataType ADataType, int32_t ALength, int32_t AScale)
    : FName(AName), FDataType(ADataType), FLength(ALength), FScale(AScale)
{
}

// ---- TCVNRowSetColumns ----------------------------------------------------------------------------------------------

TCVNRowSetColumns::TCVNRowSetColumns(TCVNRowSet* ARowSet) : FRowSet(ARowSet), FColumns(ARowSet != nullptr) {}

TCVNRowSetColumns::~TCVNRowSetColumns() = default;

TCVNRowSetColumn* TCVNRowSetColumns::GetColumn(std::u16string_view AName) const
{
    const int index = IndexOf(AName);
    return index >= 0 ? FColumns[index] : nullptr;
}

// A linear search that ignores ASCII case; of two columns with the same name the first is found.
int TCVNRowSetColumns::IndexOf(std::u16string_view AName) const
{
    for (int i = 0; i < FColumns.Count(); ++i)
        if (CompareTextASCII(FColumns[i]->Name(), AName) == 0)
            return i;
    return -1;
}

void TCVNRowSetColumns::EndUpdate()
{
    // Updates nest: only the outermost EndUpdate calls Changed, and one without a BeginUpdate does
    // nothing.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

void TCVNRowSetColumns::NotifyChanged()
{
    if (!Updating())
        Changed();
}

// The column is in the list before ColumnInserted runs, and a sort's directions have moved along
// before NotifyChanged, which may sort by them at once.
void TCVNRowSetColumns::InsertColumn(int AIndex, TCVNRowSetColumn* AColumn)
{
    FColumns.Insert(AIndex, AColumn);
    if (OwnsColumns())
        for (int i = AIndex; i < FColumns.Count(); ++i)
            FColumns[i]->FIndex = i;
    ColumnInserted(AIndex);
    NotifyChanged();
}

TCVNRowSetColumn* TCVNRowSetColumns::Insert(int AIndex, std::unique_ptr<TCVNRowSetColumn> AColumn)
{
    // An owning list takes columns through this overload, a referring list through the one with a
    // bare pointer. Mixing the two would free a column twice or not at all.
    if (!OwnsColumns())
        RaiseListOwnershipError(u"Cannot add an owned object to a list that does not own its objects");
    if (AIndex < 0 || AIndex > Count())
        RaiseListIndexError(AIndex);
    if (!AColumn)
        return nullptr;
    TCVNRowSetColumn* column = AColumn.get();
    // If the insertion throws, AColumn still holds the column and frees it; that is why release
    // comes after it.
    FColumns.Insert(AIndex, column); // the list owns it from here on
    AColumn.release();
    // A column's index is also its slot number in the rows, so it is renumbered before the rows
    // are told: inserting at 1 turns the old 1 and 2 into 2 and 3.
    for (int i = AIndex; i < FColumns.Count(); ++i)
        FColumns[i]->FIndex = i;
    ColumnInserted(AIndex);
    NotifyChanged();
    return column;
}

TCVNRowSetColumn* TCVNRowSetColumns::Add(std::unique_ptr<TCVNRowSetColumn> AColumn)
{
    return Insert(Count(), std::move(AColumn));
}

void TCVNRowSetColumns::Insert(int AIndex, TCVNRowSetColumn* AColumn)
{
    if (OwnsColumns())
        RaiseListOwnershipError(u"Cannot copy object references into a list that owns its objects");
    if (AColumn != nullptr)
        InsertColumn(AIndex, AColumn);
}

void TCVNRowSetColumns::Delete(int AIndex)
{
    (void)FColumns[AIndex]; // checks the index before anyone is told
    // The receivers look the column up by AIndex or drop it from their sorts, so they are told
    // while it is still in the list and alive.
    ColumnDeleting(AIndex);
    FColumns.Delete(AIndex);
    // Only the owning list renumbers. A sort's list merely refers to the columns, and its
    // positions are not slot numbers.
    if (OwnsColumns())
        for (int i = AIndex; i < FColumns.Count(); ++i)
            FColumns[i]->FIndex = i;
    NotifyChanged();
}

bool TCVNRowSetColumns::Remove(const TCVNRowSetColumn* AColumn)
{
    const int index = FColumns.IndexOf(AColumn);
    if (index < 0)
        return false;
    Delete(index);
    return true;
}

void TCVNRowSetColumns::Clear()
{
    // Holds Changed back until the list is empty, so that a sort is not redone for each column.
    // Deleting from the end also leaves no later column to renumber.
    BeginUpdate();
    try {
        while (Count() > 0)
            Delete(Count() - 1);
    } catch (...) {
        // The count has to come down on a failure too, or the list would never report a change
        // again.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

bool TCVNRowSetColumns::SameColumns(const TCVNRowSetColumns& AColumns) const
{
    if (AColumns.Count() != Count())
        return false;
    // Pointers are compared, in order: the same columns in another order make a different sort,
    // and a column of the same name in another row set is a different column.
    for (int i = 0; i < Count(); ++i)
        if (AColumns.FColumns[i] != FColumns[i])
            return false;
    return true;
}

void TCVNRowSetColumns::Changed()
{
    if (OwnsColumns())
        for (int i = 0; i < FColumns.Count(); ++i)
            FColumns[i]->FIndex = i;
}

void TCVNRowSetColumns::ColumnInserted(int AIndex)
{
    if (FRowSet != nullptr)
        FRowSet->ColumnInserted(AIndex);
}

void TCVNRowSetColumns::ColumnDeleting(int AIndex)
{
    if (FRowSet != nullptr)
        FRowSet->ColumnDeleting(FColumns[AIndex], AIndex);
}

// ---- TCVNRowSetSortColumns ------------------------------------------------------------------------------------------

TCVNSortDirection TCVNRowSetSortColumns::GetDirection(int AIndex) const
{
    if (AIndex < 0 || AIndex >= static_cast<int>(FDirections.size()))
        RaiseListIndexError(AIndex);
    return FDirections[static_cast<size_t>(AIndex)];
}

// Outside an update this sorts again at once, so several directions are best set between
// BeginUpdate and EndUpdate.
void TCVNRowSetSortColumns::SetDirection(int AIndex, TCVNSortDirection ADirection)
{
    if (AIndex < 0 || AIndex >= static_cast<int>(FDirections.size()))
        RaiseListIndexError(AIndex);
    FDirections[static_cast<size_t>(AIndex)] = ADirection;
    NotifyChanged();
}

void TCVNRowSetSortColumns::Changed()
{
    TCVNRowSetColumns::Changed();
    // Brings the directions to one per column before the sort runs, because GetDirection raises an
    // error for an index without one.
    FDirections.resize(static_cast<size_t>(Count()), sdAscending);
    if (FSort != nullptr)
        FSort->Resort();
}

void TCVNRowSetSortColumns::ColumnInserted(int AIndex)
{
    // A new column sorts ascending until told otherwise. Inserting at its position lets the
    // columns behind it keep their own directions.
    FDirections.insert(FDirections.begin() + AIndex, sdAscending);
}

void TCVNRowSetSortColumns::ColumnDeleting(int AIndex)
{
    if (AIndex < static_cast<int>(FDirections.size()))
        FDirections.erase(FDirections.begin() + AIndex);
}

// ---- TCVNRowSetRowStream --------------------------------------------------------------------------------------------

TCVNRowSetRowStream::TCVNRowSetRowStream(TCVNRowSetRow* ARow, int AIndex)
    : TCVNMemoryStream(RowStreamBlockSize), FRow(ARow), FIndex(AIndex)
{
}

void TCVNRowSetRowStream::SetSize(int64_t ASize)
{
    TCVNMemoryStream::SetSize(ASize);
    SizeChanged();
}

int64_t TCVNRowSetRowStream::Write(const void* ABuffer, int64_t ACount)
{
    const int64_t written = TCVNMemoryStream::Write(ABuffer, ACount);
    if (written > 0)
        SizeChanged();
    return written;
}

void TCVNRowSetRowStream::Clear()
{
    SetSize(0);
    SetPosition(0);
}

// Keeps a BLOB's value equal to the length of its stream: after 5 bytes are written the value is
// 5, and after SetSize(0) it is 0, which means empty and not null. A memo is left out because its
// value is the text; UpdateFromBlobStream carries an edited memo stream back.
void TCVNRowSetRowStream::SizeChanged()
{
    if (FRow == nullptr || FIndex < 0 || FIndex >= FRow->Count() || FRow->GetDataType(FIndex) != ctBlob)
        return;
    FRow->EnsureSlots(FIndex);
    FRow->FValues[static_cast<size_t>(FIndex)].SetInteger(Size());
}

// ---- TCVNRowSetRow --------------------------------------------------------------------------------------------------

TCVNRowSetRow::TCVNRowSetRow(TCVNRowSet* ARowSet, int32_t AID) : FRowSet(ARowSet), FID(AID)
{
    // The three arrays share the column index and are kept at one length. A row without a row set
    // has no columns and starts with no slots.
    const auto count = static_cast<size_t>(Count());
    FValues.resize(count);
    FParameters.resize(count);
    FStreams.resize(count);
}

TCVNRowSetRow::~TCVNRowSetRow() = default;

int TCVNRowSetRow::Count() const { return FRowSet != nullptr ? FRowSet->Columns().Count() : 0; }

void TCVNRowSetRow::CheckIndex(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
}

// Grows the three arrays together, to the column count at least, and never shrinks them. Code that
// writes to a slot calls this first; readers go through ValueRef and need no slot.
void TCVNRowSetRow::EnsureSlots(int AIndex)
{
    const auto needed = static_cast<size_t>(std::max(AIndex + 1, Count()));
    if (FValues.size() < needed) {
        FValues.resize(needed);
        FParameters.resize(needed);
        FStreams.resize(needed);
    }
}

// A slot that does not exist yet reads as undefined, so comparing or saving a short row needs no
// special case.
const TCVNValue& TCVNRowSetRow::ValueRef(int AIndex) const
{
    return AIndex >= 0 && static_cast<size_t>(AIndex) < FValues.size() ? FValues[static_cast<size_t>(AIndex)]
                                                                        : UndefinedValue;
}

String TCVNRowSetRow::GetName(int AIndex) const
{
    CheckIndex(AIndex);
    return FRowSet->Columns().GetColumn(AIndex)->Name();
}

TCVNDataType TCVNRowSetRow::GetDataType(int AIndex) const
{
    CheckIndex(AIndex);
    return FRowSet->Columns().GetColumn(AIndex)->DataType();
}

int TCVNRowSetRow::IndexOfColumn(std::u16string_view AName) const
{
    return FRowSet != nullptr ? FRowSet->Columns().IndexOf(AName) : -1;
}

bool TCVNRowSetRow::GetNull(int AIndex) const
{
    CheckIndex(AIndex);
    return ValueRef(AIndex).IsUndefined();
}

// Reading a BLOB loads it, because the value returned is its length and that is known only once
// the stream is filled.
TCVNValue TCVNRowSetRow::GetValue(int AIndex)
{
    CheckIndex(AIndex);
    // A null BLOB stays null: making its stream would turn it into an empty value.
    if (GetDataType(AIndex) == ctBlob && !ValueRef(AIndex).IsUndefined())
        GetStream(AIndex);
    return ValueRef(AIndex);
}

void TCVNRowSetRow::SetValue(int AIndex, const TCVNValue& AValue)
{
    CheckIndex(AIndex);
    // A BLOB is passed over without an error: its value is a length that follows its stream, so
    // content goes in through GetStream.
    if (GetDataType(AIndex) != ctBlob)
        StoreValue(AIndex, AValue);
}

void TCVNRowSetRow::StoreValue(int AIndex, const TCVNValue& AValue)
{
    EnsureSlots(AIndex);
    const auto index = static_cast<size_t>(AIndex);
    // Stored before the stream is touched, because WriteMemoStream reads the value back from this
    // slot.
    FValues[index] = AValue;
    // A memo's stream shows its text: it follows the new value instead of keeping the old one.
    if (FStreams[index] && GetDataType(AIndex) == ctMemo)
        WriteMemoStream(*FStreams[index], AIndex);
}

void TCVNRowSetRow::WriteMemoStream(TCVNRowSetRowStream& AStream, int AIndex)
{
    // Emptied first so that a shorter text leaves no tail of the old one. An undefined value gives
    // an empty stream.
    AStream.SetSize(0);
    const TCVNValue& value = ValueRef(AIndex);
    if (!value.IsUndefined())
        AStream.WriteChars(value.GetAsString());
    AStream.SetPosition(0);
}

void TCVNRowSetRow::Clear(int AIndex)
{
    CheckIndex(AIndex);
    EnsureSlots(AIndex);
    const auto index = static_cast<size_t>(AIndex);
    // The stream goes first: emptying a BLOB stream sets the value to 0 through SizeChanged, and
    // only the Undefine after it makes the column null.
    if (FStreams[index])
        FStreams[index]->Clear();
    FValues[index].Undefine();
}

bool TCVNRowSetRow::GetStreamLoaded(int AIndex) const
{
    // Answers without loading anything, unlike GetStream.
    const TCVNDataType type = GetDataType(AIndex);
    return (type == ctBlob || type == ctMemo) && static_cast<size_t>(AIndex) < FStreams.size() &&
           FStreams[static_cast<size_t>(AIndex)] != nullptr;
}

// Makes the stream at the first request and returns the same one from then on. The row owns it, so
// the pointer ends with the row or with the column's slot. Column types other than BLOB and memo
// get null.
TCVNRowSetRowStream* TCVNRowSetRow::GetStream(int AIndex)
{
    const TCVNDataType type = GetDataType(AIndex);
    if (type != ctBlob && type != ctMemo)
        return nullptr;
    EnsureSlots(AIndex);
    const auto index = static_cast<size_t>(AIndex);
    if (FStreams[index])
        return FStreams[index].get();
    auto stream = std::make_unique<TCVNRowSetRowStream>(this, AIndex);
    // A null value has nothing to load. Its stream starts empty, and the value stays undefined
    // until the stream's size is changed.
    if (!FValues[index].IsUndefined()) {
        if (type == ctBlob) {
            // A load that fails leaves neither a stream nor a changed value behind, so that nothing half loaded is
            // ever written back.
            const TCVNValue before = FValues[index];
            try {
                FRowSet->LoadRowColumn(*this, AIndex, *stream);
            } catch (...) {
                FValues[index] = before;
                throw;
            }
            // A load that writes nothing never reaches SizeChanged, so the length is set here; it
            // is 0 in that case.
            FValues[index].SetInteger(stream->Size());
        } else {
            WriteMemoStream(*stream, AIndex);
        }
    }
    stream->SetPosition(0);
    FStreams[index] = std::move(stream);
    return FStreams[index].get();
}

// The way back for memos: the text is read from the stream into the value. A memo whose stream was
// never made needs nothing, since its value is already current.
void TCVNRowSetRow::UpdateFromBlobStream(int AIndex)
{
    if (GetDataType(AIndex) != ctMemo || !GetStreamLoaded(AIndex))
        return;
    TCVNRowSetRowStream& stream = *FStreams[static_cast<size_t>(AIndex)];
    const int64_t position = stream.Position();
    stream.SetPosition(0);
    // Two bytes make one character, so 10 bytes are read as 5. The caller's position is put back
    // afterwards.
    String text = stream.ReadChars(stream.Size() / 2);
    stream.SetPosition(position);
    // Written straight to the slot; StoreValue would rewrite the stream just read and move its
    // position.
    FValues[static_cast<size_t>(AIndex)].SetString(std::move(text));
}

const String& TCVNRowSetRow::GetLoadParameters(int AIndex) const
{
    CheckIndex(AIndex);
    return static_cast<size_t>(AIndex) < FParameters.size() ? FParameters[static_cast<size_t>(AIndex)] : EmptyText;
}

void TCVNRowSetRow::SetLoadParameters(int AIndex, std::u16string_view AValue)
{
    CheckIndex(AIndex);
    EnsureSlots(AIndex);
    FParameters[static_cast<size_t>(AIndex)] = String(AValue);
}

void TCVNRowSetRow::Initialize()
{
    FID = 0;
    const auto count = static_cast<size_t>(Count());
    FValues.assign(count, TCVNValue());
    FParameters.assign(count, String());
    // The streams are dropped and not merely emptied, so the next GetStream fills a new one from
    // the new value.
    FStreams.clear();
    FStreams.resize(count);
}

void TCVNRowSetRow::Assign(const TCVNRowSetRow& ARow, bool AIncludeRowID)
{
    // A row assigned to itself would empty its streams before copying from them.
    if (&ARow == this)
        return;
    // Left out where the target must keep its own number, as for a stored row whose place in the
    // ID sort depends on it.
    if (AIncludeRowID)
        FID = ARow.FID;
    FValues = ARow.FValues;
    FParameters = ARow.FParameters;
    FStreams.resize(ARow.FStreams.size());
    for (size_t i = 0; i < ARow.FStreams.size(); ++i) {
        TCVNRowSetRowStream* source = ARow.FStreams[i].get();
        // Where the source has no stream the target loses its own, otherwise the old content would
        // hide the value just assigned.
        if (source == nullptr) {
            FStreams[i].reset();
            continue;
        }
        // The content is copied and the stream not shared, because a stream reports its size to
        // the one row it was made for.
        if (!FStreams[i])
            FStreams[i] = std::make_unique<TCVNRowSetRowStream>(this, static_cast<int>(i));
        TCVNRowSetRowStream& target = *FStreams[i];
        target.SetSize(0);
        if (source->Size() > 0)
            target.WriteBuffer(source->Memory(), source->Size());
        target.SetPosition(source->Position());
    }
    // The source may have fewer slots than there are columns now. With no columns the argument is
    // -1 and nothing is added.
    EnsureSlots(Count() - 1);
}

void TCVNRowSetRow::SaveToJSON(TCVNJSONWriter& AWriter) const
{
    AWriter.BeginObject();
    AWriter.IntegerProperty(RowIDPropertyName, FID);
    for (int i = 0; i < Count(); ++i) {
        const TCVNRowSetColumn& column = *FRowSet->Columns().GetColumn(i);
        const TCVNDataType type = column.DataType();
        // BLOB columns are left out of the JSON, and so is any type number outside the known
        // range.
        if (type == ctBlob || type == ctOther || type > ctMemo || type < ctOther)
            continue;
        const TCVNValue& value = ValueRef(i);
        if (value.IsUndefined()) {
            AWriter.NullProperty(column.Name());
            continue;
        }
        switch (type) {
        case ctString:
        case ctMemo:
            AWriter.StringProperty(column.Name(), value.GetAsString());
            break;
        case ctBoolean:
            AWriter.BooleanProperty(column.Name(), value.GetAsBoolean());
            break;
        case ctFloat:
            AWriter.FloatProperty(column.Name(), value.GetAsDouble());
            break;
        default: // integers, dates, times and date-times
            AWriter.IntegerProperty(column.Name(), value.GetAsInteger());
            break;
        }
    }
    AWriter.EndObject();
}

void TCVNRowSetRow::LoadFromJSON(TCVNJSONReader& AReader, bool AReadRowID)
{
    TCVNJSONParser& parser = AReader.Parser();
    // A JSON null in place of the object leaves the row as it is.
    if (AReader.IsNull()) {
        parser.NextToken();
        return;
    }
    AReader.BeginObject();
    if (AReader.EndOfObject()) {
        AReader.EndObject();
        return;
    }
    do {
        parser.ErrorIfNotToken(jtString);
        const String name = AReader.GetPropertyName();
        AReader.SkipPropertyName();
        AReader.SkipPropertySeparator();
        // In a do loop, continue goes on to the MoreProperties test at the end, so each branch has
        // to consume exactly its own value before it. The row number is read even when it is not
        // wanted, to keep the reader in step.
        if (SameText(name, RowIDPropertyName)) {
            const int64_t id = AReader.ReadInteger();
            if (AReadRowID && id >= INT32_MIN && id <= INT32_MAX)
                FID = static_cast<int32_t>(id);
            continue;
        }
        const int index = IndexOfColumn(name);
        const TCVNDataType type = index >= 0 ? GetDataType(index) : ctOther;
        // A property without a usable column is skipped and not refused, so data may carry more
        // names than the row set knows.
        if (index < 0 || type == ctOther || type > ctMemo || type < ctOther) {
            AReader.SkipPropertyValue();
            continue;
        }
        // Needed for the BLOB case, which writes to the arrays directly; StoreValue makes its own
        // slots.
        EnsureSlots(index);
        if (AReader.IsNull()) {
            parser.NextToken();
            StoreValue(index, TCVNValue());
            continue;
        }
        switch (type) {
        case ctString:
        case ctMemo:
            StoreValue(index, TCVNValue(AReader.ReadString()));
            break;
        case ctBoolean:
            StoreValue(index, TCVNValue(AReader.ReadBoolean()));
            break;
        case ctFloat:
            StoreValue(index, TCVNValue(AReader.ReadFloat()));
            break;
        case ctBlob:
            // The value travels by its load URL; 0 stands for a value that is not loaded yet.
            FParameters[static_cast<size_t>(index)] = AReader.ReadString();
            FValues[static_cast<size_t>(index)].SetInteger(0);
            break;
        default: // integers, dates, times and date-times
            StoreValue(index, TCVNValue(AReader.ReadInteger()));
            break;
        }
    } while (AReader.MoreProperties());
    AReader.EndObject();
}

void TCVNRowSetRow::LoadFromDataSet(TDataSet& ADataSet, const TCVNColumnParameterNames& AColumnParameterNames,
                                    bool ALocalize)
{
    for (int f = 0; f < ADataSet.FieldCount(); ++f) {
        const TField& field = ADataSet.Fields()[f];
        // Fields and columns meet by name, so their order may differ: f counts the fields and
        // index the slots. A field without a column is passed over.
        const int index = IndexOfColumn(field.FieldName());
        if (index < 0)
            continue;
        EnsureSlots(index);
        TCVNValue& value = FValues[static_cast<size_t>(index)];
        if (field.IsNull()) {
            value.Undefine();
            continue;
        }
        switch (GetDataType(index)) {
        case ctString:
        case ctMemo:
            value.SetString(field.AsString());
            break;
        case ctBoolean:
            value.SetBoolean(field.AsBoolean());
            break;
        case ctInteger:
            value.SetInteger(field.AsLargeInt());
            break;
        case ctFloat:
            value.SetDouble(field.AsFloat());
            break;
        // A plain date or time of day is never shifted. Only a date-time names a moment that can
        // be converted from local time to UTC.
        case ctDate:
        case ctTime:
            value.SetInteger(DateTimeToMilliseconds(field.AsDateTime()));
            break;
        case ctDateTime: {
            const int64_t milliseconds = DateTimeToMilliseconds(field.AsDateTime());
            value.SetInteger(ALocalize ? LocalToUTCMilliseconds(milliseconds) : milliseconds);
            break;
        }
        case ctBlob: {
            // The value is loaded on demand by its URL; 0 stands for a value that is there but not loaded yet.
            const auto fieldIndex = static_cast<size_t>(f);
            // The list goes by field, not by column, and may be shorter than the fields or hold
            // empty entries. Such a BLOB gets an empty URL, and LoadRowColumn then leaves its
            // stream empty.
            const bool hasURL = fieldIndex < AColumnParameterNames.size() && AColumnParameterNames[fieldIndex];
            FParameters[static_cast<size_t>(index)] =
                hasURL ? BlobLoadURL(ADataSet, f, *AColumnParameterNames[fieldIndex]) : String();
            if (value.IsUndefined())
                value.SetInteger(0);
            break;
        }
        default:
            break;
        }
    }
}

void TCVNRowSetRow::ColumnInserted(int AIndex)
{
    // Opens a gap in all three arrays so that the values behind it stay with their columns. A
    // position equal to the size appends.
    const auto index = static_cast<size_t>(AIndex);
    if (index > FValues.size())
        return; // slots are made when they are needed
    FValues.insert(FValues.begin() + AIndex, TCVNValue());
    FParameters.insert(FParameters.begin() + AIndex, String());
    FStreams.insert(FStreams.begin() + AIndex, nullptr);
    // A stream knows its slot by number. One that moved from 2 to 3 would otherwise report its
    // size to the wrong column.
    for (size_t i = index; i < FStreams.size(); ++i)
        if (FStreams[i])
            FStreams[i]->FIndex = static_cast<int>(i);
}

void TCVNRowSetRow::ColumnDeleted(int AIndex)
{
    const auto index = static_cast<size_t>(AIndex);
    if (index >= FValues.size())
        return;
    // The slot's stream is freed here, so a pointer taken from GetStream for this column ends now.
    FValues.erase(FValues.begin() + AIndex);
    FParameters.erase(FParameters.begin() + AIndex);
    FStreams.erase(FStreams.begin() + AIndex);
    for (size_t i = index; i < FStreams.size(); ++i)
        if (FStreams[i])
            FStreams[i]->FIndex = static_cast<int>(i);
}

// ---- TCVNRowSetSort -------------------------------------------------------------------------------------------------

TCVNRowSetSort::TCVNRowSetSort(TCVNRowSet* ARowSet, bool AOwnsRows)
    : FRowSet(ARowSet), FColumns(std::make_unique<TCVNRowSetSortColumns>(this)), FRows(AOwnsRows)
{
}

TCVNRowSetSort::~TCVNRowSetSort() = default;

void TCVNRowSetSort::SetCaseInsensitive(bool AValue)
{
    if (FCaseInsensitive == AValue)
        return;
    FCaseInsensitive = AValue;
    Resort();
}

void TCVNRowSetSort::SetLocaleInsensitive(bool AValue)
{
    if (FLocaleInsensitive == AValue)
        return;
    FLocaleInsensitive = AValue;
    Resort();
}

void TCVNRowSetSort::Resort()
{
    // Within an update the work is put off, so that several settings and columns cost one sort.
    if (!Updating())
        Sort();
}

int TCVNRowSetSort::CompareRows(const TCVNRowSetRow& ARow, const TCVNRowSetRow& APattern, bool ATieByNumber,
                                bool APartialMatch) const
{
    // The ID sort keeps row-number order whatever columns it is given: the look-ups by number rely on it.
    if (OwnsRows())
        return Sign(ARow.ID(), APattern.ID());
    for (int i = 0; i < FColumns->Count(); ++i) {
        const TCVNSortDirection direction = FColumns->GetDirection(i);
        if (direction == sdNone)
            continue;
        const TCVNRowSetColumn& column = *FColumns->GetColumn(i);
        // The slot comes from the column's index in the row set, not from i, which is only its
        // place among the sort columns.
        const int result = CompareColumnValues(ARow.ValueRef(column.Index()), APattern.ValueRef(column.Index()),
                                               column.DataType(), FCaseInsensitive, FLocaleInsensitive, APartialMatch);
        if (result != 0)
            return direction == sdDescending ? -result : result;
    }
    // The tie is broken by ascending number even when the columns sort descending: of rows 3 and 7
    // with equal values, 3 comes first either way.
    return ATieByNumber ? Sign(ARow.ID(), APattern.ID()) : 0;
}

void TCVNRowSetSort::Sort()
{
    if (FRowSet != nullptr) {
        // Every sort throws out the temporary rows, since they have no lasting place in an order.
        FRowSet->ReleaseTemporaryRows();
        if (!OwnsRows() && FRowSet->RowIDSort() != this) {
            // Refilled from the ID sort each time, which is also how a new, still empty sort gets
            // its rows. The false drops the references without freeing the rows.
            FRows.Clear(false);
            TCVNRowSetSort& rowIDSort = *FRowSet->RowIDSort();
            for (int i = 0; i < rowIDSort.Count(); ++i)
                FRows.Add(rowIDSort.FRows[i]);
        }
    }
    // Row numbers are unique, so no two rows compare equal and the result does not depend on the
    // order before.
    FRows.Sort([this](const TCVNRowSetRow* A, const TCVNRowSetRow* B) { return CompareRows(*A, *B, true, false); });
}

bool TCVNRowSetSort::Find(const TCVNRowSetRow& APattern, bool APartialMatch)
{
    // A pattern with number 0 is compared by its values alone, so the first of several equal rows
    // is found. A pattern with a number looks for its exact place among them.
    const bool tieByNumber = APattern.ID() != 0 || FColumns->Count() == 0;
    // The first row that does not come before the pattern: a match when it equals it, otherwise the position a new
    // row takes, in either direction of the sort.
    int low = 0, high = FRows.Count();
    // With the values 10, 20, 20, 30 and the pattern 20 the range shrinks from 0-4 to 0-2, 0-1 and
    // 1-1: index 1, a match. The pattern 25 ends at index 3, no match, which is where it would be
    // inserted.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (CompareRows(*FRows[middle], APattern, tieByNumber, APartialMatch) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // FFindIndex is set whether or not there is a match; it can equal the row count. The next Find
    // overwrites it.
    FFindIndex = low;
    return low < FRows.Count() && CompareRows(*FRows[low], APattern, tieByNumber, APartialMatch) == 0;
}

void TCVNRowSetSort::InsertRow(TCVNRowSetRow* ARow)
{
    // Only the position left in FFindIndex is wanted here. The row's own number takes part, so
    // rows with equal values line up by number.
    Find(*ARow, false);
    FRows.Insert(FFindIndex, ARow);
}

int TCVNRowSetSort::PositionOf(const TCVNRowSetRow* ARow)
{
    // The search relies on the order being right, so its result is checked against the pointer
    // before it is believed.
    if (Find(*ARow, false) && FRows[FFindIndex] == ARow)
        return FFindIndex;
    // A sort whose rows changed in place since it was sorted: look at every row.
    return FRows.IndexOf(ARow);
}

// ---- TCVNRowSetSorts ------------------------------------------------------------------------------------------------

TCVNRowSetSorts::~TCVNRowSetSorts()
{
    // The other sorts refer to the rows that the ID sort (the first) owns: they go first.
    FSorts.Clear();
}

void TCVNRowSetSorts::SetActiveIndex(int AValue)
{
    // An index out of range is ignored and the active sort stays as it was.
    if (AValue >= 0 && AValue < Count())
        FActiveIndex = AValue;
}

TCVNRowSetSort* TCVNRowSetSorts::Add(std::unique_ptr<TCVNRowSetSort> ASort)
{
    TCVNRowSetSort* sort = FSorts.Add(std::move(ASort));
    AdjustActiveIndex();
    return sort;
}

void TCVNRowSetSorts::Delete(int AIndex)
{
    FSorts.Delete(AIndex);
    AdjustActiveIndex();
}

void TCVNRowSetSorts::AdjustActiveIndex()
{
    // Keeps the index on an existing sort: the first one added becomes active, and when the last
    // in the list was active and is deleted, the one before it takes over. With no sorts the index
    // is -1.
    if (FActiveIndex < 0 && Count() > 0)
        FActiveIndex = 0;
    else if (FActiveIndex >= Count())
        FActiveIndex = Count() - 1;
}

// ---- TCVNRowSet -----------------------------------------------------------------------------------------------------

TCVNRowSet::TCVNRowSet(TCVNSchema* ASchema, int32_t AID, std::u16string_view AName)
    : FSchema(ASchema), FID(AID), FName(AName), FColumns(std::make_unique<TCVNRowSetColumns>(this)),
      FSorts(std::make_unique<TCVNRowSetSorts>()), FLoadRowColumnParameters(std::make_unique<TCVNHTTPParameters>())
{
    // This sort stays at index 0 as long as the row set lives. Loops that start at 1 rely on that
    // to leave it out.
    FRowIDSort = FSorts->Add(std::make_unique<TCVNRowSetSort>(this, true));
}

TCVNRowSet::~TCVNRowSet()
{
    // Temporary rows are borrowed and may stand in the ID sort, which would free them along with
    // its own, so they are taken out first. The sorts then go before the columns they refer to.
    ReleaseTemporaryRows();
    FRowIDRow.reset();
    FSorts.reset();
    FColumns.reset();
}

int TCVNRowSet::Count() const { return ActiveSort()->Count(); }

TCVNRowSetRow* TCVNRowSet::GetRow(int AIndex) const { return ActiveSort()->GetRow(AIndex); }

bool TCVNRowSet::Sorted() const { return ActiveSort() != FRowIDSort; }

int32_t TCVNRowSet::NextRowID()
{
    // Up to the first wrap a fresh number is unique simply because it is higher than any before
    // it, so FLastRowID must not fall behind a number in use. After the wrap each candidate is
    // looked up, and numbers still taken are passed over.
    do {
        if (FLastRowID >= MaxRowSetNumber) {
            FLastRowID = 0;
            FRowIDWrapped = true;
        }
        ++FLastRowID;
    } while (FRowIDWrapped && GetRowByID(FLastRowID) != nullptr);
    return FLastRowID;
}

TCVNRowSetRow& TCVNRowSet::PatternRow()
{
    // One scratch row outside all sorts serves every look-up by number; GetRowByID overwrites its
    // number each time.
    if (!FRowIDRow)
        FRowIDRow = std::make_unique<TCVNRowSetRow>(this, 0);
    return *FRowIDRow;
}

bool TCVNRowSet::Recording() const { return FIncludeInTransaction && FSchema != nullptr && FSchema->Recording(); }

void TCVNRowSet::Record(TCVNRowSetOperationType AType, const TCVNRowSetRow* ABeforeRow, const TCVNRowSetRow* AAfterRow)
{
    // The operation copies both rows, so the caller may change or free them afterwards.
    FSchema->RecordOperation(std::make_unique<TCVNRowSetOperation>(this, AType, ABeforeRow, AAfterRow));
}

std::unique_ptr<TCVNRowSetRow> TCVNRowSet::CreateNewRow(int32_t ARowID)
{
    return std::make_unique<TCVNRowSetRow>(this, ARowID);
}

TCVNRowSetRow* TCVNRowSet::InsertRow(std::unique_ptr<TCVNRowSetRow> ARow)
{
    ReleaseTemporaryRows();
    TCVNRowSetRow* row = ARow.get();
    // The result of the search is ignored, so callers must bring a number that is not in use; a
    // duplicate would be stored beside the first.
    FRowIDSort->Find(*row, false);
    FRowIDSort->FRows.Insert(FRowIDSort->FFindIndex, row); // the ID sort owns it from here on
    ARow.release();
    try {
        // The sorts behind the ID sort only refer to the row, which is in safe ownership by now.
        for (int i = 1; i < FSorts->Count(); ++i)
            FSorts->GetSort(i)->InsertRow(row);
    } catch (...) {
        // A value that does not compare (a conversion error): the row goes again, from every sort.
        for (int i = FSorts->Count() - 1; i >= 0; --i) {
            // The row is looked for by pointer; PositionOf would compare its values and could fail
            // the same way again. Index 0 comes last because that sort frees the row.
            TCVNObjectList<TCVNRowSetRow>& rows = FSorts->GetSort(i)->FRows;
            const int position = rows.IndexOf(row);
            if (position >= 0)
                rows.Delete(position);
        }
        throw;
    }
    return row;
}

void TCVNRowSet::RemoveRow(TCVNRowSetRow* ARow)
{
    ReleaseTemporaryRows();
    // Backwards for ownership: PositionOf reads the row's values in each sort, so the row must
    // stay alive until the ID sort is reached.
    for (int i = FSorts->Count() - 1; i >= 0; --i) {
        TCVNRowSetSort& sort = *FSorts->GetSort(i);
        const int position = sort.PositionOf(ARow);
        if (position >= 0)
            sort.FRows.Delete(position); // the ID sort, last, frees the row
    }
}

TCVNRowSetRow* TCVNRowSet::AddRow(TCVNRowSetRow& ARow)
{
    // The row set keeps a copy under a new number and the caller keeps its own row, which is told
    // that number.
    std::unique_ptr<TCVNRowSetRow> row = CreateNewRow(NextRowID());
    row->Assign(ARow, false);
    TCVNRowSetRow* stored = InsertRow(std::move(row));
    ARow.SetID(stored->ID());
    // Recorded after the insertion, so that the copy carries the number an undo will look for.
    if (Recording())
        Record(otInsert, nullptr, stored);
    return stored;
}

void TCVNRowSet::DeleteRow(TCVNRowSetRow& ARow, bool ANotFoundError)
{
    TCVNRowSetRow* stored = GetRowByID(ARow.ID());
    if (stored == nullptr) {
        // Nothing is recorded for a row that is not there: undoing it would make one up.
        if (ANotFoundError)
            throw Exception(FormatMessageParams(u"The row was not found in the rowset (%s)", {IntToStr(ARow.ID())}));
        return;
    }
    // ARow may be the stored row itself, so it is copied into the operation before RemoveRow frees
    // it.
    if (Recording())
        Record(otDelete, &ARow, nullptr);
    RemoveRow(stored);
}

void TCVNRowSet::UpdateRow(TCVNRowSetRow& AOldRow, TCVNRowSetRow& ANewRow, bool ANotFoundError)
{
    TCVNRowSetRow* stored = GetRowByID(AOldRow.ID());
    if (stored == nullptr) {
        if (ANotFoundError)
            throw Exception(
                FormatMessageParams(u"The row was not found in the rowset (%s)", {IntToStr(AOldRow.ID())}));
        return;
    }
    // The copies are taken first: AOldRow may be the stored row itself.
    std::unique_ptr<TCVNRowSetOperation> operation;
    if (Recording()) {
        operation = std::make_unique<TCVNRowSetOperation>(this, otUpdate, &AOldRow, &ANewRow);
        // ANewRow may come with any number, even none. The copy gets the stored one, because
        // undoing the update finds the row through AfterRow.
        operation->AfterRow()->SetID(stored->ID());
    }
    // The stored row keeps its number: the ID sort is ordered by it, and the operations refer to it.
    stored->Assign(ANewRow, false);
    // Handed over only once the stored row has changed, so a failing assignment leaves nothing to
    // undo.
    if (operation)
        FSchema->RecordOperation(std::move(operation));
    // The new values may belong elsewhere in the order. This sorts again even if no sort column
    // changed.
    SortRows();
}

void TCVNRowSet::RestoreRow(const TCVNRowSetRow& ARow)
{
    // The row comes back under its own number, so that operations recorded earlier find it again.
    int32_t number = ARow.ID();
    // If the old number is taken or invalid, a fresh one is used. If it is kept and lies above
    // FLastRowID, the counter moves up to it, so that NextRowID does not give it out again.
    if (!IsRowNumber(number) || GetRowByID(number) != nullptr)
        number = NextRowID();
    else if (number > FLastRowID)
        FLastRowID = number;
    std::unique_ptr<TCVNRowSetRow> row = CreateNewRow(number);
    row->Assign(ARow, false);
    InsertRow(std::move(row));
}

void TCVNRowSet::InsertTemporaryRow(int AIndex, TCVNRowSetRow* ARow)
{
    if (ARow == nullptr)
        return;
    // Put at the wished position of the active sort alone, without a number and without a copy.
    // The caller keeps ownership and must keep the row alive until it is taken out.
    ActiveSort()->FRows.Insert(AIndex, ARow);
    FTemporaryRows.push_back(ARow);
}

void TCVNRowSet::DeleteTemporaryRow(int AIndex)
{
    TCVNRowSetSort& sort = *ActiveSort();
    TCVNRowSetRow* row = sort.FRows[AIndex];
    const auto it = std::find(FTemporaryRows.begin(), FTemporaryRows.end(), row);
    if (it == FTemporaryRows.end())
        return; // a stored row is no temporary row to take out
    // The false matters when the ID sort is active: that list owns its rows and would free the
    // caller's row.
    sort.FRows.Delete(AIndex, false);
    FTemporaryRows.erase(it);
}

bool TCVNRowSet::IsTemporaryRow(const TCVNRowSetRow* ARow) const
{
    return std::find(FTemporaryRows.begin(), FTemporaryRows.end(), ARow) != FTemporaryRows.end();
}

void TCVNRowSet::ReleaseTemporaryRows()
{
    if (FTemporaryRows.empty() || !FSorts)
        return;
    // All sorts are searched, since another one may have become active after the rows were put in.
    // Going backwards keeps the remaining indexes valid while rows are removed.
    for (int s = 0; s < FSorts->Count(); ++s) {
        TCVNObjectList<TCVNRowSetRow>& rows = FSorts->GetSort(s)->FRows;
        for (int i = rows.Count() - 1; i >= 0; --i)
            if (IsTemporaryRow(rows[i]))
                rows.Delete(i, false);
    }
    FTemporaryRows.clear();
}

TCVNRowSetRow* TCVNRowSet::GetRowByID(int32_t ARowID)
{
    // Stored rows have numbers from 1 up; 0 stands for a row that is in no row set.
    if (ARowID <= 0)
        return nullptr;
    TCVNRowSetRow& pattern = PatternRow();
    pattern.SetID(ARowID);
    if (!FRowIDSort->Find(pattern, false))
        return nullptr;
    return FRowIDSort->GetRow(FRowIDSort->FindIndex());
}

int32_t TCVNRowSet::GetRowNoForID(int32_t ARowID)
{
    TCVNRowSetRow* row = GetRowByID(ARowID);
    // Row positions count from 1 in the active order, so 0 is free to mean not found.
    return row != nullptr ? ActiveSort()->PositionOf(row) + 1 : 0;
}

TCVNRowSetSort* TCVNRowSet::BeginSort()
{
    ReleaseTemporaryRows();
    // There is at most one user sort here: the second entry is made once and reused by later
    // calls.
    TCVNRowSetSort* sort =
        FSorts->Count() < 2 ? FSorts->Add(std::make_unique<TCVNRowSetSort>(this, false)) : FSorts->GetSort(1);
    // Entered once however often BeginSort is called, so the single EndUpdate in EndSort closes
    // it. Meanwhile the settings and columns change without sorting; the old columns are dropped
    // and the caller adds the new ones.
    if (!sort->Updating())
        sort->BeginUpdate();
    sort->SetCaseInsensitive(false);
    sort->SetLocaleInsensitive(false);
    sort->Columns().Clear();
    return sort;
}

void TCVNRowSet::EndSort()
{
    // Without an earlier BeginSort there is no second sort to finish.
    if (FSorts->Count() < 2)
        return;
    TCVNRowSetSort* sort = FSorts->GetSort(1);
    if (sort->Updating())
        sort->EndUpdate();
    else
        sort->Sort();
    // Made active only after it has been sorted, so readers do not see a half-built order.
    FSorts->SetActiveIndex(1);
}

void TCVNRowSet::ClearSort()
{
    ReleaseTemporaryRows();
    // Removes sorts from the end and stops at the first, which owns the rows; the rows then show
    // in number order.
    while (FSorts->Count() > 1)
        FSorts->Delete(FSorts->Count() - 1);
    FSorts->SetActiveIndex(0);
}

void TCVNRowSet::SortRows()
{
    // Starts at 1: the ID sort depends on row numbers alone, and these do not change when values
    // do.
    for (int i = 1; i < FSorts->Count(); ++i)
        FSorts->GetSort(i)->Resort();
}

int32_t TCVNRowSet::FindRow(const TCVNRowSetColumns& AColumns, const TCVNRowSetRow& ARow, bool ANearestMatch,
                            bool ACaseInsensitive, bool ALocaleInsensitive, bool APartialMatch)
{
    TCVNRowSetSort& sort = *ActiveSort();
    // The active sort can be searched by halving only if it is ordered by just these columns and
    // case options.
    if (sort.Columns().SameColumns(AColumns) && sort.CaseInsensitive() == ACaseInsensitive &&
        sort.LocaleInsensitive() == ALocaleInsensitive) {
        if (sort.Find(ARow, APartialMatch))
            return sort.FindIndex() + 1;
        if (!ANearestMatch || sort.FindIndex() >= sort.Count())
            return 0;
        // The sign tells a nearest match from an exact one. Searching 10, 20, 30 for 25 stops at
        // index 2 and gives -3; an exact 20 gives 2. Past the last row the answer is 0, as there
        // is no next row to point at.
        return -(sort.FindIndex() + 1);
    }
    if (ANearestMatch)
        throw Exception(FormatMessageParams(u"You can only search for nearest matches in the \"%s\" dataset when "
                                            u"searching on columns that match the current sort order",
                                            {FName}));
    // Without a fitting order each row is compared in turn, and the first match in the active
    // order wins. Only equality is asked for, so sort directions play no part.
    for (int i = 0; i < sort.Count(); ++i) {
        const TCVNRowSetRow& row = *sort.GetRow(i);
        bool equal = true;
        for (int c = 0; c < AColumns.Count() && equal; ++c) {
            const TCVNRowSetColumn& column = *AColumns.GetColumn(c);
            equal = CompareColumnValues(row.ValueRef(column.Index()), ARow.ValueRef(column.Index()),
                                        column.DataType(), ACaseInsensitive, ALocaleInsensitive, APartialMatch) == 0;
        }
        if (equal)
            return i + 1;
    }
    return 0;
}

void TCVNRowSet::Initialize() { PatternRow(); }

void TCVNRowSet::Reset()
{
    // The columns and the last row number are kept, so rows added later do not take up the numbers
    // of the old ones.
    Empty();
    ClearSort();
    FRowIDRow.reset();
}

void TCVNRowSet::Empty()
{
    ReleaseTemporaryRows();
    // Goes backwards so that the other sorts drop their references before the ID sort frees the
    // rows. Nothing is recorded, so a rollback does not bring these rows back.
    for (int i = FSorts->Count() - 1; i >= 0; --i)
        FSorts->GetSort(i)->FRows.Clear();
}

void TCVNRowSet::LoadColumnsFromDataSet(TDataSet& ADataSet)
{
    // The rows hold values for the old columns, so they go before the columns change.
    Empty();
    FColumns->BeginUpdate();
    try {
        FColumns->Clear();
        for (int i = 0; i < ADataSet.FieldCount(); ++i) {
            const TField& field = ADataSet.Fields()[i];
            const TFieldType type = field.DataType();
            // -1 marks a length or scale that does not apply. For the BCD types the field's size
            // is its number of decimals.
            const int32_t length = IsColumnStringFieldType(type) ? field.Size() : -1;
            const int32_t scale = type == ftBCD || type == ftFMTBcd ? field.Size() : -1;
            FColumns->Add(std::make_unique<TCVNRowSetColumn>(field.FieldName(), FieldTypeToColumnType(type, false),
                                                             length, scale));
        }
    } catch (...) {
        FColumns->EndUpdate();
        throw;
    }
    FColumns->EndUpdate();
}

void TCVNRowSet::LoadRowsFromDataSet(TDataSet& ADataSet, const TCVNColumnParameterNames& AColumnParameterNames,
                                     bool ALocalizeDateTimes)
{
    // The rows are added to those already present; a caller that wants a replacement calls Empty
    // first. They are not recorded in a transaction.
    ADataSet.First();
    while (!ADataSet.Eof()) {
        // Numbers follow the dataset's order, so the ID sort shows the rows as they were read.
        std::unique_ptr<TCVNRowSetRow> row = CreateNewRow(NextRowID());
        row->LoadFromDataSet(ADataSet, AColumnParameterNames, ALocalizeDateTimes);
        InsertRow(std::move(row));
        ADataSet.Next();
    }
}

void TCVNRowSet::LoadRowColumnFromDataSet(TDataSet& ADataSet, std::u16string_view AColumnName, TCVNStream& ARowStream)
{
    String contentType;
    TBytes bytes;
    GetBlobValue(ADataSet, AColumnName, contentType, bytes);
    // Cut to nothing first, so that an empty value does not leave the previous content in place.
    // The position ends behind the data.
    ARowStream.SetSize(0);
    ARowStream.SetPosition(0);
    if (!bytes.empty())
        ARowStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

String TCVNRowSet::GetRows()
{
    TCVNJSONWriter ownWriter(dtfRaw, 3, false);
    // The schema's writer is shared by its row sets and by GetCommitTransaction, so no two outputs
    // can be built at once. Initialize starts a new text.
    TCVNJSONWriter& writer = FSchema != nullptr ? FSchema->Writer() : ownWriter;
    writer.Initialize();
    writer.BeginObject();
    writer.ArrayProperty(u"Rows");
    writer.BeginArray();
    // Goes through the active sort, so the output follows the order the user sees, temporary rows
    // included.
    for (int i = 0; i < Count(); ++i) {
        if (i > 0)
            writer.Separator();
        GetRow(i)->SaveToJSON(writer);
    }
    writer.EndArray();
    writer.EndObject();
    return writer.Output();
}

void TCVNRowSet::ReadRow(TCVNJSONReader& AReader)
{
    // A fresh number is taken in advance, as the row may come without one. If it goes unused, a
    // gap in the numbers is harmless.
    const int32_t number = NextRowID();
    std::unique_ptr<TCVNRowSetRow> row = CreateNewRow(number);
    row->LoadFromJSON(AReader, true);
    // The row keeps the number it comes with when that number is free, and later numbers follow it; a number in use
    // (or none) gives the row the fresh one, so that numbers stay unique.
    if (row->ID() != number) {
        // With no rows yet, a row arriving as 7 keeps 7 and the next fresh number is 8. A second
        // row arriving as 7 gets that 8.
        if (!IsRowNumber(row->ID()) || GetRowByID(row->ID()) != nullptr)
            row->SetID(number);
        else if (row->ID() > FLastRowID)
            FLastRowID = row->ID();
    }
    InsertRow(std::move(row));
}

void TCVNRowSet::LoadRows(std::u16string_view ARowData)
{
    TCVNJSONReader ownReader(dtfRaw);
    TCVNJSONReader& reader = FSchema != nullptr ? FSchema->Reader() : ownReader;
    // Expects an object with the single array "Rows". Rows are added one by one, so those read
    // before a syntax error stay in the row set.
    reader.Initialize(String(ARowData));
    reader.BeginObject();
    reader.ReadPropertyName(u"Rows");
    reader.BeginArray();
    if (!reader.EndOfArray())
        do {
            ReadRow(reader);
        } while (reader.MoreArrayElements());
    reader.EndArray();
    reader.EndObject();
}

void TCVNRowSet::LoadRowColumn(TCVNRowSetRow& ARow, int AIndex, TCVNStream& AStream)
{
    // Without a handler or a query the stream is left untouched, and GetStream then takes the
    // value as empty.
    const String& query = ARow.GetLoadParameters(AIndex);
    if (!FOnLoadRowColumn || query.empty())
        return;
    // One parameter object is reused for every load, so the handler must copy what it wants to
    // keep.
    FLoadRowColumnParameters->SetEncodedText(query);
    FOnLoadRowColumn(FSchema != nullptr ? FSchema->Name() : String(), *this, ARow.GetName(AIndex), AStream,
                     *FLoadRowColumnParameters);
}

void TCVNRowSet::ForEachRow(const std::function<void(TCVNRowSetRow&)>& AAction)
{
    // Reaches every row that has slots for this row set's columns: the stored, the pattern, the
    // temporary and those kept in recorded operations. A row left out would read its values from
    // the wrong columns after a column change.
    for (int i = 0; i < FRowIDSort->Count(); ++i)
        AAction(*FRowIDSort->GetRow(i));
    if (FRowIDRow)
        AAction(*FRowIDRow);
    for (TCVNRowSetRow* row : FTemporaryRows)
        AAction(*row);
    if (FSchema != nullptr)
        FSchema->ForEachOperationRow(this, AAction);
}

void TCVNRowSet::ColumnInserted(int AIndex)
{
    ForEachRow([AIndex](TCVNRowSetRow& ARow) { ARow.ColumnInserted(AIndex); });
}

void TCVNRowSet::ColumnDeleting(TCVNRowSetColumn* AColumn, int AIndex)
{
    // No sort may keep a column that is going.
    for (int i = 0; i < FSorts->Count(); ++i)
        while (FSorts->GetSort(i)->Columns().Remove(AColumn)) {
        }
    // The slots go last. Dropping the column from a sort can sort again at once by the remaining
    // columns, whose indexes still fit the old slots at that moment.
    ForEachRow([AIndex](TCVNRowSetRow& ARow) { ARow.ColumnDeleted(AIndex); });
}

bool TCVNRowSet::ReleaseTransactionUse()
{
    // True when the last operation is gone and the row set was removed meanwhile; the caller then
    // has to free it.
    --FTransactionUseCount;
    return FTransactionUseCount <= 0 && FFreeAfterTransaction;
}

// ---- TCVNRowSetOperation --------------------------------------------------------------------------------------------

TCVNRowSetOperation::TCVNRowSetOperation(TCVNRowSet* ARowSet, TCVNRowSetOperationType AOperationType,
                                         const TCVNRowSetRow* ABeforeRow, const TCVNRowSetRow* AAfterRow)
    : FRowSet(ARowSet), FOperationType(AOperationType)
{
    // The copies keep their row numbers, because these are how an undo finds the stored row.
    if (ABeforeRow != nullptr) {
        FBeforeRow = ARowSet->CreateNewRow();
        FBeforeRow->Assign(*ABeforeRow, true);
    }
    if (AAfterRow != nullptr) {
        FAfterRow = ARowSet->CreateNewRow();
        FAfterRow->Assign(*AAfterRow, true);
    }
    // Counted last: if a copy throws, the destructor does not run, and nothing has to be taken
    // back.
    ARowSet->AddTransactionUse();
}

TCVNRowSetOperation::~TCVNRowSetOperation()
{
    // The rows refer to the row set, so they are freed before it may be. After FreeRemovedRowSet,
    // FRowSet points to nothing.
    FBeforeRow.reset();
    FAfterRow.reset();
    if (FRowSet->ReleaseTransactionUse())
        if (TCVNSchema* schema = FRowSet->Schema())
            schema->FreeRemovedRowSet(FRowSet);
}

void TCVNRowSetOperation::Save(TCVNJSONWriter& AWriter) const
{
    AWriter.BeginObject();
    AWriter.StringProperty(u"DataSet", FRowSet->Name());
    AWriter.IntegerProperty(u"RowSet", FRowSet->ID());
    AWriter.IntegerProperty(u"Operation", FOperationType);
    // Both names are always written: an insert has null as its BeforeRow and a delete null as its
    // AfterRow.
    for (const auto& [name, row] : {std::pair<std::u16string_view, const TCVNRowSetRow*>{u"BeforeRow", FBeforeRow.get()},
                                    {u"AfterRow", FAfterRow.get()}}) {
        if (row == nullptr) {
            AWriter.NullProperty(name);
        } else {
            AWriter.ObjectProperty(name);
            row->SaveToJSON(AWriter);
        }
    }
    AWriter.EndObject();
}

// ---- TCVNTransaction ------------------------------------------------------------------------------------------------

TCVNTransaction::TCVNTransaction(TCVNSchema* ASchema) : FSchema(ASchema) {}

TCVNTransaction::~TCVNTransaction() = default;

TCVNRowSetOperation* TCVNTransaction::Add(std::unique_ptr<TCVNRowSetOperation> AOperation)
{
    return FOperations.Add(std::move(AOperation));
}

void TCVNTransaction::Save(TCVNJSONWriter& AWriter) const
{
    AWriter.BeginObject();
    AWriter.ArrayProperty(u"Operations");
    AWriter.BeginArray();
    // The operations stand in the order they were recorded, so the receiver can apply them one
    // after another.
    for (int i = 0; i < FOperations.Count(); ++i) {
        if (i > 0)
            AWriter.Separator();
        FOperations[i]->Save(AWriter);
    }
    AWriter.EndArray();
    AWriter.EndObject();
}

// ---- TCVNSchema -----------------------------------------------------------------------------------------------------

TCVNSchema::TCVNSchema(std::u16string_view AName)
    : FName(AName), FReader(std::make_unique<TCVNJSONReader>(dtfRaw)),
      FWriter(std::make_unique<TCVNJSONWriter>(dtfRaw, 3, false))
{
}

TCVNSchema::~TCVNSchema()
{
    // The operations pin their row sets: they go first (freeing removed row sets with the last of them).
    FTransactions.Clear();
    FRowSets.Clear();
    FRemovedRowSets.Clear();
}

TCVNTransaction* TCVNSchema::ActiveTransaction() const
{
    // The level is the index of the innermost transaction: -1 for none, 0 for the outermost, 1 for
    // one nested in it.
    return FTransactionLevel >= 0 && FTransactionLevel < FTransactions.Count() ? FTransactions[FTransactionLevel]
                                                                               : nullptr;
}

TCVNTransaction* TCVNSchema::ParentTransaction() const
{
    return FTransactionLevel >= 1 && FTransactionLevel - 1 < FTransactions.Count()
               ? FTransactions[FTransactionLevel - 1]
               : nullptr;
}

TCVNRowSet* TCVNSchema::NewRowSet(std::u16string_view AName)
{
    // As with row numbers, a look-up is needed only after the counter has wrapped once.
    do {
        if (FLastRowSetID >= MaxRowSetNumber) {
            FLastRowSetID = 0;
            FRowSetIDWrapped = true;
        }
        ++FLastRowSetID;
    } while (FRowSetIDWrapped && GetRowSetByID(FLastRowSetID) != nullptr);
    TCVNRowSet* rowSet = FRowSets.Add(std::make_unique<TCVNRowSet>(this, FLastRowSetID, AName));
    rowSet->Initialize();
    return rowSet;
}

TCVNRowSet* TCVNSchema::GetRowSetByID(int32_t AID) const
{
    // Removed row sets that only recorded operations still hold are not found here.
    for (TCVNRowSet* rowSet : FRowSets)
        if (rowSet->ID() == AID)
            return rowSet;
    return nullptr;
}

void TCVNSchema::RemoveRowSet(TCVNRowSet* ARowSet)
{
    const int index = FRowSets.IndexOf(ARowSet);
    if (index < 0)
        return;
    // Recorded operations still point to the row set, so it is parked instead of freed: Extract
    // moves the ownership without deleting, and the last operation frees it.
    if (ARowSet->TransactionUseCount() > 0) {
        ARowSet->FFreeAfterTransaction = true;
        FRemovedRowSets.Add(FRowSets.Extract(index));
    } else {
        FRowSets.Delete(index);
    }
}

void TCVNSchema::FreeRemovedRowSet(TCVNRowSet* ARowSet) { FRemovedRowSets.Remove(ARowSet); }

void TCVNSchema::RecordOperation(std::unique_ptr<TCVNRowSetOperation> AOperation)
{
    // With no transaction active the operation is simply freed on return.
    if (TCVNTransaction* transaction = ActiveTransaction())
        transaction->Add(std::move(AOperation));
}

void TCVNSchema::ForEachOperationRow(const TCVNRowSet* ARowSet, const std::function<void(TCVNRowSetRow&)>& AAction)
{
    // All levels are searched, since an outer transaction may hold rows of the same row set.
    for (TCVNTransaction* transaction : FTransactions)
        for (int i = 0; i < transaction->Count(); ++i) {
            TCVNRowSetOperation& operation = *transaction->GetOperation(i);
            if (operation.RowSet() != ARowSet)
                continue;
            if (operation.BeforeRow() != nullptr)
                AAction(*operation.BeforeRow());
            if (operation.AfterRow() != nullptr)
                AAction(*operation.AfterRow());
        }
}

void TCVNSchema::StartTransaction()
{
    FTransactions.Add(std::make_unique<TCVNTransaction>(this));
    ++FTransactionLevel;
    FInTransaction = true;
}

void TCVNSchema::EndTransaction()
{
    // Freeing the transaction frees the operations it still owns.
    FTransactions.Delete(FTransactions.Count() - 1);
    --FTransactionLevel;
    if (FTransactionLevel < 0)
        FInTransaction = false;
}

void TCVNSchema::Commit()
{
    TCVNTransaction* transaction = ActiveTransaction();
    if (transaction == nullptr)
        throw Exception(u"No transaction is active");
    // A nested commit hands its operations to the parent, which can still roll them back. The
    // outermost commit has no parent and just lets them go, so GetCommitTransaction has to be
    // called before it.
    if (TCVNTransaction* parent = ParentTransaction())
        parent->AddOperations(*transaction);
    EndTransaction();
}

void TCVNSchema::Undo(TCVNRowSetOperation& AOperation)
{
    TCVNRowSet& rowSet = *AOperation.RowSet();
    switch (AOperation.OperationType()) {
    case otInsert:
        // The second argument is false throughout: a row that is no longer there leaves nothing to
        // undo and is no error.
        rowSet.DeleteRow(*AOperation.AfterRow(), false);
        break;
    case otUpdate:
        // The rows swap roles. If row 5 went from "A" to "B", AfterRow finds row 5 and BeforeRow
        // puts "A" back.
        rowSet.UpdateRow(*AOperation.AfterRow(), *AOperation.BeforeRow(), false);
        break;
    case otDelete:
        rowSet.RestoreRow(*AOperation.BeforeRow());
        break;
    default:
        break;
    }
}

void TCVNSchema::Rollback()
{
    TCVNTransaction* transaction = ActiveTransaction();
    if (transaction == nullptr)
        throw Exception(u"No transaction is active");
    // Marks the time of the undo, whose changes run through the same row set methods as ordinary
    // ones. It is cleared on a failure as well; the transaction then stays active.
    FRollingBack = true;
    try {
        // Newest first: for a row that was inserted and then updated, the update is undone while
        // the row still exists, and then the row is deleted.
        for (int i = transaction->Count() - 1; i >= 0; --i)
            Undo(*transaction->GetOperation(i));
    } catch (...) {
        FRollingBack = false;
        throw;
    }
    FRollingBack = false;
    EndTransaction();
}

String TCVNSchema::GetCommitTransaction()
{
    // Only the outermost transaction is sent. Inside a nested one, or with none active, the text
    // is empty, because the changes are not final yet.
    if (FTransactionLevel != 0)
        return {};
    FWriter->Initialize();
    ActiveTransaction()->Save(*FWriter);
    return FWriter->Output();
}

void TCVNSchema::UpdateTransactionRows(std::u16string_view AValue)
{
    if (AValue.empty())
        return;
    TCVNJSONReader& reader = *FReader;
    reader.Initialize(String(AValue));
    // Row sets are collected, each once, and sorted at the end, so a hundred changed rows cost one
    // sort and not a hundred.
    std::vector<TCVNRowSet*> changed;
    reader.BeginObject();
    reader.ReadPropertyName(u"Rows");
    reader.BeginArray();
    if (!reader.EndOfArray())
        do {
            reader.BeginObject();
            // The three names must come in this order, because the row has to be known before its
            // values can be read into it.
            reader.ReadPropertyName(u"RowSet");
            const int64_t rowSetID = reader.ReadInteger();
            reader.ErrorIfNotMoreProperties();
            reader.ReadPropertyName(RowIDPropertyName);
            const int64_t rowID = reader.ReadInteger();
            reader.ErrorIfNotMoreProperties();
            reader.ReadPropertyName(u"Row");
            // The range is checked on 64 bits before the cast; a number too large for int32_t
            // could otherwise come out as that of another row set.
            TCVNRowSet* rowSet = IsRowNumber(rowSetID) ? GetRowSetByID(static_cast<int32_t>(rowSetID)) : nullptr;
            TCVNRowSetRow* row =
                rowSet != nullptr && IsRowNumber(rowID) ? rowSet->GetRowByID(static_cast<int32_t>(rowID)) : nullptr;
            if (row != nullptr) {
                // The row's values only: its number is the key of the ID sort.
                row->LoadFromJSON(reader, false);
                if (std::find(changed.begin(), changed.end(), rowSet) == changed.end())
                    changed.push_back(rowSet);
            } else {
                // A row set or row that has gone meanwhile is no error, but its values must be
                // read past to reach the next element.
                reader.SkipPropertyValue();
            }
            reader.EndObject();
        } while (reader.MoreArrayElements());
    reader.EndArray();
    reader.EndObject();
    // Until this runs the other sorts may be out of order. The look-ups above are not affected,
    // since they use the ID sort.
    for (TCVNRowSet* rowSet : changed)
        rowSet->SortRows();
}
