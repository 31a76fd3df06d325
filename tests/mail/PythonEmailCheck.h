#pragma once
// Header texts checked by Python's email package (/usr/bin/python3): one Python process
// reads a table of cases and says, line by line, whether what we wrote reads back as the
// text that was encoded. Python decodes every encoded word on its own, so a word that ends
// inside a character, or an ISO-2022-JP word that does not return to ASCII, fails there.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"

namespace vorn::test {

/// One case. Kind "text": Value is a Subject value, Expected its text. "addr": Value is a To
/// value, Expected the display names and addresses joined by NUL. "block": Value is a whole
/// header block, Expected the fields to compare, each "name" \x02 "text", joined by \x01
/// (address fields as for "addr"). "jis": Value is ISO-2022-JP, Expected the Shift_JIS text.
/// Codec names the charset of Expected ("utf-8", "latin-1", "shift_jis").
struct TPyCase {
  std::string Kind;
  std::string Value;
  std::string Expected;
  std::string Codec = "utf-8";
};

inline std::string ToHex(std::string_view AText) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(AText.size() * 2);
  for (char c : AText) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

/// Python's verdict on each case, "OK" or "FAIL ..." (one entry per case, in order).
inline std::vector<std::string> CheckWithPython(const std::vector<TPyCase>& ACases) {
  TTempDir dir;
  const std::string file = dir / "cases.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (const TPyCase& c : ACases)
      out << c.Kind << '\t' << ToHex(c.Value) << '\t' << ToHex(c.Expected) << '\t' << c.Codec << '\n';
  }
  int exitCode = -1;
  const std::string output = RunForOutput({"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_email_check.py", file},
                                          &exitCode, 60000);
  EXPECT_EQ(exitCode, 0) << output;
  std::vector<std::string> verdicts;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    verdicts.push_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  return verdicts;
}

/// Runs the cases through Python and reports every one it does not read back, with ALabel(i)
/// saying which case it was.
template <typename TLabel>
void ExpectPythonReadsBack(const std::vector<TPyCase>& ACases, TLabel ALabel) {
  const std::vector<std::string> verdicts = CheckWithPython(ACases);
  ASSERT_EQ(verdicts.size(), ACases.size());
  int failures = 0;
  for (size_t i = 0; i < ACases.size() && failures < 20; ++i)
    if (verdicts[i] != "OK") {
      ++failures;
      ADD_FAILURE() << ALabel(i) << ": " << verdicts[i];
    }
}

} // namespace vorn::test
