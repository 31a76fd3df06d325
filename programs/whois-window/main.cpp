/*
 * Starts the application with the whois form and returns Run's result.
 */
#include "programs/common/VrApplication.h"
#include "programs/whois-window/frmMain.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "whois-window");
  app.SetTitle("Whois GUI Demo");
  app.CreateForm<TfrmMain>();
  return app.Run();
}
