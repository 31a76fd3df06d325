/*
 * Creates the application with the server form and returns Run's result.
 */
#include "programs/common/VrApplication.h"
#include "programs/dbsim-daemon/Form1.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "dbsim-daemon");
  app.SetTitle("Form1");
  app.CreateForm<TForm1>();
  return app.Run();
}
