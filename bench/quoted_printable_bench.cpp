// EncodeQuotedPrintable and DecodeQuotedPrintable on English-like text with
// CR LF line breaks and on random bytes; the decoders read the encoders'
// output, cut to about the same size.
#include <cstdint>
#include <random>
#include <span>
#include <string>

#include "bench/bench_support.h"
#include "codecs/quoted_printable.h"

namespace {

// Words of a small vocabulary in sentences of about sixteen words, with
// commas, now and then a semicolon or an " = ", on lines of 60 to 80
// characters that end in CR LF.
std::string EnglishLikeText(std::size_t n) {
  static const char* const kWords[] = {
      "the",     "of",   "and",    "to",      "in",        "a",        "is",    "that",
      "for",     "it",   "as",     "was",     "with",      "be",       "by",    "on",
      "not",     "he",   "this",   "are",     "or",        "his",      "from",  "at",
      "which",   "but",  "have",   "an",      "had",       "they",     "you",   "were",
      "message", "mail", "header", "encoded", "character", "transfer", "lines", "printable"};
  // What follows a word, one of 32 picks each.
  std::mt19937 rng(12345);
  const auto separator = [&]() -> const char* {
    switch (rng() % 32) {
      case 0:
      case 1:
        return ". ";
      case 2:
      case 3:
        return ", ";
      case 4:
        return "; ";
      case 5:
        return " = ";
      default:
        return " ";
    }
  };
  std::string text;
  text.reserve(n + 100);
  std::size_t line_start = 0;
  std::size_t line_length = 70;
  while (text.size() < n) {
    text += kWords[rng() % std::size(kWords)];
    std::string after = separator();
    if (text.size() + after.size() - line_start >= line_length) {
      after.pop_back();  // no SPACE before the line break
      text += after + "\r\n";
      line_start = text.size();
      line_length = 60 + rng() % 21;
    } else {
      text += after;
    }
  }
  text.resize(n);
  return text;
}

std::string Encoded(const std::string& data) {
  const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(data.data()),
                                         data.size());
  std::string out(static_cast<std::size_t>(codec::QuotedPrintableEncodedSize(in)), '\0');
  codec::QuotedPrintableEncode(in, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  return out;
}

// The encoding of data of the same kind, about `n` bytes long.
template <class Make>
std::string EncodedInput(std::size_t n, Make make) {
  const std::uint64_t grown = Encoded(make(n)).size();
  return Encoded(make(static_cast<std::size_t>(std::uint64_t{n} * n / grown)));
}

const bool registered = [] {
  using namespace tc_bench;
  const auto text = [](std::size_t n) { return EnglishLikeText(n); };
  const auto random = [](std::size_t n) { return RandomBytes(n); };
  for (auto [label, size] : {std::pair{"1KiB", kKiB}, std::pair{"1MiB", kMiB}}) {
    const std::string suffix = std::string("/") + label;
    RegisterMethodBench("EncodeQuotedPrintable/text" + suffix, "EncodeQuotedPrintable",
                        EnglishLikeText(size));
    RegisterMethodBench("EncodeQuotedPrintable/random" + suffix, "EncodeQuotedPrintable",
                        RandomBytes(size));
    RegisterMethodBench("DecodeQuotedPrintable/text" + suffix, "DecodeQuotedPrintable",
                        EncodedInput(size, text));
    RegisterMethodBench("DecodeQuotedPrintable/random" + suffix, "DecodeQuotedPrintable",
                        EncodedInput(size, random));
  }
  return true;
}();

}  // namespace
