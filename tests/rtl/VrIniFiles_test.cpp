/*
 * Exercises TIniFile on real files, each test working inside a temporary folder of its own. Tests
 * write through one object, then look at the outcome through a new TIniFile on the same path or by
 * comparing the file's exact bytes. Many of these checks run while the writing object is still
 * alive, so they rely on a write reaching the disk before the call returns. Both the parsing of
 * hand-made text and the layout of saved text are pinned down, along with refused input, failed
 * saves and file permissions.
 */
#include "vornlib/rtl/VrIniFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {
namespace {

using TLines = std::vector<std::string>;

// The stream ends with the function, so the file is finished before a caller builds a TIniFile on
// it. The parent folder must already exist, because creating a stream does not make folders.
void WriteFile(const std::string& AName, const std::string& AData) {
  TFileStream f(AName, fmCreate);
  f.WriteString(AData);
}

// Gives the key names in file order, as a vector that EXPECT_EQ can compare directly. A missing
// section gives an empty vector.
TLines Section(const TIniFile& AIni, const std::string& ASection) {
  TStringList list;
  AIni.ReadSection(ASection, list);
  return list.ToVector();
}

TEST(VrIniFile, MissingFileReadsDefaultsAndIsNotCreated) {
  test::TTempDir dir;
  // The folder is missing too, so the last two checks can tell whether any call made either one.
  const std::string name = dir / "none/Resolve.ini";
  TIniFile ini(name);
  EXPECT_EQ(ini.FileName(), name);
  EXPECT_EQ(ini.ReadString("Server", "Host", "default"), "default");
  EXPECT_EQ(ini.ReadInteger("Server", "Port", 53), 53);
  EXPECT_TRUE(ini.ReadBool("Server", "Tcp", true));
  EXPECT_FALSE(ini.SectionExists("Server"));
  EXPECT_FALSE(ini.ValueExists("Server", "Host"));
  TStringList list;
  // The old entry shows that ReadSections replaces the list's contents instead of adding to them.
  list.Add("stale");
  ini.ReadSections(list);
  EXPECT_EQ(list.Count(), 0);
  // Removing something that is not there must not trigger a save, which would create the folder
  // and the file.
  ini.EraseSection("Server");
  ini.DeleteKey("Server", "Host");
  EXPECT_FALSE(FileExists(name));
  EXPECT_FALSE(DirectoryExists(dir / "none"));
}

TEST(VrIniFile, WritesCreateTheFolderAndRoundTripThroughAFreshFile) {
  test::TTempDir dir;
  const std::string name = dir / "config/vorn/news.ini";
  {
    TIniFile ini(name);
    ini.WriteString("Server", "Host", "news.example.org");
    ini.WriteInteger("Server", "Port", 119);
    ini.WriteBool("Server", "UseSSL", true);
    ini.WriteString("Server", "Greeting", "hello  there");
    ini.WriteString("Window", "Empty", "");
    ini.WriteInteger("Window", "Left", -20);
  }
  EXPECT_TRUE(FileExists(name));
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadString("Server", "Host", ""), "news.example.org");
  EXPECT_EQ(ini.ReadInteger("Server", "Port", 0), 119);
  EXPECT_TRUE(ini.ReadBool("Server", "UseSSL", false));
  EXPECT_EQ(ini.ReadString("Server", "Greeting", ""), "hello  there");
  EXPECT_EQ(ini.ReadString("Window", "Empty", "default"), "") << "an empty value is still a value";
  EXPECT_TRUE(ini.ValueExists("Window", "Empty"));
  EXPECT_EQ(ini.ReadInteger("Window", "Left", 0), -20);
  EXPECT_EQ(ini.ReadInteger("Server", "Host", 7), 7) << "not a number: the default";
  // Fixes the saved layout: true is stored as 1, sections and keys stay in the order written, and
  // one blank line separates sections with none after the last.
  EXPECT_EQ(ReadFileBytes(name),
            "[Server]\nHost=news.example.org\nPort=119\nUseSSL=1\nGreeting=hello  there\n\n"
            "[Window]\nEmpty=\nLeft=-20\n");
}

TEST(VrIniFile, SectionsAndKeysIgnoreCase) {
  test::TTempDir dir;
  TIniFile ini(dir / "a.ini");
  ini.WriteString("Server", "Host", "one");
  ini.WriteString("SERVER", "host", "two");
  EXPECT_EQ(ini.ReadString("server", "HOST", ""), "two");
  // The key keeps its first spelling, Host, although the second write named it host; only the
  // value changes.
  EXPECT_EQ(Section(ini, "sErVeR"), (TLines{"Host"})) << "rewritten in place, not added";
  EXPECT_TRUE(ini.SectionExists("SeRvEr"));
  // Removing the last key leaves the section header behind, so the section still exists
  // afterwards.
  ini.DeleteKey("SERVER", "HOST");
  EXPECT_FALSE(ini.ValueExists("Server", "Host"));
  EXPECT_TRUE(ini.SectionExists("Server"));
}

TEST(VrIniFile, SectionListsAndErasing) {
  test::TTempDir dir;
  const std::string name = dir / "s.ini";
  // Mixes keys with lines that are not keys: comments, one of them holding an equals sign, and a
  // line without one. These must be skipped when reading yet survive a later save.
  WriteFile(name,
            "; leading comment\n"
            "[First]\n"
            "a=1\n"
            "# a comment=not a key\n"
            "not a key line\n"
            "  b  =  2  \n"
            "\n"
            "[ Second ]\n"
            "c=3\n"
            "[Third]\n"
            "d=4\n");
  TIniFile ini(name);
  TStringList list;
  ini.ReadSections(list);
  EXPECT_EQ(list.ToVector(), (TLines{"First", "Second", "Third"}));
  EXPECT_EQ(Section(ini, "first"), (TLines{"a", "b"}));
  EXPECT_EQ(ini.ReadString("First", "b", ""), "2") << "blanks around names and values go";
  ini.ReadSectionValues("First", list);
  EXPECT_EQ(list.ToVector(), (TLines{"a=1", "b=2"}));
  EXPECT_EQ(list.Values("B"), "2");
  EXPECT_EQ(Section(ini, "missing"), TLines{});

  ini.WriteString("First", "new", "x"); // goes after the last key, before the blank line
  ini.EraseSection("second");
  ini.DeleteKey("Third", "d");
  TIniFile fresh(name);
  fresh.ReadSections(list);
  EXPECT_EQ(list.ToVector(), (TLines{"First", "Third"}));
  EXPECT_EQ(Section(fresh, "First"), (TLines{"a", "b", "new"}));
  EXPECT_EQ(Section(fresh, "Third"), TLines{});
  // Untouched lines keep their bytes, including the blanks around b and its value. Second goes
  // together with its key, while Third stays as a bare header.
  EXPECT_EQ(ReadFileBytes(name),
            "; leading comment\n[First]\na=1\n# a comment=not a key\nnot a key line\n  b  =  2  \nnew=x\n\n"
            "[Third]\n");
}

TEST(VrIniFile, ReadsAFileWithCrLfLines) {
  test::TTempDir dir;
  const std::string name = dir / "dos.ini";
  // The value of x is followed by a blank and a carriage return; both have to go before it reads
  // as the number 1.
  WriteFile(name, "[A]\r\nk=v\r\n\r\n[B]\r\nx = 1 \r\ny=two words\r\n");
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadString("A", "k", ""), "v");
  EXPECT_EQ(ini.ReadInteger("B", "x", 0), 1);
  EXPECT_EQ(ini.ReadString("B", "y", ""), "two words");
  EXPECT_EQ(Section(ini, "B"), (TLines{"x", "y"}));
  ini.WriteString("B", "z", "3");
  EXPECT_EQ(TIniFile(name).ReadString("B", "z", ""), "3");
  EXPECT_EQ(TIniFile(name).ReadString("A", "k", ""), "v");
}

TEST(VrIniFile, TwoObjectsOnOneFileKeepEachOthersWrites) {
  test::TTempDir dir;
  const std::string name = dir / "shared.ini";
  TIniFile first(name);
  TIniFile second(name);
  // Both objects were built before the file had any content. The second's save must therefore take
  // in a=1, and the first's next save must take in b=2; saving only what each object knew itself
  // would lose the other's key.
  first.WriteString("S", "a", "1");
  second.WriteString("S", "b", "2");
  first.WriteString("T", "c", "3");
  TIniFile fresh(name);
  EXPECT_EQ(fresh.ReadString("S", "a", ""), "1");
  EXPECT_EQ(fresh.ReadString("S", "b", ""), "2");
  EXPECT_EQ(fresh.ReadString("T", "c", ""), "3");
  second.Reload();
  EXPECT_EQ(second.ReadString("T", "c", ""), "3");
}

TEST(VrIniFile, LineBreaksCannotAddKeysOrSections) {
  test::TTempDir dir;
  const std::string name = dir / "safe.ini";
  TIniFile ini(name);
  ini.WriteString("S", "Host", "ok");
  // Covers a break in the value, the key and the section. Written as it stands, the first value
  // would leave Host=evil and then start a section Other with its own key.
  const struct {
    const char* Section;
    const char* Ident;
    const char* Value;
  } cases[] = {
      {"S", "Host", "evil\n[Other]\nkey=1"},
      {"S", "Host", "a\rb"},
      {"S", "Ne\nw", "1"},
      {"S]\n[T", "k", "1"},
  };
  for (const auto& c : cases) {
    // PrintToString shows the line breaks as escapes, which keeps the trace readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.Section) + "/" + c.Ident + "=" + c.Value));
    EXPECT_THROW(ini.WriteString(c.Section, c.Ident, c.Value), EIniFileException);
  }
  EXPECT_EQ(ReadFileBytes(name), "[S]\nHost=ok\n") << "nothing written";
}

TEST(VrIniFile, AWriteThatCannotBeSavedRaises) {
  test::TTempDir dir;
  WriteFile(dir / "file", "x");
  TIniFile ini(dir / "file/sub/a.ini"); // a file stands where the folder should be
  // Building the object on an impossible path succeeds; the error appears only when a write has to
  // save.
  EXPECT_THROW(ini.WriteString("S", "k", "v"), EFOpenError);
}

// A file made by a write gets exactly the bits asked for, whatever the umask, from its first
// byte on; one that exists already keeps its own.
TEST(VrIniFile, ACreateModeIsTheNewFilesModeWhateverTheUmask) {
  struct TCase {
    const char* Name;
    mode_t Umask;
    int CreateMode;
    bool Exists;
    mode_t Expected;
  };
  // Under umask 077 a plain create with 0640 would end up as 0600, so that row shows the mode is
  // not left to the umask. With -1 no mode is requested: 0666 less umask 027 gives 0640.
  const TCase cases[] = {
      {"private, no umask", 0, 0600, false, 0600},
      {"private, usual umask", 022, 0600, false, 0600},
      {"group-readable under a strict umask", 077, 0640, false, 0640},
      {"default follows the umask", 027, -1, false, 0640},
      {"an existing file keeps its bits", 0, 0600, true, 0644},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir dir;
    const std::string name = dir / "conf/a.ini";
    if (c.Exists) {
      ForceDirectories(dir / "conf");
      WriteFile(name, "[S]\nk=old\n");
      // Sets the starting bits explicitly, so they do not depend on the umask the tests were
      // started with.
      ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
    }
    // The umask belongs to the whole process, so it is changed just around the write and put back
    // before an ASSERT below can leave the test.
    const mode_t before = ::umask(c.Umask);
    TIniFile ini(name);
    ini.SetCreateMode(c.CreateMode);
    EXPECT_EQ(ini.CreateMode(), c.CreateMode);
    ini.WriteString("S", "k", "secret");
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, c.Expected);
    EXPECT_EQ(ReadFileBytes(name), "[S]\nk=secret\n");
  }
}

} // namespace
} // namespace vorn
