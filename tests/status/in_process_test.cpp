// What the exports do not show, seen on the library's objects linked into this program: the
// offline-command flag of a serial printer that stops answering, the reset-complete signal, and a
// registration whose delivery thread cannot start.
#include "status_fixture.h"

#include "api/CFunctionAgent.h"
#include "api/HandleRegistry.h"
#include "api/Module.h"
#include "device/CPortHandlerInterface.h"

#include <gtest/gtest.h>

namespace krv::test {
namespace {

Deliveries g_got;

int KRV_CALLBACK OnStatus(std::uint32_t status) {
  g_got.Add(status);
  return 0;
}

class InProcess : public StatusTest {
public:
  // The printers, then the library's own start in this program.
  int Attach() {
    for (const pmsim::Device& device : devices_) EXPECT_EQ(sim_->Add(device), 0u);
    programFiles_->SetPrinters(queues_, true);
    ProcessAttach(nullptr);
    attached_ = true;
    const int handle = ::BiOpenMonPrinter(KRV_TYPE_PRINTER, "Lane");
    EXPECT_GT(handle, 0);
    return handle;
  }
  std::shared_ptr<CPosAgent> Device(int handle) { return FindAgentByHandle(handle)->Device(); }
  void Raise(std::uint32_t code, const pmsim::Bytes& data) { ASSERT_EQ(sim_->Inject(Port(), code, data), 0u); }
  void TearDown() override {
    if (attached_) {
      ProcessDetach();
      CPortHandlerInterface::Unload();
    }
    g_got.Clear();
    StatusTest::TearDown();
  }
  bool attached_ = false;
};

constexpr char16_t kOfflineExecute[] = u"/Id.CustomValue.OfflineCommandExecute";

TEST_F(InProcess, SerialPrinterThatStopsAnsweringTakesNoCommandsWhileOffline) {
  AddLane().Port(u"COM").Number(kOfflineExecute, 1);
  const int handle = Attach();
  const std::shared_ptr<CPosAgent> device = Device(handle);
  EXPECT_TRUE(device->OffersOfflineCommands());
  Raise(0x40002, pmsim::U32(5));
  EXPECT_FALSE(device->OffersOfflineCommands());
  // The next extended status says it answers again.
  Raise(0x50003, pmsim::U16(0));
  EXPECT_TRUE(device->OffersOfflineCommands());
  // State 1 reads the printer's setting again.
  ASSERT_EQ(sim_->SetNumber(Port(), kOfflineExecute, 0), 0u);
  Raise(0x40002, pmsim::U32(1));
  EXPECT_FALSE(device->OffersOfflineCommands());
  EXPECT_EQ(::BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(InProcess, OtherPortsKeepTheirOfflineCommands) {
  AddLane().Number(kOfflineExecute, 1); // USB
  const int handle = Attach();
  const std::shared_ptr<CPosAgent> device = Device(handle);
  Raise(0x40002, pmsim::U32(5));
  EXPECT_TRUE(device->OffersOfflineCommands());
  EXPECT_EQ(::BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(InProcess, ResetCompleteIsNotLostWhenItComesBeforeTheWait) {
  AddLane();
  const int handle = Attach();
  const std::shared_ptr<CPosAgent> device = Device(handle);
  for (const std::uint32_t state : {1u, 2u, 7u}) {
    SCOPED_TRACE(state);
    device->ArmResetComplete();
    Raise(0x40002, pmsim::U32(state)); // handled before anybody waits
    EXPECT_TRUE(device->WaitResetComplete(15000));
  }
  // What came before the reset was armed does not count; other states do not complete it.
  Raise(0x40002, pmsim::U32(1));
  device->ArmResetComplete();
  Raise(0x40002, pmsim::U32(4));
  EXPECT_FALSE(device->WaitResetComplete(50));
  EXPECT_EQ(::BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(InProcess, RegistrationWhoseThreadCannotStartIsRefusedAndLeavesTheKindFree) {
  AddLane();
  const int handle = Attach();
  TraceCapture trace;
  platform::SetThreadStartRefusal(11);
  EXPECT_EQ(::BiSetStatusBackFunction(handle, OnStatus), KRV_ERR_NO_MEMORY);
  platform::SetThreadStartRefusal(0);
  bool traced = false;
  for (const TraceRecord& r : trace.Records()) traced = traced || (r.tag == "!!!" && r.text.rfind("_beginthreadex,0,0,", 0) == 0);
  EXPECT_TRUE(traced);
  EXPECT_EQ(::BiSetStatusBackFunction(handle, OnStatus), KRV_SUCCESS);
  EXPECT_EQ(g_got.WaitFor(1).size(), 1u);
  EXPECT_EQ(::BiCancelStatusBack(handle), KRV_SUCCESS);
  EXPECT_EQ(::BiCloseMonPrinter(handle), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
