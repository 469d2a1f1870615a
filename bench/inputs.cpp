/*
 * Builds the benchmark inputs from generators with fixed seeds. Every function starts its own
 * std::mt19937 and reduces raw draws with a mask or a remainder instead of a standard
 * distribution, whose results may differ between libraries. The two text makers append whole
 * pieces until they reach `n` bytes and then cut to size, while SprinkleBlanks lengthens the text
 * it is given. Adding, removing or reordering a draw changes all the bytes after it, and with them
 * what earlier figures were measured on.
 */
#include "bench/inputs.h"

#include <iterator>
#include <random>
#include <string_view>

namespace tc_bench {

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string EnglishLikeText(std::size_t n) {
  static const char* const kWords[] = {
      "the",     "of",   "and",    "to",      "in",        "a",        "is",    "that",
      "for",     "it",   "as",     "was",     "with",      "be",       "by",    "on",
      "not",     "he",   "this",   "are",     "or",        "his",      "from",  "at",
      "which",   "but",  "have",   "an",      "had",       "they",     "you",   "were",
      "message", "mail", "header", "encoded", "character", "transfer", "lines", "printable"};
  // What follows a word, one of 32 picks each.
  std::mt19937 rng(12345);
  // Every choice ends in a SPACE, which the pop_back before a line break relies on. 26 of the 32
  // picks are a plain SPACE.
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
  // The slack covers the last word, its separator and a line break, so the text never has to be
  // reallocated.
  text.reserve(n + 100);
  std::size_t line_start = 0;
  std::size_t line_length = 70;
  while (text.size() < n) {
    text += kWords[rng() % std::size(kWords)];
    std::string after = separator();
    // Measures the line with the new word and its separator. With a limit of 70, a word ending at
    // column 66 plus ", " gives 68 and the line goes on; "this" and a SPACE then give 73, so the
    // line ends at 72 characters.
    if (text.size() + after.size() - line_start >= line_length) {
      after.pop_back();  // no SPACE before the line break
      text += after + "\r\n";
      line_start = text.size();
      line_length = 60 + rng() % 21;
    } else {
      text += after;
    }
  }
  // The cut may fall inside a word or between CR and LF.
  text.resize(n);
  return text;
}

std::string QueryValue(std::size_t n) {
  // The lowercase alphabet stands twice, so 52 of the 88 picks are lowercase letters.
  static constexpr std::string_view kAlnum =
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kPunct = "-._~!*'()+,;=&/?:@";
  static constexpr std::string_view kUtf8[] = {"\xC3\xA9",        "\xC3\xBC",     "\xC3\x9F",
                                               "\xC3\xB1",        "\xE2\x82\xAC", "\xE6\x9D\xB1",
                                               "\xF0\x9F\x98\x80"};
  std::mt19937 rng(7);
  auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
  std::string s;
  while (s.size() < n) {
    // Two to ten letters a word; one letter in 20 on average is a whole multi-byte sequence, so a
    // word can be longer in bytes.
    const std::size_t letters = 2 + pick(9);
    for (std::size_t i = 0; i < letters; ++i) {
      if (pick(20) == 0) {
        s += kUtf8[pick(std::size(kUtf8))];
      } else {
        s += kAlnum[pick(kAlnum.size())];
      }
    }
    s += pick(5) == 0 ? kPunct[pick(kPunct.size())] : ' ';
  }
  // The cut can split a UTF-8 sequence, leaving the last character incomplete.
  s.resize(n);
  return s;
}

// A blank may follow any byte, even the CR of a CR LF pair. The reserve of one byte in 16 lies
// above the expected one in 20: for 1600 bytes, 100 against about 80.
std::string SprinkleBlanks(const std::string& text) {
  std::mt19937 rng(20);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    out += c;
    if (rng() % 20 == 0) out += rng() % 2 ? ' ' : '\t';
  }
  return out;
}

}  // namespace tc_bench
