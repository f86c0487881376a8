// The two name forms: port names upper-cased past the host, queue names with a dotted host
// written without leading zeros; every copy bounded.
#include "names_fixture.h"

#include <cstring>
#include <string>

namespace krv {
namespace {

struct FormCase {
  const char* in;
  const char* out;
};

TEST(NameForms, PortNamesAreUpperCasedPastTheHost) {
  const FormCase cases[] = {
      {"usb002", "USB002"},
      {"esdprt001:", "ESDPRT001:"},
      {"\\\\Server1\\com3", "\\\\Server1\\COM3"},        // the host keeps its case
      {"\\\\Server1\\tcp_a\\b", "\\\\Server1\\TCP_A\\B"}, // everything from the backslash after it
      {"\\\\server1", "\\\\SERVER1"},                      // no backslash after the host: all of it
      {"\\\\", "\\\\"},
      {"\\usb", "\\USB"},
      {"", ""},
  };
  for (const FormCase& c : cases) {
    char out[kMaxPath];
    NormalizePortName(out, kMaxPath, c.in);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(NameForms, QueueNamesLoseLeadingZerosOfADottedHost) {
  const FormCase cases[] = {
      {"\\\\192.168.001.020\\q", "\\\\192.168.1.20\\q"},
      {"\\\\010.000.000.007\\Receipt printer", "\\\\10.0.0.7\\Receipt printer"},
      {"\\\\+1.-02. 3.04\\q", "\\\\1.-2.3.4\\q"}, // each part read as atoi reads it
      {"\\\\a.b.c.d\\q", "\\\\0.0.0.0\\q"},       // no digits read as 0
      {"\\\\host\\q", "\\\\host\\q"},              // a machine name reaches the spooler unchanged
      {"\\\\1234.1.1.1\\q", "\\\\1234.1.1.1\\q"},  // a part of four characters
      {"\\\\1.2.3.0004\\q", "\\\\1.2.3.0004\\q"},
      {"\\\\1.2.003\\q", "\\\\1.2.003\\q"},        // three parts only
      {"\\\\192.168.001.020", "\\\\192.168.001.020"}, // no backslash after the host
      {"Local receipt", "Local receipt"},
      {"", ""},
  };
  for (const FormCase& c : cases) {
    char out[kMaxPath];
    NormalizePrinterName(out, kMaxPath, c.in);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(NameForms, CopiesAreBounded) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  NormalizePortName(out, 7, "usb0021");
  EXPECT_STREQ(out, "") << "a name that does not fit with its terminator is not cut";
  EXPECT_EQ(out[7], 'x') << "nothing is written past the capacity";
  NormalizePortName(out, 8, "usb0021");
  EXPECT_STREQ(out, "USB0021");
  NormalizePrinterName(out, 5, "\\\\001.2.3.4\\q");
  EXPECT_STREQ(out, "");
  NormalizePortName(out, sizeof out, nullptr);
  EXPECT_STREQ(out, "") << "no name reads as an empty one";
}

TEST(NameForms, UpperCasingLeavesOtherCharactersAlone) {
  // The ANSI code page is UTF-8 (on Windows through the test programs' manifest): only ASCII
  // letters change.
  char out[kMaxPath];
  NormalizePortName(out, kMaxPath, "\\\\Srv\\k\xC3\xB6rt\xC3\xA9");
  EXPECT_STREQ(out, "\\\\Srv\\K\xC3\xB6RT\xC3\xA9");
}

} // namespace
} // namespace krv
