/*
 * Checks how a published folder turns request paths into files, folders, missing items or items
 * outside the root. Each test gets a fresh tree from SetUp, with look-alike siblings, a named pipe
 * and links that stay inside, lead out, dangle or loop. Requests go through Locate, which only
 * classifies, or Open, which also holds a descriptor. The resulting items are then compared, read,
 * or passed to ForEachEntry to list a folder.
 */
#include "vornlib/server/VrPublishedFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "vornlib/rtl/VrFileUtils.h"

namespace vorn {
namespace {

void WriteFile(const std::string& AFileName, const std::string& AContent) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // the content is on disk when the function returns. An existing file is overwritten.
  std::ofstream(AFileName, std::ios::binary) << AContent;
}

std::string RealPath(const std::string& APath) {
  // Given a null buffer, realpath allocates the result and the caller must free it. On failure it
  // returns null, which becomes an empty string here and which free accepts.
  char* real = realpath(APath.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  free(real);
  return result;
}

// A root "Web" with a sibling "web" (another folder, differing only in case), a sibling
// "Web2" (whose name begins with the root's), and links in and out.
class PublishedFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Resolved first, because the folder reports real paths: if the temporary directory were
    // itself reached through a link, every comparison with Root would fail.
    Base = RealPath(Dir.Path());
    Root = Base + "/Web";
    for (const char* folder : {"/Web/sub/inner", "/web", "/Web2", "/outside"}) ForceDirectories(Base + folder);
    WriteFile(Root + "/index.html", "<html>");
    WriteFile(Root + "/sub/inner.txt", "inner");
    WriteFile(Root + "/Index.HTML", "other case");
    for (const char* file : {"/web/index.html", "/Web2/index.html", "/outside/secret.txt"})
      WriteFile(Base + file, "secret");
    // An entry that exists inside the root but is neither file nor folder. Opening a pipe for
    // reading normally blocks until a writer comes, so Open must cope with it without hanging.
    ASSERT_EQ(mkfifo((Root + "/pipe").c_str(), 0600), 0);
    // Pairs of target and link name. A relative target is resolved from the folder holding the
    // link, here Root, so "../outside/secret.txt" means the file under Base. The two loop links
    // name each other and never resolve.
    const std::pair<std::string, std::string> links[] = {{"sub/inner.txt", "/in-link.txt"},
                                                         {Root + "/sub", "/sub-link"},
                                                         {"../outside/secret.txt", "/out.txt"},
                                                         {Base + "/outside", "/out-folder"},
                                                         {"../outside/missing", "/out-dangling"},
                                                         {"missing-here", "/in-dangling"},
                                                         {"loop-b", "/loop-a"},
                                                         {"loop-a", "/loop-b"},
                                                         {"../Web2", "/prefix-sibling"},
                                                         {"../web/index.html", "/case-sibling.html"},
                                                         {"/dev/null", "/device"},
                                                         {"pipe", "/pipe-link"}};
    // symlink does not check its target, so dangling links and the first half of the loop can be
    // made too.
    for (const auto& [target, name] : links) ASSERT_EQ(symlink(target.c_str(), (Root + name).c_str()), 0) << name;
  }

  test::TTempDir Dir;
  std::string Base;
  // Has no slash at its end, so Root plus an item's relative path gives its full path.
  std::string Root;
};

TEST_F(PublishedFolderTest, ContainmentComesBeforeExistence) {
  // The slash at the end is dropped from the root, as the next line checks.
  const TVrPublishedFolder folder(Root + "/");
  EXPECT_EQ(folder.RootFolder(), Root);
  struct Case {
    std::string Request;
    TVrPublishedKind Kind;
    std::string Relative; // for what stays inside
  };
  using K = TVrPublishedKind;
  // What counts is where a path ends up: "/sub/../../Web/index.html" leaves the root but comes
  // back, so it is a file. Parts must exist to be passed through, so "/missing/../index.html" is
  // not found although its relative path names an existing file. Percent signs are ordinary
  // characters and are not decoded. The last case gives its length, 11 + 1 + 4 = 16, because a
  // plain literal would end at the zero byte.
  const Case cases[] = {
      {"", K::pkFolder, "/"},
      {"/", K::pkFolder, "/"},
      {"//./", K::pkFolder, "/"},
      {"/index.html", K::pkFile, "/index.html"},
      {"index.html", K::pkFile, "/index.html"},
      {"/Index.HTML", K::pkFile, "/Index.HTML"},
      {"/INDEX.html", K::pkNotFound, "/INDEX.html"},
      {"/sub/", K::pkFolder, "/sub"},
      {"/sub/inner/../inner.txt", K::pkFile, "/sub/inner.txt"},
      {"/sub/../../Web/index.html", K::pkFile, "/index.html"},
      {"/in-link.txt", K::pkFile, "/sub/inner.txt"},
      {"/sub-link/inner.txt", K::pkFile, "/sub/inner.txt"},
      {"/sub-link/..", K::pkFolder, "/"},
      {"/missing.txt", K::pkNotFound, "/missing.txt"},
      {"/missing/../index.html", K::pkNotFound, "/index.html"},
      {"/in-dangling", K::pkNotFound, "/missing-here"},
      {"/index.html/", K::pkNotFound, "/index.html"},
      {"/index.html/..", K::pkNotFound, "/"},
      {"/pipe", K::pkNotFound, "/pipe"},
      {"/pipe-link", K::pkNotFound, "/pipe"},
      {"/%2e%2e/outside/secret.txt", K::pkNotFound, "/%2e%2e/outside/secret.txt"},
      // Outside, whether something is there or not: one answer for all.
      {"/..", K::pkOutside, ""},
      {"/../outside/secret.txt", K::pkOutside, ""},
      {"/../outside/missing.txt", K::pkOutside, ""},
      {"/../../../../../../../../etc/passwd", K::pkOutside, ""},
      {"/missing/../../outside/secret.txt", K::pkOutside, ""},
      {"/../web/index.html", K::pkOutside, ""},
      {"/../Web2/index.html", K::pkOutside, ""},
      {"/out.txt", K::pkOutside, ""},
      {"/out-folder/secret.txt", K::pkOutside, ""},
      {"/out-dangling", K::pkOutside, ""},
      {"/prefix-sibling/index.html", K::pkOutside, ""},
      {"/case-sibling.html", K::pkOutside, ""},
      {"/device", K::pkOutside, ""},
      {"/loop-a", K::pkOutside, ""},
      {std::string("/index.html\0.txt", 16), K::pkOutside, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    // Locate and Open must give the same verdict and paths, and differ only in whether a published
    // item is open.
    for (const bool open : {false, true}) {
      const TVrPublishedItem item = open ? folder.Open(c.Request) : folder.Locate(c.Request);
      EXPECT_EQ(item.Kind(), c.Kind) << (open ? "opened" : "located");
      EXPECT_EQ(item.RelativePath(), c.Relative);
      // Three cases: outside items reveal no path, "/" stands for Root itself without a slash, and
      // the rest is appended, so "/sub-link/inner.txt" yields Root + "/sub/inner.txt".
      EXPECT_EQ(item.Path(), c.Relative.empty() ? "" : c.Relative == "/" ? Root : Root + c.Relative);
      EXPECT_EQ(item.IsOpen(), open && item.Published());
    }
  }
}

TEST_F(PublishedFolderTest, ComponentsAreComparedWhole) {
  const TVrPublishedFolder folder(Root);
  // "/Web2" begins with the root's text and "/We" is the start of it, yet both are outside,
  // because a name must match up to a slash or the end. Relative and empty paths are never inside.
  const std::pair<std::string, bool> paths[] = {{Root, true},
                                                {Root + "/", true},
                                                {Root + "/x/y", true},
                                                {Base + "/web", false},
                                                {Base + "/Web2", false},
                                                {Base + "/We", false},
                                                {Base, false},
                                                {"/", false},
                                                {"", false},
                                                {"Web/x", false}};
  for (const auto& [path, inside] : paths) EXPECT_EQ(folder.Contains(path), inside) << path;
  // With "/" as the root every absolute path is inside, and going up from it stays there, so
  // "/../.." is still the root.
  const TVrPublishedFolder everything("/");
  EXPECT_TRUE(everything.Contains("/etc/passwd"));
  EXPECT_EQ(everything.Locate("/../..").RelativePath(), "/");
}

TEST_F(PublishedFolderTest, AnOpenedFileIsReadFromItsDescriptor) {
  const TVrPublishedFolder folder(Root);
  TVrPublishedItem file = folder.Open("/in-link.txt");
  ASSERT_TRUE(file.IsFile());
  ASSERT_TRUE(file.IsOpen());
  // F_GETFL reads the flags of the open file and F_GETFD those of the descriptor, hence two calls.
  // FD_CLOEXEC keeps the descriptor from passing to programs started later.
  EXPECT_NE(fcntl(file.Handle(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(file.Handle(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(file.Size(), 5);
  // What is read is what was opened, also once the name leads elsewhere.
  ASSERT_EQ(rename((Root + "/sub/inner.txt").c_str(), (Root + "/sub/gone.txt").c_str()), 0);
  // A new file now has the old name, so reading by name again would give "replaced" instead of
  // "inner".
  WriteFile(Root + "/sub/inner.txt", "replaced");
  std::string read;
  // The five bytes have to come in at least three blocks, none longer than 2.
  file.ReadBlocks(2, [&](std::string_view ABlock) {
    EXPECT_LE(ABlock.size(), 2u);
    read += ABlock;
  });
  EXPECT_EQ(read, "inner");
  char byte = 0;
  // ReadBlocks has used up the file, so a further Read returns 0 for the end rather than failing.
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  TVrPublishedItem index = folder.Locate("/index.html");
  EXPECT_FALSE(index.IsOpen());
  EXPECT_THROW(index.Read(&byte, 1), EVrPublishedFolderError) << "a located file is not open";
}

TEST_F(PublishedFolderTest, AFolderListsWhatItPublishes) {
  const TVrPublishedFolder folder(Root);
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "opened" : "located");
    const TVrPublishedItem top = open ? folder.Open("") : folder.Locate("");
    std::vector<std::string> names;
    // Links appear under their own name with the path of their target, as in "sub-link/=/sub". The
    // pipe and the links that lead out, dangle or loop are left out.
    folder.ForEachEntry(top, [&](const std::string& AName, TVrPublishedItem& AEntry) {
      names.push_back(AName + (AEntry.IsFolder() ? "/" : "") + "=" + AEntry.RelativePath());
      return true;
    });
    // Directory order is not defined, so the names are sorted by byte value: capitals come first,
    // and "sub-link/" precedes "sub/" because '-' is less than '/'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Index.HTML=/Index.HTML", "in-link.txt=/sub/inner.txt",
                                               "index.html=/index.html", "sub-link/=/sub", "sub/=/sub"}));
  }
  std::vector<std::string> inner;
  // Below the root ".." is listed and leads to "/". The listing of the root itself has none, as it
  // would lead outside.
  folder.ForEachEntry(folder.Locate("/sub"), [&](const std::string& AName, TVrPublishedItem& AEntry) {
    inner.push_back(AName + "=" + AEntry.RelativePath());
    return true;
  });
  std::sort(inner.begin(), inner.end());
  EXPECT_EQ(inner, (std::vector<std::string>{"..=/", "inner.txt=/sub/inner.txt", "inner=/sub/inner"}));
  int seen = 0;
  // The first entry gives 1 < 2 and goes on; the second gives 2 < 2, which is false and stops the
  // walk.
  folder.ForEachEntry(folder.Locate(""), [&](const std::string&, TVrPublishedItem&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2) << "false ends the walk";
  // The callback would raise seen if it were called at all, so the unchanged 2 shows that it was
  // not.
  folder.ForEachEntry(folder.Locate("/index.html"), [&](const std::string&, TVrPublishedItem&) { return ++seen > 0; });
  EXPECT_EQ(seen, 2) << "a file has no entries";
}

TEST_F(PublishedFolderTest, ARootMustBeAFolder) {
  // A file, a missing name, a pipe and an empty string are all refused with the same message,
  // which quotes the root as it was given.
  for (const std::string& root : {Root + "/index.html", Root + "/missing", Root + "/pipe", std::string()}) {
    SCOPED_TRACE(root);
    try {
      TVrPublishedFolder folder(root);
      // Reached only when the constructor did not throw, so a root that is wrongly accepted fails
      // the test.
      ADD_FAILURE() << "published";
    } catch (const EVrPublishedFolderError& e) {
      EXPECT_EQ(e.Message(), "The folder to publish, \"" + root + "\", does not exist.");
    }
  }
  const TVrPublishedFolder linked(Root + "/sub-link");
  EXPECT_EQ(linked.RootFolder(), Root + "/sub") << "the root is its real path";
}

} // namespace
} // namespace vorn
