/*
 * Creates the titled application and its echo test form, then returns Run's result.
 */
#include "programs/common/VrApplication.h"
#include "programs/echo-probe/formEchoTest.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "echo-probe");
  app.SetTitle("Echo Test");
  app.CreateForm<TformEchoTest>();
  return app.Run();
}
