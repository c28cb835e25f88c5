// The API's day lines. Each form is one table of the texts around a day's values, and one routine,
// put_day_line(), walks a line in order: given a writer it makes the bytes, given a counter it
// adds up their length. The length sent as Content-Length before the first piece therefore comes
// from the same code as the bytes, without writing the body twice. With a rendering cache the
// whole series is written once per version, and a span of it is a run of those bytes.
//
// Prices are their shortest exact decimals with at least two places ("45.50", "1.083517"), volumes
// whole 64-bit numbers and dates "YYYY-MM-DD"; no text of the data folder is in a line.
#include "history_lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "format.h"
#include "price_row.h"

namespace tickora::service {
namespace {

// The texts of a form: `head`, the lines with `separator` between two of them, `tail`. A line is
// texts[0] date texts[1] open texts[2] high texts[3] low texts[4] close texts[5] adj_close
// texts[6] volume texts[7].
struct LineForm {
  std::string_view head;
  std::string_view separator;
  std::array<std::string_view, 8> texts;
  std::string_view tail;
};

constexpr LineForm kJsonForm = {"[",
                                ",",
                                {"\n{\"date\":\"", "\",\"open\":", ",\"high\":", ",\"low\":", ",\"close\":",
                                 ",\"adj_close\":", ",\"volume\":", "}"},
                                "\n]\n"};
constexpr LineForm kCsvForm = {
    "date,open,high,low,close,adj_close,volume\n", "", {"", ",", ",", ",", ",", ",", ",", "\n"}, ""};

// The prices of a line in their order, between texts[1] and texts[6].
constexpr std::array<std::int64_t PriceRow::*, 5> kPrices = {&PriceRow::open_units, &PriceRow::high_units,
                                                             &PriceRow::low_units, &PriceRow::close_units,
                                                             &PriceRow::adj_close_units};

// Gives the line of `row` to `out` in order. `Form` is a template argument and the prices are
// unrolled, so that every text's length is a constant where a writer copies it.
template <const LineForm &Form, typename Out>
void put_day_line(Out &out, const PriceRow &row) {
  out.text(Form.texts[0]);
  out.date(row.date);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out.text(Form.texts[I + 1]), out.price(row.*kPrices[I])), ...);
  }
  (std::make_index_sequence<kPrices.size()>{});
  out.text(Form.texts[6]);
  out.integer(row.volume);
  out.text(Form.texts[7]);
}

template <const LineForm &Form>
constexpr std::size_t texts_length() {
  std::size_t bytes = Form.separator.size();
  for (const std::string_view text : Form.texts) bytes += text.size();
  return bytes;
}

// The most bytes of a line, separator included: its texts and the widest values.
template <const LineForm &Form>
constexpr std::size_t kMaxLineBytes = texts_length<Form>() + kIsoDateBytes + 5 * kMaxPriceBytes
                                      + kMaxIntegerBytes;

// Writes a line into a buffer of kMaxLineBytes.
class LineWriter {
 public:
  explicit LineWriter(char *out) : at_(out) {}
  void text(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void date(std::chrono::sys_days day) { at_ = write_iso_date(at_, day); }
  void price(std::int64_t units) { at_ = write_price(at_, units); }
  void integer(std::int64_t value) { at_ = write_integer(at_, value); }
  char *end() const { return at_; }

 private:
  char *at_;
};

// The number of decimal digits of `value`, and its sign.
std::size_t integer_length(std::int64_t value) {
  const bool negative = value < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::size_t digits = 1;
  for (; magnitude >= 10; magnitude /= 10) ++digits;
  return (negative ? 1 : 0) + digits;
}

// Counts the bytes LineWriter would write.
class LineCounter {
 public:
  void text(std::string_view text) { bytes_ += text.size(); }
  void date(std::chrono::sys_days) { bytes_ += kIsoDateBytes; }  // every date is written in four-digit years
  void price(std::int64_t units) { bytes_ += price_length(units); }
  void integer(std::int64_t value) { bytes_ += integer_length(value); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};

// The size of the body of `days` in `Form`, counted.
template <const LineForm &Form>
std::uint64_t count_size(const Series &series, std::span<const Day> days) {
  LineCounter counter;
  counter.text(Form.head);
  for (const Day &day : days) put_day_line<Form>(counter, price_row(series, day));
  counter.text(Form.tail);
  return counter.bytes() + (days.empty() ? 0 : (days.size() - 1) * Form.separator.size());
}

// Every day of `series` in `Form`, oldest first, a part each; a part is the separator and the
// line, so that a run of parts is a body's lines once the first separator is dropped.
template <const LineForm &Form>
void render_days(const Series &series, Rendering &out) {
  std::array<char, kMaxLineBytes<Form>> line;
  for (auto day = series.days.rbegin(); day != series.days.rend(); ++day) {
    LineWriter writer(line.data());
    writer.text(Form.separator);
    put_day_line<Form>(writer, price_row(series, *day));
    out.bytes.append(line.data(), writer.end());
    out.end_part();
  }
}

template <const LineForm &Form>
std::size_t rendering_size(const Series &series) {
  LineCounter counter;
  for (const Day &day : series.days) {
    counter.text(Form.separator);
    put_day_line<Form>(counter, price_row(series, day));
  }
  return static_cast<std::size_t>(counter.bytes());
}

// The body of `days` from the rendering of the whole series, when `cache` keeps one.
template <const LineForm &Form>
std::unique_ptr<BodyPieces> rendered_lines(const std::shared_ptr<const Series> &series,
                                           std::span<const Day> days, RenderForm form,
                                           RenderingCache &cache) {
  auto rendering = cache.find_or_make(
      series, form, [&series] { return rendering_size<Form>(*series); },
      [&series](Rendering &out) { render_days<Form>(*series, out); });
  if (rendering == nullptr) return nullptr;
  // Newest-first days [first, first + count) of the series are parts counted from the oldest.
  const auto first = static_cast<std::size_t>(days.data() - series->days.data());
  const std::size_t end_part = series->days.size() - first;
  std::string_view run = rendering->run(end_part - days.size(), end_part);
  if (!run.empty()) run.remove_prefix(Form.separator.size());
  return rendered_pieces(Form.head, std::move(rendering), run, Form.tail);
}

template <const LineForm &Form>
class DayLines final : public BodyPieces {
 public:
  DayLines(std::shared_ptr<const Series> series, std::span<const Day> days)
      : series_(std::move(series)), days_(days), size_(count_size<Form>(*series_, days_)) {}

  std::uint64_t size() const override { return size_; }

  // The bytes are written in place, into room for what is left or for `min_bytes` and a little
  // more. The room is exact only while size() is; should it ever fall short, a line goes through
  // a buffer of its own and `out` grows, so a wrong size can make a wrong length, never an overrun.
  void next(std::string &out, std::size_t min_bytes) override {
    if (done_) return;
    const std::size_t start = out.size();
    const auto left = static_cast<std::size_t>(size_ - made_);
    out.resize(start + std::min(left, min_bytes + kMaxLineBytes<Form> + Form.head.size() + Form.tail.size()));
    std::size_t at = start;
    if (!head_done_) {
      at = put_text(out, at, Form.head);
      head_done_ = true;
    }
    while (written_ < days_.size() && at - start < min_bytes) {
      const PriceRow row = price_row(*series_, days_[days_.size() - 1 - written_]);  // oldest first
      at = out.size() - at >= kMaxLineBytes<Form> ? put_line_in_place(out, at, row)
                                                  : put_line_copied(out, at, row);
    }
    if (written_ == days_.size()) {
      at = put_text(out, at, Form.tail);
      done_ = true;
    }
    out.resize(at);
    made_ += at - start;
  }

 private:
  // Each writes at `at` of `out`, grown where the room is short, and returns the end.
  static std::size_t put_text(std::string &out, std::size_t at, std::string_view text) {
    if (out.size() - at < text.size()) out.resize(at + text.size());
    std::memcpy(out.data() + at, text.data(), text.size());
    return at + text.size();
  }
  std::size_t put_line_in_place(std::string &out, std::size_t at, const PriceRow &row) {
    LineWriter writer(out.data() + at);
    if (written_++ > 0) writer.text(Form.separator);
    put_day_line<Form>(writer, row);
    return static_cast<std::size_t>(writer.end() - out.data());
  }
  std::size_t put_line_copied(std::string &out, std::size_t at, const PriceRow &row) {
    std::array<char, kMaxLineBytes<Form>> line;
    LineWriter writer(line.data());
    if (written_++ > 0) writer.text(Form.separator);
    put_day_line<Form>(writer, row);
    return put_text(out, at,
                    std::string_view(line.data(), static_cast<std::size_t>(writer.end() - line.data())));
  }

  std::shared_ptr<const Series> series_;  // owns the days of days_
  std::span<const Day> days_;             // newest first
  std::uint64_t size_ = 0;
  std::uint64_t made_ = 0;   // bytes made so far
  std::size_t written_ = 0;  // days made so far
  bool head_done_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<BodyPieces> history_lines(std::shared_ptr<const Series> series, std::span<const Day> days,
                                          HistoryForm form, RenderingCache *cache) {
  if (form == HistoryForm::kCsv) {
    if (cache != nullptr) {
      if (auto pieces = rendered_lines<kCsvForm>(series, days, RenderForm::kApiCsv, *cache)) return pieces;
    }
    return std::make_unique<DayLines<kCsvForm>>(std::move(series), days);
  }
  if (cache != nullptr) {
    if (auto pieces = rendered_lines<kJsonForm>(series, days, RenderForm::kApiJson, *cache)) return pieces;
  }
  return std::make_unique<DayLines<kJsonForm>>(std::move(series), days);
}

}  // namespace tickora::service
