#pragma once
// String lists: ordered byte-string lines with an optional object each, name=value access,
// sorting with a duplicates rule, and Text joined with CR LF.

#include <functional>
#include <string>
#include <vector>

#include "vornlib/rtl/VrClasses.h"

namespace vorn {

class TStream;

enum class TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

/// The abstract list. Names compare through CompareStrings, which ignores case unless a
/// subclass says otherwise. Objects attached to lines are not owned unless a subclass owns them.
class TStrings : public TPersistent {
public:
  TStrings() = default;

  virtual int Count() const = 0;
  virtual std::string Get(int AIndex) const = 0;
  virtual void Put(int AIndex, const std::string& AText);
  virtual TObject* GetObject(int AIndex) const;
  virtual void PutObject(int AIndex, TObject* AObject);
  virtual void Clear() = 0;
  virtual void Delete(int AIndex) = 0;
  virtual void Insert(int AIndex, const std::string& AText) = 0;
  virtual void InsertObject(int AIndex, const std::string& AText, TObject* AObject);

  std::string Strings(int AIndex) const { return Get(AIndex); }
  std::string operator[](int AIndex) const { return Get(AIndex); }
  TObject* Objects(int AIndex) const { return GetObject(AIndex); }

  /// Appends a line (a sorted list inserts it in order) and returns its index.
  virtual int Add(const std::string& AText);
  /// Add with an object. A sorted list that ignores a duplicate returns the existing line's
  /// index and leaves that line's object alone: AObject then stays the caller's.
  virtual int AddObject(const std::string& AText, TObject* AObject);
  void Append(const std::string& AText) { Add(AText); }
  /// Adds every line with its object. Object pointers are copied, not the objects: a list
  /// that owns its objects must not receive objects that another owner frees.
  void AddStrings(const TStrings& AStrings);
  /// Moves a line with its object; ANewIndex counts in the list without the moved line.
  virtual void Move(int ACurIndex, int ANewIndex);
  virtual void Exchange(int AIndex1, int AIndex2);

  virtual int IndexOf(const std::string& AText) const;
  int IndexOfName(const std::string& AName) const;
  int IndexOfObject(const TObject* AObject) const;

  /// name=value access: Names(i) is the text before the first separator of line i ("" when
  /// it has none); Values(name) the text after it on the first line of that name.
  std::string Names(int AIndex) const;
  std::string Values(const std::string& AName) const;
  /// Sets the value of the first line of that name, appends "name=value" when there is none,
  /// and deletes the line when AValue is empty.
  void SetValue(const std::string& AName, const std::string& AValue);
  std::string ValueFromIndex(int AIndex) const;
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char ASeparator) { FNameValueSeparator = ASeparator; }

  /// Every line followed by LineBreak (CR LF by default).
  std::string Text() const;
  /// Replaces the lines with those of AText, split at CR LF, LF or CR; a final line break
  /// adds no empty line.
  virtual void SetText(const std::string& AText);
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const std::string& ALineBreak) { FLineBreak = ALineBreak; }
  /// Lines joined by ",", quoted with '"' when they hold blanks, commas or quotes.
  std::string CommaText() const;
  void SetCommaText(const std::string& AText);
  std::string DelimitedText(char ADelimiter, char AQuoteChar = '"') const;
  void SetDelimitedText(const std::string& AText, char ADelimiter, char AQuoteChar = '"',
                        bool AStrictDelimiter = false);

  void LoadFromFile(const std::string& AFileName);
  void SaveToFile(const std::string& AFileName) const;
  void LoadFromStream(TStream& AStream);
  void SaveToStream(TStream& AStream) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  bool Equals(const TStrings& AOther) const;
  std::vector<std::string> ToVector() const;

  void Assign(const TPersistent* ASource) override;

  /// Compares two lines or names; ignores ASCII case by default.
  virtual int CompareStrings(const std::string& A, const std::string& B) const;

protected:
  virtual void SetUpdateState(bool /*AUpdating*/) {}
  [[noreturn]] void Error(const std::string& AMessage, int AIndex) const;

private:
  char FNameValueSeparator = '=';
  std::string FLineBreak = "\r\n";
  int FUpdateCount = 0;
};

/// The concrete list: optionally sorted (with a duplicates rule), case-insensitive unless
/// CaseSensitive, with change events and optional ownership of the attached objects.
class TStringList : public TStrings {
public:
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FList.size()); }
  std::string Get(int AIndex) const override;
  void Put(int AIndex, const std::string& AText) override;
  TObject* GetObject(int AIndex) const override;
  void PutObject(int AIndex, TObject* AObject) override;
  void Clear() override;
  void Delete(int AIndex) override;
  void Insert(int AIndex, const std::string& AText) override;
  void InsertObject(int AIndex, const std::string& AText, TObject* AObject) override;
  int Add(const std::string& AText) override;
  int AddObject(const std::string& AText, TObject* AObject) override;
  void Move(int ACurIndex, int ANewIndex) override;
  void Exchange(int AIndex1, int AIndex2) override;
  int IndexOf(const std::string& AText) const override;
  void SetText(const std::string& AText) override;

  /// Binary search of a sorted list (linear in an unsorted one): true when found; AIndex
  /// receives the position found or the position to insert at.
  bool Find(const std::string& AText, int& AIndex) const;
  virtual void Sort();
  void CustomSort(const std::function<int(const TStringList&, int, int)>& ACompare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool AValue);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  int CompareStrings(const std::string& A, const std::string& B) const override;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

protected:
  void SetUpdateState(bool AUpdating) override;
  virtual void Changed();
  virtual void Changing();

private:
  struct TItem {
    std::string Text;
    TObject* Object = nullptr;
  };
  void InsertItem(int AIndex, const std::string& AText, TObject* AObject);
  void CheckIndex(int AIndex) const;

  std::vector<TItem> FList;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

} // namespace vorn
