#include "programs/gopher-daemon/MainForm.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <exception>
#include <memory>

#include "programs/common/VrApplication.h"
#include "vornlib/rtl/VrSysUtils.h"
#include "vornlib/rtl/VrThreads.h"

using namespace vorn;

namespace {

// The file classes, colon-separated, searched for an extension as a substring.
constexpr std::string_view kImages = "jpg:jpe:jpeg:tif:tiff:bmp:pcx:png";
constexpr std::string_view kSounds = "au:wav:mp3:";
constexpr std::string_view kMovies = "avi:mpg:mpe:mpeg:mov:qt:asf";
constexpr std::string_view kWebPages = "htm:html:shtml";

constexpr const char* kInfoText =
    "Vorn Gopher Server version 1.0, written by the Vorn developers as a demonstration of the Vorn "
    "component library.\nMore information on the library is published with its sources, in README.md.";
constexpr const char* kNoPlusData = "Error: No Plus extra data";
constexpr const char* kNotAvailable = "--1\r\n1 Item is not available.\r\n.\r\n";
constexpr const char* kDotTerminated = "+-1\r\n";
constexpr const char* kUntilClose = "+-2\r\n";
constexpr const char* kAdminEmail = "<gopher-admin@localhost>";
constexpr size_t kBlockSize = 4096;

// The extension of a file name in lower case without its dot; a lone dot stays a dot.
std::string LowerExtension(std::string_view AFileName) {
  std::string ext = LowerCase(ExtractFileExt(AFileName));
  if (ext.size() > 1) ext.erase(0, 1);
  return ext;
}

// The real path of APath, or none when it does not exist.
std::optional<std::string> RealPath(const std::string& APath) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(APath.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string ErrnoText(int AError) { return std::strerror(AError); }

struct TDirCloser {
  void operator()(DIR* ADir) const { ::closedir(ADir); }
};

// An open file, closed with the scope.
struct TFileDescriptor {
  explicit TFileDescriptor(int AFd) : Fd(AFd) {}
  ~TFileDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  const int Fd;
};

} // namespace

char GopherItemTypeOfFile(std::string_view AFileName) {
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

std::string DotStuffBlock(std::string_view ABlock, bool& AAtLineStart) {
  std::string out;
  out.reserve(ABlock.size() + 8);
  for (char c : ABlock) {
    if (AAtLineStart && c == '.') out += '.';
    out += c;
    AAtLineStart = c == '\n';
  }
  return out;
}

namespace {

// The size of a view in the Gopher+ way: kilobytes, rounded up.
std::string ViewSize(off_t ASize) { return "<" + std::to_string((ASize + 1023) / 1024) + "k>"; }

// The modification time in the Gopher+ way, <YYYYMMDDhhmmss> in UTC.
std::string ModDate(time_t ATime) {
  struct tm parts {};
  char text[32] = "";
  if (::gmtime_r(&ATime, &parts) != nullptr) std::strftime(text, sizeof text, "<%Y%m%d%H%M%S>", &parts);
  return text;
}

// The block names after the first character of a Gopher+ attribute command, in upper case.
std::vector<std::string> BlockNames(const std::string& ACommand) {
  std::vector<std::string> names;
  std::string rest = ACommand.substr(1);
  while (!rest.empty()) {
    std::string name = UpperCase(Fetch(rest, "+"));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

} // namespace

TfrmMain::TfrmMain(const TGopherDaemonSettings& ASettings) {
  setObjectName("frmMain");
  SetCaption("Gopher Server");
  resize(402, 334);

  std::optional<std::string> root = RealPath(ASettings.RootFolder);
  if (!root || !DirectoryExists(*root))
    throw Exception("The folder to publish, \"" + ASettings.RootFolder + "\", does not exist.");
  FRootFolder = *root;

  lstMon = VrNewControl<QListWidget>(this, "lstMon");
  chkNoReply = VrNewControl<QCheckBox>(this, "chkNoReply", "Send &No Reply");
  chkActive = VrNewControl<QCheckBox>(this, "chkActive", "&Active");
  chkActive->setChecked(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lstMon, 1);
  auto* boxes = new QHBoxLayout();
  boxes->addWidget(chkNoReply);
  boxes->addWidget(chkActive);
  boxes->addStretch(1);
  layout->addLayout(boxes);

  VrGopherServer1 = new TVrGopherServer(Root());
  const int port = Application() != nullptr ? Application()->Port(kDesignedPort) : kDesignedPort;
  VrGopherServer1->SetDefaultPort(port);
  TVrSocketHandle* binding = VrGopherServer1->Bindings().Add();
  binding->SetIP("0.0.0.0");
  binding->SetPort(port);
  VrGopherServer1->SetAdminEmail(kAdminEmail);
  VrGopherServer1->SetTruncateUserFriendlyName(false);
  VrGopherServer1->SetTruncateLength(0);
  VrGopherServer1->OnRequest = [this](TVrPeerThread* AThread, const std::string& ARequest) {
    VrGopherServer1Request(AThread, ARequest);
  };
  VrGopherServer1->OnPlusRequest = [this](TVrPeerThread* AThread, const std::string& ARequest,
                                          const std::string& APlusData) {
    VrGopherServer1PlusRequest(AThread, ARequest, APlusData);
  };
  FMenuHost = ASettings.Host.empty() ? VrGopherServer1->LocalHostName() : ASettings.Host;

  FMimeTable = std::make_unique<TVrMimeTable>();
  QObject::connect(chkNoReply, &QCheckBox::toggled, this, [this](bool AChecked) { FNoReply.store(AChecked); });
  VrConnect(chkActive, &QCheckBox::toggled, this, &TfrmMain::chkActiveClick);
  OnCreate = [this] { FormCreate(); };
}

int TfrmMain::ListeningPort() const {
  if (!VrGopherServer1->Active()) return 0;
  return VrGopherServer1->Bindings().Items(0)->Port();
}

void TfrmMain::FormCreate() {
  try {
    VrGopherServer1->SetActive(true);
  } catch (...) {
    const QSignalBlocker quiet(chkActive);
    chkActive->setChecked(false);
    VrHandleException(std::current_exception());
    if (Application() != nullptr && Application()->Headless()) Application()->Terminate(1);
    return;
  }
  if (Application() != nullptr && Application()->Headless()) {
    VrWriteStdoutLine("Publishing " + FRootFolder);
    VrWriteStdoutLine("Listening on port " + std::to_string(ListeningPort()));
  }
}

void TfrmMain::chkActiveClick() {
  try {
    VrGopherServer1->SetActive(chkActive->isChecked());
  } catch (...) {
    const QSignalBlocker quiet(chkActive);
    chkActive->setChecked(VrGopherServer1->Active());
    throw;
  }
}

void TfrmMain::Log(const std::string& ALine) {
  TThread::Queue([this, ALine] {
    lstMon->addItem(VrToQ(ALine));
    lstMon->scrollToBottom();
    // The request comes from the network: the line written is escaped, so that it can
    // neither steer the terminal nor forge lines.
    if (Application() != nullptr && Application()->Headless()) VrWriteStdoutLine(ALine);
  });
}

bool TfrmMain::InsideRoot(const std::string& ARealPath) const {
  if (FRootFolder == "/") return !ARealPath.empty() && ARealPath[0] == '/';
  return ARealPath == FRootFolder ||
         (ARealPath.size() > FRootFolder.size() && ARealPath.compare(0, FRootFolder.size(), FRootFolder) == 0 &&
          ARealPath[FRootFolder.size()] == '/');
}

std::optional<std::string> TfrmMain::ResolvePublished(const std::string& ARequest) const {
  if (ARequest.empty() || ARequest.find('\0') != std::string::npos) return std::nullopt;
  std::optional<std::string> real =
      RealPath(ARequest[0] == '/' ? ARequest : IncludeTrailingPathDelimiter(FRootFolder) + ARequest);
  if (!real || !InsideRoot(*real)) return std::nullopt;
  return real;
}

TfrmMain::TPublished TfrmMain::Entry(const std::string& ARealPath, const std::string& AName,
                                     const std::string& ASelector) const {
  TPublished item;
  if (::stat(ARealPath.c_str(), &item.Info) != 0) return item;
  item.Name = AName;
  item.Selector = ASelector;
  item.Path = ARealPath;
  if (S_ISDIR(item.Info.st_mode)) {
    item.Kind = TPublished::TKind::Folder;
    item.ItemType = '1';
  } else if (S_ISREG(item.Info.st_mode)) {
    item.Kind = LowerExtension(ARealPath) == "txt" ? TPublished::TKind::TextFile : TPublished::TKind::BinaryFile;
    item.ItemType = GopherItemTypeOfFile(AName);
  }
  return item;
}

TfrmMain::TPublished TfrmMain::Lookup(const std::string& ARequest) const {
  if (ARequest.empty()) return Entry(FRootFolder, ExtractFileName(FRootFolder), ARequest);
  if (ARequest == kInfoSelector) {
    TPublished info;
    info.Kind = TPublished::TKind::Info;
    info.ItemType = 'i';
    info.Name = info.Selector = kInfoSelector;
    return info;
  }
  const std::optional<std::string> path = ResolvePublished(ARequest);
  if (!path) return {};
  return Entry(*path, ExtractFileName(*path), ARequest);
}

void TfrmMain::SendItem(TVrPeerThread* AThread, const TPublished& AItem) {
  TVrTCPServerConnection* connection = AThread->Connection();
  switch (AItem.Kind) {
    case TPublished::TKind::Info:
      connection->SendLine(kInfoText);
      connection->SendLine(".");
      break;
    case TPublished::TKind::Folder: SendDirectory(AThread, AItem.Path); break;
    case TPublished::TKind::TextFile: SendTextFile(AThread, AItem.Path); break;
    case TPublished::TKind::BinaryFile: SendBinaryFile(AThread, AItem.Path); break;
    case TPublished::TKind::None: connection->SendLine("."); break;
  }
}

void TfrmMain::VrGopherServer1Request(TVrPeerThread* AThread, const std::string& ARequest) {
  Log("Request: " + ARequest);
  if (FNoReply.load()) return;
  SendItem(AThread, Lookup(ARequest));
  TVrTCPServerConnection* connection = AThread->Connection();
  if (connection->IsConnected()) connection->Disconnect();
}

std::string TfrmMain::AttributeBlocks(const TPublished& AItem, const std::vector<std::string>& ANames) const {
  static const std::vector<std::string> kAll = {"INFO", "ADMIN", "VIEWS"};
  std::string blocks;
  for (const std::string& name : ANames.empty() ? kAll : ANames) {
    if (name == "INFO") {
      blocks += "+INFO: " +
                VrGopherServer1->FormatDirectoryEntry(AItem.ItemType, AItem.Name, AItem.Selector, FMenuHost,
                                                      ListeningPort()) +
                "\t+\r\n";
    } else if (name == "ADMIN") {
      blocks += "+ADMIN:\r\n Admin: " + VrGopherServer1->AdminEmail() + "\r\n";
      if (!AItem.Path.empty()) blocks += " Mod-Date: " + ModDate(AItem.Info.st_mtime) + "\r\n";
    } else if (name == "VIEWS") {
      switch (AItem.Kind) {
        case TPublished::TKind::Folder: blocks += "+VIEWS:\r\n application/gopher-menu:\r\n"; break;
        case TPublished::TKind::Info: blocks += "+VIEWS:\r\n text/plain:\r\n"; break;
        case TPublished::TKind::TextFile:
          blocks += "+VIEWS:\r\n text/plain: " + ViewSize(AItem.Info.st_size) + "\r\n";
          break;
        case TPublished::TKind::BinaryFile:
          blocks += "+VIEWS:\r\n " + FMimeTable->GetMIMEType(AItem.Path) + ": " + ViewSize(AItem.Info.st_size) + "\r\n";
          break;
        case TPublished::TKind::None: break;
      }
    }
  }
  return blocks;
}

void TfrmMain::VrGopherServer1PlusRequest(TVrPeerThread* AThread, const std::string& ARequest,
                                          const std::string& APlusData) {
  Log("Request: " + ARequest + "\t" + APlusData);
  TVrTCPServerConnection* connection = AThread->Connection();
  if (APlusData.empty()) {
    connection->SendText(std::string("--1\r\n") + kNoPlusData + "\r\n\r\n.\r\n");
    return;
  }
  const std::string command = APlusData.substr(0, APlusData.find('\t'));
  if (command.empty()) {
    connection->SendText(kUntilClose);
    VrGopherServer1Request(AThread, ARequest);
    return;
  }
  if (FNoReply.load() || (command[0] != '+' && command[0] != '!' && command[0] != '$')) return;
  const TPublished item = Lookup(ARequest);
  if (item.Kind == TPublished::TKind::None || (command[0] == '$' && item.Kind != TPublished::TKind::Folder)) {
    connection->SendText(kNotAvailable);
  } else if (command[0] == '+') {
    // One view per item: the view asked for does not change the answer.
    connection->SendText(item.Kind == TPublished::TKind::BinaryFile ? kUntilClose : kDotTerminated);
    SendItem(AThread, item);
  } else if (command[0] == '!') {
    connection->SendText(kDotTerminated + AttributeBlocks(item, BlockNames(command)) + ".\r\n");
  } else {
    connection->SendText(kDotTerminated);
    const std::vector<std::string> names = BlockNames(command);
    ForEachEntry(AThread, item.Path,
                 [&](const TPublished& AEntry) { connection->SendText(AttributeBlocks(AEntry, names)); });
    connection->SendText(".\r\n");
  }
}

void TfrmMain::SendEntry(TVrPeerThread* AThread, char AItemType, const std::string& AName,
                         const std::string& ASelector) {
  VrGopherServer1->SendDirectoryEntry(AThread, AItemType, AName, ASelector, FMenuHost, ListeningPort());
}

template <class F>
void TfrmMain::ForEachEntry(TVrPeerThread* AThread, const std::string& APath, F&& AEntry) {
  TVrTCPServerConnection* connection = AThread->Connection();
  const std::string folder = IncludeTrailingPathDelimiter(APath);
  std::unique_ptr<DIR, TDirCloser> dir(::opendir(APath.c_str()));
  while (dir && connection->IsConnected()) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == ".") continue;
    if (name == "..") {
      // The root has no parent to offer: outside it nothing is published.
      if (APath == FRootFolder) continue;
      std::string parent = ExtractFilePath(APath);
      if (!parent.empty()) parent.pop_back();
      const TPublished up = Entry(parent, "..", parent);
      if (up.Kind == TPublished::TKind::Folder) AEntry(up);
      continue;
    }
    // A menu line cannot carry such a name: it would shift the fields or end the line.
    if (name.find_first_of("\t\r\n") != std::string::npos) continue;
    const std::string selector = folder + name;
    std::optional<std::string> real = RealPath(selector);
    if (!real || !InsideRoot(*real)) continue;
    const TPublished item = Entry(*real, name, selector);
    if (item.Kind != TPublished::TKind::None) AEntry(item);
  }
}

void TfrmMain::SendDirectory(TVrPeerThread* AThread, const std::string& APath) {
  SendEntry(AThread, 'i', kInfoSelector, kInfoSelector);
  VrGopherServer1->SendDirectoryEntry(AThread, '8', "Telnet : Example", "Anonymous", "127.0.0.1", 23);
  ForEachEntry(AThread, APath,
               [&](const TPublished& AEntry) { SendEntry(AThread, AEntry.ItemType, AEntry.Name, AEntry.Selector); });
  AThread->Connection()->SendLine(".");
}

template <class F>
void TfrmMain::ReadFileBlocks(const std::string& AFileName, F&& ABlock) {
  // Not blocking on open: what was a file a moment ago may be a pipe now.
  const TFileDescriptor file(::open(AFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.Fd;
  if (fd < 0) throw EFOpenError("Cannot open file \"" + AFileName + "\". " + ErrnoText(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    throw EFOpenError("Cannot open file \"" + AFileName + "\". Not a regular file.");
  std::string block(kBlockSize, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError("Cannot read file \"" + AFileName + "\". " + ErrnoText(errno));
    if (n == 0) break;
    ABlock(std::string_view(block.data(), static_cast<size_t>(n)));
  }
}

void TfrmMain::WriteDotStuffed(TVrPeerThread* AThread, const std::string& ABlock, bool& AAtLineStart) {
  AThread->Connection()->SendText(DotStuffBlock(ABlock, AAtLineStart));
}

void TfrmMain::SendTextFile(TVrPeerThread* AThread, const std::string& AFileName) {
  bool atLineStart = true;
  ReadFileBlocks(AFileName, [&](std::string_view ABlock) { WriteDotStuffed(AThread, std::string(ABlock), atLineStart); });
  // The terminating dot stands on a line of its own, also after a last line without end.
  AThread->Connection()->SendText(atLineStart ? ".\r\n" : "\r\n.\r\n");
}

void TfrmMain::SendBinaryFile(TVrPeerThread* AThread, const std::string& AFileName) {
  ReadFileBlocks(AFileName, [&](std::string_view ABlock) { AThread->Connection()->SendText(std::string(ABlock)); });
}
