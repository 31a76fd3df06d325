#include "vornlib/core/VrURI.h"

#include <algorithm>

#include "vornlib/core/VrGlobal.h"

namespace vorn {

namespace {

// Texts are byte strings in UTF-8 or a single-byte code page. UTF-8 never uses the bytes of
// "\" or "/" inside a multi-byte character, so a byte-wise replacement cannot split one.
void BackslashesToSlashes(std::string& AText) { std::replace(AText.begin(), AText.end(), '\\', '/'); }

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
  // The split lives in core so that the text utilities offer it without depending on this layer.
  ParseUrl(std::move(AURI), VProtocol, VHost, VPath, VDocument, VPort, VFragment);
}

} // namespace vorn
