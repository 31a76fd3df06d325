#include "vornlib/protocols/VrGopher.h"

#include <typeinfo>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/protocols/VrProtocolsResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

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

TVrGopherMenuItem::TPlus::TPlus()
    : GopherBlock(std::make_unique<TVrHeaderList>()),
      Views(std::make_unique<TStringList>()),
      Abstract(std::make_unique<TStringList>()),
      Ask(std::make_unique<TVrHeaderList>()),
      Admin(std::make_unique<TVrEMailAddressItem>()) {
  GopherBlock->SetDuplicates(TDuplicates::dupAccept);
  GopherBlock->SetJoinFoldedLines(false);
  GopherBlock->SetFoldLongLines(false);
  Views->SetDuplicates(TDuplicates::dupAccept);
  Abstract->SetDuplicates(TDuplicates::dupAccept);
}

TVrGopherMenuItem::TVrGopherMenuItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

TVrGopherMenuItem::~TVrGopherMenuItem() = default;

TVrGopherMenuItem::TPlus& TVrGopherMenuItem::Plus() const {
  if (!FPlus) FPlus = std::make_unique<TPlus>();
  return *FPlus;
}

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
  if (!source->FPlus) {
    FPlus.reset(); // nothing of it was used: empty lists and no address, as made
    return;
  }
  TPlus& plus = Plus();
  plus.GopherBlock->Assign(source->FPlus->GopherBlock.get());
  plus.Views->Assign(source->FPlus->Views.get());
  plus.Abstract->Assign(source->FPlus->Abstract.get());
  plus.Ask->Assign(source->FPlus->Ask.get());
  plus.Admin->Assign(source->FPlus->Admin.get());
}

void TVrGopherMenuItem::ParseGopherBlock() {
  TPlus& plus = Plus();
  plus.Views->Clear();
  plus.Abstract->Clear();
  plus.Ask->Clear();
  const TVrHeaderList& block = *plus.GopherBlock;
  int i = 0;
  while (i < block.Count()) {
    const std::string line = block.Get(i);
    const std::string key = UpperCase(std::string_view(line).substr(0, line.find(':')));
    TStrings* section = nullptr;
    if (key == "+VIEWS") section = plus.Views.get();
    else if (key == "+ABSTRACT") section = plus.Abstract.get();
    else if (key == "+ASK") section = plus.Ask.get();
    ++i;
    if (section == nullptr) continue;
    // The line that ends a section is looked at again: it may open the next one.
    for (; i < block.Count() && BeginsWithBlank(block.Get(i)); ++i) section->Add(TrimLeft(block.Get(i)));
  }
  plus.Admin->SetText(block.GetHeader(" Admin"));
}

// --- TVrGopherMenu ---

TVrGopherMenu::TVrGopherMenu()
    : TCollection([](TCollection* c) -> TCollectionItem* { return new TVrGopherMenuItem(c); }) {}

TVrGopherMenuItem* TVrGopherMenu::Add() { return static_cast<TVrGopherMenuItem*>(TCollection::Add()); }

TVrGopherMenuItem* TVrGopherMenu::Items(int AIndex) const {
  return static_cast<TVrGopherMenuItem*>(TCollection::Items(AIndex));
}

// --- menu lines ---

std::string GopherItemTypeName(char AItemType) {
  switch (AItemType) {
  case '0':
    return "Text File";
  case '1':
    return "Gopher Menu";
  case '2':
    return "Phone Book";
  case '3':
    return "Error";
  case '4':
    return "BinHex file";
  case '5':
    return "DOS Binary";
  case '6':
    return "UUEncoded File";
  case '7':
    return "Gopher Search";
  case '8':
    return "Telnet Session";
  case '9':
    return "Binary File";
  case '+':
    return "Redundant File ";
  case 'T':
    return "TN3270 session ";
  case 'g':
    return "GIF File";
  case ':':
  case 'I':
    return "Image";
  case ';':
    return "Movie";
  case '<':
    return "Sound";
  case 'M':
    return "Mime encoded file";
  case 'h':
    return "World-Wide-Web link";
  case 'i':
    return "Information";
  default:
    return " Type + item->ItemType + not regnized";
  }
}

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

// --- TVrGopher ---

namespace {

constexpr int32_t kGopherPort = 70;
// What ends a dot-terminated Gopher+ error body.
constexpr std::string_view kDotTerminator = "\r\n.\r\n";

// A line of a dot-terminated text as it was meant: a doubled leading dot is undone.
std::string Unstuffed(std::string ALine) {
  if (ALine.size() >= 2 && ALine[0] == '.' && ALine[1] == '.') ALine.erase(0, 1);
  return ALine;
}

} // namespace

TVrGopher::TVrGopher(TComponent* AOwner) : TVrTCPClient(AOwner) { SetPort(kGopherPort); }

std::unique_ptr<TVrGopherMenu> TVrGopher::GetMenu(const std::string& ASelector, bool AIsGopherPlus,
                                                  const std::string& AView) {
  std::unique_ptr<TVrGopherMenu> menu;
  ConnectFor([&] {
    SendLine(AIsGopherPlus ? ASelector + "\t+" + AView : ASelector);
    std::string prefix;
    int32_t size = 0;
    if (AIsGopherPlus) ReadGopherPlusHeader(prefix, size);
    menu = LoadMenu(prefix, size);
  });
  return menu;
}

void TVrGopher::GetTextFile(const std::string& ASelector, TStream& ADestStream, bool AIsGopherPlus,
                            const std::string& AView) {
  ConnectFor([&] {
    if (AIsGopherPlus) {
      std::string view = AView;
      SendLine(ASelector + "\t+" + Trim(Fetch(view, ":")));
    } else {
      SendLine(ASelector);
    }
    std::string prefix;
    int32_t size = 0;
    if (AIsGopherPlus) ReadGopherPlusHeader(prefix, size);
    if (size == -2) ReceiveBinaryDocument(ADestStream, prefix, 0);
    else ReceiveTextDocument(ADestStream, prefix, size == -1 ? 0 : size);
  });
}

void TVrGopher::CountFetched(int64_t& AReceived, size_t ABytes) const {
  AReceived += static_cast<int64_t>(ABytes);
  if (FMaxFetchSize > 0 && AReceived > FMaxFetchSize)
    throw EVrGopherReplyTooLarge(RSGopherReplyTooLarge, {FMaxFetchSize});
}

std::string TVrGopher::ReceivePiece() {
  // What is buffered already comes first: a receive would wait for more behind it.
  if (InputSize() > 0) return TakeInput(InputSize());
  return ReceiveAvailable();
}

void TVrGopher::ReadGopherPlusHeader(std::string& APrefix, int32_t& ASize) {
  char first = '\0';
  ReceiveExact(&first, 1);
  if (first == '+') {
    ASize = StrToInt(ReceiveLine("", WaitForever));
  } else if (first == '-') {
    ReceiveLine("", WaitForever);
    RaiseGopherPlusError();
  } else {
    APrefix.assign(1, first);
  }
}

std::unique_ptr<TVrGopherMenu> TVrGopher::LoadMenu(const std::string& APrefix, int32_t ASize) {
  auto menu = std::make_unique<TVrGopherMenu>();
  const TVrWorkSpan work(*this, TWorkMode::workRead, ASize);
  std::string prefix = APrefix;
  int64_t received = 0;
  do {
    std::string line = prefix + ReceiveLine("", WaitForever);
    prefix.clear();
    // The server closed after a line without its end: that line is the last one.
    if (LineTimedOut()) line += TakeInput(InputSize());
    CountFetched(received, line.size() + 1);
    if (line == ".") break;
    DoMenuItem(ParseMenuLine(line, *menu));
  } while (IsConnected());
  return menu;
}

TVrGopherMenuItem* TVrGopher::ParseMenuLine(const std::string& ALine, TVrGopherMenu& AMenu) {
  std::unique_ptr<TVrGopherMenuItem> item(AMenu.Add());
  ParseGopherMenuLine(ALine, *item);
  return item.release();
}

void TVrGopher::DoMenuItem(TVrGopherMenuItem* AItem) {
  if (OnMenuItem) OnMenuItem(this, AItem);
}

void TVrGopher::ReceiveTextDocument(TStream& AStream, const std::string& APrefix, int32_t ASize) {
  const TVrWorkSpan work(*this, TWorkMode::workRead, ASize);
  std::string prefix = APrefix;
  int64_t received = 0;
  for (;;) {
    std::string line;
    try {
      line = prefix + ReceiveLine("", WaitForever);
    } catch (const EVrConnClosedGracefully&) {
      // Servers that end a document by closing the connection, at a line end.
      AStream.WriteString(prefix);
      break;
    }
    prefix.clear();
    CountFetched(received, line.size() + 1);
    if (LineTimedOut()) {
      // The server closed after a last line without its end, which is kept as it came.
      const std::string rest = TakeInput(InputSize());
      CountFetched(received, rest.size());
      line += rest;
      if (line != ".") AStream.WriteString(Unstuffed(line));
      break;
    }
    if (line == ".") break;
    AStream.WriteString(Unstuffed(line) + "\r\n");
  }
}

void TVrGopher::ReceiveBinaryDocument(TStream& AStream, const std::string& APrefix, int32_t ASize) {
  const TVrWorkSpan work(*this, TWorkMode::workRead, ASize);
  int64_t received = 0;
  CountFetched(received, APrefix.size());
  AStream.WriteString(APrefix);
  // Every byte up to the close, each piece counted before it is kept.
  while (IsConnected() || InputSize() > 0) {
    const std::string piece = ReceivePiece();
    CountFetched(received, piece.size());
    AStream.WriteString(piece);
  }
  if (AStream.Size() > AStream.Position()) AStream.SetSize(AStream.Position());
  AStream.SetPosition(0);
}

void TVrGopher::RaiseGopherPlusError() {
  const TVrWorkSpan work(*this, TWorkMode::workRead, 0);
  std::string text;
  int64_t received = 0;
  while (IsConnected() || InputSize() > 0) {
    const std::string piece = ReceivePiece();
    CountFetched(received, piece.size());
    text += piece;
  }
  const size_t blank = text.find(' ');
  const int32_t code = StrToInt(std::string_view(text).substr(0, blank));
  std::string message = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  if (std::string_view(message).ends_with(kDotTerminator)) message.resize(message.size() - kDotTerminator.size());
  else message = TrimRight(message);
  throw EVrProtocolReplyError::CreateWithCode(code, message);
}

} // namespace vorn
