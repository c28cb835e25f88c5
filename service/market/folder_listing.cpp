// The folder as one scan lists it: which entries give a symbol, and what each leads to (a
// regular file, a link that stays inside the folder, or something refused), with the identity of
// the version found (FileStamp). Every entry is looked at through the descriptor of the folder as
// the scan opened it, so a file or folder swapped for a link meanwhile leads nowhere outside it.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "beneath.h"
#include "market.h"
#include "store_files.h"

namespace tickora::service::store_files {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kSuffixes = {".csv", ".txt"};

// The symbol a price file's name gives: SYMBOL.csv as it is named (abc.csv and ABC.csv are two
// symbols, looked up exactly first), and stooq's bulk files upper-cased ("aapl.us.txt" is
// AAPL.US). Empty for a name that is no price file's.
std::string symbol_of(std::string_view name) {
  for (const std::string_view suffix : kSuffixes) {
    if (!name.ends_with(suffix)) continue;
    std::string symbol(name.substr(0, name.size() - suffix.size()));
    if (suffix == ".txt") {
      for (char &c : symbol) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return is_valid_symbol(symbol) ? symbol : std::string();
  }
  return {};
}

std::string lead_out_reason() {
  return "a symbolic link leading out of the data folder; not served";
}

// Why a link is refused, from the errno of opening it beneath the folder.
std::string link_refusal(int error) {
  if (error == EXDEV) return lead_out_reason();
  if (error == ENOENT) return "a symbolic link to nothing (" + errno_text(error) + "); not served";
  return "cannot read: " + errno_text(error);
}

// The file of the folder that a link's text names, when the link leads straight to one: for
// inotify, which reports that file's name when it is written.
std::string link_target(int dir_fd, const std::string &name) {
  std::array<char, 4096> text{};
  const ssize_t n = ::readlinkat(dir_fd, name.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return {};
  const fs::path target = fs::path(std::string(text.data(), static_cast<std::size_t>(n))).lexically_normal();
  return target.is_relative() && target.has_filename() && target.parent_path().empty() ? target.string()
                                                                                       : std::string();
}

// What the folder's entry `name` is, with the stamp of what it leads to.
MarketStore::Candidate classify(int dir_fd, const std::string &name) {
  MarketStore::Candidate candidate;
  candidate.name = name;
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    candidate.refusal = "cannot read: " + errno_text(errno);
    return candidate;
  }
  if (S_ISLNK(info.st_mode)) {
    candidate.via_link = true;
    const Fd fd(open_beneath(dir_fd, name, O_PATH | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
      candidate.refusal = link_refusal(errno);
      return candidate;
    }
    candidate.target = link_target(dir_fd, name);
  }
  if (!S_ISREG(info.st_mode)) {
    candidate.refusal = "not a regular file; not served";
    return candidate;
  }
  candidate.stamp = stamp_of(info);
  return candidate;
}

}  // namespace

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

namespace {

std::int64_t ns_of(const timespec &time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

MarketStore::FileStamp stamp_of(const struct stat &info) {
  return MarketStore::FileStamp{
      ns_of(info.st_mtim), ns_of(info.st_ctim), static_cast<std::uint64_t>(info.st_size),
      static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_dev)};
}

bool list_folder(DIR *folder, std::vector<MarketStore::Candidate> &found,
                 std::optional<MarketStore::Candidate> &names) {
  const int dir_fd = ::dirfd(folder);
  errno = 0;
  while (const dirent *entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with('.')) continue;
    if (name == kNamesFile) {
      names = classify(dir_fd, std::string(name));
    } else if (std::string symbol = symbol_of(name); !symbol.empty()) {
      found.push_back(classify(dir_fd, std::string(name)));
      found.back().symbol = std::move(symbol);
    }
    errno = 0;
  }
  if (errno != 0) return false;
  std::sort(found.begin(), found.end(), [](const MarketStore::Candidate &a, const MarketStore::Candidate &b) {
    return a.symbol != b.symbol ? a.symbol < b.symbol : a.name < b.name;
  });
  return true;
}

}  // namespace tickora::service::store_files
