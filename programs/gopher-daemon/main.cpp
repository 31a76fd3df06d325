#include <cstdio>
#include <cstring>
#include <string>

#include "programs/common/VrApplication.h"
#include "programs/gopher-daemon/MainForm.h"
#include "vornlib/rtl/VrSysUtils.h"

namespace {

constexpr const char* kUsage =
    "usage: gopher-daemon [--root DIR] [--host NAME] [--port N] [--headless | --screenshot FILE]\n"
    "  --root DIR   the folder to publish (default: gopher-root next to the program)\n"
    "  --host NAME  the host named in menu lines (default: the local host name)\n";

// Reads --root and --host from what the application left of the command line.
bool ParseSettings(int AArgc, char** AArgv, TGopherDaemonSettings& ASettings) {
  ASettings.RootFolder = vorn::ProgramFolder() + "gopher-root";
  for (int i = 1; i < AArgc; ++i) {
    const std::string option = AArgv[i];
    std::string* target = option == "--root" ? &ASettings.RootFolder : option == "--host" ? &ASettings.Host : nullptr;
    if (target == nullptr || i + 1 >= AArgc) return false;
    *target = AArgv[++i];
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "gopher-daemon");
  app.SetTitle("Gopher Server");
  TGopherDaemonSettings settings;
  if (!ParseSettings(argc, argv, settings)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  app.CreateForm<TfrmMain>(settings);
  return app.Run();
}
