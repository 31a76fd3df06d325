#pragma once
// The URI split the HTTP server and the url-splitter use: a purely textual cut of a URI
// into protocol, host, port, path, document and fragment. Nothing is validated, decoded or
// resolved, and an empty part is an empty string. It deliberately is not an RFC 3986
// parser: the query stays in the document, the path ends at the last "/" of the whole
// remainder (a "/" inside a query or fragment moves it), and the host part is cut only at
// its first ":" (unless it is a bracketed IPv6 literal, "[::1]:8080": host "::1", port "8080").

#include <string>

#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// One URI and its parts. A plain value object owned by whoever creates it; not shared
/// between threads without the caller's own lock. Never throws beyond std::bad_alloc.
class TVrURI : public TObject {
public:
  /// Splits AURI at once unless it is empty; an empty text leaves every part empty, Path
  /// included (only a split produces the "/" path).
  explicit TVrURI(const std::string& AURI = std::string());

  /// Splits AURI into the six outputs, in this order: protocol, host, path, document, port,
  /// fragment. Works on its own copy, so an output may be the very string passed as AURI.
  /// Every output is assigned: Path is never empty (at least "/"), and Port is cleared when
  /// the text holds no "://".
  static void SplitURI(std::string AURI, std::string& VProtocol, std::string& VHost, std::string& VPath,
                       std::string& VDocument, std::string& VPort, std::string& VFragment);

  /// The last path segment without the fragment; a query stays here.
  const std::string& Document() const { return FDocument; }
  /// The text before "://"; empty when there is none.
  const std::string& Protocol() const { return FProtocol; }
  /// The whole URI as last assigned, with every backslash turned into "/".
  const std::string& URI() const { return FURI; }
  /// Stores AURI (backslashes turned into "/") and splits it again.
  void SetURI(const std::string& AURI);
  /// The text after the first ":" of the host part (after "]:" for a bracketed IPv6 host).
  const std::string& Port() const { return FPort; }
  /// Everything up to and including the last "/" after the host part, always starting with "/".
  const std::string& Path() const { return FPath; }
  /// The host part up to its first ":"; for a host part in brackets ("[::1]:80") the text
  /// inside them, or "" when the brackets are malformed ("[::1", "[::1]x").
  const std::string& Host() const { return FHost; }
  /// The text after the first "#" of the document part.
  const std::string& Fragment() const { return FFragment; }

private:
  std::string FDocument;
  std::string FProtocol;
  std::string FURI;
  std::string FPort;
  std::string FPath;
  std::string FHost;
  std::string FFragment;
};

} // namespace vorn
