// The --check report: the store's status lines as they are, and a summary line counting them.
#include "check_report.h"

#include <algorithm>
#include <string>

namespace tickora::service {
namespace {

// Prints the status lines of the store's last scan and tallies them in the same pass, then turns
// the tallies into a summary and an exit status. A folder that fails as a whole gets its reason in
// place of the summary, after whatever lines there were.
std::string count_text(std::size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int write_check_report(const MarketStore &store, const std::filesystem::path &data_dir, bool listed,
                       std::FILE *out) {
  using Problem = FileProblem;
  std::size_t served = 0;
  std::size_t refused = 0;
  std::size_t notes = 0;
  std::size_t price_files = 0;
  for (const auto &status : store.statuses()) {
    std::fprintf(out, "%s\n", status.line.c_str());
    ++(status.served ? served : refused);
    // A names file counts as served or refused but not as a price file, so a folder holding
    // names.csv alone still fails below.
    price_files += status.names ? 0 : 1;
    notes += static_cast<std::size_t>(
        std::count_if(status.problems.begin(), status.problems.end(),
                      [](const Problem &p) { return p.kind == Problem::Kind::kNote; }));
  }
  if (!listed || price_files == 0) {
    if (!listed) std::fprintf(out, "%s: cannot list the data folder\n", data_dir.c_str());
    std::fprintf(out, "no price files in %s\n", data_dir.c_str());
    return 1;
  }
  std::fprintf(out, "%s served, %zu refused, %s\n", count_text(served, "file", "files").c_str(), refused,
               count_text(notes, "note", "notes").c_str());
  return refused == 0 ? 0 : 1;
}

}  // namespace tickora::service
