/*
 * Creates the one-connection server's window and returns the event loop's exit status.
 */
#include "programs/common/VrApplication.h"
#include "programs/single-accept/frmMain.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "single-accept");
  app.SetTitle("Simple Server");
  app.CreateForm<TfrmMain>();
  return app.Run();
}
