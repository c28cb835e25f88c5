// Opening a file of the data folder so that nothing outside the folder is ever opened, however
// its links point and whatever is renamed meanwhile.
#ifndef TICKORA_SERVICE_BENEATH_H
#define TICKORA_SERVICE_BENEATH_H

#include <string>

namespace tickora::service {

// Opens `path` (relative, links allowed on the way) beneath the folder open as `dir_fd`, with
// `flags` for the last step. openat2(RESOLVE_BENEATH) where the kernel has it, else
// open_beneath_by_steps() (also when openat2 keeps meeting renames elsewhere). Returns the new descriptor, or
// -1 with errno: EXDEV when the path or a link on it leads out of the folder, ELOOP past 40 links. An
// absolute link is followed only when it names a place beneath the folder's own path.
int open_beneath(int dir_fd, const std::string &path, int flags);

// The same by one path component at a time, each opened with O_NOFOLLOW through the folder open
// before it; a link is read and its text walked in its place, ".." goes back to the folder held
// before, and never above `dir_fd`; an absolute link that names a place beneath the folder's own
// path starts the walk again at the folder.
int open_beneath_by_steps(int dir_fd, const std::string &path, int flags);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_BENEATH_H
