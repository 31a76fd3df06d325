/*
 * Turns the command line into one TWebDaemonSettings, hands it to the window and runs the event
 * loop, whose result becomes the exit code. The settings must be complete before CreateForm,
 * because the form receives them there. Switches count as given when their option text is not
 * empty.
 */
#include "programs/common/VrApplication.h"
#include "programs/web-daemon/HTTPServerMain.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrStrUtils.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(
      argc, argv, "web-daemon",
      {{"--root", "DIR", "the folder to publish (default: Web next to the program)"},
       {"--cert", "DIR", "the folder of CAcert.pem, WSScert.pem and WSSkey.pem (default: cert next to the program)"},
       {"--ssl-port", "N", "serve over TLS on port N (beside plain HTTP on --port when that is given too)"},
       {"--auth", "", "require the user name and password of the settings file"},
       {"--sessions", "", "manage user sessions"},
       {"--no-log", "", "keep no log"},
       {"--no-keep-alive", "", "close every connection after one request"}});
  app.SetTitle("HTTP Server Demo");
  TWebDaemonSettings settings;
  settings.RootFolder = app.Option("--root", vorn::ProgramFolder() + "Web");
  settings.CertFolder = app.Option("--cert", vorn::ProgramFolder() + "cert");
  settings.SettingsFile = app.ConfigFileName("web-daemon.ini");
  settings.Authentication = !app.Option("--auth").empty();
  settings.Sessions = !app.Option("--sessions").empty();
  // The two "--no-" switches are inverted: leaving one out gives empty text, and so true.
  settings.Log = app.Option("--no-log").empty();
  settings.KeepAlive = app.Option("--no-keep-alive").empty();
  settings.Port = TTfmHTTPServerMain::DefaultPort();
  if (const std::string sslPort = app.Option("--ssl-port"); !sslPort.empty()) {
    // --port is plain HTTP; TLS goes to its own port, beside it or alone.
    if (app.CommandLine().Port) {
      // With --port and "--ssl-port 8443", TLSPort becomes 8443 and Port stays as set above; with
      // --ssl-port alone, SSL is on and Port itself becomes 8443. Text that is no number gives
      // 443.
      settings.TLSPort = vorn::StrToIntDef(sslPort, 443);
    } else {
      settings.SSL = true;
      settings.Port = vorn::StrToIntDef(sslPort, 443);
    }
  }
  app.CreateForm<TTfmHTTPServerMain>(settings);
  return app.Run();
}
