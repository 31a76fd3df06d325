/*
 * Gives a request its own empty header list, parameters and cookies, and splits a parameter text
 * such as "a=1&b" into the entries "a=1" and "b".
 */
#include "vornlib/http/VrHTTPRequest.h"

#include <string_view>

#include "vornlib/core/VrGlobal.h"

namespace vorn {

TVrHTTPRequestInfo::TVrHTTPRequestInfo()
    : FHeaders(std::make_unique<TVrHeaderList>()),
      FParams(std::make_unique<TStringList>()),
      FCookies(std::make_unique<TVrCookieCollection>()) {}

TVrHTTPRequestInfo::~TVrHTTPRequestInfo() = default;

void TVrHTTPRequestInfo::DecodeParams(const std::string& AText) {
  FParams->BeginUpdate();
  try {
    FParams->Clear();
    // Walked as a zero-terminated text, as the parameters always were.
    const std::string_view text(AText.c_str());
    if (!text.empty()) {
      size_t start = 0;
      for (;;) {
        size_t end = text.find_first_of("&\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        // Split at the first "=" while the item is still encoded: "a%3Db=c=d" is decoded as "a=b"
        // and "c=d" and stored as "a=b=c=d".
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) FParams->Add(UrlDecode(item));
        else FParams->Add(UrlDecode(item.substr(0, eq)) + "=" + UrlDecode(item.substr(eq + 1)));
        if (end == text.size()) break;
        // The CR LF between body and query is one separator.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        // After a last "&" start equals the text's size; the next round then adds one empty entry
        // and ends.
        start = end + 1;
      }
    }
  } catch (...) {
    FParams->EndUpdate();
    throw;
  }
  FParams->EndUpdate();
}

} // namespace vorn
