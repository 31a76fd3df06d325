/*
 * Creates the application, gives it its form and returns Run's result as exit code.
 */
#include "programs/common/VrApplication.h"
#include "programs/datestamp-calc/Form1.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "datestamp-calc");
  app.SetTitle("TVrDateTime Calculator");
  app.CreateForm<TForm1>();
  return app.Run();
}
