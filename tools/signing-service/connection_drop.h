#pragma once

namespace korvanta::service {

// cpprestsdk's listener has no way to hang up on a request: it always writes
// some answer. To let a client see a connection closed without any answer,
// this shuts down (without closing: the listener still owns the descriptors)
// every accepted TCP connection on the given local port. The service's
// clients make one request at a time, so that is the connection of the
// request being answered; an idle kept-alive connection that goes with it is
// simply opened anew by its client. Returns how many were shut down.
int shutDownAcceptedConnections(unsigned short localPort);

} // namespace korvanta::service
