#pragma once
// The gopher-daemon window: a Gopher server that publishes one folder of the file system
// (the root). A directory path is answered with a menu of the directory, a file path with
// the file, the empty request with a menu of the root; every request goes to the log list.
// Paths that lead outside the root (through "..", "." or symbolic links) are answered as
// paths that do not exist. Headless, the log and the port listened on go to standard output.
// The form holds the controls, the wiring and the log; what is published and how it is
// answered is the library's (TVrPublishedFolder, TVrGopherFolder).

#include <QCheckBox>
#include <QListWidget>

#include <atomic>
#include <memory>
#include <string>

#include "programs/common/VrHandOver.h"
#include "programs/common/VrServerForm.h"
#include "vornlib/core/VrMimeTable.h"
#include "vornlib/protocols/VrGopherFolder.h"
#include "vornlib/protocols/VrGopherServer.h"

/// What gopher-daemon publishes, from its command line.
struct TGopherDaemonSettings {
  /// The folder published (--root); it must exist.
  std::string RootFolder;
  /// The host named in menu lines (--host); empty: the local host name.
  std::string Host;
};

class TfrmMain : public vorn::TVrServerForm {
public:
  /// Publishes the real path of ASettings.RootFolder; raises EVrPublishedFolderError when it
  /// is not a folder.
  explicit TfrmMain(const TGopherDaemonSettings& ASettings);

  /// The port the server is designed with; --port replaces it.
  static constexpr int kDesignedPort = 70;
  /// The selector of the information line that starts every menu.
  static constexpr const char* kInfoSelector = vorn::TVrGopherFolder::InfoSelector;

  QListWidget* lstMon;
  QCheckBox* chkNoReply;
  QCheckBox* chkActive;
  /// Owned by the form (its Root()); one binding on every local address.
  vorn::TVrGopherServer* VrGopherServer1;

  /// The real path of the published folder, without a trailing "/" (but "/" itself).
  const std::string& RootFolder() const { return FFolder->RootFolder(); }
  /// The host named in the menu lines.
  std::string MenuHost() const { return FFolder->MenuHost(); }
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
  /// up to the close and then the plain answer; "+", "!" and "$" are answered by the
  /// published folder (TVrGopherFolder::SendPlusReply). Other commands get no reply.
  void VrGopherServer1PlusRequest(vorn::TVrPeerThread* AThread, const std::string& ARequest,
                                  const std::string& APlusData);

private:
  // Adds a line to the request log without waiting for the window; headless, writes it
  // to standard output.
  void Log(const std::string& ALine);

  // The state of chkNoReply, for the peer threads.
  std::atomic<bool> FNoReply{false};
  // The content types of the files in +VIEWS blocks.
  std::unique_ptr<vorn::TVrMimeTable> FMimeTable;
  // What is published and how it is answered; made after the server, which it names.
  std::unique_ptr<vorn::TVrGopherFolder> FFolder;
  // The request log behind lstMon: the latest lines, in batches, bounded however fast the
  // requests come.
  std::unique_ptr<vorn::TVrLineLog> FLog;
};
