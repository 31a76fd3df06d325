#include "programs/async-mailer/formMain.h"
#include "programs/common/VrApplication.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "async-mailer");
  app.SetTitle("Vorn Threaded SMTP Client");
  app.CreateForm<TformMain>(app.ConfigFileName("async-mailer.ini"));
  return app.Run();
}
