#include "vornlib/http/VrURI.h"

#include <algorithm>

#include "vornlib/core/VrGlobal.h"

namespace vorn {

namespace {

// Texts are byte strings in UTF-8 or a single-byte code page. UTF-8 never uses the bytes of
// "\" or "/" inside a multi-byte character, so a byte-wise replacement cannot split one.
void BackslashesToSlashes(std::string& AText) { std::replace(AText.begin(), AText.end(), '\\', '/'); }

// Moves everything up to and including the last "/" of ARest into the returned text.
std::string CutThroughLastSlash(std::string& ARest) {
  size_t p = ARest.rfind('/');
  if (p == std::string::npos) return {};
  std::string head = ARest.substr(0, p + 1);
  ARest.erase(0, p + 1);
  return head;
}

} // namespace

TVrURI::TVrURI(const std::string& AURI) {
  if (!AURI.empty()) SetURI(AURI);
}

void TVrURI::SetURI(const std::string& AURI) {
  FURI = AURI;
  BackslashesToSlashes(FURI);
  SplitURI(FURI, FProtocol, FHost, FPath, FDocument, FPort, FFragment);
}

void TVrURI::SplitURI(std::string AURI, std::string& VProtocol, std::string& VHost, std::string& VPath,
                      std::string& VDocument, std::string& VPort, std::string& VFragment) {
  std::string rest = std::move(AURI);
  std::string protocol, host, port;
  BackslashesToSlashes(rest);
  // The search runs over the whole text, so "/x/http://y" has the protocol "/x/http".
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    protocol = rest.substr(0, sep);
    rest.erase(0, sep + 3);
    // The "/" that ends the host part is consumed here; the path gets a new one below.
    std::string hostPart = Fetch(rest, "/");
    host = Fetch(hostPart, ":");
    port = std::move(hostPart);
  }
  std::string path = CutThroughLastSlash(rest);
  if (path.empty() || path.front() != '/') path.insert(0, 1, '/');
  std::string fragment;
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  // Assigned last, so that an output aliasing another output or the input stays coherent.
  VProtocol = std::move(protocol);
  VHost = std::move(host);
  VPort = std::move(port);
  VPath = std::move(path);
  VDocument = std::move(rest);
  VFragment = std::move(fragment);
}

} // namespace vorn
