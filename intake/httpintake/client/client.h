// The HTTP intake client: sends one file to the platform per AddObject call, in two steps.
//
//  1. A POST of the upload-instruction request (an ObjectIntakeRequest naming the asset's
//     upload token and the one file, as proto3 JSON) to <base path>/v2021.05/upload, retried
//     with exponential back-off. The answer holds exactly one file action; an answer whose body
//     cannot be read to its end is a failed try, whatever the part read says.
//  2. When that action is "UPLOAD", the content goes as a multipart/form-data request, with
//     the method, form fields and headers of the action, to its signed URL. The form is
//     written as the request reads its body, on the caller's thread, so memory does not grow
//     with the file's size. This step is not retried; only a request that met the close of a
//     reused connection before any answer goes again (base/net/http.h), the form made anew
//     and the content read again from its start (Reader::Rewind).
//
//   Client c = New(settings.GetString("intake_server_address"));
//   IstreamReader content(file);
//   if (auto s = c.AddObject(ctx, content, asset_id, file_meta); !s) { ... }
//
// One Client serves any number of concurrent AddObject calls. Failures are structured errors
// (their text begins with the request id in angle brackets). Retries are logged as WARNING
// records, failed uploads to the signed URL as ERROR records. Secrets stay out of both: the
// logged request shows the upload token as "REDACTED" and no archive password, and signed
// URLs are shown with "?REDACTED" in place of their query and a password in them as REDACTED. What
// an answer says is quoted at most 4 KiB long, with its control characters escaped
// (internal/answer.h, QuoteBody).
#pragma once

#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/net/http.h"
#include "base/retry/retry.h"
#include "intake/httpintake/api/intake.pb.h"
#include "intake/httpintake/client/reader.h"

namespace vexlo::intake::httpintake::client {

using File = ::dravenlok::corumbel::intake::http::api::File;

// The cause of the failure of an answer without file actions: "returned no upload
// instructions". Test for it with err.Is(ErrNoFileActions()).
const Error& ErrNoFileActions();

// The copy buffers of the content, 2 MiB each, reused across uploads and threads.
class BufferPool {
 public:
  static constexpr size_t kBufferSize = 2 * 1024 * 1024;
  std::unique_ptr<char[]> Get();
  void Put(std::unique_ptr<char[]> buf);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

class Client {
 public:
  Client(std::string base, std::shared_ptr<base::net::HttpClient> http);

  // Asks for upload instructions for `fileMeta` (sent unchanged) on behalf of the asset whose
  // upload token is `assetID`, and sends `fileToAdd` when the answer wants the content.
  // `fileToAdd` is read from where it stands to its end, and only then, once unless the
  // upload goes again on a new connection (it is rewound for that); it is not closed. Success also
  // when the platform already holds the file or an intake filter excludes it. `ctx` bounds both
  // requests; an "authorization" entry of its metadata goes as the Authorization header of the
  // first one.
  Status AddObject(const base::context::CallContext& ctx, Reader& fileToAdd,
                   std::string_view assetID, const File& fileMeta) const;

  const std::string& base() const { return Base; }

  // Fails when the proxy that the upload-instruction request would follow cannot be used,
  // with the message AddObject would give; a base that does not parse passes (AddObject
  // reports it).
  Status CheckProxy() const;

  // The clock, sleep and random source of the retry waits; tests replace it so that no real
  // time passes.
  void SetRetryClock(base::retry::Clock clock) { retry_clock_ = std::move(clock); }

 private:
  std::string Base;
  std::shared_ptr<base::net::HttpClient> httpClient;
  std::shared_ptr<BufferPool> bufPool;
  base::retry::Clock retry_clock_ = base::retry::SystemClock();
};

// A client over the platform's default HTTP client.
Client New(std::string base);
// A client over `http`.
Client NewHttp(std::string base, std::shared_ptr<base::net::HttpClient> http);

// The retry schedule of the upload-instruction request.
inline constexpr base::retry::ExponentialBackOff kInstructionBackOff{
    .InitialInterval = std::chrono::seconds(1),
    .RandomizationFactor = 0.5,
    .Multiplier = 1.5,
    .MaxInterval = std::chrono::seconds(10),
    .MaxElapsedTime = std::chrono::seconds(120),
    .MaxRetries = 6,
};

}  // namespace vexlo::intake::httpintake::client
