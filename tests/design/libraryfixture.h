// The fixture component library built in an environment, for tests that include the designer's side of the host
// (whose element model cannot share a translation unit with the language's headers): the environment is made,
// built over a copy of tests/design/data/library (and controls), compiled and emitted here, and reached through the
// designer's interface.
#pragma once

#include <memory>
#include <string>

class TCVNDesigner;
class TCVNDesignEnvironment;

namespace designtest {

class TCompiledLibrary {
public:
    // The server environment (AServer) or the client one; Ok() tells whether the library compiled. AControls adds
    // the unit of tests/design/data/controls (controls with an interface, over the design classes) to the palette.
    explicit TCompiledLibrary(bool AServer, bool AControls = false);
    ~TCompiledLibrary();
    TCompiledLibrary(const TCompiledLibrary&) = delete;
    TCompiledLibrary& operator=(const TCompiledLibrary&) = delete;

    bool Ok() const { return FOk; }
    // The compiler's warnings and errors, one a line.
    const std::string& Messages() const { return FMessages; }
    // The designer's interface over the environment; ADesigner gets the environment's error reports.
    TCVNDesignEnvironment& Host(TCVNDesigner* ADesigner);

private:
    struct TData;
    std::unique_ptr<TData> FData;
    bool FOk = false;
    std::string FMessages;
};

} // namespace designtest
