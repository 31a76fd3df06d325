/*
 * Answers Gopher requests out of a published folder tree, in plain form through SendItem and in
 * Gopher+ form through SendPlusReply. Both turn the request into a TItem with Lookup, and the
 * item's Kind then picks how SendAnswer writes it. Single requests and folder listings build their
 * file and folder items with the same EntryItem, so the type a menu shows and the way the item is
 * later sent follow from the same name. Text and menus end with a dot line, while binary data
 * carry no end mark. The menu host and info text are read and replaced under FLock.
 */
#include "vornlib/protocols/VrGopherFolder.h"

#include <ctime>
#include <utility>

#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// The file classes, colon-separated, searched for an extension as a substring.
constexpr std::string_view kImages = "jpg:jpe:jpeg:tif:tiff:bmp:pcx:png";
constexpr std::string_view kSounds = "au:wav:mp3:";
constexpr std::string_view kMovies = "avi:mpg:mpe:mpeg:mov:qt:asf";
constexpr std::string_view kWebPages = "htm:html:shtml";

constexpr const char* kInfoText =
    "Vorn Gopher Server version 1.0, written by the Vorn developers as a demonstration of the Vorn "
    "component library.\nMore information on the library is published with its sources, in README.md.";
constexpr const char* kNoPlusData = "--1\r\nError: No Plus extra data\r\n\r\n.\r\n";
constexpr const char* kNotAvailable = "--1\r\n1 Item is not available.\r\n.\r\n";
// A '+' for success, then the size -1: the length is not given and a dot line ends the data.
// TVrGopher reads this header as size -1 and takes its text path.
constexpr const char* kDotTerminated = "+-1\r\n";
// The size -2 means that the data run until the connection closes, so the bytes need no dot
// doubling and no end line.
constexpr const char* kUntilClose = "+-2\r\n";
constexpr const char* kFallbackContentType = "application/octet-stream";

// The extension of a file name in lower case without its dot; a lone dot stays a dot.
std::string LowerExtension(std::string_view AFileName) {
  std::string ext = LowerCase(ExtractFileExt(AFileName));
  // "A.TXT" becomes "txt". The lone dot that stays is in none of the class lists, so
  // ItemTypeOfFile gives such a name '9'.
  if (ext.size() > 1) ext.erase(0, 1);
  return ext;
}

// The name a request asks for: its last segment, or for the root and for segments that
// only move ("." and "..") the name of what it resolved to.
std::string RequestedName(std::string_view ARequest, const std::string& ARealPath) {
  while (!ARequest.empty() && ARequest.back() == '/') ARequest.remove_suffix(1);
  // "/docs/a.txt/" has lost its last slash by now and gives "a.txt"; a request without a slash is
  // the name as it stands.
  const size_t slash = ARequest.rfind('/');
  std::string name(slash == std::string_view::npos ? ARequest : ARequest.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") name = ExtractFileName(ARealPath);
  return name;
}

std::string Join(const std::string& AFolder, const std::string& AName) {
  // A folder path that ends in a slash, such as "/", must not get a second one: "/" and "a.txt"
  // give "/a.txt", "/docs" and "a.txt" give "/docs/a.txt".
  return AFolder.ends_with('/') ? AFolder + AName : AFolder + "/" + AName;
}

// The size of a view in the Gopher+ way: kilobytes, rounded up.
std::string ViewSize(int64_t ASize) { return "<" + std::to_string((ASize + 1023) / 1024) + "k>"; }

// The modification time in the Gopher+ way, <YYYYMMDDhhmmss> in UTC.
std::string ModDate(time_t ATime) {
  struct tm parts {};
  char text[32] = "";
  // The caller's own tm is filled instead of a shared static one, so concurrent calls do not
  // disturb each other. If the time cannot be converted the result is "".
  if (::gmtime_r(&ATime, &parts) != nullptr) std::strftime(text, sizeof text, "<%Y%m%d%H%M%S>", &parts);
  return text;
}

// The block names after the first character of a Gopher+ attribute command, in upper case.
std::vector<std::string> BlockNames(const std::string& ACommand) {
  std::vector<std::string> names;
  // Needs a non-empty command, since substr(1) throws on an empty one; SendPlusReply rejects that
  // first. "!+info+views" leaves "+info+views": the empty piece before the first '+' is dropped
  // and INFO and VIEWS remain. A bare "!" gives no names, which AttributeBlocks takes as its full
  // set.
  std::string rest = ACommand.substr(1);
  while (!rest.empty()) {
    std::string name = UpperCase(Fetch(rest, "+"));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

} // namespace

TVrGopherFolder::TVrGopherFolder(TVrGopherServer& AServer, const std::string& ARootFolder)
    : FServer(AServer), FFolder(ARootFolder), FMenuHost(AServer.LocalHostName()), FInfoText(kInfoText) {}

std::string TVrGopherFolder::MenuHost() const {
  // The result is a copy made while the lock is held, so a caller can go on using it while another
  // thread sets a new host.
  const std::lock_guard<std::mutex> lock(FLock);
  return FMenuHost;
}

void TVrGopherFolder::SetMenuHost(const std::string& AValue) {
  const std::lock_guard<std::mutex> lock(FLock);
  FMenuHost = AValue;
}

int32_t TVrGopherFolder::MenuPort() const {
  // Loaded once, so the value tested is the value returned. 0 stands for "not set" and falls back
  // to the port of the first binding, or stays 0 when there are no bindings.
  const int32_t port = FMenuPort.load();
  if (port != 0 || FServer.Bindings().Count() == 0) return port;
  return FServer.Bindings().Items(0)->Port();
}

std::string TVrGopherFolder::InfoText() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FInfoText;
}

void TVrGopherFolder::SetInfoText(const std::string& AValue) {
  const std::lock_guard<std::mutex> lock(FLock);
  FInfoText = AValue;
}

char TVrGopherFolder::ItemTypeOfFile(std::string_view AFileName) {
  const std::string ext = LowerExtension(AFileName);
  if (ext == "txt") return '0';
  if (ext == "uue") return '6';
  if (ext == "gif") return 'g';
  if (Pos(ext, kImages) > 0) return ':';
  if (Pos(ext, kSounds) > 0) return '<';
  if (Pos(ext, kMovies) > 0) return ';';
  if (Pos(ext, kWebPages) > 0) return 'h';
  return '9';
}

// Doubles each dot that begins a line. AAtLineStart carries the position from one block to the
// next: after a block "a\n" it is true, so a following block ".b" becomes "..b". An empty block
// leaves it unchanged. The client's Unstuffed undoes the doubling.
std::string TVrGopherFolder::DotStuffBlock(std::string_view ABlock, bool& AAtLineStart) {
  std::string out;
  out.reserve(ABlock.size() + 8);
  for (char c : ABlock) {
    if (AAtLineStart && c == '.') out += '.';
    out += c;
    AAtLineStart = c == '\n';
  }
  return out;
}

TVrGopherFolder::TItem TVrGopherFolder::EntryItem(const std::string& AName, const std::string& ASelector,
                                                  TVrPublishedItem APublished) {
  TItem item;
  item.Name = AName;
  item.Selector = ASelector;
  if (APublished.IsFolder()) {
    item.Kind = TItem::TKind::Folder;
    item.ItemType = '1';
  } else if (APublished.IsFile()) {
    // The name asked for decides, also for a link whose target has another extension: what
    // is listed as binary is sent as binary.
    item.Kind = LowerExtension(AName) == "txt" ? TItem::TKind::TextFile : TItem::TKind::BinaryFile;
    // The type shown and the way of sending are separate choices: an "html" file is typed 'h' but,
    // not being "txt", goes out as raw bytes.
    item.ItemType = ItemTypeOfFile(AName);
  }
  // Moved last, because the folder and file tests above still read it.
  item.Published = std::move(APublished);
  return item;
}

TVrGopherFolder::TItem TVrGopherFolder::Lookup(const std::string& ARequest) const {
  // Tested before the folder is opened, so a published entry of the same name cannot be reached by
  // this selector.
  if (ARequest == InfoSelector) {
    TItem info;
    info.Kind = TItem::TKind::Info;
    info.ItemType = 'i';
    info.Name = info.Selector = InfoSelector;
    return info;
  }
  TVrPublishedItem published = FFolder.Open(ARequest);
  if (!published.Published()) return {};
  // The path must be read before the next statement moves the opened item away.
  const std::string name = RequestedName(ARequest, published.Path());
  return EntryItem(name, ARequest, std::move(published));
}

void TVrGopherFolder::SendEntry(TVrTCPConnection& AConnection, char AItemType, const std::string& AName,
                                const std::string& ASelector) {
  AConnection.SendLine(FServer.FormatDirectoryEntry(AItemType, AName, ASelector, MenuHost(), MenuPort()));
}

void TVrGopherFolder::ForEachEntry(TVrTCPConnection& AConnection, const TVrPublishedItem& AFolder,
                                   const std::function<void(const TItem& AEntry)>& AEntry) const {
  FFolder.ForEachEntry(AFolder, [&](const std::string& AName, TVrPublishedItem& APublished) {
    // Returning false ends the walk once the peer has gone; returning true further down goes on to
    // the next entry.
    if (!AConnection.IsConnected()) return false;
    // A menu line cannot carry such a name: it would shift the fields or end the line.
    if (AName.find_first_of("\t\r\n") != std::string::npos) return true;
    // ".." is listed by where it leads; every other entry by its own path, a link too.
    const std::string selector = AName == ".." ? APublished.RelativePath() : Join(AFolder.RelativePath(), AName);
    // The selector had to be computed first, as this moves the opened entry. The TItem is a
    // temporary, so the callback must not keep a reference to it.
    AEntry(EntryItem(AName, selector, std::move(APublished)));
    return true;
  });
}

void TVrGopherFolder::SendDirectory(TVrTCPConnection& AConnection, const TVrPublishedItem& AFolder) {
  SendEntry(AConnection, 'i', InfoSelector, InfoSelector);
  AConnection.SendLine(FServer.FormatDirectoryEntry('8', "Telnet : Example", "Anonymous", "127.0.0.1", 23));
  ForEachEntry(AConnection, AFolder,
               [&](const TItem& AEntry) { SendEntry(AConnection, AEntry.ItemType, AEntry.Name, AEntry.Selector); });
  AConnection.SendLine(".");
}

void TVrGopherFolder::WriteDotStuffed(TVrTCPConnection& AConnection, std::string_view ABlock, bool& AAtLineStart) {
  AConnection.SendText(DotStuffBlock(ABlock, AAtLineStart));
}

void TVrGopherFolder::SendTextFile(TVrTCPConnection& AConnection, TVrPublishedItem& AFile) {
  // True at the start so that a dot as the file's first byte is doubled, and so that an empty file
  // is sent as the dot line alone.
  bool atLineStart = true;
  AFile.ReadBlocks(BlockSize, [&](std::string_view ABlock) { WriteDotStuffed(AConnection, ABlock, atLineStart); });
  // The terminating dot stands on a line of its own, also after a last line without end.
  AConnection.SendText(atLineStart ? ".\r\n" : "\r\n.\r\n");
}

void TVrGopherFolder::SendBinaryFile(TVrTCPConnection& AConnection, TVrPublishedItem& AFile) {
  // Nothing marks the end of the bytes: the receiver knows it only by the close, which is left to
  // the caller.
  AFile.ReadBlocks(BlockSize, [&](std::string_view ABlock) { AConnection.SendText(std::string(ABlock)); });
}

void TVrGopherFolder::SendAnswer(TVrTCPConnection& AConnection, TItem& AItem) {
  switch (AItem.Kind) {
  case TItem::TKind::Info:
    AConnection.SendLine(InfoText());
    AConnection.SendLine(".");
    break;
  case TItem::TKind::Folder:
    SendDirectory(AConnection, AItem.Published);
    break;
  case TItem::TKind::TextFile:
    SendTextFile(AConnection, AItem.Published);
    break;
  case TItem::TKind::BinaryFile:
    SendBinaryFile(AConnection, AItem.Published);
    break;
  case TItem::TKind::None:
    // A plain request for something unknown gets an empty reply. SendPlusReply answers that case
    // itself with an error before it would get here.
    AConnection.SendLine(".");
    break;
  }
}

void TVrGopherFolder::SendItem(TVrTCPConnection& AConnection, const std::string& ARequest) {
  TItem item = Lookup(ARequest);
  SendAnswer(AConnection, item);
}

void TVrGopherFolder::SendNoPlusData(TVrTCPConnection& AConnection) { AConnection.SendText(kNoPlusData); }

void TVrGopherFolder::SendUntilCloseHeader(TVrTCPConnection& AConnection) { AConnection.SendText(kUntilClose); }

std::string TVrGopherFolder::PlusCommand(const std::string& APlusData) {
  return APlusData.substr(0, APlusData.find('\t'));
}

// Builds the blocks in the order of ANames, or all three when it is empty. Names must be in upper
// case, as BlockNames makes them; an unknown name adds nothing and a repeated one repeats its
// block.
std::string TVrGopherFolder::AttributeBlocks(const TItem& AItem, const std::vector<std::string>& ANames) const {
  static const std::vector<std::string> kAll = {"INFO", "ADMIN", "VIEWS"};
  std::string blocks;
  const TVrPublishedItem& published = AItem.Published;
  for (const std::string& name : ANames.empty() ? kAll : ANames) {
    if (name == "INFO") {
      blocks += "+INFO: " +
                FServer.FormatDirectoryEntry(AItem.ItemType, AItem.Name, AItem.Selector, MenuHost(), MenuPort()) +
                "\t+\r\n";
    } else if (name == "ADMIN") {
      blocks += "+ADMIN:\r\n Admin: " + FServer.AdminEmail() + "\r\n";
      // The info item has no published file behind it and so no modification time.
      if (published.Published()) blocks += " Mod-Date: " + ModDate(published.ModificationTime()) + "\r\n";
    } else if (name == "VIEWS") {
      switch (AItem.Kind) {
      case TItem::TKind::Folder:
        blocks += "+VIEWS:\r\n application/gopher-menu:\r\n";
        break;
      case TItem::TKind::Info:
        blocks += "+VIEWS:\r\n text/plain:\r\n";
        break;
      case TItem::TKind::TextFile:
        // Sizes round up to kilobytes: 1 byte gives (1 + 1023) / 1024 = 1, 1025 bytes give 2, and
        // an empty file gives 0.
        blocks += "+VIEWS:\r\n text/plain: " + ViewSize(published.Size()) + "\r\n";
        break;
      case TItem::TKind::BinaryFile: {
        const std::string type = ContentTypeOf ? ContentTypeOf(AItem.Name) : kFallbackContentType;
        blocks += "+VIEWS:\r\n " + type + ": " + ViewSize(published.Size()) + "\r\n";
        break;
      }
      case TItem::TKind::None:
        break;
      }
    }
  }
  return blocks;
}

bool TVrGopherFolder::SendPlusReply(TVrTCPConnection& AConnection, const std::string& ARequest,
                                    const std::string& APlusData) {
  const std::string command = PlusCommand(APlusData);
  // False means that nothing has been sent and the request still needs an answer from the caller.
  if (command.empty() || (command[0] != '+' && command[0] != '!' && command[0] != '$')) return false;
  TItem item = Lookup(ARequest);
  // '$' asks for the attributes of a folder's entries, so it needs a folder; '+' and '!' accept
  // whatever Lookup finds.
  if (item.Kind == TItem::TKind::None || (command[0] == '$' && item.Kind != TItem::TKind::Folder)) {
    AConnection.SendText(kNotAvailable);
  } else if (command[0] == '+') {
    // One view per item: the view asked for does not change the answer.
    AConnection.SendText(item.Kind == TItem::TKind::BinaryFile ? kUntilClose : kDotTerminated);
    // SendAnswer writes the closing dot line itself where the header promised one, so none is
    // added here.
    SendAnswer(AConnection, item);
  } else if (command[0] == '!') {
    // AttributeBlocks writes no end line, so it is added here. The lines it starts begin with '+'
    // or a blank and need no dot doubling.
    AConnection.SendText(kDotTerminated + AttributeBlocks(item, BlockNames(command)) + ".\r\n");
  } else {
    AConnection.SendText(kDotTerminated);
    const std::vector<std::string> names = BlockNames(command);
    // Each entry's blocks go out as the walk reaches it, so a large folder is not gathered in
    // memory first; one dot line closes them all.
    ForEachEntry(AConnection, item.Published,
                 [&](const TItem& AEntry) { AConnection.SendText(AttributeBlocks(AEntry, names)); });
    AConnection.SendText(".\r\n");
  }
  return true;
}

} // namespace vorn
