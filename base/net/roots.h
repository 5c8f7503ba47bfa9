// The root certificates that every TLS client of the program trusts (the gRPC connections,
// the HTTP intake client and the connectivity probes), read one way for all of them:
//   - SSL_CERT_FILE names a bundle of PEM certificates;
//   - SSL_CERT_DIR names directories (separated by ':') whose files hold PEM certificates;
//   - when neither gives a certificate, the first bundle found in the usual places of the
//     common Linux distributions.
// Empty when none can be read, which leaves the TLS library's own default roots in force.
//
//   grpc::SslCredentialsOptions o;
//   o.pem_root_certs = SystemRoots();
#pragma once

#include <string>

#include "base/net/proxy.h"  // Getenv

namespace vexlo::base::net {

// The roots as PEM text, read now; the variables are read through `getenv` (the process
// environment when unset). A client reads them once, when it is made.
std::string SystemRoots(const Getenv& getenv = {});

}  // namespace vexlo::base::net
