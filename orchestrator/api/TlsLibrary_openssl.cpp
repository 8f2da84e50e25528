#include "orchestrator/api/TlsLibrary.h"

#include <openssl/crypto.h>

namespace orchestrator::api {

// OpenSSL, under libcurl's TLS connections, frees its shared state from an
// exit handler. A thread that still closes a connection at that moment (one
// of cpprestsdk's, or a caller's that the process's end overtakes) then waits
// for freed locks while the exit handlers wait for it: the process never
// ends. So OpenSSL keeps its state until the process is gone. The flag counts
// only in OpenSSL's first initialisation, which this is: nothing uses OpenSSL
// before the program's own start-up.
bool prepareTlsLibrary()
{
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

} // namespace orchestrator::api
