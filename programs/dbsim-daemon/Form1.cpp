#include "programs/dbsim-daemon/Form1.h"

#include <optional>
#include <string>

#include "programs/common/VrApplication.h"
#include "vornlib/core/VrBoundedLine.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

int32_t DBSimAnswer(int32_t AValue) {
  // Unsigned arithmetic wraps by definition; the conversion back is two's complement.
  return static_cast<int32_t>(static_cast<uint32_t>(AValue) * 7u);
}

int32_t DBSimRequestValue(std::string_view ALine) { return StrToIntDef(ALine, 0); }

TForm1::TForm1() : TVrServerForm(kDesignedPort) {
  setObjectName("Form1");
  SetCaption("Form1");
  resize(439, 242);

  // No bindings: the server adds one on any address and its default port when it starts.
  VrTCPServer1 = new TVrTCPServer(Root());
  VrTCPServer1->SetDefaultPort(ServerPort());
  VrTCPServer1->OnExecute = [this](TVrPeerThread* AThread) { VrTCPServer1Execute(AThread); };
  VrTCPServer1->SetActive(true);

  OnActivate = [this] { FormActivate(); };
}

int TForm1::ListeningPort() const {
  if (!VrTCPServer1->Active() || VrTCPServer1->Bindings().Count() == 0) return 0;
  return VrTCPServer1->Bindings().Items(0)->Port();
}

void TForm1::FormActivate() {
  if (Application() != nullptr && Application()->Headless() && !FAnnounced) {
    FAnnounced = true;
    AnnounceListening(ListeningPort());
  }
}

void TForm1::VrTCPServer1Execute(TVrPeerThread* AThread) {
  TVrTCPServerConnection& c = *AThread->Connection();
  c.SendLine(kGreeting);
  TVrBoundedLineEnd end;
  const std::optional<std::string> line = ReceiveBoundedLine(c, kMaxRequestLength, RequestTimeOut.load(), end);
  if (!line) {
    // Too long, too late or cut off by the close: nothing was asked.
    c.Disconnect();
    return;
  }
  const int32_t n = DBSimRequestValue(*line);
  Sleep(static_cast<uint32_t>(QueryTime.load()));
  c.SendLine(IntToStr(DBSimAnswer(n)));
  c.Disconnect();
}
