/*
 * Shared helpers for server windows: they choose the port to listen on, name the host for a local
 * URL, and read back and announce the port in use.
 */
#include "programs/common/VrServerForm.h"

#include <string>

#include "programs/common/VrConsole.h"
#include "programs/common/VrProgramContext.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/server/VrTCPServer.h"

namespace vorn {

TVrServerForm::TVrServerForm(int ADesignedPort, QWidget* AParent) : TVrForm(AParent), FDesignedPort(ADesignedPort) {}

int TVrServerForm::ServerPort(int AFormPort) {
  const IVrProgramContext* program = ProgramContext();
  return program != nullptr ? program->Port(AFormPort) : AFormPort;
}

std::string TVrServerForm::ListeningText(int APort) { return "Listening on port " + std::to_string(APort); }

std::string TVrServerForm::LocalURLHost(const std::string& ABindingIP) {
  if (ABindingIP.empty() || ABindingIP == "0.0.0.0") return "127.0.0.1";
  if (ABindingIP == "::") return "[::1]";
  // Brackets come off first, so "::5" and "[::5]" take the same path and neither ends up bracketed
  // twice.
  return TVrStack::UrlHost(TVrStack::Unbracketed(ABindingIP));
}

int TVrServerForm::ListeningPortOf(TVrTCPServer& AServer) {
  // Items(0) needs a binding to exist, so an empty list is answered with 0 as well.
  if (!AServer.Active() || AServer.Bindings().Count() == 0) return 0;
  return AServer.Bindings().Items(0)->Port();
}

void TVrServerForm::AnnounceListening(int APort) {
  const IVrProgramContext* program = ProgramContext();
  if (program != nullptr && program->Headless()) VrWriteStdoutLine(ListeningText(APort));
}

} // namespace vorn
