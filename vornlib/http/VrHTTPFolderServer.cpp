/*
 * Maps a request's document to a file in a published folder and fills in the response for it.
 * Answer decodes the path, opens it through the folder, tries index.html for a folder, and then
 * either writes an error page or hands back the opened file with its size and type. Send comes
 * afterwards and passes that same open file to the server or straight to the response; for error
 * answers it does nothing. The folder object is the only member, and Answer does not change it.
 */
#include "vornlib/http/VrHTTPFolderServer.h"

#include <sys/stat.h>

#include "vornlib/core/VrGlobal.h"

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
    // An incomplete or non-hex escape such as "%4" at the end or "%zz" is kept as literal text.
    if (c == '%' && i + 2 < ADocument.size() && HexValue(ADocument[i + 1]) >= 0 && HexValue(ADocument[i + 2]) >= 0) {
      const char byte = static_cast<char>(HexValue(ADocument[i + 1]) * 16 + HexValue(ADocument[i + 2]));
      // A NUL would cut the name; a "/" of its own would split it where the client did not.
      if (byte == '\0' || byte == '/') return false;
      ADecoded += byte;
      // Together with the loop's own step this passes the whole escape. The result is not decoded
      // again: "%2541" gives "%41".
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
  // Set before the text is built, because StatusText is read from the response for the heading.
  AResponse.SetStatusCode(AStatus);
  AResponse.SetContentText("<html><head><title>Error</title></head><body><h1>" + HTMLEscape(AResponse.StatusText()) +
                           "</h1></body></html>");
}

TVrFolderAnswer TVrHTTPFolderServer::Answer(const TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse,
                                            const TVrContentTypeOf& AContentTypeOf) const {
  TVrFolderAnswer answer;
  std::string path;
  if (!DecodeDocument(ARequest.Document(), path)) {
    answer.Kind = TVrFolderAnswer::faBadPath;
    answer.Status = 400;
    ErrorPage(AResponse, answer.Status);
    return answer;
  }
  TVrPublishedItem item = FFolder.Open(path);
  // The index replaces the folder only when it opens as a file. Otherwise item remains the folder
  // and ends in the 404 branch below.
  if (item.IsFolder()) {
    std::string index = item.RelativePath();
    if (!index.ends_with("/")) index += "/";
    TVrPublishedItem file = FFolder.Open(index + "index.html");
    if (file.IsFile()) item = std::move(file);
  }
  // Tested before the general "not a file" case, which would otherwise answer such a path with
  // 404.
  if (item.Kind() == TVrPublishedKind::pkOutside) {
    answer.Kind = TVrFolderAnswer::faOutside;
    answer.Status = 403;
    AccessDenied(AResponse);
    return answer;
  }
  if (!item.IsFile()) {
    // Kind and Status still hold their defaults here, faNotFound and 404.
    ErrorPage(AResponse, answer.Status);
    return answer;
  }
  // A HEAD request gets the header of what a GET would send, without the bytes.
  answer.Kind = ARequest.Command() == "HEAD" ? TVrFolderAnswer::faHead : TVrFolderAnswer::faFile;
  answer.Status = 200;
  answer.Path = item.Path();
  answer.Size = item.Size();
  answer.ContentType = AContentTypeOf ? AContentTypeOf(item.Path()) : std::string();
  // Moved last, after Path and Size have been read from item. From here on the answer owns the
  // opened file, so it must outlive the Send.
  answer.File = std::move(item);
  AResponse.SetStatusCode(answer.Status);
  AResponse.SetContentType(answer.ContentType);
  AResponse.SetContentLength(answer.Size);
  return answer;
}

TVrFolderAnswer TVrHTTPFolderServer::Answer(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest,
                                            TVrHTTPResponseInfo& AResponse) const {
  // The lambda holds AServer by reference, which is enough because it is used only during this
  // call.
  TVrFolderAnswer answer = Answer(ARequest, AResponse,
                                  [&AServer](const std::string& AFileName) { return AServer.GetMIMEType(AFileName); });
  Send(AServer, AResponse, answer);
  return answer;
}

void TVrHTTPFolderServer::Send(TVrHTTPServer& AServer, TVrHTTPResponseInfo& AResponse, TVrFolderAnswer& AAnswer) {
  // For the other kinds the page is already in the response, and Sent stays 0.
  if (AAnswer.Kind != TVrFolderAnswer::faFile && AAnswer.Kind != TVrFolderAnswer::faHead) return;
  AAnswer.Sent = AServer.ServeOpenFile(AResponse, AAnswer.File.Handle(), AAnswer.Size, AAnswer.Path);
}

void TVrHTTPFolderServer::Send(TVrHTTPResponseInfo& AResponse, TVrFolderAnswer& AAnswer) {
  if (AAnswer.Kind != TVrFolderAnswer::faFile && AAnswer.Kind != TVrFolderAnswer::faHead) return;
  struct stat st;
  const int file = AAnswer.File.Handle();
  // The time is taken from the open descriptor, not the path, so it belongs to the file actually
  // being sent. If fstat fails, a null pointer is passed instead of a time.
  AAnswer.Sent = AResponse.SendFile(file, AAnswer.Size, ::fstat(file, &st) == 0 ? &st.st_mtim : nullptr);
}

} // namespace vorn
