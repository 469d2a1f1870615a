// The benchmarks' inputs: deterministic, the same bytes in every build and run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tc_bench {

// `n` bytes from a fixed-seed generator.
std::string RandomBytes(std::size_t n, std::uint32_t seed = 1);

// Words of a small vocabulary in sentences of about sixteen words, with
// commas, now and then a semicolon or an " = ", on lines of 60 to 80
// characters that end in CR LF; `n` bytes.
std::string EnglishLikeText(std::size_t n);

// Text like a search field's value: words of letters and digits, mostly
// separated by spaces, now and then punctuation or a word with UTF-8 letters
// (roughly three bytes in four are letters or digits); `n` bytes.
std::string QueryValue(std::size_t n);

// `text` with a SPACE or a TAB put in after about one byte in 20.
std::string SprinkleBlanks(const std::string& text);

}  // namespace tc_bench
