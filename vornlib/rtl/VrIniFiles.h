#pragma once
// INI files: sections of name=value lines, read and written through at once.

#include <string>

#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// An INI file. Sections and keys compare without regard to case. Every write updates the
/// file at once (creating its folder when needed); reads see the file as last read or
/// written. A file that does not exist reads as empty.
class TIniFile : public TObject {
public:
  explicit TIniFile(std::string AFileName);

  const std::string& FileName() const { return FFileName; }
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
  void Save() const;

  std::string FFileName;
  TStringList FLines;
};

} // namespace vorn
