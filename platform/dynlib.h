// Dynamic libraries on dlopen, each load mapped from a private copy of the file: the stand-in for the platform's
// library loading, used for server modules.
#pragma once

#include <memory>
#include <string>

#include "foundation/cvnexception.h"

// A library that could not be loaded; the message is the system's text (dlerror, or the text of errno), naming the
// file that was asked for, never the private copy.
class EPlatformLibraryError : public Exception {
public:
    using Exception::Exception;
};

// One loaded library. Why a private copy: the dynamic loader hands back the library already loaded from the same path
// (a changed file would never be loaded again), and a file that is overwritten while it is mapped changes the code
// of the running process under it. So each Load copies the file into a private folder (mode 0700 under the temporary
// folder), checks that the copy is a complete ELF file of this machine's class whose loadable segments all lie within
// it (a file still being written would otherwise load and fault on first use), maps it with dlopen (RTLD_NOW,
// RTLD_LOCAL) and removes the copy again: the mapping keeps the data, nothing is left on disk, and the next Load of
// the same path is a library of its own.
class TPlatformLibrary {
public:
    // Raises EPlatformLibraryError.
    static std::unique_ptr<TPlatformLibrary> Load(const std::string& AFileName);
    // dlclose.
    ~TPlatformLibrary();
    TPlatformLibrary(const TPlatformLibrary&) = delete;
    TPlatformLibrary& operator=(const TPlatformLibrary&) = delete;

    // The address of an exported symbol, or nullptr; AError then receives the system's text.
    void* Symbol(const char* AName, std::string* AError = nullptr) const;
    const std::string& FileName() const { return FFileName; }
    void* Handle() const { return FHandle; }

private:
    TPlatformLibrary(void* AHandle, std::string AFileName, std::string ACopyName)
        : FHandle(AHandle), FFileName(std::move(AFileName)), FCopyName(std::move(ACopyName))
    {
    }
    // The system's text with the copy's path replaced by the file's.
    std::string Describe(std::string AText) const;

    void* FHandle;
    std::string FFileName;
    std::string FCopyName;
};
