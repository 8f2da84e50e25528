#include "orchestrator/api/TlsLibrary.h"

namespace orchestrator::api {

// Windows' Schannel is part of the system and keeps no state of ours that an
// exit handler could free under a running connection: nothing to prepare.
bool prepareTlsLibrary()
{
    return true;
}

} // namespace orchestrator::api
