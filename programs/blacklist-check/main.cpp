/*
 * Creates the application and its form, then runs it.
 */
#include "programs/blacklist-check/Form1.h"
#include "programs/common/VrApplication.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "blacklist-check");
  app.CreateForm<TForm1>();
  return app.Run();
}
