// The report of --check: what the store read of every file of the data folder.
#ifndef TICKORA_SERVICE_CHECK_REPORT_H
#define TICKORA_SERVICE_CHECK_REPORT_H

#include <cstdio>
#include <filesystem>

#include "store.h"

namespace tickora::service {

// Writes one line per file of `store`'s last scan to `out`, then "N files served, M refused, K
// notes". Returns the exit status: 0 when nothing is refused, 1 otherwise, and 1 for a folder
// without a price file or one that could not be listed (`listed` false).
int write_check_report(const MarketStore &store, const std::filesystem::path &data_dir, bool listed,
                       std::FILE *out);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_CHECK_REPORT_H
