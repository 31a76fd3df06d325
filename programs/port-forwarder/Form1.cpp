#include "programs/port-forwarder/Form1.h"

#include <QVBoxLayout>

#include <algorithm>

#include "programs/common/VrApplication.h"

using namespace vorn;

TForm1::TForm1(const TPortForwarderSettings& ASettings) : TVrServerForm(kDesignedPort) {
  setObjectName("Form1");
  SetCaption("Proxy Demo");
  resize(354, 264);

  const int port = ServerPort();
  const std::string& host = ASettings.MappedHost;
  const std::string mappedPort = std::to_string(ASettings.MappedPort);
  const std::string address = LocalURLHost(ASettings.BindIP);

  Memo1 = VrNewControl<QPlainTextEdit>(this, "Memo1");
  Memo1->setPlainText(
      VrToQ("This is a simple proxy demo using the mapped port component.\n\n"
            "Running it needs a direct connection to the internet.\n\n"
            "After starting this program, open http://" +
            address + ":" + std::to_string(port) +
            "/ in your web browser.\n\n"
            "The browser will then show the web site of " +
            host +
            ".\n\n"
            "The component maps incoming connections on port " +
            std::to_string(port) + " to " + host + " on port " + mappedPort + " (the web port)."));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);

  VrMappedPortTCP1 = new TVrMappedPortTCP(Root());
  VrMappedPortTCP1->SetDefaultPort(port);
  TVrSocketHandle* binding = VrMappedPortTCP1->Bindings().Add();
  binding->SetIP(ASettings.BindIP);
  binding->SetPort(port);
  VrMappedPortTCP1->SetMappedHost(host);
  VrMappedPortTCP1->SetMappedPort(ASettings.MappedPort);
  VrMappedPortTCP1->SetIdleTimeOut(std::clamp(ASettings.IdleTimeOutSeconds, 0, 2147483) * 1000);
  VrMappedPortTCP1->SetActive(true);

  OnActivate = [this] { FormActivate(); };
}

int TForm1::ListeningPort() const { return ListeningPortOf(*VrMappedPortTCP1); }

void TForm1::FormActivate() {
  if (Application() != nullptr && Application()->Headless() && !FAnnounced) {
    FAnnounced = true;
    AnnounceListening(ListeningPort());
  }
}
