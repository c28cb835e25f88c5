// The client's two reports, byte for byte what the printf formats give for a record's Exact
// numbers: history lines "%s,%8.3f,%8.3f,%8.3f,%8.3f,%lld\n" and the bordered tables of current
// quotes, collected in a buffer that goes to the stream in large blocks.
#ifndef TICKORA_CLIENT_FORMAT_H
#define TICKORA_CLIENT_FORMAT_H

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "stocks.h"

namespace tickora::client {

// Collects output and writes it to a stream in large blocks.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::FILE *stream) : stream_(stream) {}
  OutputBuffer(const OutputBuffer &) = delete;
  OutputBuffer &operator=(const OutputBuffer &) = delete;
  ~OutputBuffer() { Flush(); }

  // Room for `size` (at most half the block) more bytes; the caller writes them and passes the
  // end to Commit.
  char *Reserve(std::size_t size) {
    if (used_ + size > sizeof data_) Flush();
    return data_ + used_;
  }
  void Commit(const char *end) { used_ = static_cast<std::size_t>(end - data_); }
  void Append(std::string_view text);
  void Flush();

 private:
  std::FILE *stream_;
  char data_[1 << 16];
  std::size_t used_ = 0;
};

// Writes "%s,%8.3f,%8.3f,%8.3f,%8.3f,%lld\n" with the date and the exact open, high, low, close
// and volume; a null date prints as nothing.
void write_history_line(OutputBuffer &output, const stock &day);

// Writes the bordered table of one current quote from its exact numbers: "%s " with the time and
// "%s " with the date (each only when present), "\n" and a border, then rows "| %-10s| " of a
// label and a value text: "%-20s" (cut to 20 bytes) of symbol and name, "%.2f" of price,
// previous close, open, low and high, "%-6.2f (%5.2f %%)" of the change, "%lld" of the volume.
// Each value is padded with blanks to 25 columns, so that the closing "|" is column 40; a value
// of 25 columns or more is followed by one blank instead. Then a border and a blank line.
void write_quote_table(OutputBuffer &output, const stock &quote);

}  // namespace tickora::client

#endif  // TICKORA_CLIENT_FORMAT_H
