// The return codes' names and messages, both expanded from the one list in stocks.h.
#include "stocks.h"

#include <array>
#include <cstddef>

namespace {

// "unknown code N" for every byte value, built at compile time so lookups never fail.
struct UnknownTexts {
  std::array<std::array<char, 20>, 256> text{};
  constexpr UnknownTexts() {
    constexpr char prefix[] = "unknown code ";
    for (int value = 0; value < 256; ++value) {
      auto &out = text[static_cast<std::size_t>(value)];
      std::size_t at = 0;
      for (; prefix[at] != '\0'; ++at) out[at] = prefix[at];
      if (value >= 100) out[at++] = static_cast<char>('0' + value / 100);
      if (value >= 10) out[at++] = static_cast<char>('0' + value / 10 % 10);
      out[at++] = static_cast<char>('0' + value % 10);
      out[at] = '\0';
    }
  }
};
constexpr UnknownTexts kUnknown;

}  // namespace

extern "C" const char *tickora_code_name(tickora_return_code code) {
  switch (code) {
#define TICKORA_NAME_CASE(name, value, text) \
  case value:                                \
    return #name;
    TICKORA_RETURN_CODES(TICKORA_NAME_CASE)
#undef TICKORA_NAME_CASE
    default:
      return kUnknown.text[code].data();
  }
}

extern "C" const char *tickora_code_message(tickora_return_code code) {
  switch (code) {
#define TICKORA_MESSAGE_CASE(name, value, text) \
  case value:                                   \
    return text;
    TICKORA_RETURN_CODES(TICKORA_MESSAGE_CASE)
#undef TICKORA_MESSAGE_CASE
    default:
      return kUnknown.text[code].data();
  }
}
