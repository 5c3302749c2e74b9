// Fuzz target: a source loaded from arbitrary text, tokenized, then edited at random inside transactions. Nothing
// may crash; tokens stay in order inside their lines and cover every character above 32; after every edit the
// tokens equal those of a fresh load of the same text; and, for text without control characters (which a line end
// trims away), undoing everything gives the loaded text back and redoing everything the edited text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/cvnstring.h"
#include "tests/language/languagetest.h"

namespace {

class TReader {
public:
    TReader(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    bool Empty() const { return FPosition >= FSize; }
    uint8_t Byte() { return FPosition < FSize ? FData[FPosition++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    // Up to ALength bytes as text: UTF-8, or UTF-16LE code units when AUnits (which reaches code 0 and lone
    // surrogates).
    String Text(size_t ALength, bool AUnits)
    {
        ALength = std::min(ALength, FSize - std::min(FPosition, FSize));
        String text;
        if (AUnits) {
            for (size_t i = 0; i + 1 < ALength; i += 2)
                text.push_back(static_cast<char16_t>(FData[FPosition + i] | (FData[FPosition + i + 1] << 8)));
        } else {
            text = UTF8ToString(std::string_view(reinterpret_cast<const char*>(FData + FPosition), ALength));
        }
        FPosition += ALength;
        return text;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
};

void Check(bool ACondition)
{
    if (!ACondition)
        std::abort();
}

bool HasControlChars(std::u16string_view AText)
{
    for (char16_t c : AText)
        if (c < 32 && c != u'\r' && c != u'\n')
            return true;
    return false;
}

void CheckTokens(const TCVNSource& ASource)
{
    for (int32_t i = 0; i < ASource.Lines()->Count(); ++i) {
        const TCVNSourceLine* line = ASource.Lines()->GetLine(i);
        const String& text = line->Text();
        const size_t zero = text.find(u'\0');
        const int32_t scanned = zero == String::npos ? line->Length() : static_cast<int32_t>(zero);
        int32_t next = 1;
        for (int32_t t = 0; t < line->Tokens()->Count(); ++t) {
            const TCVNSourceToken* token = line->Tokens()->GetToken(t);
            Check(token->Length() >= 1 && token->FromColumn() >= next && token->ToColumn() <= scanned);
            for (int32_t c = next; c < token->FromColumn(); ++c)
                Check(text[static_cast<size_t>(c - 1)] <= 32);
            next = token->ToColumn() + 1;
        }
        for (int32_t c = next; c <= scanned; ++c)
            Check(text[static_cast<size_t>(c - 1)] <= 32);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TReader reader(AData, ASize);
    const uint8_t flags = reader.Byte();
    const String initial = reader.Text(reader.Word() % 4096, (flags & 1) != 0);
    bool exact = !HasControlChars(initial);
    langtest::TTestSource source;
    source.SetText(initial);
    CheckTokens(source);
    const String loaded = source.Lines()->Text();

    int transactions = 0;
    for (int step = 0; step < 32 && !reader.Empty() && source.Lines()->Count() > 0; ++step) {
        const uint8_t op = reader.Byte();
        const int32_t count = source.Lines()->Count();
        const int32_t line = reader.Byte() % count + 1;
        const int32_t column = reader.Byte() % (source.Lines()->GetLine(line - 1)->LastColumn() + 2) + 1;
        source.BeginTransaction();
        ++transactions;
        if (op % 2 == 0) {
            const String text = reader.Text(reader.Byte() % 16, (op & 2) != 0);
            exact = exact && !HasControlChars(text);
            langtest::InsertAt(source, line, column, text);
        } else {
            const int32_t toLine = std::min(line + reader.Byte() % 3, count);
            const int32_t toColumn = reader.Byte() % (source.Lines()->GetLine(toLine - 1)->LastColumn() + 2) + 1;
            if (toLine == line && toColumn < column)
                langtest::DeleteRange(source, line, toColumn, toLine, column);
            else
                langtest::DeleteRange(source, line, column, toLine, toColumn);
        }
        source.MoveCursorTo(line, column, (op & 4) != 0, false, (op & 8) != 0);
        source.CompleteTransaction();
        CheckTokens(source);
        langtest::TTestSource fresh;
        fresh.SetText(source.Lines()->Text());
        Check(langtest::TextTokenDump(source) == langtest::TokenDump(fresh));
    }

    const String edited = source.Lines()->Text();
    for (int i = 0; i < transactions; ++i)
        source.Undo();
    if (exact)
        Check(source.Lines()->Text() == loaded);
    for (int i = 0; i < transactions; ++i)
        source.Redo();
    if (exact)
        Check(source.Lines()->Text() == edited);
    CheckTokens(source);
    return 0;
}
