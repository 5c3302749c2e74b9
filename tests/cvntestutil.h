// Helpers shared by the test programs: running a command line and capturing what it prints, removing a folder, the
// message of a raised exception, UTF-8 of a text.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

extern char** environ;

namespace cvntest {

// Runs ACommand with /bin/sh and returns its standard output; AExitCode receives the exit status (-1 when the
// command could not be started or did not exit normally). posix_spawn avoids copying the test process, which is
// slow under the sanitizers' large address space.
inline std::string RunCommand(const std::string& ACommand, int* AExitCode = nullptr)
{
    std::string output;
    if (AExitCode)
        *AExitCode = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const char* argv[] = {"/bin/sh", "-c", ACommand.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
            output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (rc != 0)
        return output;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (AExitCode && WIFEXITED(status))
        *AExitCode = WEXITSTATUS(status);
    return output;
}

// Removes a folder and everything in it; errors are ignored (test clean-up).
inline void RemoveTree(const std::string& APath)
{
    std::error_code ignored;
    std::filesystem::remove_all(APath, ignored);
}

// UTF-8 of a text, for readable expectations.
inline std::string U8(std::u16string_view AText) { return StringToUTF8(AText); }

// The message (UTF-8) of the Exception that AAction raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The same as text.
inline String MessageOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

} // namespace cvntest
