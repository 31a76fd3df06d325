/*
 * Pins down how file names are split and rebuilt, how a name is made absolute, and how folder
 * creation and file checks act on a real disk. The first two tests compare strings, with the
 * working directory as the base for relative names. The last one is a single script in a temporary
 * folder, so each step relies on what the steps before it left there.
 */
#include "vornlib/rtl/VrFileUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/VrTempDir.h"

namespace vorn {
namespace {

TEST(VrFileUtils, FileNameParts) {
  struct TCase {
    const char* Name;
    const char* Path;
    const char* Dir;
    const char* File;
    const char* Ext;
  };
  const TCase cases[] = {
      {"/a/b.txt", "/a/", "/a", "b.txt", ".txt"},
      {"b.tar.gz", "", "", "b.tar.gz", ".gz"},
      {"/a.d/b", "/a.d/", "/a.d", "b", ""},
      {"/x", "/", "/", "x", ""},
      {"dir/", "dir/", "dir", "", ""},
      {"/home/u/.bashrc", "/home/u/", "/home/u", ".bashrc", ".bashrc"},
      {"", "", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ExtractFilePath(c.Name), c.Path);
    EXPECT_EQ(ExtractFileDir(c.Name), c.Dir);
    EXPECT_EQ(ExtractFileName(c.Name), c.File);
    EXPECT_EQ(ExtractFileExt(c.Name), c.Ext);
  }
  EXPECT_EQ(ChangeFileExt("/a.d/b.txt", ".ini"), "/a.d/b.ini");
  // The dot in the folder a.d must not be taken for an extension: nothing after the last slash has
  // a dot, so .ini is appended.
  EXPECT_EQ(ChangeFileExt("/a.d/b", ".ini"), "/a.d/b.ini");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a//"), "/a");
  // Root keeps its slash, since without it the name would be empty.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(VrFileUtils, ExpandFileName) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  struct TCase {
    std::string Name, Expected;
  };
  // A double dot drops the part before it and stops at the root. The slash at the end of /a/./b/
  // survives, but /a/b/.. ends as /a.
  const TCase cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b/", "/a/b/"},
      {"/../..", "/"},
      {"//a//b", "/a/b"},
      {"/", "/"},
      {"/a/b/..", "/a"},
      {"rel/x", ExcludeTrailingPathDelimiter(here) + "/rel/x"},
      {"./x/../y", ExcludeTrailingPathDelimiter(here) + "/y"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ExpandFileName(c.Name), c.Expected);
  }
}

TEST(VrFileUtils, ForceDirectoriesAndFileChecks) {
  test::TTempDir dir;
  const std::string deep = dir / "a/b/c";
  EXPECT_TRUE(ForceDirectories(deep + "/"));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_FALSE(FileExists(deep)) << "a folder is not a file";
  EXPECT_TRUE(ForceDirectories(deep)) << "already there";

  const std::string file = dir / "a/file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(ReadFileBytes(file), "x");
  EXPECT_FALSE(ForceDirectories(file)) << "a file stands where the folder should be";
  EXPECT_FALSE(ForceDirectories(file + "/sub"));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  // A second delete reports false, while reading the missing file raises.
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_THROW(ReadFileBytes(file), EFOpenError);
}

} // namespace
} // namespace vorn
