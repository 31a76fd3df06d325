/*
 * Answers questions about paths and does small file jobs on POSIX calls. The Extract functions,
 * ChangeFileExt and the delimiter helpers work on the text alone and never touch the disk, while
 * the existence checks, ForceDirectories and ReadFileBytes ask the system. Most failures come back
 * as false or a fallback folder; ReadFileBytes throws instead.
 */
#include "vornlib/rtl/VrFileUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorn {

bool FileExists(const std::string& AFileName) {
  struct stat st;
  // stat follows symbolic links, so a link to nothing counts as missing; anything that is not a
  // directory counts as a file.
  return ::stat(AFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& ADir) {
  struct stat st;
  return ::stat(ADir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& ADir) {
  std::string dir = ExcludeTrailingPathDelimiter(ADir);
  if (dir.empty() || DirectoryExists(dir)) return !dir.empty() || ADir == "/";
  // Creates the parents first: for "/a/b/c" the call recurses with "/a/b". A single relative name
  // has an empty parent, which ends the recursion.
  std::string parent = ExtractFileDir(dir);
  if (!parent.empty() && parent != dir && !ForceDirectories(parent)) return false;
  // Another process may create the folder after the check above; that counts as success, but a
  // plain file of that name does not.
  return ::mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(dir));
}

bool DeleteFile(const std::string& AFileName) { return ::unlink(AFileName.c_str()) == 0; }

std::string ExtractFilePath(std::string_view AFileName) {
  size_t p = AFileName.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(AFileName.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view AFileName) {
  size_t p = AFileName.rfind(PathDelim);
  if (p == std::string_view::npos) return {};
  // Keeps the root, so "/etc" gives "/" rather than an empty string.
  if (p == 0) return "/";
  return std::string(AFileName.substr(0, p));
}

std::string ExtractFileName(std::string_view AFileName) {
  size_t p = AFileName.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? AFileName : AFileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view AFileName) {
  size_t slash = AFileName.rfind(PathDelim);
  size_t dot = AFileName.rfind('.');
  // A dot before the last slash belongs to a folder: "/conf.d/hosts" has no extension. Otherwise
  // the result includes the dot.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(AFileName.substr(dot));
}

std::string ChangeFileExt(std::string_view AFileName, std::string_view AExt) {
  std::string ext = ExtractFileExt(AFileName);
  // AExt must bring its own dot: "a.tar.gz" with ".zip" gives "a.tar.zip".
  return std::string(AFileName.substr(0, AFileName.size() - ext.size())) + std::string(AExt);
}

std::string IncludeTrailingPathDelimiter(std::string_view ADir) {
  std::string s(ADir);
  if (s.empty() || s.back() != PathDelim) s += PathDelim;
  return s;
}

std::string ExcludeTrailingPathDelimiter(std::string_view ADir) {
  std::string s(ADir);
  while (s.size() > 1 && s.back() == PathDelim) s.pop_back();
  return s;
}

std::string ExpandFileName(std::string_view AFileName) {
  std::string path(AFileName);
  if (path.empty() || path[0] != PathDelim) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) path = IncludeTrailingPathDelimiter(buf) + path;
  }
  std::vector<std::string> parts;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, PathDelim)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove and ".." is dropped. "/a/./b/../c/" becomes
      // "/a/c/", with the closing slash restored below.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  if (out.empty()) out = "/";
  if (path.size() > 1 && path.back() == PathDelim && out != "/") out += "/";
  return out;
}

std::string ProgramFolder() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  buf[n] = 0;
  return ExtractFilePath(buf);
}

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME.
  if (xdg && *xdg == '/') return IncludeTrailingPathDelimiter(xdg);
  const char* home = std::getenv("HOME");
  return IncludeTrailingPathDelimiter(std::string(home && *home ? home : "/tmp") + "/.config");
}

std::string ReadFileBytes(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) throw EFOpenError(FileOpenErrorText(AFileName, errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string FileOpenErrorText(const std::string& AFileName, int AErrno) {
  return "Cannot open file \"" + AFileName + "\". " + std::strerror(AErrno);
}

} // namespace vorn
