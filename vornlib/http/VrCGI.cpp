#include "vornlib/http/VrCGI.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/http/VrHTTPResponse.h"
#include "vornlib/rtl/VrStrUtils.h"

extern char** environ;

namespace vorn {

namespace {

bool HoldsLineBreakOrNul(std::string_view AText) {
  // The length 3 is spelled out because a plain literal would end at its NUL and leave that byte
  // out of the search.
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

void DecodeFormFields(std::string_view AText, TStrings& AFields) {
  size_t start = 0;
  // The bound includes size() itself: for "a=1&" the last round starts at 4, finds an empty item,
  // skips it and moves start to 5, which ends the loop.
  while (start <= AText.size()) {
    size_t end = AText.find('&', start);
    if (end == std::string_view::npos) end = AText.size();
    const std::string_view item = AText.substr(start, end - start);
    if (!item.empty()) {
      // The first "=" splits the item, so "a=b=c" is the name a with the value b=c.
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos) AFields.Add(UrlDecode(item) + "=");
      else AFields.Add(UrlDecode(item.substr(0, eq)) + "=" + UrlDecode(item.substr(eq + 1)));
    }
    start = end + 1;
  }
}

// --- request ---

TVrCGIRequest::TVrCGIRequest(const TStrings& AEnvironment, TStream* AInput)
    : FEnvironment(std::make_unique<TStringList>()), FInput(AInput) {
  FEnvironment->SetCaseSensitive(true);
  FEnvironment->Assign(&AEnvironment);
}

TVrCGIRequest::~TVrCGIRequest() = default;

void TVrCGIRequest::ReadProcessEnvironment(TStrings& AList) {
  AList.Clear();
  // The array ends with a null entry, and environ itself can be null when the environment was
  // cleared.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) AList.Add(*entry);
}

std::string TVrCGIRequest::Variable(const std::string& AName) const { return FEnvironment->Values(AName); }

bool TVrCGIRequest::HasVariable(const std::string& AName) const { return FEnvironment->IndexOfName(AName) >= 0; }

std::string TVrCGIRequest::Method() const { return UpperCase(Variable("REQUEST_METHOD")); }

// With SERVER_NAME "::1" and port 8080 the result is "[::1]:8080", with port 80 "[::1]". A
// client's Host is returned only after it compared equal to one of the server's own spellings.
std::string TVrCGIRequest::ServerAuthority() const {
  const std::string host = Host();
  const std::string name = ServerName();
  const std::string port = ServerPort();
  if (name.empty()) return host;
  // An IPv6 address stands in brackets in a URL's authority.
  const std::string shown = name.find(':') != std::string::npos && name.front() != '[' ? "[" + name + "]" : name;
  if (!host.empty() && (SameText(host, shown) || SameText(host, shown + ":" + port))) return host;
  return port.empty() || port == "80" ? shown : shown + ":" + port;
}

int64_t TVrCGIRequest::ContentLength() const {
  const std::string text = Variable("CONTENT_LENGTH");
  if (text.empty()) return -1;
  // At most 18 digits, so that the count cannot overflow.
  if (text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return IsNumeric(c); }))
    throw EVrCGIInvalidContentLength(RSCGIInvalidContentLength, {text});
  return StrToInt64(text);
}

const std::string& TVrCGIRequest::Content() {
  // Success and failure are both remembered, because the input cannot be read a second time.
  // FContentRead is tested first and is set only once the whole body has arrived.
  if (FContentRead) return FContent;
  if (FContentFailure) std::rethrow_exception(FContentFailure);
  try {
    ReadContent();
  } catch (const EVrCGIError&) {
    // The input is spent or untouched; either way the same answer holds for later calls.
    FContentFailure = std::current_exception();
    throw;
  }
  return FContent;
}

void TVrCGIRequest::ReadContent() {
  const int64_t length = ContentLength();
  // The limit is checked before the buffer is allocated, so a client's number alone cannot claim
  // more memory than allowed. An absent length, -1, goes on from here and leaves the body empty.
  if (length > FMaxContentLength) throw EVrCGIContentTooLarge(RSCGIContentTooLarge, {length, FMaxContentLength});
  std::string body;
  if (length > 0) {
    body.resize(static_cast<size_t>(length));
    int64_t got = 0;
    // One Read may deliver fewer bytes than asked for, hence the loop. Without an input stream
    // nothing is read, and a positive length then ends in EVrCGIContentIncomplete.
    while (got < length && FInput != nullptr) {
      const int64_t n = FInput->Read(body.data() + got, length - got);
      if (n <= 0) break;
      got += n;
    }
    if (got < length) throw EVrCGIContentIncomplete(RSCGIContentIncomplete, {got, length});
  }
  FContent = std::move(body);
  FContentRead = true;
}

TStrings& TVrCGIRequest::QueryFields() {
  if (!FQueryFields) {
    // The list is filled before it is stored: if decoding throws, FQueryFields stays null and the
    // next call starts afresh. The caller gets the stored list itself, so changes made to it are
    // seen by later calls.
    auto fields = std::make_unique<TStringList>();
    DecodeFormFields(QueryString(), *fields);
    FQueryFields = std::move(fields);
  }
  return *FQueryFields;
}

TStrings& TVrCGIRequest::ContentFields() {
  if (!FContentFields) {
    // The body is read before its type is looked at, so an oversized or short body raises here
    // even when it is not form data.
    const std::string& body = Content();
    auto fields = std::make_unique<TStringList>();
    std::string type = ContentType();
    const size_t semicolon = type.find(';');
    // Parameters after the type do not count: "application/x-www-form-urlencoded; charset=UTF-8"
    // is still form data.
    if (semicolon != std::string::npos) type.erase(semicolon);
    type = Trim(type);
    if (type.empty() || SameText(type, "application/x-www-form-urlencoded")) DecodeFormFields(body, *fields);
    FContentFields = std::move(fields);
  }
  return *FContentFields;
}

// --- response ---

TVrCGIResponse::TVrCGIResponse() : FCustomHeaders(std::make_unique<TStringList>()) {}

TVrCGIResponse::~TVrCGIResponse() = default;

// The header is gathered in one string and each caller-supplied text is checked while nothing has
// been written yet. HandleRequest relies on this order when it sends a failure page after a
// refusal.
void TVrCGIResponse::SendResponse(TStream& AOutput) {
  if (FSent) return;
  std::string header;
  if (FStatusCode != 200)
    header += "Status: " + std::to_string(FStatusCode) + " " + HTTPStatusText(FStatusCode) + "\r\n";
  if (HoldsLineBreakOrNul(FContentType)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
  header += "Content-Type: " + FContentType + "\r\n";
  header += "Content-Length: " + std::to_string(FContent.size()) + "\r\n";
  for (int i = 0; i < FCustomHeaders->Count(); ++i) {
    const std::string line = FCustomHeaders->Get(i);
    if (HoldsLineBreakOrNul(line)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
    header += line + "\r\n";
  }
  header += "\r\n";
  // Set before the writes, so that a write that fails half-way is not followed by a second header
  // on a later call.
  FSent = true;
  AOutput.WriteString(header);
  AOutput.WriteString(FContent);
}

} // namespace vorn
