// Generated answer bodies for the benchmarks: the same bytes in every run.
#ifndef TICKORA_BENCH_BODIES_H
#define TICKORA_BENCH_BODIES_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tickora::bench {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;
inline constexpr std::int64_t kLongHistoryDays = 160'000;

// A small deterministic generator, so every run parses the same bytes.
class Numbers {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // A price text "dd.dd" (or "ddd.dd" when `wide`) of at least 10; with `mixed` one of three
  // decimals below 10, 100, 1000 or 10000 alike, so that its length varies from price to price.
  std::string price(bool wide = false, bool mixed = false) {
    char text[16];
    if (mixed) {
      static constexpr unsigned kLimits[] = {10, 100, 1000, 10000};
      const unsigned limit = kLimits[next() % 4];
      std::snprintf(text, sizeof text, "%u.%03u", static_cast<unsigned>(next() % limit),
                    static_cast<unsigned>(next() % 1000));
      return text;
    }
    std::snprintf(text, sizeof text, "%u.%02u", 10 + next() % (wide ? 490 : 90), next() % 100);
    return text;
  }

 private:
  std::uint64_t state_ = 20261222;
};

inline std::string history_line(Numbers &numbers, std::int64_t day, bool mixed = false) {
  static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string close = numbers.price(false, mixed);
  char line[96];
  std::snprintf(line, sizeof line, "%d-%s-%02d,%s,%s,%s,%s,%u,%s\n", static_cast<int>(1 + day % 28),
                kMonths[day / 28 % 12], static_cast<int>(day / 336 % 100),
                numbers.price(false, mixed).c_str(), numbers.price(false, mixed).c_str(),
                numbers.price(false, mixed).c_str(), close.c_str(), 1'000'000 + numbers.next() % 90'000'000,
                close.c_str());
  return line;
}

inline std::string quote_line(Numbers &numbers, std::int64_t index) {
  char line[160];
  std::snprintf(line, sizeof line,
                "\"SYM%05d.PA\",\"COMPANY %05d, S.A.\",%s,\"9/19/2003\",\"4:01pm\",-0.%02u,%s,%s,%s,%u\n",
                static_cast<int>(index % 100'000), static_cast<int>(index % 100'000),
                numbers.price(true).c_str(), numbers.next() % 100, numbers.price(true).c_str(),
                numbers.price(true).c_str(), numbers.price(true).c_str(), numbers.next() % 90'000'000);
  return line;
}

struct Body {
  std::string text;
  std::int64_t lines = 0;
};

// A history body of `mib` MiB (7: exactly the 160,000 days of a long history), its prices of
// mixed lengths when `mixed`.
inline Body history_body_of(std::int64_t mib, bool mixed) {
  Numbers numbers;
  Body body{"Date,Open,High,Low,Close,Volume,Adj Close\n"};
  const auto bytes = static_cast<std::size_t>(mib) * kMiB;
  while (mib == 7 ? body.lines < kLongHistoryDays : body.text.size() < bytes) {
    body.text += history_line(numbers, body.lines++, mixed);
  }
  return body;
}

inline Body history_body(std::int64_t mib) {
  return history_body_of(mib, false);
}
inline Body mixed_history_body(std::int64_t mib) {
  return history_body_of(mib, true);
}

inline Body quotes_body(std::int64_t mib) {
  Numbers numbers;
  Body body;
  const auto bytes = static_cast<std::size_t>(mib) * kMiB;
  while (body.text.size() < bytes) body.text += quote_line(numbers, body.lines++);
  return body;
}

}  // namespace tickora::bench

#endif  // TICKORA_BENCH_BODIES_H
