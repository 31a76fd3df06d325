/*
 * Runs the demo form as a program; --fail-on-activate as the first argument selects the failing
 * start.
 */
#include <cstring>

#include "programs/common/VrApplication.h"
#include "tests/programs/common/demo/DemoForm.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "vorn-demo");
  app.SetTitle("Demo Program");
  bool fail = argc > 1 && std::strcmp(argv[1], "--fail-on-activate") == 0;
  app.CreateForm<TformDemo>(fail);
  return app.Run();
}
