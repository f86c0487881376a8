// Printers opened by printer objects of the library linked into the test program itself, against
// the simulated port manager, for what the exports do not show; each test starts with a fresh
// simulation, and every printer it opened is closed and the port manager's complaints reported.
#pragma once

#include "api/CFunctionAgent.h"
#include "api/Module.h"
#include "portmgr/pmsim_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace krv::test {

class InProcessPrinterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ProcessAttach(nullptr); }
  static void TearDownTestSuite() { ProcessDetach(); }

  void SetUp() override {
    ASSERT_TRUE(sim_.Loaded()) << sim_.Error();
    ASSERT_EQ(sim_.Reset(), 0u);
  }
  void TearDown() override {
    for (const auto& agent : agents_) EXPECT_EQ(agent->Close(), 0);
    for (const auto& v : sim_.Violations()) ADD_FAILURE() << "port manager saw: " << v.text;
    sim_.Reset();
  }

  // A printer of `model` on `port` ("USB002"), opened; the device's settings as given.
  CFunctionAgent& Open(const std::string& model = "RP-Q5400V", pmsim::Device device = pmsim::Device{u"pipe://RP/USB002"},
                       const std::string& port = "USB002") {
    device.Model(std::u16string(model.begin(), model.end()));
    EXPECT_EQ(sim_.Add(device), 0u);
    auto agent = std::make_shared<CFunctionAgent>();
    WChar driver[kMaxPath] = {};
    const std::string name = "KRV " + model + " Receipt";
    std::copy(name.begin(), name.end(), driver);
    const WString portName(port.begin(), port.end());
    EXPECT_EQ(agent->Open(driver, portName.c_str()), 0);
    agents_.push_back(agent);
    return *agent;
  }

  pmsim::Control sim_;
  std::vector<std::shared_ptr<CFunctionAgent>> agents_;
};

} // namespace krv::test
