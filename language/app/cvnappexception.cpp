// The exception of the application model.
#include "language/app/cvnappexception.h"

#include <utility>

// Moves the message into the base class; this shorter form leaves the unit null and line and
// column at 0, for errors tied to no source position.
ECVNApplicationException::ECVNApplicationException(int32_t ACode, String AMessage)
    : Exception(std::move(AMessage)), FErrorCode(ACode)
{
}

ECVNApplicationException::ECVNApplicationException(int32_t ACode, String AMessage, TCVNApplicationUnit* AUnit,
                                                   int32_t ALine, int32_t AColumn)
    : Exception(std::move(AMessage)), FErrorCode(ACode), FErrorUnit(AUnit), FErrorLine(ALine), FErrorColumn(AColumn)
{
}
