/*
 * Checks block-wise and whole-file reading against real files in a scratch directory. TempDir
 * creates the directory, writes files into it and deletes the tree when a test leaves scope, even
 * when a failed ASSERT returns early. Both tests also put read_file through a path that FileReader
 * has opened.
 */
#include "common/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vb {
namespace {

struct TempDir {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("vb-file-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { std::filesystem::create_directories(dir); }
  ~TempDir() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) const {
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the path is returned; binary mode keeps 0x0A bytes as they are.
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  }
};

// Read in blocks of any size, a file comes back whole, every block full
// but the last, and then reads give nothing.
TEST(FileReader, ReadsTheFileInFullBlocksThenNothing) {
  TempDir temp;
  std::string content;
  // As 7 and 256 share no factor, the first 256 steps already yield every byte value, zero and
  // line feed included.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>(i * 7);
  for (std::size_t size : {0, 1, 999, 1000}) {
    const std::string path = temp.write("f" + std::to_string(size), content.substr(0, size));
    for (std::size_t block : {1, 7, 1000, 4096}) {
      auto reader = FileReader::open(path);
      ASSERT_TRUE(reader.ok());
      EXPECT_EQ(reader->size_hint(), size);
      std::string got;
      std::string buf(block, '\0');
      for (;;) {
        auto n = reader->read(buf.data(), block);
        ASSERT_TRUE(n.ok());
        got.append(buf, 0, *n);
        // With 1000 bytes in blocks of 1000 the first read is full, so a second one returning 0
        // ends the loop.
        if (*n < block) break;
      }
      EXPECT_EQ(got, content.substr(0, size)) << size << " bytes in blocks of " << block;
      EXPECT_EQ(*reader->read(buf.data(), block), 0u);
    }
    EXPECT_EQ(read_file(path).value(), content.substr(0, size));
  }
}

TEST(FileReader, FailuresGiveTheSystemsText) {
  TempDir temp;
  auto missing = FileReader::open((temp.dir / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A folder opens but cannot be read.
  auto folder = FileReader::open(temp.dir.string());
  ASSERT_TRUE(folder.ok());
  char buf[16];
  auto n = folder->read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Is a directory");
  EXPECT_FALSE(read_file(temp.dir.string()).ok());
}

}  // namespace
}  // namespace vb
