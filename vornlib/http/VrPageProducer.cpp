#include "vornlib/http/VrPageProducer.h"

namespace vorn {

namespace {
bool IsTagNameChar(char AChar) {
  return std::isalnum(static_cast<unsigned char>(AChar)) != 0 || AChar == '_' || AChar == '-' || AChar == '.';
}

// The name=value parameters after a tag's name: blanks separate them, and a value may be
// quoted with '"' or '\'' to hold blanks.
void ParseTagParams(std::string_view AText, TStrings& AParams) {
  size_t i = 0;
  while (i < AText.size()) {
    while (i < AText.size() && static_cast<unsigned char>(AText[i]) <= ' ') ++i;
    if (i >= AText.size()) break;
    std::string item;
    while (i < AText.size() && static_cast<unsigned char>(AText[i]) > ' ') {
      const char c = AText[i];
      if (c == '"' || c == '\'') {
        const size_t close = AText.find(c, i + 1);
        const size_t end = close == std::string_view::npos ? AText.size() : close;
        item.append(AText.substr(i + 1, end - i - 1));
        i = end == AText.size() ? end : end + 1;
      } else {
        item += c;
        ++i;
      }
    }
    AParams.Add(item);
  }
}

} // namespace

// --- page producer ---

TVrPageProducer::TVrPageProducer(TComponent* AOwner) : TComponent(AOwner), FHTMLDoc(std::make_unique<TStringList>()) {}

TVrPageProducer::~TVrPageProducer() = default;

std::string TVrPageProducer::Content() { return ContentFromString(FHTMLDoc->Text()); }

std::string TVrPageProducer::ContentFromString(std::string_view ATemplate) {
  std::string out;
  out.reserve(ATemplate.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = ATemplate.find("<#", pos);
    if (open == std::string_view::npos) break;
    size_t nameEnd = open + 2;
    while (nameEnd < ATemplate.size() && IsTagNameChar(ATemplate[nameEnd])) ++nameEnd;
    const size_t close = ATemplate.find('>', nameEnd);
    const bool endsName = nameEnd < ATemplate.size() &&
                          (ATemplate[nameEnd] == '>' || static_cast<unsigned char>(ATemplate[nameEnd]) <= ' ');
    if (nameEnd == open + 2 || !endsName || close == std::string_view::npos) {
      // Not a tag: the "<" stays text, and the search goes on after it.
      out.append(ATemplate.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(ATemplate.substr(pos, open - pos));
    const std::string name(ATemplate.substr(open + 2, nameEnd - open - 2));
    TStringList params;
    ParseTagParams(ATemplate.substr(nameEnd, close - nameEnd), params);
    std::string replacement;
    if (OnHTMLTag) OnHTMLTag(this, name, params, replacement);
    out += replacement;
    pos = close + 1;
  }
  out.append(ATemplate.substr(pos));
  return out;
}

} // namespace vorn
