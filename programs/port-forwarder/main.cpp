#include <cstdio>
#include <string>

#include "programs/common/VrApplication.h"
#include "programs/port-forwarder/Form1.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace {

constexpr const char* kUsage =
    "usage: port-forwarder [--bind ADDRESS] [--port N] [--mapped-host HOST] [--mapped-port N]\n"
    "                      [--idle-timeout SECONDS] [--headless | --screenshot FILE]\n"
    "  --bind ADDRESS     the local address to listen on (default 127.0.0.1)\n"
    "  --mapped-host HOST the web server relayed to (default example.com)\n"
    "  --mapped-port N    its port (default 80)\n"
    "  --idle-timeout SECONDS\n"
    "                     end a relay that moved nothing for that long (default 600; 0: never)\n";

// A count of seconds in decimal digits, from 0 to what fits in milliseconds.
bool ReadSeconds(const std::string& AText, int& AValue) {
  constexpr int kMaxSeconds = 2147483;
  if (AText.empty() || AText.size() > 7 || AText.find_first_not_of("0123456789") != std::string::npos) return false;
  const int seconds = std::stoi(AText);
  if (seconds > kMaxSeconds) return false;
  AValue = seconds;
  return true;
}

// Reads the relay's options from what the application left of the command line.
bool ParseSettings(int AArgc, char** AArgv, TPortForwarderSettings& ASettings) {
  for (int i = 1; i < AArgc; ++i) {
    const std::string option = AArgv[i];
    if (i + 1 >= AArgc) return false;
    const std::string value = AArgv[++i];
    if (option == "--bind") ASettings.BindIP = value;
    else if (option == "--mapped-host") ASettings.MappedHost = value;
    else if (option == "--idle-timeout") {
      if (!ReadSeconds(value, ASettings.IdleTimeOutSeconds)) return false;
    } else if (option != "--mapped-port" || !vorn::TryStrToInt(value, ASettings.MappedPort)) return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "port-forwarder");
  app.SetTitle("Proxy Demo");
  TPortForwarderSettings settings;
  // A usage error ends with status 2 before a window or relay exists.
  if (!ParseSettings(argc, argv, settings)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  app.CreateForm<TForm1>(settings);
  return app.Run();
}
