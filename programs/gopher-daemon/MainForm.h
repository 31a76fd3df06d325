#pragma once
// The gopher-daemon window: a Gopher server that publishes one folder of the file system
// (the root). A directory path is answered with a menu of the directory, a file path with
// the file, the empty request with a menu of the root; every request goes to the log list.
// Paths that lead outside the root (through "..", "." or symbolic links) are answered as
// paths that do not exist. Headless, the log and the port listened on go to standard output.

#include <QCheckBox>
#include <QListWidget>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/common/VrForms.h"
#include "vornlib/http/VrMimeTable.h"
#include "vornlib/protocols/VrGopherServer.h"

/// What gopher-daemon publishes, from its command line.
struct TGopherDaemonSettings {
  /// The folder published (--root); it must exist.
  std::string RootFolder;
  /// The host named in menu lines (--host); empty: the local host name.
  std::string Host;
};

/// The Gopher item type of a file from its name: "txt" gives '0', "uue" '6', "gif" 'g', an
/// extension found in the image, sound, movie or web-page lists ':', '<', ';' or 'h', all
/// else (no extension too) '9'. Extensions are compared in lower case; the lists are
/// searched for the extension as a substring, so "p" is an image.
char GopherItemTypeOfFile(std::string_view AFileName);

/// ABlock as it goes into a dot-terminated text: a dot that begins a line is doubled.
/// AAtLineStart says whether ABlock begins a line (true for the first block of a file) and
/// receives whether the text after ABlock does, so that a file can be sent in blocks.
std::string DotStuffBlock(std::string_view ABlock, bool& AAtLineStart);

class TfrmMain : public vorn::TVrForm {
public:
  /// Takes the real path of ASettings.RootFolder; raises Exception when it is not a folder.
  explicit TfrmMain(const TGopherDaemonSettings& ASettings);

  /// The port the server is designed with; --port replaces it.
  static constexpr int kDesignedPort = 70;
  /// The selector of the information line that starts every menu.
  static constexpr const char* kInfoSelector = "Vorn Gopher Server";

  QListWidget* lstMon;
  QCheckBox* chkNoReply;
  QCheckBox* chkActive;
  /// Owned by the form (its Root()); one binding on every local address.
  vorn::TVrGopherServer* VrGopherServer1;

  /// The real path of the published folder, without a trailing "/" (but "/" itself).
  const std::string& RootFolder() const { return FRootFolder; }
  /// The host named in the menu lines.
  const std::string& MenuHost() const { return FMenuHost; }
  /// The port the server listens on; any thread. 0 while inactive.
  int ListeningPort() const;

  /// Activates the server. When it cannot listen, the failure is shown, "Active" is cleared
  /// and a headless program ends with exit code 1.
  void FormCreate();
  /// Activates or deactivates the server as the box says; the box then shows the real state.
  void chkActiveClick();
  /// On a peer thread: logs and answers one request (nothing when "Send No Reply" is on).
  void VrGopherServer1Request(vorn::TVrPeerThread* AThread, const std::string& ARequest);
  /// On a peer thread: a Gopher+ request. An empty command gets the Gopher+ header for data
  /// up to the close and then the plain answer. "+" (with any view) gets the item with the
  /// header of its kind (-1 for dot-terminated menus and texts, -2 for binary files), "!"
  /// the item's attribute blocks and "$" those of every entry of a folder, all of them or
  /// the ones named ("!+ADMIN+VIEWS"); what is not published gets the Gopher+ error 1.
  /// Other commands get no reply.
  void VrGopherServer1PlusRequest(vorn::TVrPeerThread* AThread, const std::string& ARequest,
                                  const std::string& APlusData);

  /// The menu of the folder APath (a real path inside the root): the information line, the
  /// Telnet example, one line per directory and regular file that resolves inside the
  /// root and whose name holds no TAB, CR or LF, and the "." line. Peer thread.
  void SendDirectory(vorn::TVrPeerThread* AThread, const std::string& APath);
  /// The file as dot-terminated text. Raises EFOpenError when it cannot be opened as a
  /// regular file, EReadError when reading fails. Peer thread.
  void SendTextFile(vorn::TVrPeerThread* AThread, const std::string& AFileName);
  /// The file's bytes as they are, up to the close. Raises like SendTextFile. Peer thread.
  void SendBinaryFile(vorn::TVrPeerThread* AThread, const std::string& AFileName);
  /// Sends DotStuffBlock(ABlock, AAtLineStart). Peer thread.
  void WriteDotStuffed(vorn::TVrPeerThread* AThread, const std::string& ABlock, bool& AAtLineStart);

  /// The real path of ARequest when it names something inside the root (a relative
  /// request is taken from the root); none when it does not exist or lies outside.
  std::optional<std::string> ResolvePublished(const std::string& ARequest) const;

private:
  // What a request or a folder entry names.
  struct TPublished {
    enum class TKind { None, Info, Folder, TextFile, BinaryFile };
    TKind Kind = TKind::None;
    char ItemType = '3';
    std::string Name;
    std::string Selector;
    // The real path (folders and files), and what it is.
    std::string Path;
    struct stat Info {};
  };

  // Adds a line to lstMon on the main thread, without waiting; headless, writes it to
  // standard output.
  void Log(const std::string& ALine);
  bool InsideRoot(const std::string& ARealPath) const;
  TPublished Lookup(const std::string& ARequest) const;
  // The folder or regular file at ARealPath (inside the root) as a menu entry; none else.
  TPublished Entry(const std::string& ARealPath, const std::string& AName, const std::string& ASelector) const;
  // The entries of the folder APath that its menu lists, in the order the folder gives
  // them, while the peer is connected.
  template <class F>
  void ForEachEntry(vorn::TVrPeerThread* AThread, const std::string& APath, F&& AEntry);
  // The plain answer for AItem.
  void SendItem(vorn::TVrPeerThread* AThread, const TPublished& AItem);
  // The attribute blocks of AItem that ANames asks for (all when it is empty).
  std::string AttributeBlocks(const TPublished& AItem, const std::vector<std::string>& ANames) const;
  void SendEntry(vorn::TVrPeerThread* AThread, char AItemType, const std::string& AName, const std::string& ASelector);
  // Reads the regular file in blocks of 4096 bytes, handing each to ABlock.
  template <class F>
  void ReadFileBlocks(const std::string& AFileName, F&& ABlock);

  std::string FRootFolder;
  std::string FMenuHost;
  // The state of chkNoReply, for the peer threads.
  std::atomic<bool> FNoReply{false};
  // The content types of the files in +VIEWS blocks.
  std::unique_ptr<vorn::TVrMimeTable> FMimeTable;
};
