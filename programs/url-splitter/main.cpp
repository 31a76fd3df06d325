/*
 * Creates the URL demo's window and returns the event loop's exit status.
 */
#include "programs/common/VrApplication.h"
#include "programs/url-splitter/fmDemo.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "url-splitter");
  app.SetTitle("TVrURL Demo");
  app.CreateForm<TfmDemo>();
  return app.Run();
}
