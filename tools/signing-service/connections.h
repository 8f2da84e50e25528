#pragma once

namespace korvanta::service {

// The service's TCP connections on its local port, found among the process's
// own descriptors (/proc/self/fd): cpprestsdk's listener tells nothing of
// its connections.

// cpprestsdk's listener has no way to hang up on a request: it always writes
// some answer. To let a client see a connection closed without any answer,
// this shuts down (without closing: the listener still owns the descriptors)
// every accepted TCP connection on the given local port. The service's
// clients make one request at a time, so that is the connection of the
// request being answered; an idle kept-alive connection that goes with it is
// simply opened anew by its client. Returns how many were shut down.
int shutDownAcceptedConnections(unsigned short localPort);

// The connections on the given local port that the service has not closed
// yet: those it accepted, whatever their peer did since (a request still in
// the socket is read and answered before the listener closes it), and those
// still waiting in the listening socket's queue to be accepted.
int openConnections(unsigned short localPort);

} // namespace korvanta::service
