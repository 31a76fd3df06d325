#pragma once
// A published folder answered in Gopher: a folder becomes a menu, a text file a
// dot-terminated text, any other file its bytes up to the close; Gopher+ requests get the
// item with its header, or its attribute blocks. Selectors are paths relative to the
// published root ("/sub/inner.txt"), so a menu never tells where the root lies on this
// machine; a request sends them back as they are.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/protocols/VrGopherServer.h"
#include "vornlib/server/VrPublishedFolder.h"

namespace vorn {

/// The Gopher answers of one published folder, written on the connection of a request of
/// AServer. The menu lines are formatted by AServer (its truncation settings) and name
/// MenuHost and MenuPort. Settings are made before the server serves; the Send operations
/// then run on many peer threads at once. They block on the connection and the files, and
/// raise what the connection raises; a file that fails while it is read raises
/// EVrPublishedFolderError after what was sent.
class TVrGopherFolder {
public:
  /// The selector of the information line that starts every menu.
  static constexpr const char* InfoSelector = "Vorn Gopher Server";
  /// Files are read and sent in blocks of this size.
  static constexpr size_t BlockSize = 4096;

  /// Publishes ARootFolder for AServer, which must outlive the object. Raises
  /// EVrPublishedFolderError when ARootFolder is no folder.
  TVrGopherFolder(TVrGopherServer& AServer, const std::string& ARootFolder);

  const TVrPublishedFolder& Folder() const { return FFolder; }
  /// The real path of the published root.
  const std::string& RootFolder() const { return FFolder.RootFolder(); }

  /// The host named in the menu lines (default: the server's local host name).
  std::string MenuHost() const;
  void SetMenuHost(const std::string& AValue);
  /// The port named in the menu lines; 0 (the default): the port the server's first
  /// binding listens on.
  int32_t MenuPort() const;
  void SetMenuPort(int32_t AValue) { FMenuPort.store(AValue); }
  /// The text sent for InfoSelector (a line, then the "." line).
  std::string InfoText() const;
  void SetInfoText(const std::string& AValue);
  /// The content type of a file by its name, for the views of its attribute blocks; unset:
  /// "application/octet-stream". Called on peer threads.
  std::function<std::string(const std::string& AFileName)> ContentTypeOf;

  /// The plain answer to ARequest: the root's menu for the empty request, InfoText for
  /// InfoSelector, a folder's menu, a file as text or bytes (the requested name's
  /// extension decides), and for anything else (outside the root, missing, not a folder
  /// nor a regular file) the empty menu, a "." line.
  void SendItem(TVrTCPConnection& AConnection, const std::string& ARequest);
  /// The Gopher+ error for a request whose TAB is followed by nothing.
  void SendNoPlusData(TVrTCPConnection& AConnection);
  /// The Gopher+ header of data that runs until the connection closes ("+-2").
  void SendUntilCloseHeader(TVrTCPConnection& AConnection);
  /// The command of a request's Gopher+ data: the text up to its first TAB.
  static std::string PlusCommand(const std::string& APlusData);
  /// Answers a Gopher+ request whose command begins with "+" (the item with the header of
  /// its kind: -1 for menus and texts, -2 for other files), "!" (the item's attribute
  /// blocks) or "$" (those of every entry of a folder), all blocks or the ones named
  /// ("!+ADMIN+VIEWS"); what is not published gets the Gopher+ error 1. Returns false and
  /// sends nothing for other commands.
  bool SendPlusReply(TVrTCPConnection& AConnection, const std::string& ARequest, const std::string& APlusData);

  /// The menu of AFolder: the information line, the Telnet example, one line per published
  /// entry whose name holds no TAB, CR or LF (".." but for the root), and the "." line.
  /// Entries are skipped once the peer has gone.
  void SendDirectory(TVrTCPConnection& AConnection, const TVrPublishedItem& AFolder);
  /// The opened file as dot-terminated text.
  void SendTextFile(TVrTCPConnection& AConnection, TVrPublishedItem& AFile);
  /// The opened file's bytes as they are.
  void SendBinaryFile(TVrTCPConnection& AConnection, TVrPublishedItem& AFile);
  /// Sends DotStuffBlock(ABlock, AAtLineStart).
  static void WriteDotStuffed(TVrTCPConnection& AConnection, std::string_view ABlock, bool& AAtLineStart);

  /// The Gopher item type of a file from its name: "txt" gives '0', "uue" '6', "gif" 'g', an
  /// extension found in the image, sound, movie or web-page lists ':', '<', ';' or 'h', all
  /// else (no extension too) '9'. Extensions are compared in lower case; the lists are
  /// searched for the extension as a substring, so "p" is an image.
  static char ItemTypeOfFile(std::string_view AFileName);
  /// ABlock as it goes into a dot-terminated text: a dot that begins a line is doubled.
  /// AAtLineStart says whether ABlock begins a line (true for the first block of a file) and
  /// receives whether the text after ABlock does, so that a file can be sent in blocks.
  static std::string DotStuffBlock(std::string_view ABlock, bool& AAtLineStart);

private:
  // What a request or a folder entry names, as the menus list it.
  struct TItem {
    enum class TKind { None, Info, Folder, TextFile, BinaryFile };
    TKind Kind = TKind::None;
    char ItemType = '3';
    std::string Name;
    std::string Selector;
    TVrPublishedItem Published;
  };
  TItem Lookup(const std::string& ARequest) const;
  // A published entry of a folder listed as AName with ASelector.
  static TItem EntryItem(const std::string& AName, const std::string& ASelector, TVrPublishedItem APublished);
  void SendAnswer(TVrTCPConnection& AConnection, TItem& AItem);
  void SendEntry(TVrTCPConnection& AConnection, char AItemType, const std::string& AName, const std::string& ASelector);
  // The menu entries of AFolder, in the folder's order, while the peer is connected.
  void ForEachEntry(TVrTCPConnection& AConnection, const TVrPublishedItem& AFolder,
                    const std::function<void(const TItem& AEntry)>& AEntry) const;
  std::string AttributeBlocks(const TItem& AItem, const std::vector<std::string>& ANames) const;

  TVrGopherServer& FServer;
  const TVrPublishedFolder FFolder;
  mutable std::mutex FLock;
  std::string FMenuHost;
  std::string FInfoText;
  std::atomic<int32_t> FMenuPort{0};
};

} // namespace vorn
