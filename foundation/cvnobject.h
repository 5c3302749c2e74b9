// Root class of the objects that live in heterogeneous lists and tables of the foundation library.
#pragma once

class TCVNObject {
public:
    TCVNObject() = default;
    TCVNObject(const TCVNObject&) = delete;
    TCVNObject& operator=(const TCVNObject&) = delete;
    virtual ~TCVNObject() = default;
};
