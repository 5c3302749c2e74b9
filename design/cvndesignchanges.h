// The designer's record of structural changes for undo and redo: one change (insertion, deletion or property
// change, with the names and saved form of the elements it concerns) and the stack of changes that owns them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

enum TCVNDesignChangeType : uint8_t { ctInsert, ctDelete, ctProperty };

class TCVNDesignChange : public TCVNObject {
public:
    explicit TCVNDesignChange(TCVNDesignChangeType AChangeType) : FChangeType(AChangeType) {}

    TCVNDesignChangeType ChangeType() const { return FChangeType; }
    // The element under which the change happened.
    const String& ParentName() const { return FParentName; }
    void SetParentName(std::u16string_view AValue) { FParentName = String(AValue); }
    // The elements that the change concerns.
    const String& ChangedNames() const { return FChangedNames; }
    void SetChangedNames(std::u16string_view AValue) { FChangedNames = String(AValue); }
    // The saved form of those elements (the designer's JSON text).
    const String& ChangedData() const { return FChangedData; }
    void SetChangedData(std::u16string_view AValue) { FChangedData = String(AValue); }

private:
    TCVNDesignChangeType FChangeType;
    String FParentName;
    String FChangedNames;
    String FChangedData;
};

// A stack of changes (the undo or the redo list) that owns what it holds. Its array grows by the containers' rule
// in blocks of 128 and never shrinks.
class TCVNDesignChangesList : public TCVNObject {
public:
    TCVNDesignChangesList() = default;
    TCVNDesignChangesList(const TCVNDesignChangesList&) = delete;
    TCVNDesignChangesList& operator=(const TCVNDesignChangesList&) = delete;
    ~TCVNDesignChangesList() override { Clear(); }

    int NumDesignChanges() const { return FNumDesignChanges; }
    int Capacity() const { return FDesignChangesCapacity; }
    // "List index out of bounds" outside 0 to NumDesignChanges - 1.
    TCVNDesignChange* GetDesignChange(int AIndex) const;
    // The oldest and the newest change; nullptr when the list is empty.
    TCVNDesignChange* FirstDesignChange() const;
    TCVNDesignChange* LastDesignChange() const;

    // Appends the change; the list owns it from here. A null change is not taken.
    void Push(std::unique_ptr<TCVNDesignChange> AChange);
    // Takes out the newest change and hands it to the caller; nullptr when the list is empty.
    std::unique_ptr<TCVNDesignChange> Pop();
    // Frees the changes from the newest to the oldest.
    void Clear();
    // Makes room for at least ACount changes.
    void Grow(int ACount);

private:
    std::vector<std::unique_ptr<TCVNDesignChange>> FDesignChanges; // as many slots as the capacity
    int FNumDesignChanges = 0;
    int FDesignChangesCapacity = 0;
};
