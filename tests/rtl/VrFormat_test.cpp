/*
 * Runs Format over a table of patterns with their expected text, then over patterns that must
 * raise EConvertError with the pattern quoted in its message. Arguments travel as a vector of
 * TVarRec, so one table can mix integers, floats, characters and strings.
 */
#include "vornlib/rtl/VrFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(VrFormat, Patterns) {
  struct TCase {
    const char* Pattern;
    std::vector<TVarRec> Args;
    const char* Expected;
  };
  // An explicit index also moves the place where later specifiers go on: "%1:s %0:s %s" takes b,
  // then a, then argument 1 again. A star takes its width, precision or index from the arguments,
  // so "[%*d]" with 5 and 42 pads 42 to five columns. For integers the precision is a minimum
  // digit count that leaves out the sign, as in -007.
  const TCase cases[] = {
      {"%s is not a valid service.", {"gopherx"}, "gopherx is not a valid service."},
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      {"[%5d]", {42}, "[   42]"},
      {"[%-5d]", {42}, "[42   ]"},
      {"[%-5s]", {"ab"}, "[ab   ]"},
      {"[%5s]", {"abcdefg"}, "[abcdefg]"},
      {"%.3d", {7}, "007"},
      {"%.3d", {-7}, "-007"},
      {"[%6.3d]", {7}, "[   007]"},
      {"%.2s", {"abc"}, "ab"},
      {"%x", {255}, "FF"},
      {"%.4X", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%u", {-1}, "4294967295"},
      {"100%% of %d%%", {3}, "100% of 3%"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"[%*d]", {5, 42}, "[   42]"},
      {"[%-*d]", {4, 7}, "[7   ]"},
      {"%.*s", {2, "abcdef"}, "ab"},
      {"%*:s", {1, "a", "b"}, "a"},
      {"%d %s", {1, "x", "extra", 9}, "1 x"},
      {"%s%s", {'c', std::string("++")}, "c++"},
      {"%f", {1.5}, "1.50"},
      {"%.1f", {2}, "2.0"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%g", {0.5}, "0.5"},
      {"no arguments", {}, "no arguments"},
      {"", {}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    EXPECT_EQ(Format(c.Pattern, c.Args), c.Expected);
  }
}

TEST(VrFormat, MissingOrMistypedArgumentsRaise) {
  struct TCase {
    const char* Pattern;
    std::vector<TVarRec> Args;
  };
  // Types are not converted to fit: %s refuses 5, and a star refuses the string "5" as a width.
  const TCase cases[] = {
      {"%s", {}}, {"%d %d", {1}}, {"%d", {"x"}}, {"%s", {5}},     {"%x", {1.5}},     {"%f", {"x"}},
      {"%", {}},  {"%-", {1}},    {"%q", {1}},   {"%2:s", {"a"}}, {"%*d", {"5", 1}}, {"abc %", {1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    try {
      Format(c.Pattern, c.Args);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "Format '" + std::string(c.Pattern) + "' invalid or incompatible with argument");
    }
  }
}

} // namespace
} // namespace vorn
