// Helpers of the language tests: a source with the Object Pascal lexer that records its breakpoint hooks and
// repaint reports, an Object Pascal source with a unit that records its reports, edits applied through
// transactions, and dumps of lines and tokens for comparisons.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/source/cvnlexer.h"
#include "language/source/cvnpascalsource.h"
#include "language/source/cvnsource.h"
#include "tests/cvntestutil.h"

namespace langtest {

// A new folder under the temporary directory, removed with everything in it at the end.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& APrefix = "cvnlang")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    ~TTempFolder() { cvntest::RemoveTree(FPath.string()); }
    std::filesystem::path operator/(const std::string& AName) const { return FPath / AName; }
    const std::filesystem::path& Path() const { return FPath; }
    String Str() const { return UTF8ToString(FPath.string()); }

private:
    std::filesystem::path FPath;
};

inline std::string ReadAll(const std::filesystem::path& AFile)
{
    std::ifstream in(AFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::filesystem::path& AFile, const std::string& ABytes)
{
    std::ofstream out(AFile, std::ios::binary | std::ios::trunc);
    out << ABytes;
}

class TTestSource : public TCVNSource {
public:
    explicit TTestSource(bool AWithLexer = true) : TCVNSource(nullptr)
    {
        if (AWithLexer)
            SetParser(&FLexer);
        Reset();
    }

    void SetBreakpoint(int32_t ALine) override { Hooks.push_back("set " + std::to_string(ALine)); }
    void ClearBreakpoint(int32_t ALine) override { Hooks.push_back("clear " + std::to_string(ALine)); }
    void EnableBreakpoint(int32_t ALine) override { Hooks.push_back("enable " + std::to_string(ALine)); }
    void DisableBreakpoint(int32_t ALine) override { Hooks.push_back("disable " + std::to_string(ALine)); }
    bool BreakpointValid(int32_t ALine) override { return ValidLines.count(ALine) > 0; }
    void BreakpointsChanged() override { ++BreakpointsChangedCount; }

    std::vector<std::string> Hooks;
    std::set<int32_t> ValidLines;
    int BreakpointsChangedCount = 0;

private:
    TCVNObjectPascalParser FLexer;
};

// A unit (and file) for an Object Pascal source: the lexer, a tab size, a name, and the reports it receives.
class TTestUnit : public ICVNSourceFile, public ICVNSourceUnit {
public:
    int32_t GetSourceTabSize() const override { return TabSize; }
    void SourceChanged(TCVNSourceRange*) override { ++Changes; }
    TCVNSourceParser* GetSourceParser() override { return &Lexer; }
    String GetFileTypeName() override { return FileTypeName; }
    String GetName() override { return Name; }
    // "line:column text".
    void ReportError(const String& AText, int32_t ALine, int32_t AColumn) override
    {
        Errors.push_back(std::to_string(ALine) + ":" + std::to_string(AColumn) + " " + StringToUTF8(AText));
    }
    bool SetBreakpoint(int32_t ALine) override { return Hook("set", ALine); }
    bool ClearBreakpoint(int32_t ALine) override { return Hook("clear", ALine); }
    bool EnableBreakpoint(int32_t ALine) override { return Hook("enable", ALine); }
    bool DisableBreakpoint(int32_t ALine) override { return Hook("disable", ALine); }
    bool BreakpointValid(int32_t) override { return true; }
    void BreakpointsChanged() override { Hooks.push_back("changed"); }
    bool HasDesignerFile() override { return !DesignerClassName.empty(); }
    String GetDesignerInstanceClassName() override { return DesignerClassName; }
    String GetDesignerInstanceCreateMethodName() override { return DesignerCreateMethodName; }

    int32_t TabSize = 2;
    String FileTypeName = u"unit";
    String Name = u"Unit1";
    String DesignerClassName;
    String DesignerCreateMethodName;
    std::vector<std::string> Errors;
    std::vector<std::string> Hooks;
    int Changes = 0;

private:
    bool Hook(const char* AName, int32_t ALine)
    {
        Hooks.push_back(std::string(AName) + " " + std::to_string(ALine));
        return true;
    }

    TCVNObjectPascalParser Lexer;
};

// An Object Pascal source owned by a test unit.
struct TPascalFixture {
    explicit TPascalFixture(std::u16string_view AText = {}, int32_t ATabSize = 2)
    {
        Unit.TabSize = ATabSize;
        Source.Reset();
        Source.SetText(AText);
    }
    String Text() { return Source.GetText(); }

    TTestUnit Unit;
    TCVNObjectPascalSource Source{&Unit, &Unit};
};

// Lines joined by CR LF, the last one followed by CR LF as well.
inline String JoinLines(std::initializer_list<std::u16string_view> ALines)
{
    String text;
    for (std::u16string_view line : ALines) {
        text += line;
        text += u"\r\n";
    }
    return text;
}

inline std::vector<String> LineTexts(const TCVNSource& ASource)
{
    std::vector<String> texts;
    for (int32_t i = 0; i < ASource.Lines()->Count(); ++i)
        texts.push_back(ASource.Lines()->GetLine(i)->Text());
    return texts;
}

// Every line's tokens (type, symbol type, columns, terminated flag, text) and end type, one text per line.
inline std::vector<std::string> TokenDump(const TCVNSource& ASource)
{
    std::vector<std::string> dump;
    for (int32_t i = 0; i < ASource.Lines()->Count(); ++i) {
        const TCVNSourceLine* line = ASource.Lines()->GetLine(i);
        std::string text;
        for (int32_t t = 0; t < line->Tokens()->Count(); ++t) {
            const TCVNSourceToken* token = line->Tokens()->GetToken(t);
            text += std::to_string(token->TokenType()) + "/" + std::to_string(token->SymbolType()) + "@" +
                    std::to_string(token->FromColumn()) + "+" + std::to_string(token->Length()) +
                    (token->Terminated() ? "" : "!") + "[" + StringToUTF8(token->Text()) + "] ";
        }
        text += "end " + std::to_string(line->EndTokenType());
        dump.push_back(text);
    }
    return dump;
}

// TokenDump as a load of the source's text gives it back: a last line that is empty and has no line break after it
// has no place in a text, so it is left out.
inline std::vector<std::string> TextTokenDump(const TCVNSource& ASource)
{
    std::vector<std::string> dump = TokenDump(ASource);
    const int32_t count = ASource.Lines()->Count();
    if (count > 0 && ASource.Lines()->GetLine(count - 1)->Length() == 0 &&
        !ASource.Lines()->GetLine(count - 1)->EndNewLine())
        dump.pop_back();
    return dump;
}

// Applies one edit inside the active transaction (which must exist). For an insert, the range is collapsed at
// (ALine, AColumn); for a delete it runs to (AToLine, AToColumn).
inline TCVNSourceEdit* ApplyEdit(TCVNSource& ASource, TCVNSourceEditType AType, int32_t ALine, int32_t AColumn,
                                 int32_t AToLine, int32_t AToColumn, std::u16string_view AText = {})
{
    TCVNSourceEdit* edit = ASource.ActiveTransaction()->NewEdit(AType);
    edit->Range()->FromPosition()->MoveTo(ALine, AColumn);
    edit->Range()->ToPosition()->MoveTo(AToLine, AToColumn);
    edit->SetText(String(AText));
    edit->Apply();
    return edit;
}

inline TCVNSourceEdit* InsertAt(TCVNSource& ASource, int32_t ALine, int32_t AColumn, std::u16string_view AText)
{
    return ApplyEdit(ASource, etInsertText, ALine, AColumn, ALine, AColumn, AText);
}

inline TCVNSourceEdit* DeleteRange(TCVNSource& ASource, int32_t ALine, int32_t AColumn, int32_t AToLine,
                                   int32_t AToColumn)
{
    return ApplyEdit(ASource, etDeleteText, ALine, AColumn, AToLine, AToColumn);
}

} // namespace langtest
