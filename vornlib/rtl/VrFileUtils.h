#pragma once
// Files and folders with "/" as the separator: existence checks, creating folders, the parts
// of a file name, expanding a name, the program's and the user's configuration folders, and
// reading a whole file.

#include <string>
#include <string_view>

#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

constexpr char PathDelim = '/';
bool FileExists(const std::string& AFileName);
bool DirectoryExists(const std::string& ADir);
bool ForceDirectories(const std::string& ADir);
bool DeleteFile(const std::string& AFileName);
std::string ExtractFilePath(std::string_view AFileName);
std::string ExtractFileDir(std::string_view AFileName);
std::string ExtractFileName(std::string_view AFileName);
std::string ExtractFileExt(std::string_view AFileName);
std::string ChangeFileExt(std::string_view AFileName, std::string_view AExt);
std::string IncludeTrailingPathDelimiter(std::string_view ADir);
std::string ExcludeTrailingPathDelimiter(std::string_view ADir);
/// Absolute, with "." and ".." removed; symbolic links are not followed.
std::string ExpandFileName(std::string_view AFileName);
/// Folder of the running program, ending with "/".
std::string ProgramFolder();
/// The user's configuration folder ($XDG_CONFIG_HOME or ~/.config), ending with "/".
std::string UserConfigFolder();

/// The message of EFOpenError for AFileName and the system error AErrno.
std::string FileOpenErrorText(const std::string& AFileName, int AErrno);
/// Reads a whole file into a byte string; raises EFOpenError when it cannot be opened.
std::string ReadFileBytes(const std::string& AFileName);

} // namespace vorn
