/*
 * Creates the application with the mail window and returns Run's result.
 */
#include "programs/common/VrApplication.h"
#include "programs/direct-mailer/frmMain.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "direct-mailer");
  app.SetTitle("VORN - SMTP Relay Demo");
  app.CreateForm<TfrmMain>();
  return app.Run();
}
