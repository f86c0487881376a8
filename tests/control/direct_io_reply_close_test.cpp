// The direct exchange's reply as its wait ends: the read length the caller gets and the close of
// the reply are one step, so a piece that arrives just then is not stored past that length. The
// printer object is driven in this program, with the device agent's seam at the wait's end.
#include "device/DeviceSeams.h"
#include "support/InProcessPrinter.h"

#include <gtest/gtest.h>

#include <array>

namespace krv {
namespace {

const std::u16string kAddress = u"pipe://RP/USB002";
const pmsim::Bytes kAsk = {0x1B, 0x76};

class DirectIoReplyClose : public test::InProcessPrinterTest {
protected:
  void TearDown() override {
    seams::SetDirectIoWaitEnded(nullptr, nullptr);
    InProcessPrinterTest::TearDown();
  }
};

TEST_F(DirectIoReplyClose, APieceArrivingAsTheWaitEndsIsNotStoredPastTheReadLength) {
  CFunctionAgent& agent = Open("RP-Q5400V", pmsim::Device{kAddress});
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(sim_.Script(kAddress, pmsim::Rule::Exact(kAsk).Reply({1})), 0u);
  // The rest of the reply comes the moment the wait has ended, before the registrations go.
  seams::SetDirectIoWaitEnded([](void* sim) { static_cast<pmsim::Control*>(sim)->Inject(kAddress, 0x501FF, {2, 3, 4}); }, &sim_);
  std::array<std::uint8_t, 4> buffer;
  buffer.fill(0xEE);
  std::uint32_t length = 4;
  EXPECT_EQ(agent.Device()->DirectIOEx(2, kAsk.data(), &length, buffer.data(), 100, 0, 0), KRV_ERR_TIMEOUT);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{1, 0xEE, 0xEE, 0xEE})) << "nothing stored past the read length";
  EXPECT_EQ(sim_.Port(kAddress).directIo, 0u);
}

} // namespace
} // namespace krv
