/*
 * Reads written addresses into a name and a mailbox, writes them back, and fills a list from
 * comma-separated text. SetEMailAddresses cuts the text with SplitEMailAddresses and gives each
 * element to SetText, which chooses the written form by the last character alone.
 */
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
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t end = start;
    int quotes = 0;
    for (; end < AText.size(); ++end) {
      // Counting quotes instead of toggling means that the first pair alone protects its commas.
      // The text "Lee, Ann" <a@x>, b@y with its quotes gives two elements; from the second quote
      // of an element on, the next comma ends it.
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
