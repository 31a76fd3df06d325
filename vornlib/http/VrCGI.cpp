#include "vornlib/http/VrCGI.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/rtl/VrStrUtils.h"

extern char** environ;

namespace vorn {

namespace {

bool HoldsLineBreakOrNul(std::string_view AText) {
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsTagNameChar(char AChar) {
  return std::isalnum(static_cast<unsigned char>(AChar)) != 0 || AChar == '_' || AChar == '-' || AChar == '.';
}

// The name=value parameters after a tag's name: blanks separate them, and a value may be
// quoted with '"' or '\'' to hold blanks.
void ParseTagParams(std::string_view AText, TStrings& AParams) {
  size_t i = 0;
  while (i < AText.size()) {
    while (i < AText.size() && static_cast<unsigned char>(AText[i]) <= ' ') ++i;
    if (i >= AText.size()) break;
    std::string item;
    while (i < AText.size() && static_cast<unsigned char>(AText[i]) > ' ') {
      const char c = AText[i];
      if (c == '"' || c == '\'') {
        const size_t close = AText.find(c, i + 1);
        const size_t end = close == std::string_view::npos ? AText.size() : close;
        item.append(AText.substr(i + 1, end - i - 1));
        i = end == AText.size() ? end : end + 1;
      } else {
        item += c;
        ++i;
      }
    }
    AParams.Add(item);
  }
}

} // namespace

void DecodeFormFields(std::string_view AText, TStrings& AFields) {
  size_t start = 0;
  while (start <= AText.size()) {
    size_t end = AText.find('&', start);
    if (end == std::string_view::npos) end = AText.size();
    const std::string_view item = AText.substr(start, end - start);
    if (!item.empty()) {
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
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) AList.Add(*entry);
}

std::string TVrCGIRequest::Variable(const std::string& AName) const { return FEnvironment->Values(AName); }

bool TVrCGIRequest::HasVariable(const std::string& AName) const { return FEnvironment->IndexOfName(AName) >= 0; }

std::string TVrCGIRequest::Method() const { return UpperCase(Variable("REQUEST_METHOD")); }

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
  if (length > FMaxContentLength) throw EVrCGIContentTooLarge(RSCGIContentTooLarge, {length, FMaxContentLength});
  std::string body;
  if (length > 0) {
    body.resize(static_cast<size_t>(length));
    int64_t got = 0;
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
    auto fields = std::make_unique<TStringList>();
    DecodeFormFields(QueryString(), *fields);
    FQueryFields = std::move(fields);
  }
  return *FQueryFields;
}

TStrings& TVrCGIRequest::ContentFields() {
  if (!FContentFields) {
    const std::string& body = Content();
    auto fields = std::make_unique<TStringList>();
    std::string type = ContentType();
    const size_t semicolon = type.find(';');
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
  FSent = true;
  AOutput.WriteString(header);
  AOutput.WriteString(FContent);
}

// --- page producer ---

TVrPageProducer::TVrPageProducer(TComponent* AOwner) : TComponent(AOwner), FHTMLDoc(std::make_unique<TStringList>()) {}

TVrPageProducer::~TVrPageProducer() = default;

std::string TVrPageProducer::Content() { return ContentFromString(FHTMLDoc->Text()); }

std::string TVrPageProducer::ContentFromString(std::string_view ATemplate) {
  std::string out;
  out.reserve(ATemplate.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = ATemplate.find("<#", pos);
    if (open == std::string_view::npos) break;
    size_t nameEnd = open + 2;
    while (nameEnd < ATemplate.size() && IsTagNameChar(ATemplate[nameEnd])) ++nameEnd;
    const size_t close = ATemplate.find('>', nameEnd);
    const bool endsName = nameEnd < ATemplate.size() &&
                          (ATemplate[nameEnd] == '>' || static_cast<unsigned char>(ATemplate[nameEnd]) <= ' ');
    if (nameEnd == open + 2 || !endsName || close == std::string_view::npos) {
      // Not a tag: the "<" stays text, and the search goes on after it.
      out.append(ATemplate.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(ATemplate.substr(pos, open - pos));
    const std::string name(ATemplate.substr(open + 2, nameEnd - open - 2));
    TStringList params;
    ParseTagParams(ATemplate.substr(nameEnd, close - nameEnd), params);
    std::string replacement;
    if (OnHTMLTag) OnHTMLTag(this, name, params, replacement);
    out += replacement;
    pos = close + 1;
  }
  out.append(ATemplate.substr(pos));
  return out;
}

// --- web module ---

TVrWebActionItem::TVrWebActionItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

TVrWebActionItems::TVrWebActionItems() : TCollection([](TCollection* c) { return new TVrWebActionItem(c); }) {}

TVrWebModule::TVrWebModule(TComponent* AOwner) : TComponent(AOwner), FActions(std::make_unique<TVrWebActionItems>()) {}

TVrWebModule::~TVrWebModule() = default;

bool TVrWebModule::DispatchRequest(TVrCGIRequest& ARequest, TVrCGIResponse& AResponse) {
  const std::string path = ARequest.PathInfo();
  auto run = [&](TVrWebActionItem* AItem) {
    if (!AItem->OnAction) return false;
    bool handled = true;
    AItem->OnAction(AItem, ARequest, AResponse, handled);
    return handled;
  };
  TVrWebActionItem* fallback = nullptr;
  for (int i = 0; i < FActions->Count(); ++i) {
    TVrWebActionItem* item = FActions->Items(i);
    if (item->Default() && fallback == nullptr) fallback = item;
    if (!item->PathInfo().empty() && item->PathInfo() == path && run(item)) return true;
  }
  if (fallback != nullptr && run(fallback)) return true;
  AResponse.SetStatusCode(404);
  AResponse.SetContent("<html><body><h1>" + HTMLEscape(HTTPStatusText(404)) + "</h1><p>" +
                       HTMLEscape(Format(LoadResString(RSCGINoAction), {path})) + "</p></body></html>");
  return false;
}

// --- application ---

namespace {

// The page in place of one that could not be made or sent, naming the failure as text.
std::unique_ptr<TVrCGIResponse> FailurePage(const std::exception& AFailure) {
  auto response = std::make_unique<TVrCGIResponse>();
  response->SetStatusCode(500);
  const std::string title = HTMLEscape(HTTPStatusText(500));
  response->SetContent("<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
                       HTMLEscape(AFailure.what()) + "</p></body></html>");
  return response;
}

} // namespace

void TVrCGIApplication::HandleRequest(const TStrings& AEnvironment, TStream* AInput, TStream& AOutput) {
  TVrCGIRequest request(AEnvironment, AInput);
  auto response = std::make_unique<TVrCGIResponse>();
  try {
    if (!FFactory) throw EVrCGIError(RSCGINoWebModule);
    std::unique_ptr<TVrWebModule> module = FFactory();
    module->DispatchRequest(request, *response);
  } catch (const std::exception& e) {
    response = FailurePage(e);
  }
  try {
    response->SendResponse(AOutput);
  } catch (const EVrHTTPInvalidHeaderText& e) {
    // Refused before anything was written.
    FailurePage(e)->SendResponse(AOutput);
  }
}

int TVrCGIApplication::Run() {
  TStringList environment;
  TVrCGIRequest::ReadProcessEnvironment(environment);
  THandleStream input(STDIN_FILENO);
  THandleStream output(STDOUT_FILENO);
  try {
    HandleRequest(environment, &input, output);
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

} // namespace vorn
