// Message windows: the table of live windows by handle, posting to the owner's queue and dispatching on the owner.
#include "net/cvnmsgwindow.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

std::mutex WindowLock;
std::unordered_map<uint64_t, TCVNMessageWindow*>& Windows()
{
    static auto* windows = new std::unordered_map<uint64_t, TCVNMessageWindow*>();
    return *windows;
}
std::atomic<uint64_t> NextHandle{1};

} // namespace

TCVNMessageWindow::TCVNMessageWindow(TCVNWindowProc AWindowProc)
    : FHandle(NextHandle.fetch_add(1)), FOwnerThreadID(GetCurrentThreadID()),
      FQueue(TCVNMessageQueue::ForCurrentThread()), FWindowProc(std::move(AWindowProc))
{
    std::lock_guard<std::mutex> guard(WindowLock);
    Windows()[FHandle] = this;
}

TCVNMessageWindow::~TCVNMessageWindow()
{
    std::lock_guard<std::mutex> guard(WindowLock);
    Windows().erase(FHandle);
}

bool TCVNMessageWindow::Post(uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload)
{
    const uint64_t lParam = (static_cast<uint64_t>(AMessage) << 32) | AParam;
    if (APayload != nullptr)
        return FQueue->PostObject(CVN_WINDOW_MESSAGE, std::move(APayload), FHandle, lParam);
    return FQueue->Post(CVN_WINDOW_MESSAGE, FHandle, lParam);
}

bool DispatchWindowMessage(TCVNMessage& AMessage)
{
    if (AMessage.Message != CVN_WINDOW_MESSAGE)
        return false;
    TCVNWindowProc proc;
    {
        std::lock_guard<std::mutex> guard(WindowLock);
        auto it = Windows().find(AMessage.WParam);
        // Only the owning thread runs a window's handler; a window is freed on that thread too, so it cannot go
        // away while its handler runs (unless the handler frees it, which is why the handler is a copy).
        if (it == Windows().end() || it->second->FOwnerThreadID != GetCurrentThreadID()) {
            AMessage.Payload.reset();
            return true;
        }
        proc = it->second->FWindowProc;
    }
    if (proc)
        proc(static_cast<uint32_t>(AMessage.LParam >> 32), static_cast<uint32_t>(AMessage.LParam & 0xFFFFFFFFu),
             std::move(AMessage.Payload));
    return true;
}

int ProcessWindowMessages(uint32_t ATimeout)
{
    std::shared_ptr<TCVNMessageQueue> queue = TCVNMessageQueue::ForCurrentThread();
    int dispatched = 0;
    uint32_t wait = ATimeout;
    for (;;) {
        TCVNMessage message;
        const TCVNMessageWait result = queue->GetMessage(message, wait);
        if (result == mwQuit)
            return -1;
        if (result == mwTimeout)
            return dispatched;
        if (DispatchWindowMessage(message))
            ++dispatched;
        wait = 0;
    }
}
