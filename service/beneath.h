// Opening a file of the data folder so that nothing outside the folder is ever opened, however
// its links point and whatever is renamed meanwhile.
#ifndef TICKORA_SERVICE_BENEATH_H
#define TICKORA_SERVICE_BENEATH_H

#include <string>

namespace tickora::service {

// Opens `path` (relative, links allowed on the way) beneath the folder open as `dir_fd`, with
// `flags` for the last step. openat2(RESOLVE_BENEATH) where the kernel has it, else
// open_beneath_by_steps(). Returns the new descriptor, or -1 with errno: EXDEV when the path or a
// link on it leads out of the folder (an absolute link always does), ELOOP past 40 links.
int open_beneath(int dir_fd, const std::string &path, int flags);

// The same by one path component at a time, each opened with O_NOFOLLOW through the folder open
// before it; a link is read and its text walked in its place, ".." goes back to the folder held
// before, and never above `dir_fd`.
int open_beneath_by_steps(int dir_fd, const std::string &path, int flags);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_BENEATH_H
