// Small helpers shared by the tests of the server's run-time classes and applications: UTF-8 of a text, the message
// of the Exception a call raises, and a temporary folder removed with its contents at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

namespace servertest {

inline std::string UTF8(std::u16string_view AText) { return StringToUTF8(AText); }

// The message (UTF-8) of the Exception that ACall raises, or "no error".
inline std::string ErrorOf(const std::function<void()>& ACall)
{
    try {
        ACall();
    } catch (const Exception& e) {
        return UTF8(e.Message());
    }
    return "no error";
}

// A new folder under the system temporary directory, removed with its contents at the end.
class TTempFolder {
public:
    explicit TTempFolder(std::string_view APrefix = "cvnservertest")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(APrefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Path = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::filesystem::path Path;
};

} // namespace servertest
