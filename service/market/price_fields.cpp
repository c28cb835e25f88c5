// The slower readers of a price file's numbers: decimal commas, volumes with suffixes, others.
#include "price_fields.h"

#include <algorithm>
#include <utility>

namespace tickora::service::price_reading {

[[gnu::noinline]] PriceRead parse_price_out_of_line(const Field &field, bool words) {
  return parse_price(field, words);
}

std::string_view from_decimal_comma(std::string_view text, std::array<char, 64> &buffer) {
  if (text.size() > buffer.size()) return {};
  std::size_t size = 0;
  std::size_t group = 0;     // digits since the last '.'
  bool grouped = false;      // a '.' was seen
  bool after_point = false;  // the ',' was seen
  for (const char c : text) {
    if (c == '.' || c == ',') {
      const bool group_ok = grouped ? group == 3 : group >= 1 && group <= 3;
      if (after_point || (c == '.' && !group_ok) || (c == ',' && grouped && group != 3)) return {};
      grouped = grouped || c == '.';
      after_point = c == ',';
      group = 0;
      if (c == ',') buffer[size++] = '.';
      continue;
    }
    if (c >= '0' && c <= '9') ++group;
    buffer[size++] = c;
  }
  if (grouped && !after_point && group != 3) return {};
  return std::string_view(buffer.data(), size);
}

[[gnu::noinline]] PriceRead decimal_comma_price(const Field &field) {
  std::array<char, 64> buffer{};  // past the converted text, eight bytes may always be read
  return parse_price(Field{from_decimal_comma(field.text, buffer), false}, true);
}

[[gnu::noinline]] VolumeRead approximate_volume(const Field &field, bool decimal_comma, bool words) {
  std::array<char, 64> buffer{};
  std::string_view text = decimal_comma ? from_decimal_comma(field.text, buffer) : field.text;
  const bool grouped = field.quoted && !decimal_comma;
  if (decimal_comma) {  // elsewhere read_row() has tried this
    if (const VolumeRead whole = read_volume(text, false); whole.status != NumberStatus::kNotANumber)
      return whole;
  }
  // One suffix at most: "1.50MK" is no volume (the text left, "1.50M", is then no number).
  std::int64_t scale = 1;
  if (!text.empty() && volume_suffix_factor(text.back()) != 0) {
    scale = volume_suffix_factor(text.back());
    text.remove_suffix(1);
  }
  if (text.starts_with('$') || text.starts_with("-$")) return VolumeRead{};  // a price's sign, not a volume's
  // investing.com's "45.23M" a word at a time; past a converted text the buffer goes on.
  const PriceRead read = parse_price(Field{text, grouped}, words || decimal_comma);
  if (read.status == NumberStatus::kTooLarge) return VolumeRead{0, NumberStatus::kTooLarge};
  if (read.status != NumberStatus::kExact && read.status != NumberStatus::kRounded) return VolumeRead{};
  if (read.units < 0) return VolumeRead{0, NumberStatus::kNegative};
  const std::int64_t whole = read.units / kUnitsPerWhole;
  const std::int64_t fraction = read.units % kUnitsPerWhole;  // below 10^8: times 10^9 fits
  // (whole + 1) * scale, past the rounded fraction, must fit: a product tested, not a division.
  std::int64_t bound = 0;
  if (__builtin_mul_overflow(whole + 1, scale, &bound)) return VolumeRead{0, NumberStatus::kTooLarge};
  return VolumeRead{whole * scale + (fraction * scale + kUnitsPerWhole / 2) / kUnitsPerWhole,
                    NumberStatus::kExact};
}

bool plain_number(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = position_of(text, '.');
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (point == std::string_view::npos) return !text.empty() && digits(text);
  return text.size() > 1 && digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

}  // namespace tickora::service::price_reading
