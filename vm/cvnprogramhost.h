// What the runtime's execution context asks of the application it runs beyond the program's instructions: the
// compiled program, the application's name, its classes by name, the class names of native objects and the output of
// WriteLn. The application model implements it; a context without one runs the program it is given and finds nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/cvnstring.h"

class TCVNClassInfo;
class TCVNProgramInstructions;

class ICVNProgramHost {
public:
    // The application's name, as the messages about it show it.
    virtual String GetProgramName() const = 0;
    // The compiled main program; nil while there is none.
    virtual TCVNProgramInstructions* GetProgramInstructions() const = 0;
    // The class of that name in the compiled program or one of its units; nil when none.
    virtual TCVNClassInfo* FindProgramClass(std::u16string_view AIdentifier) const = 0;
    // The external class name of a live native object (a handle of the live-object table); empty when unknown or
    // stale.
    virtual String GetLiveObjectClassName(intptr_t AObject) const = 0;
    // A line of program output.
    virtual void WriteLn(std::u16string_view AText) = 0;

protected:
    ~ICVNProgramHost() = default;
};
