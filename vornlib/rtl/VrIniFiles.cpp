#include "vornlib/rtl/VrIniFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStreams.h"

namespace vorn {

namespace {
// The size test comes first because front() and back() must not be called on an empty string.
bool IsSectionLine(const std::string& ALine) {
  std::string t = Trim(ALine);
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}
// Call it only for a line that passed IsSectionLine, since the brackets are cut off unchecked. "[
// Main ]" gives "Main".
std::string SectionName(const std::string& ALine) {
  std::string t = Trim(ALine);
  return Trim(t.substr(1, t.size() - 2));
}
// Blank lines count as comments, which also keeps t[0] off an empty string.
bool IsComment(const std::string& ALine) {
  std::string t = TrimLeft(ALine);
  return t.empty() || t[0] == ';' || t[0] == '#';
}
bool HasLineBreak(const std::string& AText) { return AText.find_first_of("\r\n") != std::string::npos; }

// A line break would let a value (often typed by a user) add keys or sections of its own.
void CheckEntry(const std::string& ASection, const std::string& AIdent, const std::string& AValue) {
  // Lookups split a line at its first "=", so key "a=b" with value "1" would come back as key "a"
  // with value "b=1". An "=" inside the value does no harm.
  if (HasLineBreak(ASection) || HasLineBreak(AIdent) || HasLineBreak(AValue) || AIdent.find('=') != std::string::npos)
    throw EIniFileException("Cannot write [" + ASection + "] " + AIdent +
                            ": an INI entry must not hold a line break, nor a key an \"=\"");
}
} // namespace

TIniFile::TIniFile(std::string AFileName) : FFileName(std::move(AFileName)) {
  FLines.SetLineBreak("\n"); // files of this platform; CR LF files still read fine
  Reload();
}

void TIniFile::Reload() {
  FLines.Clear();
  if (FileExists(FFileName)) FLines.SetText(ReadFileBytes(FFileName));
}

int TIniFile::FindSection(const std::string& ASection) const {
  // When a section name occurs twice, the first one wins and keys under the second are not found.
  for (int i = 0; i < FLines.Count(); ++i)
    if (IsSectionLine(FLines[i]) && SameText(SectionName(FLines[i]), ASection)) return i;
  return -1;
}

int TIniFile::SectionEnd(int ASectionLine) const {
  int i = ASectionLine + 1;
  while (i < FLines.Count() && !IsSectionLine(FLines[i])) ++i;
  // Keep blank lines that separate sections after the last key.
  while (i > ASectionLine + 1 && Trim(FLines[i - 1]).empty()) --i;
  return i;
}

int TIniFile::FindKey(int ASectionLine, const std::string& AIdent) const {
  // Accepts the -1 of FindSection, so callers can chain the two calls without a check between
  // them.
  if (ASectionLine < 0) return -1;
  for (int i = ASectionLine + 1; i < FLines.Count() && !IsSectionLine(FLines[i]); ++i) {
    const std::string line = FLines[i];
    if (IsComment(line)) continue;
    size_t p = line.find('=');
    if (p != std::string::npos && SameText(Trim(line.substr(0, p)), AIdent)) return i;
  }
  return -1;
}

std::string TIniFile::ReadString(const std::string& ASection, const std::string& AIdent,
                                 const std::string& ADefault) const {
  int k = FindKey(FindSection(ASection), AIdent);
  if (k < 0) return ADefault;
  std::string line = FLines[k];
  // FindKey returns only lines that hold "=", so the find succeeds. "path = a=b" gives "a=b".
  return Trim(line.substr(line.find('=') + 1));
}

void TIniFile::WriteString(const std::string& ASection, const std::string& AIdent, const std::string& AValue) {
  CheckEntry(ASection, AIdent, AValue);
  Change([&] {
    // The search belongs inside the edit because Change has just reloaded the lines.
    int s = FindSection(ASection);
    std::string line = AIdent + "=" + AValue;
    if (s < 0) {
      // Sets a new section apart with one blank line, unless the file is empty or already ends in
      // one.
      if (FLines.Count() > 0 && !Trim(FLines[FLines.Count() - 1]).empty()) FLines.Add("");
      FLines.Add("[" + ASection + "]");
      FLines.Add(line);
    } else {
      int k = FindKey(s, AIdent);
      if (k >= 0) {
        // The key keeps its spelling and layout in the file; only the value changes.
        const std::string old = FLines[k];
        // "Size = 5" written with 7 becomes "Size =7": blanks before the "=" stay, those after it
        // go.
        FLines.Put(k, old.substr(0, old.find('=')) + "=" + AValue);
      } else {
        FLines.Insert(SectionEnd(s), line);
      }
    }
    return true;
  });
}

int TIniFile::ReadInteger(const std::string& ASection, const std::string& AIdent, int ADefault) const {
  return StrToIntDef(ReadString(ASection, AIdent, ""), ADefault);
}

void TIniFile::WriteInteger(const std::string& ASection, const std::string& AIdent, int AValue) {
  WriteString(ASection, AIdent, IntToStr(AValue));
}

bool TIniFile::ReadBool(const std::string& ASection, const std::string& AIdent, bool ADefault) const {
  // A text such as "yes" is no integer and gives ADefault; any integer but 0 is true.
  return ReadInteger(ASection, AIdent, ADefault ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string& ASection, const std::string& AIdent, bool AValue) {
  WriteString(ASection, AIdent, AValue ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& ASection) const { return FindSection(ASection) >= 0; }

bool TIniFile::ValueExists(const std::string& ASection, const std::string& AIdent) const {
  return FindKey(FindSection(ASection), AIdent) >= 0;
}

void TIniFile::ReadSection(const std::string& ASection, TStrings& AStrings) const {
  AStrings.Clear();
  int s = FindSection(ASection);
  if (s < 0) return;
  for (int i = s + 1; i < FLines.Count() && !IsSectionLine(FLines[i]); ++i) {
    const std::string line = FLines[i];
    size_t p = line.find('=');
    if (!IsComment(line) && p != std::string::npos) AStrings.Add(Trim(line.substr(0, p)));
  }
}

void TIniFile::ReadSections(TStrings& AStrings) const {
  AStrings.Clear();
  for (int i = 0; i < FLines.Count(); ++i)
    if (IsSectionLine(FLines[i])) AStrings.Add(SectionName(FLines[i]));
}

void TIniFile::ReadSectionValues(const std::string& ASection, TStrings& AStrings) const {
  AStrings.Clear();
  int s = FindSection(ASection);
  if (s < 0) return;
  for (int i = s + 1; i < FLines.Count() && !IsSectionLine(FLines[i]); ++i) {
    const std::string line = FLines[i];
    size_t p = line.find('=');
    if (!IsComment(line) && p != std::string::npos)
      AStrings.Add(Trim(line.substr(0, p)) + "=" + Trim(line.substr(p + 1)));
  }
}

void TIniFile::EraseSection(const std::string& ASection) {
  Change([&] {
    int s = FindSection(ASection);
    if (s < 0) return false;
    // Does not use SectionEnd, so the blank lines before the next header go with the section.
    int e = s + 1;
    while (e < FLines.Count() && !IsSectionLine(FLines[e])) ++e;
    // Deletes from the bottom up, so the numbers of the lines still to be deleted do not shift.
    for (int i = e - 1; i >= s; --i) FLines.Delete(i);
    return true;
  });
}

void TIniFile::DeleteKey(const std::string& ASection, const std::string& AIdent) {
  Change([&] {
    int k = FindKey(FindSection(ASection), AIdent);
    // Returning false spares the file a rewrite when there is nothing to delete.
    if (k < 0) return false;
    FLines.Delete(k);
    return true;
  });
}

void TIniFile::Change(const std::function<bool()>& AEdit) {
  Reload(); // another object may have written the file since we read it
  if (!AEdit()) return;
  try {
    Save();
  } catch (...) {
    // Keep showing what the file holds, not the change that did not reach it.
    try {
      Reload();
    } catch (...) {
      FLines.Clear();
    }
    // The inner handler has ended by now, so this passes on the error of Save, not that of the
    // second Reload.
    throw;
  }
}

void TIniFile::Save() const {
  std::string dir = ExtractFileDir(FFileName);
  if (!dir.empty()) ForceDirectories(dir);
  if (FCreateMode >= 0) {
    // Made empty with its bits first, so that the lines go into a file that already has them.
    // The umask may only take bits away from what open asks, never add: fchmod sets the rest.
    const mode_t mode = static_cast<mode_t>(FCreateMode) & 07777;
    const int fd = ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      const bool set = ::fchmod(fd, mode) == 0;
      const int error = errno;
      ::close(fd);
      if (!set) {
        ::unlink(FFileName.c_str());
        throw EFCreateError("Cannot create file \"" + FFileName + "\". " + std::strerror(error));
      }
    } else if (errno != EEXIST) {
      throw EFCreateError("Cannot create file \"" + FFileName + "\". " + std::strerror(errno));
    }
  }
  FLines.SaveToFile(FFileName);
}

} // namespace vorn
