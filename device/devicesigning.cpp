#include "device/devicesigning.h"

#include "common/documenthash.h"
#include "common/msg_exception.h"
#include "device/dersignature.h"
#include "device/keycheck.h"
#include "qmod-shared-lib/src/qmodbracket.h"
#include "qmod-shared-lib/src/qmodcall.h"
#include "qmod-shared-lib/src/qmodcontext.h"
#include "qmod-shared-lib/src/qmodtokens.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cstring>
#include <optional>

namespace device {

namespace {

constexpr CK_ULONG kSearchCapacity = 64;
constexpr const char* kSlotListRecord = "C_GetSlotList failed: 0x%lx";

std::string utf8(const wxString& text)
{
    return text.utf8_string();
}

[[noreturn]] void fail(const std::string& text)
{
    throw msg_exception(text);
}

// The slot of the one initialised token; msg_exception with the user's text
// otherwise.
CK_SLOT_ID findTokenSlot(const QmodBracket& bracket)
{
    const std::string notFound = utf8(_("Failed to find Vossel devices."));
    const QmodSlotList list = qmodSlotsWithToken(bracket);
    checkCall(list.result, kSlotListRecord, notFound);
    if (list.tooMany())
    {
        wxLogError("C_GetSlotList reported %lu slots, more than %lu", static_cast<unsigned long>(list.reported),
                   static_cast<unsigned long>(kMaxSlots));
        fail(notFound);
    }
    std::vector<CK_SLOT_ID> usable;
    for (CK_SLOT_ID slot : list.slots)
    {
        if (qmodReadToken(bracket, slot).usable())
            usable.push_back(slot);
    }
    if (usable.empty())
        fail(utf8(_("No Vossel devices found - please insert one and try again.")));
    // What asking for a list of room one reports with two devices inserted.
    if (usable.size() > 1)
        failCall(CKR_BUFFER_TOO_SMALL, kSlotListRecord, notFound);
    return usable.front();
}

PinState tokenPinState(const QmodBracket& bracket, CK_SLOT_ID slot)
{
    const QmodToken token = qmodReadToken(bracket, slot);
    return token.infoResult == CKR_OK ? PinStateFromFlags(token.info.flags) : PinState::Unremarkable;
}

// Opens a session and logs in, with the PIN or, without one, on the
// reader's pad; msg_exception with rvLogin's text otherwise. A refused login
// leaves its code in refused.
void logIn(QmodContext& context, QmodSession& session, CK_SLOT_ID slot, const std::string* pin, CK_RV* refused)
{
    std::string error;
    const CK_RV rv = pin ? context.rvLogin(session, error, slot, *pin, CKU_USER, CKF_SERIAL_SESSION)
                         : context.rvLoginOnPad(session, error, slot, CKU_USER, CKF_SERIAL_SESSION);
    if (rv == CKR_OK)
        return;
    if (refused && session.isOpen())
        *refused = rv;
    // The pad gives the same answer whether the person cancelled or let it
    // time out: one text for both.
    if (!pin && rv == CKR_FUNCTION_CANCELED)
        fail(utf8(_("The PIN was not entered on the reader.")));
    fail(error);
}

// Sign's work after its login, in the logged-in session.
void signLoggedIn(const QmodBracket& bracket, QmodContext& context, QmodSession& session,
                  const std::vector<unsigned char>& hash, std::vector<unsigned char>& signature);

// ProvePin's bracket, typed (pin) or on the pad (no pin).
std::string provePin(meridian::ILogTarget& log, const std::string* pin, CK_SLOT_ID& slot,
                     const FailureReporter& showFailure, const WhileLoggedIn& whileLoggedIn)
{
    // Open while the failure is shown too: the library stays initialised
    // until the box is gone.
    QmodBracket bracket;
    if (!bracket.loaded())
    {
        const std::string error = LoadFailureText(bracket.load());
        if (showFailure)
            showFailure(error, PinState::Unremarkable);
        return error;
    }

    CK_RV refused = CKR_OK;
    std::optional<QmodContext> context;
    std::optional<QmodSession> session;
    try
    {
        checkCall(bracket.initialize(), "C_Initialize failed: 0x%lx", utf8(_("Failed to initialize qmod library.")));
        slot = findTokenSlot(bracket);
        context.emplace(log);
        session.emplace(bracket);
        logIn(*context, *session, slot, pin, &refused);
    }
    catch (const msg_exception& error)
    {
        // The session is closed before the box, the library finalised after.
        session.reset();
        PinState state = PinState::Unremarkable;
        if (refused == CKR_PIN_LOCKED)
            state = PinState::Locked;
        else if (refused != CKR_OK)
            state = tokenPinState(bracket, slot);
        // The user reads the reason while the library is still initialised;
        // it is finalised once the box is gone.
        if (showFailure)
            showFailure(error.what(), state);
        return error.what();
    }
    if (whileLoggedIn)
    {
        whileLoggedIn([&](const std::vector<unsigned char>& hash, std::vector<unsigned char>& signature) {
            signLoggedIn(bracket, *context, *session, hash, signature);
        });
    }
    return std::string();
}

} // namespace

PinState PinStateFromFlags(CK_FLAGS flags)
{
    if (flags & CKF_USER_PIN_LOCKED)
        return PinState::Locked;
    if (flags & CKF_USER_PIN_FINAL_TRY)
        return PinState::FinalTry;
    if (flags & CKF_USER_PIN_COUNT_LOW)
        return PinState::CountLow;
    return PinState::Unremarkable;
}

std::string PinStateLine(PinState state)
{
    switch (state)
    {
    case PinState::CountLow:
        return utf8(_("<br/>Few PIN attempts are left on the device."));
    case PinState::FinalTry:
        return utf8(_("<br/>One PIN attempt is left: a wrong PIN now locks the device."));
    case PinState::Locked:
        return utf8(_("<br/>The device PIN is locked. The device cannot sign until it is unlocked."));
    case PinState::Unremarkable:
        break;
    }
    return std::string();
}

std::string LoadFailureText(QmodLoad load)
{
    if (load == QmodLoad::Loaded)
        return std::string();
    // One text whatever the loader found: the user's remedy is the same, and
    // the loader's records and the support report say which it was.
    return utf8(_("Failed to initialize qmod library."));
}

void LoadModuleLibrary()
{
    iFindAndLoadLib(qmodModule());
}

PinState ReadPinState()
{
    return LookAtToken().pinState;
}

TokenLook LookAtToken()
{
    QmodBracket bracket;
    if (!bracket.loaded())
        return {};
    // Only a look ahead of the prompt: whatever fails here fails again in
    // the login, which logs it and tells the user.
    wxLogNull quiet;
    if (bracket.initialize() != CKR_OK)
        return {};
    try
    {
        const QmodToken token = qmodReadToken(bracket, findTokenSlot(bracket));
        if (token.infoResult != CKR_OK)
            return {};
        return {PinStateFromFlags(token.info.flags), (token.info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0};
    }
    catch (const msg_exception&)
    {
        return {};
    }
}

std::string ProvePin(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID& slot,
                     const FailureReporter& showFailure)
{
    return provePin(log, &pin, slot, showFailure, {});
}

std::string ProvePinOnPad(meridian::ILogTarget& log, CK_SLOT_ID& slot, const FailureReporter& showFailure,
                          const WhileLoggedIn& whileLoggedIn)
{
    return provePin(log, nullptr, slot, showFailure, whileLoggedIn);
}

CK_OBJECT_HANDLE GetKeyHandle(QmodContext& context, QmodSession& session, const std::string& label)
{
    CK_OBJECT_HANDLE handles[kSearchCapacity] = {};
    CK_ULONG count = kSearchCapacity;
    checkCall(context.rvFindByLabelAndClass(session, CKO_PRIVATE_KEY, handles, count, label),
              "rvFindByLabelAndClass failed: 0x%lx", utf8(_("Unable to perform Vossel find operation.")));
    if (count == 1)
        return handles[0];
    if (count > 1)
        fail(utf8(_("Device contains multiple signing keys!")));
    fail(utf8(_("Unable to find the signing key pair on the Vossel device.")));
}

void Sign(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID slot, const std::vector<unsigned char>& hash,
          std::vector<unsigned char>& signature)
{
    QmodBracket bracket;
    if (!bracket.loaded())
        fail(LoadFailureText(bracket.load()));
    // The module would read 32 bytes whatever it is given; a short or empty
    // hash is refused before the module is touched.
    if (hash.size() != kDocumentHashSize)
        fail(utf8(_("Failed to sign document - invalid document hash.")));

    checkCall(bracket.initialize(), nullptr, utf8(_("Failed to check for existing key pair, code %x")));

    QmodContext context(log);
    QmodSession session(bracket);
    logIn(context, session, slot, &pin, nullptr);
    signLoggedIn(bracket, context, session, hash, signature);
}

namespace {

void signLoggedIn(const QmodBracket& bracket, QmodContext& context, QmodSession& session,
                  const std::vector<unsigned char>& hash, std::vector<unsigned char>& signature)
{
    if (hash.size() != kDocumentHashSize)
        fail(utf8(_("Failed to sign document - invalid document hash.")));
    const CK_OBJECT_HANDLE key = GetKeyHandle(context, session, kKeyLabel);

    signature.resize(kSignatureRoom);
    CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
    CK_FUNCTION_LIST_PTR functions = bracket.functions();
    checkCall(functions->C_SignInit(session.handle(), &mechanism, key), nullptr,
              utf8(_("Failed to initialize signing of document, code %x")));

    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    checkCall(functions->C_Sign(session.handle(), const_cast<CK_BYTE_PTR>(hash.data()),
                                static_cast<CK_ULONG>(hash.size()), signature.data(), &length),
              nullptr, utf8(_("Failed to sign document, code %x")));
    if (length != kRawSignatureSize)
        fail(utf8(_("Failed to sign document - invalid signature returned.")));

    unsigned char raw[kRawSignatureSize];
    std::memcpy(raw, signature.data(), sizeof raw);
    if (!EncodeDerSignature(raw, signature))
        fail(utf8(_("Failed to sign document - unable to encode signature.")));

    // Checked here, in the signing session, before anything can upload it:
    // a module that signed another hash or with another key is caught now.
    const KeyCheckResult check = CheckOnDevice(context, session, key, hash, raw);
    switch (check.outcome)
    {
    case KeyCheck::Verified:
        break;
    case KeyCheck::Mismatch:
        wxLogError("The signature does not verify against the key on the device: %s", wxString::FromUTF8(check.detail));
        fail(utf8(_("Failed to sign document - the signature does not match the key on the device.")));
    case KeyCheck::NothingToCheck:
        wxLogInfo("The signature was not checked before the upload: %s", wxString::FromUTF8(check.detail));
        break;
    }
}

} // namespace

} // namespace device
