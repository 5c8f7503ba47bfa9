// Helpers that unit and end-to-end tests share: data in the forms the commands read, and a
// port to dial that nothing answers.
//
//   const std::string packed = Gzip("hello\n");
//   EXPECT_EQ(stored_sha256, Sha256Hex("hello\n"));
//   const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
#pragma once

#include <string>
#include <string_view>

namespace vexlo::tests {

// The SHA-256 digest of `data` in lower-case hex.
std::string Sha256Hex(std::string_view data);

// `data` as one gzip member, at zlib's default level.
std::string Gzip(std::string_view data);

// A port on 127.0.0.1 that nothing listens on: one the system just gave out and took back.
int ClosedPort();

}  // namespace vexlo::tests
