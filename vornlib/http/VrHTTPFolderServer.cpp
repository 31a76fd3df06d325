/*
 * Maps a request's document to a file below a published root and fills the response. Answer
 * decodes the document, opens it through the published folder, tries index.html for a folder, and
 * then chooses between the error pages, a header for HEAD and the file itself. The opened item is
 * kept and its handle is what gets sent, so the path is not opened a second time.
 */
#include "vornlib/http/VrHTTPFolderServer.h"

namespace vorn {

namespace {

int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

} // namespace

TVrHTTPFolderServer::TVrHTTPFolderServer(const std::string& ARootFolder) : FFolder(ARootFolder) {}

bool TVrHTTPFolderServer::DecodeDocument(std::string_view ADocument, std::string& ADecoded) {
  ADecoded.clear();
  ADecoded.reserve(ADocument.size());
  for (size_t i = 0; i < ADocument.size(); ++i) {
    const char c = ADocument[i];
    // A "%" without two hex digits after it stays as text, as in "100%". "%41" gives 4 * 16 + 1 =
    // 65, the letter A; skipping the digits means "%2541" ends as "%41" and is not decoded again.
    if (c == '%' && i + 2 < ADocument.size() && HexValue(ADocument[i + 1]) >= 0 && HexValue(ADocument[i + 2]) >= 0) {
      const char byte = static_cast<char>(HexValue(ADocument[i + 1]) * 16 + HexValue(ADocument[i + 2]));
      // A NUL would cut the name; a "/" of its own would split it where the client did not.
      if (byte == '\0' || byte == '/') return false;
      ADecoded += byte;
      i += 2;
      continue;
    }
    if (c == '\0') return false;
    ADecoded += c;
  }
  return true;
}

void TVrHTTPFolderServer::AccessDenied(TVrHTTPResponseInfo& AResponse) {
  AResponse.SetContentText(
      "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r\n"
      "You do not have sufficient priviligies to access this document-></body></html>");
  AResponse.SetStatusCode(403);
}

void TVrHTTPFolderServer::ErrorPage(TVrHTTPResponseInfo& AResponse, int32_t AStatus) {
  // The code goes first, since it sets the status text that the page then shows.
  AResponse.SetStatusCode(AStatus);
  AResponse.SetContentText("<html><head><title>Error</title></head><body><h1>" + HTMLEscape(AResponse.StatusText()) +
                           "</h1></body></html>");
}

TVrFolderAnswer TVrHTTPFolderServer::Answer(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest,
                                            TVrHTTPResponseInfo& AResponse) const {
  TVrFolderAnswer answer;
  std::string path;
  if (!DecodeDocument(ARequest.Document(), path)) {
    answer.Kind = TVrFolderAnswer::faBadPath;
    ErrorPage(AResponse, 400);
    return answer;
  }
  TVrPublishedItem item = FFolder.Open(path);
  if (item.IsFolder()) {
    std::string index = item.RelativePath();
    if (!index.ends_with("/")) index += "/";
    TVrPublishedItem file = FFolder.Open(index + "index.html");
    // A folder without an index file stays a folder here and ends below as a 404, for which Kind
    // already has its starting value.
    if (file.IsFile()) item = std::move(file);
  }
  if (item.Kind() == TVrPublishedKind::pkOutside) {
    answer.Kind = TVrFolderAnswer::faOutside;
    AccessDenied(AResponse);
    return answer;
  }
  if (!item.IsFile()) {
    ErrorPage(AResponse, 404);
    return answer;
  }
  answer.Path = item.Path();
  answer.Size = item.Size();
  AResponse.SetStatusCode(200);
  // The response starts as text/html; clearing the type makes ServeOpenFile look it up by the
  // file's name.
  AResponse.SetContentType("");
  if (ARequest.Command() == "HEAD") {
    // The header of what a GET would send, without the bytes.
    answer.Kind = TVrFolderAnswer::faHead;
    AResponse.SetContentType(AServer.GetMIMEType(item.Path()));
    AResponse.SetContentLength(item.Size());
    return answer;
  }
  answer.Kind = TVrFolderAnswer::faFile;
  answer.Sent = AServer.ServeOpenFile(AResponse, item.Handle(), item.Size(), item.Path());
  return answer;
}

} // namespace vorn
