/*
 * Implements a list of text lines in two layers. TStrings builds searching, name=value access,
 * text splitting and stream loading on virtual calls such as Count, Get, Add and Clear, so a
 * subclass mainly supplies the storage. TStringList keeps a vector of text and object pairs, and
 * both its sorted and unsorted inserts end in InsertItem. Changes to that vector are bracketed by
 * Changing and Changed, which stay silent while BeginUpdate has raised the update count; the
 * outermost BeginUpdate and EndUpdate then raise one event each.
 */
#include "vornlib/rtl/VrStrings.h"

#include <algorithm>

#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

// --- TStrings ---

void TStrings::Error(const std::string& AMessage, int AIndex) const {
  throw EStringListError(AIndex >= 0 ? AMessage + " (" + std::to_string(AIndex) + ")" : AMessage);
}

// Replaces a line by deleting and reinserting it, so the object is fetched first and attached
// again afterwards. TStringList overrides this with an in-place assignment, since its Delete frees
// an owned object.
void TStrings::Put(int AIndex, const std::string& AText) {
  TObject* obj = GetObject(AIndex);
  Delete(AIndex);
  InsertObject(AIndex, AText, obj);
}

TObject* TStrings::GetObject(int /*AIndex*/) const { return nullptr; }
void TStrings::PutObject(int /*AIndex*/, TObject* /*AObject*/) {}

// Calls Insert, so a subclass whose Insert forwards to InsertObject, as TStringList's does, must
// override this method too, or the two would call each other without end.
void TStrings::InsertObject(int AIndex, const std::string& AText, TObject* AObject) {
  Insert(AIndex, AText);
  PutObject(AIndex, AObject);
}

int TStrings::Add(const std::string& AText) {
  int index = Count();
  Insert(index, AText);
  return index;
}

int TStrings::AddObject(const std::string& AText, TObject* AObject) {
  int index = Add(AText);
  if (index >= 0) PutObject(index, AObject);
  return index;
}

void TStrings::AddStrings(const TStrings& AStrings) {
  BeginUpdate();
  for (int i = 0; i < AStrings.Count(); ++i) AddObject(AStrings.Get(i), AStrings.GetObject(i));
  EndUpdate();
}

// The target index applies after the removal: Move(0, 2) on a, b, c deletes a, leaving b, c, then
// inserts at 2 to give b, c, a.
void TStrings::Move(int ACurIndex, int ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  BeginUpdate();
  std::string text = Get(ACurIndex);
  TObject* obj = GetObject(ACurIndex);
  PutObject(ACurIndex, nullptr);
  Delete(ACurIndex);
  InsertObject(ANewIndex, text, obj);
  EndUpdate();
}

void TStrings::Exchange(int AIndex1, int AIndex2) {
  BeginUpdate();
  std::string t1 = Get(AIndex1), t2 = Get(AIndex2);
  TObject* o1 = GetObject(AIndex1);
  TObject* o2 = GetObject(AIndex2);
  Put(AIndex1, t2);
  PutObject(AIndex1, o2);
  Put(AIndex2, t1);
  PutObject(AIndex2, o1);
  EndUpdate();
}

int TStrings::IndexOf(const std::string& AText) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), AText) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const std::string& AName) const {
  for (int i = 0; i < Count(); ++i) {
    std::string line = Get(i);
    size_t p = line.find(FNameValueSeparator);
    // A line without a separator has no name and is passed over, even when its whole text equals
    // AName.
    if (p != std::string::npos && CompareStrings(line.substr(0, p), AName) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* AObject) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

std::string TStrings::Names(int AIndex) const {
  std::string line = Get(AIndex);
  size_t p = line.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TStrings::ValueFromIndex(int AIndex) const {
  std::string line = Get(AIndex);
  size_t p = line.find(FNameValueSeparator);
  // Only the first separator splits the line: a=b=c gives b=c.
  return p == std::string::npos ? std::string() : line.substr(p + 1);
}

std::string TStrings::Values(const std::string& AName) const {
  int i = IndexOfName(AName);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// The line is rebuilt with AName as passed, so the stored name takes its letter case. Replacing
// goes through Put, which a sorted TStringList refuses; a new name goes through Add, which finds
// the sorted place.
void TStrings::SetValue(const std::string& AName, const std::string& AValue) {
  int i = IndexOfName(AName);
  if (!AValue.empty()) {
    std::string line = AName + FNameValueSeparator + AValue;
    if (i < 0) Add(line);
    else Put(i, line);
  } else if (i >= 0) {
    Delete(i);
  }
}

std::string TStrings::Text() const {
  std::string s;
  int n = Count();
  for (int i = 0; i < n; ++i) {
    s += Get(i);
    s += FLineBreak;
  }
  return s;
}

void TStrings::SetText(const std::string& AText) {
  BeginUpdate();
  Clear();
  size_t i = 0, n = AText.size();
  while (i < n) {
    // Either character ends a line, whatever FLineBreak holds. At a CR LF pair the break is found
    // at the CR and the LF is skipped below, so the pair counts once; two LFs in a row give an
    // empty line.
    size_t e = AText.find_first_of("\r\n", i);
    if (e == std::string::npos) {
      Add(AText.substr(i));
      break;
    }
    Add(AText.substr(i, e - i));
    i = e + 1;
    if (AText[e] == '\r' && i < n && AText[i] == '\n') ++i;
  }
  EndUpdate();
}

std::string TStrings::DelimitedText(char ADelimiter, char AQuoteChar) const {
  std::string s;
  for (int i = 0; i < Count(); ++i) {
    std::string line = Get(i);
    // A single empty line would otherwise give the same empty text as an empty list; quoted, it
    // comes back from SetDelimitedText as one empty item.
    bool quote = line.empty() && Count() == 1;
    for (char c : line)
      if (static_cast<unsigned char>(c) <= ' ' || c == ADelimiter || c == AQuoteChar) quote = true;
    if (i > 0) s += ADelimiter;
    s += quote ? QuotedStr(line, AQuoteChar) : line;
  }
  return s;
}

// Parses one item per pass of the outer loop. Unless AStrictDelimiter is set, blanks around items
// are dropped and also separate them, so a b,c gives three items. An item stops at the delimiter
// without taking it, so a,,b yields an empty middle item.
void TStrings::SetDelimitedText(const std::string& AText, char ADelimiter, char AQuoteChar, bool AStrictDelimiter) {
  BeginUpdate();
  Clear();
  size_t i = 0, n = AText.size();
  auto isBlank = [&](char c) { return !AStrictDelimiter && static_cast<unsigned char>(c) <= ' '; };
  while (i < n && isBlank(AText[i])) ++i;
  while (i < n) {
    std::string item;
    if (AText[i] == AQuoteChar) {
      ++i;
      while (i < n) {
        if (AText[i] == AQuoteChar) {
          // A doubled quote inside a quoted item stands for one quote and does not close the item.
          if (i + 1 < n && AText[i + 1] == AQuoteChar) {
            item += AQuoteChar;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
      // Text after the closing quote up to the delimiter belongs to the item.
      while (i < n && AText[i] != ADelimiter && !isBlank(AText[i])) item += AText[i++];
    } else {
      while (i < n && AText[i] != ADelimiter && !isBlank(AText[i])) item += AText[i++];
    }
    Add(item);
    while (i < n && isBlank(AText[i])) ++i;
    if (i < n && AText[i] == ADelimiter) {
      ++i;
      while (i < n && isBlank(AText[i])) ++i;
      if (i >= n) Add(""); // a delimiter at the end (blanks aside) ends with an empty item
    }
  }
  EndUpdate();
}

std::string TStrings::CommaText() const { return DelimitedText(',', '"'); }
void TStrings::SetCommaText(const std::string& AText) { SetDelimitedText(AText, ',', '"'); }

void TStrings::LoadFromFile(const std::string& AFileName) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& AFileName) const {
  TFileStream stream(AFileName, fmCreate);
  SaveToStream(stream);
}

// Takes what lies between the current position and the end, not the whole stream. With nothing
// left there, SetText receives empty data and the list ends up empty.
void TStrings::LoadFromStream(TStream& AStream) {
  int64_t size = AStream.Size() - AStream.Position();
  std::string data(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  if (!data.empty()) AStream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  SetText(data);
}

void TStrings::SaveToStream(TStream& AStream) const {
  std::string data = Text();
  if (!data.empty()) AStream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// Calls nest: only the step from 0 to 1 reports the start, and only the step back to 0 in
// EndUpdate reports the end.
void TStrings::BeginUpdate() {
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

// Compares exact bytes, so lines that differ only in case count as different even when
// CompareStrings ignores case. Objects are not compared.
bool TStrings::Equals(const TStrings& AOther) const {
  if (Count() != AOther.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != AOther.Get(i)) return false;
  return true;
}

std::vector<std::string> TStrings::ToVector() const {
  std::vector<std::string> v;
  v.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) v.push_back(Get(i));
  return v;
}

void TStrings::Assign(const TPersistent* ASource) {
  if (auto* source = dynamic_cast<const TStrings*>(ASource)) {
    // Assigning a list to itself must stop here, because Clear below would empty the source before
    // it is copied.
    if (source == this) return;
    BeginUpdate();
    Clear();
    FNameValueSeparator = source->FNameValueSeparator;
    AddStrings(*source);
    EndUpdate();
    return;
  }
  TPersistent::Assign(ASource);
}

int TStrings::CompareStrings(const std::string& A, const std::string& B) const { return CompareText(A, B); }

// --- TStringList ---

TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  if (FOwnsObjects)
    for (auto& item : FList) delete item.Object;
}

void TStringList::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds", AIndex);
}

std::string TStringList::Get(int AIndex) const {
  CheckIndex(AIndex);
  return FList[static_cast<size_t>(AIndex)].Text;
}

void TStringList::Put(int AIndex, const std::string& AText) {
  // New text could break the order that the binary search in Find relies on.
  if (FSorted) Error("Operation not allowed on sorted list", -1);
  CheckIndex(AIndex);
  Changing();
  FList[static_cast<size_t>(AIndex)].Text = AText;
  Changed();
}

TObject* TStringList::GetObject(int AIndex) const {
  CheckIndex(AIndex);
  return FList[static_cast<size_t>(AIndex)].Object;
}

void TStringList::PutObject(int AIndex, TObject* AObject) {
  CheckIndex(AIndex);
  Changing();
  TObject*& slot = FList[static_cast<size_t>(AIndex)].Object;
  // Storing the object already held must not free it, hence the comparison.
  if (FOwnsObjects && slot != AObject) delete slot;
  slot = AObject;
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  if (FOwnsObjects)
    for (auto& item : FList) delete item.Object;
  FList.clear();
  Changed();
}

void TStringList::Delete(int AIndex) {
  CheckIndex(AIndex);
  Changing();
  if (FOwnsObjects) delete FList[static_cast<size_t>(AIndex)].Object;
  FList.erase(FList.begin() + AIndex);
  Changed();
}

void TStringList::Insert(int AIndex, const std::string& AText) { InsertObject(AIndex, AText, nullptr); }

void TStringList::InsertObject(int AIndex, const std::string& AText, TObject* AObject) {
  if (FSorted) Error("Operation not allowed on sorted list", -1);
  if (AIndex < 0 || AIndex > Count()) Error("List index out of bounds", AIndex);
  InsertItem(AIndex, AText, AObject);
}

// Checks neither range nor order: callers must have settled a valid index first.
void TStringList::InsertItem(int AIndex, const std::string& AText, TObject* AObject) {
  Changing();
  FList.insert(FList.begin() + AIndex, TItem{AText, AObject});
  Changed();
}

int TStringList::Add(const std::string& AText) { return AddObject(AText, nullptr); }

// Find both detects a duplicate and sets index to the insert position, so with no match control
// falls through to InsertItem. dupIgnore returns the existing line's index with nothing inserted,
// Error never returns, and dupAccept inserts ahead of the equal lines.
int TStringList::AddObject(const std::string& AText, TObject* AObject) {
  int index;
  if (!FSorted) {
    index = Count();
  } else if (Find(AText, index)) {
    switch (FDuplicates) {
    case TDuplicates::dupIgnore:
      return index;
    case TDuplicates::dupError:
      Error("String list does not allow duplicates", -1);
    case TDuplicates::dupAccept:
      break;
    }
  }
  InsertItem(index, AText, AObject);
  return index;
}

void TStringList::Move(int ACurIndex, int ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  if (FSorted) Error("Operation not allowed on sorted list", -1);
  CheckIndex(ACurIndex);
  CheckIndex(ANewIndex);
  // The item moves whole: detaching its object first would free an owned one.
  Changing();
  TItem item = std::move(FList[static_cast<size_t>(ACurIndex)]);
  FList.erase(FList.begin() + ACurIndex);
  FList.insert(FList.begin() + ANewIndex, std::move(item));
  Changed();
}

void TStringList::Exchange(int AIndex1, int AIndex2) {
  CheckIndex(AIndex1);
  CheckIndex(AIndex2);
  Changing();
  std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
  Changed();
}

int TStringList::IndexOf(const std::string& AText) const {
  if (!FSorted) return TStrings::IndexOf(AText);
  int index;
  return Find(AText, index) ? index : -1;
}

void TStringList::SetText(const std::string& AText) {
  // One change notification for the whole text, not one per line.
  BeginUpdate();
  TStrings::SetText(AText);
  EndUpdate();
}

bool TStringList::Find(const std::string& AText, int& AIndex) const {
  if (!FSorted) {
    AIndex = TStrings::IndexOf(AText);
    if (AIndex >= 0) return true;
    AIndex = Count();
    return false;
  }
  bool found = false;
  // Narrows lo and hi until they cross; lo is then the position to report. After a match,
  // dupAccept lets the search go on to the first of the equal lines, while otherwise lo = mid ends
  // the loop at once. With dupAccept, a search for b in a, b, b, c hits index 1, then tries 0,
  // which is lower, and ends with lo = 1.
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(FList[static_cast<size_t>(mid)].Text, AText);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  AIndex = lo;
  return found;
}

void TStringList::Sort() {
  CustomSort([](const TStringList& AList, int A, int B) {
    return AList.CompareStrings(AList.FList[static_cast<size_t>(A)].Text, AList.FList[static_cast<size_t>(B)].Text);
  });
}

// ACompare gets two positions in the list and returns a negative number when the first belongs
// earlier; lines that compare equal keep their relative order. For b, a the permutation becomes 1,
// 0, and only then are the items moved, with their objects, into the new vector.
void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& ACompare) {
  if (FList.size() < 2) return;
  Changing();
  // Sort a permutation so that the comparer sees the list as it stands.
  std::vector<int> order(FList.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ACompare(*this, a, b) < 0; });
  std::vector<TItem> sorted;
  sorted.reserve(FList.size());
  for (int i : order) sorted.push_back(std::move(FList[static_cast<size_t>(i)]));
  FList = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool AValue) {
  if (FSorted == AValue) return;
  // Sorting comes before the flag is set, because the flag switches Find to binary search. Turning
  // it off leaves the order as it is.
  if (AValue) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (FCaseSensitive == AValue) return;
  FCaseSensitive = AValue;
  // The order depends on the comparison rule; without a new sort, Find would search by one rule
  // through lines ordered by another.
  if (FSorted) Sort();
}

int TStringList::CompareStrings(const std::string& A, const std::string& B) const {
  return FCaseSensitive ? CompareStr(A, B) : CompareText(A, B);
}

void TStringList::SetUpdateState(bool AUpdating) {
  // Called as the outermost update begins and ends: one event for the whole batch.
  if (AUpdating) {
    if (OnChanging) OnChanging(this);
  } else if (OnChange) {
    OnChange(this);
  }
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

} // namespace vorn
