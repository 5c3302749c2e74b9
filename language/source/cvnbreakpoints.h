// The breakpoints of a source: a list of line numbers sorted ascending, each with an enabled flag, that follows
// inserted and deleted lines and is saved as JSON or in an INI section. Binding a breakpoint to compiled code is
// the source's business: the list calls the source's breakpoint hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnobject.h"

class TCVNJSONReader;
class TCVNJSONWriter;
class TCVNSource;
class TCVNSourceBreakpoints;
class TIniFile;

class TCVNSourceBreakpoint : public TCVNObject {
public:
    TCVNSourceBreakpoint(TCVNSourceBreakpoints* ABreakpoints, int32_t ALine);

    TCVNSourceBreakpoints* Breakpoints() const { return FBreakpoints; }
    int32_t Line() const { return FLine; }
    bool Enabled() const { return FEnabled; }
    TCVNSource* Source() const;
    // Enabled, and the source's BreakpointValid hook accepts the line.
    bool Valid() const;

private:
    friend class TCVNSourceBreakpoints;

    TCVNSourceBreakpoints* FBreakpoints;
    int32_t FLine;
    bool FEnabled = true;
};

class TCVNSourceBreakpoints : public TCVNObject {
public:
    explicit TCVNSourceBreakpoints(TCVNSource* ASource);
    ~TCVNSourceBreakpoints() override;

    TCVNSource* Source() const { return FSource; }
    int32_t Count() const { return static_cast<int32_t>(FBreakpoints.size()); }
    TCVNSourceBreakpoint* GetBreakpoint(int32_t AIndex) const;
    TCVNSourceBreakpoint* Find(int32_t ALine) const;
    bool Exists(int32_t ALine) const { return Find(ALine) != nullptr; }

    // Adds an enabled breakpoint (or enables the one on the line); then SetBreakpoint, BreakpointsChanged and a
    // repaint of the line.
    TCVNSourceBreakpoint* Add(int32_t ALine);
    void Remove(int32_t ALine);
    // Raise ECVNApplicationException "There is no breakpoint set for the %s line" when the line has none.
    void Enable(int32_t ALine);
    void Disable(int32_t ALine);
    // Binds the whole list again: SetBreakpoint and EnableBreakpoint or DisableBreakpoint for each.
    void Update();
    void DisableAll();
    void Clear();

    // [{"UnitLine": n, "Enabled": b}, ...] in line order; loading adds to the list and reads the two properties in
    // this order only.
    void SaveToJSON(TCVNJSONWriter& AWriter) const;
    void LoadFromJSON(TCVNJSONReader& AReader);
    // One key a breakpoint: the line number, with "1" for enabled and "0" for disabled. Saving erases the section
    // first; loading skips keys that are no positive line number.
    void SaveToIniFile(TIniFile& AIniFile, std::u16string_view ASectionName) const;
    void LoadFromIniFile(const TIniFile& AIniFile, std::u16string_view ASectionName);

    // The source's line list changed. LineInserted: every breakpoint on AValue or after moves one line down.
    // LineDeleted (the zero-based index of the removed line object): breakpoints after AIndex move one line up and a
    // breakpoint on line AIndex is removed (ClearBreakpoint). A range delete removes the line objects after its first
    // line, so joining a line to the one above drops the breakpoint of the upper line and keeps that of the lower.
    void LineInserted(int32_t AValue);
    void LineDeleted(int32_t AIndex);
    // Some breakpoint lies on a line from AFromLine to AToLine, or the list is empty.
    bool AnyWithin(int32_t AFromLine, int32_t AToLine) const;
    // The lines of the first and last breakpoint, 0 for an empty list.
    void GetLineRange(int32_t& AFirst, int32_t& ALast) const;

private:
    // The index of the first breakpoint on ALine or after it.
    size_t LowerBound(int32_t ALine) const;
    void SetEnabled(int32_t ALine, bool AValue);
    // Stores the flag read for a breakpoint just loaded and calls its hook; removes it when that fails.
    void LoadedFlag(int32_t ALine, bool AEnabled);

    TCVNSource* FSource;
    std::vector<std::unique_ptr<TCVNSourceBreakpoint>> FBreakpoints; // sorted by line, at most one per line
};
