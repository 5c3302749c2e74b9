// The root exception class of the system.
#include "foundation/cvnexception.h"

// Keeps each message twice, as text and as UTF-8, so that what() only hands out a stored pointer,
// and gets the text back from any caught or kept exception.
Exception::Exception(String AMessage) : FMessage(std::move(AMessage)), FWhat(StringToUTF8(FMessage)) {}

Exception::Exception(std::u16string_view ATemplate, const TStringArray& AParams)
    : Exception(FormatMessageParams(ATemplate, AParams))
{
}

void Exception::SetMessage(String AMessage)
{
    FMessage = std::move(AMessage);
    // Must follow every change of FMessage; pointers taken from what() earlier may become invalid.
    FWhat = StringToUTF8(FMessage);
}

String ExceptionMessage(const std::exception& AException)
{
    if (const auto* error = dynamic_cast<const Exception*>(&AException))
        return error->Message();
    return UTF8ToString(AException.what());
}

String ExceptionMessage(const std::exception_ptr& AException)
{
    if (AException == nullptr)
        return String();
    try {
        // An exception_ptr gives no direct access to its object, so it is rethrown and caught by
        // type.
        std::rethrow_exception(AException);
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    } catch (...) {
        return u"Unknown exception";
    }
}
