/*
 * Checks the string list as text, as name and value lines, as a sorted collection and as an owner
 * of objects. These roles interact: sorting and case sensitivity settle where Add puts a line and
 * whether it is a duplicate, and an object must follow its line through moves, sorting and
 * deletion. A counting class makes frees visible, and event counters show that a batch of changes
 * is announced once.
 */
#include "vornlib/rtl/VrStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {
namespace {

using TLines = std::vector<std::string>;

TLines Lines(const TStrings& AList) { return AList.ToVector(); }

// Lines go in one at a time through Add, so a sorted list applies its own order and duplicates
// rule to them.
void SetLines(TStrings& AList, const TLines& ALines) {
  AList.Clear();
  for (const std::string& line : ALines) AList.Add(line);
}

TEST(VrStringList, TextJoinsWithTheLineBreak) {
  TStringList list;
  EXPECT_EQ(list.Text(), "");
  // The break follows each line, the last one included, so the empty middle line shows as two
  // breaks in a row.
  SetLines(list, {"a", "", "b"});
  EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
  list.SetLineBreak("\n");
  EXPECT_EQ(list.Text(), "a\n\nb\n");
}

TEST(VrStringList, SetTextSplitsAtEveryKindOfLineBreak) {
  struct TCase {
    const char* Text;
    TLines Expected;
  };
  // A break ends a line and does not open a new one: "a\nb\n" is two lines, and "\n\n" is two
  // empty ones. CR LF counts as a single break.
  const TCase cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}}, // LF then CR: two breaks
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"cr\rlf\ncrlf\r\nend", {"cr", "lf", "crlf", "end"}},
      {" blanks kept \t", {" blanks kept \t"}},
  };
  TStringList list;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    list.SetText(c.Text);
    EXPECT_EQ(Lines(list), c.Expected);
  }
}

TEST(VrStringList, NameValueLines) {
  TStringList list;
  SetLines(list, {"Host=example", "no separator", "Port=70", "Empty=", "Path=/a=b"});
  EXPECT_EQ(list.Values("host"), "example");
  EXPECT_EQ(list.Values("PORT"), "70");
  EXPECT_EQ(list.Values("path"), "/a=b") << "the first separator splits";
  EXPECT_EQ(list.Values("missing"), "");
  // A line without a separator has no name, so looking up its whole text finds nothing.
  EXPECT_EQ(list.Values("no separator"), "");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.Names(4), "Path");
  EXPECT_EQ(list.ValueFromIndex(3), "");
  EXPECT_EQ(list.IndexOfName("empty"), 3);

  // SetValue rewrites the whole line in place, so the name takes the new spelling PORT. An unknown
  // name is appended, and an empty value deletes the line or, for an unknown name, does nothing.
  // The line "Empty=" stays because no call names it.
  list.SetValue("PORT", "7");
  list.SetValue("Timeout", "5");
  list.SetValue("host", "");
  list.SetValue("never there", "");
  EXPECT_EQ(Lines(list), (TLines{"no separator", "PORT=7", "Empty=", "Path=/a=b", "Timeout=5"}));

  list.SetNameValueSeparator(':');
  list.Add("Subject: hi");
  // Just the separator is cut away; the blank after the colon belongs to the value.
  EXPECT_EQ(list.Values("subject"), " hi");
}

TEST(VrStringList, SortedListsApplyTheDuplicatesRule) {
  struct TCase {
    const char* Name;
    TDuplicates Duplicates;
    bool CaseSensitive;
    TLines Expected; // after adding "b", "A", "c", "a", "B"
    bool Raises;
  };
  // After b, A and c the list is A, b, c in each row. With duplicates accepted, a then goes before
  // A and B before b. The case-sensitive row orders by character code, so capitals come first and
  // nothing counts as a duplicate.
  const TCase cases[] = {
      {"ignore", TDuplicates::dupIgnore, false, {"A", "b", "c"}, false},
      // An accepted duplicate goes before the lines equal to it.
      {"accept", TDuplicates::dupAccept, false, {"a", "A", "B", "b", "c"}, false},
      {"error", TDuplicates::dupError, false, {"A", "b", "c"}, true},
      {"case-sensitive ignore", TDuplicates::dupIgnore, true, {"A", "B", "a", "b", "c"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringList list;
    list.SetCaseSensitive(c.CaseSensitive);
    list.SetSorted(true);
    list.SetDuplicates(c.Duplicates);
    bool raised = false;
    for (const char* s : {"b", "A", "c", "a", "B"}) {
      try {
        int index = list.Add(s);
        // For an ignored duplicate the index is that of the line already there, which may differ
        // in case. That is why the list's own comparison is used and not plain equality.
        EXPECT_EQ(list.CompareStrings(list[index], s), 0) << "Add returns the line's index";
      } catch (const EStringListError& E) {
        raised = true;
        EXPECT_STREQ(E.what(), "String list does not allow duplicates");
      }
    }
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(Lines(list), c.Expected);
  }
}

TEST(VrStringList, FindGivesTheInsertionPointOfASortedList) {
  TStringList list;
  list.SetSorted(true);
  SetLines(list, {"delta", "alpha", "charlie"});
  int index = -1;
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 1);
  // The index is set on failure too: bravo belongs between alpha at 0 and charlie at 1, so it is
  // 1, and zulu belongs after all three lines, at 3.
  EXPECT_FALSE(list.Find("bravo", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("zulu", index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.IndexOf("Delta"), 2);
  EXPECT_EQ(list.IndexOf("echo"), -1);
  // A place chosen by the caller could break the order, so a sorted list refuses Insert and Put.
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
  EXPECT_THROW(list.Put(0, "x"), EStringListError);
  EXPECT_THROW(list.Get(3), EStringListError);

  list.SetCaseSensitive(true);
  EXPECT_FALSE(list.Find("CHARLIE", index));
  EXPECT_TRUE(list.Find("charlie", index));

  TStringList unsorted;
  SetLines(unsorted, {"b", "a"});
  // Find also works without sorting and then gives the line's own index.
  EXPECT_TRUE(unsorted.Find("A", index));
  EXPECT_EQ(index, 1);
  unsorted.SetCaseSensitive(true);
  EXPECT_EQ(unsorted.IndexOf("A"), -1);
  // Turning sorting on reorders the lines already in the list.
  unsorted.SetSorted(true);
  EXPECT_EQ(Lines(unsorted), (TLines{"a", "b"}));
}

TEST(VrStringList, CommaAndDelimitedTextRoundTrip) {
  // No lines and one empty line need different texts, or one of them could not be restored. The
  // other rows hold delimiters, quotes and outer blanks, which are lost unless they are quoted.
  const TLines lists[] = {
      {},
      {""},
      {"", ""},
      {"plain", "two words", "with,comma", "say \"hi\"", "", "tab\there"},
      {"\"", "\"\"", " lead", "trail "},
  };
  for (const TLines& lines : lists) {
    SCOPED_TRACE(testing::PrintToString(lines));
    TStringList list, back;
    SetLines(list, lines);
    back.SetCommaText(list.CommaText());
    EXPECT_EQ(Lines(back), lines);
    // The same lists must also survive with another delimiter and quote character.
    back.SetDelimitedText(list.DelimitedText(';', '\''), ';', '\'');
    EXPECT_EQ(Lines(back), lines);
  }
  TStringList list;
  SetLines(list, {"a b", "c", "d\"e"});
  // A blank is enough to require quotes, c goes without, and an inner quote is doubled.
  EXPECT_EQ(list.CommaText(), "\"a b\",c,\"d\"\"e\"");
}

TEST(VrStringList, SetCommaTextParsesQuotesBlanksAndEmptyItems) {
  struct TCase {
    const char* Text;
    bool Strict;
    TLines Expected;
  };
  // Without strict mode blanks separate items too, and those around a comma are dropped; in strict
  // mode just the comma separates and blanks are kept. A trailing comma opens one more, empty
  // item, so "a," gives two. An unclosed quote runs to the end of the text.
  const TCase cases[] = {
      {"a,b,c", false, {"a", "b", "c"}},   {"a b c", false, {"a", "b", "c"}},
      {"  a , b ", false, {"a", "b"}},     {"\"a b\",\"c\"\"d\"", false, {"a b", "c\"d"}},
      {"a,,b", false, {"a", "", "b"}},     {"a,", false, {"a", ""}},
      {"a, ", false, {"a", ""}},           {",", false, {"", ""}},
      {"\"unclosed", false, {"unclosed"}}, {"a b,c", true, {"a b", "c"}},
      {" a ,", true, {" a ", ""}},
  };
  TStringList list;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    list.SetDelimitedText(c.Text, ',', '"', c.Strict);
    EXPECT_EQ(Lines(list), c.Expected);
  }
}

// Counts its live instances in the caller's variable, so a test sees a free as soon as it happens.
// That variable must outlive the objects.
class TCounted : public TObject {
public:
  explicit TCounted(int& ALive) : FLive(ALive) { ++FLive; }
  ~TCounted() override { --FLive; }

private:
  int& FLive;
};

TEST(VrStringList, OwnedObjectsAreFreedWithTheirLines) {
  int live = 0;
  {
    TStringList list(true);
    EXPECT_TRUE(list.OwnsObjects());
    for (const char* s : {"a", "b", "c", "d"}) list.AddObject(s, new TCounted(live));
    EXPECT_EQ(live, 4);
    list.Delete(0);
    EXPECT_EQ(live, 3);
    list.PutObject(0, new TCounted(live)); // replaces, and frees, b's object
    EXPECT_EQ(live, 3);
    TObject* moved = list.Objects(0);
    // The lines are b, c, d. Moving the first to index 2 gives c, d, b, and the exchange gives d,
    // c, b, so the object of b ends at 2.
    list.Move(0, 2);
    list.Exchange(0, 1);
    EXPECT_EQ(live, 3) << "moving lines keeps their objects";
    EXPECT_EQ(list.IndexOfObject(moved), 2);
    EXPECT_EQ(Lines(list), (TLines{"d", "c", "b"}));

    // Sorting brings the lines back to b, c, d, and the object of b must return to index 0 with
    // its line.
    list.SetSorted(true);
    auto* duplicate = new TCounted(live);
    EXPECT_EQ(list.AddObject("B", duplicate), 0);
    EXPECT_EQ(list.Objects(0), moved) << "an ignored duplicate leaves the line's object alone";
    // The list did not take this object, so it still belongs to the caller.
    delete duplicate;
    EXPECT_EQ(live, 3);

    list.Clear();
    EXPECT_EQ(live, 0);
    // Left in the list on purpose: the check after the block shows that the destructor frees what
    // is still held.
    list.AddObject("e", new TCounted(live));
  }
  EXPECT_EQ(live, 0);

  TStringList notOwning;
  // This object lives on the stack, so a list that deleted it would corrupt the program.
  TCounted kept(live);
  notOwning.AddObject("x", &kept);
  notOwning.Clear();
  EXPECT_EQ(live, 1);
}

TEST(VrStringList, OneChangeEventPerUpdateBatch) {
  TStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &list);
    ++changing;
  };
  list.OnChange = [&](TObject*) { ++changed; };
  // Both events must have fired equally often. The counters then go back to zero, so each step is
  // counted by itself.
  auto expect = [&](const char* AWhat, int ACount) {
    SCOPED_TRACE(AWhat);
    EXPECT_EQ(changing, ACount);
    EXPECT_EQ(changed, ACount);
    changing = changed = 0;
  };

  list.Add("one");
  expect("single add", 1);
  list.BeginUpdate();
  list.Add("two");
  // Updates nest: the inner EndUpdate only goes back one level, and the outer one announces the
  // batch.
  list.BeginUpdate();
  list.Add("three");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changed, 0) << "nothing until the outermost EndUpdate";
  list.EndUpdate();
  expect("nested batch", 1);
  // Three lines are added, yet one event is due: calls that touch several lines have to batch
  // themselves.
  list.SetText("a\r\nb\r\nc");
  expect("SetText", 1);
  TStringList other;
  SetLines(other, {"x", "y"});
  list.Assign(&other);
  expect("Assign", 1);
  list.AddStrings(other);
  expect("AddStrings", 1);
  list.SetCommaText("p,q");
  expect("SetCommaText", 1);
  list.SetSorted(true);
  // The lines p and q were already in order, but switching sorting on still counts as a change.
  expect("sorting", 1);
  EXPECT_EQ(Lines(list), (TLines{"p", "q"}));
}

TEST(VrStringList, StreamsAndFiles) {
  TStringList list;
  SetLines(list, {"first", "", "last"});
  TStringStream stream;
  list.SaveToStream(stream);
  EXPECT_EQ(stream.DataString(), "first\r\n\r\nlast\r\n");
  TStringStream in("skip\nx\ny\n");
  // Position 5 is just past "skip" and its line break, so that line must not be loaded.
  in.SetPosition(5); // from the current position on
  list.LoadFromStream(in);
  EXPECT_EQ(Lines(list), (TLines{"x", "y"}));
  // The file has to be opened before the old lines are dropped, or this failure would leave the
  // list empty.
  EXPECT_THROW(list.LoadFromFile("/nonexistent/folder/file.txt"), EFOpenError);
  EXPECT_EQ(Lines(list), (TLines{"x", "y"})) << "a failed load changes nothing";
}

} // namespace
} // namespace vorn
