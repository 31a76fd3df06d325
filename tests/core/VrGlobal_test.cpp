/*
 * Exercises free helper functions: cutting and searching strings, decoding URLs, turning mail
 * dates and zone offsets into TDateTime values and back, temporary files, threads, ticks and
 * locales. Many tests walk a table of inputs and expected results. Those that set the time zone,
 * temp folder or language do so through a scoped object, so that process-wide state is put back
 * afterwards. TDateTime counts days, so offsets are fractions of a day and parsed times are
 * compared within a tolerance.
 */
#include "vornlib/core/VrGlobal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrStrings.h"

using namespace vorn;

namespace {

// Sets an environment variable for the lifetime of the object and restores it after.
class TScopedEnv {
public:
  // A null AValue removes the variable. The old value is copied before setenv, which may
  // invalidate the pointer from getenv; tzset makes the C library read a changed TZ again.
  TScopedEnv(const char* AName, const char* AValue) : FName(AName) {
    if (const char* old = std::getenv(AName)) FOld = old;
    if (AValue) setenv(AName, AValue, 1);
    else unsetenv(AName);
    tzset();
  }
  ~TScopedEnv() {
    if (FOld) setenv(FName.c_str(), FOld->c_str(), 1);
    else unsetenv(FName.c_str());
    tzset();
  }

private:
  std::string FName;
  // Holds nothing when the variable was not set, which differs from being set to an empty text, so
  // the destructor knows whether to unset it.
  std::optional<std::string> FOld;
};

constexpr double OneSecond = 1.0 / 86400.0;

} // namespace

TEST(VrGlobal, FetchCutsAtTheDelimiter) {
  struct Case {
    std::string Input, Delim;
    bool Delete;
    std::string Result, Rest;
  };
  // A missing delimiter yields the whole text and, when deleting, leaves nothing behind; an empty
  // delimiter counts as missing. The zero-byte case gives its length because a plain literal would
  // end at the first zero.
  const Case cases[] = {
      {"abc", ":", true, "abc", ""},   {"abc", ":", false, "abc", "abc"},
      {"a::b", "::", true, "a", "b"},  {"a b c", " ", true, "a", "b c"},
      {"a b", " ", false, "a", "a b"}, {":x", ":", true, "", "x"},
      {"x:", ":", true, "x", ""},      {"", " ", true, "", ""},
      {"abc", "", true, "abc", ""},    {std::string("a\0b", 3), std::string(1, '\0'), true, "a", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Input + " / " + c.Delim);
    std::string input = c.Input;
    EXPECT_EQ(Fetch(input, c.Delim, c.Delete), c.Result);
    EXPECT_EQ(input, c.Rest);
  }
  std::string words = "one two";
  EXPECT_EQ(Fetch(words), "one"); // a blank and deleting by default
  EXPECT_EQ(words, "two");
}

TEST(VrGlobal, FindInTextArray) {
  // The first match wins, and case is ignored unless the last argument is true.
  EXPECT_EQ(FindInTextArray("b", {"a", "b", "b"}), 1);
  EXPECT_EQ(FindInTextArray("B", {"a", "b"}), 1);
  EXPECT_EQ(FindInTextArray("B", {"a", "b"}, true), -1);
  EXPECT_EQ(FindInTextArray("x", {}), -1);
  EXPECT_EQ(FindInTextArray("GET", std::vector<std::string>{"HEAD", "get"}), 1);
  EXPECT_EQ(FindInTextArray("GET", std::vector<std::string>{"HEAD", "get"}, true), -1);
}

TEST(VrGlobal, IsNumeric) {
  EXPECT_TRUE(IsNumeric('0'));
  EXPECT_TRUE(IsNumeric('9'));
  EXPECT_FALSE(IsNumeric('a'));
  // '/' and ':' are the ASCII neighbours of '0' and '9', so a range one too wide shows up here.
  EXPECT_FALSE(IsNumeric('/'));
  EXPECT_FALSE(IsNumeric(':'));
}

TEST(VrGlobal, FindLastSearchesBackwardsIgnoringCase) {
  struct Case {
    std::string Sub, Text;
    int Start, Expected;
  };
  // Positions count from 1 and 0 means not found. Start is the highest position at which a match
  // may begin, with -1 for no limit: the slashes of /a/b/c stand at 1, 3 and 5, so a start of 4
  // gives 3.
  const Case cases[] = {
      {"/", "/a/b/c", -1, 5}, {"/", "/a/b/c", 4, 3}, {"/", "/a/b/c", 1, 1}, {"/", "/a/b/c", 0, 0},
      {"B", "abAB", -1, 4},   {"bc", "abc", 10, 2},  {"x", "abc", -1, 0},   {"", "abc", -1, 0},
      {"abcd", "abc", -1, 0}, {"ab", "abab", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sub + " in " + c.Text + " from " + std::to_string(c.Start));
    EXPECT_EQ(FindLast(c.Sub, c.Text, c.Start), c.Expected);
  }
}

TEST(VrGlobal, SplitCommaListKeepsQuotedCommas) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  };
  // Items are trimmed and empty ones dropped, but quotes stay on. A quote that never closes
  // shields the commas after it, so a"b,c stays one item.
  const Case cases[] = {
      {R"(a, "b, c", d)", {"a", R"("b, c")", "d"}},
      {"x,,y", {"x", "y"}},
      {"", {}},
      {" , ,", {}},
      {R"("a","b")", {R"("a")", R"("b")"}},
      {R"(a"b,c)", {R"(a"b,c)"}},
      {"  one  ", {"one"}},
  };
  TStringList list;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The list is reused, so this leftover entry shows whether SplitCommaList empties it first.
    list.Add("stale");
    SplitCommaList(list, c.Text);
    EXPECT_EQ(list.ToVector(), c.Items);
  }
}

TEST(VrGlobal, UrlDecode) {
  struct Case {
    std::string Text, Expected;
  };
  // Bad hex digits drop all three characters, so %zz vanishes, while a sequence cut short by the
  // end, such as %4, stays as written. A decoded zero byte is dropped as well.
  const Case cases[] = {
      {"a+b%41%zz", "a bA"}, {"%2B", "+"},  {"%00x", "x"},      {"%e9", "\xe9"}, {"%4", "%4"},
      {"100%", "100%"},      {"%G1x", "x"}, {"a%2", "a%2"},     {"", ""},        {"%25%41", "%A"},
      {"++", "  "},          {"%0a", "\n"}, {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(UrlDecode(c.Text), c.Expected);
  }
}

TEST(VrGlobal, SingleBytePosAndMinOf) {
  EXPECT_EQ(SingleBytePos("b", "abc"), 2);
  EXPECT_EQ(SingleBytePos("x", "abc"), 0);
  EXPECT_EQ(SingleBytePos("", "abc"), 0);
  EXPECT_EQ(TextPos("c", "abc"), 3);
  EXPECT_EQ(MinOf(3, -1), -1);
}

TEST(VrGlobal, DayAndMonthNames) {
  struct Case {
    std::string Name;
    int Day, Month;
  };
  // Three-letter names match in any case; a full name or a trailing blank gives 0. Numbers start
  // at 1, one above the array index.
  const Case cases[] = {
      {"sun", 1, 0},  {"Sunday", 0, 0}, {"SAT", 7, 0}, {"Wed", 4, 0}, {"jan", 0, 1},
      {"DEC", 0, 12}, {"May", 0, 5},    {"", 0, 0},    {"Ju", 0, 0},  {"Mar ", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DayNameToNumber(c.Name), c.Day);
    EXPECT_EQ(MonthNameToNumber(c.Name), c.Month);
  }
  EXPECT_EQ(DayNames[0], "Sun");
  EXPECT_EQ(MonthNames[11], "Dec");
}

TEST(VrGlobal, UtcOffsetTexts) {
  struct Case {
    double Offset;
    bool UseGmt;
    std::string Text;
  };
  // Offsets are positive east of Greenwich, so -5.5 hours is written -0530. GMT replaces +0000
  // only for a zero offset with UseGmt set.
  const Case cases[] = {
      {0, true, "GMT"},
      {0, false, "+0000"},
      {1.0 / 24, true, "+0100"},
      {-5.5 / 24, false, "-0530"},
      {(9.0 + 45.0 / 60) / 24, false, "+0945"},
      {-12.0 / 24, true, "-1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(UtcOffsetToText(c.Offset, c.UseGmt), c.Text);
  }
}

TEST(VrGlobal, TextToUtcOffset) {
  struct Case {
    std::string Text;
    double Offset;
  };
  // Text without a sign and four digits in range gives 0, the same result as GMT, so a caller
  // cannot tell the two apart.
  const Case cases[] = {
      {"-0530", -5.5 / 24},
      {"+0200", 2.0 / 24},
      {"  +0100  ", 1.0 / 24},
      {"+0200 (CEST)", 2.0 / 24},
      {"GMT", 0},
      {"EST", 0},
      {"", 0},
      {"+02", 0},
      {"+ab00", 0},
      {"+2500", 0},
      {"+0099", 0},
      {"0200", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_NEAR(TextToUtcOffset(c.Text), c.Offset, 1e-12);
  }
}

TEST(VrGlobal, ParseRfcDateTime) {
  struct Case {
    std::string Text;
    int Y, Mo, D, H, Mi, S; // Y = 0: the result is 0
    std::string Rest;
  };
  // The zone stays behind in the text and is not applied to the result. Two-digit years split
  // between 79 and 80: 79 becomes 2079, while 80 becomes 1980.
  const Case cases[] = {
      {"Mon, 1 Jan 01 10:00:00 +0200", 2001, 1, 1, 10, 0, 0, "+0200"},
      {"1 Jan 99", 1999, 1, 1, 0, 0, 0, ""},
      {"1 Jan 79", 2079, 1, 1, 0, 0, 0, ""},
      {"1 Jan 80", 1980, 1, 1, 0, 0, 0, ""},
      {"Fri, 05 Jan 2001 10:20:30 GMT", 2001, 1, 5, 10, 20, 30, "GMT"},
      {"  Tue,  2 feb 2010   08:05   -0500  ", 2010, 2, 2, 8, 5, 0, "-0500"},
      {"Sunday, 6 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, "GMT"},
      {"6 Nov 1994 8:9", 1994, 11, 6, 8, 9, 0, ""},
      {"32 Foo 2000", 0, 0, 0, 0, 0, 0, ""},
      {"31 Feb 2001", 0, 0, 0, 0, 0, 0, ""},
      {"1 Jan 2001 25:00:00", 0, 0, 0, 0, 0, 0, ""},
      {"1 Jan 2001 10:61", 0, 0, 0, 0, 0, 0, ""},
      {"1 Jan 99999", 0, 0, 0, 0, 0, 0, ""},
      {"", 0, 0, 0, 0, 0, 0, ""},
      {"   ", 0, 0, 0, 0, 0, 0, ""},
      {"Mon", 0, 0, 0, 0, 0, 0, ""},
      {"garbage", 0, 0, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string text = c.Text;
    const TDateTime result = ParseRfcDateTime(text);
    // What a failed parse leaves in the text is not checked.
    if (c.Y == 0) {
      EXPECT_EQ(result, 0);
      continue;
    }
    EXPECT_NEAR(result, EncodeDateTime(c.Y, c.Mo, c.D, c.H, c.Mi, c.S, 0), OneSecond / 10);
    EXPECT_EQ(text, c.Rest);
  }
}

TEST(VrGlobal, ParseRfcDateTimeSurvivesEveryPrefix) {
  const std::string full = "Mon, 1 Jan 2001 10:00:00 +0200";
  for (size_t n = 0; n <= full.size(); ++n) {
    std::string text = full.substr(0, n);
    EXPECT_NO_THROW(ParseRfcDateTime(text)) << n;
    if (n == full.size()) {
      EXPECT_EQ(text, "+0200");
    }
  }
}

TEST(VrGlobal, LocalOffsetFollowsTheSystemZone) {
  struct Case {
    const char* Zone;
    double Offset;
    std::string Text;
  };
  // POSIX zone strings count west as positive, the reverse of an offset: UTC-1 lies an hour east
  // and gives +0100.
  const Case cases[] = {
      {"UTC0", 0, "+0000"},
      {"UTC-1", 1.0 / 24, "+0100"},
      {"IST-5:30", 5.5 / 24, "+0530"},
      {"EST5", -5.0 / 24, "-0500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Zone);
    TScopedEnv tz("TZ", c.Zone);
    EXPECT_NEAR(LocalUtcOffset(), c.Offset, 1e-12);
    EXPECT_EQ(FormatRfcDateTime(EncodeDateTime(2001, 1, 5, 10, 20, 30, 0)), "Fri, 5 Jan 2001 10:20:30 " + c.Text);
  }
}

TEST(VrGlobal, RfcDateTimeToLocal) {
  TScopedEnv tz("TZ", "UTC-1");
  struct Case {
    std::string Text;
    TDateTime Expected;
  };
  // Local time is one hour ahead of UTC here. 10:00 +0200 is 08:00 UTC, hence 09:00 local. A date
  // without a zone is taken as UTC, and a failed parse stays 0 instead of being shifted.
  const Case cases[] = {
      {"Mon, 1 Jan 2001 10:00:00 +0200", EncodeDateTime(2001, 1, 1, 9, 0, 0, 0)},
      {"Mon, 1 Jan 2001 10:00:00 -0030", EncodeDateTime(2001, 1, 1, 11, 30, 0, 0)},
      {"Mon, 1 Jan 2001 10:00:00 GMT", EncodeDateTime(2001, 1, 1, 11, 0, 0, 0)},
      {"Mon, 1 Jan 2001 10:00:00", EncodeDateTime(2001, 1, 1, 11, 0, 0, 0)},
      {"not a date", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_NEAR(RfcDateTimeToLocal(c.Text), c.Expected, OneSecond / 10);
  }
}

TEST(VrGlobal, FormatThenParseRoundTrips) {
  TScopedEnv tz("TZ", "EST5");
  const TDateTime when = EncodeDateTime(1999, 12, 31, 23, 59, 59, 0);
  std::string text = FormatRfcDateTime(when);
  EXPECT_EQ(text, "Fri, 31 Dec 1999 23:59:59 -0500");
  EXPECT_NEAR(ParseRfcDateTime(text), when, OneSecond / 10);
  EXPECT_EQ(text, "-0500");
}

TEST(VrGlobal, FormatRfcDateTimeOutsideTheCalendarHasNoNames) {
  TScopedEnv tz("TZ", "UTC0");
  // 1e7 days lie beyond year 9999 and -1e6 before year 1, and NaN is no date at all, so the names
  // come out blank and the numbers zero.
  for (double value : {1e7, -1e6, std::nan("")}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FormatRfcDateTime(value), ", 0  0 00:00:00 +0000");
  }
  EXPECT_EQ(FormatRfcDateTime(EncodeDate(9999, 12, 31)), "Fri, 31 Dec 9999 00:00:00 +0000");
}

TEST(VrGlobal, TempFolderEndsWithASlash) {
  {
    TScopedEnv env("TMPDIR", "/var/tmp");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  {
    TScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(TempFolder(), "/tmp/");
  }
  ASSERT_FALSE(CachedTempFolder().empty());
  EXPECT_EQ(CachedTempFolder().back(), '/');
}

TEST(VrGlobal, NewTempFileNameCreatesAnEmptyFile) {
  const std::string a = NewTempFileName();
  const std::string b = NewTempFileName();
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    EXPECT_EQ(name.rfind(CachedTempFolder() + "Vorn", 0), 0u) << name;
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(FileSizeOf(name), 0);
  }
  {
    // The block closes the stream, which flushes the five bytes before the size is read.
    std::ofstream out(a, std::ios::binary);
    out << "12345";
  }
  EXPECT_EQ(FileSizeOf(a), 5);
  DeleteFile(a);
  DeleteFile(b);
  EXPECT_THROW(FileSizeOf(a), EFOpenError);
}

namespace {
class TProbeThread : public TThread {
public:
  // The thread starts suspended, so the priority can be set before Execute runs. Both flags begin
  // at the opposite of the expected value, so a body that never ran fails the test.
  TProbeThread() : TThread(true) {}
  bool SawItself = false;
  bool SawMain = true;

protected:
  void Execute() override {
    SawItself = IsCurrentThread(this);
    SawMain = IsMainThread();
  }
};
} // namespace

TEST(VrGlobal, ThreadIdentity) {
  EXPECT_TRUE(IsMainThread());
  bool workerIsMain = true;
  std::thread([&] { workerIsMain = IsMainThread(); }).join();
  EXPECT_FALSE(workerIsMain);

  TProbeThread t;
  EXPECT_FALSE(IsCurrentThread(&t));
  EXPECT_FALSE(IsCurrentThread(nullptr));
  ChangeThreadPriority(&t, TThreadPriority::tpLower);
  EXPECT_EQ(t.Priority(), TThreadPriority::tpLower);
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.SawItself);
  EXPECT_FALSE(t.SawMain);
}

TEST(VrGlobal, TicksAdvanceWithSleep) {
  const uint32_t start = CurrentTicks();
  Sleep(30);
  const uint32_t elapsed = CurrentTicks() - start; // unsigned subtraction survives the wrap
  // One tick of slack allows for the counter being cut to whole milliseconds.
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 10000u);
}

TEST(VrGlobal, LanguageFamily) {
  struct Case {
    std::string Locale;
    int Family;
  };
  // The country decides for Chinese: CN and SG give 0, while TW, HK and a bare zh give 1.
  // Character set and modifier do not matter, and the other locales here give 4.
  const Case cases[] = {
      {"zh_CN.UTF-8", 0}, {"zh_SG", 0},       {"zh_TW.Big5", 1}, {"zh_HK", 1}, {"zh", 1},
      {"ja_JP.eucJP", 2}, {"ko_KR.UTF-8", 3}, {"de_DE@euro", 4}, {"C", 4},     {"", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Locale);
    EXPECT_EQ(LanguageFamilyOfLocale(c.Locale), c.Family);
  }
  // LC_ALL outranks LC_MESSAGES, which outranks LANG, so a value from the host must be removed for
  // the Korean setting to count.
  TScopedEnv all("LC_ALL", nullptr);
  TScopedEnv messages("LC_MESSAGES", "ko_KR.UTF-8");
  TScopedEnv lang("LANG", "ja_JP.UTF-8");
  EXPECT_EQ(SystemLanguageFamily(), 3);
  {
    TScopedEnv chinese("LC_ALL", "zh_CN.GB2312");
    EXPECT_EQ(SystemLanguageFamily(), 0);
  }
}
