// The root exception class of the system and the conversion error of the text routines.
#pragma once

#include <exception>
#include <string>

#include "foundation/cvnstring.h"

// Root of every exception the system raises. The message is text; what() gives it as UTF-8.
class Exception : public std::exception {
public:
    explicit Exception(String AMessage);
    // Message built by FormatMessageParams from a template and its arguments.
    Exception(std::u16string_view ATemplate, const TStringArray& AParams);
    ~Exception() override = default;

    const String& Message() const { return FMessage; }
    void SetMessage(String AMessage);
    const char* what() const noexcept override { return FWhat.c_str(); }

private:
    String FMessage;
    std::string FWhat;
};

// Malformed number, Boolean or escape text.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The message of a caught exception: an Exception's message, another std::exception's what() as UTF-8.
String ExceptionMessage(const std::exception& AException);
// The message of a kept exception: as above, "Unknown exception" for anything else; empty for no exception.
String ExceptionMessage(const std::exception_ptr& AException);
