// The handle registry's numbering and names, driven directly: the wrap past the largest
// handle, skipping numbers still in use, and the trace name of a handle.
#include "api/CFunctionAgent.h"
#include "api/HandleRegistry.h"

#include <gtest/gtest.h>

#include <climits>

namespace krv {
namespace {

// Drives the registry's shared globals directly, without opening a printer. SetUp engages
// g_ApiLock, which stays engaged through the test body, and TearDown empties the maps before
// letting it go, so no test inherits handles or keys. Register reserves the open key before
// registering a new agent under it.
class Registry : public ::testing::Test {
protected:
  void SetUp() override {
    g_ApiLock.emplace();
    g_LastHandle = 0;
  }
  void TearDown() override {
    g_HandleMap.clear();
    g_OpenKeySet.clear();
    g_HandleKeyMap.clear();
    g_LastHandle = 0;
    g_ApiLock.reset();
  }
  int Register(const std::string& port) {
    const WString key = MakeOpenKey(WString(port.begin(), port.end()));
    EXPECT_TRUE(ReserveOpenKey(key));
    return RegisterHandle(std::make_shared<CFunctionAgent>(), key);
  }
};

TEST_F(Registry, NumbersWrapToOneAndSkipHandlesInUse) {
  // With INT_MAX - 1 as the last number, A gets INT_MAX and B wraps to 1. Setting INT_MAX again
  // makes C wrap too, but 1 is taken, so it gets 2.
  g_LastHandle = INT_MAX - 1;
  EXPECT_EQ(Register("A"), INT_MAX);
  EXPECT_EQ(Register("B"), 1);
  g_LastHandle = INT_MAX;
  EXPECT_EQ(Register("C"), 2); // 1 is still registered
  EXPECT_EQ(FindAgentByHandle(2)->Handle(), 2);
  EXPECT_EQ(FindAgentByHandle(3), nullptr);
}

TEST_F(Registry, TraceNames) {
  const int shortName = Register("COM123");
  const int longName = Register("LONGPORTNAME1");
  EXPECT_EQ(WString(GetHandleLogName(shortName).text), WString(KRV_W("COM123")));
  // A long name keeps its last nine characters, so the leading LONG is dropped.
  EXPECT_EQ(WString(GetHandleLogName(longName).text), WString(KRV_W("PORTNAME1")));
  EXPECT_EQ(WString(GetHandleLogName(99).text), WString(KRV_W("         ")));
  EXPECT_EQ(GetHandleName(longName), WString(KRV_W("LONGPORTNAME1")));
}

TEST_F(Registry, OpenKeysAreTheThreadAndThePort) {
  const WString key = MakeOpenKey(KRV_W("COM1"));
  EXPECT_EQ(key.substr(key.find(',')), WString(KRV_W(",COM1")));
  EXPECT_TRUE(ReserveOpenKey(key));
  EXPECT_FALSE(ReserveOpenKey(key));
  ReleaseOpenKey(key);
  EXPECT_TRUE(ReserveOpenKey(key));
}

} // namespace
} // namespace krv
