// Every schema file linked into the program is in the generated pool at start, whether or not
// any code touches its types: the schema is linked as object files, which the linker keeps.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

namespace {

TEST(SchemaRegistry, UntouchedFilesAreRegistered) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const char* name : {"base/errors/details/help.proto", "google/rpc/status.proto",
                           "google/rpc/error_details.proto"}) {
    const auto* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
  }
  const auto* help = pool->FindMessageTypeByName("dravenlok.base.errors.details.HelpMessage");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->file()->name(), "base/errors/details/help.proto");
  EXPECT_EQ(help->file()->package(), "dravenlok.base.errors.details");
}

}  // namespace
