/*
 * Starts the ping application with its one window and returns the run's exit code.
 */
#include "programs/common/VrApplication.h"
#include "programs/icmp-pinger/frmPing.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "icmp-pinger");
  app.SetTitle("icmp-pinger");
  app.CreateForm<TfrmPing>();
  return app.Run();
}
