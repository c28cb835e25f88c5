// A price file's rows split into their fields in one pass, each field a view of the text.
#ifndef TICKORA_SERVICE_ROW_READER_H
#define TICKORA_SERVICE_ROW_READER_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "csv_fields.h"
#include "digit_words.h"
#include "price_file.h"
#include "price_forms.h"
#include "price_messages.h"

namespace tickora::service::price_reading {

struct Row {
  std::array<Field, kColumnCount> fields{};
  bool words = false;  // the text goes on for eight bytes past the row's end, so past each field's start
  // Each checked column's text as last found to be a number where eight bytes could be read from
  // it: most rows repeat it ("0.0000", "1.0", "0"). Kept up to date by the checks, hence mutable.
  mutable std::array<std::string_view, kColumnCount - kFirstChecked> checked_before{};
};

// The position of the first separator or line feed at or after `at` in `text`, or its size.
// Sixteen or eight bytes at a time: this loop sees every byte of a whole market, and a byte loop
// here would be most of the start-up.
[[gnu::always_inline]] inline std::size_t field_end(std::string_view text, std::size_t at, char separator) {
#ifdef __SSE2__
  // Sixteen bytes hold every usual field whole: one step, no loop exit that depends on the
  // field's length and is mispredicted.
  const __m128i separators = _mm_set1_epi8(separator);
  while (at + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
    const __m128i ends =
        _mm_or_si128(_mm_cmpeq_epi8(chunk, separators), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits));
    at += 16;
  }
#endif
  const std::uint64_t separator_bytes = kOnes * static_cast<unsigned char>(separator);
  while (at + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t hits = zero_bytes(word ^ separator_bytes) | zero_bytes(word ^ (kOnes * '\n'));
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    at += 8;
  }
  while (at < text.size() && text[at] != separator && text[at] != '\n') ++at;
  return at;
}

// The field ends of a row one after the other. Each ',' and line feed of a 64-byte stretch is a bit
// of one word, so the next end is the next set bit: no scan from each field's start, whose load
// waits for the previous field's end. Near the text's end, and without SSE2, field_end() scans.
class FieldEnds {
 public:
  explicit FieldEnds(char separator) : separator_(separator) {}

  // The position of the first separator or line feed at or after `at` in `text`, or its size.
  [[gnu::always_inline]] std::size_t next(std::string_view text, std::size_t at) {
#ifdef __SSE2__
    while (true) {
      if (at - base_ >= 64) {  // outside the stretch (unsigned: before it too)
        if (at + 64 > text.size()) return field_end(text, at, separator_);
        load(text, at);
      }
      const std::uint64_t ahead = bits_ & (~std::uint64_t{0} << (at - base_));
      if (ahead != 0) return base_ + static_cast<std::size_t>(std::countr_zero(ahead));
      at = base_ + 64;
    }
#else
    return field_end(text, at, separator_);
#endif
  }

  // The closing quote of the usual quoted field that opens at `open`, "17.09": the first quote
  // after it, with the first separator or line feed right after that quote. npos for any other
  // field ("4,704.81" among them), near the text's end and without SSE2. From one stretch's bits:
  // no byte is looked at.
  [[gnu::always_inline]] std::size_t closing_quote(std::string_view text, std::size_t open) {
#ifdef __SSE2__
    const std::size_t from = open + 1;
    if (from - base_ >= 64) {
      if (from + 64 > text.size()) return std::string_view::npos;
      load(text, from);
    }
    const std::uint64_t quotes = quotes_ >> (from - base_);
    const std::uint64_t ends = bits_ >> (from - base_);
    const std::uint64_t first_quote = quotes & (0 - quotes);
    const std::uint64_t first_end = ends & (0 - ends);
    if (first_end == 0 || first_end != first_quote << 1) return std::string_view::npos;
    return from + static_cast<std::size_t>(std::countr_zero(first_quote));
#else
    (void)text;
    (void)open;
    return std::string_view::npos;
#endif
  }

  // The position of the first double quote at or after `at` in `text`, from the same stretches;
  // npos near the text's end, and without SSE2.
  [[gnu::always_inline]] std::size_t next_quote(std::string_view text, std::size_t at) {
#ifdef __SSE2__
    while (true) {
      if (at - base_ >= 64) {
        if (at + 64 > text.size()) return std::string_view::npos;
        load(text, at);
      }
      const std::uint64_t ahead = quotes_ & (~std::uint64_t{0} << (at - base_));
      if (ahead != 0) return base_ + static_cast<std::size_t>(std::countr_zero(ahead));
      at = base_ + 64;
    }
#else
    (void)text;
    (void)at;
    return std::string_view::npos;
#endif
  }

 private:
  char separator_;
#ifdef __SSE2__
  void load(std::string_view text, std::size_t at) {
    base_ = at;
    bits_ = 0;
    quotes_ = 0;
    const __m128i separators = _mm_set1_epi8(separator_);
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at + 16 * part));
      const __m128i ends =
          _mm_or_si128(_mm_cmpeq_epi8(chunk, separators), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
      bits_ |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(ends))} << (16 * part);
      const __m128i quotes = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
      quotes_ |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(quotes))} << (16 * part);
    }
  }

  // The stretch starts at base_; the start value puts every position outside it.
  std::size_t base_ = std::numeric_limits<std::size_t>::max() - 63;
  std::uint64_t bits_ = 0;
  std::uint64_t quotes_ = 0;  // the double quotes of the stretch
#endif
};

// Bytes that make a field take the long way: blanks to trim and quotes.
inline constexpr std::array<bool, 256> kEdgeBytes = [] {
  std::array<bool, 256> edges{};
  edges[' '] = edges['\t'] = edges['\r'] = edges['"'] = true;
  return edges;
}();

// The usual field: neither blanks nor a quote at its ends. Takes it and moves `at` onto its comma
// or line end, or returns false and leaves both alone.
[[gnu::always_inline]] inline bool plain_field(std::string_view text, std::size_t &at, FieldEnds &ends,
                                               Field &field) {
  if (at >= text.size() || kEdgeBytes[static_cast<unsigned char>(text[at])]) return false;
  const std::size_t end = ends.next(text, at);
  if (kEdgeBytes[static_cast<unsigned char>(text[end > at ? end - 1 : at])]) return false;
  field = Field{std::string_view(text.data() + at, end - at), false};
  at = end;
  return true;
}

// The usual quoted field, "17.09" or "4,704.81": no quote inside, the closing quote right before
// the separator or the line end, no line feed inside. Takes it and moves `at` onto that end, or
// returns false and leaves both alone. The quote and the first separator or line end after the
// opening quote come from the stretches: with none inside, no byte is looked at one by one.
[[gnu::always_inline]] inline bool quoted_field(std::string_view text, std::size_t &at, FieldEnds &ends,
                                                char separator, Field &field) {
  if (at >= text.size() || text[at] != '"') return false;
  if (const std::size_t quick = ends.closing_quote(text, at); quick != std::string_view::npos) {
    field = Field{std::string_view(text.data() + at + 1, quick - at - 1), true};
    at = quick + 1;
    return true;
  }
  const std::size_t close = ends.next_quote(text, at + 1);
  if (close == std::string_view::npos || close + 1 >= text.size()) return false;
  if (text[close + 1] != separator && text[close + 1] != '\n') return false;
  const std::size_t end = ends.next(text, at + 1);
  if (end != close + 1 && position_of(text.substr(end, close - end), '\n') != std::string_view::npos)
    return false;
  field = Field{std::string_view(text.data() + at + 1, close - at - 1), true};
  at = close + 1;
  return true;
}

// The usual quoted field, "4,704.81": its closing quote right before the separator or the line
// end, no quote or line feed inside. Takes it and moves `at` onto that end, or returns false and
// leaves both alone for next_field().
[[gnu::always_inline]] inline bool closed_quote(std::string_view text, std::size_t &at, char separator,
                                                Field &field) {
  std::size_t close = at + 1;  // fields are short: a plain loop beats memchr() twice
  while (close < text.size() && text[close] != '"' && text[close] != '\n') ++close;
  if (close == text.size() || text[close] != '"') return false;
  const std::size_t end = close + 1;
  if (end < text.size() && text[end] != separator && text[end] != '\n') return false;
  const char *const open = text.data() + at + 1;
  const std::size_t size = close - at - 1;
  field = Field{std::string_view(open, size), true};
  at = end;
  return true;
}

inline void while_blank(std::string_view text, std::size_t &at, char separator) {
  while (at < text.size() && text[at] != separator && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// Reads the row that starts at `at` in `text`, every field straight into its column, and moves `at`
// past the row's line feed. `blank` tells a line of nothing but blanks, which is no row. Inlined
// into the row loop, which keeps `at` in a register; read_row() is not: inlined too, it crowds
// the loop.
[[gnu::always_inline]] inline std::optional<ParseError> take_row(std::string_view text, std::size_t &position,
                                                                 FieldEnds &ends, std::size_t number,
                                                                 const Layout &layout, Row &row,
                                                                 bool &blank) {
  const std::size_t columns = layout.columns.size();
  const Column *const column_of_field = layout.columns.data();
  std::size_t at = position;  // a local the compiler keeps in a register: `row` might alias `position`
  std::size_t count = 0;
  bool filled_past = false;  // a field past the header's columns holds text
  std::size_t line_end = 0;  // found at the row's first quoted field
  blank = false;
  while (true) {
    const std::size_t begin = at;
    Field field;
    if (plain_field(text, at, ends, field)) {
      // nothing to trim or unquote: `at` is on the comma or the line end
    } else if (quoted_field(text, at, ends, layout.separator, field)) {
      // quotes taken off: `at` is on the comma or the line end
    } else if (while_blank(text, at, layout.separator); at < text.size() && text[at] == '"') {
      if (!closed_quote(text, at, layout.separator, field)) {  // blanks after it, a doubled quote
        if (line_end < at) line_end = std::min(text.find('\n', at), text.size());  // once a row
        const auto quoted = next_field(text.substr(0, line_end), at, layout.separator);
        if (!quoted) return error_at(number, "unbalanced double quote");
        field = *quoted;
        --at;  // back onto the separator or the line end
      }
    } else {
      at = field_end(text, begin, layout.separator);
      field = Field{trim_padding(text.substr(begin, at - begin)), false};
    }
    if (count < columns) {
      if (column_of_field[count] != kIgnored) row.fields[column_of_field[count]] = field;
    } else {
      filled_past = filled_past || !field.text.empty() || field.quoted;
    }
    ++count;
    const bool line_ends = at >= text.size() || text[at] == '\n';
    ++at;
    if (!line_ends) continue;
    blank = count == 1 && field.text.empty() && !field.quoted;
    break;
  }
  // The line's bytes (at is one past its line feed, or past the end): one comparison a row.
  if (at - position - 1 > kMaxLineBytes) return check_line_length(number, at - position - 1);
  position = at;
  row.words = at + 8 <= text.size();
  // Pasted files: empty fields past the header's, or empty trailing headings' fields left out.
  if (!blank && (count < layout.needed_fields || filled_past)) {
    return error_at(number,
                    std::to_string(count) + " fields where the header has " + std::to_string(columns));
  }
  return std::nullopt;
}

// Whether the text at `at` is a line of the header again, as where two exports were joined.
[[gnu::always_inline]] inline bool repeats_header(std::string_view text, std::size_t at,
                                                  const Layout &layout) {
  for (const std::string_view line : layout.header) {
    // Rows that start as the header does, such as investing.com's quoted ones, differ by their
    // second byte: no comparison call for them.
    if (line.size() < 2 || text.size() - at < line.size() || text[at] != line[0] || text[at + 1] != line[1])
      continue;
    if (text.compare(at, line.size(), line) != 0) continue;
    const std::size_t end = at + line.size();
    if (end == text.size() || text[end] == '\n') return true;
  }
  return false;
}

// The line that starts at `at`, moving `at` past it.
inline void skip_line(std::string_view text, std::size_t &at) {
  at = std::min(text.find('\n', at), text.size()) + 1;
}

}  // namespace tickora::service::price_reading

#endif  // TICKORA_SERVICE_ROW_READER_H
