// The exception of the application model: a numeric code and, for errors in a unit's text, the unit and position.
#pragma once

#include <cstdint>

#include "foundation/cvnexception.h"

class TCVNApplicationUnit;

// Codes of ECVNApplicationException.
constexpr int32_t CVN_APPERR_OTHER = 0;
constexpr int32_t CVN_APPERR_CREATE = 100;         // a file cannot be created
constexpr int32_t CVN_APPERR_FILE_NOT_FOUND = 101; // a referenced file is missing
constexpr int32_t CVN_APPERR_READ = 102;           // a file cannot be read
constexpr int32_t CVN_APPERR_WRITE = 103;          // a file cannot be written
constexpr int32_t CVN_APPERR_UNIT_EXISTS = 104;    // the unit is already in the project

class ECVNApplicationException : public Exception {
public:
    ECVNApplicationException(int32_t ACode, String AMessage);
    // AUnit is borrowed (nullptr for none); line and column count from 1, 0 for none.
    ECVNApplicationException(int32_t ACode, String AMessage, TCVNApplicationUnit* AUnit, int32_t ALine,
                             int32_t AColumn);

    int32_t ErrorCode() const { return FErrorCode; }
    const String& ErrorMessage() const { return Message(); }
    TCVNApplicationUnit* ErrorUnit() const { return FErrorUnit; }
    int32_t ErrorLine() const { return FErrorLine; }
    int32_t ErrorColumn() const { return FErrorColumn; }

private:
    int32_t FErrorCode;
    TCVNApplicationUnit* FErrorUnit = nullptr;
    int32_t FErrorLine = 0;
    int32_t FErrorColumn = 0;
};
