// The spooler stand-in itself: the two-call protocol of its calls, its printers file (read
// again when it changes, never upset by a malformed one), and the state of its service.
#include "names_fixture.h"

// Linux only: the spooler stand-in is the Linux side of the spooler; Windows has the system's.
#ifndef _WIN32

#include "KrvStmApi.h"
#include "support/PrinterFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace krv {
namespace {

namespace spooler = platform::spooler;
namespace standin = platform::spooler::standin;
using platform::service::ServiceStatus;

class SpoolerStandIn : public test::NamesTest {
protected:
  // The driver the spooler gives for a queue, or "" when it has none.
  static std::string DriverOf(const char* queue) {
    char driver[kMaxPath] = {};
    char port[kMaxPath] = {};
    // An unknown queue and a stopped spooler both come back as "", so a test that must tell them
    // apart calls the look-up itself and compares the result code. The returned string is built
    // before the local buffer goes away.
    return GetPrinterDriverAndPort(queue, driver, kMaxPath, port, kMaxPath) == 0 ? driver : "";
  }

  // The names of the printers listed with these flags.
  static std::vector<std::string> Listed(std::uint32_t flags) {
    std::uint32_t needed = 0;
    std::uint32_t returned = 0;
    // With no buffer, "insufficient buffer" is the expected answer and leaves the size in
    // `needed`. Success means there is nothing to list, and the second call then runs with an
    // empty buffer.
    if (!spooler::EnumPrinters2(flags, nullptr, 0, &needed, &returned) &&
        platform::LastError() != platform::kErrorInsufficientBuffer) {
      return {"<failed>"};
    }
    std::vector<unsigned char> buffer(needed);
    if (!spooler::EnumPrinters2(flags, buffer.data(), needed, &needed, &returned)) return {"<failed>"};
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < returned; ++i) {
      spooler::PrinterInfo2 record;
      // The records lie one after another at the front of the buffer. Each is copied out because a
      // byte vector holds no record objects, but its pointers still lead into the buffer, so the
      // names are copied before that is freed.
      std::memcpy(&record, buffer.data() + i * sizeof record, sizeof record);
      names.emplace_back(record.pPrinterName);
    }
    return names;
  }
};

TEST_F(SpoolerStandIn, TwoCallProtocol) {
  // Each row is name, driver, port and server; a server that is not empty makes the printer a
  // connection instead of a local one.
  standin::UseTable({{{"Receipt", "KRV-T70", "USB002", ""}, {"\\\\srv\\Kitchen", "KRV-T88", "X", "srv"}}});
  spooler::PrinterHandle printer = nullptr;
  ASSERT_TRUE(spooler::OpenPrinterByName("Receipt", &printer));
  std::uint32_t needed = 0;
  EXPECT_FALSE(spooler::GetPrinter2(printer, nullptr, 0, &needed));
  EXPECT_EQ(platform::LastError(), platform::kErrorInsufficientBuffer);
  // A fixed 136 bytes plus each string with its terminator: 136 + 8 + 8 + 7 = 159. The absent
  // server adds nothing.
  EXPECT_EQ(needed, 136u + sizeof "Receipt" + sizeof "KRV-T70" + sizeof "USB002");
  std::vector<unsigned char> buffer(needed);
  std::uint32_t again = 0;
  // A failed fetch must still report the full size, 159 here, so that a caller can allocate again
  // and retry.
  EXPECT_FALSE(spooler::GetPrinter2(printer, buffer.data(), needed - 1, &again)) << "one byte short";
  EXPECT_EQ(again, needed);
  ASSERT_TRUE(spooler::GetPrinter2(printer, buffer.data(), needed, &again));
  spooler::PrinterInfo2 record;
  std::memcpy(&record, buffer.data(), sizeof record);
  EXPECT_EQ(record.pServerName, nullptr) << "a local printer";
  EXPECT_STREQ(record.pDriverName, "KRV-T70");
  EXPECT_STREQ(record.pPortName, "USB002");
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  // The record is therefore usable only as long as the buffer it was fetched into.
  EXPECT_TRUE(record.pPortName > begin && record.pPortName < begin + needed) << "strings lie in the buffer";
  EXPECT_TRUE(spooler::ClosePrinter(printer));
  EXPECT_FALSE(spooler::ClosePrinter(printer)) << "closed once only";
  EXPECT_EQ(platform::LastError(), spooler::kErrorInvalidHandle);

  EXPECT_FALSE(spooler::OpenPrinterByName("Nobody", &printer));
  EXPECT_EQ(platform::LastError(), spooler::kErrorInvalidPrinterName);

  EXPECT_EQ(Listed(spooler::kEnumLocal), std::vector<std::string>{"Receipt"});
  EXPECT_EQ(Listed(spooler::kEnumConnections), std::vector<std::string>{"\\\\srv\\Kitchen"});
  EXPECT_EQ(Listed(spooler::kEnumLocal | spooler::kEnumConnections),
            (std::vector<std::string>{"Receipt", "\\\\srv\\Kitchen"}));
  standin::UseTable({});
  std::uint32_t returned = 1;
  // `needed` and `returned` both hold non-zero values before this call, so the zeros below show
  // that it wrote them.
  EXPECT_TRUE(spooler::EnumPrinters2(spooler::kEnumLocal, nullptr, 0, &needed, &returned)) << "no printers at all";
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(returned, 0u);
}

TEST_F(SpoolerStandIn, FileFormat) {
  // Parsing alone does not install the table. The text mixes a byte order mark, both line endings
  // and uneven spaces around keys and values; only the space inside "Front receipt" may survive.
  const standin::Table table = standin::ParsePrinterFile(
      "\xEF\xBB\xBF# printers of the shop\r\n"
      "[printer]\r\n"
      "  name =  Front receipt \r\n"
      "driver=KRV-T70\n"
      "port = USB002\n"
      "colour = blue\n" // not a key of a printer
      "\n"
      "[printer]\n"
      "name = \\\\10.0.0.5\\Kitchen\n"
      "driver = KRV-T88\n"
      "port = COM5,COM6\n"
      "server = 10.0.0.5\n"
      "[spooler]\n"
      "state = stopped\n");
  ASSERT_EQ(table.printers.size(), 2u);
  EXPECT_EQ(table.printers[0].name, "Front receipt");
  EXPECT_EQ(table.printers[0].driver, "KRV-T70");
  EXPECT_EQ(table.printers[0].ports, "USB002");
  EXPECT_EQ(table.printers[0].server, "");
  EXPECT_EQ(table.printers[1].name, "\\\\10.0.0.5\\Kitchen");
  EXPECT_EQ(table.printers[1].ports, "COM5,COM6");
  EXPECT_EQ(table.printers[1].server, "10.0.0.5");
  EXPECT_FALSE(table.running);
}

TEST_F(SpoolerStandIn, FileIsReadAgainWhenItChanges) {
  test::ProgramFilesWithPrinters folder;
  EXPECT_EQ(standin::PrinterFilePath(), folder.PrinterFilePath());
  EXPECT_EQ(DriverOf("Receipt"), "") << "no file, no printers";
  folder.WritePrinters("[printer]\nname = Receipt\ndriver = KRV-T70\nport = USB002\n");
  EXPECT_EQ(DriverOf("Receipt"), "KRV-T70") << "a printer set up after the library loaded";
  // Only one digit differs, so a check of the file's size alone would miss this change.
  folder.WritePrinters("[printer]\nname = Receipt\ndriver = KRV-T71\nport = USB002\n"); // same size
  EXPECT_EQ(DriverOf("Receipt"), "KRV-T71");
  folder.WritePrinters("[printer]\nname = Receipt\ndriver = KRV-T71\nport = USB002\n[spooler]\nstate = stopped\n");
  char driver[kMaxPath] = {};
  char port[kMaxPath] = {};
  EXPECT_EQ(GetPrinterDriverAndPort("Receipt", driver, kMaxPath, port, kMaxPath), KRV_ERR_SPOOLER);
  EXPECT_EQ(FindPrinterDriverByPort("USB002", driver, kMaxPath), KRV_ERR_SPOOLER);
  EXPECT_FALSE(ServiceStatus(platform::service::kSpoolerServiceName).IsRunning()) << "the service follows the file";
  // Removing the file drops the stopped state along with the printers: without a file the service
  // counts as running.
  folder.RemovePrinters();
  EXPECT_EQ(DriverOf("Receipt"), "");
  EXPECT_TRUE(ServiceStatus(platform::service::kSpoolerServiceName).IsRunning());
}

TEST_F(SpoolerStandIn, MalformedFilesLeaveOutWhatTheyCannotSay) {
  const std::string good = "[printer]\nname = Good\ndriver = KRV-T70\nport = USB002\n";
  struct Case {
    const char* what;
    // A std::string, because the first text begins with a zero byte that would end a plain
    // literal; its length of 10 is given explicitly.
    std::string text;
    // Where the good printer follows the damage, finding it shows that the parser recovered at the
    // next section. The oversized file puts it first, yet is refused whole.
    bool goodSurvives;
  } cases[] = {
      {"bytes that are no text", std::string("\x00\xFF\xFE[\x01=\n\x80\x81\n", 10) + good, true},
      {"a printer without a driver", "[printer]\nname = NoDriver\nport = COM1\n" + good, true},
      {"keys outside any section", "name = Loose\ndriver = D\nport = P\n" + good, true},
      {"a section never closed", "[printer\nname = Half\n" + good, true},
      {"lines without '='", "[printer]\nname Good\n=\n==\n" + good, true},
      {"an unknown state", good + "[spooler]\nstate = maybe\n", true},
      {"a line of 100 000 characters", "[printer]\nname = " + std::string(100000, 'n') + "\n" + good, true},
      {"a file over 1 MiB", good + std::string(1u << 20, '#'), false},
      {"an empty file", "", false},
  };
  test::ProgramFilesWithPrinters folder;
  for (const Case& c : cases) {
    folder.WritePrinters(c.text);
    EXPECT_EQ(DriverOf("Good"), c.goodSurvives ? "KRV-T70" : "") << c.what;
    // Exactly one printer means no half-described one is listed. Zero after the oversized file
    // also shows that the previous case's printers are not kept.
    EXPECT_EQ(Listed(spooler::kEnumLocal).size(), c.goodSurvives ? 1u : 0u) << c.what;
    EXPECT_TRUE(ServiceStatus(platform::service::kSpoolerServiceName).IsRunning()) << c.what;
  }
}

TEST_F(SpoolerStandIn, OnlyARegularFileIsRead) {
  test::ProgramFilesWithPrinters folder;
  // Opening a pipe for reading normally blocks until a writer appears, so a reader that did not
  // guard against this would hang the test.
  ASSERT_EQ(::mkfifo(folder.PrinterFilePath().c_str(), 0600), 0) << "a pipe nobody writes to";
  EXPECT_EQ(DriverOf("Receipt"), "") << "read as no file, without waiting";
  folder.RemovePrinters();
  ASSERT_EQ(::mkdir(folder.PrinterFilePath().c_str(), 0700), 0);
  EXPECT_EQ(DriverOf("Receipt"), "");
  ::rmdir(folder.PrinterFilePath().c_str());
}

TEST_F(SpoolerStandIn, ServiceStopsAndStarts) {
  standin::UseTable({{{"Receipt", "KRV-T70", "USB002", ""}}});
  const ServiceStatus spooler(platform::service::kSpoolerServiceName);
  ASSERT_TRUE(spooler.IsOpen());
  EXPECT_TRUE(spooler.IsRunning());
  standin::SetSpoolerRunning(false);
  EXPECT_FALSE(spooler.IsRunning()) << "the same object answers each query afresh";
  spooler::PrinterHandle printer = nullptr;
  EXPECT_FALSE(spooler::OpenPrinterByName("Receipt", &printer));
  EXPECT_EQ(platform::LastError(), spooler::kErrorRpcUnavailable);
  standin::SetSpoolerRunning(true);
  EXPECT_TRUE(spooler.IsRunning());
  ASSERT_TRUE(spooler::OpenPrinterByName("Receipt", &printer));
  // The handle was opened while the service ran, so this reaches the failure in the fetch, not in
  // the open.
  standin::SetSpoolerRunning(false);
  std::uint32_t needed = 1;
  EXPECT_FALSE(spooler::GetPrinter2(printer, nullptr, 0, &needed)) << "a printer opened before the stop";
  EXPECT_EQ(platform::LastError(), spooler::kErrorRpcUnavailable);
  EXPECT_EQ(needed, 0u);
  // Closing must work even while the service is stopped; the fixture's tear-down expects no
  // printer left open.
  EXPECT_TRUE(spooler::ClosePrinter(printer));

  const ServiceStatus other(KRV_W("NoSuchService"));
  EXPECT_FALSE(other.IsOpen());
  EXPECT_FALSE(other.IsRunning());
  // The service was last stopped by hand; from here its state comes from the table again, which
  // has it running.
  standin::FollowTable();
  EXPECT_TRUE(ServiceStatus(KRV_W("spooler")).IsRunning()) << "service names ignore case";
}

} // namespace
} // namespace krv

#endif
