// The design environments for the lifetime of a scope: the server creates the client and the server environment at
// start-up (the client one active) and frees them at exit. Kept apart from the environments' header so that the
// program's start-up code needs none of the language's headers.
#pragma once

// Both environments for the lifetime of the scope, the client one active (the server's start-up and exit).
class TCVNDesignEnvironmentsScope {
public:
    TCVNDesignEnvironmentsScope();
    ~TCVNDesignEnvironmentsScope();
    TCVNDesignEnvironmentsScope(const TCVNDesignEnvironmentsScope&) = delete;
    TCVNDesignEnvironmentsScope& operator=(const TCVNDesignEnvironmentsScope&) = delete;
};
