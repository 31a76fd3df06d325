/*
 * Checks how one address item is read from and written to text, and how an address list is cut out
 * of a longer line. Most tests walk a table of cases, and SCOPED_TRACE puts the failing row's text
 * in the message. The item tests settle what a single text means; the list tests build on that and
 * look at where the text is cut, which pieces are dropped and how groups open up into members.
 */
#include "vornlib/mail/VrEMailAddress.h"
#include "vornlib/rtl/VrSysExceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

TEST(VrEMailAddressItem, SetTextReadsTheWrittenForms) {
  struct Case {
    const char* Text;
    const char* Name;
    const char* Address;
  };
  // In these rows the last character decides the form: ">" looks back to the first "<", ")" to a
  // comment in parentheses, and anything else makes the whole text the address. Quotes come off
  // the name in matching pairs from the outside in, so '""Joe""' loses three pairs.
  const Case cases[] = {
      {"joe@example.com", "", "joe@example.com"},
      {" joe@example.com ", "", " joe@example.com "}, // a bare address is taken untrimmed
      {"\"Joe Bloggs\" <joe@example.com>", "Joe Bloggs", "joe@example.com"},
      {"Joe Bloggs < joe@example.com >", "Joe Bloggs", "joe@example.com"},
      {"<joe@example.com>", "", "joe@example.com"},
      {"Joe <>", "Joe", ""},
      {"joe@example.com (Joe Bloggs)", "Joe Bloggs", "joe@example.com"},
      {"joe@example.com ('Joe')", "Joe", "joe@example.com"},
      {"\"'Joe Bloggs'\" <joe@example.com>", "Joe Bloggs", "joe@example.com"},
      {"'\"\"Joe\"\"' <j@x>", "Joe", "j@x"},
      {"\"Joe' <j@x>", "\"Joe'", "j@x"}, // unmatched quotes stay
      {"\" <j@x>", "\"", "j@x"},         // a single quote character is not a pair
      {"A <b> <c@d>", "A", "b> <c@d"},   // first "<", final ">"
      {"joe@example.com>", "", ""},      // no "<" before the final ">"
      {"joe@example.com)", "", ""},
      {">", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TVrEMailAddressItem item;
    // Both fields start out filled so that the rows expecting two empty strings prove SetText
    // overwrites them, even for text it cannot read.
    item.SetName("old");
    item.SetAddress("old");
    item.SetText(c.Text);
    EXPECT_EQ(item.Name(), c.Name);
    EXPECT_EQ(item.Address(), c.Address);
  }
}

TEST(VrEMailAddressItem, TextWritesTheShortestForm) {
  struct Case {
    const char* Name;
    const char* Address;
    const char* Text;
  };
  // With no address the brackets are still written: a bare "Joe" would be read back by SetText as
  // an address, while "Joe <>" gives the name again.
  const Case cases[] = {
      {"", "joe@example.com", "joe@example.com"},
      {"Joe Bloggs", "joe@example.com", "Joe Bloggs <joe@example.com>"},
      {"JOE@EXAMPLE.COM", "joe@example.com", "joe@example.com"},
      {"joe@example.com", "joe@example.com", "joe@example.com <joe@example.com>"}, // case-sensitive
      {"Joe", "", "Joe <>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TVrEMailAddressItem item;
    item.SetName(c.Name);
    item.SetAddress(c.Address);
    EXPECT_EQ(item.Text(), c.Text);
  }
}

TEST(VrEMailAddressItem, AssignCopiesOnlyFromTheSameClass) {
  TVrEMailAddressItem a, b;
  a.SetText("Joe <joe@x>");
  b.Assign(&a);
  EXPECT_EQ(b.Name(), "Joe");
  EXPECT_EQ(b.Address(), "joe@x");

  // A list is accepted as an argument but is not an item, so the refusal comes at run time.
  TVrEMailAddressList list;
  EXPECT_THROW(b.Assign(&list), EConvertError);
}

TEST(VrEMailAddressList, SetEMailAddressesSplitsOutsideOneQuotePair) {
  struct Case {
    const char* Text;
    std::vector<std::string> Texts;
  };
  const Case cases[] = {
      {"", {}},
      {" , ,", {}},
      {"a@x", {"a@x"}},
      {"\"Bloggs, Joe\" <joe@x>, b@y", {"\"Bloggs, Joe\" <joe@x>", "b@y"}},
      {" , ,a@x, b@y", {"a@x", "b@y"}},
      {"a@x,a@x", {"a@x", "a@x"}},                         // duplicates are kept
      {"\"a\" \"b,c\" <d@e>", {"\"a\" \"b", "c\" <d@e>"}}, // the third quote re-enables commas
      {"a@x,", {"a@x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TVrEMailAddressList list;
    // An item left from before must be gone afterwards: the parse replaces the list and does not
    // add to it.
    list.Add()->SetText("stale@x");
    list.SetEMailAddresses(c.Text);
    ASSERT_EQ(list.Count(), static_cast<int>(c.Texts.size()));
    for (int i = 0; i < list.Count(); ++i) {
      // The item's own reading gives the expected fields, so only the cutting is tested here. In "
      // , ,a@x, b@y" the list must trim the space before b@y itself, since SetText would keep it
      // in a bare address.
      TVrEMailAddressItem expected;
      expected.SetText(c.Texts[static_cast<size_t>(i)]);
      EXPECT_EQ(list[i]->Name(), expected.Name());
      EXPECT_EQ(list[i]->Address(), expected.Address());
    }
  }
}

// A group (RFC 5322 3.4) is its members, not addresses named after the group.
TEST(VrEMailAddressList, GroupsGiveTheirMembers) {
  struct Case {
    const char* Text;
    std::vector<std::string> NamesAndAddresses;
  };
  const Case cases[] = {
      {"Undisclosed recipients:;", {}},
      {"undisclosed-recipients: ;", {}},
      {"Friends: a@x, b@y;", {"", "a@x", "", "b@y"}},
      {"Friends: Ann <a@x>, b@y (Bob);, c@z", {"Ann", "a@x", "Bob", "b@y", "", "c@z"}},
      {"d@w, Empty:;, Team: \"Doe, J\" <j@x>; e@v", {"", "d@w", "Doe, J", "j@x", "", "e@v"}},
      {"Team: j@x", {"", "j@x"}}, // a group left open runs to the end
      // A ":" or ";" inside quotes, a comment, brackets or a domain literal is no group.
      {"\"Re: you\" <a@x>", {"Re: you", "a@x"}},
      {"a@x (note: this; that)", {"note: this; that", "a@x"}},
      {"<@relay:a@x>", {"", "@relay:a@x"}},
      {"a@[IPv6:::1]", {"", "a@[IPv6:::1]"}},
      {"\"say \\\": hi\" <a@x>", {"say \\\": hi", "a@x"}},
      {"a@x; b@y", {"", "a@x; b@y"}}, // a ";" outside a group is not a separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TVrEMailAddressList list;
    list.SetEMailAddresses(c.Text);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) {
      got.push_back(list[i]->Name());
      got.push_back(list[i]->Address());
    }
    EXPECT_EQ(got, c.NamesAndAddresses);
  }
}

TEST(VrEMailAddressList, ItemsAreOwnedAndOrdered) {
  TVrEMailAddressList list;
  list.SetEMailAddresses("Bloggs, Joe <joe@x>, \"Smith, Ann\" <ann@y>");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0]->Address(), "Bloggs"); // unquoted: the comma splits
  EXPECT_EQ(list[1]->Name(), "Joe");
  EXPECT_EQ(list[2]->Name(), "Smith, Ann");
  EXPECT_EQ(list[2]->Collection(), &list);

  TVrEMailAddressList copy;
  copy.Assign(&list);
  ASSERT_EQ(copy.Count(), 3);
  // Text writes the name without quotes, so this result cannot go back through SetEMailAddresses
  // as one item: the comma would split it.
  EXPECT_EQ(copy[2]->Text(), "Smith, Ann <ann@y>");
  EXPECT_THROW(list.Items(3), EListError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

} // namespace
} // namespace vorn
