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

// The handle of the one private key with this label; msg_exception otherwise.
CK_OBJECT_HANDLE GetKeyHandle(QmodContext& context, QmodSession& session, const std::string& label);

// Signs the 32-byte hash with CKM_ECDSA and leaves exactly the DER
// ECDSA-Sig-Value in signature. msg_exception with the user text on failure.
void Sign(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID slot, const std::vector<unsigned char>& hash,
          std::vector<unsigned char>& signature);

} // namespace device
