#include "programs/async-mailer/SMTPThread.h"

#include <memory>

#include "vornlib/mail/VrMessage.h"

using namespace vorn;

TSMTPThread::TSMTPThread() : TVrThread(true) {}

void TSMTPThread::Report(const std::function<void()>& AEvent) {
  if (AEvent) Synchronize(AEvent);
}

void TSMTPThread::Abort() {
  std::lock_guard<std::mutex> lock(FClientLock);
  // Set before the close, so that a client still connecting finds the flag in OnConnected.
  Terminate();
  if (FClient != nullptr) FClient->CloseConnection();
}

void TSMTPThread::Run() {
  auto message = std::make_unique<TVrMessage>(nullptr);
  message->From().SetAddress(FromAddress);
  message->Recipients().Add()->SetAddress(ToAddress);
  message->SetSubject(SubjectText);
  message->Body().SetText(MessageText);

  auto client = std::make_unique<TVrSMTP>(nullptr);
  client->SetHost(ServerHost);
  client->SetPort(ServerPort);
  client->SetReplyTimeOut(ReplyTimeOut);
  client->SetUseTLS(UseTLS);
  if (!RootCertFile.empty()) client->TLS().SSLOptions().SetRootCertFile(RootCertFile);
  if (!UserName.empty()) {
    client->SetAuthenticationType(TAuthenticationType::atAuto);
    client->SetUserId(UserName);
    client->SetPassword(Password);
  }
  client->SetUseExtensions(true);
  // An Abort that came before the socket existed closes it as soon as it is connected.
  client->OnConnected = [this, smtp = client.get()](TObject*) {
    if (Terminated()) smtp->CloseConnection();
  };
  {
    std::lock_guard<std::mutex> lock(FClientLock);
    FClient = client.get();
  }
  struct TForget {
    TSMTPThread& Thread;
    ~TForget() {
      std::lock_guard<std::mutex> lock(Thread.FClientLock);
      Thread.FClient = nullptr;
    }
  } forget{*this};

  client->Connect();
  ConnectionEncrypted = client->TLSActive();
  try {
    Report(OnConnected);
    client->Send(*message);
    ServerReply = client->GetCmdResult();
    if (OnMailAccepted) Synchronize([this] { OnMailAccepted(ServerReply); });
  } catch (...) {
    try {
      client->Disconnect();
    } catch (...) {
      // The failure that ended the send is the one to report.
    }
    throw;
  }
  client->Disconnect();
  Report(OnDisconnected);
  Terminate();
}
