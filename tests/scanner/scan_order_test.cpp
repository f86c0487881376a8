// The order of a scan's own checks through the exports of the built library: the mode the
// remembered unit takes is checked before the model is asked for the scan, so a model without it
// still answers a wrong mode with -90.
#include "support/ModelDocument.h"
#include "support/PrinterSetup.h"

#include <gtest/gtest.h>

namespace krv::test {
namespace {

class ScanOrder : public PrinterTest {};

TEST_F(ScanOrder, AWrongModeComesBeforeAMissingScan) {
  ScratchFolder documents;
  WriteModelDocument(documents.Path(), "RP-Q305", "<BiSCNSelectScanUnit>1</BiSCNSelectScanUnit>");
  const ScopedEnv served("KRTAPIDATA_DIR", documents.Path());
  AddPrinter("Bare", "RP-Q305", "USB006");
  Load();
  const int handle = OpenQueue("Bare");
  // The feeder (unit '0', the unit remembered at the open) does not take mode 16.
  EXPECT_EQ(api_->BiSCNReadImage(handle, 1, 16, 0, 0, nullptr, '0'), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSCNReadImage(handle, 1, 1, 0, 0, nullptr, '0'), KRV_ERR_NOT_SUPPORT);
  EXPECT_TRUE(sim_->Sent(PipeAddress("USB006")).empty());
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
