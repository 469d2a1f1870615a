// The six rules written out once more, plainly, one byte at a time, straight
// from how they read: no tables of our codecs, no words, no runs. The fuzz
// targets hold every path of the library to them, the scalar rule included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz::rules {

using Bytes = std::vector<std::uint8_t>;
using In = std::span<const std::uint8_t>;

inline int HexValue(std::uint8_t b) {  // -1 for a byte that is no digit
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}
inline int LetterValue(std::uint8_t b) {  // -1 for a byte that is no letter
  if (b >= 'A' && b <= 'Z') return b - 'A';
  if (b >= 'a' && b <= 'z') return b - 'a' + 26;
  if (b >= '0' && b <= '9') return b - '0' + 52;
  if (b == '+') return 62;
  if (b == '/') return 63;
  return -1;
}
inline void PushEscape(Bytes& out, char lead, std::uint8_t b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(static_cast<std::uint8_t>(lead));
  out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
  out.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
}

// RFC 4648 section 4, lines of W letters each ending in CR LF.
inline Bytes Base64Encode(In in, std::int32_t line_wrap) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::int64_t w = std::int64_t{line_wrap} - (line_wrap & 3);
  Bytes out;
  std::int64_t c = 0;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t r = in.size() - i;
    const unsigned b0 = in[i], b1 = r > 1 ? in[i + 1] : 0, b2 = r > 2 ? in[i + 2] : 0;
    out.push_back(static_cast<std::uint8_t>(kAlphabet[b0 >> 2]));
    out.push_back(static_cast<std::uint8_t>(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]));
    out.push_back(static_cast<std::uint8_t>(r > 1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '='));
    out.push_back(static_cast<std::uint8_t>(r > 2 ? kAlphabet[b2 & 63] : '='));
    c += 4;
    if (w > 0 && c >= w) {
      out.push_back('\r');
      out.push_back('\n');
      c = 0;
    }
  }
  return out;
}

// Letters up to the first "=", everything else passed over, 3k/4 bytes.
inline Bytes Base64Decode(In in) {
  std::vector<int> values;
  for (const std::uint8_t b : in) {
    if (b == '=') break;
    if (LetterValue(b) >= 0) values.push_back(LetterValue(b));
  }
  Bytes out;
  const std::size_t size = 3 * values.size() / 4;
  for (std::size_t g = 0; out.size() < size; g += 4) {
    const auto v = [&](std::size_t j) { return g + j < values.size() ? values[g + j] : 0; };
    out.push_back(static_cast<std::uint8_t>((v(0) << 2) | (v(1) >> 4)));
    if (out.size() < size) out.push_back(static_cast<std::uint8_t>((v(1) << 4) | (v(2) >> 2)));
    if (out.size() < size) out.push_back(static_cast<std::uint8_t>((v(2) << 6) | v(3)));
  }
  return out;
}

// RFC 2045 section 6.7, cutting lines at 68 before an escape and after 75.
inline Bytes QuotedPrintableEncode(In in) {
  Bytes out;
  int line = 0;
  const auto soft_break = [&] {
    out.insert(out.end(), {'=', '\r', '\n'});
    line = 0;
  };
  for (std::size_t i = 0; i < in.size();) {
    const std::uint8_t b = in[i];
    const bool has_next = i + 1 < in.size();
    const std::uint8_t next = has_next ? in[i + 1] : 0;
    if (b == '\r' && has_next && next == '\n') {
      out.insert(out.end(), {'\r', '\n'});
      line = 0;
      i += 2;
      continue;
    }
    const bool literal = b >= 0x21 && b <= 0x7E && b != '.' && b != '=';
    const bool white = (b == ' ' || b == '\t') && has_next && next != '\r' && next != '\n';
    if (literal || white) {
      out.push_back(b);
      line += 1;
    } else {
      if (line >= 68) soft_break();
      PushEscape(out, '=', b);
      line += 3;
    }
    ++i;
    if (line > 74 && i < in.size()) soft_break();
  }
  return out;
}

// Soft breaks ending in CR, LF or CR LF; white space dropped before CR, LF
// and the end; an escape's digits that are no digits count as 0.
inline Bytes QuotedPrintableDecode(In in) {
  Bytes out;
  Bytes held;
  for (std::size_t i = 0; i < in.size();) {
    const std::uint8_t b = in[i];
    if (b == '=') {
      out.insert(out.end(), held.begin(), held.end());
      held.clear();
      const int x = i + 1 < in.size() ? in[i + 1] : -1;
      const int y = i + 2 < in.size() ? in[i + 2] : -1;
      if (x == '\r' && y == '\n') {
        i += 3;
      } else if (x == '\r' || x == '\n') {
        i += 2;
      } else {
        const int high = x >= 0 ? HexValue(static_cast<std::uint8_t>(x)) : -1;
        const int low = y >= 0 ? HexValue(static_cast<std::uint8_t>(y)) : -1;
        out.push_back(static_cast<std::uint8_t>((high < 0 ? 0 : high << 4) | (low < 0 ? 0 : low)));
        i += 3;
      }
    } else if (b == ' ' || b == '\t') {
      held.push_back(b);
      ++i;
    } else {
      if (b != '\r' && b != '\n') out.insert(out.end(), held.begin(), held.end());
      held.clear();
      out.push_back(b);
      ++i;
    }
  }
  return out;
}

// Percent-encoding with the unreserved set less "~" left as it is.
inline Bytes URLComponentEncode(In in) {
  Bytes out;
  for (const std::uint8_t b : in) {
    const bool safe = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                      b == '-' || b == '.' || b == '_';
    if (safe) {
      out.push_back(b);
    } else {
      PushEscape(out, '%', b);
    }
  }
  return out;
}

// "%" and the two bytes after it give one byte, digits that are no digits
// counting as 0; a "%" among the last two bytes stands as it is.
inline Bytes URLComponentDecode(In in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int high = HexValue(in[i + 1]), low = HexValue(in[i + 2]);
      out.push_back(static_cast<std::uint8_t>((high < 0 ? 0 : high << 4) | (low < 0 ? 0 : low)));
      i += 3;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

}  // namespace fuzz::rules
