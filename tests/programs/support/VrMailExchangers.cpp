/*
 * Runs several fake mail exchangers in one Python process and hands back the mails they accepted.
 * The constructor writes the script to a temporary folder and tries up to four free ports, the
 * same port number serving every exchanger's address. StartOn launches the script and watches its
 * output file until it reports that it listens. From then on the two sides share nothing but the
 * folder: the script stores numbered files for each address, and Mails and Envelopes read them
 * back in that order.
 */
#include "tests/programs/support/VrMailExchangers.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/VrTestPeer.h"

namespace vorn::test {

namespace {

// One asyncio loop serving every exchanger; "ready" once all of them listen. Accepted mails
// go to DIR/<address>/NNN.eml and NNN.json.
const char* const kScript = R"PY(
import asyncio, json, os, signal, sys
from aiosmtpd.smtp import SMTP

port, out = int(sys.argv[1]), sys.argv[2]

class Keeper:
    def __init__(self, address, refuse):
        self.address, self.refuse, self.n = address, refuse, 0
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse:
            return "550 5.7.1 <%s>: Relaying denied at %s" % (address, self.address)
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        base = os.path.join(out, self.address, "%03d" % self.n)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        return "250 2.0.0 Ok: queued as %03d at %s" % (self.n, self.address)

def greeting_554(address):
    async def serve(reader, writer):
        writer.write(("554 5.3.2 %s takes no mail\r\n" % address).encode())
        while True:
            line = await reader.readline()
            if not line or line.strip().upper() == b"QUIT":
                break
            writer.write(b"503 5.5.1 Bad sequence of commands\r\n")
        writer.close()
    return serve

async def silent(reader, writer):
    while await reader.read(4096):
        pass
    writer.close()

async def main():
    servers = []
    for spec in sys.argv[3:]:
        address, kind = spec.split("=")
        os.makedirs(os.path.join(out, address), exist_ok=True)
        if kind in ("accepts", "refuses"):
            keeper = Keeper(address, kind == "refuses")
            servers.append(await asyncio.get_running_loop().create_server(
                lambda k=keeper, a=address: SMTP(k, hostname="mx-" + a), address, port))
        elif kind == "greets554":
            servers.append(await asyncio.start_server(greeting_554(address), address, port))
        else:
            servers.append(await asyncio.start_server(silent, address, port))
    stop = asyncio.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(s, stop.set)
    print("ready", flush=True)
    await stop.wait()
    for s in servers:
        s.close()

asyncio.run(main())
)PY";

// A file that does not exist yet gives an empty string, so StartOn can poll the output from the
// first moment.
std::string ReadAll(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words must match those the script compares with. "silent" is its else branch, so a misspelt
// kind would turn into a silent exchanger without an error. The switch has no default, which lets
// the compiler warn about an enumerator that is not handled.
const char* KindName(TExchangerKind AKind) {
  switch (AKind) {
  case TExchangerKind::Accepts:
    return "accepts";
  case TExchangerKind::Greets554:
    return "greets554";
  case TExchangerKind::RefusesRecipients:
    return "refuses";
  case TExchangerKind::Silent:
    break;
  }
  return "silent";
}

} // namespace

TTestMailExchangers::TTestMailExchangers(std::vector<TExchanger> AExchangers) {
  // Looks for the module's folder instead of importing it; the path belongs to the distribution's
  // own Python, hence the fixed /usr/bin/python3 in StartOn.
  if (FindProgram("python3").empty() || ::access("/usr/lib/python3/dist-packages/aiosmtpd", F_OK) != 0) {
    FFailure = "aiosmtpd is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(FDir / "exchangers.py", std::ios::trunc) << kScript;
  // The port was free on 127.0.0.1 a moment ago; on another address, or by then, it may not be.
  for (int attempt = 0; attempt < 4 && !FReady; ++attempt) FReady = StartOn(FreePort(), AExchangers);
}

bool TTestMailExchangers::StartOn(int APort, const std::vector<TExchanger>& AExchangers) {
  FPort = APort;
  // The port in the name gives an attempt on another port its own file, apart from the output of
  // the one before.
  const std::string output = FDir / ("exchangers-" + std::to_string(APort) + ".out");
  std::vector<std::string> args{"/usr/bin/python3", FDir / "exchangers.py", std::to_string(APort), FDir.Path()};
  for (const TExchanger& exchanger : AExchangers) args.push_back(exchanger.Address + "=" + KindName(exchanger.Kind));
  if (!FProcess.Start(args, output)) {
    FFailure = FProcess.Failure();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // A script that has exited ends the wait at once instead of using up the 15 seconds.
  while (std::chrono::steady_clock::now() < deadline && FProcess.Running()) {
    if (ReadAll(output).find("ready") != std::string::npos) return true;
    // Not listening yet: look again shortly (the wait as a whole is bounded above).
    poll(nullptr, 0, 10);
  }
  // Reached after a timeout as well as after an early exit, so a script that still runs does not
  // stay behind when the next attempt starts.
  FProcess.Stop();
  FFailure = "the mail exchangers did not start on port " + std::to_string(APort) + ": " + ReadAll(output);
  return false;
}

// Counts up from 001 until a file is missing. With 001.eml and 002.eml present, the stat of
// 003.eml fails and two texts are returned in order of arrival. An address without mails gives an
// empty vector.
std::vector<std::string> TTestMailExchangers::Stored(const std::string& AAddress, const char* AExtension) const {
  std::vector<std::string> stored;
  for (int i = 1;; ++i) {
    char name[32];
    // The same %03d as in the script: a minimum width, so both sides still agree on 1000 and
    // above.
    std::snprintf(name, sizeof name, "/%03d.%s", i, AExtension);
    const std::string file = FDir / (AAddress + name);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) break;
    stored.push_back(ReadAll(file));
  }
  return stored;
}

// The content as the client sent it, before any decoding. The script answers 250 after both files
// are closed, so a mail is here once its sender has that reply.
std::vector<std::string> TTestMailExchangers::Mails(const std::string& AAddress) const {
  return Stored(AAddress, "eml");
}

// JSON texts with mail_from and rcpt_tos, left for the caller to parse. Entry i belongs to entry i
// of Mails, as one counter names both files.
std::vector<std::string> TTestMailExchangers::Envelopes(const std::string& AAddress) const {
  return Stored(AAddress, "json");
}

} // namespace vorn::test
