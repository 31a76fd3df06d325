#pragma once
// lighttpd as the web server in front of a CGI program: on a free port of 127.0.0.1, with
// mod_cgi running one program at /cgi-bin/NAME and mod_setenv handing it the settings the test
// gives, as a child process of the test that is stopped with it.

#include <map>
#include <string>

#include "tests/support/VrTestDaemon.h"

namespace vorn::test {

/// lighttpd serving AProgram as the CGI program at ScriptName(). Its server name is
/// 127.0.0.1, so that SERVER_NAME does not follow the client's Host header. Check Ready()
/// (and Missing()) before use.
class TTestLighttpd : public TTestDaemon {
public:
  /// AEnvironment: variables added to every CGI request's environment.
  TTestLighttpd(const std::string& AProgram, const std::map<std::string, std::string>& AEnvironment = {});
  /// "/cgi-bin/" and the program's file name.
  const std::string& ScriptName() const { return FScriptName; }
  /// "http://127.0.0.1:PORT" and the script's path.
  std::string ScriptURL() const;
  /// What lighttpd wrote to its error log (and what the CGI program wrote to its standard error).
  std::string ErrorLog() const;

private:
  std::string FScriptName;
};

} // namespace vorn::test
