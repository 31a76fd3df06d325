// Gopher menu lines and Gopher+ attribute blocks from arbitrary bytes: a line either parses
// or fails with the conversion error only, a parsed line's fields hold no TAB (but the
// last), and a block's sections only ever take lines that were indented in the block.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/protocols/VrGopher.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

void CheckMenuLine(const std::string& ALine) {
  vorn::TVrGopherMenu menu;
  vorn::TVrGopherMenuItem& item = *menu.Add();
  try {
    vorn::ParseGopherMenuLine(ALine, item);
  } catch (const vorn::EConvertError&) {
    return;
  }
  Check(item.Title().find('\t') == std::string::npos);
  Check(item.Selector().find('\t') == std::string::npos);
  Check(item.ServerAddress().find('\t') == std::string::npos);
  Check(static_cast<unsigned char>(item.ItemType()) > ' ');
}

void CheckBlock(const std::string& AText) {
  vorn::TVrGopherMenuItem item;
  item.GopherBlock().SetText(AText);
  int indented = 0;
  for (int i = 0; i < item.GopherBlock().Count(); ++i) {
    const std::string line = item.GopherBlock().Get(i);
    if (!line.empty() && line[0] == ' ') ++indented;
  }
  item.ParseGopherBlock();
  Check(item.Views().Count() + item.Abstract().Count() + item.Ask().Count() <= indented);
  // A second pass reads the same.
  const std::string views = item.Views().Text();
  const std::string admin = item.Admin().Text();
  item.ParseGopherBlock();
  Check(item.Views().Text() == views && item.Admin().Text() == admin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  CheckMenuLine(input);
  CheckBlock(input);
  return 0;
}
