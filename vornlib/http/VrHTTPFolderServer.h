#pragma once
// A folder published read-only over HTTP: a request's document is decoded once, taken below
// the root, and answered with the file (a folder with its index.html), a 403 page for every
// path outside the root whether or not something is there, or a 404 page.

#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/server/VrPublishedFolder.h"

namespace vorn {

/// What became of one request.
struct TVrFolderAnswer {
  enum TKind : uint8_t { faFile, faHead, faOutside, faNotFound, faBadPath };
  TKind Kind = faNotFound;
  /// The real path of the file served (faFile, faHead).
  std::string Path;
  int64_t Size = 0;
  /// The bytes the connection reports as sent (faFile).
  int64_t Sent = 0;
};

/// Serves one published folder. Immutable after construction: its Answer runs on many peer
/// threads at once.
class TVrHTTPFolderServer {
public:
  /// Publishes the real path of ARootFolder; raises EVrPublishedFolderError when it is not a
  /// folder.
  explicit TVrHTTPFolderServer(const std::string& ARootFolder);

  const TVrPublishedFolder& Folder() const { return FFolder; }
  const std::string& RootFolder() const { return FFolder.RootFolder(); }

  /// Answers ARequest in AResponse from the folder: the file (HEAD: its header only, with its
  /// size and type), the folder's index.html, the 403 page for a path outside the root, the
  /// 404 page, or 400 for a document whose decoding holds a NUL or a "/" of its own ("%2F").
  /// Blocks while it sends; throws what the connection throws.
  TVrFolderAnswer Answer(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) const;

  /// The document with every "%XX" replaced by its byte ("+" stays); false when a decoded
  /// byte is NUL or "/".
  static bool DecodeDocument(std::string_view ADocument, std::string& ADecoded);
  /// Fills AResponse with the 403 page.
  static void AccessDenied(TVrHTTPResponseInfo& AResponse);
  /// Fills AResponse with the page of a status whose text is the heading (404: "Not Found").
  static void ErrorPage(TVrHTTPResponseInfo& AResponse, int32_t AStatus);

private:
  TVrPublishedFolder FFolder;
};

} // namespace vorn
