#include "programs/gopher-daemon/MainForm.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>
#include <memory>

#include "programs/common/VrApplication.h"
#include "programs/common/VrConsole.h"

using namespace vorn;

namespace {

constexpr const char* kAdminEmail = "<gopher-admin@localhost>";

} // namespace

TfrmMain::TfrmMain(const TGopherDaemonSettings& ASettings) : TVrServerForm(kDesignedPort) {
  setObjectName("frmMain");
  SetCaption("Gopher Server");
  resize(402, 334);

  lstMon = VrNewControl<QListWidget>(this, "lstMon");
  FLog = std::make_unique<TVrLineLog>(lstMon);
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
  const int port = ServerPort();
  VrGopherServer1->SetDefaultPort(port);
  TVrSocketHandle* binding = VrGopherServer1->Bindings().Add();
  binding->SetIP(""); // every address of both families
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
  FFolder = std::make_unique<TVrGopherFolder>(*VrGopherServer1, ASettings.RootFolder);
  if (!ASettings.Host.empty()) FFolder->SetMenuHost(ASettings.Host);
  // The server's own reports (accepting paused while descriptors ran out, say) go to the log.
  VrGopherServer1->OnStatus = [this](TObject*, TVrStatus, const std::string& AText) { Log(AText); };
  FMimeTable = std::make_unique<TVrMimeTable>();
  FFolder->ContentTypeOf = [this](const std::string& AFileName) { return FMimeTable->GetMIMEType(AFileName); };
  QObject::connect(chkNoReply, &QCheckBox::toggled, this, [this](bool AChecked) { FNoReply.store(AChecked); });
  VrConnect(chkActive, &QCheckBox::toggled, this, &TfrmMain::chkActiveClick);
  OnCreate = [this] { FormCreate(); };
}

int TfrmMain::ListeningPort() const { return ListeningPortOf(*VrGopherServer1); }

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
    VrWriteStdoutLine("Publishing " + RootFolder());
    AnnounceListening(ListeningPort());
  }
}

void TfrmMain::chkActiveClick() {
  try {
    VrGopherServer1->SetActive(chkActive->isChecked());
  } catch (...) {
    const QSignalBlocker quiet(chkActive);
    // Starting and stopping can both fail, so the box is set from the server's state and not
    // simply flipped back. The rethrow leaves the reporting to the caller.
    chkActive->setChecked(VrGopherServer1->Active());
    throw;
  }
}

// The request comes from the network: a line written headless is escaped, so that it can
// neither steer the terminal nor forge lines.
void TfrmMain::Log(const std::string& ALine) { FLog->Add(ALine); }

void TfrmMain::VrGopherServer1Request(TVrPeerThread* AThread, const std::string& ARequest) {
  Log("Request: " + ARequest);
  // The flag is read after logging, so unanswered requests appear in the log too.
  if (FNoReply.load()) return;
  TVrTCPServerConnection* connection = AThread->Connection();
  FFolder->SendItem(*connection, ARequest);
  // A plain Gopher answer ends with the close of the connection. The client may have left during
  // the sending, hence the test.
  if (connection->IsConnected()) connection->Disconnect();
}

void TfrmMain::VrGopherServer1PlusRequest(TVrPeerThread* AThread, const std::string& ARequest,
                                          const std::string& APlusData) {
  // A tab joins the two parts, as it does in a Gopher+ request line.
  Log("Request: " + ARequest + "\t" + APlusData);
  TVrTCPServerConnection* connection = AThread->Connection();
  if (APlusData.empty()) {
    FFolder->SendNoPlusData(*connection);
    return;
  }
  if (TVrGopherFolder::PlusCommand(APlusData).empty()) {
    // The header must go out first, because the plain handler called next sends the item and
    // closes the connection.
    FFolder->SendUntilCloseHeader(*connection);
    VrGopherServer1Request(AThread, ARequest);
    return;
  }
  if (!FNoReply.load()) FFolder->SendPlusReply(*connection, ARequest, APlusData);
}
