// The execution thread of a debugged run: runs the program of its context while the thread that asked for the run
// waits (that thread announces the run's end to the monitor).
#pragma once

#include "foundation/cvnthread.h"

class TCVNExecutionContext;

class TCVNExecutionThread : public TCVNThread {
public:
    // The thread gets the program threads' native stack size; start it with Start.
    explicit TCVNExecutionThread(TCVNExecutionContext& AContext);
    ~TCVNExecutionThread() override;

    // The terminated flag, and a reset of the run.
    void Terminate() override;
    // The message of the error that ended the run; empty when it ended normally or was reset. Read after WaitFor.
    const String& ExceptionMessage() const { return FExceptionMessage; }

protected:
    void Execute() override;

private:
    TCVNExecutionContext& FContext;
    String FExceptionMessage;
};
