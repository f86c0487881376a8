// The status tests' model document, printer and delivery record.
#include "status_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace krv::test {

// Prepares the one printer the status tests open. SetUp writes a default model document into a
// scratch folder and points KRTAPIDATA_DIR at it before the library is loaded. A test wanting
// other masks calls UseModel between SetUp and OpenLane, which loads the library and opens the
// queue.
std::vector<std::uint32_t> Deliveries::Values() const {
  std::vector<std::uint32_t> values;
  for (const Delivery& d : All()) values.push_back(d.value);
  return values;
}

std::string StatusModel(std::uint32_t statusMask, std::uint32_t inkMask, const std::string& realTime,
                        std::uint32_t customBits) {
  static const char* const kExports[] = {
      "BiOpenMonPrinter", "BiCloseMonPrinter", "BiGetStatus", "BiGetExtendStatus", "BiGetOfflineCode", "BiGetInkStatus",
      "BiGetBatteryStatus", "BiGetRealStatus", "BiSetStatusBackFunction", "BiSetStatusBackFunctionEx",
      "BiSetStatusBackWnd", "BiCancelStatusBack", "BiSetInkStatusBackFunction", "BiSetInkStatusBackFunctionEx",
      "BiSetInkStatusBackWnd", "BiCancelInkStatusBack", "BiSetPresenterEventBackFunction",
      "BiSetPresenterEventBackFunctionEx", "BiSetPresenterEventBackWnd", "BiCancelPresenterEventBack",
      "BiSetBatteryStatusBackFunctionEx", "BiSetBatteryStatusBackWndEx", "BiCancelBatteryStatusBack"};
  std::ostringstream out;
  // The mask is written as a signed number, so the default 0xFFFFFFFF appears as -1, while the ink
  // mask stays unsigned and 0xFFFF appears as 65535.
  out << "<?xml version=\"1.0\"?><MODEL_INF><MASK_ASB>" << static_cast<std::int32_t>(statusMask) << "</MASK_ASB>"
      << "<MASK_INK_ASB>" << inkMask << "</MASK_INK_ASB><ASB_BIT_CUSTOM_ON>" << customBits << "</ASB_BIT_CUSTOM_ON>";
  for (const char* name : kExports) out << "<" << name << ">1</" << name << ">";
  // A caller's realTime replaces the whole DLE_EOT element, so it must bring its own enclosing
  // element.
  out << (realTime.empty() ? "<DLE_EOT><param n=\"1\">1</param><param n=\"2\">1</param><param n=\"3\">1</param>"
                             "<param n=\"4\">1</param><param n=\"5\">1</param><param n=\"6\">1</param>"
                             "<param a=\"3\" n=\"8\">1</param></DLE_EOT>"
                           : realTime)
      << "</MODEL_INF>";
  return out.str();
}

void StatusTest::SetUp() {
  PrinterTest::SetUp();
  served_.reset(); // a table case starting again puts back what was there first
  documents_ = std::make_unique<ScratchFolder>();
  std::filesystem::create_directories(std::filesystem::path(documents_->Path()) / "models");
  served_ = std::make_unique<ScopedEnv>("KRTAPIDATA_DIR", documents_->Path());
  UseModel(StatusModel());
}

void StatusTest::UseModel(const std::string& document) {
  // Truncating drops the document SetUp wrote; the stream closes on return, so the file is then
  // complete.
  std::ofstream model(std::filesystem::path(documents_->Path()) / "models" / "RP-QSTAT.xml", std::ios::trunc);
  model << document;
}

pmsim::Device& StatusTest::AddLane() { return AddPrinter("Lane", "RP-QSTAT", "USB002"); }

int StatusTest::OpenLane() {
  // A test that has already called AddLane to adjust its device keeps that one; adding here too
  // would queue a second "Lane".
  if (devices_.empty()) AddLane();
  Load();
  return OpenQueue("Lane");
}

std::uint32_t StatusTest::Status(int handle) {
  // A non-zero start value keeps a call that writes nothing from passing for status 0.
  std::uint32_t status = 0xDEADBEEF;
  EXPECT_EQ(api_->BiGetStatus(handle, &status), KRV_SUCCESS);
  return status;
}

} // namespace krv::test
