#pragma once
// A folder published read-only over HTTP: a request's document is decoded once, taken below
// the root, and answered with the file (a folder with its index.html), a 403 page for every
// path outside the root whether or not something is there, or a 404 page.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/server/VrPublishedFolder.h"

namespace vorn {

/// What to send for one request. For a file, the opened file itself (sent from that one
/// descriptor, so a file replaced meanwhile cannot make the body disagree with Size); for
/// everything else the page is in the response already.
struct TVrFolderAnswer {
  enum TKind : uint8_t { faFile, faHead, faOutside, faNotFound, faBadPath };
  TKind Kind = faNotFound;
  /// The status to answer (200 for a file or its HEAD).
  int32_t Status = 404;
  /// The real path of the file (faFile, faHead).
  std::string Path;
  int64_t Size = 0;
  /// The file's content type (faFile, faHead).
  std::string ContentType;
  /// The file, opened (faFile, faHead).
  TVrPublishedItem File;
  /// The bytes the connection reports as sent (faFile), once Send has sent it.
  int64_t Sent = 0;
};

/// The content type of a file name (as TVrHTTPServer::GetMIMEType gives it).
using TVrContentTypeOf = std::function<std::string(const std::string& AFileName)>;

/// Serves one published folder. Immutable after construction: its Answer runs on many peer
/// threads at once.
class TVrHTTPFolderServer {
public:
  /// Publishes the real path of ARootFolder; raises EVrPublishedFolderError when it is not a
  /// folder.
  explicit TVrHTTPFolderServer(const std::string& ARootFolder);

  const TVrPublishedFolder& Folder() const { return FFolder; }
  const std::string& RootFolder() const { return FFolder.RootFolder(); }

  /// What answers ARequest from the folder: the file (a HEAD request: its header only, with
  /// its size and type), the folder's index.html, the 403 page for a path outside the root,
  /// the 404 page, or 400 for a document whose decoding holds a NUL or a "/" of its own
  /// ("%2F"). AResponse gets the status, the page or (for a file) the type and length; the
  /// file itself is left to the caller, who sends it with Send. Sends nothing.
  TVrFolderAnswer Answer(const TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse,
                         const TVrContentTypeOf& AContentTypeOf) const;
  /// Answer with AServer's content types, then Send: blocks while it sends; throws what the
  /// connection throws.
  TVrFolderAnswer Answer(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) const;
  /// Sends AAnswer's file (faFile; faHead: its header only) through AServer's ServeOpenFile
  /// with AResponse's header, its validators and the answer to the request's conditions and
  /// range, and notes the bytes in its Sent; nothing for any other kind (the server sends
  /// the page).
  static void Send(TVrHTTPServer& AServer, TVrHTTPResponseInfo& AResponse, TVrFolderAnswer& AAnswer);
  /// The same through AResponse alone (TVrHTTPResponseInfo::SendFile), its content type as
  /// Answer set it: the file goes from the folder to the connection without the server.
  static void Send(TVrHTTPResponseInfo& AResponse, TVrFolderAnswer& AAnswer);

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
