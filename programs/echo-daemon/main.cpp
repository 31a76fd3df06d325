/*
 * Creates the titled application and its echo server form, then returns Run's result.
 */
#include "programs/common/VrApplication.h"
#include "programs/echo-daemon/Form1.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "echo-daemon");
  app.SetTitle("Echo Server Demo");
  app.CreateForm<TForm1>();
  return app.Run();
}
