/*
 * Starts the news reader's window and runs its event loop; with --settings-screenshot it also
 * opens the settings dialog through the Options action, saves its picture and ends the program.
 */
#include <QTimer>

#include "programs/common/VrApplication.h"
#include "programs/news-browser/Mainform.h"
#include "programs/news-browser/Setup.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(
      argc, argv, "news-browser",
      {{"--settings-screenshot", "FILE", "show the settings dialog filled from the settings, save it as PNG, exit"}});
  app.SetTitle("News Reader");
  TfrmMain* form = app.CreateForm<TfrmMain>();
  if (const std::string shot = app.Option("--settings-screenshot"); form != nullptr && !shot.empty()) {
    // The dialog as the user sees it, run through the window's own Options action.
    form->OnRunSetupDialog = [&app, shot](TfrmNewsSetup& ADialog) {
      ADialog.show();
      vorn::RaiseWindow(&ADialog);
      app.ProcessMessages();
      const bool saved = ADialog.grab().save(vorn::VrToQ(shot), "PNG");
      // The exit status is 0 when the PNG was written and 1 when saving failed.
      app.Terminate(saved ? 0 : 1);
      return vorn::mrCancel;
    };
    // A zero timer fires from the event loop, not during this call.
    QTimer::singleShot(0, form, [form] { form->actOptions->trigger(); });
  }
  return app.Run();
}
