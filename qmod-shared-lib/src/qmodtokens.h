#pragma once

#include <p11-kit/pkcs11.h>

#include <vector>

class QmodBracket;

// A slot count above this is a module's fault, never a size to allocate.
inline constexpr CK_ULONG kMaxSlots = 256;

// The slots that hold a token, as the signing session and the support report
// read them inside a bracket.
struct QmodSlotList
{
    CK_RV result = CKR_OK;         // of the C_GetSlotList call that failed
    CK_ULONG reported = 0;         // the count that the call without a list gave
    std::vector<CK_SLOT_ID> slots; // in the module's order; none unless both calls succeeded

    // More slots reported than kMaxSlots: the list was not read.
    bool tooMany() const { return result == CKR_OK && reported > kMaxSlots; }
};

// The standard's two calls of C_GetSlotList with token-present true: the
// count, then (for a count from 1 to kMaxSlots) the list.
QmodSlotList qmodSlotsWithToken(const QmodBracket& bracket);

// A slot's token, and what C_GetTokenInfo said of it.
struct QmodToken
{
    CK_SLOT_ID slot = 0;
    CK_RV infoResult = CKR_OK; // C_GetTokenInfo's; info is all zero when it failed
    CK_TOKEN_INFO info = {};

    // Not known to be blank. A blank token (SoftHSM2 always offers one) is no
    // device to sign with; one whose information cannot be read stays, and
    // the login will tell.
    bool usable() const { return infoResult != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED); }
};

// One C_GetTokenInfo inside the bracket.
QmodToken qmodReadToken(const QmodBracket& bracket, CK_SLOT_ID slot);
