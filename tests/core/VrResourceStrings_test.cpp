/*
 * Checks the lookup of message texts: a translation set by entry name replaces the built-in text,
 * and patterns are filled with the arguments given to the exception.
 */
#include "vornlib/core/VrResourceStrings.h"

#include <gtest/gtest.h>

#include "vornlib/core/VrException.h"

using namespace vorn;

TEST(VrResourceStrings, ATranslationReplacesTheTextUntilItIsCleared) {
  EXPECT_EQ(LoadResString(RSSetSizeExceeded), "Set Size Exceeded.");
  SetResourceTranslation("RSSetSizeExceeded", "Zu viele Sockets.");
  EXPECT_EQ(LoadResString(RSSetSizeExceeded), "Zu viele Sockets.");
  EXPECT_EQ(LoadResString(RSAlreadyConnected), "Already connected."); // other entries keep theirs
  // Messages are looked up when the exception is raised, so they speak the translation.
  EXPECT_STREQ(EVrStackSetSizeExceeded(RSSetSizeExceeded).what(), "Zu viele Sockets.");
  // An empty text removes the translation. Without this, later tests in the same process would
  // still read the German text, since the setting outlives the test.
  SetResourceTranslation("RSSetSizeExceeded", "");
  EXPECT_EQ(LoadResString(RSSetSizeExceeded), "Set Size Exceeded.");
}

TEST(VrResourceStrings, PatternsTakeTheirArguments) {
  EXPECT_STREQ(EVrInvalidServiceName(RSInvalidServiceName, {"gopher+"}).what(), "gopher+ is not a valid service.");
  EXPECT_STREQ(EVrStackCanNotLoadWinsock(RSWinsockCouldNotBeLoaded, {"wsock32.dll"}).what(),
               "wsock32.dll could not be loaded.");
}
