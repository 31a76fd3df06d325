/*
 * Turns "Cookie" header text into an ordered list of cookies and writes a single cookie back out
 * as "Set-Cookie" text. Parsing walks the header once from left to right and appends to the
 * collection without clearing it, so several headers can be added in turn. Lookup scans that list
 * in order, and duplicate names stay as separate entries.
 */
#include "vornlib/http/VrHTTPCookie.h"

#include <algorithm>
#include <string_view>

#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

TVrCookie::TVrCookie(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TVrCookie::Assign(const TPersistent* ASource) {
  if (const auto* other = dynamic_cast<const TVrCookie*>(ASource)) {
    FSecure = other->FSecure;
    FHttpOnly = other->FHttpOnly;
    FComment = other->FComment;
    FDomain = other->FDomain;
    FName = other->FName;
    FPath = other->FPath;
    FValue = other->FValue;
    FSameSite = other->FSameSite;
    FMaxAge = other->FMaxAge;
    return;
  }
  // A null source or one of another type fails the cast and is left to the base class.
  TCollectionItem::Assign(ASource);
}

std::string TVrCookie::CookieText() const {
  std::string text;
  // Puts the separator before every pair but the first: name sid, value 5 and path / give sid=5;
  // Version="1"; Path=/.
  auto add = [&](std::string_view AName, std::string_view AValue) {
    if (!text.empty()) text += "; ";
    text.append(AName);
    text += '=';
    text.append(AValue);
  };
  add(FName, FValue);
  if (!FDomain.empty()) add("Domain", FDomain);
  add("Version", "\"1\"");
  if (!FPath.empty()) add("Path", FPath);
  // Zero is sent too: Max-Age=0 tells the browser to drop the cookie at once.
  if (FMaxAge >= 0) add("Max-Age", IntToStr(FMaxAge));
  if (!FComment.empty()) add("Comment", FComment);
  if (FSecure) text += "; Secure";
  if (FHttpOnly) text += "; HttpOnly";
  if (!FSameSite.empty()) add("SameSite", FSameSite);
  return text;
}

TVrCookieCollection::TVrCookieCollection() : TCollection([](TCollection* c) { return new TVrCookie(c); }) {}

void TVrCookieCollection::AddFromHeader(const std::string& AValue) {
  // Walked as a zero-terminated text: a NUL ends the header.
  const std::string_view value(AValue.c_str());
  TVrCookie* last = nullptr;
  size_t p = 0;
  while (p < value.size()) {
    const size_t eq = value.find('=', p);
    if (eq == std::string_view::npos) break;
    const std::string name = Trim(value.substr(p, eq - p));
    p = eq + 1;
    std::string item;
    if (p < value.size() && value[p] == '"') {
      // A quoted string; a doubled quote inside stands for one.
      ++p;
      while (p < value.size()) {
        if (value[p] == '"') {
          // The text "a""b" yields a"b; a lone quote closes the string.
          if (p + 1 < value.size() && value[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += value[p++];
      }
    } else {
      const size_t semi = value.find(';', p);
      const size_t end = semi == std::string_view::npos ? value.size() : semi;
      item.assign(value.substr(p, end - p));
      // Without a semicolon p stays put, and the search after the item ends the loop.
      p = semi == std::string_view::npos ? p : semi;
    }
    if (!name.empty() && name[0] == '$' && last != nullptr) {
      // Other "$" names after a cookie, such as $Version, are dropped.
      if (SameText(name, "$PATH")) last->SetPath(item);
      else if (SameText(name, "$DOMAIN")) last->SetDomain(item);
    } else {
      last = Add();
      last->SetName(name);
      last->SetValue(item);
    }
    const size_t semi = value.find(';', p);
    if (semi == std::string_view::npos) break;
    p = semi + 1;
  }
}

int TVrCookieCollection::IndexOfCookie(const std::string& AName, int AFirstIndex) const {
  // To walk through duplicates, pass the index found last plus one.
  for (int i = std::max(AFirstIndex, 0); i < Count(); ++i)
    if (SameText(Items(i)->Name(), AName)) return i;
  return -1;
}

} // namespace vorn
