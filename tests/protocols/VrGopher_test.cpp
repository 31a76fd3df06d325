/*
 * Checks the parts of the Gopher code that need no connection: the names of item types, the
 * reading of menu lines and the reading of Gopher+ attribute blocks. A menu line goes through
 * ParseGopherMenuLine into an item, which either stands alone or was made by a menu's Add and
 * belongs to that menu. Block text is first put into the item's GopherBlock, and ParseGopherBlock
 * then spreads it over the views, abstract, ask and admin parts. Those parts hold nothing new
 * until that call, so each test sets the text, parses and then reads. One test also measures the
 * memory an item takes.
 */
#include "vornlib/protocols/VrGopher.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "vornlib/rtl/VrSysExceptions.h"

using namespace vorn;

namespace {

// Copies the list into a vector, so that one comparison covers the count, the order and the text,
// and a failure prints all the lines.
std::vector<std::string> Lines(const TStrings& AList) {
  std::vector<std::string> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList.Get(i));
  return lines;
}

// --- item types ---

TEST(VrGopherItemTypes, EachTypeHasItsNameAndAnUnknownOneSaysSo) {
  // Two characters share the name "Image". For an unknown type the fallback is compared as it
  // stands, its leading blank included, and the zero character counts as unknown too.
  const std::pair<char, const char*> names[] = {{'0', "Text File"},
                                                {'1', "Gopher Menu"},
                                                {'7', "Gopher Search"},
                                                {'9', "Binary File"},
                                                {':', "Image"},
                                                {'I', "Image"},
                                                {'h', "World-Wide-Web link"},
                                                {'i', "Information"},
                                                {'x', " Type + item->ItemType + not regnized"},
                                                {'\0', " Type + item->ItemType + not regnized"}};
  for (const auto& [type, name] : names) {
    SCOPED_TRACE(type);
    EXPECT_EQ(GopherItemTypeName(type), name);
  }
}

// --- menu lines ---

struct TMenuLineCase {
  const char* Name;
  std::string Line;
  char ItemType;
  std::string Title;
  std::string Selector;
  std::string Host;
  int Port;
  bool Plus;
};

TEST(GopherMenuLine, FieldsOfGoodLines) {
  // The fifth field counts as a plus when it begins with one, so "+extra" does and "?" does not;
  // in "70\t\t+" the fifth field is empty and the plus stands in the sixth. A line that starts
  // with a tab keeps its field positions and gets the error type '3'. A port may have a blank
  // before it, and 0 is accepted.
  const TMenuLineCase cases[] = {
      {"four fields", "0About this\t/about.txt\tgopher.example\t70", '0', "About this", "/about.txt", "gopher.example",
       70, false},
      {"plus item", "1Docs\t/docs\thost\t7070\t+", '1', "Docs", "/docs", "host", 7070, true},
      {"fifth field not plus", "1Docs\t/docs\thost\t70\t?", '1', "Docs", "/docs", "host", 70, false},
      {"plus field with more after it", "1Docs\t/docs\thost\t70\t+extra\tignored\tstill", '1', "Docs", "/docs", "host",
       70, true},
      {"plus after a further tab is ignored", "1Docs\t/docs\thost\t70\t\t+", '1', "Docs", "/docs", "host", 70, false},
      {"empty first field is an error", "\tsel\thost\t70", '3', "", "sel", "host", 70, false},
      {"CR and blanks trimmed", "  iInfo text\t\terror.host\t1\r\n", 'i', "Info text", "", "error.host", 1, false},
      {"type only", "9\tbin\th\t0", '9', "", "bin", "h", 0, false},
      {"trailing tab trimmed", "0t\ts\th\t70\t", '0', "t", "s", "h", 70, false},
      {"blank inside the title kept", "0a  b\ts\th\t 71", '0', "a  b", "s", "h", 71, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new item for each line, so a field the parser failed to set cannot keep the value of the
    // case before.
    TVrGopherMenuItem item;
    ParseGopherMenuLine(c.Line, item);
    EXPECT_EQ(item.ItemType(), c.ItemType);
    EXPECT_EQ(item.Title(), c.Title);
    EXPECT_EQ(item.Selector(), c.Selector);
    EXPECT_EQ(item.ServerAddress(), c.Host);
    EXPECT_EQ(item.ServerPort(), c.Port);
    EXPECT_EQ(item.GopherPlusItem(), c.Plus);
  }
}

TEST(GopherMenuLine, MissingOrBadPortIsAConversionError) {
  // The port is the one field a line cannot do without. These lines have no port, an empty one, a
  // word, or digits followed by a letter, and all fail in the conversion.
  for (const char* line : {"", "   \r\n", "0title\tsel\thost", "0title\tsel\thost\t", "0title\tsel\thost\tseventy",
                           "0title\tsel\thost\t70x"}) {
    SCOPED_TRACE(line);
    TVrGopherMenuItem item;
    EXPECT_THROW(ParseGopherMenuLine(line, item), EConvertError);
  }
}

TEST(GopherMenuLine, ItemsBelongToTheirMenu) {
  TVrGopherMenu menu;
  ParseGopherMenuLine("0a\ts1\th\t70", *menu.Add());
  ParseGopherMenuLine("1b\ts2\th\t70", *menu.Add());
  ASSERT_EQ(menu.Count(), 2);
  EXPECT_EQ(menu[0]->Selector(), "s1");
  EXPECT_EQ(menu[1]->ItemType(), '1');
  // Two items have the indexes 0 and 1, so 2 is the first one past the end and must raise instead
  // of returning a pointer.
  EXPECT_THROW(menu.Items(2), Exception);
}

// The bytes handed out by the allocator now (the sanitizers keep their own count).
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // This count covers the heap as a whole, so it has a meaning just as the difference of two
  // readings.
  return mallinfo2().uordblks;
#endif
}

TEST(GopherMenuLine, AnItemCostsLittleMoreThanItsText) {
  // So many items make the fixed costs, such as spare room in the menu's own list, vanish in the
  // average.
  constexpr int kItems = 20000;
  const size_t before = AllocatedBytes();
  {
    TVrGopherMenu menu;
    for (int i = 0; i < kItems; ++i) ParseGopherMenuLine("0a\t\th\t7", *menu.Add()); // seven bytes
    // Has to be read before the lists are touched below, since asking for them allocates. Texts
    // this short normally fit inside the string objects, so 64 bytes over the item's own size
    // leave room for its place in the menu and the allocator's overhead, but not for several lists
    // per item.
    const size_t perItem = (AllocatedBytes() - before) / kItems;
    // The item with its three short texts, and its place in the menu; no Gopher+ lists.
    EXPECT_LT(perItem, sizeof(TVrGopherMenuItem) + 64) << perItem << " bytes per item";
    // Those are made when first asked for, and work as ever.
    TVrGopherMenuItem& item = *menu[kItems - 1];
    EXPECT_EQ(item.Views().Count(), 0);
    item.GopherBlock().Add("+VIEWS:");
    item.GopherBlock().Add(" text/plain: <1k>");
    item.ParseGopherBlock();
    EXPECT_EQ(Lines(item.Views()), std::vector<std::string>{"text/plain: <1k>"});
    // Frees the items, so the reference taken above must not be used after this.
    menu.Clear();
    EXPECT_EQ(menu.Count(), 0);
  }
  // The allowance of 4,096 bytes is far below one byte for each of the 20,000 items, so even the
  // smallest leak per item would show.
  EXPECT_LE(AllocatedBytes(), before + 4096) << "freed with the menu";
}

// --- Gopher+ attribute blocks ---

TEST(GopherBlock, SectionsAndAdmin) {
  TVrGopherMenuItem item;
  item.GopherBlock().SetText(
      "+INFO: 0Readme\t/readme\thost\t70\t+\r\n"
      "+VIEWS:\r\n"
      " text/plain: <10k>\r\n"
      "   application/pdf En_US: <200k>\r\n"
      "+ADMIN:\r\n"
      " Admin: Jane Doe <jane@example.org>\r\n"
      " Mod-Date: <19950101000000>\r\n");
  item.ParseGopherBlock();
  // The blanks that mark a line as part of a section are removed, however many there are. The
  // "+INFO" line adds nothing to the views.
  EXPECT_EQ(Lines(item.Views()), (std::vector<std::string>{"text/plain: <10k>", "application/pdf En_US: <200k>"}));
  EXPECT_EQ(item.Abstract().Count(), 0);
  EXPECT_EQ(item.Ask().Count(), 0);
  // The admin line is split at its angle brackets into name and address, and the "Mod-Date" line
  // after it changes neither.
  EXPECT_EQ(item.Admin().Name(), "Jane Doe");
  EXPECT_EQ(item.Admin().Address(), "jane@example.org");
}

TEST(GopherBlock, SectionEndsAtEmptyOrUnindentedLineWhichMayOpenTheNext) {
  TVrGopherMenuItem item;
  // Text on a header line is not part of its section, so "first" is left out. "+ASK:" both ends
  // the abstract and opens the next section. "+VIEWSX:" must not pass for "+VIEWS", which is why
  // its line is skipped.
  item.GopherBlock().SetText(
      "+abstract:\r\n"
      "\r\n"
      " not taken: an empty line ended the section\r\n"
      "+Abstract: first\r\n"
      " line one\r\n"
      "+ASK:\r\n"
      " Ask: Your name?\r\n"
      " Choose: Colour?\tred\tblue\r\n"
      "+VIEWSX:\r\n"
      " skipped\r\n"
      "+VIEWS\r\n"
      " taken: a header without a colon is the whole line\r\n");
  item.ParseGopherBlock();
  EXPECT_EQ(Lines(item.Abstract()), (std::vector<std::string>{"line one"}));
  EXPECT_EQ(Lines(item.Ask()), (std::vector<std::string>{"Ask: Your name?", "Choose: Colour?\tred\tblue"}));
  // The entries can also be looked up by the name before the colon, which returns the text after
  // it without the leading blank.
  EXPECT_EQ(item.Ask().GetHeader("Ask"), "Your name?");
  EXPECT_EQ(Lines(item.Views()), (std::vector<std::string>{"taken: a header without a colon is the whole line"}));
  // No admin line: the address is read from the empty text.
  EXPECT_EQ(item.Admin().Address(), "");
  EXPECT_EQ(item.Admin().Name(), "");
}

TEST(GopherBlock, ParsingAgainReplacesTheSections) {
  TVrGopherMenuItem item;
  item.GopherBlock().SetText("+VIEWS:\r\n text/plain: <1k>\r\n+ADMIN:\r\n Admin: a@b\r\n");
  item.ParseGopherBlock();
  // A second pass over the same block must leave one view and not two.
  item.ParseGopherBlock();
  EXPECT_EQ(item.Views().Count(), 1);
  // Without angle brackets the whole text is the address.
  EXPECT_EQ(item.Admin().Address(), "a@b");
  item.GopherBlock().Clear();
  // An empty block clears what the earlier pass had found, so no old views or address remain.
  item.ParseGopherBlock();
  EXPECT_EQ(item.Views().Count(), 0);
  EXPECT_EQ(item.Admin().Address(), "");
}

TEST(GopherBlock, AssignCopiesEverything) {
  TVrGopherMenuItem item;
  ParseGopherMenuLine("1Docs\t/docs\thost\t70\t+", item);
  item.GopherBlock().SetText("+VIEWS:\r\n text/plain: <1k>\r\n");
  item.ParseGopherBlock();
  TVrGopherMenu menu;
  // The copy brings the parsed views along with the two lines of the block, so it needs no
  // ParseGopherBlock of its own.
  menu.Add()->Assign(&item);
  const TVrGopherMenuItem& copy = *menu[0];
  EXPECT_EQ(copy.Title(), "Docs");
  EXPECT_EQ(copy.ItemType(), '1');
  EXPECT_TRUE(copy.GopherPlusItem());
  EXPECT_EQ(copy.GopherBlock().Count(), 2);
  EXPECT_EQ(Lines(copy.Views()), Lines(item.Views()));
}

} // namespace
