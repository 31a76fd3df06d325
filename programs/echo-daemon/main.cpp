#include <cstdio>
#include <string>

#include "programs/common/VrApplication.h"
#include "programs/echo-daemon/Form1.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(
      argc, argv, "echo-daemon",
      {{"--idle-timeout", "SECONDS", "close a client that sends nothing for that long (default 600; 0: never)"}});
  app.SetTitle("Echo Server Demo");
  int idleSeconds = TForm1::kDefaultIdleTimeOutSeconds;
  if (const std::string idle = app.Option("--idle-timeout"); !idle.empty() && !TForm1::ReadSeconds(idle, idleSeconds)) {
    std::fprintf(stderr, "echo-daemon: --idle-timeout needs a number of seconds from 0 to %d, not \"%s\".\n",
                 TForm1::kMaxSeconds, idle.c_str());
    return 2;
  }
  app.CreateForm<TForm1>(idleSeconds);
  return app.Run();
}
