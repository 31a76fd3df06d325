#include "vornlib/protocols/VrGopher.h"

#include <typeinfo>

#include "vornlib/rtl/VrSysUtils.h"

namespace vorn {

namespace {

// The next TAB-separated field of ARest, removed from it; the rest of the text when no TAB
// follows, "" when nothing is left.
std::string_view NextField(std::string_view& ARest) {
  const size_t tab = ARest.find('\t');
  std::string_view field = ARest.substr(0, tab);
  ARest = tab == std::string_view::npos ? std::string_view() : ARest.substr(tab + 1);
  return field;
}

bool BeginsWithBlank(const std::string& ALine) { return !ALine.empty() && ALine[0] == ' '; }

// The line without the bytes up to 32 at its ends, except a TAB that begins it: that TAB
// ends an empty first field (an error item), it is not padding.
std::string_view TrimMenuLine(std::string_view ALine) {
  size_t first = 0;
  while (first < ALine.size() && static_cast<unsigned char>(ALine[first]) <= ' ' && ALine[first] != '\t') ++first;
  size_t last = ALine.size();
  while (last > first && static_cast<unsigned char>(ALine[last - 1]) <= ' ') --last;
  return ALine.substr(first, last - first);
}

} // namespace

// --- TVrGopherMenuItem ---

TVrGopherMenuItem::TVrGopherMenuItem(TCollection* ACollection)
    : TCollectionItem(ACollection),
      FGopherBlock(std::make_unique<TVrHeaderList>()),
      FViews(std::make_unique<TStringList>()),
      FAbstract(std::make_unique<TStringList>()),
      FAsk(std::make_unique<TVrHeaderList>()),
      FAdmin(std::make_unique<TVrEMailAddressItem>()) {
  FGopherBlock->SetDuplicates(TDuplicates::dupAccept);
  FGopherBlock->SetJoinFoldedLines(false);
  FGopherBlock->SetFoldLongLines(false);
  FViews->SetDuplicates(TDuplicates::dupAccept);
  FAbstract->SetDuplicates(TDuplicates::dupAccept);
}

TVrGopherMenuItem::~TVrGopherMenuItem() = default;

void TVrGopherMenuItem::Assign(const TPersistent* ASource) {
  if (ASource == nullptr || typeid(*ASource) != typeid(*this)) {
    TCollectionItem::Assign(ASource);
    return;
  }
  const auto* source = static_cast<const TVrGopherMenuItem*>(ASource);
  FTitle = source->FTitle;
  FItemType = source->FItemType;
  FSelector = source->FSelector;
  FServerAddress = source->FServerAddress;
  FServerPort = source->FServerPort;
  FGopherPlusItem = source->FGopherPlusItem;
  FGopherBlock->Assign(source->FGopherBlock.get());
  FViews->Assign(source->FViews.get());
  FAbstract->Assign(source->FAbstract.get());
  FAsk->Assign(source->FAsk.get());
  FAdmin->Assign(source->FAdmin.get());
}

void TVrGopherMenuItem::ParseGopherBlock() {
  FViews->Clear();
  FAbstract->Clear();
  FAsk->Clear();
  const TVrHeaderList& block = *FGopherBlock;
  int i = 0;
  while (i < block.Count()) {
    const std::string line = block.Get(i);
    const std::string key = UpperCase(std::string_view(line).substr(0, line.find(':')));
    TStrings* section = nullptr;
    if (key == "+VIEWS") section = FViews.get();
    else if (key == "+ABSTRACT") section = FAbstract.get();
    else if (key == "+ASK") section = FAsk.get();
    ++i;
    if (section == nullptr) continue;
    // The line that ends a section is looked at again: it may open the next one.
    for (; i < block.Count() && BeginsWithBlank(block.Get(i)); ++i) section->Add(TrimLeft(block.Get(i)));
  }
  FAdmin->SetText(block.GetHeader(" Admin"));
}

// --- TVrGopherMenu ---

TVrGopherMenu::TVrGopherMenu()
    : TCollection([](TCollection* c) -> TCollectionItem* { return new TVrGopherMenuItem(c); }) {}

TVrGopherMenuItem* TVrGopherMenu::Add() { return static_cast<TVrGopherMenuItem*>(TCollection::Add()); }

TVrGopherMenuItem* TVrGopherMenu::Items(int AIndex) const {
  return static_cast<TVrGopherMenuItem*>(TCollection::Items(AIndex));
}

// --- menu lines ---

void ParseGopherMenuLine(std::string_view ALine, TVrGopherMenuItem& AItem) {
  std::string_view rest = TrimMenuLine(ALine);
  const std::string_view first = NextField(rest);
  AItem.SetItemType(first.empty() ? '3' : first[0]);
  AItem.SetTitle(std::string(first.empty() ? first : first.substr(1)));
  AItem.SetSelector(std::string(NextField(rest)));
  AItem.SetServerAddress(std::string(NextField(rest)));
  AItem.SetServerPort(StrToInt(NextField(rest)));
  const std::string_view plus = NextField(rest);
  AItem.SetGopherPlusItem(!plus.empty() && plus[0] == '+');
}

} // namespace vorn
