// Identifier helpers shared by the compiler, the source scanner and the application model.
#include "language/source/cvnidentifier.h"

String StripClassNamePrefix(std::u16string_view AName)
{
    if (!AName.empty() && (AName.front() == u'T' || AName.front() == u't'))
        AName.remove_prefix(1);
    return String(AName);
}
