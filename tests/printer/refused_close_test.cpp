// A close the port manager refuses, on the library's objects linked into this program: the
// printer stays open with everything it held, the extended scanner's image state included.
#include "support/InProcessPrinter.h"

namespace krv::test {
namespace {

class RefusedClose : public InProcessPrinterTest {};

TEST_F(RefusedClose, ThePrinterKeepsItsImageState) {
  CFunctionAgent& agent = Open();
  ASSERT_EQ(agent.ScanData().DefineCropArea(2, 0, 0, 100, 100), KRV_SUCCESS);
  sim_.FailNext(PMSIM_EP_CLOSE, 0x80000001);
  EXPECT_EQ(agent.Close(), KRV_ERR_ACCESS);
  EXPECT_TRUE(agent.IsOpened());
  std::uint32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  EXPECT_TRUE(agent.ScanData().FindCropArea(2, &x1, &y1, &x2, &y2));
  EXPECT_EQ(x2, 100u);
}

} // namespace
} // namespace krv::test
