// Message windows: a receiver of posted notifications that lives on the thread that created it, for objects whose
// worker threads report back to their owner (the outgoing HTTP and SMTP clients in asynchronous mode).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/cvnobject.h"
#include "foundation/cvnthread.h"

// The queue message number of every window message: WParam is the window's handle, LParam the window message's own
// number (high 32 bits) and its parameter (low 32 bits), Payload its object.
constexpr uint32_t CVN_WINDOW_MESSAGE = 0x0D00;

// Called on the owning thread with the window message's number, parameter and object (which the handler may keep).
using TCVNWindowProc = std::function<void(uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload)>;

// A window is created on a thread and belongs to it: its messages go to that thread's queue
// (TCVNMessageQueue::ForCurrentThread) and reach the handler when that thread pumps its queue with
// ProcessWindowMessages or passes what it read to DispatchWindowMessage. Any thread may post to a window while the
// window exists; the owner frees it. Messages still queued for a freed window are dropped when they are dispatched:
// handles are never reused, so they can never reach another window.
class TCVNMessageWindow : public TCVNObject {
public:
    explicit TCVNMessageWindow(TCVNWindowProc AWindowProc);
    ~TCVNMessageWindow() override;

    uint64_t Handle() const { return FHandle; }
    uint32_t OwnerThreadID() const { return FOwnerThreadID; }
    // Any thread. False when the owner's queue is closed (the owning thread has ended); the payload is then freed.
    bool Post(uint32_t AMessage, uint32_t AParam = 0, std::unique_ptr<TCVNObject> APayload = nullptr);

private:
    friend bool DispatchWindowMessage(TCVNMessage& AMessage);

    uint64_t FHandle;
    uint32_t FOwnerThreadID;
    std::shared_ptr<TCVNMessageQueue> FQueue;
    TCVNWindowProc FWindowProc;
};

// Hands a message read from the calling thread's queue to its window: true when it was a window message (delivered,
// or dropped because its window is gone), false for any other message, which the caller handles itself.
bool DispatchWindowMessage(TCVNMessage& AMessage);

// The message loop of a thread that owns windows: waits at most ATimeout milliseconds (0: only looks) for a message
// on the calling thread's queue, then dispatches it and every further message already waiting. Messages that are not
// window messages are dropped. Returns the number of window messages dispatched; -1 at the quit message.
int ProcessWindowMessages(uint32_t ATimeout);
