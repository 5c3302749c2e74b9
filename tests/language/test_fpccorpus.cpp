// The Object Pascal files of the Free Pascal sources (Debian package fpc-source-3.2.2) as a lexer corpus. The
// dialect differs, so only invariants are checked. Every file is split into lines and tokenized line by line as a
// source does it: tokens stand in increasing, non-overlapping columns inside their line and every character above 32
// before a code 0 is covered by a token. Every eighth file is also loaded into a source, whose lines and tokens
// must be the same, and loaded again with mixed line ends, which must give the same lines and tokens once more.
// (Loading all of them into sources as well would multiply the run time under the sanitizers for little more.)
// The units' interface "uses" clauses, as a short Python extraction lists them, check the source scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/cvnstring.h"
#include "tests/cvntestutil.h"
#include "tests/language/compilertest.h"
#include "tests/language/languagetest.h"

using langtest::TPascalFixture;
using langtest::TTestSource;

namespace {

constexpr const char* CorpusRoot = "/usr/share/fpcsrc";
constexpr size_t SourceSample = 8;

// UTF-8 when the bytes are valid UTF-8 (a byte-order mark dropped), else Windows-1252. ABytes and AText are reused
// from file to file.
void DecodeFile(const std::filesystem::path& APath, std::string& ABytes, String& AText)
{
    std::ifstream file(APath, std::ios::binary);
    ABytes.resize(std::filesystem::file_size(APath));
    file.read(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
    std::string_view view(ABytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix(3);
    if (std::all_of(view.begin(), view.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        AText.assign(view.begin(), view.end()); // most files: plain ASCII
        return;
    }
    AText = UTF8ToString(view);
    if (StringToUTF8(AText) != view)
        AText = AnsiToString(view);
}

struct TCorpusToken {
    TCVNSourceTokenType Type;
    TCVNSourceSymbolType Symbol;
    int32_t Column, Length;
    bool Terminated;
    bool operator==(const TCorpusToken&) const = default;
};

// One line as a source holds it: its text without trailing characters below 33, its tokens and end state.
struct TLine {
    std::u16string_view Text;
    std::vector<TCorpusToken> Tokens;
    TCVNSourceTokenType End;
};

// The first violated invariant of a tokenized line, empty when there is none.
std::string CheckLine(std::u16string_view AText, const std::vector<TCorpusToken>& ATokens)
{
    const size_t zero = AText.find(u'\0');
    const int32_t scanned = static_cast<int32_t>(zero == std::u16string_view::npos ? AText.size() : zero);
    int32_t next = 1; // the first column no token has taken yet
    for (size_t t = 0; t < ATokens.size(); ++t) {
        const TCorpusToken& token = ATokens[t];
        if (token.Length < 1 || token.Column < next || token.Column + token.Length - 1 > scanned)
            return "token " + std::to_string(t) + " out of place";
        for (int32_t c = next; c < token.Column; ++c)
            if (AText[static_cast<size_t>(c - 1)] > 32)
                return "column " + std::to_string(c) + " not covered";
        next = token.Column + token.Length;
    }
    for (int32_t c = next; c <= scanned; ++c)
        if (AText[static_cast<size_t>(c - 1)] > 32)
            return "column " + std::to_string(c) + " not covered";
    return {};
}

// Splits the text at CR LF, LF and CR and tokenizes each line with the end state of the one before. AKeep: the
// lines are kept for a comparison. Answers the first violated invariant, empty when there is none.
std::string TokenizeLines(TCVNSourceParser& AParser, std::u16string_view AText, bool AKeep,
                          std::vector<TLine>& ALines, int64_t& ALineCount, int64_t& ATokenCount)
{
    std::vector<TCorpusToken> tokens;
    TCVNSourceTokenType state = ttNone;
    size_t position = 0;
    while (position < AText.size()) {
        size_t end = AText.find_first_of(u"\r\n", position);
        const size_t next = end == std::u16string_view::npos ? AText.size()
                            : AText[end] == u'\r' && end + 1 < AText.size() && AText[end + 1] == u'\n' ? end + 2
                                                                                                      : end + 1;
        if (end == std::u16string_view::npos)
            end = AText.size();
        std::u16string_view line = AText.substr(position, end - position);
        while (!line.empty() && line.back() < 33)
            line.remove_suffix(1);
        tokens.clear();
        AParser.BeginLine(line, state);
        while (AParser.NextToken()) {
            tokens.push_back({AParser.TokenType(), AParser.TokenSymbolType(), AParser.TokenColumn(),
                              AParser.TokenLength(), AParser.TokenTerminated()});
            AParser.EndToken();
        }
        state = AParser.EndTokenType();
        ++ALineCount;
        ATokenCount += static_cast<int64_t>(tokens.size());
        const std::string failure = CheckLine(line, tokens);
        if (!failure.empty())
            return "line " + std::to_string(ALineCount) + ": " + failure;
        if (AKeep)
            ALines.push_back({line, tokens, state});
        position = next;
    }
    return {};
}

// The source holds exactly these lines with these tokens.
bool SourceHolds(const TCVNSource& ASource, const std::vector<TLine>& ALines)
{
    if (ASource.Lines()->Count() != static_cast<int32_t>(ALines.size()))
        return false;
    for (size_t i = 0; i < ALines.size(); ++i) {
        const TCVNSourceLine* line = ASource.Lines()->GetLine(static_cast<int32_t>(i));
        if (line->Text() != ALines[i].Text || line->EndTokenType() != ALines[i].End ||
            line->Tokens()->Count() != static_cast<int32_t>(ALines[i].Tokens.size()))
            return false;
        for (size_t t = 0; t < ALines[i].Tokens.size(); ++t) {
            const TCVNSourceToken* token = line->Tokens()->GetToken(static_cast<int32_t>(t));
            const TCorpusToken& expected = ALines[i].Tokens[t];
            if (TCorpusToken{token->TokenType(), token->SymbolType(), token->FromColumn(), token->Length(),
                       token->Terminated()} != expected ||
                token->Text() != ALines[i].Text.substr(static_cast<size_t>(expected.Column - 1),
                                                       static_cast<size_t>(expected.Length)))
                return false;
        }
    }
    return true;
}

// The text of the source with line ends taking turns among LF, CR and CR LF (a CR is never followed by the LF
// of the next line end, which would make the two one line end).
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

// Runs AWork on up to four threads at once and waits for them.
void RunOnThreads(const std::function<void()>& AWork)
{
    const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
        threads.emplace_back(AWork);
    for (std::thread& thread : threads)
        thread.join();
}

// The first twenty failures, each a test failure, and their number.
void ExpectNoFailures(const std::vector<std::string>& AFailures)
{
    for (size_t i = 0; i < std::min<size_t>(AFailures.size(), 20); ++i)
        ADD_FAILURE() << AFailures[i];
    EXPECT_TRUE(AFailures.empty()) << AFailures.size() << " files fail";
}

// The Object Pascal files of the corpus in path order.
std::vector<std::filesystem::path> CorpusFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusRoot)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".pas" || extension == ".pp" || extension == ".inc"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(CVNFPCCorpus, EveryFileTokenizes)
{
    ASSERT_TRUE(std::filesystem::is_directory(CorpusRoot))
        << CorpusRoot << " is missing: scripts/install-deps installs fpc-source-3.2.2";
    const std::vector<std::filesystem::path> files = CorpusFiles();
    ASSERT_GT(files.size(), 9000u);

    std::atomic<size_t> nextFile{0};
    std::atomic<int64_t> lines{0}, tokens{0}, loaded{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto work = [&] {
        TCVNObjectPascalParser parser;
        // One source a thread, loaded again for each sampled file (a load reuses line objects and token arrays).
        TTestSource source, mixed;
        std::vector<TLine> kept;
        std::string bytes;
        String text;
        int64_t lineCount = 0, tokenCount = 0;
        for (size_t i; (i = nextFile++) < files.size();) {
            DecodeFile(files[i], bytes, text);
            const bool load = i % SourceSample == 0;
            kept.clear();
            std::string failure = TokenizeLines(parser, text, load, kept, lineCount, tokenCount);
            if (failure.empty() && load) {
                source.SetText(text);
                if (!SourceHolds(source, kept))
                    failure = "the source holds other lines or tokens";
                mixed.SetText(WithMixedLineEnds(source));
                // A last line that is empty after trimming and has no line end has no place in a built text.
                if (!kept.empty() && kept.back().Text.empty() && !source.Lines()->GetLine(
                                         source.Lines()->Count() - 1)->EndNewLine())
                    kept.pop_back();
                if (failure.empty() && !SourceHolds(mixed, kept))
                    failure = "mixed line ends give other lines";
                ++loaded;
            }
            if (!failure.empty()) {
                std::lock_guard<std::mutex> guard(failuresLock);
                failures.push_back(files[i].string() + ": " + failure);
            }
        }
        lines += lineCount;
        tokens += tokenCount;
    };
    RunOnThreads(work);
    ExpectNoFailures(failures);
    EXPECT_GT(lines.load(), 5000000);
    EXPECT_GT(tokens.load(), 35000000);
    EXPECT_GT(loaded.load(), 1100);
    std::cout << files.size() << " files, " << lines.load() << " lines, " << tokens.load() << " tokens; "
              << loaded.load() << " files loaded into sources\n";
}

// Every name of every interface "uses" clause that holds names only is found by the scanner, and the clause holds
// no other name. The names come from a Python extraction that blanks comments and strings with regular expressions.
TEST(CVNFPCCorpus, InterfaceUnitReferencesAreFound)
{
    ASSERT_TRUE(std::filesystem::is_directory(CorpusRoot));
    int exitCode = -1;
    const std::string listing = cvntest::RunCommand(
        std::string("python3 ") + CVN_TEST_DATA_DIR + "/fpc_unitrefs.py " + CorpusRoot, &exitCode);
    ASSERT_EQ(exitCode, 0);
    TPascalFixture fixture;
    TCVNObjectPascalSource& source = fixture.Source;
    std::string bytes;
    String text;
    size_t units = 0, names = 0;
    std::vector<std::string> failures;
    for (size_t start = 0; start < listing.size();) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::string path = line.substr(0, tab1);
        const size_t length = std::stoul(line.substr(tab1 + 1, tab2 - tab1 - 1));
        std::vector<std::string> expected;
        for (size_t p = tab2 + 1; p < line.size();) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos)
                q = line.size();
            expected.push_back(line.substr(p, q - p));
            p = q + 1;
        }
        // The text up to the clause's ";" holds all the scanner needs.
        std::ifstream file(path, std::ios::binary);
        bytes.assign(length, '\0');
        file.read(bytes.data(), static_cast<std::streamsize>(length));
        text = UTF8ToString(bytes);
        if (StringToUTF8(text) != bytes)
            text = AnsiToString(bytes);
        source.SetText(text);
        ++units;
        for (const std::string& name : expected) {
            ++names;
            if (!source.FindUnitReferenceInUnitInterface(UTF8ToString(name)))
                failures.push_back(path + ": " + name + " not found");
        }
        if (source.FindUnitReferenceInUnitInterface(u"NoSuchUnit_") ||
            source.UnitReferenceCount() != static_cast<int32_t>(expected.size()))
            failures.push_back(path + ": " + std::to_string(source.UnitReferenceCount()) + " references read");
    }
    for (size_t i = 0; i < std::min<size_t>(failures.size(), 20); ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
    EXPECT_GT(units, 2000u);
    std::cout << units << " units, " << names << " unit references\n";
}

// The files go through the node builder as the root of a unit (the kit's statement and expression classes; errors
// are expected, the dialect differs): nothing crashes, every message lies inside the text, and the builder reaches
// the end of the source. Building creates nodes for every token, which the sanitizers make slow, so a plain run
// takes every 32nd file; CVN_FPC_CORPUS_ALL=1 takes them all (about 15 CPU minutes under the sanitizers).
TEST(CVNFPCCorpus, EveryFileBuilds)
{
    const size_t stride = getenv("CVN_FPC_CORPUS_ALL") ? 1 : 32;
    ASSERT_TRUE(std::filesystem::is_directory(CorpusRoot));
    const std::vector<std::filesystem::path> files = CorpusFiles();
    ASSERT_GT(files.size(), 9000u);

    std::atomic<size_t> nextFile{0};
    std::atomic<int64_t> messages{0}, statements{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto work = [&] {
        comptest::TParse parse(u"");
        parse.Unit->Quiet = true;
        std::string bytes;
        String text;
        for (size_t i; (i = nextFile++) < files.size();) {
            if (i % stride != 0)
                continue;
            DecodeFile(files[i], bytes, text);
            parse.Unit->SetText(text);
            parse.Unit->Messages.clear();
            parse.Unit->Positions.clear();
            parse.Builder.ClearDefines();
            parse.Builder.StartUnit(parse.Unit);
            auto root = std::make_unique<comptest::TRoot>(parse.Unit);
            std::string failure;
            try {
                root->Build(parse.Builder);
            } catch (const std::exception& e) {
                failure = std::string("raised ") + e.what();
            }
            if (failure.empty() && parse.Builder.HasToken())
                failure = "the builder stopped before the end";
            const TCVNSourceLines* lines = parse.Unit->Source()->Lines();
            for (size_t m = 0; failure.empty() && m < parse.Unit->Positions.size(); ++m) {
                const auto [line, column] = parse.Unit->Positions[m];
                const int32_t length = line >= 1 && line <= lines->Count() ? lines->GetLine(line - 1)->Length() : -1;
                if (!(line == 1 && lines->Count() == 0) && (length < 0 || column < 1 || column > length + 1))
                    failure = "message outside the text at " + std::to_string(line) + ":" + std::to_string(column);
            }
            messages += static_cast<int64_t>(parse.Unit->Positions.size());
            statements += static_cast<int64_t>(root->Statements.size());
            if (!failure.empty()) {
                std::lock_guard<std::mutex> guard(failuresLock);
                failures.push_back(files[i].string() + ": " + failure);
            }
        }
    };
    RunOnThreads(work);
    ExpectNoFailures(failures);
    EXPECT_GT(statements.load(), 3000000 / static_cast<int64_t>(stride));
    std::cout << (files.size() + stride - 1) / stride << " files built: " << statements.load() << " statements, "
              << messages.load() << " messages\n";
}
