#pragma once

#include "common/ilogtarget.h"

#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>
#include <vector>

class QmodContext;
class QmodSession;

// The device side of a signing session, without any window: the window shows
// the PIN dialog and the error boxes, these functions talk to the module.
// Each of ProvePin and Sign is one C_Initialize ... C_Finalize bracket and
// finalises on every path out.
namespace device {

inline constexpr const char* kKeyLabel = "korvanta";

// Logs in with the PIN on the one initialised token. On success stores the
// slot and returns an empty text; otherwise returns the text for the error box
// (the failure is logged as described for each case), after handing it to
// showFailure, if given, before the library is finalised. Throws only
// std::runtime_error("Failed to initialize rnd.").
std::string ProvePin(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID& slot,
                     const std::function<void(const std::string&)>& showFailure = {});

// The handle of the one private key with this label; msg_exception otherwise.
CK_OBJECT_HANDLE GetKeyHandle(QmodContext& context, QmodSession& session, const std::string& label);

// Signs the 32-byte hash with CKM_ECDSA and leaves exactly the DER
// ECDSA-Sig-Value in signature. msg_exception with the user text on failure.
void Sign(meridian::ILogTarget& log, const std::string& pin, CK_SLOT_ID slot, const std::vector<unsigned char>& hash,
          std::vector<unsigned char>& signature);

} // namespace device
