#pragma once
// INI files: sections of name=value lines, read and written through at once.

#include <functional>
#include <string>

#include "vornlib/rtl/VrStrings.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

/// An entry that the file's line format cannot hold: a line break in a section, key or
/// value, or "=" in a key. Nothing is written.
class EIniFileException : public Exception {
  using Exception::Exception;
};

/// An INI file. Sections and keys compare without regard to case; blanks around keys and
/// values are not part of them. Every write reads the file again, applies the change and
/// saves the file at once (creating its folder when needed), so two objects on one file
/// keep each other's writes; a write that cannot be saved raises EFOpenError (EFCreateError).
/// Reads see the file as last read or written. A file that does not exist reads as empty;
/// one that exists but cannot be read raises EFOpenError. Not thread-safe.
class TIniFile : public TObject {
public:
  explicit TIniFile(std::string AFileName);

  const std::string& FileName() const { return FFileName; }
  /// The permission bits a file gets when a write of this object creates it. -1 (the
  /// default): 0666 less the process's umask. Otherwise exactly these bits, whatever the
  /// umask, set before anything is written to it (a settings file holding a password is
  /// never readable by others, not even for a moment). A file that exists keeps its own.
  int CreateMode() const { return FCreateMode; }
  void SetCreateMode(int AValue) { FCreateMode = AValue; }
  std::string ReadString(const std::string& ASection, const std::string& AIdent, const std::string& ADefault) const;
  void WriteString(const std::string& ASection, const std::string& AIdent, const std::string& AValue);
  int ReadInteger(const std::string& ASection, const std::string& AIdent, int ADefault) const;
  void WriteInteger(const std::string& ASection, const std::string& AIdent, int AValue);
  bool ReadBool(const std::string& ASection, const std::string& AIdent, bool ADefault) const;
  void WriteBool(const std::string& ASection, const std::string& AIdent, bool AValue);
  bool SectionExists(const std::string& ASection) const;
  bool ValueExists(const std::string& ASection, const std::string& AIdent) const;
  /// Fills AStrings with the key names of a section, or with the section names.
  void ReadSection(const std::string& ASection, TStrings& AStrings) const;
  void ReadSections(TStrings& AStrings) const;
  /// Fills AStrings with the name=value lines of a section.
  void ReadSectionValues(const std::string& ASection, TStrings& AStrings) const;
  void EraseSection(const std::string& ASection);
  void DeleteKey(const std::string& ASection, const std::string& AIdent);
  /// Reads the file again from disk.
  void Reload();

private:
  int FindSection(const std::string& ASection) const;
  int FindKey(int ASectionLine, const std::string& AIdent) const;
  int SectionEnd(int ASectionLine) const;
  /// Reloads, lets AEdit change the lines (it returns false when it changed nothing) and
  /// saves; after a failed save the lines are read again from the file.
  void Change(const std::function<bool()>& AEdit);
  void Save() const;

  std::string FFileName;
  int FCreateMode = -1;
  TStringList FLines;
};

} // namespace vorn
