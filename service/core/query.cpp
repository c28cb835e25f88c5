// Query strings: the pairs are views into the target, and only the values a caller uses are decoded.
#include "query.h"

namespace tickora::service {
namespace {

// Gives -1 for a character that is not a hex digit, so the caller tells it from the digit 0 by its
// sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "%4" the second would be at index 2 of 2, so the
    // whole text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, an 'A'. A decoded byte is not looked at again, so "%2541"
    // becomes "%41".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<QueryPair> take_query_pair(std::string_view &query) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The last pair has no '&' after it; npos + 1 would wrap to 0 and the loop would take that
    // pair again without end.
    query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return QueryPair{pair, {}, false};
    // The first '=' splits the pair, so "a=b=c" has the value "b=c".
    return QueryPair{pair.substr(0, equals), pair.substr(equals + 1), true};
  }
  return std::nullopt;
}

}  // namespace tickora::service
