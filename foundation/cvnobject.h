// Root class of the server's objects: those that live in heterogeneous lists and tables of the foundation library,
// and every object that a program can reach through the native class binding.
#pragma once

#include <cstdint>

// An object that has been handed to a program holds a slot of the process's live-object table (CVNTakeHandle); its
// destructor frees the slot, so every handle still held turns stale.
class TCVNObject {
public:
    TCVNObject() = default;
    TCVNObject(const TCVNObject&) = delete;
    TCVNObject& operator=(const TCVNObject&) = delete;
    virtual ~TCVNObject();

private:
    friend struct TCVNObjectHandleAccess;
    uint64_t FObjectHandle = 0; // guarded by the table's lock
};

// ---- Live-object table ----------------------------------------------------------------------------------------------
//
// Programs never hold addresses of native objects: they hold handles of one process-wide table, the slot number in
// the low 32 bits and the slot's generation in the high 32 bits. Entries are of a kind (objects, or the class types
// of the reflection layer); a handle never resolves as another kind. AHandle is the entry's own handle word, which
// the table fills and clears under its lock. Any thread.
enum TCVNHandleKind : uint8_t { hkObject = 1, hkClass = 2 };
// The entry's handle, taking a slot when it has none.
uint64_t CVNTakeHandle(const void* APointer, TCVNHandleKind AKind, uint64_t& AHandle);
// Frees the entry's slot (nothing when it has none): every handle to it turns stale; a later take gives a new one.
void CVNReleaseHandle(uint64_t& AHandle);
// The entry of a live handle of that kind; nullptr for 0, a stale handle or another kind.
const void* CVNFindHandle(uint64_t AHandle, TCVNHandleKind AKind);

// An object's handle, taken on first use (0 for nullptr), and its withdrawal: the object lives on, but the handles
// handed out so far turn stale (an object lent to one run of a program is withdrawn when the run ends).
uint64_t CVNObjectHandle(TCVNObject* AObject);
void CVNWithdrawObjectHandle(TCVNObject* AObject);
// The same for the object behind a handle, when the handle is still live: nothing for 0, a stale handle or another
// kind, so a handle noted earlier may be withdrawn safely after its object has been destroyed.
void CVNWithdrawHandle(uint64_t AHandle);
