#pragma once

#include "common/ilogtarget.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QmodContext;
class QmodSession;
enum class QmodLoad : int;

// The device side of a signing session, without any window: the session asks
// its view for the PIN and shows the failures, these functions talk to the
// module.
// Each of ProvePin, ReadPinState and Sign is one bracket of the module layer
// (QmodBracket): it runs while no other module work does, and once it has
// called C_Initialize it calls C_Finalize on every path out.
namespace device {

inline constexpr const char* kKeyLabel = "korvanta";
// What the signature vector is sized to before the module writes into it.
inline constexpr size_t kSignatureRoom = 4096;

// What the token says of its user PIN, in rising order of urgency.
enum class PinState
{
    Unremarkable,
    CountLow,
    FinalTry,
    Locked,
};

// The most urgent state that CK_TOKEN_INFO.flags report.
PinState PinStateFromFlags(CK_FLAGS flags);

// The status line that tells the user of the state (translated, with its
// leading "<br/>"); empty for an unremarkable PIN.
std::string PinStateLine(PinState state);

// The PIN state of the one initialised token, read in a bracket of its own.
// Unremarkable when it cannot be read: the prompt that follows then says as
// much as it always did.
PinState ReadPinState();

// What the session needs to know of the token before it asks for the PIN.
struct TokenLook
{
    PinState pinState = PinState::Unremarkable;
    // CKF_PROTECTED_AUTHENTICATION_PATH: the PIN is typed on the reader's
    // keypad, never into the application.
    bool pinPad = false;
};

// ReadPinState and the PIN pad flag, in one bracket. What cannot be read is
// reported as unremarkable and without a pad.
TokenLook LookAtToken();

// Finds and loads the module library (once for the process). Whether it
// loaded is the concern of the first device operation, which tells the user.
void LoadModuleLibrary();

// What ProvePin and Sign tell the user when the loader left no library to
// use (translated); empty for a loaded one.
std::string LoadFailureText(QmodLoad load);

// Called with the text for the error box while the library is still
// initialised, and with the PIN state read after a refused login.
using FailureReporter = std::function<void(const std::string& text, PinState state)>;

// Logs in with the PIN on the one initialised token. On success stores the
// slot and returns an empty text; otherwise returns the text for the error box
// (the failure is logged as described for each case), after handing it to
// showFailure, if given, before the library is finalised. Throws only
// std::runtime_error("Failed to initialize rnd.").
std::string ProvePin(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID& slot,
                     const FailureReporter& showFailure = {});

// Signs the 32-byte hash in a session logged in already, like Sign after its
// login: msg_exception with the user text on failure.
using SignInSession =
    std::function<void(const std::vector<unsigned char>& hash, std::vector<unsigned char>& signature)>;
// Runs while the session of a PIN-pad login is logged in; it may sign there
// with the function it is given, and the session ends when it returns.
using WhileLoggedIn = std::function<void(const SignInSession& sign)>;

// ProvePin for a token with a PIN pad: the login passes no PIN (NULL_PTR, 0)
// and the person types it on the reader. A login that the pad ended without
// a PIN (CKR_FUNCTION_CANCELED: cancelled on the pad, or its own time-out)
// has the text "The PIN was not entered on the reader."; every other outcome
// is ProvePin's. On success whileLoggedIn runs in the logged-in session,
// inside the same bracket, so that the signature needs no second entry on
// the pad.
std::string ProvePinOnPad(meridian::ILogTarget& log, CK_SLOT_ID& slot, const FailureReporter& showFailure,
                          const WhileLoggedIn& whileLoggedIn);

// The handle of the one private key with this label; msg_exception otherwise.
CK_OBJECT_HANDLE GetKeyHandle(QmodContext& context, QmodSession& session, const std::string& label);

// Signs the 32-byte hash with CKM_ECDSA and leaves exactly the DER
// ECDSA-Sig-Value in signature. msg_exception with the user text on failure.
void Sign(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID slot, const std::vector<unsigned char>& hash,
          std::vector<unsigned char>& signature);

} // namespace device
