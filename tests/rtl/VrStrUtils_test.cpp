/*
 * Tables for the integer parsers and the trimming functions. Each integer row goes through
 * TryStrToInt, StrToIntDef and StrToInt, which must agree on what is valid, and the 64-bit forms
 * get separate checks around their own range.
 */
#include "vornlib/rtl/VrStrUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(VrStrUtils, StrToIntIsStrict) {
  struct TCase {
    const char* Text;
    bool Valid;
    int64_t Value;
  };
  // Leading spaces are skipped, but a leading tab or a trailing space makes the text invalid. A
  // sign may stand before a hex prefix, so -$10 is -16. Hex digits are range-checked too:
  // $100000000 is 4294967296, too large for an int.
  const TCase cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  42", true, 42},
      {"+42", true, 42},
      {"-42", true, -42},
      {"007", true, 7},
      {"$1F", true, 31},
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"-$10", true, -16},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"", false, 0},
      {"   ", false, 0},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"\t1", false, 0},
      {"12a", false, 0},
      {"1.5", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"$G", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    int v = -1;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Valid);
    // No row has the value -99, so the default cannot be mistaken for a parsed number.
    EXPECT_EQ(StrToIntDef(c.Text, -99), c.Valid ? c.Value : -99);
    if (c.Valid) {
      EXPECT_EQ(StrToInt(c.Text), c.Value);
    } else {
      try {
        StrToInt(c.Text);
        ADD_FAILURE() << "no exception";
      } catch (const EConvertError& E) {
        EXPECT_EQ(E.Message(), "'" + std::string(c.Text) + "' is not a valid integer value");
      }
    }
  }
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  // One above INT_MAX: the table has StrToInt refuse this text.
  EXPECT_EQ(StrToInt64("2147483648"), 2147483648LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt64("-9223372036854775809"), EConvertError);
  // The digits exceed what int64_t can hold, so the default comes back and not a wrapped value.
  EXPECT_EQ(StrToInt64Def("$FFFFFFFFFFFFFFFFF", 5), 5);
}

TEST(VrStrUtils, TrimFamily) {
  struct TCase {
    std::string Text, Both, Left, Right;
  };
  // Control characters such as \x01 are trimmed along with blanks. Where char is signed, byte 0xA0
  // is negative, and a plain comparison with a space would strip it as well.
  const TCase cases[] = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\r\n a\x01", "a", "a\x01", "\t\r\n a"},
      {"", "", "", ""},
      {" \t ", "", "", ""},
      {"x", "x", "x", "x"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}, // bytes above 127 are text
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Text));
    EXPECT_EQ(Trim(c.Text), c.Both);
    EXPECT_EQ(TrimLeft(c.Text), c.Left);
    EXPECT_EQ(TrimRight(c.Text), c.Right);
  }
}

} // namespace
} // namespace vorn
