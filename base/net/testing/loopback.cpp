/*
 * Opens IPv4 sockets that only this machine can reach, each on a free port, so that servers of
 * parallel tests do not collide.
 */
#include "base/net/testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vexlo::base::net::testing {

int BindOnLoopback(int type, int& port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The port was left at zero, which makes bind pick one; getsockname reads back which.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int ListenOnLoopback(int backlog, int& port) {
  const int fd = BindOnLoopback(SOCK_STREAM, port);
  ::listen(fd, backlog);
  return fd;
}

}  // namespace vexlo::base::net::testing
