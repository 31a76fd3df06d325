#pragma once
// An ordered list of header lines ("Name: value"), as mail, Gopher+ and HTTP keep them.
// A line that begins with a space or a tab continues the header line above it.

#include <cstdint>
#include <memory>
#include <string>

#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// A string list of header lines with lookup by name, unfolding of continuation lines on
/// read and folding of long lines on write. Unsorted; duplicate lines are kept. The list
/// owns its lines. Never throws except for indexes outside the list (EStringListError from
/// the string list operations).
class TVrHeaderList : public TStringList {
public:
  TVrHeaderList();

  /// Written between name and value by SetHeader; its right-trimmed form is what name
  /// lookup searches for. Default ": ".
  const std::string& Separator() const { return FSeparator; }
  void SetSeparator(const std::string& AValue) { FSeparator = AValue; }
  /// When false (the default), NameAt returns names upper-cased. Lookup ignores case always.
  bool MatchCase() const { return FMatchCase; }
  void SetMatchCase(bool AValue) { FMatchCase = AValue; }
  /// When true (the default), ValueAt appends the continuation lines below the header line.
  bool JoinFoldedLines() const { return FJoinFoldedLines; }
  void SetJoinFoldedLines(bool AValue) { FJoinFoldedLines = AValue; }
  /// When true (the default), SetHeader folds the new line to FoldWidth columns and removes
  /// the old value's continuation lines first.
  bool FoldLongLines() const { return FFoldLongLines; }
  void SetFoldLongLines(bool AValue) { FFoldLongLines = AValue; }
  int32_t FoldWidth() const { return FFoldWidth; }
  void SetFoldWidth(int32_t AValue) { FFoldWidth = AValue; }

  /// The header name of line AIndex (text before the separator), upper-cased unless
  /// MatchCase; empty for a line without separator.
  std::string NameAt(int AIndex) const;
  /// The value of the header on line AIndex, joined with its continuation lines when
  /// JoinFoldedLines; empty for an index outside the list.
  std::string ValueAt(int AIndex) const;
  /// Index of the first line whose name equals AName ignoring case, or -1.
  int FindHeader(const std::string& AName) const;
  /// The value of the first header of that name; empty when there is none.
  std::string GetHeader(const std::string& AName) const;
  /// Sets or replaces the first header of that name (appending it when missing); an empty
  /// AValue removes it. Line breaks inside AValue never start a header line of their own:
  /// each becomes a fold (CR LF and a space) unless a space or tab already follows it.
  void SetHeader(const std::string& AName, const std::string& AValue);
  /// Appends to AList the value of every header of that name, in line order. Does nothing
  /// when AList is null.
  void CollectValues(const std::string& AName, TStrings* AList) const;

  /// AText cut into folded lines of at most FoldWidth columns where a break is possible;
  /// the caller owns the result.
  std::unique_ptr<TStringList> FoldText(const std::string& AText) const;
  /// Replaces line AIndex by the folded lines of AText.
  void ReplaceWithFolded(const std::string& AText, int AIndex);
  /// Deletes the non-empty lines beginning with a space or tab directly below line AIndex.
  void RemoveContinuationLines(int AIndex);

private:
  bool IsContinuation(int AIndex) const;

  std::string FSeparator = ": ";
  bool FMatchCase = false;
  bool FJoinFoldedLines = true;
  bool FFoldLongLines = true;
  int32_t FFoldWidth = 78;
};

} // namespace vorn
