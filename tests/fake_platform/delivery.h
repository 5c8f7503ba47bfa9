// How the fake platform sends an answer: on time and whole by default, or late, slowly, cut
// short or not at all, and whether its connection stays open after it. An HTTP answer of the
// listener carries one; a fault carries one too and hands it to the answer of the step it hits (its
// delay also holds back gRPC answers). And the fixed HTTP/2 answer that a listener can give every
// stream in place of the gRPC server's.
//
//   HttpResponse{.status = 200, .body = "ok", .delivery = {.delay = 2s}};
//   Fault{.delivery = {.body_interval = 1ms, .body_piece = 7}};
//   Http2Answer{.status = 429};
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::tests::fake_platform {

struct Delivery {
  bool drop_connection = false;                // close the connection, no answer at all
  std::chrono::milliseconds delay{0};          // wait before the status line
  std::chrono::milliseconds body_interval{0};  // slow body: one piece, then this wait, ...
  std::size_t body_piece = 1;                  // ... pieces of this many bytes
  bool stall_body = false;  // send the head and half the body, then nothing until the peer leaves
  // An answer that never ends: chunked, the body, then blanks in pieces of body_piece bytes
  // every body_interval, until the peer leaves.
  bool endless_body = false;
  // Close the connection after the answer without a word in it, as HTTP/1.1 allows: at the
  // moment the next request on it begins to arrive, which is left unread, so that a client
  // that took the connection for open meets the close (a reset) in the middle of sending.
  bool close_after = false;
  // Close the connection after the answer, saying so in it ("Connection: close").
  bool close_announced = false;
};

// A fixed answer to every HTTP/2 stream, for clients that must cope with answers a gRPC
// server never gives: a HEADERS frame of `status` and `headers`, which ends the stream unless
// `trailers` is set; with trailers, a DATA frame of `data` (when not empty) and a HEADERS
// frame of the trailers follow, the last ending the stream. Header names are lower case.
struct Http2Answer {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  int status = 0;  // ":status"; 0: no fixed answer, the streams go to the gRPC server
  Fields headers{};
  std::string data{};
  std::optional<Fields> trailers{};
};

}  // namespace vexlo::tests::fake_platform
