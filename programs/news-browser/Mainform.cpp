#include "programs/news-browser/Mainform.h"

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "programs/common/VrApplication.h"
#include "programs/common/VrProgramResourceStrings.h"
#include "programs/news-browser/ConnectThread.h"
#include "programs/news-browser/Setup.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStrings.h"

using namespace vorn;

namespace {

// Also replaces the error text after a Stop, when the error would only report the connection the
// user had closed.
constexpr const char* kStopping = "Stopping...";

// All three lists share this flat, single-selection setup, and SelectedItem relies on it: at most
// one row is ever selected.
QTreeWidget* NewReportList(QWidget* AParent, const char* AName) {
  QTreeWidget* list = VrNewControl<QTreeWidget>(AParent, AName);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->header()->setStretchLastSection(true);
  return list;
}

// Returns null when nothing is selected, which each click handler checks before going on.
QTreeWidgetItem* SelectedItem(QTreeWidget* AList) {
  const QList<QTreeWidgetItem*> selected = AList->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

// Qt widgets may be touched from the main thread only, so the client's event handlers ask this
// before they choose between showing and posting.
bool OnMainThread() { return CurrentThreadID() == MainThreadID(); }

// A part's text for the view: the reader keeps it in chunks that may hold several lines or
// end inside one, with CR LF line ends. Of a text longer than the view shows, the lines
// within its first TfrmMain::kMaxShownText bytes are shown, and a note says how much is not.
QString BodyText(const TStrings& ABody) {
  std::string text;
  size_t total = 0;
  for (int i = 0; i < ABody.Count(); ++i) {
    const std::string chunk = ABody.Get(i);
    total += chunk.size();
    if (text.size() < TfrmMain::kMaxShownText)
      text.append(chunk, 0, std::min(chunk.size(), TfrmMain::kMaxShownText - text.size()));
  }
  const bool cut = text.size() < total;
  if (cut) {
    // No line is shown in part: the cut goes after the last line end.
    const size_t lineEnd = text.find_last_of("\r\n");
    if (lineEnd != std::string::npos) {
      text.resize(lineEnd + 1);
    } else {
      // One endless line: the cut goes before the last character, which it may have split.
      const auto byte = [&text](size_t AIndex) { return static_cast<unsigned char>(text[AIndex]); };
      size_t keep = text.size();
      while (keep > 0 && (byte(keep - 1) & 0xC0) == 0x80) --keep;
      if (keep > 0 && byte(keep - 1) >= 0xC0) --keep;
      text.resize(keep);
    }
  }
  QString result = VrToQ(text);
  result.replace("\r\n", "\n");
  result.replace('\r', '\n');
  if (result.endsWith('\n')) result.chop(1);
  if (cut)
    result += '\n' + VrToQ(Format(LoadResString(RSNewsTextNotShown), {static_cast<int64_t>(total - text.size())}));
  return result;
}

} // namespace

std::string NewsGroupArticleCountText(uint64_t AHigh, uint64_t ALow) {
  // The comparison comes before the subtraction because the numbers are unsigned: a high of 0 with
  // a low of 1 would wrap to a huge value, and gives "None" instead.
  return ALow < AHigh ? std::to_string(AHigh - ALow) : "None";
}

// Only the first character counts, in either case. An empty or unknown status gives an empty text,
// which leaves the cell blank.
std::string NewsGroupPostingText(const std::string& AStatus) {
  if (AStatus.empty()) return std::string();
  switch (AStatus[0]) {
  case 'y':
  case 'Y':
    return "Permitted";
  case 'n':
  case 'N':
    return "Read-Only";
  case 'm':
  case 'M':
    return "Moderated";
  default:
    return std::string();
  }
}

// Every handler that talks to the server runs under one: while another operation runs it
// refuses (the window stays usable, but one call at a time uses the connection); otherwise
// it shows the hourglass until the handler ends, also by an exception. Stop works from the
// first moment (a server that never greets would otherwise hold the window for ever) and
// restores the cursor early, but the operation still counts as running until it has unwound.
class TfrmMain::TBusyGuard {
public:
  explicit TBusyGuard(TfrmMain& AForm) : FForm(AForm) {
    FEntered = FForm.FBusy == 0 && QApplication::overrideCursor() == nullptr;
    if (!FEntered) return;
    ++FForm.FBusy;
    FForm.StopRequested.store(false);
    FForm.actStop->setEnabled(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~TBusyGuard() {
    if (!FEntered) return;
    --FForm.FBusy;
    FForm.actStop->setEnabled(false);
    FForm.RestoreCursor();
  }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;
  bool Entered() const { return FEntered; }

private:
  TfrmMain& FForm;
  bool FEntered = false;
};

TfrmMain::TfrmMain(std::string ASettingsFile, std::string ACertFolder)
    : FSettingsFile(std::move(ASettingsFile)), FCertFolder(std::move(ACertFolder)) {
  setObjectName("frmMain");
  SetCaption("News Reader");
  resize(800, 600);
  // Without a given file and without an application object the name stays empty, and loading and
  // storing settings then do nothing.
  if (FSettingsFile.empty() && Application() != nullptr)
    FSettingsFile = Application()->ConfigFileName("news-browser.ini");
  if (FCertFolder.empty()) FCertFolder = DefaultCertFolder();

  QStyle* style = QApplication::style();
  actConnected = new QAction(style->standardIcon(QStyle::SP_DriveNetIcon), "&Connected", this);
  actConnected->setObjectName("actConnected");
  actConnected->setCheckable(true);
  actExit = new QAction(style->standardIcon(QStyle::SP_DialogCloseButton), "E&xit", this);
  actExit->setObjectName("actExit");
  actOptions = new QAction(style->standardIcon(QStyle::SP_FileDialogDetailedView), "&Options...", this);
  actOptions->setObjectName("actOptions");
  actStop = new QAction(style->standardIcon(QStyle::SP_BrowserStop), "&Stop", this);
  actStop->setObjectName("actStop");
  // Work events switch this on and off, so it can be used only while a transfer runs.
  actStop->setEnabled(false);

  mmnuMainProgram = VrNewControl<QMenuBar>(this, "mmnuMainProgram");
  QMenu* file = mmnuMainProgram->addMenu("&File");
  file->addAction(actConnected);
  file->addAction(actStop);
  file->addSeparator();
  file->addAction(actExit);
  QMenu* view = mmnuMainProgram->addMenu("&View");
  view->addAction(actOptions);

  ToolBar1 = VrNewControl<QToolBar>(this, "ToolBar1");
  // The tool bar shares its action objects with the menu, so one setChecked or setEnabled call
  // changes both.
  ToolBar1->addAction(actConnected);
  ToolBar1->addAction(actExit);
  ToolBar1->addSeparator();
  ToolBar1->addAction(actOptions);
  ToolBar1->addSeparator();
  ToolBar1->addAction(actStop);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);

  spltrMessageList = VrNewControl<QSplitter>(this, "spltrMessageList", Qt::Vertical);
  // A splitter takes its child widgets in the order they are created, so the lists come above the
  // message view, and in each inner splitter the first child stands on the left.
  pnlTopPains = VrNewControl<QWidget>(spltrMessageList, "pnlTopPains");
  spltrTopPains = VrNewControl<QSplitter>(pnlTopPains, "spltrTopPains", Qt::Horizontal);
  lvNewsGroups = NewReportList(spltrTopPains, "lvNewsGroups");
  lvNewsGroups->setColumnCount(gcCount);
  lvNewsGroups->setHeaderLabels({"Name", "Article(s)", "Posting"});
  lvNewsGroups->setColumnWidth(gcName, 200);
  lvNewsGroups->setColumnWidth(gcArticles, 60);
  lvNewsGroups->headerItem()->setTextAlignment(gcArticles, Qt::AlignRight | Qt::AlignVCenter);
  lvArticles = NewReportList(spltrTopPains, "lvArticles");
  lvArticles->setColumnCount(acCount);
  lvArticles->setHeaderLabels({"Subject", "From", "Date"});
  lvArticles->setColumnWidth(acSubject, 280);
  lvArticles->setColumnWidth(acFrom, 100);
  lvArticles->setColumnWidth(acDate, 120);
  // Undoes the stretching set by NewReportList, so the columns keep the widths given above.
  lvArticles->header()->setStretchLastSection(false);
  // Kept for the program's own use, not shown.
  lvArticles->setColumnHidden(acLines, true);
  lvArticles->setColumnHidden(acMessageId, true);
  spltrTopPains->setSizes({319, 481});
  spltrTopPains->setStretchFactor(1, 1);
  auto* topLayout = new QVBoxLayout(pnlTopPains);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->addWidget(spltrTopPains);

  pnlMessageView = VrNewControl<QWidget>(spltrMessageList, "pnlMessageView");
  sptrlMessageParts = VrNewControl<QSplitter>(pnlMessageView, "sptrlMessageParts", Qt::Horizontal);
  redtArticle = VrNewControl<QPlainTextEdit>(sptrlMessageParts, "redtArticle");
  redtArticle->setReadOnly(true);
  redtArticle->setLineWrapMode(QPlainTextEdit::NoWrap);
  redtArticle->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  redtArticle->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lvMessageParts = NewReportList(sptrlMessageParts, "lvMessageParts");
  lvMessageParts->setColumnCount(1);
  lvMessageParts->setHeaderHidden(true);
  lvMessageParts->setColumnWidth(0, 150);
  lvMessageParts->setMinimumWidth(161);
  // Stays hidden until lvArticlesClick loads an article with at least two parts.
  lvMessageParts->hide();
  sptrlMessageParts->setStretchFactor(0, 1);
  sptrlMessageParts->setSizes({639, 161});
  StatusBar1 = VrNewControl<QStatusBar>(pnlMessageView, "StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  auto* viewLayout = new QVBoxLayout(pnlMessageView);
  viewLayout->setContentsMargins(0, 0, 0, 0);
  viewLayout->setSpacing(0);
  viewLayout->addWidget(sptrlMessageParts, 1);
  viewLayout->addWidget(StatusBar1);
  spltrMessageList->setSizes({203, 397});
  spltrMessageList->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(mmnuMainProgram);
  layout->addWidget(ToolBar1);
  layout->addWidget(spltrMessageList, 1);
  MirrorToStdout(StatusBar1);

  // Keeps the window handling events while a call blocks this thread, which is why the handlers
  // need TBusyGuard.
  VrAntiFreeze1 = new TVrAntiFreeze(Root());
  VrAntiFreeze1->SetOnlyWhenIdle(false);
  VrMessage1 = new TVrMessage(Root());
  VrOSSLNNTP = new TVrConnectionInterceptOpenSSL(Root());
  VrOSSLNNTP->SSLOptions().SetMethod(TVrSSLVersion::sslvTLSv1);
  VrOSSLNNTP->SSLOptions().SetMode(TVrSSLMode::sslmClient);
  VrOSSLNNTP->OnStatusInfo = [this](const std::string& AText) { VrOSSLNNTPStatusInfo(AText); };
  VrOSSLNNTP->OnGetPassword = [this](std::string& APassword) { VrOSSLNNTPGetPassword(APassword); };
  VrNNTP1 = new TVrNNTP(Root());
  VrNNTP1->SetRecvBufferSize(1024);
  // The intercept stays attached for good; SetInterceptEnabled decides whether a connection uses
  // it.
  VrNNTP1->SetIntercept(VrOSSLNNTP);
  // The status and work events can be raised on the connect thread, so their handlers check the
  // thread before they touch a widget.
  VrNNTP1->OnStatus = [this](TObject*, TVrStatus AStatus, const std::string& AText) { VrNNTP1Status(AStatus, AText); };
  VrNNTP1->OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t) { VrNNTP1WorkBegin(AMode); };
  VrNNTP1->OnWork = [this](TObject*, TWorkMode AMode, int64_t ACount) { VrNNTP1Work(AMode, ACount); };
  VrNNTP1->OnWorkEnd = [this](TObject*, TWorkMode) { VrNNTP1WorkEnd(); };
  VrNNTP1->OnNewsgroupList = [this](const std::string& AName, uint64_t, uint64_t, const std::string&, bool&) {
    VrNNTP1NewsgroupList(AName);
  };
  // Gives the client and the TLS fields their defaults now, because LoadSettings starts from the
  // current values.
  ApplySettings(TNewsSettings::Defaults(FCertFolder));

  // Carries events from the connect thread to ShowThreadEvent. It has to exist before the first
  // connect, since the handlers post to it unchecked.
  FThreadEvents = std::make_unique<TVrStateHandOver<TThreadEvent>>(
      [this](const TThreadEvent& AEvent) { ShowThreadEvent(AEvent); }, 32);

  // Triggered fires when the user picks the action, but not on setChecked, so the code can correct
  // the check mark at any time without starting a connect or disconnect.
  VrConnect(actConnected, &QAction::triggered, this, &TfrmMain::actConnectedExecute);
  VrConnect(actExit, &QAction::triggered, this, &TfrmMain::actExitExecute);
  VrConnect(actOptions, &QAction::triggered, this, &TfrmMain::actOptionsExecute);
  VrConnect(actStop, &QAction::triggered, this, &TfrmMain::actStopExecute);
  VrConnect(lvNewsGroups, &QTreeWidget::itemClicked, this, &TfrmMain::lvNewsGroupsClick);
  VrConnect(lvArticles, &QTreeWidget::itemClicked, this, &TfrmMain::lvArticlesClick);
  VrConnect(lvMessageParts, &QTreeWidget::itemClicked, this, &TfrmMain::lvMessagePartsClick);
  OnCreate = [this] { FormCreate(); };
  OnCloseQuery = [this](bool& ACanClose) { FormCloseQuery(ACanClose); };
}

TfrmMain::~TfrmMain() = default;

// --- settings ---------------------------------------------------------------------------

TNewsSettings TfrmMain::CurrentSettings() const {
  TNewsSettings settings;
  settings.Host = VrNNTP1->Host();
  settings.Port = VrNNTP1->Port();
  settings.UserID = VrNNTP1->UserName();
  settings.Password = VrNNTP1->Password();
  settings.UseSSL = FTLSMode == TVrUseTLS::utImplicitTLS;
  settings.StartTLS = FTLSMode == TVrUseTLS::utStartTLS;
  settings.Certificate = FCertificate;
  settings.Root = FRoot;
  settings.Key = FKey;
  settings.KeyPassPhrase = FKeyPassPhrase;
  return settings;
}

void TfrmMain::ApplySettings(const TNewsSettings& ASettings) {
  VrNNTP1->SetHost(ASettings.Host);
  VrNNTP1->SetPort(ASettings.Port);
  VrNNTP1->SetUserName(ASettings.UserID);
  VrNNTP1->SetPassword(ASettings.Password);
  FTLSMode = ASettings.UseSSL     ? TVrUseTLS::utImplicitTLS
             : ASettings.StartTLS ? TVrUseTLS::utStartTLS
                                  : TVrUseTLS::utNoTLS;
  VrNNTP1->SetInterceptEnabled(ASettings.UseSSL);
  FCertificate = ASettings.Certificate;
  FRoot = ASettings.Root;
  FKey = ASettings.Key;
  FKeyPassPhrase = ASettings.KeyPassPhrase;
}

void TfrmMain::LoadSettings() {
  if (FSettingsFile.empty()) return;
  // Loading works on a copy of the current values, so the client changes only through
  // ApplySettings.
  TNewsSettings settings = CurrentSettings();
  try {
    LoadNewsSettings(FSettingsFile, FSecrets, settings);
  } catch (const EVrSecretStoreError&) {
    // The other settings were read: they apply, and the user learns that the password
    // must be typed again.
    ApplySettings(settings);
    throw;
  }
  ApplySettings(settings);
}

void TfrmMain::StoreSettings() {
  if (!FSettingsFile.empty()) StoreNewsSettings(FSettingsFile, FSecrets, CurrentSettings());
}

void TfrmMain::FormCreate() { LoadSettings(); }

void TfrmMain::FormCloseQuery(bool& ACanClose) {
  ACanClose = true;
  // Set before the connection is closed, because the calls that are unwinding read it:
  // ConnectWithThread keeps closing the connection, and lvArticlesClick shows the failure without
  // raising it.
  FClosing = true;
  // During a call (on the connect thread, or on this thread under the anti-freeze) the
  // connection is only closed: the call fails at once and unwinds before the window goes.
  // The connect thread is waited for by the call that started it.
  if (FConnectThread != nullptr || Busy()) VrNNTP1->CloseConnection();
  else VrGuard([this] { VrNNTP1->Disconnect(); });
  // Closing is always allowed: a settings file that cannot be written is reported only.
  VrGuard([this] { StoreSettings(); });
}

// --- the TLS intercept -------------------------------------------------------------------

void TfrmMain::PrepareIntercept(TVrConnectionInterceptOpenSSL& AIntercept) {
  TVrSSLOptions& options = AIntercept.SSLOptions();
  options.SetMethod(TVrSSLVersion::sslvTLSv1);
  options.SetMode(TVrSSLMode::sslmClient);
  // The server is checked against the root chosen, or the system's roots without one; a
  // client certificate is offered only with its key, and only when both files are there.
  options.SetRootCertFile(!FRoot.empty() && FileExists(FRoot) ? FRoot : std::string());
  const bool client = !FCertificate.empty() && !FKey.empty() && FileExists(FCertificate) && FileExists(FKey);
  options.SetCertFile(client ? FCertificate : std::string());
  options.SetKeyFile(client ? FKey : std::string());
  AIntercept.SetVerifyCertificate(true);
  AIntercept.SetHostName(VrNNTP1->Host());
}

void TfrmMain::PrepareTLS() {
  PrepareIntercept(*VrOSSLNNTP);
  // STARTTLS runs on the client's own intercept, set up as the window's.
  TVrConnectionInterceptOpenSSL& own = VrNNTP1->TLS();
  if (!own.OnGetPassword) {
    own.OnStatusInfo = [this](const std::string& AText) { VrOSSLNNTPStatusInfo(AText); };
    own.OnGetPassword = [this](std::string& APassword) { VrOSSLNNTPGetPassword(APassword); };
  }
  PrepareIntercept(own);
  if (FTLSMode != TVrUseTLS::utImplicitTLS) {
    VrNNTP1->SetUseTLS(FTLSMode);
    VrNNTP1->SetInterceptEnabled(false);
  } else if (VrNNTP1->Intercept() == VrOSSLNNTP) {
    VrNNTP1->SetUseTLS(TVrUseTLS::utNoTLS);
    VrNNTP1->SetInterceptEnabled(true);
  } else {
    // A STARTTLS connection put the client's own intercept in place of the window's, and
    // the client's next connect starts plain whatever intercept is set: the client then
    // makes the handshake itself, with its intercept set up as the window's.
    VrNNTP1->SetUseTLS(TVrUseTLS::utImplicitTLS);
    VrNNTP1->SetInterceptEnabled(false);
  }
}

void TfrmMain::VrOSSLNNTPStatusInfo(const std::string& AText) {
  // A teText event is shown as text alone, so the status value posted with it only fills the
  // field.
  if (OnMainThread()) SetStatusText(AText);
  else FThreadEvents->Post({TThreadEvent::teText, TVrStatus::stStatusText, AText});
}

void TfrmMain::VrOSSLNNTPGetPassword(std::string& APassword) { APassword = FKeyPassPhrase; }

// --- status ------------------------------------------------------------------------------

std::string TfrmMain::StatusText() const { return VrFromQ(StatusBar1->currentMessage()); }

void TfrmMain::SetStatusText(const std::string& AText) { StatusBar1->showMessage(VrToQ(AText)); }

// Qt stacks override cursors, so this pops until none is left. A further call does nothing, which
// lets both Stop and the end of the guard use it.
void TfrmMain::RestoreCursor() {
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

void TfrmMain::ShowThreadEvent(const TThreadEvent& AEvent) {
  switch (AEvent.Kind) {
  case TThreadEvent::teStatus:
    // This runs on the window's thread, so the handler takes its direct branch and does not post
    // the event again.
    VrNNTP1Status(AEvent.Status, AEvent.Text);
    break;
  case TThreadEvent::teWorkBegin:
    // VrNNTP1WorkBegin is not called here: it would clear StopRequested, and a Stop pressed since
    // the event was posted would be lost.
    actStop->setEnabled(true);
    break;
  case TThreadEvent::teWorkEnd:
    VrNNTP1WorkEnd();
    break;
  case TThreadEvent::teText:
    SetStatusText(AEvent.Text);
    break;
  }
}

void TfrmMain::VrNNTP1Status(TVrStatus AStatus, const std::string& AText) {
  if (!OnMainThread()) {
    // The connect thread has made its socket and is about to connect it: a Stop or a close
    // that came before found no socket to close, so it is closed here, and the connect fails
    // at once. One that comes later closes the socket itself.
    if (AStatus == TVrStatus::stConnecting && (StopRequested.load() || FClosing.load())) VrNNTP1->CloseConnection();
    FThreadEvents->Post({TThreadEvent::teStatus, AStatus, AText});
    return;
  }
  SetStatusText(AText);
  if (AStatus == TVrStatus::stConnected) actConnected->setChecked(true);
  else if (AStatus == TVrStatus::stDisconnected) actConnected->setChecked(false);
}

void TfrmMain::VrNNTP1WorkBegin(TWorkMode) {
  // Inside an operation the flag was reset when it began, and a Stop pressed since must
  // stand (it may have come before this transfer's first byte).
  if (OnMainThread() && !Busy()) StopRequested.store(false);
  if (!OnMainThread()) {
    FThreadEvents->Post({TThreadEvent::teWorkBegin, TVrStatus::stStatusText, std::string()});
    return;
  }
  actStop->setEnabled(true);
  if (Application() != nullptr) Application()->ProcessMessages();
}

void TfrmMain::VrNNTP1Work(TWorkMode AWorkMode, int64_t AWorkCount) {
  // While data flows, each work event is a chance to notice a Stop. The text is shown before the
  // connection is closed, because the transfer fails right after that.
  if (StopRequested.load()) {
    if (OnMainThread()) {
      SetStatusText(kStopping);
      RestoreCursor();
    } else {
      FThreadEvents->Post({TThreadEvent::teText, TVrStatus::stStatusText, kStopping});
    }
    // The running transfer fails at its next read or write.
    VrNNTP1->CloseConnection();
    return;
  }
  const std::string text = AWorkMode == TWorkMode::workRead
                               ? Format("Received %d from %s.  Please wait...",
                                        {static_cast<int64_t>(AWorkCount), VrNNTP1->Host()})
                               : Format("Sent %d to %s.  Please wai...",
                                        {static_cast<int64_t>(AWorkCount), VrNNTP1->Host()});
  if (OnMainThread()) SetStatusText(text);
  else FThreadEvents->Post({TThreadEvent::teText, TVrStatus::stStatusText, text});
}

void TfrmMain::VrNNTP1WorkEnd() {
  if (!OnMainThread()) {
    FThreadEvents->Post({TThreadEvent::teWorkEnd, TVrStatus::stStatusText, std::string()});
    return;
  }
  // Stop stays for the rest of the operation.
  if (!Busy()) actStop->setEnabled(false);
  SetStatusText("Ready");
}

void TfrmMain::actStopExecute() {
  // The flag is set before the connection is closed, so that ShowFailure can tell the resulting
  // error from a real one.
  StopRequested.store(true);
  // The hourglass goes at once, but FBusy stays up, so new operations are refused until the
  // stopped call has returned.
  RestoreCursor();
  // A server that sends nothing more would never reach the next work event: the running
  // transfer is ended now, and fails at once.
  if (Busy()) {
    SetStatusText(kStopping);
    VrNNTP1->CloseConnection();
  }
}

// Fills in the name only. The article count and posting columns are set by AddGroupItem, which
// works from whole list lines.
void TfrmMain::VrNNTP1NewsgroupList(const std::string& AName) {
  ++GroupCount;
  SetStatusText("Retreived " + std::to_string(GroupCount) + " newsgroups");
  auto* item = new QTreeWidgetItem(lvNewsGroups);
  item->setText(gcName, VrToQ(AName));
}

void TfrmMain::ShowFailure(std::exception_ptr AError) {
  // Worked out before the disconnect and shown after it, because the disconnect raises status
  // events of its own that would overwrite the message. A failing disconnect is guarded, so the
  // first error is still the one shown.
  const std::string text = StopRequested.load() ? std::string(kStopping) : VrExceptionMessage(AError);
  VrGuard([this] { VrNNTP1->Disconnect(); });
  SetStatusText(text);
}

// --- handlers ----------------------------------------------------------------------------

void TfrmMain::actExitExecute() { close(); }

void TfrmMain::AddGroupItem(const std::string& ALine) {
  std::string name;
  std::string status;
  uint64_t high = 0;
  uint64_t low = 0;
  // Parsed before the row is made, so a malformed line raises without leaving a half-filled row.
  // The line "misc.test 0 1 y" gives high 0 and low 1, and is shown as "None" and "Permitted".
  ParseNewsGroup(ALine, name, high, low, status);
  auto* item = new QTreeWidgetItem(lvNewsGroups);
  item->setText(gcName, VrToQ(name));
  item->setText(gcArticles, VrToQ(NewsGroupArticleCountText(high, low)));
  item->setTextAlignment(gcArticles, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(gcPosting, VrToQ(NewsGroupPostingText(status)));
}

void TfrmMain::actConnectedExecute() {
  TBusyGuard busy(*this);
  if (!busy.Entered()) {
    // The action toggles its check itself; it shows the connection, not the click.
    actConnected->setChecked(VrNNTP1->IsConnected());
    return;
  }
  if (VrNNTP1->IsConnected()) {
    VrNNTP1->Disconnect();
    lvNewsGroups->clear();
    lvArticles->clear();
    actConnected->setChecked(false);
    return;
  }
  try {
    ConnectWithThread();
    // Closed meanwhile: nothing more is asked of the server.
    if (FClosing) {
      VrNNTP1->CloseConnection();
      return;
    }
    TStringList list;
    VrNNTP1->GetNewsgroupList(list);
    lvNewsGroups->setUpdatesEnabled(false);
    lvNewsGroups->clear();
    for (int i = 0; i < list.Count(); ++i) {
      // A line that cannot be read is left out; the others are listed.
      try {
        AddGroupItem(list.Get(i));
      } catch (const EVrNNTPInvalidLine&) {
      }
    }
    lvNewsGroups->setUpdatesEnabled(true);
  } catch (...) {
    lvNewsGroups->setUpdatesEnabled(true);
    ShowFailure(std::current_exception());
  }
  actConnected->setChecked(VrNNTP1->IsConnected());
}

void TfrmMain::ConnectWithThread() {
  PrepareTLS();
  auto thread = std::make_unique<TVrConnectThread>(VrNNTP1);
  // Stop and closing the window close the connection (VrNNTP1Status closes one that did not
  // exist yet as soon as it does): the thread then ends and wakes the loop. The loop lives
  // until the thread has been waited for, so the wake-up never outlives it.
  QEventLoop loop;
  thread->OnDone = [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); };
  FConnectThread = thread.get();
  thread->Start();
  loop.exec();
  if (thread->Done.WaitFor(0) != TWaitResult::wrSignaled) {
    // Every loop was told to end (the application quits): the connect must not hold it.
    StopRequested.store(true);
    VrNNTP1->CloseConnection();
  }
  thread->WaitFor();
  FConnectThread = nullptr;
  // What the thread handed over is shown before the result; its "connected" may come after
  // a Stop closed the connection, so the action shows the connection as it is now.
  FThreadEvents->Flush();
  actConnected->setChecked(VrNNTP1->IsConnected());
  const std::string error = thread->ErrorMessage;
  thread.reset();
  if (!error.empty()) throw EVrSocketError(error);
}

void TfrmMain::lvNewsGroupsClick() {
  // The row is still needed after the connect, during which events run. It stays valid because the
  // handler that clears this list takes the same guard.
  QTreeWidgetItem* group = SelectedItem(lvNewsGroups);
  if (group == nullptr) return;
  TBusyGuard busy(*this);
  if (!busy.Entered()) return;
  TStringList list;
  try {
    // Connects on demand, so a group can be clicked again after the connection was lost.
    if (!VrNNTP1->IsConnected()) ConnectWithThread();
    // Closed meanwhile: nothing more is asked of the server.
    if (FClosing) {
      VrNNTP1->CloseConnection();
      return;
    }
    // Selecting comes first because it sets the range asked for next: article numbers 5 to 9
    // become the request "5-9".
    VrNNTP1->SelectGroup(VrFromQ(group->text(gcName)));
    // Cleared as soon as the new group is selected; if the next request fails, the old group's
    // articles do not stay under the new one.
    lvArticles->clear();
    // An empty group ("211 0 1 0") has no range to ask for.
    if (!VrNNTP1->GroupIsEmpty())
      VrNNTP1->SendXOVER(std::to_string(VrNNTP1->MsgLow()) + "-" + std::to_string(VrNNTP1->MsgHigh()), list);
    lvArticles->setUpdatesEnabled(false);
    lvArticles->clear();
    for (int i = 0; i < list.Count(); ++i) {
      // A line that cannot be parsed costs only its own row.
      try {
        AddArticleItem(list.Get(i));
      } catch (const EVrNNTPInvalidLine&) {
      }
    }
    lvArticles->setUpdatesEnabled(true);
  } catch (...) {
    // As with the groups, a failure must not leave the list with its updates off.
    lvArticles->setUpdatesEnabled(true);
    ShowFailure(std::current_exception());
  }
}

void TfrmMain::AddArticleItem(const std::string& ALine) {
  uint64_t number = 0;
  std::string subject, from, messageId, references, extra;
  TDateTime date = 0;
  uint64_t bytes = 0;
  uint64_t lines = 0;
  // All the fields come out of one call, but only some are used in the row. A bad line raises
  // here, before the row exists.
  ParseXOVER(ALine, number, subject, from, date, messageId, references, bytes, lines, extra);
  auto* item = new QTreeWidgetItem(lvArticles);
  // The article number is kept as 64-bit data on the subject cell, apart from the visible text.
  // lvArticlesClick reads it back from the same column and role to ask for the article.
  item->setData(acSubject, Qt::UserRole, QVariant::fromValue<qulonglong>(number));
  // News headers can hold encoded words for characters outside ASCII, so they are decoded for
  // display.
  item->setText(acSubject, VrToQ(DecodeHeaderText(subject)));
  item->setText(acFrom, VrToQ(DecodeHeaderText(from)));
  item->setText(acDate, VrToQ(DateTimeToStr(date)));
  item->setText(acLines, QString::number(static_cast<qulonglong>(lines)));
  item->setText(acMessageId, VrToQ(messageId));
}

void TfrmMain::ShowHeaders() {
  const TVrHeaderList& headers = VrMessage1->HeaderLines();
  QStringList text;
  for (int i = 0; i < headers.Count(); ++i) text << VrToQ(headers.Get(i));
  // The empty entry ends the text with a line feed, so a body appended later is set apart from the
  // headers by one blank line.
  text << QString();
  redtArticle->setPlainText(text.join('\n'));
}

void TfrmMain::lvArticlesClick() {
  QTreeWidgetItem* article = SelectedItem(lvArticles);
  if (article == nullptr) return;
  TBusyGuard busy(*this);
  if (!busy.Entered()) return;
  // Emptied before the load: lvMessagePartsClick takes no guard, and without rows it cannot read
  // VrMessage1 while GetArticle is refilling it.
  lvMessageParts->clear();
  try {
    VrNNTP1->GetArticle(article->data(acSubject, Qt::UserRole).toULongLong(), std::string(), *VrMessage1);
  } catch (...) {
    // Ended by Stop or by closing the window: the status bar says so, no message box.
    if (!StopRequested.load() && !FClosing) throw;
    ShowFailure(std::current_exception());
    return;
  }
  // Replaces the whole view, so the body can only be appended after it.
  ShowHeaders();
  TVrMessageParts& parts = VrMessage1->Parts();
  // The first part is text only when it is a text part: an article that is one file
  // (its own Content-Type names it) shows its headers alone.
  const TStringList* body = nullptr;
  if (parts.Count() > 0) {
    // The cast gives null when the first part is an attachment; body then stays null and nothing
    // is appended.
    if (const auto* text = dynamic_cast<const TVrText*>(parts.Items(0))) body = &text->Body();
  } else if (VrMessage1->Body().Count() > 0) {
    // An article that was not split into parts keeps its text in the message itself.
    body = &VrMessage1->Body();
  }
  if (body != nullptr) {
    const QString text = BodyText(*body);
    if (!text.isEmpty()) redtArticle->appendPlainText(text);
  }
  // With one part or none there is nothing to choose from, so the part list is hidden again; an
  // earlier article may have shown it.
  if (parts.Count() < 2) {
    lvMessageParts->hide();
    return;
  }
  lvMessageParts->show();
  // Takes row 0, which shifts the parts by one: part i stands in row i + 1, and
  // lvMessagePartsClick subtracts that again.
  new QTreeWidgetItem(lvMessageParts, {"Original View"});
  for (int i = 0; i < parts.Count(); ++i) {
    const auto* attachment = dynamic_cast<const TVrAttachment*>(parts.Items(i));
    // An attachment is listed by its file name; every other part gets the same fixed caption.
    new QTreeWidgetItem(lvMessageParts, {attachment != nullptr ? VrToQ(attachment->FileName()) : "Text Part"});
  }
}

void TfrmMain::lvMessagePartsClick() {
  QTreeWidgetItem* item = SelectedItem(lvMessageParts);
  if (item == nullptr) return;
  const int index = lvMessageParts->indexOfTopLevelItem(item);
  if (index == 0) {
    ShowHeaders();
    return;
  }
  TVrMessageParts& parts = VrMessage1->Parts();
  // With two parts, rows 1 and 2 lead to Items(0) and Items(1). The test also catches the -1 that
  // indexOfTopLevelItem returns for an item it does not find.
  if (index < 1 || index > parts.Count()) return;
  // For an attachment the cast gives null, and the view keeps what it showed.
  if (const auto* text = dynamic_cast<const TVrText*>(parts.Items(index - 1)))
    redtArticle->setPlainText(BodyText(text->Body()));
}

void TfrmMain::actOptionsExecute() {
  // The running call (and the connect thread) reads these settings: they change between
  // calls only.
  if (Busy()) return;
  TVrFormPtr<TfrmNewsSetup> dialog = VrCreateForm<TfrmNewsSetup>();
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->edtServer->setText(VrToQ(VrNNTP1->Host()));
  dialog->spnedtPort->setValue(VrNNTP1->Port());
  dialog->edtUserID->setText(VrToQ(VrNNTP1->UserName()));
  dialog->edtPassword->setText(VrToQ(VrNNTP1->Password()));
  // Without the port rule: a port of the server's own stays.
  dialog->SetTLSChoice(FTLSMode == TVrUseTLS::utImplicitTLS ? TfrmNewsSetup::tcTLS
                       : FTLSMode == TVrUseTLS::utStartTLS  ? TfrmNewsSetup::tcStartTLS
                                                            : TfrmNewsSetup::tcNone);
  dialog->edtCert->setText(VrToQ(FCertificate));
  dialog->edtRoot->setText(VrToQ(FRoot));
  dialog->edtKey->setText(VrToQ(FKey));
  const TModalResult result = OnRunSetupDialog ? OnRunSetupDialog(*dialog) : dialog->ShowModal();
  if (result != mrOk) return;
  VrNNTP1->SetHost(VrFromQ(dialog->edtServer->text()));
  VrNNTP1->SetPort(dialog->spnedtPort->value());
  VrNNTP1->SetUserName(VrFromQ(dialog->edtUserID->text()));
  VrNNTP1->SetPassword(VrFromQ(dialog->edtPassword->text()));
  const TfrmNewsSetup::TTLSChoice choice = dialog->TLSChoice();
  FTLSMode = choice == TfrmNewsSetup::tcTLS        ? TVrUseTLS::utImplicitTLS
             : choice == TfrmNewsSetup::tcStartTLS ? TVrUseTLS::utStartTLS
                                                   : TVrUseTLS::utNoTLS;
  VrNNTP1->SetInterceptEnabled(FTLSMode == TVrUseTLS::utImplicitTLS);
  FCertificate = VrFromQ(dialog->edtCert->text());
  FRoot = VrFromQ(dialog->edtRoot->text());
  FKey = VrFromQ(dialog->edtKey->text());
}
