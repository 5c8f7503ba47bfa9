// A listening TCP socket on 127.0.0.1 at a port the system chooses, for the test servers.
#pragma once

namespace vexlo::base::net::testing {

// The socket, with its port in `port`.
int ListenOnLoopback(int backlog, int& port);

}  // namespace vexlo::base::net::testing
