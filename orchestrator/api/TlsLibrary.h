#pragma once

namespace orchestrator::api {

// Readies the TLS library under libcurl's connections for this process, once,
// before any request: called by a static initialiser of the client, ahead of
// the program's own start-up. True when it is ready.
bool prepareTlsLibrary();

} // namespace orchestrator::api
