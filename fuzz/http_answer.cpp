// The HTTP client on any answer, as a server on 127.0.0.1 sends it byte for byte: status
// lines, interim answers, headers, bodies and their framing. The input is the answer to the
// first request, and after "\n--next--\n" the answer to the second (the same answer when there
// is no second); both requests go to one client, so that the second meets whatever the first
// left on its connection. Every request ends in an answer or an error, within its deadline,
// with no sanitizer report; an answer has a three-digit status and keeps to the request's
// body limits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/context/context.h"
#include "base/net/http.h"
#include "base/net/testing/answer_server.h"

namespace net = ::vexlo::base::net;
using ::vexlo::base::context::CallContext;
using namespace std::chrono_literals;

namespace {

constexpr char kNext[] = "\n--next--\n";

[[noreturn]] void Fail(const char* what, long value) {
  std::fprintf(stderr, "%s: %ld\n", what, value);
  std::abort();
}

// Sends `req` and checks what came back against its limits.
void Check(net::HttpClient& http, const net::HttpRequest& req) {
  vexlo::Result<net::HttpResponse> r = http.Do(CallContext().WithTimeout(2s), req);
  if (!r) return;
  if (r->status < 100 || r->status > 999) Fail("status of other than three digits", r->status);
  if (req.max_body && r->body_size > *req.max_body) Fail("more body read than asked", r->body_size);
  if (req.max_kept && r->body.size() > *req.max_kept)
    Fail("more body kept than asked", r->body.size());
  if (r->body.size() > r->body_size) Fail("more body kept than read", r->body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A connection that waits 5 ms for its next request is closed, which ends an answer that
  // runs to the end of its connection.
  static auto* const server = new net::testing::AnswerServer({.idle = 5ms});
  const std::string input(reinterpret_cast<const char*>(data), size);
  const void* at = memmem(input.data(), input.size(), kNext, sizeof kNext - 1);
  const size_t split = at == nullptr ? input.size() : static_cast<const char*>(at) - input.data();
  const std::string first = input.substr(0, split);
  const std::string second = at == nullptr ? first : input.substr(split + sizeof kNext - 1);
  server->SetAnswers({{first}, {second}});

  {
    net::HttpClient http({.getenv = [](const char*) { return std::optional<std::string>(); }});
    Check(http, {.url = server->Url("/a"),
                 .keep_body = [](long status) { return status < 300; },
                 .max_body = 1024,
                 .max_kept = 64});
    Check(http, {.method = "POST", .url = server->Url("/b"), .body = "x=1"});
  }
  // The client has closed its connections: once the server has too, nothing of this run is
  // left (for the leak check after it).
  server->WaitUntilClosed();
  return 0;
}
