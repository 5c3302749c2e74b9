// hlvsql: the SQL engine's command-line driver. "--parse" prints the token tree of one SQL text (a statement, a
// query or an expression) in a stable text form, or the compile error. "--eval" parses, validates and evaluates one
// expression and prints its value and type. "--run" runs an SQL script against a configuration folder as a user
// (hlvsql_run.cpp).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlveval.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalidater.h"
#include "sqldriver.h"

using namespace hlv;

namespace {

// Runs one of three jobs picked by the first argument and turns its outcome into the process exit
// code. Parsing and evaluation are done here, while a script run is handed to RunScript together
// with the usage text. A parse goes from the argument or standard input through THLVExprParser
// straight to a printed tree. An evaluation goes through TEvalExpr, which supplies its own parse
// and validate steps, and then through an evaluator that leaves the result in the root token.
// Results go to standard output and usage errors end with code 2.
const char* const Usage =
    "usage: hlvsql --parse [--statement | --query | --expression] [--options=NAME,...] [--max-nesting=N] [TEXT]\n"
    "  Parses TEXT (or standard input) and prints its token tree, or the compile error (exit code 1).\n"
    "  --statement   one SQL statement (the default)\n"
    "  --query       one query (SELECT or TABLE)\n"
    "  --expression  one expression\n"
    "  --options     the parse switches instead of the defaults, by name (poAllowQueries,...)\n"
    "  --max-nesting the nesting limit (default 1000)\n"
    "usage: hlvsql --eval [--lines] [TEXT]\n"
    "  Parses, validates and evaluates the expression TEXT (or standard input) and prints its value, a tab and its\n"
    "  type, or the error (exit code 1). NULL is printed as NULL.\n"
    "  --lines       every line of standard input is one expression; errors print as ERROR and the message\n"
    "usage: hlvsql --run --config FOLDER [--user NAME] [--database NAME] [--execute TEXT]... [--param VALUE]...\n"
    "                    [--module-folder FOLDER]... [--json] [FILE]\n"
    "  Runs the SQL script FILE (or standard input) in a session on the configuration folder FOLDER (made with its\n"
    "  parents when it does not exist; its configuration files are made when they are missing), logged in as NAME\n"
    "  (default Administrator) with the password in the environment variable HLVSQL_PASSWORD (default: the\n"
    "  engine's default administrator password). Statements end with ';'. Lines of the form '.connect USER\n"
    "  PASSWORD' switch to a session of that user (each user keeps its own session), '.database NAME' makes a\n"
    "  database current for the statements that follow, and '.empty TABLE [IGNORE CONSTRAINTS]' empties a table\n"
    "  through a cursor opened on it, as a dataset does. Every statement prints its status texts, a query its rows;\n"
    "  a failing statement prints ERROR and the message, and the exit code is 1.\n"
    "  --execute     a statement (or shell line) to run; repeated, they run in order before FILE, and standard\n"
    "                input is not read\n"
    "  --param       the value of the next ? of every statement, in order (NULL: the NULL value)\n"
    "  --json        a query's rows as one line of JSON: an array of objects by column name\n"
    "  --module-folder a folder module libraries may be loaded from; repeated, any of them (default: any folder)\n"
    "usage: hlvsql --help\n"
    "  Prints this text.\n";

// The mode decides two things in RunParse: which parser entry point is called, and which default
// switches apply when no --options was given.
enum class TParseMode { Statement, Query, Expression };

// The switches a session gives statements, and a filter or computed column gives expressions.
THLVParseOptions DefaultOptions(TParseMode AMode)
{
    // Row values and CONTAINS are allowed only in this set, schema and database qualifiers only in
    // the one below. Queries, parameters and table qualifiers are in both.
    if (AMode == TParseMode::Expression)
        return {poAllowParameters, poAllowQueries, poAllowTableQualifier, poAllowRowValues, poAllowContains};
    // Query mode has no set of its own and shares the one for statements.
    return {poAllowQueries, poAllowParameters, poAllowTableQualifier, poAllowSchemaQualifier,
            poAllowDatabaseQualifier};
}

// Splits the list at commas and adds the switch of each name found. On an unknown name it prints
// the name and returns false, with AOptions holding only the switches read before it, so the
// caller must not go on with them.
bool ParseOptionList(const std::string& AList, THLVParseOptions& AOptions)
{
    // Starting from an empty set makes the list replace the defaults instead of adding to them.
    // When --options is repeated, the last list wins.
    AOptions = THLVParseOptions();
    size_t start = 0;
    // For "a,b" (size 3) the rounds start at 0 and 2, and the next start, 4, ends the loop. After
    // a trailing comma start equals the size, which substr accepts and answers with an empty name.
    while (start <= AList.size()) {
        size_t end = AList.find(',', start);
        if (end == std::string::npos)
            end = AList.size();
        const String name = UTF8ToString(AList.substr(start, end - start));
        // Empty names are skipped, so an empty list is valid and means no switches at all.
        if (!name.empty()) {
            bool found = false;
            for (int32_t i = 0; i < HLV_PARSE_OPTION_COUNT; ++i)
                if (name == ParseOptionName(i)) {
                    // The loop index doubles as the enum value, so ParseOptionName must number its
                    // names in the order of THLVParseOption. The comparison is exact, including
                    // letter case.
                    AOptions = AOptions + static_cast<THLVParseOption>(i);
                    found = true;
                }
            if (!found) {
                std::cerr << "hlvsql: unknown parse option " << AList.substr(start, end - start) << "\n";
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// Reads the switches first and builds the parser afterwards. Returns 0 with the tree printed, 1
// for a compile error and 2 for wrong usage.
int RunParse(int AArgc, char** AArgv)
{
    TParseMode mode = TParseMode::Statement;
    bool optionsGiven = false;
    THLVParseOptions options;
    std::string text;
    bool textGiven = false;
    // Arguments 0 and 1 are the program and the mode switch.
    for (int i = 2; i < AArgc; ++i) {
        const std::string argument = AArgv[i];
        if (argument == "--statement")
            mode = TParseMode::Statement;
        else if (argument == "--query")
            mode = TParseMode::Query;
        else if (argument == "--expression")
            mode = TParseMode::Expression;
        else if (argument.rfind("--options=", 0) == 0) {
            // 10 is the length of "--options=", as 14 below is that of "--max-nesting=". Both must
            // change with their switch.
            if (!ParseOptionList(argument.substr(10), options))
                return 2;
            optionsGiven = true;
        } else if (argument.rfind("--max-nesting=", 0) == 0)
            SetMaxTokenNesting(std::atoi(argument.c_str() + 14));
        else if (argument.rfind("--", 0) == 0 || textGiven) {
            std::cerr << Usage;
            return 2;
        } else {
            text = argument;
            textGiven = true;
        }
    }
    // The flag is tested and not the text, so that an empty argument is parsed as it is and does
    // not make the program wait for input.
    if (!textGiven)
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // Chosen after the loop because the mode switch may come anywhere on the command line. The
    // flag also keeps an explicitly empty --options from being replaced by the defaults.
    if (!optionsGiven)
        options = DefaultOptions(mode);
    THLVCompiledExpr expr;
    expr.SetExpression(UTF8ToString(text));
    THLVExprParser parser;
    try {
        parser.Initialize(&expr);
        THLVTokenTree tree;
        switch (mode) {
        case TParseMode::Statement: tree = parser.ParseStatement(options); break;
        case TParseMode::Expression: tree = parser.ParseExpr(options); break;
        case TParseMode::Query:
            tree = parser.ParseQuery(options);
            // In this mode the caller checks that nothing follows the query.
            if (!parser.IsEndOfText())
                parser.ErrorExpected(u"end of expression");
            break;
        }
        // Printed only once the whole text has parsed, so a compile error leaves standard output
        // empty.
        std::cout << StringToUTF8(TokenTreeToText(tree.get()));
        return 0;
    } catch (const EHLVException& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

// An expression without tables: parsed and validated on its own.
class TEvalExpr : public THLVCompiledExpr {
public:
    THLVTokenTree ParseExpressionTree() override
    {
        THLVExprParser parser;
        parser.Initialize(this);
        // Subqueries are taken out of the expression defaults, because there is no database here
        // to run them against.
        return parser.ParseExpr(DefaultOptions(TParseMode::Expression) - poAllowQueries);
    }
    void ValidateExpression() override
    {
        FValidater.Initialize(this);
        try {
            FValidater.Validate();
        } catch (...) {
            // Whatever was thrown, the validater is bound to this expression again and unlocked
            // before the same exception goes on to the caller.
            FValidater.Initialize(this);
            FValidater.Unlock();
            throw;
        }
    }
    void Unlock() override
    {
        // Binding first means this does not depend on ValidateExpression having run before.
        FValidater.Initialize(this);
        FValidater.Unlock();
    }

private:
    THLVExprValidater FValidater;
};

// One expression: its value and type, or the error.
bool EvalOne(const std::string& AText, std::string& AOutput)
{
    // A new expression for every call, so that with --lines a failed line leaves nothing behind in
    // the next one.
    TEvalExpr expr;
    try {
        expr.SetExpression(UTF8ToString(AText));
        expr.Compile();
        THLVExprToken* root = expr.Tokens();
        // Must come before the evaluator, which is given root and whose result is read through it.
        if (root == nullptr) {
            AOutput = "hlvsql: no expression";
            return false;
        }
        THLVExprEvaluator evaluator(HLV_CHARSET_UNICODE);
        evaluator.Initialize(root);
        evaluator.Evaluate(root);
        THLVValue& value = *root->Value;
        // value refers into the root token and is no copy, so the output text is built before the
        // evaluator's Reset.
        const String shown = value.Null() ? String(u"NULL") : value.AsString();
        AOutput = StringToUTF8(shown) + "\t" + StringToUTF8(GetDataTypeName(root->DataType(), root->SubType()));
        evaluator.Reset(root);
        return true;
    } catch (const EHLVException& e) {
        AOutput = e.what();
        return false;
    }
}

// Without --lines a failure goes to standard error with exit code 1. With it, errors are part of
// the output.
int RunEval(int AArgc, char** AArgv)
{
    bool lines = false;
    bool textGiven = false;
    std::string text;
    for (int i = 2; i < AArgc; ++i) {
        const std::string argument = AArgv[i];
        if (argument == "--lines")
            lines = true;
        else if (argument.rfind("--", 0) == 0 || textGiven) {
            std::cerr << Usage;
            return 2;
        } else {
            text = argument;
            textGiven = true;
        }
    }
    if (lines) {
        // Every line of standard input is one expression; every answer one line ("ERROR " and the message).
        std::string line;
        // Empty lines are not skipped: they go through EvalOne too and get an answer.
        while (std::getline(std::cin, line)) {
            std::string output;
            const bool ok = EvalOne(line, output);
            std::cout << (ok ? "" : "ERROR ") << output << "\n";
        }
        // The exit code is 0 even when expressions failed, so a caller has to look for the ERROR
        // prefix.
        return 0;
    }
    if (!textGiven)
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    std::string output;
    if (!EvalOne(text, output)) {
        std::cerr << output << "\n";
        return 1;
    }
    std::cout << output << "\n";
    return 0;
}

} // namespace

// Defined in hlvsql_run.cpp, hence declared outside the unnamed namespace. Usage is local to this
// file and is therefore passed as an argument.
int RunScript(int AArgc, char** AArgv, const char* AUsage);

// Only the first argument selects the mode, so the mode switch has to come before the others.
int main(int AArgc, char** AArgv)
{
    if (AArgc >= 2 && std::strcmp(AArgv[1], "--parse") == 0)
        return RunParse(AArgc, AArgv);
    if (AArgc >= 2 && std::strcmp(AArgv[1], "--eval") == 0)
        return RunEval(AArgc, AArgv);
    if (AArgc >= 2 && std::strcmp(AArgv[1], "--run") == 0)
        return RunScript(AArgc, AArgv, Usage);
    // Reached for no argument, an unknown mode or --help. The flag is true only when --help stands
    // alone, and the result becomes the exit code.
    return SQLDriverUsage(Usage, AArgc == 2 && std::strcmp(AArgv[1], "--help") == 0);
}
