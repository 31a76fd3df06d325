#pragma once
// news-browser's main window: the newsgroups of an NNTP server on the left, the overview of
// the selected group's articles on the right, and below them the headers and text of the
// selected article beside the list of its MIME parts. Every server call runs on the window's
// thread, the anti-freeze keeping the window answering meanwhile, except the connect, which
// runs on a TVrConnectThread: a system connect to a host that never answers blocks for
// minutes, with no socket wait in which the anti-freeze could take its turn.

#include <QAction>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "programs/common/VrAntiFreeze.h"
#include "programs/common/VrForms.h"
#include "programs/common/VrHandOver.h"
#include "programs/common/VrSecretStore.h"
#include "programs/news-browser/NewsSettings.h"
#include "vornlib/mail/VrMessage.h"
#include "vornlib/protocols/VrNNTP.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

class TVrConnectThread;

/// The text of the "Article(s)" column: high - low when low < high, else "None".
std::string NewsGroupArticleCountText(uint64_t AHigh, uint64_t ALow);
/// The text of the "Posting" column for a status: by its first letter, either case, "y"
/// "Permitted", "n" "Read-Only", "m" "Moderated"; "" for anything else.
std::string NewsGroupPostingText(const std::string& AStatus);

class TfrmMain : public vorn::TVrForm {
public:
  /// ASettingsFile: the settings file; empty takes news-browser.ini in the user's
  /// configuration folder. ACertFolder: where the default certificate files lie; empty takes
  /// web-daemon's folder beside this program.
  explicit TfrmMain(std::string ASettingsFile = std::string(), std::string ACertFolder = std::string());
  ~TfrmMain() override;

  /// The most bytes of one text the view shows; the rest of a longer one is left out with a
  /// note ("[The rest of this text, %d bytes, is not shown.]"), since laying out hundreds of
  /// megabytes would hold the window for many seconds.
  static constexpr size_t kMaxShownText = size_t{4} << 20;

  // The columns of the two upper lists (the article list's last two are not shown).
  enum TGroupColumn { gcName, gcArticles, gcPosting, gcCount };
  enum TArticleColumn { acSubject, acFrom, acDate, acLines, acMessageId, acCount };

  QMenuBar* mmnuMainProgram;
  QToolBar* ToolBar1;
  QSplitter* spltrMessageList;
  QWidget* pnlTopPains;
  QSplitter* spltrTopPains;
  QTreeWidget* lvNewsGroups;
  QTreeWidget* lvArticles;
  QWidget* pnlMessageView;
  QSplitter* sptrlMessageParts;
  /// Plain text only: an article is never rendered as rich text or HTML.
  QPlainTextEdit* redtArticle;
  QTreeWidget* lvMessageParts;
  QStatusBar* StatusBar1;
  QAction* actConnected;
  QAction* actExit;
  QAction* actOptions;
  QAction* actStop;
  /// Owned by the form (its Root()).
  vorn::TVrNNTP* VrNNTP1;
  vorn::TVrMessage* VrMessage1;
  vorn::TVrConnectionInterceptOpenSSL* VrOSSLNNTP;
  vorn::TVrAntiFreeze* VrAntiFreeze1;

  /// Newsgroup events received since the start.
  int GroupCount = 0;
  /// Stop was pressed during the running transfer. Read by the connect thread too.
  std::atomic<bool> StopRequested{false};

  void FormCreate();
  /// Disconnects (during a call: closes the client's connection, which ends the call) and
  /// stores the settings; closing is always allowed.
  void FormCloseQuery(bool& ACanClose);

  void actConnectedExecute();
  void actExitExecute();
  void actOptionsExecute();
  void actStopExecute();
  void lvNewsGroupsClick();
  void lvArticlesClick();
  void lvMessagePartsClick();

  void AddArticleItem(const std::string& ALine);
  void ShowHeaders();
  /// Connects on a TVrConnectThread while the window runs its event loop; Stop and closing
  /// the window end the connect. Raises EVrSocketError with the thread's error message when
  /// the connect failed.
  void ConnectWithThread();

  void VrNNTP1Status(vorn::TVrStatus AStatus, const std::string& AText);
  void VrNNTP1WorkBegin(vorn::TWorkMode AWorkMode);
  void VrNNTP1Work(vorn::TWorkMode AWorkMode, int64_t AWorkCount);
  void VrNNTP1WorkEnd();
  void VrNNTP1NewsgroupList(const std::string& AName);
  void VrOSSLNNTPStatusInfo(const std::string& AText);
  void VrOSSLNNTPGetPassword(std::string& APassword);

  /// The settings as the window holds them now (the client, the intercept and the files the
  /// user chose), and their assignment.
  TNewsSettings CurrentSettings() const;
  void ApplySettings(const TNewsSettings& ASettings);
  const std::string& SettingsFile() const { return FSettingsFile; }
  vorn::TVrSecretStore& Secrets() { return FSecrets; }
  /// Reads and writes the settings file.
  void LoadSettings();
  void StoreSettings();

  /// A server operation is running (the busy guard refuses another one).
  bool Busy() const { return FBusy > 0; }
  /// The status bar's text.
  std::string StatusText() const;

  /// Tests replace the dialog's modal run (which would wait for a user) with their own.
  std::function<vorn::TModalResult(class TfrmNewsSetup& ADialog)> OnRunSetupDialog;

private:
  class TBusyGuard;
  // What a library thread hands to the window.
  struct TThreadEvent {
    enum TKind { teStatus, teWorkBegin, teWorkEnd, teText } Kind = teText;
    vorn::TVrStatus Status = vorn::TVrStatus::stStatusText;
    std::string Text;
    bool operator==(const TThreadEvent& AOther) const {
      return Kind == AOther.Kind && Status == AOther.Status && Text == AOther.Text;
    }
  };
  void ShowThreadEvent(const TThreadEvent& AEvent);
  void SetStatusText(const std::string& AText);
  // The failure of a connect, a list or a group load: the client is disconnected and the
  // failure's text stays in the status bar ("Stopping..." when Stop ended it).
  void ShowFailure(std::exception_ptr AError);
  // Sets the TLS intercept up for the next connect from the files chosen and the TLS mode.
  void PrepareTLS();
  // One TLS intercept set up from the files chosen.
  void PrepareIntercept(vorn::TVrConnectionInterceptOpenSSL& AIntercept);
  void RestoreCursor();
  void AddGroupItem(const std::string& ALine);

  std::string FSettingsFile;
  std::string FCertFolder;
  vorn::TVrSecretStore FSecrets{"news-browser"};
  // The files the user chose; the intercept gets those that exist.
  std::string FCertificate;
  std::string FRoot;
  std::string FKey;
  std::string FKeyPassPhrase;
  // The TLS the user chose. Not read back from the client: after a STARTTLS the client's
  // intercept is on, which is not TLS from the first byte.
  vorn::TVrUseTLS FTLSMode = vorn::TVrUseTLS::utNoTLS;
  int FBusy = 0;
  // Read by the connect thread too.
  std::atomic<bool> FClosing{false};
  TVrConnectThread* FConnectThread = nullptr;
  std::unique_ptr<vorn::TVrStateHandOver<TThreadEvent>> FThreadEvents;
};
