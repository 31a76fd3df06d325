#include "vornlib/mail/VrEMailAddress.h"

#include <typeinfo>

#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

bool IsQuotePair(const std::string& AText) {
  // Without this test a lone quote would count as both ends of a pair.
  if (AText.size() < 2) return false;
  char first = AText.front(), last = AText.back();
  return (first == '"' && last == '"') || (first == '\'' && last == '\'');
}

// The text with each group ("Friends: a@x, b@y;", RFC 5322 3.4) replaced by its members:
// the group's name and colon dropped, the ";" that ends it read as one more comma. A ":" or ";" inside
// quotes, a comment, angle brackets or a domain literal belongs to what holds it. A text
// without a group is returned as it stands.
std::string WithoutGroups(std::string_view AText) {
  std::string out;
  bool grouped = false;
  bool inGroup = false;
  bool inQuotes = false;
  int angles = 0, comments = 0, literals = 0;
  size_t elementStart = 0; // in out: where the current element began
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (inQuotes) {
      if (c == '\\' && i + 1 < AText.size()) { // a quoted pair: the next character is plain
        out += c;
        out += AText[++i];
        continue;
      }
      if (c == '"') inQuotes = false;
    } else if (c == '"') {
      inQuotes = true;
    } else if (c == '(') {
      ++comments;
    } else if (c == ')' && comments > 0) {
      --comments;
    } else if (comments == 0) {
      if (c == '<') ++angles;
      else if (c == '>' && angles > 0) --angles;
      else if (c == '[') ++literals;
      else if (c == ']' && literals > 0) --literals;
      else if (angles == 0 && literals == 0) {
        if (c == ',') {
          out += c;
          elementStart = out.size();
          continue;
        }
        if (c == ':') { // the text before it in this element is the group's name
          grouped = true;
          inGroup = true;
          out.resize(elementStart);
          continue;
        }
        if (c == ';' && inGroup) { // outside a group it is no separator of this syntax
          inGroup = false;
          out += ',';
          elementStart = out.size();
          continue;
        }
      }
    }
    out += c;
  }
  return grouped ? out : std::string(AText);
}

} // namespace

void TVrEMailAddressItem::Assign(const TPersistent* ASource) {
  if (ASource != nullptr && typeid(*ASource) == typeid(*this)) {
    const auto* source = static_cast<const TVrEMailAddressItem*>(ASource);
    FAddress = source->FAddress;
    FName = source->FName;
    return;
  }
  TCollectionItem::Assign(ASource);
}

std::string TVrEMailAddressItem::Text() const {
  if (FName.empty() || FName == UpperCase(FAddress)) return FAddress;
  return FName + " <" + FAddress + ">";
}

void TVrEMailAddressItem::SetText(const std::string& AText) {
  FAddress.clear();
  FName.clear();
  if (AText.empty()) return;
  const std::string_view text(AText);
  // The pair searched for is the first opening character and the final closing one.
  auto split = [&](char AOpen, std::string& AInside, std::string& ABefore) {
    size_t open = text.find(AOpen);
    if (open == std::string_view::npos) return;
    AInside = Trim(text.substr(open + 1, text.size() - 1 - (open + 1)));
    ABefore = Trim(text.substr(0, open));
  };
  if (text.back() == '>') split('<', FAddress, FName);
  else if (text.back() == ')') split('(', FName, FAddress);
  else FAddress = AText;
  while (IsQuotePair(FName)) FName = FName.substr(1, FName.size() - 2);
}

TVrEMailAddressList::TVrEMailAddressList(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* c) -> TCollectionItem* { return new TVrEMailAddressItem(c); }) {}

TVrEMailAddressItem* TVrEMailAddressList::Add() { return static_cast<TVrEMailAddressItem*>(TOwnedCollection::Add()); }

TVrEMailAddressItem* TVrEMailAddressList::Items(int AIndex) const {
  return static_cast<TVrEMailAddressItem*>(TOwnedCollection::Items(AIndex));
}

std::vector<std::string> SplitEMailAddresses(std::string_view AText) {
  const std::string ungrouped = WithoutGroups(AText);
  AText = ungrouped;
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t end = start;
    int quotes = 0;
    for (; end < AText.size(); ++end) {
      if (AText[end] == '"') ++quotes;
      else if (AText[end] == ',' && quotes != 1) break;
    }
    std::string element = Trim(AText.substr(start, end - start));
    if (!element.empty()) elements.push_back(std::move(element));
    start = end + 1;
  }
  return elements;
}

void TVrEMailAddressList::SetEMailAddresses(const std::string& AText) {
  Clear();
  for (const std::string& element : SplitEMailAddresses(AText)) Add()->SetText(element);
}

} // namespace vorn
