// The breakpoint list of a source.
#include "language/source/cvnbreakpoints.h"

#include <algorithm>
#include <climits>

#include "foundation/cvnjson.h"
#include "language/app/cvnappexception.h"
#include "language/source/cvnsource.h"
#include "platform/inifile.h"

TCVNSourceBreakpoint::TCVNSourceBreakpoint(TCVNSourceBreakpoints* ABreakpoints, int32_t ALine)
    : FBreakpoints(ABreakpoints), FLine(ALine)
{
}

TCVNSource* TCVNSourceBreakpoint::Source() const { return FBreakpoints->Source(); }

// The enabled flag is tested first, so the source is not asked about a disabled breakpoint.
bool TCVNSourceBreakpoint::Valid() const { return FEnabled && Source()->BreakpointValid(FLine); }

TCVNSourceBreakpoints::TCVNSourceBreakpoints(TCVNSource* ASource) : FSource(ASource) {}

TCVNSourceBreakpoints::~TCVNSourceBreakpoints() = default;

TCVNSourceBreakpoint* TCVNSourceBreakpoints::GetBreakpoint(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FBreakpoints[static_cast<size_t>(AIndex)].get();
}

size_t TCVNSourceBreakpoints::LowerBound(int32_t ALine) const
{
    return static_cast<size_t>(
        std::lower_bound(FBreakpoints.begin(), FBreakpoints.end(), ALine,
                         [](const std::unique_ptr<TCVNSourceBreakpoint>& ABreakpoint, int32_t AValue) {
                             return ABreakpoint->FLine < AValue;
                         }) -
        FBreakpoints.begin());
}

// The list keeps ownership of the result. The pointer survives insertions, since the vector moves
// the owning pointers and not the breakpoints, but not the removal of that breakpoint.
TCVNSourceBreakpoint* TCVNSourceBreakpoints::Find(int32_t ALine) const
{
    const size_t index = LowerBound(ALine);
    return index < FBreakpoints.size() && FBreakpoints[index]->FLine == ALine ? FBreakpoints[index].get() : nullptr;
}

TCVNSourceBreakpoint* TCVNSourceBreakpoints::Add(int32_t ALine)
{
    const size_t index = LowerBound(ALine);
    TCVNSourceBreakpoint* breakpoint;
    // A line holds at most one breakpoint: adding it again returns the existing one and turns it
    // on.
    if (index < FBreakpoints.size() && FBreakpoints[index]->FLine == ALine) {
        breakpoint = FBreakpoints[index].get();
        breakpoint->FEnabled = true;
    } else {
        // Inserting at the lower bound keeps the list sorted without a separate sort.
        breakpoint = FBreakpoints.insert(FBreakpoints.begin() + static_cast<ptrdiff_t>(index),
                                         std::make_unique<TCVNSourceBreakpoint>(this, ALine))
                         ->get();
    }
    // The list is already up to date when the source is told, so hooks that look at it see the new
    // breakpoint.
    FSource->SetBreakpoint(ALine);
    FSource->BreakpointsChanged();
    FSource->RepaintLine(ALine);
    return breakpoint;
}

void TCVNSourceBreakpoints::Remove(int32_t ALine)
{
    const size_t index = LowerBound(ALine);
    // Removing a line without a breakpoint does nothing and notifies nobody, unlike SetEnabled,
    // which raises.
    if (index >= FBreakpoints.size() || FBreakpoints[index]->FLine != ALine)
        return;
    // Out of the list first: the breakpoint is freed even when the hook raises.
    const std::unique_ptr<TCVNSourceBreakpoint> breakpoint = std::move(FBreakpoints[index]);
    FBreakpoints.erase(FBreakpoints.begin() + static_cast<ptrdiff_t>(index));
    FSource->ClearBreakpoint(ALine);
    FSource->BreakpointsChanged();
    FSource->RepaintLine(ALine);
}

void TCVNSourceBreakpoints::SetEnabled(int32_t ALine, bool AValue)
{
    TCVNSourceBreakpoint* breakpoint = Find(ALine);
    if (breakpoint == nullptr)
        throw ECVNApplicationException(
            CVN_APPERR_OTHER, FormatMessageParams(u"There is no breakpoint set for the %s line", {IntToStr(ALine)}));
    breakpoint->FEnabled = AValue;
    if (AValue)
        FSource->EnableBreakpoint(ALine);
    else
        FSource->DisableBreakpoint(ALine);
    FSource->BreakpointsChanged();
    FSource->RepaintLine(ALine);
}

void TCVNSourceBreakpoints::Enable(int32_t ALine) { SetEnabled(ALine, true); }

void TCVNSourceBreakpoints::Disable(int32_t ALine) { SetEnabled(ALine, false); }

// Sends the whole list to the source again, for when the source side has to be brought in line
// with it. The flags here stay as they are.
void TCVNSourceBreakpoints::Update()
{
    if (FBreakpoints.empty())
        return;
    for (const auto& breakpoint : FBreakpoints) {
        // Set comes before the enabled state, so the breakpoint exists on the source side when it
        // is switched on or off.
        FSource->SetBreakpoint(breakpoint->FLine);
        if (breakpoint->FEnabled)
            FSource->EnableBreakpoint(breakpoint->FLine);
        else
            FSource->DisableBreakpoint(breakpoint->FLine);
    }
    FSource->BreakpointsChanged();
    // As the list is sorted, the first and last entries bound all the lines to repaint, and one
    // call covers them.
    FSource->RepaintLines(FBreakpoints.front()->FLine, FBreakpoints.back()->FLine);
}

void TCVNSourceBreakpoints::DisableAll()
{
    if (FBreakpoints.empty())
        return;
    for (const auto& breakpoint : FBreakpoints) {
        breakpoint->FEnabled = false;
        FSource->DisableBreakpoint(breakpoint->FLine);
    }
    FSource->BreakpointsChanged();
    FSource->RepaintLines(FBreakpoints.front()->FLine, FBreakpoints.back()->FLine);
}

void TCVNSourceBreakpoints::Clear()
{
    if (FBreakpoints.empty())
        return;
    // Taken before the swap, because the empty list no longer knows which lines need repainting.
    const int32_t first = FBreakpoints.front()->FLine, last = FBreakpoints.back()->FLine;
    // The list is emptied even when a hook raises.
    std::vector<std::unique_ptr<TCVNSourceBreakpoint>> cleared;
    cleared.swap(FBreakpoints);
    for (const auto& breakpoint : cleared)
        FSource->ClearBreakpoint(breakpoint->FLine);
    FSource->BreakpointsChanged();
    FSource->RepaintLines(first, last);
}

void TCVNSourceBreakpoints::SaveToJSON(TCVNJSONWriter& AWriter) const
{
    AWriter.BeginArray();
    for (size_t i = 0; i < FBreakpoints.size(); ++i) {
        if (i > 0)
            AWriter.Separator();
        AWriter.BeginObject();
        // LoadFromJSON reads the two properties by name in this order, so the order here is part
        // of the format.
        AWriter.IntegerProperty(u"UnitLine", FBreakpoints[i]->FLine);
        AWriter.BooleanProperty(u"Enabled", FBreakpoints[i]->FEnabled);
        AWriter.EndObject();
    }
    AWriter.EndArray();
}

// Applies a loaded flag without the change and repaint calls of SetEnabled; the loaders make those
// once at the end. The line must already have been added, as the result of Find is used unchecked.
void TCVNSourceBreakpoints::LoadedFlag(int32_t ALine, bool AEnabled)
{
    TCVNSourceBreakpoint* breakpoint = Find(ALine);
    breakpoint->FEnabled = AEnabled;
    if (AEnabled)
        FSource->EnableBreakpoint(ALine);
    else
        FSource->DisableBreakpoint(ALine);
}

// Adds to the breakpoints already present and does not clear them. If a line occurs twice, the
// later flag wins.
void TCVNSourceBreakpoints::LoadFromJSON(TCVNJSONReader& AReader)
{
    int32_t first = 0, last = 0;
    AReader.BeginArray();
    if (!AReader.EndOfArray())
        do {
            AReader.BeginObject();
            AReader.ReadPropertyName(u"UnitLine");
            const int64_t value = AReader.ReadInteger();
            // A line number is positive and fits the line counter; anything else is a damaged list.
            if (value < 1 || value > INT32_MAX)
                throw ECVNApplicationException(
                    CVN_APPERR_OTHER, FormatMessageParams(u"Invalid breakpoint line %s", {IntToStr(value)}));
            const int32_t line = static_cast<int32_t>(value);
            // The line is added before its flag is read, and Add turns it on, so the flag has to
            // be applied afterwards.
            Add(line);
            try {
                AReader.ErrorIfNotMoreProperties();
                AReader.ReadPropertyName(u"Enabled");
                LoadedFlag(line, AReader.ReadBoolean());
            } catch (...) {
                // Takes back the entry whose flag could not be read or applied. Entries read
                // before it stay in the list.
                Remove(line);
                throw;
            }
            AReader.EndObject();
            // Zero means that no line has been seen yet, which is unambiguous since accepted lines
            // start at 1. Entries at 12 and 5 give first 5 and last 12, in whatever order they
            // come.
            first = first == 0 ? line : std::min(first, line);
            last = std::max(last, line);
        } while (AReader.MoreArrayElements());
    AReader.EndArray();
    FSource->BreakpointsChanged();
    FSource->RepaintLines(first, last);
}

void TCVNSourceBreakpoints::SaveToIniFile(TIniFile& AIniFile, std::u16string_view ASectionName) const
{
    // The keys are line numbers, so without erasing the section, lines whose breakpoint is gone
    // would come back on the next load.
    AIniFile.EraseSection(ASectionName);
    for (const auto& breakpoint : FBreakpoints)
        AIniFile.WriteBool(ASectionName, IntToStr(breakpoint->FLine), breakpoint->FEnabled);
}

void TCVNSourceBreakpoints::LoadFromIniFile(const TIniFile& AIniFile, std::u16string_view ASectionName)
{
    int32_t first = 0, last = 0;
    for (const String& key : AIniFile.ReadSection(ASectionName)) {
        // Only decimal digits name a line; 0 and anything that is no positive 32-bit number are skipped.
        if (key.empty() || key.size() > 10 ||
            !std::all_of(key.begin(), key.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            continue;
        // Ten digits is the length of INT32_MAX, 2147483647, and every ten-digit number fits in 64
        // bits. A key such as 3000000000 can thus be read in full and is then dropped by the range
        // test.
        int64_t value = 0;
        TryParseInteger(key, value);
        if (value < 1 || value > INT32_MAX)
            continue;
        const int32_t line = static_cast<int32_t>(value);
        // Keys such as 7 and 07 name the same line; they share one breakpoint, and the one read
        // last sets the flag.
        Add(line);
        try {
            LoadedFlag(line, AIniFile.ReadInteger(ASectionName, key, 0) != 0);
        } catch (...) {
            Remove(line);
            throw;
        }
        first = first == 0 ? line : std::min(first, line);
        last = std::max(last, line);
    }
    FSource->BreakpointsChanged();
    FSource->RepaintLines(first, last);
}

void TCVNSourceBreakpoints::LineInserted(int32_t AValue)
{
    // A breakpoint on the insertion line moves down with its text: with 3 and 7, inserting at 7
    // gives 3 and 8. All entries from there on move by one, so the order holds.
    for (auto it = FBreakpoints.begin() + static_cast<ptrdiff_t>(LowerBound(AValue)); it != FBreakpoints.end(); ++it)
        ++(*it)->FLine;
}

void TCVNSourceBreakpoints::LineDeleted(int32_t AIndex)
{
    for (size_t i = FBreakpoints.size(); i-- > 0;) {
        TCVNSourceBreakpoint* breakpoint = FBreakpoints[i].get();
        if (breakpoint->FLine > AIndex) {
            --breakpoint->FLine;
        } else if (breakpoint->FLine == AIndex) {
            // The breakpoint leaves the list before the hook runs but lives until the end of this
            // branch, so it is freed even if the hook raises.
            const std::unique_ptr<TCVNSourceBreakpoint> removed = std::move(FBreakpoints[i]);
            FBreakpoints.erase(FBreakpoints.begin() + static_cast<ptrdiff_t>(i));
            FSource->ClearBreakpoint(AIndex);
        } else {
            break;
        }
    }
}

bool TCVNSourceBreakpoints::AnyWithin(int32_t AFromLine, int32_t AToLine) const
{
    if (FBreakpoints.empty())
        return true;
    // The first breakpoint at or after AFromLine decides, both ends included. With 3 and 9, the
    // range 4 to 8 finds 9 and gives false, while 4 to 9 gives true.
    const size_t index = LowerBound(AFromLine);
    return index < FBreakpoints.size() && FBreakpoints[index]->FLine <= AToLine;
}

void TCVNSourceBreakpoints::GetLineRange(int32_t& AFirst, int32_t& ALast) const
{
    // An empty list gives 0 for both ends.
    AFirst = FBreakpoints.empty() ? 0 : FBreakpoints.front()->FLine;
    ALast = FBreakpoints.empty() ? 0 : FBreakpoints.back()->FLine;
}
