/*
 * Exercises TVrHeaderList as a plain list of text lines that is also read as mail headers: lines
 * go in raw through Add or as name and value through SetHeader, and the tests compare the
 * resulting lines. Reading joins a header with the continuation lines below it, while writing
 * folds long values into such lines, so several tests check that the two undo each other. Line
 * indexes count continuation lines too, and the settings for case, joining, folding, width and
 * separator belong to the list object, so they last until changed within a test.
 */
#include "vornlib/mail/VrHeaderList.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

std::vector<std::string> Lines(const TStrings& AList) { return AList.ToVector(); }

void SetLines(TStrings& AList, const std::vector<std::string>& ALines) {
  AList.Clear();
  for (const std::string& line : ALines) AList.Add(line);
}

TEST(VrHeaderList, NamesAndValues) {
  TVrHeaderList h;
  // Indexes here are list lines, not headers: Subject is 0 with continuations 1 and 2, X-Empty is
  // 3, the line without separator 4, To 5, the second Subject 6, and Folded 7 with its
  // continuation 8.
  SetLines(h, {"Subject: Hello", " world", "\tagain", "X-Empty:", "no separator", "To:  a@b ", "Subject: second",
               "Folded: one ", " two"});
  EXPECT_EQ(h.NameAt(0), "SUBJECT");
  EXPECT_EQ(h.ValueAt(0), "Hello world again");
  EXPECT_EQ(h.NameAt(3), "X-EMPTY");
  EXPECT_EQ(h.ValueAt(3), "");
  EXPECT_EQ(h.NameAt(4), "");
  EXPECT_EQ(h.ValueAt(5), "a@b ");    // only leading blanks go
  EXPECT_EQ(h.ValueAt(7), "one two"); // no extra space after a trailing blank
  EXPECT_EQ(h.ValueAt(-1), "");
  EXPECT_EQ(h.ValueAt(99), "");

  h.SetMatchCase(true);
  EXPECT_EQ(h.NameAt(0), "Subject");
  EXPECT_EQ(h.FindHeader("SUBJECT"), 0); // lookup ignores case whatever MatchCase says
  EXPECT_EQ(h.FindHeader("subject"), 0);
  EXPECT_EQ(h.FindHeader("world"), -1);
  EXPECT_EQ(h.GetHeader("missing"), "");
  EXPECT_EQ(h.GetHeader("to"), "a@b ");

  // Joining is off from here on, so CollectValues below yields "Hello" and not "Hello world
  // again".
  h.SetJoinFoldedLines(false);
  EXPECT_EQ(h.ValueAt(0), "Hello");

  TStringList values;
  h.CollectValues("SUBJECT", &values);
  EXPECT_EQ(Lines(values), (std::vector<std::string>{"Hello", "second"}));
  // A null target has no result to compare; the call just has to return.
  h.CollectValues("subject", nullptr);
}

TEST(VrHeaderList, ContinuationEndsAtAnEmptyLine) {
  TVrHeaderList h;
  // The empty line at index 2 ends header A, so " body line" is no continuation although it starts
  // with a blank.
  SetLines(h, {"A: 1", " 2", "", " body line", "B: x"});
  EXPECT_EQ(h.ValueAt(0), "1 2");
  h.RemoveContinuationLines(0);
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"A: 1", "", " body line", "B: x"}));
  // The line after the header is now the empty one, so a second call finds nothing to remove and
  // four lines stay.
  h.RemoveContinuationLines(0);
  EXPECT_EQ(h.Count(), 4);
  h.RemoveContinuationLines(4); // past the end: nothing
  EXPECT_EQ(h.Count(), 4);
}

TEST(VrHeaderList, SetHeaderReplacesAndRemovesWithContinuations) {
  TVrHeaderList h;
  SetLines(h, {"From: a", "Subject: long", " folded", "\tvalue", "To: b", "subject: other"});
  // Only the first match is replaced, in its old position and with the caller's spelling of the
  // name; the later "subject: other" stays.
  h.SetHeader("SUBJECT", "short");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"From: a", "SUBJECT: short", "To: b", "subject: other"}));
  // An empty value deletes the header, and for an absent name, as with "Missing" below, it adds
  // nothing.
  h.SetHeader("Subject", "");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"From: a", "To: b", "subject: other"}));
  h.SetHeader("Cc", "c");
  EXPECT_EQ(h.Get(3), "Cc: c");
  h.SetHeader("Missing", "");
  EXPECT_EQ(h.Count(), 4);

  // Without folding only the header line itself is replaced or deleted.
  SetLines(h, {"Subject: long", " folded"});
  h.SetFoldLongLines(false);
  h.SetHeader("Subject", "new");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"Subject: new", " folded"}));
  h.SetHeader("Subject", "");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{" folded"}));

  h.Clear();
  // The separator replaces the colon and its blank together, which is why the line is "k=v" with
  // no space.
  h.SetSeparator("=");
  h.SetHeader("k", "v");
  EXPECT_EQ(h.Get(0), "k=v");
  EXPECT_EQ(h.GetHeader("K"), "v");
}

TEST(VrHeaderList, FoldTextTable) {
  const std::string word10 = "abcdefghi ";
  std::string tenWords;
  for (int i = 0; i < 10; ++i) tenWords += word10;
  const std::string longWord(200, 'x');
  struct Case {
    const char* Label;
    std::string Text;
    int Width;
    std::vector<std::string> Lines;
  };
  // In "words", "S: abcdefghi" has 12 characters and another word would make 22, over 20; the next
  // line, " abcdefghi abcdefghi", fits at exactly 20. The blank at a break moves to the start of
  // the new line, where it marks the continuation. Width is a goal rather than a limit: long words
  // and quoted text overrun it.
  const std::vector<Case> cases = {
      {"short", "Subject: hi", 78, {"Subject: hi"}},
      {"empty", "", 78, {}},
      {"words",
       "S: " + tenWords,
       20,
       {"S: abcdefghi", " abcdefghi abcdefghi", " abcdefghi abcdefghi", " abcdefghi abcdefghi", " abcdefghi abcdefghi",
        " abcdefghi"}},
      {"long word stays whole", "X: " + longWord, 78, {"X:", " " + longWord}},
      {"quotes never break", "T: \"a b c d e f g h\" zz", 8, {"T:", " \"a b c d e f g h\"", " zz"}},
      {"no break before a last character", "T: \"a b c d e f g h\" z", 8, {"T:", " \"a b c d e f g h\" z"}},
      {"existing break kept", "A: one\r\n two", 78, {"A: one", " two"}},
      {"tab continuation", "A: =?x?=\r\n\t=?y?=", 78, {"A: =?x?=", "\t=?y?="}},
      {"exactly at width", "ab cd", 5, {"ab cd"}},
      {"one past width", "ab cdef", 5, {"ab", " cdef"}},
      {"blanks after a break stay", "ab    cd", 3, {"ab", "    cd"}},
  };
  TVrHeaderList h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    h.SetFoldWidth(c.Width);
    EXPECT_EQ(Lines(*h.FoldText(c.Text)), c.Lines);
  }
}

TEST(VrHeaderList, FoldedHeadersReadBack) {
  TVrHeaderList h;
  std::string value;
  // The value has 203 characters, 212 with "Subject: ", so it must fold at the default width of
  // 78.
  for (int i = 0; i < 30; ++i) value += "word" + std::to_string(i) + " ";
  value += "end";
  h.SetHeader("Subject", value);
  ASSERT_GT(h.Count(), 1);
  for (int i = 0; i < h.Count(); ++i) {
    EXPECT_LE(h.Get(i).size(), 78u) << h.Get(i);
    if (i > 0) {
      EXPECT_EQ(h.Get(i)[0], ' ');
    }
  }
  EXPECT_EQ(h.GetHeader("subject"), value);

  // A 200-character word is never cut: it stands whole on its own line and reads back.
  const std::string longWord(200, 'y');
  h.SetHeader("Subject", longWord);
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"Subject:", " " + longWord}));
  EXPECT_EQ(h.GetHeader("Subject"), longWord);

  // Replacing a folded value with a short one removes the old continuation lines.
  h.Add("Next: 1");
  h.SetHeader("Subject", "short");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"Subject: short", "Next: 1"}));
}

TEST(VrHeaderList, ReplaceWithFoldedKeepsFoldingOrder) {
  TVrHeaderList h;
  SetLines(h, {"A: 1", "B: 2", "C: 3"});
  h.SetFoldWidth(10);
  // At width 10, "B: aaaa" plus " bbbb" would be 12, so it breaks there, while " bbbb cccc" is
  // exactly 10. The three pieces go in at index 1 in order and push "C: 3" from 2 to 4.
  h.ReplaceWithFolded("B: aaaa bbbb cccc dddd", 1);
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"A: 1", "B: aaaa", " bbbb cccc", " dddd", "C: 3"}));
}

TEST(VrHeaderList, LineBreaksInValuesNeverStartAHeaderLine) {
  struct Case {
    const char* Label;
    std::string Value;
  };
  const Case cases[] = {
      {"crlf", "hi\r\nBcc: victim@x"},  {"lf", "hi\nBcc: victim@x"},         {"cr", "hi\rBcc: victim@x"},
      {"blank line", "hi\r\n\r\nbody"}, {"blank fold", "hi\r\n \r\nBcc: v"}, {"trailing", "hi\r\n"},
  };
  // Both modes are tried because the rule on line breaks must hold even when the list doesn't fold
  // values itself.
  for (bool fold : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Label) + (fold ? " folded" : " unfolded"));
      TVrHeaderList h;
      h.SetFoldLongLines(fold);
      h.SetHeader("Subject", c.Value);
      // What goes on the wire: each list line followed by CR LF.
      std::string wire = h.Text();
      size_t pos = 0;
      int headerLines = 0;
      while (pos < wire.size()) {
        size_t end = wire.find("\r\n", pos);
        // Must stop the test on failure: npos + 2 wraps to 1, so the loop would start over near
        // the beginning of the text.
        ASSERT_NE(end, std::string::npos);
        std::string line = wire.substr(pos, end - pos);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        // An empty line would end the header block, and what follows would be read as the body.
        EXPECT_FALSE(line.empty());
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') ++headerLines;
        pos = end + 2;
      }
      // Text after a break may survive only as part of the Subject header, so just one line may
      // start without a blank or tab.
      EXPECT_EQ(headerLines, 1) << wire;
      EXPECT_EQ(h.FindHeader("Bcc"), -1);
    }
  }
  // Already folded values pass unchanged.
  TVrHeaderList h;
  h.SetHeader("Subject", "=?a?=\r\n\t=?b?=");
  EXPECT_EQ(Lines(h), (std::vector<std::string>{"Subject: =?a?=", "\t=?b?="}));
}

} // namespace
} // namespace vorn
