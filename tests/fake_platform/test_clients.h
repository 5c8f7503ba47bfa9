// Plain clients for the fake platform's own tests: gRPC channels and call contexts, a libcurl
// request that reports everything the answer held, and a builder of seeded assets.
#pragma once

#include <curl/curl.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::fake_platform::testing {

// An asset of `env` with its upload token, created at an RFC 3339 time.
inline model::Asset AssetAt(std::string id, std::string token, std::string name, std::string env,
                            std::string created) {
  model::Asset a;
  a.mutable_identifier()->set_id(std::move(id));
  a.mutable_token()->set_id(std::move(token));
  a.set_name(std::move(name));
  a.mutable_environment_id()->set_id(std::move(env));
  *a.mutable_create_time() = TimeFromText(created);
  return a;
}

inline std::shared_ptr<grpc::Channel> Plaintext(const std::string& addr) {
  return grpc::CreateChannel(addr, grpc::InsecureChannelCredentials());
}

inline std::shared_ptr<grpc::Channel> Tls(const std::string& addr, const std::string& root_pem) {
  grpc::SslCredentialsOptions o;
  o.pem_root_certs = root_pem;
  return grpc::CreateChannel(addr, grpc::SslCredentials(o));
}

// A call context with the metadata that vexlo sends; no authorization when `token` is empty.
inline std::unique_ptr<grpc::ClientContext> Ctx(const std::string& token = "tok") {
  auto c = std::make_unique<grpc::ClientContext>();
  if (!token.empty()) c->AddMetadata("authorization", token);
  c->AddMetadata("user-id", "user-1");
  c->AddMetadata("organization-id", "org-1");
  c->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  return c;
}

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines of the final answer
  bool HasHeader(const std::string& line) const {
    for (const auto& h : headers)
      if (h == line) return true;
    return false;
  }
};

struct HttpCall {
  std::string url;
  std::string method = "GET";
  std::string body{};
  std::vector<std::string> headers{};
  bool chunked = false;   // stream the body with no length, as vexlo's uploads do
  std::size_t piece = 0;  // chunked: at most this many bytes per chunk; 0: as curl asks
  long timeout_ms = 20000;
  std::string ca_file{};
};

inline HttpResult Http(const HttpCall& call) {
  HttpResult r;
  struct Source {
    const std::string* body;
    size_t piece;
    size_t at = 0;
  } source{&call.body, call.piece};
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!call.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, call.ca_file.c_str());
  curl_slist* headers = nullptr;
  for (const auto& h : call.headers) headers = curl_slist_append(headers, h.c_str());
  if (call.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (call.chunked) {
      headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
      curl_easy_setopt(c, CURLOPT_READDATA, &source);
      curl_easy_setopt(
          c, CURLOPT_READFUNCTION, +[](char* buf, size_t size, size_t n, void* p) -> size_t {
            auto* s = static_cast<Source*>(p);
            size_t k = std::min(size * n, s->body->size() - s->at);
            if (s->piece > 0) k = std::min(k, s->piece);
            std::copy_n(s->body->data() + s->at, k, buf);
            s->at += k;
            return k;
          });
    } else {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    }
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* p) -> size_t {
        static_cast<std::string*>(p)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* d, size_t s, size_t n, void* p) -> size_t {
        auto* lines = static_cast<std::vector<std::string>*>(p);
        std::string line(d, s * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.starts_with("HTTP/")) lines->clear();  // a new (final) answer begins
        if (!line.empty()) lines->push_back(line);
        return s * n;
      });
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return r;
}

}  // namespace vexlo::tests::fake_platform::testing
