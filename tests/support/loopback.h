// A TCP listener on the loopback address at a port the system picks, for
// tests whose far end is a TCP server.
#pragma once

namespace testsupport {

// Listens on 127.0.0.1 at a free port with room for backlog waiting
// connections; sets *port and returns the socket, or returns -1 with a test
// failure recorded.
int loopback_listener(int* port, int backlog = 1);

}  // namespace testsupport
