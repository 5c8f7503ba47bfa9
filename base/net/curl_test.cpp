#include "base/net/curl.h"

#include <gtest/gtest.h>

namespace vexlo::base::net {
namespace {

TEST(CurlTest, LoadedOnDemand) {
  Result<const CurlApi*> curl = Curl();
  ASSERT_TRUE(curl) << curl.error().message();
  EXPECT_NE((*curl)->easy_init, nullptr);
  // Loaded once: every call gives the same table.
  EXPECT_EQ(*Curl(), *curl);
}

TEST(CurlTest, MissingLibraryOrFunctionIsAClearError) {
  Result<std::unique_ptr<CurlApi>> missing = LoadCurl("libcurl-missing.so.4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "loading libcurl-missing.so.4: libcurl-missing.so.4: cannot open shared object file: "
            "No such file or directory");

  // A library that is there but is not libcurl.
  Result<std::unique_ptr<CurlApi>> other = LoadCurl("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "loading libz.so.1: the library has no function curl_global_init");
}

}  // namespace
}  // namespace vexlo::base::net
