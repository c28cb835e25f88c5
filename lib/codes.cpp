// The return codes' names and messages, both expanded from the one list in stocks.h, and the
// per-thread text that says more about the last failure.
#include "stocks.h"

#include <array>
#include <cstddef>

#include "detail/error.h"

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

// Each thread's own: a failure on one thread never shows in another's text. Trivially destructible
// and constant-initialised, so no thread pays for it before it fails.
thread_local std::array<char, tickora::detail::kLastErrorMax + 1> t_last_error{};

}  // namespace

namespace tickora::detail {

void set_last_error(std::initializer_list<std::string_view> pieces) noexcept {
  std::size_t at = 0;
  for (std::string_view piece : pieces) {
    for (char c : piece) {
      if (at == kLastErrorMax) break;
      const auto byte = static_cast<unsigned char>(c);
      t_last_error[at++] = byte < 0x20 || byte == 0x7F ? '?' : c;
    }
  }
  t_last_error[at] = '\0';
}

void clear_last_error() noexcept {
  t_last_error[0] = '\0';
}

}  // namespace tickora::detail

extern "C" const char *tickora_last_error(void) {
  return t_last_error.data();
}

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
