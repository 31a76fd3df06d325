/*
 * Turns two command-line options into the settings of the server window and runs it. The settings
 * must be complete before CreateForm, because the form's constructor already publishes the folder
 * they name.
 */
#include "programs/common/VrApplication.h"
#include "programs/gopher-daemon/MainForm.h"
#include "vornlib/rtl/VrFileUtils.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "gopher-daemon",
                           {{"--root", "DIR", "the folder to publish (default: gopher-root next to the program)"},
                            {"--host", "NAME", "the host named in menu lines (default: the local host name)"}});
  app.SetTitle("Gopher Server");
  app.CreateForm<TfrmMain>(
      TGopherDaemonSettings{app.Option("--root", vorn::ProgramFolder() + "gopher-root"), app.Option("--host")});
  return app.Run();
}
