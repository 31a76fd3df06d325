// Replays saved inputs through a fuzz target's LLVMFuzzerTestOneInput without libFuzzer, so
// that every compiler and sanitizer build runs the seed corpora as ordinary tests.
// Arguments are files or folders (every regular file in a folder, in name order); a folder
// without a file fails, so a corpus that went missing does not pass unnoticed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);

namespace {

bool Replay(const std::filesystem::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", AFile.c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("%s (%zu bytes)\n", AFile.c_str(), bytes.size());
  std::fflush(stdout);
  // A copy of exactly the input's size, so that a read past its end is caught as the fuzzer would.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
    return 2;
  }
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code error;
    if (!std::filesystem::exists(arg, error)) {
      std::fprintf(stderr, "%s does not exist: every fuzz target keeps seed inputs in fuzz/corpus/<target>/\n",
                   arg.c_str());
      return 1;
    }
    if (std::filesystem::is_directory(arg, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      if (files.empty()) {
        std::fprintf(stderr, "no input in %s\n", arg.c_str());
        return 1;
      }
      for (const auto& file : files)
        if (!Replay(file)) return 1;
      replayed += files.size();
    } else {
      if (!Replay(arg)) return 1;
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
