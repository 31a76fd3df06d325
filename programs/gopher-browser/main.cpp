/*
 * Starts the Gopher client application with its one window and returns the run's exit code.
 */
#include "programs/common/VrApplication.h"
#include "programs/gopher-browser/GopherForm.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "gopher-browser");
  app.SetTitle("Gopher Client");
  app.CreateForm<TfrmGopher>();
  return app.Run();
}
