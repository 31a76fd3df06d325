#pragma once
// Cookies as the HTTP server reads them from a request's "Cookie" headers and writes them in
// a response's "Set-Cookie" headers.

#include <cstdint>
#include <string>

#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// One cookie: received in a "Cookie" header, or to be sent in a "Set-Cookie" header.
class TVrCookie : public TCollectionItem {
public:
  explicit TVrCookie(TCollection* ACollection);
  void Assign(const TPersistent* ASource) override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const std::string& Value() const { return FValue; }
  void SetValue(const std::string& AValue) { FValue = AValue; }
  const std::string& Domain() const { return FDomain; }
  void SetDomain(const std::string& AValue) { FDomain = AValue; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& AValue) { FPath = AValue; }
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& AValue) { FComment = AValue; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  /// Sends the HttpOnly attribute: the browser keeps the cookie from the page's scripts.
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool AValue) { FHttpOnly = AValue; }
  /// The SameSite attribute's value ("Lax", "Strict", "None"); empty sends none.
  const std::string& SameSite() const { return FSameSite; }
  void SetSameSite(const std::string& AValue) { FSameSite = AValue; }
  /// Seconds; -1 (the default) sends no Max-Age attribute.
  int32_t MaxAge() const { return FMaxAge; }
  void SetMaxAge(int32_t AValue) { FMaxAge = AValue; }
  /// The value of a "Set-Cookie" header for this cookie. Nothing is quoted; the response
  /// refuses a text holding CR, LF or NUL when it writes it.
  std::string CookieText() const;

private:
  bool FSecure = false;
  bool FHttpOnly = false;
  std::string FComment;
  std::string FDomain;
  std::string FName;
  std::string FPath;
  std::string FValue;
  std::string FSameSite;
  int32_t FMaxAge = -1;
};

/// An ordered list of cookies.
class TVrCookieCollection : public TCollection {
public:
  TVrCookieCollection();
  TVrCookie* Add() { return static_cast<TVrCookie*>(TCollection::Add()); }
  TVrCookie* Items(int AIndex) const { return static_cast<TVrCookie*>(TCollection::Items(AIndex)); }
  /// Adds the cookies of one "Cookie" header value ("$Path" and "$Domain" attributes go to
  /// the cookie before them).
  void AddFromHeader(const std::string& AValue);
  /// The index of the first cookie at or after AFirstIndex named AName (without regard to
  /// case), or -1.
  virtual int IndexOfCookie(const std::string& AName, int AFirstIndex = 0) const;
};

} // namespace vorn
