// The entry of the ISAM engine tests' child processes: a run of this program on one registered scenario, started by
// another test (ospraxdbtesthelpers.h). Run directly, it is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/osprax/ospraxdbtesthelpers.h"

using namespace ospraxtest;

TEST(OSPRAXChildProcess, Run)
{
    const char* scenario = std::getenv("OSPRAX_CHILD_SCENARIO");
    if (scenario == nullptr)
        GTEST_SKIP() << "runs only as the child process of another test";
    std::map<std::string, std::string> arguments;
    const std::string prefix = "OSPRAX_CHILD_ARG_";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (text.rfind(prefix, 0) == 0 && equals != std::string::npos)
            arguments[text.substr(prefix.size(), equals - prefix.size())] = text.substr(equals + 1);
    }
    int code = 99;
    const auto found = ChildScenarios().find(scenario);
    if (found != ChildScenarios().end()) {
        try {
            code = found->second(arguments);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child scenario %s failed: %s\n", scenario, e.what());
            code = 98;
        }
    }
    std::fflush(nullptr);
    _exit(code);
}
