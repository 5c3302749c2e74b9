// The run-time descriptor of a script class.
#include "vm/cvnclassinfo.h"

#include "vm/cvninstruction.h"

TCVNClassInfo::TCVNClassInfo() = default;
TCVNClassInfo::~TCVNClassInfo() = default;

bool TCVNClassInfo::IncludesClass(const TCVNClassInfo* AClass) const
{
    const TCVNClassInfo* self = GetConcreteClassInfo();
    // Walks up from AClass; the depth bound keeps a (compiler-rejected) circular ancestry from looping for ever.
    for (int depth = 0; AClass && depth < 65536; ++depth) {
        if (AClass->GetConcreteClassInfo() == self)
            return true;
        AClass = AClass->GetAncestorClassInfo();
    }
    return false;
}
