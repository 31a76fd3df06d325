// Header lists built from arbitrary text: reading names and values never fails, lookup
// finds the first line of a name, and setting a header from arbitrary bytes adds exactly one
// header line, with no empty line and no line break inside a line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

bool IsContinuation(const std::string& ALine) { return !ALine.empty() && (ALine[0] == ' ' || ALine[0] == '\t'); }

// The lines as they go on the wire: the list's text cut at CR LF. A lone CR or LF inside a
// line would be a line break to a lenient reader, so it counts as one too.
std::vector<std::string> WireLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const int32_t width = 1 + AData[0] % 100;
  const bool join = (AData[1] & 1) != 0;
  const std::string input(reinterpret_cast<const char*>(AData + 2), ASize - 2);

  vorn::TVrHeaderList list;
  list.SetJoinFoldedLines(join);
  list.SetFoldWidth(width);
  list.SetText(input);
  for (int i = 0; i < list.Count(); ++i) {
    const std::string name = list.NameAt(i);
    const std::string value = list.ValueAt(i);
    Check(value.empty() || static_cast<unsigned char>(value[0]) > ' ');
    if (!name.empty()) {
      const int found = list.FindHeader(name);
      Check(found >= 0 && found <= i);
      Check(list.GetHeader(name) == list.ValueAt(found));
    }
  }

  // The first half names a header, the second half is its value.
  std::string name = "X-" + input.substr(0, input.size() / 2);
  for (char& c : name)
    if (c == ':' || static_cast<unsigned char>(c) <= ' ') c = '-';
  const std::string value = input.substr(input.size() / 2);
  for (bool fold : {true, false}) {
    vorn::TVrHeaderList h;
    h.SetFoldWidth(width);
    h.SetFoldLongLines(fold);
    h.Add("First: 1");
    h.SetHeader(name, value);
    h.Add("Last: 2");
    if (value.empty()) {
      Check(h.Count() == 2);
      continue;
    }
    int headers = 0;
    for (const std::string& line : WireLines(h.Text())) {
      Check(!line.empty());
      if (!IsContinuation(line)) ++headers;
    }
    Check(headers == 3);
    Check(vorn::SameText(h.NameAt(1), name));
  }
  return 0;
}
