// Escaping and number text for the web pages and the API.
#include "format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace tickora::service {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the well-formed UTF-8 sequence at the start of `text` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// What each ASCII byte becomes in one output form; an empty view keeps the byte.
using AsciiEscapes = std::array<std::string_view, 128>;

// How one output form writes text.
struct Escapes {
  AsciiEscapes ascii;
  // Bytes from 0x80 on are read as UTF-8, a byte that starts no character becoming U+FFFD;
  // otherwise they are kept as they are.
  bool utf8 = false;
  // U+2028 and U+2029 are written \u2028 and \u2029 (JavaScript takes them for line ends).
  bool escape_line_separators = false;
};

// "\u0000" to "\u007f", six bytes each: JSON's escapes of ASCII bytes.
constexpr std::size_t kUnicodeEscapeBytes = 6;
constexpr auto kUnicodeEscapes = [] {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::array<char, kUnicodeEscapeBytes * 128> text{};
  for (std::size_t byte = 0; byte < 128; ++byte) {
    const std::size_t at = kUnicodeEscapeBytes * byte;
    text[at] = '\\';
    text[at + 1] = 'u';
    text[at + 2] = '0';
    text[at + 3] = '0';
    text[at + 4] = kHex[byte >> 4];
    text[at + 5] = kHex[byte & 0xF];
  }
  return text;
}();

// Every byte below 0x20, and 0x7F, as `escape`.
constexpr AsciiEscapes controls_as(std::string_view escape) {
  AsciiEscapes ascii{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) ascii[byte] = escape;
  ascii[0x7F] = escape;
  return ascii;
}

// A double-quoted CSV field: a quote is doubled and a control byte becomes '?', so that no text
// can add a line or shift the fields of the answer; other bytes are kept.
constexpr Escapes kCsvEscapes = [] {
  Escapes escapes{controls_as("?")};
  escapes.ascii['"'] = "\"\"";
  return escapes;
}();

// A JSON string that is also safe inside a <script> element.
constexpr Escapes kJsonEscapes = [] {
  const auto unicode = [](std::size_t byte) {
    return std::string_view{kUnicodeEscapes.data() + kUnicodeEscapeBytes * byte, kUnicodeEscapeBytes};
  };
  Escapes escapes{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) escapes.ascii[byte] = unicode(byte);
  for (const char c : std::string_view{"\x7F<>&"}) {
    const auto byte = static_cast<unsigned char>(c);
    escapes.ascii[byte] = unicode(byte);
  }
  escapes.ascii['"'] = "\\\"";
  escapes.ascii['\\'] = "\\\\";
  escapes.utf8 = true;
  escapes.escape_line_separators = true;
  return escapes;
}();

// HTML text or a quoted attribute value.
constexpr Escapes kHtmlEscapes = [] {
  Escapes escapes{controls_as(kReplacement)};
  escapes.ascii['\t'] = {};
  escapes.ascii['&'] = "&amp;";
  escapes.ascii['<'] = "&lt;";
  escapes.ascii['>'] = "&gt;";
  escapes.ascii['"'] = "&quot;";
  escapes.ascii['\''] = "&#39;";
  escapes.utf8 = true;
  return escapes;
}();

// Whether `escapes` writes the byte `c` as it is. A byte from 0x80 on read as UTF-8 is not: it
// has to be part of a well-formed character first.
bool keeps(const Escapes &escapes, char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 ? escapes.ascii[byte].empty() : !escapes.utf8;
}

// Appends the UTF-8 character at the start of `text`, or U+FFFD for a byte that starts none;
// returns the bytes of `text` it took.
std::size_t append_utf8_character(std::string &out, std::string_view text, bool escape_line_separators) {
  const std::size_t length = utf8_sequence_length(text);
  if (length == 0) {
    out += kReplacement;
    return 1;
  }
  const std::string_view character = text.substr(0, length);
  if (escape_line_separators && character == "\xE2\x80\xA8") {
    out += "\\u2028";
  } else if (escape_line_separators && character == "\xE2\x80\xA9") {
    out += "\\u2029";
  } else {
    out += character;
  }
  return length;
}

// Appends `text` to `out` in the form `escapes` describes, each run of bytes kept as they are in
// one step.
void append_escaped(std::string &out, std::string_view text, const Escapes &escapes) {
  while (!text.empty()) {
    std::size_t kept = 0;
    while (kept < text.size() && keeps(escapes, text[kept])) ++kept;
    out.append(text.data(), kept);
    text.remove_prefix(kept);
    if (text.empty()) break;
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead >= 0x80) {
      text.remove_prefix(append_utf8_character(out, text, escapes.escape_line_separators));
    } else {
      out += escapes.ascii[lead];
      text.remove_prefix(1);
    }
  }
}

char *write_two_digits(char *out, unsigned value) {
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

char *write_cents(char *out, std::int64_t cents) {
  const bool negative = cents < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  if (negative) *out++ = '-';
  out = std::to_chars(out, out + 20, magnitude / 100).ptr;
  *out++ = '.';
  return write_two_digits(out, static_cast<unsigned>(magnitude % 100));
}

char *write_integer(char *out, std::int64_t value) {
  return std::to_chars(out, out + 20, value).ptr;
}

void append_cents(std::string &out, std::int64_t cents) {
  std::array<char, kMaxCentsBytes> text;
  out.append(text.data(), write_cents(text.data(), cents));
}

void append_integer(std::string &out, std::int64_t value) {
  std::array<char, kMaxIntegerBytes> text;
  out.append(text.data(), write_integer(text.data(), value));
}

void append_csv_text(std::string &out, std::string_view text) {
  out += '"';
  append_escaped(out, text, kCsvEscapes);
  out += '"';
}

std::size_t csv_text_length(std::string_view text) {
  return 2 + text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
}

void append_json_string(std::string &out, std::string_view text) {
  out += '"';
  append_escaped(out, text, kJsonEscapes);
  out += '"';
}

void append_html(std::string &out, std::string_view text) {
  append_escaped(out, text, kHtmlEscapes);
}

std::string html_text(std::string_view text) {
  std::string out;
  append_html(out, text);
  return out;
}

}  // namespace tickora::service
