/*
 * Checks the readers against real files: each content is read to its end in chunks, compared with
 * the expected text or error, then rewound and read again. ReadToEnd folds content and failure
 * into one string, so a table row needs a single expectation. Failures on opening are kept apart
 * from failures on reading, because a bad header must be reported before a reader exists.
 */
#include "cli/internal/objects/internal/gzip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file/file.h"
#include "tests/util.h"

namespace vexlo::cli::objects::internal {
namespace {

using ::vexlo::tests::Gzip;

// Everything the reader gives, `chunk` bytes at a time; the error's text when it fails.
std::string ReadToEnd(Reader& reader, size_t chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    Result<size_t> got = reader.Read(buf.data(), buf.size());
    if (!got) return "error: " + got.error().message();
    if (*got == 0) return out;
    out.append(buf.data(), *got);
  }
}

// Bytes that do not compress, so that their gzip form is larger than the reader's buffer.
std::string Noise(size_t n) {
  std::string out(n, '\0');
  // The fixed seed gives the same bytes on each run.
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245 + 12345;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class GzipReaderTest : public testing::Test {
 protected:
  // Opens a new file holding `content`.
  base::file::Fd Open(const std::string& content) {
    // The counter gives each file a name of its own, so a test can open several in one directory.
    const std::string path = tmp_.path() + "/f" + std::to_string(files_++);
    EXPECT_TRUE(base::file::WriteFileAtomic(path, content, {}).has_value());
    return base::file::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  tests::ScopedTmpdir tmp_;
  int files_ = 0;
};

TEST_F(GzipReaderTest, Unpacks) {
  const std::string noise = Noise(300 * 1024);
  const std::string packed = Gzip("unpacked text");
  std::string bad_crc = packed;
  // A gzip member ends in 8 bytes, a 4-byte check sum and then a 4-byte length, so this flips one
  // bit in the first byte of the check sum.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  struct Case {
    std::string name;
    std::string file;
    std::string want;  // the content, or "error: " and the error's text
    std::string open_error = "";
  };
  // Dropping the last 4 bytes removes only the length, so the whole text has been unpacked before
  // the error comes. The 9-byte file is one byte short of the fixed header. The noise outgrows the
  // 64 KiB input buffer and so needs several refills.
  const Case kCases[] = {
      {"one member", packed, "unpacked text"},
      {"members one after another", packed + Gzip("") + Gzip(" and more"),
       "unpacked text and more"},
      {"empty content", Gzip(""), ""},
      {"larger than the read buffer", Gzip(noise), noise},
      {"member cut short", packed.substr(0, packed.size() - 4), "error: unexpected EOF"},
      {"wrong check sum", bad_crc, "error: gzip: incorrect data check"},
      {"empty file", "", "", "EOF"},
      {"shorter than a header", packed.substr(0, 9), "", "unexpected EOF"},
      {"no gzip file", "not gzip at all", "", "gzip: invalid header"},
      {"a deflate method other than 8", "\x1f\x8b\x07" + packed.substr(3), "",
       "gzip: invalid header"},
  };
  for (const Case& c : kCases) {
    // A chunk of 1 makes Read stop while inflate still has output to give; 7 splits the 13 bytes
    // of "unpacked text" into 7 and 6; 1 MiB is more than any of the contents, so input is what
    // limits a read.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
      base::file::Fd fd = Open(c.file);
      ASSERT_TRUE(fd.valid());
      Result<std::unique_ptr<Reader>> reader = NewGzipReader(fd.get(), "f");
      // Where opening should fail there is no reader to read or rewind, so the case ends here.
      if (!c.open_error.empty()) {
        ASSERT_FALSE(reader.has_value());
        EXPECT_EQ(reader.error().message(), c.open_error);
        continue;
      }
      ASSERT_TRUE(reader.has_value()) << reader.error().message();
      EXPECT_EQ(ReadToEnd(**reader, chunk), c.want);
      // Rewound, it reads the same again, from the start of the file.
      Status rewound = (*reader)->Rewind();
      ASSERT_TRUE(rewound) << rewound.error().message();
      // This covers the failing cases too: a rewind after an error must clear the decoder's state
      // and lead to the same error again.
      EXPECT_EQ(ReadToEnd(**reader, chunk), c.want) << "rewound";
    }
  }
}

// The upload reads every file twice: each reader starts at the beginning, wherever the
// descriptor stands, and goes back to it when rewound.
TEST_F(GzipReaderTest, ZeroOffsetReaderStartsAtTheBeginning) {
  struct Case {
    std::string file;
    bool unpack;
    std::string want;
  };
  // The same gzip bytes come back packed when `unpack` is false. An empty file is valid as plain
  // bytes, while the gzip reader refuses it with "EOF".
  const Case kCases[] = {
      {"plain bytes", false, "plain bytes"},
      {Gzip("packed"), true, "packed"},
      {Gzip("packed"), false, Gzip("packed")},
      {"", false, ""},
  };
  for (const Case& c : kCases) {
    base::file::Fd fd = Open(c.file);
    ASSERT_TRUE(fd.valid());
    // The second pass finds the descriptor at the end of the file, where the first one left it, so
    // it passes only if the new reader seeks to 0.
    for (int pass = 0; pass < 2; ++pass) {
      Result<std::unique_ptr<Reader>> reader = NewZeroOffsetReader(fd.get(), "f", c.unpack);
      ASSERT_TRUE(reader.has_value()) << reader.error().message();
      EXPECT_EQ(ReadToEnd(**reader, 3), c.want) << "pass " << pass;
      Status rewound = (*reader)->Rewind();
      ASSERT_TRUE(rewound) << rewound.error().message();
      EXPECT_EQ(ReadToEnd(**reader, 3), c.want) << "pass " << pass << ", rewound";
    }
  }
}

// A pipe cannot seek, so the error comes before a reader is made, though plain reads from it would
// work.
TEST(ZeroOffsetReader, SeekFails) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  base::file::Fd read_end(fds[0]), write_end(fds[1]);
  Result<std::unique_ptr<Reader>> reader = NewZeroOffsetReader(read_end.get(), "p", false);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message(), "seek p: offset 0: illegal seek");
}

}  // namespace
}  // namespace vexlo::cli::objects::internal
