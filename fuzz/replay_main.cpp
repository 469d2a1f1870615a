// Where libFuzzer is missing (GCC, the Windows build under Wine), runs a fuzz
// target over the inputs it is given: files, or every file of a folder, each
// in a buffer of exactly its size. With --mutate N it then runs N more inputs
// made from those by a fixed sequence of random edits (bytes changed, runs of
// the bytes the codecs treat specially inserted, pieces cut, repeated or
// joined), so that builds without libFuzzer, the 32-bit one above all, see
// more than the seeds. A failed check aborts, as under libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

void Run(const Input& input) {
  // A buffer of its own, exactly as long as the input, so that a read past
  // the end is a read past the allocation.
  const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[input.size()]);
  std::copy(input.begin(), input.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), input.size());
}

bool Read(const std::filesystem::path& path, Input* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// One edit of `in`, drawing on the other inputs for joins.
void Mutate(Input& in, const std::vector<Input>& corpus, std::mt19937& rng) {
  static constexpr std::uint8_t kSpecial[] = {'\r', '\n', ' ', '\t', '=', '%', '.',  '~',  '+',
                                              '/',  'A',  'z', '0',  'F', 'f', 0x00, 0x7F, 0xFF};
  constexpr std::size_t kMaxSize = 1 << 14;
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto special = [&] { return kSpecial[pick(std::size(kSpecial))]; };
  switch (pick(6)) {
    case 0:  // change a byte
      if (!in.empty()) in[pick(in.size())] = pick(2) ? special() : static_cast<std::uint8_t>(rng());
      break;
    case 1: {  // insert a run of one byte
      const std::size_t at = pick(in.size() + 1);
      in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), 1 + pick(80), special());
      break;
    }
    case 2:  // cut a piece
      if (!in.empty()) {
        const std::size_t at = pick(in.size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(in.size() - at, 64));
        in.erase(in.begin() + static_cast<std::ptrdiff_t>(at),
                 in.begin() + static_cast<std::ptrdiff_t>(at + n));
      }
      break;
    case 3:  // repeat a piece
      if (!in.empty()) {
        const std::size_t at = pick(in.size());
        const std::size_t n = 1 + pick(in.size() - at);
        const Input piece(in.begin() + static_cast<std::ptrdiff_t>(at),
                          in.begin() + static_cast<std::ptrdiff_t>(at + n));
        for (std::size_t k = 1 + pick(8); k-- > 0;) in.insert(in.end(), piece.begin(), piece.end());
      }
      break;
    case 4: {  // join another input
      const Input& other = corpus[pick(corpus.size())];
      in.insert(in.end(), other.begin(), other.end());
      break;
    }
    default:  // random bytes
      for (std::size_t k = 1 + pick(16); k-- > 0;) in.push_back(static_cast<std::uint8_t>(rng()));
      break;
  }
  if (in.size() > kMaxSize) in.resize(kMaxSize);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  long mutations = 0;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--mutate" && i + 1 < argc) {
      mutations = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i], ec)) {
      for (const fs::directory_entry& e : fs::directory_iterator(argv[i], ec)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(argv[i]);
    }
    if (files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      return 1;
    }
    for (const fs::path& f : files) {
      Input input;
      if (!Read(f, &input)) {
        std::fprintf(stderr, "cannot read %s\n", f.string().c_str());
        return 1;
      }
      Run(input);
      corpus.push_back(std::move(input));
    }
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "usage: %s [--mutate N] FILE-OR-FOLDER...\n", argv[0]);
    return 1;
  }
  std::mt19937 rng(20261230);
  for (long k = 0; k < mutations; ++k) {
    Input input = corpus[rng() % corpus.size()];
    for (unsigned edits = 1 + rng() % 4; edits-- > 0;) Mutate(input, corpus, rng);
    Run(input);
  }
  std::printf("%zu inputs replayed, %ld made from them\n", corpus.size(), mutations);
  return 0;
}
