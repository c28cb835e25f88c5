// What the store's own units share, and nothing a caller of the store needs: a file of the folder
// as the listing found it (Candidate), a file version to read and what reading it gave (Job), and
// the functions that list the folder (folder_listing.cpp), read its files (file_reading.cpp) and
// describe them (store_status.cpp).
#ifndef TICKORA_SERVICE_STORE_FILES_H
#define TICKORA_SERVICE_STORE_FILES_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "price_file.h"
#include "store.h"

namespace tickora::service {

// A file of the folder as the listing found it.
struct MarketStore::Candidate {
  std::string name;    // "BOBJ.csv", opened beneath the folder
  std::string symbol;  // "BOBJ"
  std::string target;  // for a link to a file of the folder itself: that file's name
  bool via_link = false;
  FileStamp stamp;
  std::string refusal;  // why it is not served; empty when it may be
};

// A file version to read, and what reading it gave.
struct MarketStore::Job {
  // kUnread: the file could not be opened or read (descriptors, permissions, memory): the version
  // in service stays and the file is tried again. kNoPrices: a .txt file that is no price file.
  enum class Outcome { kIncomplete, kFailed, kUnread, kLoaded, kSkipped, kNoPrices };
  const Candidate *candidate = nullptr;
  Outcome outcome = Outcome::kSkipped;
  FileStamp stamp;                                // of the version read
  std::chrono::system_clock::time_point read_at;  // when it was found complete and unchanged
  std::uint64_t content_hash = 0;                 // of the bytes read (price files)
  ParseError error;                               // kFailed
  PriceFile file;                                 // kLoaded
  std::string content;                            // names.csv only
};

namespace store_files {

using Outcome = MarketStore::Job::Outcome;

inline constexpr std::string_view kNamesFile = "names.csv";
// The error text of a file that could not be read for want of memory (a job kUnread with none).
inline constexpr std::string_view kNoMemory = "out of memory while reading it";

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Closes a listing on every path.
struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

std::string errno_text(int error);

// folder_listing.cpp
MarketStore::FileStamp stamp_of(const struct stat &info);
// The price files of the listing `folder`, ordered by the symbol they give (then by name), and
// names.csv when there is one. False when the folder cannot be listed (errno tells why).
bool list_folder(DIR *folder, std::vector<MarketStore::Candidate> &found,
                 std::optional<MarketStore::Candidate> &names);

// file_reading.cpp
// Reads the candidate's file whole into `content` (a buffer reused from file to file) when it is
// complete and the version listed; `before_read` (when set) is called first. May throw
// std::bad_alloc, and whatever `before_read` throws.
void read_file(MarketStore::Job &job, std::string &content, int dir_fd,
               const MarketStore::ReadHook &before_read);
// Reads and parses every job, on as many threads as the machine has cores, and no further job
// once `stop` is requested. Out of memory, a job is kUnread with no error text. Anything else
// thrown stops the other jobs and is rethrown here once every thread has ended.
void run_jobs(std::vector<MarketStore::Job> &jobs, std::stop_token stop, int dir_fd,
              const MarketStore::ReadHook &before_read);

// store_status.cpp
std::string problem_text(const ParseError &error);  // ":LINE: message", or ": message"
std::string days_text(std::size_t count);           // "1 day", "N days"
std::string rows_text(std::size_t count);           // "1 row", "N rows"
std::string repeated_text(std::size_t count);
// "N values of more than 8 decimals rounded to 8, the first at PATH:LINE, column N (NAME)".
std::string rounding_text(const std::string &path, const RoundingNote &note);

}  // namespace store_files
}  // namespace tickora::service

#endif  // TICKORA_SERVICE_STORE_FILES_H
