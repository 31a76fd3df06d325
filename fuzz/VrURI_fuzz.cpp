// The URI split on arbitrary bytes: it must never crash, and its parts must keep the shape
// the HTTP server relies on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/core/VrURI.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

bool Contains(const std::string& AText, char AChar) { return AText.find(AChar) != std::string::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  std::string protocol, host, path, document, port, fragment;
  vorn::TVrURI::SplitURI(input, protocol, host, path, document, port, fragment);

  std::string text = input;
  std::replace(text.begin(), text.end(), '\\', '/');
  for (const std::string* part : {&protocol, &host, &path, &document, &port, &fragment}) Check(!Contains(*part, '\\'));
  Check(!path.empty() && path.front() == '/' && path.back() == '/');
  Check(!Contains(document, '/') && !Contains(document, '#'));
  Check(!Contains(host, '/') && !Contains(port, '/'));

  const size_t sep = text.find("://");
  // Only a bracketed IPv6 literal gives a host with ":", and never with its brackets.
  const bool bracketed = sep != std::string::npos && sep + 3 < text.size() && text[sep + 3] == '[';
  Check(!Contains(host, ':') || bracketed);
  if (bracketed) {
    Check(!Contains(host, ']') && (host.empty() || text.compare(sep + 4, host.size() + 1, host + "]") == 0));
  }
  if (sep == std::string::npos) {
    Check(protocol.empty() && host.empty() && port.empty());
    // Without a protocol nothing is lost but the "/" put in front of a relative path.
    const size_t lastSlash = text.rfind('/');
    const bool hasFragment = text.find('#', lastSlash == std::string::npos ? 0 : lastSlash + 1) != std::string::npos;
    const std::string tail = document + (hasFragment ? "#" + fragment : std::string());
    Check(text == path + tail || text == path.substr(1) + tail);
  } else {
    Check(protocol == text.substr(0, sep));
  }

  vorn::TVrURI uri(input);
  Check(uri.URI() == text && uri.Document() == document && uri.Fragment() == fragment);
  Check(input.empty() ? uri.Path().empty() : uri.Path() == path);
  return 0;
}
