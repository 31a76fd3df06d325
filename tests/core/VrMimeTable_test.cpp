#include "vornlib/core/VrMimeTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "vornlib/rtl/VrStrings.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A folder of its own with a file-type list and a glob list the table is pointed at.
class VrMimeTableFixture : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vorn-mime-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    FTypes = (FDir / "mime.types").string();
    FGlobs = (FDir / "globs2").string();
  }
  void TearDown() override { fs::remove_all(FDir); }

  static void Write(const std::string& APath, const std::string& AContent) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out << AContent;
  }
  static void Append(const std::string& APath, const std::string& AContent) {
    std::ofstream out(APath, std::ios::binary | std::ios::app);
    out << AContent;
  }
  // Moves the modification time on by ASeconds, for edits that keep the size.
  static void Touch(const std::string& APath, int ASeconds) {
    fs::last_write_time(APath, fs::last_write_time(APath) + std::chrono::seconds(ASeconds));
  }
  static std::vector<std::string> Lines(const TStrings& AList) { return AList.ToVector(); }

  fs::path FDir;
  std::string FTypes;
  std::string FGlobs;
};

const char* const TypesFixture =
    "# media types\n"
    "text/html\t\thtml htm\n"
    "text/plain txt TEXT # a comment after the extensions\n"
    "application/x-dup dup\n"
    "application/x-dup2 .dup\r\n"
    "application/x-none\n"
    "notatype foo\n";

const char* const GlobsFixture =
    "# generated\n"
    "80:text/x-high:*.both\n"
    "50:text/x-low:*.both\n"
    "50:text/x-dbonly:*.dbonly\n"
    "50:text/x-capital:*.C\n"
    "50:text/x-lower:*.c:cs\n"
    "50:text/x-case-only:*.Q:cs\n"
    "50:application/x-compound:*.tar.gz\n"
    "50:application/x-pattern:*.so.[0-9]*\n"
    "50:application/x-named:Makefile\n"
    "10:text/x-html-db:*.html\n"
    "garbage line\n"
    "x:text/x-badweight:*.bad\n";

TEST_F(VrMimeTableFixture, AnswersFromBothSourcesInOrder) {
  Write(FTypes, TypesFixture);
  Write(FGlobs, GlobsFixture);
  TVrMimeTable table(true, FTypes, FGlobs);
  struct TCase {
    const char* FileName;
    const char* Type;
  } cases[] = {
      {"index.html", "text/html"}, // the first source wins over the glob list
      {"/srv/www/Page.HTM", "text/html"},
      {"notes.TxT", "text/plain"},
      {"x.text", "text/plain"},
      {"x.dup", "application/x-dup2"}, // the later line wins
      {"x.both", "text/x-high"},       // the heavier glob wins
      {"x.dbonly", "text/x-dbonly"},   // known to the second source only
      {"x.c", "text/x-lower"},         // "*.c" over "*.C" at equal weight
      {"x.C", "text/x-lower"},
      {"x.q", TVrMimeTable::FallbackType}, // a case-sensitive capital glob cannot be honoured
      {"x.tar.gz", TVrMimeTable::FallbackType},
      {"libx.so.1", TVrMimeTable::FallbackType},
      {"Makefile", TVrMimeTable::FallbackType}, // no extension: the empty name is never stored
      {"x.bad", TVrMimeTable::FallbackType},
      {"x.foo", TVrMimeTable::FallbackType},
      {"dir.d/file", TVrMimeTable::FallbackType}, // the dot of a folder is no extension
      {"trailing.", TVrMimeTable::FallbackType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FileName);
    EXPECT_EQ(table.GetMIMEType(c.FileName), c.Type);
  }
  TStringList list;
  table.GetFileTypes(list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{".html=text/html", ".htm=text/html", ".txt=text/plain",
                                                   ".TEXT=text/plain", ".dup=application/x-dup2"}));
  table.GetTypeDatabase(list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{".both=text/x-high", ".dbonly=text/x-dbonly", ".c=text/x-lower",
                                                   ".html=text/x-html-db"}));
}

TEST_F(VrMimeTableFixture, MissRereadsOnlyChangedSources) {
  Write(FTypes, TypesFixture);
  Write(FGlobs, GlobsFixture);
  TVrMimeTable table(true, FTypes, FGlobs);
  ASSERT_EQ(table.SourceReads(), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.GetMIMEType("a.new"), TVrMimeTable::FallbackType);
  EXPECT_EQ(table.SourceReads(), 2) << "unchanged files are not parsed again on a miss";

  // Registered since the table was built: found on the first ask after the change.
  Append(FTypes, "application/x-new new\n");
  EXPECT_EQ(table.GetMIMEType("a.new"), "application/x-new");
  EXPECT_EQ(table.SourceReads(), 3) << "only the changed source is read";
  EXPECT_EQ(table.GetMIMEType("b.NEW"), "application/x-new");
  EXPECT_EQ(table.SourceReads(), 3) << "a hit reads nothing";

  Append(FGlobs, "50:text/x-late:*.late\n");
  EXPECT_EQ(table.GetMIMEType("a.late"), "text/x-late");
  EXPECT_EQ(table.SourceReads(), 4);

  // An edit that keeps the size shows in the modification time.
  Write(FTypes, std::string(TypesFixture) + "application/x-nex new\n");
  Touch(FTypes, 10);
  EXPECT_EQ(table.GetMIMEType("a.zzz"), TVrMimeTable::FallbackType);
  EXPECT_EQ(table.GetMIMEType("a.new"), "application/x-nex");

  // A file replaced by a rename (as package managers do) is another file, even with the
  // same size and times; entries the new file lacks are kept, since a reread never clears.
  const std::string replacement = (FDir / "mime.types.new").string();
  Write(replacement, "application/x-rep rep\n");
  fs::last_write_time(replacement, fs::last_write_time(FTypes));
  fs::rename(replacement, FTypes);
  EXPECT_EQ(table.GetMIMEType("a.rep"), "application/x-rep");
  EXPECT_EQ(table.GetMIMEType("a.html"), "text/html");
}

TEST_F(VrMimeTableFixture, SourceBehindASymbolicLinkFollowsTheLink) {
  const std::string first = (FDir / "first.types").string(), second = (FDir / "second.types").string();
  Write(first, "text/x-first one\n");
  Write(second, "text/x-second two\n");
  fs::create_symlink(first, FTypes);
  TVrMimeTable table(true, FTypes, "");
  EXPECT_EQ(table.GetMIMEType("a.one"), "text/x-first");
  EXPECT_EQ(table.GetMIMEType("a.two"), TVrMimeTable::FallbackType);
  // Pointing the link elsewhere changes neither file, yet the source is another file now.
  fs::remove(FTypes);
  fs::create_symlink(second, FTypes);
  EXPECT_EQ(table.GetMIMEType("a.two"), "text/x-second");
}

TEST_F(VrMimeTableFixture, UnreadableSourcesFallBackAndRecover) {
  ::mkfifo((FDir / "fifo").c_str(), 0600);
  fs::create_directory(FDir / "folder");
  // A FIFO nobody writes to would block a plain open; the table must not hang on it.
  TVrMimeTable odd(true, (FDir / "fifo").string(), (FDir / "folder").string());
  EXPECT_EQ(odd.GetMIMEType("a.html"), TVrMimeTable::FallbackType);
  EXPECT_EQ(odd.SourceReads(), 0);

  TVrMimeTable table(true, FTypes, FGlobs);
  EXPECT_EQ(table.GetMIMEType("a.html"), TVrMimeTable::FallbackType);
  EXPECT_EQ(table.GetMIMEType("a.html"), TVrMimeTable::FallbackType);
  EXPECT_EQ(table.SourceReads(), 0);

  Write(FGlobs, GlobsFixture);
  EXPECT_EQ(table.GetMIMEType("a.html"), "text/x-html-db") << "a source that appears is read";
  Write(FTypes, TypesFixture);
  EXPECT_EQ(table.GetMIMEType("a.dbonly"), "text/x-dbonly");
  EXPECT_EQ(table.GetMIMEType("a.html"), "text/html");

  // Sources that vanish leave what the table learnt.
  fs::remove(FTypes);
  fs::remove(FGlobs);
  EXPECT_EQ(table.GetMIMEType("a.zzz"), TVrMimeTable::FallbackType);
  EXPECT_EQ(table.GetMIMEType("a.htm"), "text/html");
  EXPECT_EQ(table.GetMIMEType("a.both"), "text/x-high");

  TVrMimeTable none(true, "", "");
  EXPECT_EQ(none.GetMIMEType("a.html"), TVrMimeTable::FallbackType);
}

// A table fed by another source through the virtual slot, as on a system with another registry.
class TCountingTable : public TVrMimeTable {
public:
  TCountingTable() : TVrMimeTable(false, "", "") { LoadFromRegistry(); }
  void LoadFromRegistry() override {
    ++Loads;
    StoreFileType(".a", "text/x-a");
    // The empty name stands for a database entry without an extension.
    StoreTypeDatabase("", "application/x-no-extension");
    StoreTypeDatabase(".b", Loads > 1 ? "text/x-b" : "");
  }
  int Loads = 0;
};

TEST(VrMimeTable, MissCallsTheOverriddenLoad) {
  TCountingTable table;
  EXPECT_EQ(table.Loads, 1);
  EXPECT_EQ(table.GetMIMEType("x.A"), "text/x-a");
  EXPECT_EQ(table.Loads, 1);
  EXPECT_EQ(table.GetMIMEType("x.b"), "text/x-b") << "learnt by the rescan of this very miss";
  EXPECT_EQ(table.Loads, 2);
  EXPECT_EQ(table.GetMIMEType("README"), "application/x-no-extension");
  EXPECT_EQ(table.Loads, 3);
}

TEST(VrMimeTable, SystemRegistry) {
  if (!fs::exists(TVrMimeTable::DefaultFileTypesSource)) GTEST_SKIP() << "media-types is not installed";
  TVrMimeTable table;
  EXPECT_EQ(table.GetMIMEType("/var/www/index.html"), "text/html");
  EXPECT_EQ(table.GetMIMEType("logo.PNG"), "image/png");
  EXPECT_EQ(table.GetMIMEType("manual.pdf"), "application/pdf");
  EXPECT_EQ(table.GetMIMEType("app.js"), "text/javascript") << "the type list wins over the glob list";
  EXPECT_EQ(table.GetMIMEType("README"), TVrMimeTable::FallbackType);
  EXPECT_EQ(table.GetMIMEType("data.vorn-unknown"), TVrMimeTable::FallbackType);
  if (fs::exists(TVrMimeTable::DefaultTypeDatabaseSource)) {
    EXPECT_EQ(table.GetMIMEType("dir.ldif"), "text/x-ldif") << "known to the glob list only";
  }
}

TEST_F(VrMimeTableFixture, ConcurrentLookupsWhileSourcesChange) {
  Write(FTypes, TypesFixture);
  Write(FGlobs, GlobsFixture);
  TVrMimeTable table(true, FTypes, FGlobs);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      TStringList snapshot;
      for (int i = 0; !stop.load() || i < 200; ++i) {
        if (table.GetMIMEType("a.html") != "text/html") ++wrong;
        if (table.GetMIMEType("a.dbonly") != "text/x-dbonly") ++wrong;
        const std::string grown = table.GetMIMEType("a.grow");
        if (grown != TVrMimeTable::FallbackType && grown.rfind("text/x-grow", 0) != 0) ++wrong;
        if (t == 0 && i % 50 == 0) table.GetFileTypes(snapshot);
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    Append(FTypes, "text/x-grow" + std::to_string(round) + " grow g" + std::to_string(round) + "\n");
    if (round % 10 == 0) table.LoadFromRegistry();
  }
  stop.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  // A miss after the last change rescans; the hits after it see the last line.
  EXPECT_EQ(table.GetMIMEType("a.dbonly"), "text/x-dbonly");
  EXPECT_EQ(table.GetMIMEType("a.grow"), "text/x-grow39");
  EXPECT_EQ(table.GetMIMEType("a.g17"), "text/x-grow17");
}

} // namespace
} // namespace vorn
