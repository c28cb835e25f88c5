// What the store says of the folder: one status line per file (for --check and the problems a
// published market lists), the count of problems for a health check, and the texts of those
// lines that the reload log shares.
#include <algorithm>

#include "format.h"
#include "store_files.h"

namespace tickora::service {
namespace store_files {

// ":LINE: message", or ": message" for the file as a whole.
std::string problem_text(const ParseError &error) {
  return (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " + error.message;
}

std::string days_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " day" : " days");
}

std::string rows_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

std::string repeated_text(std::size_t count) {
  return days_text(count) + " given twice with the same values, kept once";
}

// "N values of more than 8 decimals rounded to 8, the first at PATH:LINE, column N (NAME)".
std::string rounding_text(const std::string &path, const RoundingNote &note) {
  return std::to_string(note.values) + (note.values == 1 ? " value" : " values") +
         " of more than 8 decimals rounded to 8, the first at " + path + ":" + std::to_string(note.line) +
         ", column " + std::to_string(note.column) + " (" + note.column_name + ")";
}

}  // namespace store_files

using namespace store_files;

void MarketStore::count_problems() {
  std::size_t problems =
      (names_state_.problem.empty() && names_state_.refusal.empty() ? 0 : 1) + clashes_.size();
  for (const auto &[symbol, entry] : entries_) {
    if (!entry.state.problem.empty() || !entry.state.refusal.empty()) ++problems;
  }
  std::lock_guard lock(mutex_);
  load_info_.problems = problems;
}

MarketStore::LoadInfo MarketStore::load_info() const {
  std::lock_guard lock(mutex_);
  return load_info_;
}

std::vector<MarketStore::FileStatus> MarketStore::statuses() const {
  std::lock_guard lock(scan_mutex_);
  return statuses_locked(false);
}

std::vector<MarketStore::Problem> MarketStore::problems() const {
  std::lock_guard lock(scan_mutex_);
  return problems_locked();
}

std::vector<MarketStore::Problem> MarketStore::problems_locked() const {
  std::vector<Problem> problems;
  for (FileStatus &status : statuses_locked(true)) {
    for (Problem &problem : status.problems) problems.push_back(std::move(problem));
  }
  return problems;
}

std::vector<MarketStore::FileStatus> MarketStore::statuses_locked(bool with_problems_only) const {
  std::vector<FileStatus> out;
  const auto refused = [](const std::string &path, const std::string &why) {
    return FileStatus{
        false, false, path + ": " + why, {Problem{Problem::Kind::kRefused, path, 0, 0, {}, why}}};
  };
  // Whether a file's state alone says something: refused, not served, unread or incomplete.
  const auto has_state_line = [](const FileState &state) {
    return !state.refusal.empty() || !state.problem.empty() || !state.unread.empty() || state.incomplete;
  };
  const auto state_line = [&](const std::string &path, const FileState &state) {
    if (!state.refusal.empty()) return refused(path, state.refusal);
    if (!state.problem.empty()) {
      const ParseError &error = state.error;
      return FileStatus{false,
                        false,
                        path + state.problem,
                        {Problem{Problem::Kind::kRefused, path, error.line, error.column, error.column_name,
                                 error.message}}};
    }
    if (!state.unread.empty()) return refused(path, state.unread);
    if (state.incomplete) {
      return FileStatus{false, false,
                        path +
                            ": its last line has no line feed yet; taken once it has one or has not "
                            "changed for 10 s"};
    }
    return FileStatus{};
  };
  for (const auto &[name, why] : clashes_) out.push_back(refused((dir_ / name).string(), why));
  for (const auto &[symbol, entry] : entries_) {
    // Every scan compares the problems with those published: a served file without a note, by far
    // the most common, has none, and its line is not worth writing for that.
    const bool noted = entry.rounded.values > 0 || entry.repeated_days > 0;
    if (with_problems_only && !noted && !has_state_line(entry.state)) continue;
    const std::string path = (dir_ / entry.file).string();
    FileStatus status = state_line(path, entry.state);
    if (!status.line.empty()) {
      out.push_back(std::move(status));
      continue;
    }
    if (!entry.good) continue;  // seen changing for the first time: nothing to say yet
    const auto &days = entry.good->days;
    std::string line = path + ": " + symbol + ", " + std::string(entry.form) + ", " + days_text(days.size());
    if (!days.empty())
      line += " from " + iso_date(days.back().date()) + " to " + iso_date(days.front().date());
    line += ", " + rows_text(entry.skipped_rows) + " skipped";
    FileStatus served{true, false, std::move(line)};
    if (entry.rounded.values > 0) {
      const RoundingNote &note = entry.rounded;
      served.line += ", " + rounding_text(path, note);
      served.problems.push_back(Problem{Problem::Kind::kNote, path, note.line, note.column, note.column_name,
                                        rounding_text(path, note)});
    }
    if (entry.repeated_days > 0) {
      const std::string repeated = repeated_text(entry.repeated_days);
      served.line += ", " + repeated;
      served.problems.push_back(Problem{Problem::Kind::kNote, path, 0, 0, {}, repeated});
    }
    out.push_back(std::move(served));
  }
  std::sort(out.begin(), out.end(), [](const FileStatus &a, const FileStatus &b) { return a.line < b.line; });
  const std::string names_path = (dir_ / kNamesFile).string();
  FileStatus names = state_line(names_path, names_state_);
  names.names = true;
  if (!names.line.empty()) {
    out.push_back(std::move(names));
  } else if (names_state_.taken) {
    out.push_back(FileStatus{
        true, true,
        names_path + ": " + std::to_string(names_.size()) + (names_.size() == 1 ? " name" : " names")});
  }
  return out;
}

}  // namespace tickora::service
