/*
 * Writes a lighttpd configuration into the daemon's folder and hands the base class the command
 * that runs it. The alias in that configuration and FScriptName both come from BaseName() of the
 * same program, so the path served and the path reported agree.
 */
#include "tests/support/VrTestLighttpd.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace vorn::test {

namespace {

// A value inside a lighttpd configuration string.
std::string Quoted(const std::string& AText) {
  std::string out = "\"";
  for (char c : AText) {
    // An unescaped quote would end the configuration string early: a"b has to be written as
    // "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string BaseName(const std::string& APath) { return APath.substr(APath.rfind('/') + 1); }

} // namespace

// The lambda keeps its own copies of both arguments and calls BaseName() itself, since the base
// class is constructed before FScriptName exists.
TTestLighttpd::TTestLighttpd(const std::string& AProgram, const std::map<std::string, std::string>& AEnvironment)
    : TTestDaemon("lighttpd",
                  [AProgram, AEnvironment](const TTempDir& ADir, int APort) -> std::vector<std::string> {
                    mkdir((ADir / "www").c_str(), 0755);
                    std::ofstream conf(ADir / "lighttpd.conf", std::ios::trunc);
                    conf << "server.document-root = " << Quoted(ADir / "www") << "\n"
                         << "server.bind = \"127.0.0.1\"\n"
                         << "server.port = " << APort << "\n"
                         << "server.name = \"127.0.0.1\"\n"
                         << "server.errorlog = " << Quoted(ADir / "error.log") << "\n"
                         << "server.modules = ( \"mod_alias\", \"mod_setenv\", \"mod_cgi\" )\n"
                         << "alias.url = ( \"/cgi-bin/" << BaseName(AProgram) << "\" => " << Quoted(AProgram) << " )\n"
                         << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = ( \"\" => \"\" ) }\n";
                    if (!AEnvironment.empty()) {
                      conf << "setenv.add-environment = (";
                      const char* sep = " ";
                      for (const auto& [name, value] : AEnvironment) {
                        conf << sep << Quoted(name) << " => " << Quoted(value);
                        sep = ", ";
                      }
                      conf << " )\n";
                    }
                    // Flushes the text, so that the file is complete before lighttpd is started
                    // with it.
                    conf.close();
                    // -D keeps lighttpd in the foreground: the process started is the server
                    // itself.
                    return {"lighttpd", "-D", "-f", ADir / "lighttpd.conf"};
                  }),
      FScriptName("/cgi-bin/" + BaseName(AProgram)) {}

std::string TTestLighttpd::ScriptURL() const { return "http://127.0.0.1:" + std::to_string(Port()) + FScriptName; }

std::string TTestLighttpd::ErrorLog() const {
  std::ifstream in(Dir() / "error.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace vorn::test
