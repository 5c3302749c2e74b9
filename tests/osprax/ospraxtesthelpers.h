// Helpers of the ISAM engine tests: running Python and sqlite3 as reference peers over generated input.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cvntestutil.h"

namespace ospraxtest {

// A temporary folder that is removed with the object.
class TTempDir {
public:
    TTempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/ospraxtestXXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            FPath = pattern;
    }
    ~TTempDir() { cvntest::RemoveTree(FPath); }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
    std::string FPath;
};

inline void WriteFile(const std::string& AName, const std::string& AContent)
{
    std::ofstream out(AName, std::ios::binary);
    out << AContent;
}

inline std::vector<std::string> SplitLines(const std::string& AText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = AText.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(AText.substr(start, end - start));
    return lines;
}

// Runs APythonScript with the file of AInput as its argument; the lines it prints.
inline std::vector<std::string> RunPython(const std::string& APythonScript, const std::string& AInput)
{
    TTempDir dir;
    WriteFile(dir.File("script.py"), APythonScript);
    WriteFile(dir.File("input"), AInput);
    return SplitLines(cvntest::RunCommand("python3 " + dir.File("script.py") + " " + dir.File("input")));
}

// Runs an SQL script in an in-memory sqlite3 database; the lines it prints.
inline std::vector<std::string> RunSqlite(const std::string& ASQL)
{
    TTempDir dir;
    WriteFile(dir.File("script.sql"), ASQL);
    return SplitLines(cvntest::RunCommand("sqlite3 :memory: < " + dir.File("script.sql")));
}

} // namespace ospraxtest
