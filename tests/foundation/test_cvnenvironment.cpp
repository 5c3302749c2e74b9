// Numeric settings from environment variables: the values taken, the default for anything else, and the warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/cvnenvironment.h"

namespace {

TEST(CVNEnvironment, IntegersAndTheWarningsForValuesThatAreNotTaken)
{
    constexpr const char* Name = "CVN_TEST_ENVIRONMENT_INTEGER";
    const struct {
        const char* Value; // null: not set
        int64_t Expected;
        bool Warned;
    } cases[] = {
        {nullptr, 96, false}, {"", 96, false},      {"120", 120, false},   {"24", 24, false},   {"960", 960, false},
        {"-24", 96, true},    {"23", 96, true},     {"961", 96, true},     {"abc", 96, true},   {"12x", 96, true},
        {" 120", 96, true},   {"0x78", 96, true},   {"99999999999999999999", 96, true},
    };
    for (const auto& c : cases) {
        if (c.Value == nullptr)
            ::unsetenv(Name);
        else
            ::setenv(Name, c.Value, 1);
        const size_t before = EnvironmentWarnings().size();
        EXPECT_EQ(ReadEnvironmentInteger(Name, 96, 24, 960), c.Expected) << (c.Value ? c.Value : "(unset)");
        EXPECT_EQ(EnvironmentWarnings().size(), before + (c.Warned ? 1 : 0)) << (c.Value ? c.Value : "(unset)");
    }

    // The warning names the variable, the value, the range and what is taken; a second read adds no second copy.
    ::setenv(Name, "abc", 1);
    ReadEnvironmentInteger(Name, 96, 24, 960);
    const TStringArray warnings = EnvironmentWarnings();
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         u"The value \"abc\" of the environment variable CVN_TEST_ENVIRONMENT_INTEGER is not a number "
                         u"from 24 to 960: the default 96 is taken"),
              1);
    ::unsetenv(Name);
    EXPECT_EQ(EnvironmentValueWarning("X", "5", 1000, 2000, 1000, false),
              u"The value \"5\" of the environment variable X is not a number from 1000 to 2000: 1000 is taken");
}

} // namespace
