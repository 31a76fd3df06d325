// A CGI request and a page template from arbitrary bytes: the first line is CONTENT_LENGTH,
// the second CONTENT_TYPE, the rest is both the input and the query string. Nothing may
// crash, the body is never read past its length, every field is a name=value line, and a
// template without tags comes out as it went in.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/http/VrCGI.h"
#include "vornlib/http/VrPageProducer.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

std::string TakeLine(std::string& AText) {
  const size_t end = AText.find('\n');
  std::string line = AText.substr(0, end);
  AText.erase(0, end == std::string::npos ? AText.size() : end + 1);
  return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::string rest(reinterpret_cast<const char*>(AData), ASize);
  const std::string length = TakeLine(rest);
  const std::string type = TakeLine(rest);
  vorn::TStringList env;
  env.Add("REQUEST_METHOD=POST");
  env.Add("CONTENT_LENGTH=" + length);
  env.Add("CONTENT_TYPE=" + type);
  env.Add("QUERY_STRING=" + rest);
  vorn::TStringStream input(rest);
  vorn::TVrCGIRequest request(env, &input);
  request.SetMaxContentLength(1024);
  try {
    const std::string& body = request.Content();
    Check(static_cast<int64_t>(body.size()) == (length.empty() ? 0 : request.ContentLength()));
    Check(input.Position() == static_cast<int64_t>(body.size()));
    for (int i = 0; i < request.ContentFields().Count(); ++i)
      Check(request.ContentFields()[i].find('=') != std::string::npos);
  } catch (const vorn::EVrCGIError&) {
    Check(input.Position() <= static_cast<int64_t>(rest.size()));
  }
  int items = 0;
  for (size_t i = 0; i <= rest.size(); ++i)
    if (i == rest.size() || rest[i] == '&') ++items;
  Check(request.QueryFields().Count() <= items);

  vorn::TVrPageProducer producer;
  producer.OnHTMLTag = [](vorn::TObject*, const std::string& ATag, vorn::TStrings&, std::string& AText) {
    AText = ATag;
  };
  const std::string page = producer.ContentFromString(rest);
  if (rest.find("<#") == std::string::npos) Check(page == rest);
  Check(page.size() <= rest.size());
  return 0;
}
