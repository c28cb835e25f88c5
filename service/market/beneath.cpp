// A folder is trusted once it is open; every path beneath it is resolved by the kernel against that
// descriptor, so a folder or link swapped after the listing changes nothing about where the open
// may lead.
#include "beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace tickora::service {
namespace {

constexpr int kMaxLinks = 40;
constexpr int kMaxAttempts = 16;

std::atomic<bool> openat2_missing{false};  // learnt at the first call that the kernel refuses

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd &operator=(Fd &&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Puts the components of `path` in front of `parts`, in order.
void push_front_components(std::string_view path, std::deque<std::string> &parts) {
  std::vector<std::string> split;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    split.emplace_back(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  parts.insert(parts.begin(), split.begin(), split.end());
}

int fail(int error) {
  errno = error;
  return -1;
}

// The absolute path of the folder open as `dir_fd`, as the kernel names it; empty when it cannot
// tell (no /proc). Only used to recognise an absolute link that names a file of the folder itself:
// what follows the folder's path is still walked beneath the descriptor, so a wrong or stale name
// can only refuse a link, never lead out.
std::string folder_path(int dir_fd) {
  std::string text(4096, '\0');
  const std::string proc = "/proc/self/fd/" + std::to_string(dir_fd);
  const ssize_t n = ::readlink(proc.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) == text.size() || text[0] != '/') return {};
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The part of the absolute link text `text` below the folder at `folder` ("" for the folder
// itself), or nullopt when it names something outside it.
std::optional<std::string_view> below_folder(std::string_view text, std::string_view folder) {
  if (folder.empty() || !text.starts_with(folder)) return std::nullopt;
  text.remove_prefix(folder.size());
  if (!text.empty() && text.front() != '/') return std::nullopt;  // "/data/market2" is not in "/data/market"
  return text;
}

}  // namespace

int open_beneath(int dir_fd, const std::string &path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename anywhere on the system while ".." was resolved; the kernel asks to try again.
  for (int attempt = 0; attempt < kMaxAttempts && !openat2_missing.load(std::memory_order_relaxed);
       ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN || errno == EINTR) continue;
    // EXDEV may be an absolute link that names a file of the folder by its full path: the walk by
    // steps serves it.
    if (errno == EXDEV) break;
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
    openat2_missing.store(true, std::memory_order_relaxed);  // no openat2, or a filter that forbids it
  }
  return open_beneath_by_steps(dir_fd, path, flags);
}

int open_beneath_by_steps(int dir_fd, const std::string &path, int flags) {
  if (path.starts_with('/')) return fail(EXDEV);
  std::vector<Fd> folders;  // the folders walked into below dir_fd, innermost last
  const auto here = [&] { return folders.empty() ? dir_fd : folders.back().get(); };
  std::deque<std::string> parts;
  push_front_components(path, parts);
  std::string root;  // the folder's absolute path, learnt at the first absolute link
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (folders.empty()) return fail(EXDEV);
      folders.pop_back();
      continue;
    }
    struct stat info {};
    if (::fstatat(here(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) return fail(ELOOP);
      std::string text(4096, '\0');
      const ssize_t n = ::readlinkat(here(), part.c_str(), text.data(), text.size());
      if (n < 0) return -1;
      if (static_cast<std::size_t>(n) == text.size()) return fail(ENAMETOOLONG);
      text.resize(static_cast<std::size_t>(n));
      if (text.starts_with('/')) {
        if (root.empty()) root = folder_path(dir_fd);
        const std::optional<std::string_view> below = below_folder(text, root);
        if (!below) return fail(EXDEV);
        folders.clear();  // the walk starts again at the folder
        push_front_components(*below, parts);
        continue;
      }
      push_front_components(text, parts);
      continue;
    }
    if (parts.empty()) return ::openat(here(), part.c_str(), flags | O_NOFOLLOW);  // a link by now: ELOOP
    Fd folder(::openat(here(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return -1;
    folders.push_back(std::move(folder));
  }
  return ::openat(here(), ".", flags);  // the path ends at a folder
}

}  // namespace tickora::service
