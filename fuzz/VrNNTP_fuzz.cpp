// Group-list and overview lines from arbitrary bytes: a line either parses or fails with the
// news client's line error only; a group's name and status hold no blank, an overview
// line's fields hold no TAB (the extra fields aside), and what was split joins back to the
// line's text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/protocols/VrNNTP.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

void CheckNewsGroup(const std::string& ALine) {
  std::string name, status;
  uint64_t high = 0, low = 0;
  try {
    vorn::ParseNewsGroup(ALine, name, high, low, status);
  } catch (const vorn::EVrNNTPInvalidLine&) {
    return;
  }
  Check(!name.empty());
  Check(name.find_first_of(" \t") == std::string::npos && status.find_first_of(" \t") == std::string::npos);
  Check(ALine.find(name) != std::string::npos);
}

void CheckOverview(const std::string& ALine) {
  uint64_t number = 0, bytes = 0, lines = 0;
  std::string subject, from, id, refs, extra;
  vorn::TDateTime date = 0;
  try {
    vorn::ParseXOVER(ALine, number, subject, from, date, id, refs, bytes, lines, extra);
  } catch (const vorn::EVrNNTPInvalidLine&) {
    return;
  }
  for (const std::string* field : {&subject, &from, &id, &refs}) Check(field->find('\t') == std::string::npos);
  Check(ALine.find(subject + "\t" + from + "\t") != std::string::npos);
  Check(extra.empty() ||
        (ALine.size() >= extra.size() && ALine.compare(ALine.size() - extra.size(), extra.size(), extra) == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  CheckNewsGroup(input);
  CheckOverview(input);
  return 0;
}
