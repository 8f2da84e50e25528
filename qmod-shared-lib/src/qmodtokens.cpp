/*
 * Asks the module behind a bracket which slots hold a token and what a token says of itself. The
 * result code travels beside the data, so a caller can tell a failed call from an empty answer.
 */
#include "qmod-shared-lib/src/qmodtokens.h"

#include "qmod-shared-lib/src/qmodbracket.h"

#include <algorithm>
#include <cstring>

QmodSlotList qmodSlotsWithToken(const QmodBracket& bracket)
{
    QmodSlotList list;
    CK_FUNCTION_LIST_PTR functions = bracket.functions();
    if (!functions)
    {
        list.result = CKR_CRYPTOKI_NOT_INITIALIZED;
        return list;
    }
    CK_ULONG count = 0;
    list.result = functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (list.result != CKR_OK)
        return list;
    list.reported = count;
    if (count == 0 || count > kMaxSlots)
        return list;

    std::vector<CK_SLOT_ID> slots(count);
    list.result = functions->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (list.result != CKR_OK)
        return list;
    // The count can change between the calls: 3 reported and 2 then listed leaves 2, and the min
    // keeps resize from adding zero ids.
    slots.resize(std::min<size_t>(count, slots.size()));
    list.slots = std::move(slots);
    return list;
}

QmodToken qmodReadToken(const QmodBracket& bracket, CK_SLOT_ID slot)
{
    QmodToken token;
    token.slot = slot;
    CK_FUNCTION_LIST_PTR functions = bracket.functions();
    token.infoResult = functions ? functions->C_GetTokenInfo(slot, &token.info) : CKR_CRYPTOKI_NOT_INITIALIZED;
    if (token.infoResult != CKR_OK)
        std::memset(&token.info, 0, sizeof token.info);
    return token;
}
