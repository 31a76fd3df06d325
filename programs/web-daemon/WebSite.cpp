#include "programs/web-daemon/WebSite.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <utility>

#include "vornlib/core/VrStack.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// The variable of a session that holds its start, out of the clients' reach: what a client
// sets goes under names of its own.
constexpr const char* kStartTime = "StartTime";
constexpr const char* kClientPrefix = "Param.";

// The defaults written to the settings file the first time.
constexpr const char* kDefaultUserName = "Vorn";
constexpr const char* kDefaultPassword = "vornd";
constexpr const char* kDefaultPassPhrase = "abcd";

std::string TimeText() {
  const time_t now = std::time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

std::string PeerOf(TVrPeerThread* AThread) {
  if (AThread == nullptr || AThread->Connection() == nullptr) return "?";
  TVrSocketHandle* socket = AThread->Connection()->SocketHandle();
  return TVrStack::HostPortText(socket->PeerIP(), socket->PeerPort());
}

// Whether a text a client sent is the expected one, in a time that tells nothing of where
// they differ: both are digested to one length first, so that not even the lengths decide
// how long the comparison takes.
bool SameSecret(const std::string& AGiven, const std::string& AExpected) {
  unsigned char given[EVP_MAX_MD_SIZE];
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int givenSize = 0;
  unsigned int expectedSize = 0;
  const bool digested = EVP_Digest(AGiven.data(), AGiven.size(), given, &givenSize, EVP_sha256(), nullptr) == 1 &&
                        EVP_Digest(AExpected.data(), AExpected.size(), expected, &expectedSize, EVP_sha256(),
                                   nullptr) == 1;
  return digested && givenSize == expectedSize && CRYPTO_memcmp(given, expected, givenSize) == 0;
}

} // namespace

TVrWebSite::TVrWebSite(std::string ASettingsFile) : FSettingsFile(std::move(ASettingsFile)) {}

void TVrWebSite::Attach(TVrHTTPServer& AServer) {
  // A session is made once a request has passed authentication (CountSessionView), never
  // for the challenge: clients without credentials must not push out the sessions of those
  // who logged in.
  AServer.SetAutoStartSession(false);
  AServer.OnCommandGet = [this, &AServer](TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequest,
                                          TVrHTTPResponseInfo& AResponse) {
    CommandGet(AServer, AThread, ARequest, AResponse);
  };
  AServer.OnCommandOther = [this](TVrPeerThread*, const std::string& ACommand, const std::string&, const std::string&) {
    CommandOther(ACommand);
  };
}

void TVrWebSite::Log(const std::string& ALine) const {
  if (OnLog) OnLog(ALine);
}

bool TVrWebSite::Open(const TVrWebSiteOptions& AOptions) {
  // The folder is checked when starting only: a stop never depends on it still existing.
  if (!DirectoryExists(AOptions.RootFolder)) {
    Log("Web root folder (" + AOptions.RootFolder + ") not found.");
    return false;
  }
  FFolder = std::make_unique<TVrHTTPFolderServer>(AOptions.RootFolder);
  FAuthentication = AOptions.Authentication;
  FSessions = AOptions.Sessions;
  FCredentialsRead = LoadCredentials();
  if (FAuthentication && !FCredentialsRead)
    Log("Settings file " + FSettingsFile + " cannot be read: every request is refused.");
  return true;
}

bool TVrWebSite::LoadCredentials() {
  const std::string& file = FSettingsFile;
  FUserName.clear();
  FPassword.clear();
  FPassPhrase.clear();
  if (file.empty()) return false;
  if (!FileExists(file)) {
    // The first run writes the defaults, readable by this user only.
    try {
      TIniFile ini(file);
      ini.SetCreateMode(0600);
      ini.WriteString("Authentication", "UserName", kDefaultUserName);
      ini.WriteString("Authentication", "Password", kDefaultPassword);
      ini.WriteString("SSL", "PassPhrase", kDefaultPassPhrase);
    } catch (const std::exception&) {
      return false;
    }
  }
  if (::access(file.c_str(), R_OK) != 0) return false;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    Log("Warning: settings file " + file +
        " is readable by other users, who can read its password and pass phrase (chmod 600 it).");
  try {
    TIniFile ini(file);
    FUserName = ini.ReadString("Authentication", "UserName", "");
    FPassword = ini.ReadString("Authentication", "Password", "");
    FPassPhrase = ini.ReadString("SSL", "PassPhrase", "");
  } catch (const std::exception&) {
    return false;
  }
  return !FUserName.empty() && !FPassword.empty();
}

bool TVrWebSite::Authorized(const TVrHTTPRequestInfo& ARequest) const {
  if (!FAuthentication) return true;
  // Both are compared whatever the first gives.
  const bool user = SameSecret(ARequest.AuthUsername(), FUserName);
  const bool password = SameSecret(ARequest.AuthPassword(), FPassword);
  return FCredentialsRead & user & password;
}

void TVrWebSite::AuthFailed(TVrHTTPResponseInfo& AResponse) const {
  AResponse.SetContentText(
      "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>\r\n"
      "The expected user name and password are set in " +
      HTMLEscape(FSettingsFile) + ".</body></html>");
  AResponse.SetRealm(kRealm);
}

void TVrWebSite::CountSessionView(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest,
                                  TVrHTTPResponseInfo& AResponse) {
  TVrHTTPSession* session = ARequest.Session();
  if (session == nullptr) session = AServer.CreateSession(AResponse, ARequest);
  if (session == nullptr) return;
  session->Lock();
  try {
    TStringList& variables = session->Variables();
    variables.SetValue("NumViews", std::to_string(StrToIntDef(variables.Values("NumViews"), 0) + 1));
    variables.SetValue("UserName", ARequest.AuthUsername());
  } catch (...) {
    session->Unlock();
    throw;
  }
  session->Unlock();
}

void TVrWebSite::ShowSessionPage(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
  AResponse.SetContentType("text/HTML");
  std::string page = "<html><head><title>Virtual folder</title></head><body>";
  TVrHTTPSession* session = ARequest.Session();
  // Parameter names are looked up without regard to case.
  const TStringList& params = ARequest.Params();
  if (SameText(params.Values("action"), "close")) {
    if (session != nullptr) AServer.SessionList().RemoveSession(session);
    page += "<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p>";
  } else if (session != nullptr) {
    const std::string name = params.Values("ParamName");
    // What a client sets goes under a name of its own, so that it cannot replace the start
    // time (or any other variable the program keeps).
    if (!name.empty()) session->SetVariable(kClientPrefix + name, params.Values("Param"));
    page += "<h1>Session informations</h1>";
    session->Lock();
    try {
      TStringList& variables = session->Variables();
      page += "<table border=1>";
      page += "<tr><td>SessionID</td><td>" + HTMLEscape(session->SessionID()) + "</td></tr>";
      page += "<tr><td>Number of page requested during this session</td><td>" +
              HTMLEscape(variables.Values("NumViews")) + "</td></tr>";
      page += "<tr><td>Session data (raw)</td><td><pre>";
      for (int i = 0; i < variables.Count(); ++i) page += HTMLEscape(variables.Strings(i)) + "\n";
      page += "</pre></td></tr></table>";
      page +=
          "<h1>Tools:</h1><h2>Add new parameter</h2><form method=\"POST\">"
          "<p>Name: <input type=\"text\" Name=\"ParamName\"></p>"
          "<p>value: <input type=\"text\" Name=\"Param\"></p>"
          "<p><input type=\"Submit\"><input type=\"reset\"></p></form><h2>Other:</h2>";
      page += "<p><a href=\"" + HTMLEscape(ARequest.Document()) + "?action=close\">Close current session</a></p>";
    } catch (...) {
      session->Unlock();
      throw;
    }
    session->Unlock();
  } else {
    page += "<p color=#FF000>No session</p>";
  }
  page += "</body></html>";
  AResponse.SetContentText(page);
}

void TVrWebSite::CommandGet(TVrHTTPServer& AServer, TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequest,
                            TVrHTTPResponseInfo& AResponse) {
  Log("Command " + ARequest.Command() + " " + ARequest.Document() + " received from " + PeerOf(AThread));
  if (!Authorized(ARequest)) {
    AuthFailed(AResponse);
    return;
  }
  if (FSessions) CountSessionView(AServer, ARequest, AResponse);
  if (LowerCase(ARequest.Document()).rfind("/session", 0) == 0) {
    ShowSessionPage(AServer, ARequest, AResponse);
    return;
  }
  // From the folder to the connection: the server is not asked again.
  TVrFolderAnswer answer = FFolder->Answer(ARequest, AResponse, [this](const std::string& AFileName) {
    std::lock_guard<std::mutex> lock(FMimeLock);
    if (!FMimeTable) FMimeTable = std::make_unique<TVrMimeTable>();
    return FMimeTable->GetMIMEType(AFileName);
  });
  TVrHTTPFolderServer::Send(AResponse, answer);
  if (answer.Kind == TVrFolderAnswer::faFile)
    Log("Serving file " + answer.Path + " (" + std::to_string(answer.Sent) + " bytes / " + std::to_string(answer.Size) +
        " bytes sent) to " + PeerOf(AThread));
}

void TVrWebSite::CommandOther(const std::string& ACommand) { Log("Command other: " + ACommand); }

void TVrWebSite::SessionStarted(TVrHTTPSession& ASession) {
  ASession.Lock();
  try {
    ASession.Variables().SetValue(kStartTime, std::to_string(static_cast<long long>(std::time(nullptr))));
  } catch (...) {
    ASession.Unlock();
    throw;
  }
  ASession.Unlock();
  Log("Starting session " + ASession.SessionID() + " at " + TimeText());
}

void TVrWebSite::SessionEnded(TVrHTTPSession& ASession) noexcept {
  // Runs on the cleaner or on another request's thread: nothing may leave it.
  try {
    Log("Ending session " + ASession.SessionID() + " at " + TimeText());
    ASession.Lock();
    std::string started;
    try {
      started = ASession.Variables().Values(kStartTime);
    } catch (...) {
      ASession.Unlock();
      throw;
    }
    ASession.Unlock();
    int64_t start = 0;
    if (TryStrToInt64(started, start))
      Log("Session duration was: " + std::to_string(static_cast<int64_t>(std::time(nullptr)) - start) + " seconds");
  } catch (...) {
  }
}

} // namespace vorn
