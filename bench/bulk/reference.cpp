// The bulk benchmark's reference: the calls of one batch command, made from p long-lived
// threads that take the items in turn, the least a client of the same calls can do per item.
//
//   vexlo-bench-bulk-reference download <front-end address> <auth token> <p> <list> <dir>
//   vexlo-bench-bulk-reference detonate <front-end address> <auth token> <p> <list>
//   vexlo-bench-bulk-reference upload <intake url> <asset upload token> <p> <list>
//
// `list` holds one item a line: hashes, or the files to upload. The gRPC calls share one
// channel, as vexlo's do. A download writes "_inprogress_<hash>" in `dir`, checks the SHA-256
// of what it wrote against the hash, closes and renames it, as vexlo does; an upload hashes
// the file, posts the upload request and, when told to, sends the form, with one libcurl
// handle per thread that keeps its connection. Each item prints its lines as vexlo does, each
// line with one write.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/reference_client.h"
#include "shared-frontend/webapi/objects.grpc.pb.h"

namespace fe = ::dravenlok::corumbel::frontend::api;

namespace {

// Returns true only once the kernel has taken every byte; empty data gives true without a write
// call. Download uses it for file contents and Line for output.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // A signal that interrupts the call before anything is written leaves `data` as it was, so the
    // same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write may take less than it was given: of 10 bytes with 4 taken, the next round offers the
    // remaining 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Shared by stdout and stderr, and held for a whole line, so that a line needing a second write is
// not split by another thread's.
std::mutex out_mu;
// Set by Fail from any worker and never cleared; main turns it into the exit code after the join.
std::atomic<int> failed{0};

// One line with one write, as vexlo writes each of its lines.
void Line(FILE* f, const std::string& text) {
  std::lock_guard lock(out_mu);
  (void)WriteAll(fileno(f), text);
}

// Records the failure and returns nothing, so a void caller can leave with `return Fail(...)`. The
// worker then goes on with its next item.
void Fail(const std::string& text) {
  failed = 1;
  Line(stderr, text + "\n");
}

// SHA-256, as lower-case hex.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Update(std::string_view d) { EVP_DigestUpdate(ctx_, d.data(), d.size()); }
  std::string Hex() {
    // A SHA-256 digest is 32 bytes, which gives 64 hex digits.
    unsigned char md[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
      // The high four bits come first: the byte 0xa7 gives 'a' and then '7'.
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

void Download(fe::Objects::Stub& stub, const std::string& token, const std::string& dir,
              const std::string& hash) {
  const std::string tmp = dir + "/_inprogress_" + hash;
  const std::string path = dir + "/" + hash;
  // O_EXCL refuses an existing temporary file, so two threads given the same hash never write into
  // one file. The loser returns here, before any code that would unlink the other's file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open " + tmp + ": " + std::strerror(errno));
  grpc::ClientContext ctx;
  vexlo::bench::Authorize(ctx, token);
  fe::EnvironmentObjectId req;
  req.set_sha256(hash);
  auto reader = stub.GetObject(&ctx, req);
  fe::ObjectChunk chunk;
  Sha256 sha;
  bool written = true;
  // Read returns false both at the end of the stream and on an error; only Finish tells which.
  while (reader->Read(&chunk)) {
    sha.Update(chunk.data());
    // After a failed write the stream is still read to its end, as Finish expects, but `written`
    // stays false and nothing more goes to the file.
    written = written && WriteAll(fd, chunk.data());
  }
  grpc::Status status = reader->Finish();
  // Closed before the checks so that the descriptor is released on either outcome, and because
  // close can report a write error that came late.
  const bool closed = ::close(fd) == 0;
  // The rename stands last in the chain, so the final name appears only when all the other checks
  // have passed. The comparison is exact, so a hash listed in upper-case hex does not match.
  if (!status.ok() || !written || !closed || sha.Hex() != hash ||
      ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return Fail(hash + " download failed: " + status.error_message());
  }
  Line(stdout, hash + " download complete\n");
}

void Detonate(fe::Objects::Stub& stub, const std::string& token, const std::string& hash) {
  // Printed before the call, so a failed item has this line too; with several threads, other
  // items' lines may come between it and the result.
  Line(stdout, "--- Triggering Detonation for Hash: [" + hash + "]\n");
  grpc::ClientContext ctx;
  vexlo::bench::Authorize(ctx, token);
  fe::CreateDetonationRequest req;
  req.mutable_detonation()->mutable_object_id()->set_sha256(hash);
  ::dravenlok::api::Detonation answer;
  grpc::Status status = stub.CreateDetonation(&ctx, req, &answer);
  if (!status.ok()) return Fail("FAILURE: " + status.error_message());
  Line(stdout,
       "SUCCESS: Report at https://app.dravenlok.com/object/" + hash + "?object-tab=detonation\n");
}

// libcurl hands over a body in pieces, hence the append. Returning any count other than the bytes
// given would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One upload through the two steps of the intake, on this thread's handle.
void Upload(CURL* curl, const std::string& url, const std::string& asset, const std::string& file) {
  // The whole file is held in memory, since the hash and size go into the first request and the
  // same bytes into the form.
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return Fail("read " + file);
  Sha256 sha;
  sha.Update(content);
  // Braces around key-value pairs make a JSON object, and one more pair around that makes an
  // array, so `files` is an array of one object. The size is sent as a string.
  const nlohmann::json request = {
      {"asset", {{"id", asset}}},
      {"files",
       {{{"expectedAttributes",
          {{"identifiers", {{{"sha256", sha.Hex()}}}}, {"size", std::to_string(content.size())}}},
         {"filePath", file}}}}};
  const std::string body = request.dump();
  std::string answer;
  // Clears the previous item's options, among them pointers to a form and headers already freed,
  // but keeps the open connection.
  curl_easy_reset(curl);
  curl_slist* json_header = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, (url + "/v2021.05/upload").c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, json_header);
  // libcurl does not copy this body, so `body` must live until the transfer is done; the URL
  // string above is copied.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(json_header);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // An HTTP error status still gives CURLE_OK here, so both are checked.
  if (rc != CURLE_OK || code != 200) return Fail("upload request for " + file + " failed");
  // With exceptions turned off, malformed JSON yields a discarded value, tested next.
  const nlohmann::json a = nlohmann::json::parse(answer, nullptr, false);
  if (a.is_discarded() || !a.contains("fileActions") || a["fileActions"].size() != 1) {
    return Fail("upload request for " + file + ": no single file action");
  }
  const nlohmann::json& action = a["fileActions"][0];
  // Any other action sends no content, and the item still counts as uploaded.
  if (action.value("action", "") == "UPLOAD") {
    curl_easy_reset(curl);
    curl_mime* form = curl_mime_init(curl);
    const nlohmann::json fields = action.value("fields", nlohmann::json::object());
    const nlohmann::json header_map = action.value("headers", nlohmann::json::object());
    for (auto& [name, value] : fields.items()) {
      curl_mimepart* part = curl_mime_addpart(form);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, value.get<std::string>().c_str(), CURL_ZERO_TERMINATED);
    }
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, action.value("fileField", "file").c_str());
    curl_mime_filename(part, file.c_str());
    curl_mime_type(part, "application/octet-stream");
    // The explicit size lets the content hold zero bytes, unlike the text fields above.
    curl_mime_data(part, content.data(), content.size());
    // A header name with nothing after the colon removes libcurl's own Expect header, so the body
    // does not wait for a 100 Continue.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (auto& [name, value] : header_map.items()) {
      headers = curl_slist_append(headers, (name + ": " + value.get<std::string>()).c_str());
    }
    std::string reply;
    const std::string upload_url = action.value("uploadUrl", "");
    const std::string method = action.value("method", "POST");
    curl_easy_setopt(curl, CURLOPT_URL, upload_url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    // Replaces only the verb; the body remains the multipart form.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_mime_free(form);
    if (rc != CURLE_OK || code < 200 || code >= 300) {
      return Fail("upload of " + file + " failed: " + std::to_string(code) + " " + reply);
    }
  }
  Line(stdout, "Uploaded file \"" + file + "\" with content sha256 " + sha.Hex() + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "download" && argc == 7) ||
        ((mode == "detonate" || mode == "upload") && argc == 6))) {
    std::fprintf(stderr,
                 "usage: %s download <front-end address> <auth token> <p> <list> <dir>\n"
                 "       %s detonate <front-end address> <auth token> <p> <list>\n"
                 "       %s upload <intake url> <asset upload token> <p> <list>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::string address = argv[2], token = argv[3];
  // atoi gives 0 for text that is no number, so that, like a negative count, becomes one thread.
  const int p = std::max(1, std::atoi(argv[4]));
  std::vector<std::string> items;
  {
    std::ifstream list(argv[5]);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) items.push_back(line);
    }
  }
  std::unique_ptr<fe::Objects::Stub> stub;
  if (mode != "upload") stub = fe::Objects::NewStub(vexlo::bench::ReferenceChannel(address));
  // Called before any thread starts, so that no worker has to set up libcurl's global state.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < p; ++i) {
    threads.emplace_back([&] {
      CURL* curl = mode == "upload" ? curl_easy_init() : nullptr;
      // Each fetch-and-increment gives an index to one thread only. With 5 items and 2 threads,
      // indexes 0 to 4 are worked on, and 5 and 6 end the loops.
      for (size_t at; (at = next++) < items.size();) {
        const std::string& item = items[at];
        if (mode == "download") Download(*stub, token, argv[6], item);
        if (mode == "detonate") Detonate(*stub, token, item);
        if (mode == "upload") Upload(curl, address, token, item);
      }
      if (curl != nullptr) curl_easy_cleanup(curl);
    });
  }
  // The workers hold references to main's locals, so they must end before main returns.
  for (std::thread& t : threads) t.join();
  return failed ? 1 : 0;
}
