// Memory files: the bytes as given, sealed against change, and their descriptors given back.
#include "memory_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tickora::service {
namespace {

TEST(MemoryFile, HoldsTheBytesAndCannotBeChanged) {
  const std::string text = "Date,Open\n" + std::string(100000, '7');
  // Counts are compared with this starting value, so files already open in the process do not
  // matter.
  const std::size_t before = MemoryFile::open_now();
  {
    auto file = MemoryFile::copy_of(text);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes(), text);
    EXPECT_EQ(MemoryFile::open_now(), before + 1);
    std::string read(text.size(), '\0');
    ASSERT_EQ(::pread(file->descriptor(), read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, text);
    // Sealed: neither written, nor cut, nor grown.
    EXPECT_EQ(::pwrite(file->descriptor(), "x", 1, 0), -1);
    // The file holds 100010 bytes, so 10 would shrink it and the 1048576 below would grow it; each
    // is refused by a different seal.
    EXPECT_EQ(::ftruncate(file->descriptor(), 10), -1);
    EXPECT_EQ(::ftruncate(file->descriptor(), 1 << 20), -1);

    const int descriptor = file->descriptor();
    MemoryFile moved = std::move(*file);
    // Destroys the moved-from object, which must neither close the descriptor nor give back the
    // place that `moved` now holds.
    file.reset();
    EXPECT_EQ(moved.descriptor(), descriptor);
    EXPECT_EQ(moved.bytes(), text);
    EXPECT_EQ(MemoryFile::open_now(), before + 1);
  }
  EXPECT_EQ(MemoryFile::open_now(), before);
}

TEST(MemoryFile, NoneForNothing) {
  // Empty input is refused before a place is taken.
  EXPECT_FALSE(MemoryFile::copy_of(""));
  EXPECT_GT(MemoryFile::budget(), 0U);
}

}  // namespace
}  // namespace tickora::service
