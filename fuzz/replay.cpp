// The main of a fuzz target built as an ordinary program (every build but fuzz/run's): it runs
// the target's LLVMFuzzerTestOneInput on the empty input and then on every file of the corpus
// folders it is given, in name order, as libFuzzer runs a corpus at start. A target's check
// that fails aborts, and a sanitizer's report ends the process, so the program fails on the
// first input that crashes; it names each input before running it, so the last name printed
// is that input. LLVMFuzzerInitialize runs first where the target defines it.
//   fuzz_proto_json fuzz/corpus/proto_json
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], ec)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    // A target whose corpus has no file yet has no folder either: only the empty input runs.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      std::fprintf(stderr, "read corpus %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
  }
  std::sort(inputs.begin(), inputs.end());

  // Each input is a copy in an allocation of exactly its size (never a null pointer), so that
  // the address sanitizer sees a read past its end, as under libFuzzer.
  auto run = [](const std::string& data) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size()]);
    std::memcpy(copy.get(), data.data(), data.size());
    LLVMFuzzerTestOneInput(copy.get(), data.size());
  };
  std::printf("empty input\n");
  std::fflush(stdout);
  run("");
  for (const fs::path& path : inputs) {
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "open %s: failed\n", path.c_str());
      return 1;
    }
    run(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::printf("%zu inputs ran clean\n", inputs.size() + 1);
  return 0;
}
