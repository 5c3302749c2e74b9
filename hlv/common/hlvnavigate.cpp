// The navigator's base behaviour: the default range check and read-ahead, and the repositioning onto an accepted
// row.
#include "hlv/common/hlvnavigate.h"

namespace hlv {

// Supplies the defaults of a row walker and the search that brings it back to an accepted row.
// ValidatePosition drives the virtual CheckRange, Next and Prior, and reads the shared BOF and EOF
// flags to know when a direction is exhausted. With the base CheckRange, which accepts every row,
// it stays where it is unless the flag for its direction is already set.
bool THLVNavigator::CheckRange(int32_t /*ARowNumber*/, int32_t /*ADirection*/, bool& AAtEnd)
{
    AAtEnd = false;
    return true;
}

int32_t THLVNavigator::GetReadAhead(int32_t /*AStartingRowNumber*/, int32_t /*ADirection*/, int32_t /*AMaxReadAhead*/)
{
    return 1;
}

bool THLVNavigator::First(bool& /*AFoundChanges*/) { return true; }

bool THLVNavigator::Last(bool& /*AFoundChanges*/) { return true; }

namespace {

// Marks validation as running for a scope, also when an error passes.
class TValidatingScope {
public:
    explicit TValidatingScope(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TValidatingScope() { FFlag = false; }
    TValidatingScope(const TValidatingScope&) = delete;
    TValidatingScope& operator=(const TValidatingScope&) = delete;

private:
    bool& FFlag;
};

} // namespace

// Overrides of the moves or of CheckRange may call back into this method; FValidating makes that
// inner call return instead of recursing.
void THLVNavigator::ValidatePosition(int32_t ADirection, bool& AFoundChanges)
{
    if (FValidating)
        return;
    TValidatingScope scope(FValidating);
    if (GetRowCount() > 0) {
        bool atEnd = false;
        if (ADirection <= 1) {
            // Stepping with Next can change FBOF, so the flag is saved and put back once a row is
            // accepted.
            const bool oldBoF = FBOF;
            while (!FEOF) {
                if (CheckRange(GetRowNumber(), 1, atEnd)) {
                    FBOF = oldBoF;
                    return;
                }
                if (atEnd)
                    break;
                Next(AFoundChanges);
                if (AFoundChanges)
                    return;
            }
            // If rows 1 to 3 are accepted and the walker stands on 4, the forward check reports
            // the end, Prior moves to 3, and that row is taken with FEOF set, since nothing
            // acceptable follows it.
            while (!FBOF) {
                if (CheckRange(GetRowNumber(), 2, atEnd)) {
                    FBOF = oldBoF;
                    FEOF = true;
                    return;
                }
                if (atEnd)
                    break;
                Prior(AFoundChanges);
                if (AFoundChanges)
                    return;
            }
        } else {
            const bool oldEoF = FEOF;
            while (!FBOF) {
                if (CheckRange(GetRowNumber(), 2, atEnd)) {
                    FEOF = oldEoF;
                    return;
                }
                if (atEnd)
                    break;
                Prior(AFoundChanges);
                if (AFoundChanges)
                    return;
            }
            while (!FEOF) {
                if (CheckRange(GetRowNumber(), 1, atEnd)) {
                    FBOF = true;
                    FEOF = oldEoF;
                    return;
                }
                if (atEnd)
                    break;
                Next(AFoundChanges);
                if (AFoundChanges)
                    return;
            }
        }
    }
    // Reached with no rows at all, or when both directions ran out without an accepted row.
    ClearPosition();
    FBOF = true;
    FEOF = true;
}

} // namespace hlv
