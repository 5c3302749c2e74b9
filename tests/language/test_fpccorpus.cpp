// Every Object Pascal file of the Free Pascal sources (Debian package fpc-source-3.2.2) loads and tokenizes: the
// dialect differs, so only invariants are checked: tokens stand in increasing, non-overlapping columns inside their
// line and hold the line's characters, every character above 32 before a code 0 is covered by a token, and the
// same text with mixed line ends loads into the same lines and tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/cvnstring.h"
#include "tests/language/languagetest.h"

using langtest::TTestSource;

namespace {

constexpr const char* CorpusRoot = "/usr/share/fpcsrc";

// UTF-8 when the bytes are valid UTF-8 (a byte-order mark dropped), else Windows-1252.
String DecodeFile(const std::filesystem::path& APath)
{
    std::ifstream file(APath, std::ios::binary);
    std::string bytes(std::filesystem::file_size(APath), '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string_view view(bytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix(3);
    if (std::all_of(view.begin(), view.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return String(view.begin(), view.end()); // most files: plain ASCII
    String text = UTF8ToString(view);
    if (StringToUTF8(text) != view)
        text = AnsiToString(view);
    return text;
}

// The first violated invariant of the loaded source, empty when there is none.
std::string CheckTokens(const TCVNSource& ASource)
{
    for (int32_t i = 0; i < ASource.Lines()->Count(); ++i) {
        const TCVNSourceLine* line = ASource.Lines()->GetLine(i);
        const String& text = line->Text();
        const int32_t length = line->Length();
        if (length > 0 && text.back() < 33)
            return "line " + std::to_string(i + 1) + " keeps a trailing blank";
        const size_t zero = text.find(u'\0');
        const int32_t scanned = zero == String::npos ? length : static_cast<int32_t>(zero);
        int32_t next = 1; // the first column no token has taken yet
        int32_t covered = 0;
        for (int32_t t = 0; t < line->Tokens()->Count(); ++t) {
            const TCVNSourceToken* token = line->Tokens()->GetToken(t);
            if (token->Length() < 1 || token->FromColumn() < next || token->ToColumn() > scanned)
                return "line " + std::to_string(i + 1) + " token " + std::to_string(t) + " out of place";
            if (token->Text() != std::u16string_view(text).substr(static_cast<size_t>(token->FromColumn() - 1),
                                                                  static_cast<size_t>(token->Length())))
                return "line " + std::to_string(i + 1) + " token " + std::to_string(t) + " text differs";
            for (int32_t c = next; c < token->FromColumn(); ++c)
                if (text[static_cast<size_t>(c - 1)] > 32)
                    return "line " + std::to_string(i + 1) + " column " + std::to_string(c) + " not covered";
            covered += token->Length();
            next = token->ToColumn() + 1;
        }
        for (int32_t c = next; c <= scanned; ++c)
            if (text[static_cast<size_t>(c - 1)] > 32)
                return "line " + std::to_string(i + 1) + " column " + std::to_string(c) + " not covered";
        if (covered > scanned)
            return "line " + std::to_string(i + 1) + " covered twice";
    }
    return {};
}

// Both sources hold the same lines and tokens. A last line that is empty and has no line break after it has no
// place in a text (a file that ends in blanks after its last line end gives one), so it is left out.
bool SameLinesAndTokens(const TCVNSource& A, const TCVNSource& B)
{
    auto significant = [](const TCVNSource& ASource) {
        const int32_t count = ASource.Lines()->Count();
        const TCVNSourceLine* last = count > 0 ? ASource.Lines()->GetLine(count - 1) : nullptr;
        return last != nullptr && last->Length() == 0 && !last->EndNewLine() ? count - 1 : count;
    };
    const int32_t count = significant(A);
    if (count != significant(B))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const TCVNSourceLine* a = A.Lines()->GetLine(i);
        const TCVNSourceLine* b = B.Lines()->GetLine(i);
        if (a->Text() != b->Text() || a->EndTokenType() != b->EndTokenType() ||
            a->Tokens()->Count() != b->Tokens()->Count())
            return false;
        for (int32_t t = 0; t < a->Tokens()->Count(); ++t) {
            const TCVNSourceToken* x = a->Tokens()->GetToken(t);
            const TCVNSourceToken* y = b->Tokens()->GetToken(t);
            if (x->TokenType() != y->TokenType() || x->SymbolType() != y->SymbolType() ||
                x->FromColumn() != y->FromColumn() || x->Length() != y->Length() ||
                x->Terminated() != y->Terminated())
                return false;
        }
    }
    return true;
}

// The text of the source with line ends taking turns among CR LF, LF and CR (a CR is never followed by an LF of
// the next line end, which would make the two one line end).
String WithMixedLineEnds(const TCVNSource& ASource)
{
    static const char16_t* const ends[] = {u"\n", u"\r", u"\r\n"};
    String text;
    const int32_t count = ASource.Lines()->Count();
    for (int32_t i = 0; i < count; ++i) {
        const TCVNSourceLine* line = ASource.Lines()->GetLine(i);
        text += line->Text();
        if (!line->EndNewLine())
            continue;
        std::u16string_view end = ends[i % 3];
        if (end == u"\r" && i + 1 < count && ASource.Lines()->GetLine(i + 1)->Length() == 0)
            end = u"\r\n";
        text += end;
    }
    return text;
}

} // namespace

TEST(CVNFPCCorpus, EveryFileLoadsAndTokenizes)
{
    ASSERT_TRUE(std::filesystem::is_directory(CorpusRoot))
        << CorpusRoot << " is missing: scripts/install-deps installs fpc-source-3.2.2";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusRoot)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".pas" || extension == ".pp" || extension == ".inc"))
            files.push_back(entry.path());
    }
    ASSERT_GT(files.size(), 9000u);

    std::atomic<size_t> nextFile{0};
    std::atomic<int64_t> lines{0}, tokens{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto work = [&] {
        // One source a thread, loaded again for each file: a load reuses the line objects and token arrays.
        TTestSource source, mixed;
        for (size_t i; (i = nextFile++) < files.size();) {
            const String text = DecodeFile(files[i]);
            source.SetText(text);
            std::string failure = CheckTokens(source);
            // Every sixth file again with mixed line ends: the same lines and tokens.
            if (failure.empty() && i % 6 == 0) {
                mixed.SetText(WithMixedLineEnds(source));
                if (!SameLinesAndTokens(mixed, source))
                    failure = "mixed line ends give other lines";
            }
            int64_t fileTokens = 0;
            for (int32_t l = 0; l < source.Lines()->Count(); ++l)
                fileTokens += source.Lines()->GetLine(l)->Tokens()->Count();
            lines += source.Lines()->Count();
            tokens += fileTokens;
            if (!failure.empty()) {
                std::lock_guard<std::mutex> guard(failuresLock);
                failures.push_back(files[i].string() + ": " + failure);
            }
        }
    };
    const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < std::min<size_t>(failures.size(), 20); ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " files fail";
    EXPECT_GT(lines.load(), 2000000);
    EXPECT_GT(tokens.load(), 10000000);
    std::cout << files.size() << " files, " << lines.load() << " lines, " << tokens.load() << " tokens\n";
}
