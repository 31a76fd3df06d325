#include "vornlib/core/VrException.h"
#include "vornlib/server/VrServerResourceStrings.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(VrException, CodesTravelWithTheirMessages) {
  const EVrSocketError socket = EVrSocketError::CreateWithCode(10061, "refused");
  EXPECT_EQ(socket.LastError(), 10061);
  EXPECT_STREQ(socket.what(), "refused");
  const EVrProtocolReplyError reply = EVrProtocolReplyError::CreateWithCode(550, "550 No such user");
  EXPECT_EQ(reply.ReplyErrorCode(), 550);
  EXPECT_STREQ(reply.what(), "550 No such user");
}

TEST(VrException, APeerClosingIsASilentEnd) {
  // Catching by the silent base proves the inheritance; if the class left that branch, the
  // exception would escape and fail the test.
  try {
    throw EVrConnClosedGracefully(RSConnectionClosedGracefully);
  } catch (const EVrSilentException& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  // Every library failure is caught as the root, which is the platform's exception.
  EXPECT_THROW(throw EVrStackSetSizeExceeded(RSSetSizeExceeded), EVrStackError);
  EXPECT_THROW(throw EVrCouldNotBindSocket(RSCouldNotBindSocket), EVrSocketHandleError);
  EXPECT_THROW(throw EVrNoExecuteSpecified(RSNoExecuteSpecified), EVrException);
  EXPECT_THROW(throw EVrException(RSAlreadyConnected), Exception);
}
