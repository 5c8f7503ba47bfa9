// How the fake platform sends an answer: on time and whole by default, or late, slowly, cut
// short or not at all. An HTTP answer of the listener carries one; a fault carries one too and
// hands it to the answer of the step it hits (its delay also holds back gRPC answers).
//
//   HttpResponse{.status = 200, .body = "ok", .delivery = {.delay = 2s}};
//   Fault{.delivery = {.body_interval = 1ms, .body_piece = 7}};
#pragma once

#include <chrono>
#include <cstddef>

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
};

}  // namespace vexlo::tests::fake_platform
