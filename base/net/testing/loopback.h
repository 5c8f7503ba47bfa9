// Sockets on 127.0.0.1 at a port the system chooses, for the test servers.
#pragma once

namespace vexlo::base::net::testing {

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1, with its port in `port`.
int BindOnLoopback(int type, int& port);

// A listening TCP socket, with its port in `port`.
int ListenOnLoopback(int backlog, int& port);

}  // namespace vexlo::base::net::testing
