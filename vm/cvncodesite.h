// The code site of an instruction: the place in the source an instruction was made for, as the virtual machine needs
// it at run time (positions in messages and traces, breakpoints and stepping for the debugger, the meaning of a
// pending control-flow marker). The compiler's syntax nodes are code sites; the machine knows them only as this.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/cvnstring.h"
#include "vm/cvntypeinfo.h"

class TCVNInstruction;
class TCVNValue;

// What a pending control-flow marker means to the statement instructions: the site of a break, continue or exit
// statement, or any other site (the option of a case, if or on statement that ran its block).
enum TCVNJumpKind : uint8_t { jkNone = 0, jkBreak = 1, jkContinue = 2, jkExit = 3 };

// What a site is to traces and the debugger's call stack: a call of a routine, a routine's body (a plain routine's, a
// method's or a destructor's), the program's main block, a unit's initialization or finalization, another block of
// a unit, or anything else.
enum TCVNSiteRole : uint8_t {
    srOther,
    srCall,
    srRoutine,
    srMethod,
    srDestructor,
    srProgramBlock,
    srInitialization,
    srFinalization,
    srUnitBlock,
};

class TCVNCodeSite {
public:
    TCVNCodeSite() = default;
    TCVNCodeSite(const TCVNCodeSite&) = delete;
    TCVNCodeSite& operator=(const TCVNCodeSite&) = delete;
    virtual ~TCVNCodeSite() = default;

    virtual TCVNJumpKind GetJumpKind() const { return jkNone; }
    // The name declared at the site (a routine's, for the messages that name it); empty for other sites.
    virtual String GetSiteName() const { return {}; }
    // The site of an operand of the expression made here (0: left, 1: right of a binary operation); nil when the
    // site has no such operand.
    virtual TCVNCodeSite* GetOperandSite(int32_t) const { return nullptr; }
    // True, with the value, when the site is a literal held in the global slot AGlobalSlot. Literal slots are
    // written once, by the program's setup, with the literal's own value, so the flat code may hold the value.
    virtual bool GetGlobalLiteral(int32_t /*AGlobalSlot*/, TCVNValue& /*AValue*/) { return false; }

    // ---- Where the site stands, for traces and the debugger --------------------------------------------------------
    virtual TCVNSiteRole GetSiteRole() const { return srOther; }
    // The name a trace shows for a call (the called routine's) or a routine body: "Class.Routine" for a method.
    virtual String GetRoutineDisplayName() const { return {}; }
    // The unit the site lies in: True with its file-type name ("unit") and its name; False when it lies in none.
    virtual bool GetSiteUnit(String& /*AFileTypeName*/, String& /*AUnitName*/) const { return false; }
    // The routine body the site lies in (the site itself when it is one); nil outside routines.
    virtual TCVNCodeSite* GetRoutineSite() const { return nullptr; }
    // A routine body's parameters (the result included) and local variables, in declaration order.
    virtual void GetFrameVariables(std::vector<TCVNFrameVariable>& /*AVariables*/) const {}

    int32_t FLine = 0;
    int32_t FColumn = 0;
    TCVNInstruction* FInstruction = nullptr; // the instruction made last for this site; not owned
    std::atomic<bool> FBreakpoint{false};    // set by debugger requests while a run reads it
};
