#include "ui/device/devicesigning.h"

#include "common/msg_exception.h"
#include "qmod-shared-lib/src/qmod.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "ui/device/dersignature.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/string.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace device {

namespace {

constexpr CK_ULONG kSearchCapacity = 64;
constexpr size_t kSignatureRoom = 4096;
constexpr size_t kHashSize = 32;

// Each device operation is one C_Initialize ... C_Finalize bracket. The guard
// is made before C_Initialize is called, so that even a failed C_Initialize
// is followed by C_Finalize; the session holder, declared after it, closes
// first.
class FinalizeGuard
{
public:
    explicit FinalizeGuard(CK_FUNCTION_LIST_PTR functions) : m_functions(functions) {}
    ~FinalizeGuard() { m_functions->C_Finalize(nullptr); }
    FinalizeGuard(const FinalizeGuard&) = delete;
    FinalizeGuard& operator=(const FinalizeGuard&) = delete;

private:
    CK_FUNCTION_LIST_PTR m_functions;
};

// The translated text with "%x" replaced by the code in lower-case hex.
std::string withCode(const wxString& translated, CK_RV rv)
{
    wxString text = translated;
    text.Replace("%x", wxString::Format("%lx", static_cast<unsigned long>(rv)));
    return text.utf8_string();
}

std::string utf8(const wxString& text)
{
    return text.utf8_string();
}

[[noreturn]] void fail(const std::string& text)
{
    throw msg_exception(text);
}

// The slot of the one initialised token. Empty text on success, else the
// text for the user; failures of the module are logged.
std::string findTokenSlot(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID& slot)
{
    CK_ULONG count = 0;
    CK_RV rv = functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK)
    {
        wxLogError("C_GetSlotList failed: 0x%lx", static_cast<unsigned long>(rv));
        return utf8(_("Failed to find Vossel devices."));
    }
    if (count == 0)
        return utf8(_("No Vossel devices found - please insert one and try again."));

    std::vector<CK_SLOT_ID> slots(count);
    rv = functions->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK)
    {
        wxLogError("C_GetSlotList failed: 0x%lx", static_cast<unsigned long>(rv));
        return utf8(_("Failed to find Vossel devices."));
    }
    slots.resize(std::min<size_t>(count, slots.size()));

    // A blank token (SoftHSM2 always offers one) is no device to sign with.
    // Only a token known to be blank is left out: one whose information
    // cannot be read stays a candidate, and the login will tell.
    std::vector<CK_SLOT_ID> initialised;
    for (CK_SLOT_ID candidate : slots)
    {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        if (functions->C_GetTokenInfo(candidate, &info) != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED))
            initialised.push_back(candidate);
    }
    if (initialised.empty())
        return utf8(_("No Vossel devices found - please insert one and try again."));
    if (initialised.size() > 1)
    {
        // What asking for a list of room one reports with two devices inserted.
        wxLogError("C_GetSlotList failed: 0x%lx", static_cast<unsigned long>(CKR_BUFFER_TOO_SMALL));
        return utf8(_("Failed to find Vossel devices."));
    }
    slot = initialised.front();
    return std::string();
}

// Initialise, find the token and log in. The session is closed when this
// returns; the caller's guard finalises.
std::string initialiseAndLogIn(CK_FUNCTION_LIST_PTR functions, meridian::ILogTarget& log, const std::string& pin,
                               CK_SLOT_ID& slot)
{
    const CK_RV rv = functions->C_Initialize(nullptr);
    if (rv != CKR_OK)
    {
        wxLogError("C_Initialize failed: 0x%lx", static_cast<unsigned long>(rv));
        return utf8(_("Failed to initialize qmod library."));
    }

    std::string error = findTokenSlot(functions, slot);
    if (!error.empty())
        return error;

    QmodContext context(log);
    QmodSession session;
    if (context.rvLogin(session, error, slot, pin, CKU_USER, CKF_SERIAL_SESSION) != CKR_OK)
        return error;
    return std::string();
}

} // namespace

std::string ProvePin(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID& slot,
                     const std::function<void(const std::string&)>& showFailure)
{
    CK_FUNCTION_LIST_PTR functions = qmodFunctionList();
    if (!functions)
    {
        const std::string error = utf8(_("Failed to initialize qmod library."));
        if (showFailure)
            showFailure(error);
        return error;
    }

    FinalizeGuard finalize(functions);
    const std::string error = initialiseAndLogIn(functions, log, pin, slot);
    // The user reads the reason while the library is still initialised; it
    // is finalised once the box is gone.
    if (!error.empty() && showFailure)
        showFailure(error);
    return error;
}

CK_OBJECT_HANDLE GetKeyHandle(QmodContext& context, QmodSession& session, const std::string& label)
{
    CK_OBJECT_HANDLE handles[kSearchCapacity] = {};
    CK_ULONG count = kSearchCapacity;
    const CK_RV rv = context.rvFindByLabelAndClass(session, CKO_PRIVATE_KEY, handles, count, label);
    if (rv != CKR_OK)
    {
        wxLogError("rvFindByLabelAndClass failed: 0x%lx", static_cast<unsigned long>(rv));
        fail(utf8(_("Unable to perform Vossel find operation.")));
    }
    if (count == 1)
        return handles[0];
    if (count > 1)
        fail(utf8(_("Device contains multiple signing keys!")));
    fail(utf8(_("Unable to find the signing key pair on the Vossel device.")));
}

void Sign(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID slot, const std::vector<unsigned char>& hash,
          std::vector<unsigned char>& signature)
{
    CK_FUNCTION_LIST_PTR functions = qmodFunctionList();
    if (!functions)
        fail(utf8(_("Failed to initialize qmod library.")));
    // The module would read 32 bytes whatever it is given; a short or empty
    // hash is refused before the module is touched.
    if (hash.size() != kHashSize)
        fail(utf8(_("Failed to sign document - invalid document hash.")));

    FinalizeGuard finalize(functions);
    CK_RV rv = functions->C_Initialize(nullptr);
    if (rv != CKR_OK)
        fail(withCode(_("Failed to check for existing key pair, code %x"), rv));

    QmodContext context(log);
    QmodSession session;
    std::string error;
    if (context.rvLogin(session, error, slot, pin, CKU_USER, CKF_SERIAL_SESSION) != CKR_OK)
        fail(error);

    const CK_OBJECT_HANDLE key = GetKeyHandle(context, session, kKeyLabel);

    signature.resize(kSignatureRoom);
    CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
    rv = functions->C_SignInit(session.handle(), &mechanism, key);
    if (rv != CKR_OK)
        fail(withCode(_("Failed to initialize signing of document, code %x"), rv));

    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    rv = functions->C_Sign(session.handle(), const_cast<CK_BYTE_PTR>(hash.data()), static_cast<CK_ULONG>(hash.size()),
                           signature.data(), &length);
    if (rv != CKR_OK)
        fail(withCode(_("Failed to sign document, code %x"), rv));
    if (length != kRawSignatureSize)
        fail(utf8(_("Failed to sign document - invalid signature returned.")));

    unsigned char raw[kRawSignatureSize];
    std::memcpy(raw, signature.data(), sizeof raw);
    if (!EncodeDerSignature(raw, signature))
        fail(utf8(_("Failed to sign document - unable to encode signature.")));
}

} // namespace device
