// What an answer is, whoever makes it: a status, a type, a body made whole or in pieces, further
// header fields and the validators.
#ifndef TICKORA_SERVICE_ANSWER_H
#define TICKORA_SERVICE_ANSWER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market.h"

namespace tickora::service {

inline constexpr std::string_view kCsvType = "text/csv; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// Bodies up to this size are built whole; larger ones are made in pieces.
inline constexpr std::size_t kWholeBodyBytes = 64 * 1024;

// A body too large to build whole: made piece by piece while the client reads it, from data that
// never changes (a published series), which the pieces keep alive themselves.
class BodyPieces {
 public:
  virtual ~BodyPieces() = default;
  virtual std::uint64_t size() const = 0;  // of the whole body, known before the first piece
  // Appends the next piece to `out`, `min_bytes` or a little more unless the body ends first;
  // appends nothing once the whole body has been made. May throw std::bad_alloc.
  virtual void next(std::string &out, std::size_t min_bytes) = 0;
  // For a body whose bytes exist before it is sent (a rendering): the next piece where it is, at
  // most `max_bytes`, valid while the pieces live; empty once the whole body has been given out.
  // Nullopt for pieces that are made, which next() gives. A body is read through one of the two.
  virtual std::optional<std::string_view> next_in_place(std::size_t /*max_bytes*/) { return std::nullopt; }
  // Where a piece given by next_in_place() lies in a file that never changes, for a connection
  // that can send it from there (sendfile); nullopt when it lies in memory alone.
  struct FilePlace {
    int descriptor;
    std::uint64_t offset;
  };
  virtual std::optional<FilePlace> file_place(std::string_view /*piece*/) const { return std::nullopt; }
  // For a body whose bytes exist before it is sent: what is left of it, in order, where it lies
  // (a part may be empty). Empty for pieces that are made.
  virtual std::span<const std::string_view> parts_in_place() const { return {}; }
  // The body tag of the bytes parts_in_place() gives, when it gives any.
  virtual std::string bytes_tag() const;
  // A body of at most kWholeBodyBytes whose bytes lie ready: sent with its head in one write, from
  // where it lies, and tagged by its bytes as a body made whole is.
  bool short_and_ready() const { return size() <= kWholeBodyBytes && !parts_in_place().empty(); }
};

// What the listener sends for one request. It adds Server, Date, Content-Length and Connection
// itself; a 405 gets "Allow: GET, HEAD" there too.
struct Answer {
  Answer() = default;
  Answer(unsigned status_code, std::string type, std::string text)
      : status(status_code), content_type(std::move(type)), body(std::move(text)) {}

  unsigned status = 200;
  std::string content_type = std::string(kCsvType);
  std::string body;
  std::unique_ptr<BodyPieces> pieces;  // when set, the body instead of `body` (which stays empty)
  // Further header fields, sent in this order after Content-Type (a page's security fields, say).
  std::vector<std::pair<std::string, std::string>> fields;
  // When the data behind the answer was written (the newest of its files): sent as
  // Last-Modified, and a GET or HEAD whose If-Modified-Since is at or after it (to the second)
  // gets 304 with no body instead, unless that second is ambiguous (see DataTime).
  std::optional<std::chrono::system_clock::time_point> last_modified;
  bool last_modified_ambiguous = false;
  // The entity tag, quotes included; empty lets the listener tag a 200 by its body.
  std::string etag;
};

class RenderingCache;
class QuoteBooks;

// What every answer is made with, beside the market.
struct AnswerOptions {
  bool zero_based_months = false;  // history months a and d count January as 0 (older clients)
  // Where series rendered once are kept for the next request; null: made for each answer.
  RenderingCache *renderings = nullptr;
  // The quote fields of the market being served, rendered once per market version; null: made for
  // each answer.
  QuoteBooks *quote_books = nullptr;
};

// Folds the time of one more file the answer is made from into its Last-Modified: the newest
// counts, and its second is ambiguous when that of any file sharing it is.
void add_data_time(Answer &answer, const DataTime &time);

// Makes `pieces` the body of `answer`: one of at most kWholeBodyBytes is built whole at once,
// unless its bytes exist already (a run of a rendering), which are then sent from where they lie;
// a longer one is left to be made while it is sent. True when the answer needs an entity tag of
// its own: the listener tags a body of at most kWholeBodyBytes by its bytes, and no longer one.
// May throw std::bad_alloc.
bool set_body(Answer &answer, std::unique_ptr<BodyPieces> pieces);

// A one-line text/plain answer: `text` and a line feed.
Answer text_answer(unsigned status, std::string_view text);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_ANSWER_H
