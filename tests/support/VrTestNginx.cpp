/*
 * Writes an nginx configuration that keeps its files in the daemon's own folder, returns the
 * command that runs it, and lets tests put files into the folder served.
 */
#include "tests/support/VrTestNginx.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

namespace vorn::test {

TTestNginx::TTestNginx()
    : TTestDaemon("nginx", [](const TTempDir& ADir, int APort) -> std::vector<std::string> {
        // Started as root, nginx serves through workers that run as nobody: the folders on
        // the way to the files must be open to them.
        chmod(ADir.Path().c_str(), 0755);
        mkdir((ADir / "www").c_str(), 0755);
        std::ofstream conf(ADir / "nginx.conf", std::ios::trunc);
        // With "daemon off" nginx stays in the foreground, so the process started is the master
        // itself.
        conf << "daemon off;\n"
             << "worker_processes 1;\n"
             << "pid " << (ADir / "nginx.pid") << ";\n"
             << "error_log " << (ADir / "error.log") << " warn;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n"
             << "  access_log off;\n"
             << "  sendfile on; tcp_nopush on; keepalive_requests 100000;\n"
             << "  types { text/html html; application/octet-stream bin; }\n";
        // Points the temporary folders into the private one as well, for example proxy_temp_path
        // to its "proxy" subfolder, in place of nginx's built-in locations.
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
          conf << "  " << temp << "_temp_path " << (ADir / temp) << ";\n";
        conf << "  server { listen 127.0.0.1:" << APort << "; root " << (ADir / "www") << "; }\n"
             << "}\n";
        conf.close();
        // -e names the log for messages written before the configuration has been read.
        return {"nginx", "-p", ADir.Path(), "-c", ADir / "nginx.conf", "-e", ADir / "error.log"};
      }) {}

void TTestNginx::Publish(const std::string& ARelativePath, const std::string& AContent) const {
  const std::string path = Root() + "/" + ARelativePath;
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the chmod. Subfolders in ARelativePath must exist already, as opening a file creates none.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << AContent;
  chmod(path.c_str(), 0644);
}

} // namespace vorn::test
