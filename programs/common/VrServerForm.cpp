#include "programs/common/VrServerForm.h"

#include <string>

#include "programs/common/VrConsole.h"
#include "programs/common/VrProgramContext.h"
#include "vornlib/server/VrTCPServer.h"

namespace vorn {

TVrServerForm::TVrServerForm(int ADesignedPort, QWidget* AParent) : TVrForm(AParent), FDesignedPort(ADesignedPort) {}

int TVrServerForm::ServerPort(int AFormPort) {
  const IVrProgramContext* program = ProgramContext();
  return program != nullptr ? program->Port(AFormPort) : AFormPort;
}

std::string TVrServerForm::ListeningText(int APort) { return "Listening on port " + std::to_string(APort); }

int TVrServerForm::ListeningPortOf(TVrTCPServer& AServer) {
  if (!AServer.Active() || AServer.Bindings().Count() == 0) return 0;
  return AServer.Bindings().Items(0)->Port();
}

void TVrServerForm::AnnounceListening(int APort) {
  const IVrProgramContext* program = ProgramContext();
  if (program != nullptr && program->Headless()) VrWriteStdoutLine(ListeningText(APort));
}

} // namespace vorn
