// The body of /api/v1/history: the days of a series as a JSON array or as CSV lines with ISO
// dates, made piece by piece while it is sent.
#ifndef TICKORA_SERVICE_HISTORY_LINES_H
#define TICKORA_SERVICE_HISTORY_LINES_H

#include <memory>
#include <span>

#include "answer.h"
#include "market.h"
#include "rendering_cache.h"

namespace tickora::service {

enum class HistoryForm {
  kJson,  // [{"date","open","high","low","close","adj_close","volume"}, ...]
  kCsv,   // "date,open,high,low,close,adj_close,volume" and one line per day
};

// The days of `days` (newest first, a part of `series->days`), oldest first, in `form`. The
// pieces share `series`, so the days outlive the answer; size() is exact before the first piece.
// With `cache`, the bytes come from the series' rendering in that form, made on first use.
std::unique_ptr<BodyPieces> history_lines(std::shared_ptr<const Series> series, std::span<const Day> days,
                                          HistoryForm form, RenderingCache *cache = nullptr);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_HISTORY_LINES_H
