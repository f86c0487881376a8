// The handle registry's numbering and names, driven directly: the wrap past the largest
// handle, skipping numbers still in use, the trace name of a handle, and what the exports
// answer for a registered printer object whose device agent is already gone.
#include "KrvStmApi.h"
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

TEST_F(Registry, AnObjectWithoutItsDeviceAgentReportsNothingAsDone) {
  // As after a close on another thread: the object is found, but nothing can be done with it.
  const int handle = Register("COM1");
  const std::shared_ptr<CFunctionAgent> agent = FindAgentByHandle(handle);
  ASSERT_NE(agent, nullptr);
  std::uint8_t bytes[80] = {};
  std::uint8_t size = 80;
  std::uint32_t value = 0;
  InkInformationRecord ink{};
  struct Case {
    const char* what;
    int result;
  } const cases[] = {
      {"BiGetCounter", BiGetCounter(handle, 20, &value)},
      {"BiGetType", BiGetType(handle, &bytes[0], &bytes[1], &bytes[2], &bytes[3])},
      {"BiGetPrnCapability", BiGetPrnCapability(handle, 1, &size, bytes)},
      {"BiGetInkInformation", BiGetInkInformation(handle, &ink)},
      {"BiAutoPowerOffTime", BiAutoPowerOffTime(handle, 0, &bytes[0])},
      {"BiLockPrinter", BiLockPrinter(handle, 0)},
      {"BiCancelStatusBack", BiCancelStatusBack(handle)},
      {"BiMICRReadCheck", BiMICRReadCheck(handle, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, KRV_ERR_HANDLE) << c.what;
  EXPECT_FALSE(agent->ScanData().IsBusy(CExScanData::Read::Micr)) << "no read was started";
}

} // namespace
} // namespace krv
