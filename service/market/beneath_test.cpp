// Opening beneath a folder, by openat2 and by steps: a table of link layouts, each opened both ways
// with the same outcome.
#include "beneath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace tickora::service {
namespace {

namespace fs = std::filesystem;

// Builds a throwaway folder tree of small files and symbolic links, then opens paths beneath its
// "market" folder through both openers and compares the results. Files within reach hold "inside"
// and those beyond it "outside", so the text read shows which side an open landed on. Every test
// gets a fresh tree and a descriptor on "market", which the openers take as their starting folder;
// both go away after the test.
class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tickora-beneath-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern);  // link texts below name the folder as the kernel does
    dir_ = root_ / "market";
    fs::create_directories(dir_ / "sub" / "deeper");
    fs::create_directories(root_ / "outside");
    std::ofstream(dir_ / "A.csv") << "inside";
    std::ofstream(dir_ / "sub" / "B.csv") << "inside";
    std::ofstream(root_ / "outside" / "S.csv") << "outside";
    fs::create_symlink("A.csv", dir_ / "same");
    fs::create_symlink("sub/B.csv", dir_ / "down");
    // The walk enters sub, then deeper, and ".." drops back to the held sub, where B.csv is found.
    fs::create_symlink("sub/deeper/../B.csv", dir_ / "down_and_back");
    fs::create_symlink("../A.csv", dir_ / "sub" / "up_to_top");
    fs::create_symlink("sub/up_to_top", dir_ / "chain");
    fs::create_symlink("sub", dir_ / "sub_link");
    fs::create_symlink("../outside/S.csv", dir_ / "out_by_dots");
    fs::create_symlink(root_ / "outside" / "S.csv", dir_ / "out_absolute");
    fs::create_symlink(dir_ / "A.csv", dir_ / "in_absolute");
    fs::create_symlink(dir_ / "sub" / "B.csv", dir_ / "sub" / "in_absolute_target");
    // Meets an absolute link while the walk stands in sub. The remainder "/sub/B.csv" counts from
    // the top, so without the restart there it would be sought as sub/sub/B.csv and fail with
    // ENOENT.
    fs::create_symlink("sub/in_absolute_target", dir_ / "in_absolute_from_sub");
    fs::create_symlink(dir_.string() + "/sub/../A.csv", dir_ / "in_absolute_up");
    fs::create_directories(root_ / "market2");
    std::ofstream(root_ / "market2" / "S.csv") << "outside";
    fs::create_symlink(root_.string() + "/market2/S.csv", dir_ / "out_absolute_sibling");
    // Passes the prefix check, leaving "/../outside/S.csv"; the ".." then finds no folder held and
    // gives EXDEV.
    fs::create_symlink(dir_.string() + "/../outside/S.csv", dir_ / "out_absolute_dots");
    fs::create_symlink("../../outside/S.csv", dir_ / "sub" / "out_from_sub");
    fs::create_symlink("sub/out_from_sub", dir_ / "out_by_chain");
    // Ends inside, yet is refused: the first ".." already climbs above the folder.
    fs::create_symlink("../market/A.csv", dir_ / "out_and_in");
    fs::create_symlink("nothing.csv", dir_ / "dangling");
    // Each link leads to the other, so only the link limit ends the walk.
    fs::create_symlink("loop_b", dir_ / "loop_a");
    fs::create_symlink("loop_a", dir_ / "loop_b");
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd_, 0);
  }
  void TearDown() override {
    ::close(dir_fd_);
    fs::remove_all(root_);
  }

  fs::path root_, dir_;
  int dir_fd_ = -1;
};

// What opening `path` gives: the file's text, or the errno.
template <typename Open>
std::string outcome(Open open, int dir_fd, const std::string &path) {
  const int fd = open(dir_fd, path, O_RDONLY | O_CLOEXEC);
  // errno is read before any other call can overwrite it.
  if (fd < 0) return "errno " + std::to_string(errno);
  char text[16] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n < 0 ? "unreadable" : std::string(text, static_cast<std::size_t>(n));
}

// Calling the step walk directly covers it even where openat2 settles the first call by itself.
TEST_F(BeneathTest, OpensInsideAndRefusesTheWayOut) {
  const std::string inside = "inside";
  const std::string out = "errno " + std::to_string(EXDEV);
  const struct {
    const char *path;
    std::string expected;
  } cases[] = {
      {"A.csv", inside},
      {"same", inside},
      {"down", inside},
      {"down_and_back", inside},
      {"chain", inside},
      {"sub_link/B.csv", inside},
      {"sub/../A.csv", inside},
      {"out_by_dots", out},
      {"out_absolute", out},
      {"in_absolute", inside},
      {"in_absolute_from_sub", inside},
      {"in_absolute_up", inside},
      {"out_absolute_sibling", out},  // the folder's path is a prefix of the sibling's
      {"out_absolute_dots", out},
      {"out_by_chain", out},
      {"out_and_in", out},
      {"../outside/S.csv", out},
      {"/etc/passwd", out},
      {"dangling", "errno " + std::to_string(ENOENT)},
      {"loop_a", "errno " + std::to_string(ELOOP)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outcome(open_beneath, dir_fd_, c.path), c.expected);
    EXPECT_EQ(outcome(open_beneath_by_steps, dir_fd_, c.path), c.expected);
  }
}

}  // namespace
}  // namespace tickora::service
