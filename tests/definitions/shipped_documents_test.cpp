// The documents the resource-library stand-in serves: the command-definition document builds
// every command the device operations send, and each model document answers the exports and
// command variants of its printer.
#include "definitions_fixture.h"
#include "support/TestSystem.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace krv::test {
namespace {

using P = VrcCmdParam;

// Payload of the "scanextra" usage, whose expected bytes end in AA BB. Its storage is static, so a
// pointer to it stays valid for as long as the usage table that is built from it.
const std::uint8_t kExtra[2] = {0xAA, 0xBB};

// One command a device operation sends: the parameters it asks the model data with (when it
// asks at all), the parameters it builds with, and the bytes and reply kind it gets.
struct Usage {
  // The link to ModelCase::supported, which lists these ids, so a renamed id has to change in both
  // tables. Failure messages also print it to show which row broke.
  const char* id;
  const char* key;
  // Selects the variant and fills in its bytes. For "cnt258" the single value 258 (0x0102) is
  // expected as the two bytes 02 01, low byte first, while the GS_I rows expect one byte for n.
  std::vector<P> built;
  // Compared as text with the output of Hex(), so spacing and upper-case digits have to match
  // exactly. In the GS_28h_ and FS_28h_ rows, the two bytes after the function letter count what
  // follows, low byte first: "scan" has 03 00 for 41 05 30, and "scanextra" has 05 00 because its
  // two extra bytes are counted too.
  const char* bytes;
  std::uint32_t kind;
  // Set to false for "poff" and the "cap" rows. Those are still built and compared, but the check
  // against the model documents skips them.
  bool asked = true;           // the operation asks the model data for this variant
  // Left empty, it means the same parameters as built, so a row cannot express "asks with no
  // parameters but builds with some". "apo_set" needs the field: it asks with fn and a only, then
  // builds with n = 30 added.
  std::vector<P> askedWith{};  // when different from the parameters built
};

// The value is 16 bits wide, which the counter rows need for 258. Character arguments such as 's'
// pass as their code, here 0x73, the last byte of "1D 49 73".
P N(const char* name, std::uint16_t value) { return P::Number(name, value); }

// Rows that share a key differ in their parameters, and each such set stands for one variant of
// the command. A new row is picked up by the build test, the model test and the thread test alike.
// If a model supports it, its id must also go into that model's list, or the model test expects a
// refusal.
const std::vector<Usage>& Usages() {
  // Built once, on the first call. The language makes that initialization thread-safe, which
  // matters because the thread test calls this function from four threads at once.
  static const std::vector<Usage> usages = {
      // Real-time status, error recovery, drawer, power.
      {"eot1", "DLE_EOT", {N("n", 1)}, "10 04 01", 0x50007},
      {"eot2", "DLE_EOT", {N("n", 2)}, "10 04 02", 0x50007},
      {"eot3", "DLE_EOT", {N("n", 3)}, "10 04 03", 0x50007},
      {"eot4", "DLE_EOT", {N("n", 4)}, "10 04 04", 0x50007},
      {"eot5", "DLE_EOT", {N("n", 5)}, "10 04 05", 0x50007},
      {"eot6", "DLE_EOT", {N("n", 6)}, "10 04 06", 0x50007},
      {"eot8a3", "DLE_EOT", {N("n", 8), N("a", 3)}, "10 04 08 03", 0x50007},
      {"eot0a1", "DLE_EOT", {N("n", 0), N("a", 1)}, "10 04 00 01", 0x50007},
      {"eot8a1", "DLE_EOT", {N("n", 8), N("a", 1)}, "10 04 08 01", 0x50007},
      {"dc4fn7", "DLE_DC4", {N("fn", 7), N("m", 1)}, "10 14 07 01", 0x50001, true, {N("fn", 7)}},
      {"drawer", "DLE_DC4", {N("fn", 1), N("m", 0), N("t", 1)}, "10 14 01 00 01", 0},
      {"drawer2", "DLE_DC4", {N("fn", 1), N("m", 1), N("t", 8)}, "10 14 01 01 08", 0},
      {"poweroff", "DLE_DC4", {N("fn", 2), N("a", 1), N("b", 8)}, "10 14 02 01 08", 0},
      {"scancancel1", "DLE_DC4", {N("fn", 8)}, "10 14 08 01 03 14 01 06 02 08", 0},
      {"enq1", "DLE_ENQ", {N("n", 1)}, "10 05 01", 0},
      {"enq2", "DLE_ENQ", {N("n", 2)}, "10 05 02", 0},
      {"enq3", "DLE_ENQ", {N("n", 3)}, "10 05 03", 0},
      {"esc3d", "ESC_3Dh", {}, "1B 3D 01", 0},
      {"rt_drawer", "GS_28h_D", {N("a", 1), N("b", 1)}, "1D 28 44 03 00 14 01 01", 0},
      {"rt_power", "GS_28h_D", {N("a", 2), N("b", 1)}, "1D 28 44 03 00 14 02 01", 0},
      {"poff", "GS_28h_H", {N("fn", '0')}, "1D 28 48 06 00 30 30 50 4F 46 46", 0, false},
      {"setup_in", "GS_28h_E", {N("fn", 1)}, "1D 28 45 03 00 01 49 4E", 0},
      {"setup_out", "GS_28h_E", {N("fn", 2)}, "1D 28 45 04 00 02 4F 55 54", 0},
      {"apo_set", "GS_28h_E", {N("fn", 5), N("a", 't'), N("n", 30)}, "1D 28 45 03 00 05 74 1E", 0, true,
       {N("fn", 5), N("a", 't')}},
      {"apo_get", "GS_28h_E", {N("fn", 6), N("a", 't')}, "1D 28 45 02 00 06 74", 0x50067},
      // Presenter.
      {"pres_to", "FS_28h_z", {N("fn", 2), N("n", 10), N("m", 1)}, "1C 28 7A 03 00 02 0A 01", 0},
      {"eject", "FS_28h_z", {N("fn", 3), N("n", 0)}, "1C 28 7A 02 00 03 00", 0},
      {"retract", "FS_28h_z", {N("fn", 3), N("n", 1)}, "1C 28 7A 02 00 03 01", 0},
      {"paperchange", "FS_28h_z", {N("fn", 'd')}, "1C 28 7A 01 00 64", 0},
      // Identification.
      {"type2", "GS_I", {N("n", 2)}, "1D 49 02", 0x50011},
      {"types", "GS_I", {N("n", 's')}, "1D 49 73", 0x50011},
      {"typep", "GS_I", {N("n", 'p')}, "1D 49 70", 0x50011},
      {"typesp", "GS_I", {N("n", '!')}, "1D 49 21", 0x50012},
      {"font", "GS_I", {N("n", 'E')}, "1D 49 45", 0x50013},
      {"variant", "GS_I", {N("n", 'r')}, "1D 49 72", 0x50011},
      {"cart", "GS_I", {N("n", '"')}, "1D 49 22", 0x50012},
      {"cap0", "GS_I", {N("n", 0)}, "1D 49 00", 0x50011, false},
      {"cap65", "GS_I", {N("n", 'A')}, "1D 49 41", 0x50013, false},
      {"cap255", "GS_I", {N("n", 255)}, "1D 49 FF", 0x50011, false},
      // Counters (16-bit index).
      {"cnt20", "GS_g_2", {N("n", 20)}, "1D 67 32 00 14 00", 0x50013},
      {"cnt258", "GS_g_2", {N("n", 258)}, "1D 67 32 00 02 01", 0x50013},
      {"cntreset20", "GS_g_0", {N("n", 20)}, "1D 67 30 00 14 00", 0},
      // Ink.
      {"ink81", "GS_r", {N("n", 'Q')}, "1D 72 51", 0x50026},
      {"ink82", "GS_r", {N("n", 'R')}, "1D 72 52", 0x50026},
      // Check reader.
      {"micrsel0", "FS_28h_f", {N("n", 0), N("m", 1)}, "1C 28 66 02 00 00 01", 0},
      {"micrsel1", "FS_28h_f", {N("n", 1), N("m", 0)}, "1C 28 66 02 00 01 00", 0},
      {"micrsel2", "FS_28h_f", {N("n", 2), N("m", 1)}, "1C 28 66 02 00 02 01", 0},
      {"micrread", "FS_28h_f", {N("n", 3), N("m", 0)}, "1C 28 66 02 00 03 00", 0},
      {"escc1", "ESC_c_1", {N("n", 4)}, "1B 63 31 04", 0},
      {"escf", "ESC_f", {N("t1", 5), N("t2", 1)}, "1B 66 05 01", 0},
      {"escf15", "ESC_f", {N("t1", 15), N("t2", 1)}, "1B 66 0F 01", 0},
      {"fsa0_0", "FS_a_0", {N("n", 0)}, "1C 61 30 00", 0},
      {"fsa0_1", "FS_a_0", {N("n", 1)}, "1C 61 30 01", 0},
      {"asboff", "GS_a", {N("n", 0)}, "1D 61 00", 0},
      {"asbon", "GS_a", {N("n", 0x6F)}, "1D 61 6F", 0},
      {"fsb", "FS_b", {}, "1C 62", 0x50031},
      {"ff", "FF", {}, "0C", 0},
      {"fsa1", "FS_a_1", {}, "1C 61 31", 0},
      {"fsa2", "FS_a_2", {}, "1C 61 32", 0},
      {"fsc", "FS_c", {}, "1C 63", 0},
      // Stamp and check handling.
      {"esco", "ESC_o", {}, "1B 6F", 0},
      {"gate", "GS_28h_G", {N("fn", '0'), N("m", 4)}, "1D 28 47 02 00 30 04", 0},
      {"stamp", "GS_28h_G", {N("fn", '0'), N("m", 'D')}, "1D 28 47 02 00 30 44", 0},
      {"load", "GS_28h_G", {N("fn", 'T'), N("m", 1)}, "1D 28 47 02 00 54 01", 0},
      // Scanning.
      {"paper0", "GS_28h_G", {N("fn", 'P'), N("m", 0)}, "1D 28 47 02 00 50 00", 0},
      {"paper1", "GS_28h_G", {N("fn", 'P'), N("m", 1)}, "1D 28 47 02 00 50 01", 0},
      {"paper2", "GS_28h_G", {N("fn", 'P'), N("m", 2)}, "1D 28 47 02 00 50 02", 0},
      {"paper4", "GS_28h_G", {N("fn", 'P'), N("m", 4)}, "1D 28 47 02 00 50 04", 0},
      {"paper16", "GS_28h_G", {N("fn", 'P'), N("m", 16)}, "1D 28 47 02 00 50 10", 0},
      {"paper32", "GS_28h_G", {N("fn", 'P'), N("m", ' ')}, "1D 28 47 02 00 50 20", 0},
      {"clamp1", "GS_28h_G", {N("fn", 'S'), N("m", '0')}, "1D 28 47 02 00 53 30", 0},
      {"clampst", "GS_28h_G", {N("fn", ' '), N("m", '0')}, "1D 28 47 02 00 20 30", 0x50033},
      {"scan", "GS_28h_G", {N("fn", 'A'), N("n", 5), N("m1", '0'), P::Bytes("d", nullptr, 0)}, "1D 28 47 03 00 41 05 30", 0},
      {"scanextra", "GS_28h_G", {N("fn", 'A'), N("n", 5), N("m1", '1'), P::Bytes("d", kExtra, 2)}, "1D 28 47 05 00 41 05 31 AA BB", 0},
      {"rescan", "GS_28h_G", {N("fn", 'B'), N("n", 5)}, "1D 28 47 02 00 42 05", 0},
      {"delall", "GS_28h_G", {N("fn", 'E')}, "1D 28 47 01 00 45", 0},
      {"del", "GS_28h_G", {N("fn", 'D'), N("n", 5)}, "1D 28 47 02 00 44 05", 0},
      {"list", "GS_28h_G", {N("fn", 'F')}, "1D 28 47 01 00 46", 0x50047},
      {"capacity", "GS_28h_G", {N("fn", 'G')}, "1D 28 47 01 00 47", 0x50048},
      {"prescan", "GS_28h_G", {N("fn", 'C')}, "1D 28 47 01 00 43", 0x50046},
      // Scanner settings.
      {"unit0", "FS_28h_g", {N("fn", ' '), N("n", '0')}, "1C 28 67 02 00 20 30", 0},
      {"unit1", "FS_28h_g", {N("fn", ' '), N("n", '1')}, "1C 28 67 02 00 20 31", 0},
      {"unitany", "FS_28h_g", {N("fn", ' '), N("n", 0x32)}, "1C 28 67 02 00 20 32", 0},
      {"fmtmode", "FS_28h_g", {N("fn", '<'), N("m", '0')}, "1C 28 67 02 00 3C 30", 0},
      {"fmt1", "FS_28h_g", {N("fn", '2'), N("m", '1'), N("n", '0')}, "1C 28 67 03 00 32 31 30", 0},
      {"fmt2", "FS_28h_g", {N("fn", '2'), N("m", '0'), N("n", '0')}, "1C 28 67 03 00 32 30 30", 0},
      {"fmt3", "FS_28h_g", {N("fn", '2'), N("m", '0'), N("n", '1')}, "1C 28 67 03 00 32 30 31", 0},
      {"fmt4", "FS_28h_g", {N("fn", '2'), N("m", '0'), N("n", '2')}, "1C 28 67 03 00 32 30 32", 0},
      {"fmt5", "FS_28h_g", {N("fn", '2'), N("m", '2'), N("n", '0')}, "1C 28 67 03 00 32 32 30", 0},
      {"fmt6", "FS_28h_g", {N("fn", '2'), N("m", '2'), N("n", '1')}, "1C 28 67 03 00 32 32 31", 0},
      {"fmt7", "FS_28h_g", {N("fn", '2'), N("m", '2'), N("n", '2')}, "1C 28 67 03 00 32 32 32", 0},
      {"fmtbad", "FS_28h_g", {N("fn", '2'), N("m", 0), N("n", 0)}, "1C 28 67 03 00 32 00 00", 0},
      {"fmtget", "FS_28h_g", {N("fn", 'Z'), N("m", 'Z'), N("n", '0')}, "1C 28 67 03 00 5A 5A 30", 0x50043},
      {"quality", "FS_28h_g", {N("fn", '('), N("d1", 8), N("d2", '1'), N("d3", 200)}, "1C 28 67 04 00 28 08 31 C8", 0},
      {"qualityget", "FS_28h_g", {N("fn", 'P')}, "1C 28 67 01 00 50", 0x50041},
      {"area", "FS_28h_g", {N("fn", ')'), N("x1", 0), N("y1", 1), N("x2", 254), N("y2", 255)}, "1C 28 67 05 00 29 00 01 FE FF", 0},
      {"areaget", "FS_28h_g", {N("fn", 'Q')}, "1C 28 67 01 00 51", 0x50042},
      {"crop", "FS_28h_g", {N("fn", '9'), N("n", 1), N("x1", 10), N("y1", 20), N("x2", 30), N("y2", 40)},
       "1C 28 67 06 00 39 01 0A 14 1E 28", 0},
      {"cropget", "FS_28h_g", {N("fn", 'a')}, "1C 28 67 01 00 61", 0x50044},
      {"cropdel", "FS_28h_g", {N("fn", '8'), N("n", 1)}, "1C 28 67 02 00 38 01", 0},
  };
  return usages;
}

// What one model document must answer. The check runs both ways: an asked usage that is not listed
// here has to be refused, so leaving an id out is as much an expectation as putting it in.
struct ModelCase {
  const char16_t* driverName; // the name the library asks the resource library for
  // Ids from Usages(). The model test verifies that each one exists there, since a misspelt id
  // would otherwise match no row.
  std::set<std::string> supported;
  // Keys of ExportGroups(). They are looked up with at(), so an unknown group name throws instead
  // of quietly expecting fewer exports.
  std::vector<std::string> groups; // export groups the model supports
};

// Turns the literals into strings, so that a later count(u.id) compares the text and not the
// pointers.
std::set<std::string> Ids(std::initializer_list<const char*> ids) { return std::set<std::string>(ids.begin(), ids.end()); }

// Between them the three models use all eight export groups. The export test relies on this when
// it expects the union over the models to hold 108 names, so removing a model or a group here
// breaks that total.
const std::vector<ModelCase>& Models() {
  static const std::vector<ModelCase> models = {
      {u"KARVO RP-Q300 Receipt",
       Ids({"eot1", "eot2", "eot3", "eot4", "eot5", "eot6", "eot8a3", "esc3d", "enq1", "enq2", "drawer", "drawer2", "rt_drawer",
            "type2", "types", "typep", "font", "variant", "cnt20", "cnt258", "cntreset20"}),
       {"base"}},
      {u"KARVO RP-Q1200",
       Ids({"dc4fn7", "drawer", "drawer2", "poweroff", "esc3d", "enq2", "rt_drawer", "rt_power", "setup_in", "setup_out",
            "apo_set", "apo_get", "pres_to", "eject", "retract", "paperchange", "type2", "typep", "font", "variant", "cnt20",
            "cnt258", "cntreset20"}),
       {"base", "presenter", "power"}},
      {u"KARVO RP-Q5400V",
       Ids({"eot1",     "eot2",      "eot3",     "eot4",     "eot5",     "eot6",       "eot0a1",    "eot8a1",   "eot8a3",
            "esc3d",    "enq1",      "enq3",     "drawer",   "drawer2",  "scancancel1", "type2",    "types",    "typesp",
            "cart",     "font",      "variant",  "cnt20",    "cnt258",   "cntreset20", "ink81",     "ink82",    "micrsel0",
            "micrsel1", "micrsel2",  "micrread", "escc1",    "escf",     "escf15",     "fsa0_0",    "fsa0_1",   "asboff",
            "asbon",    "fsb",       "ff",       "fsa1",     "fsa2",     "fsc",        "esco",      "gate",     "stamp",
            "load",     "paper0",    "paper1",   "paper2",   "paper4",   "paper16",    "paper32",   "clamp1",   "clampst",
            "scan",     "scanextra", "rescan",   "delall",   "del",      "list",       "capacity",  "prescan",  "unit0",
            "unit1",    "unitany",   "fmtmode",  "fmt1",     "fmt2",     "fmt3",       "fmt4",      "fmt5",     "fmt6",
            "fmt7",     "fmtget",    "quality",  "qualityget", "area",   "areaget",    "crop",      "cropget",  "cropdel"}),
       {"base", "ink", "micr", "stamp", "scanner", "xscanner"}},
  };
  return models;
}

// The exports, by group.
const std::map<std::string, std::vector<std::string>>& ExportGroups() {
  // No name occurs in two groups, so the sizes add up: 29 base, 8 presenter, 6 power, 8 ink, 14
  // micr, 1 stamp, 27 scanner and 15 xscanner make 108. Pairs that differ only in spelling, such
  // as Clump and Clamp, are separate entries and both count.
  static const std::map<std::string, std::vector<std::string>> groups = {
      {"base",
       {"BiOpenMonPrinter", "BiCloseMonPrinter", "BiGetStatus", "BiSetStatusBackFunction", "BiSetStatusBackWnd",
        "BiCancelStatusBack", "BiDirectIO", "BiResetPrinter", "BiSetMonInterval", "BiGetOfflineCode", "BiGetCounter",
        "BiResetCounter", "BiCancelError", "BiGetType", "BiDirectIOEx", "BiOpenDrawer", "BiSetMonEtherInterval",
        "BiSetDefaultEchoTime", "BiSetEtherEchoTime", "BiSetReadWaitTimeOut", "BiGetPrnCapability", "BiGetRealStatus",
        "BiSetStatusBackFunctionEx", "BiSendDataFile", "BiDirectSendRead", "BiLockPrinter", "BiUnlockPrinter",
        "BiForceResetPrinter", "BiGetExtendStatus"}},
      {"presenter",
       {"BiEjectSheet", "BiRetractSheet", "BiSetPresenterTimeOut", "BiSetPresenterEventBackFunction",
        "BiSetPresenterEventBackWnd", "BiCancelPresenterEventBack", "BiPreparePaperChange",
        "BiSetPresenterEventBackFunctionEx"}},
      {"power",
       {"BiGetBatteryStatus", "BiSetBatteryStatusBackFunctionEx", "BiSetBatteryStatusBackWndEx", "BiCancelBatteryStatusBack",
        "BiAutoPowerOffTime", "BiPowerOff"}},
      {"ink",
       {"BiGetInkStatus", "BiSetInkStatusBackFunction", "BiSetInkStatusBackWnd", "BiCancelInkStatusBack",
        "BiSetInkStatusBackFunctionEx", "BiGetInkInformation", "BiGetInkCartridgeStatus", "BiGetInkCartrigeStatus"}},
      {"micr",
       {"BiCheckPrint", "BiMICRSetReadBackFunction", "BiMICRSetReadBackWnd", "BiMICRReadCheck",
        "BiMICRCancelWaitChaeckInsertion", "BiMICRCancelReadBack", "BiMICRRetransmissionCheckData", "BiMICRGetStatus",
        "BiMICREjectCheck", "BiMICRCleaning", "BiMICRSelectDataHandling", "BiMICRLoadCheck",
        "BiMICRCancelWaitCheckInsertion", "BiMICRSetReadBackFunctionEx"}},
      {"stamp", {"BiStampImprint"}},
      {"scanner",
       {"BiSCNSetImageQuality", "BiSCNSetImageFormat", "BiSCNSetScanArea", "BiSCNPreScan", "BiSCNGetImageQuality",
        "BiSCNGetImageFormat", "BiSCNGetScanArea", "BiSCNSetReadBackFunction", "BiSCNSetReadBackWnd", "BiSCNCancelReadBack",
        "BiSCNReadImage", "BiSCNRetransmissionImage", "BiSCNGetClumpStatus", "BiSCNClumpPaper", "BiSCNSetCroppingArea",
        "BiSCNGetCroppingArea", "BiSCNDeleteCroppingArea", "BiSCNDeleteImage", "BiSCNGetImageList",
        "BiSCNGetImageRemainingCapacity", "BiSCNSelectScanUnit", "BiSCNSetReadBackFunctionEx", "BiSCNMICRFunction",
        "BiSCNMICRCancelFunction", "BiSCNSelectScanFace", "BiSCNGetClampStatus", "BiSCNClampPaper"}},
      {"xscanner",
       {"BiXSCNEnable", "BiXSCNGetAutoSize", "BiXSCNSetAutoSize", "BiXSCNGetCutSize", "BiXSCNSetCutSize", "BiXSCNGetRotate",
        "BiXSCNSetRotate", "BiXSCNGetDocumentSize", "BiXSCNSetDocumentSize", "BiXSCNDefineCropArea", "BiXSCNGetMaxCropAreas",
        "BiXSCNStoreImage", "BiXSCNRetrieveImage", "BiXSCNClearImage", "BiXSCNGetRemainingImages"}},
  };
  return groups;
}

// The 108 exports by ordinal.
const char* const kExportNames[] = {
    "BiOpenMonPrinter", "BiCloseMonPrinter", "BiGetStatus", "BiSetStatusBackFunction", "BiSetStatusBackWnd",
    "BiCancelStatusBack", "BiDirectIO", "BiResetPrinter", "BiSetMonInterval", "BiGetOfflineCode", "BiGetCounter",
    "BiResetCounter", "BiCancelError", "BiGetType", "BiEjectSheet", "BiRetractSheet", "BiSetPresenterTimeOut",
    "BiCheckPrint", "BiDirectIOEx", "BiSetPresenterEventBackFunction", "BiSetPresenterEventBackWnd",
    "BiCancelPresenterEventBack", "BiPreparePaperChange", "BiGetInkStatus", "BiSetInkStatusBackFunction",
    "BiSetInkStatusBackWnd", "BiCancelInkStatusBack", "BiMICRSetReadBackFunction", "BiMICRSetReadBackWnd",
    "BiMICRReadCheck", "BiMICRCancelWaitChaeckInsertion", "BiMICRCancelReadBack", "BiMICRRetransmissionCheckData",
    "BiMICRGetStatus", "BiMICREjectCheck", "BiMICRCleaning", "BiMICRSelectDataHandling", "BiMICRLoadCheck",
    "BiOpenDrawer", "BiSetMonEtherInterval", "BiMICRCancelWaitCheckInsertion", "BiSetDefaultEchoTime",
    "BiSetEtherEchoTime", "BiSCNSetImageQuality", "BiSCNSetImageFormat", "BiSCNSetScanArea", "BiSCNPreScan",
    "BiSCNGetImageQuality", "BiSCNGetImageFormat", "BiSCNGetScanArea", "BiSCNSetReadBackFunction", "BiSCNSetReadBackWnd",
    "BiSCNCancelReadBack", "BiSCNReadImage", "BiSCNRetransmissionImage", "BiSCNGetClumpStatus", "BiSCNClumpPaper",
    "BiSCNSetCroppingArea", "BiSCNGetCroppingArea", "BiSCNDeleteCroppingArea", "BiSetReadWaitTimeOut", "BiSCNDeleteImage",
    "BiSCNGetImageList", "BiSCNGetImageRemainingCapacity", "BiGetPrnCapability", "BiXSCNEnable", "BiXSCNGetAutoSize",
    "BiXSCNSetAutoSize", "BiXSCNGetCutSize", "BiXSCNSetCutSize", "BiXSCNGetRotate", "BiXSCNSetRotate",
    "BiXSCNGetDocumentSize", "BiXSCNSetDocumentSize", "BiXSCNDefineCropArea", "BiXSCNGetMaxCropAreas", "BiXSCNStoreImage",
    "BiXSCNRetrieveImage", "BiXSCNClearImage", "BiXSCNGetRemainingImages", "BiGetRealStatus", "BiSCNSelectScanUnit",
    "BiSetStatusBackFunctionEx", "BiSetInkStatusBackFunctionEx", "BiMICRSetReadBackFunctionEx",
    "BiSetPresenterEventBackFunctionEx", "BiSCNSetReadBackFunctionEx", "BiSendDataFile", "BiDirectSendRead",
    "BiGetBatteryStatus", "BiSetBatteryStatusBackFunctionEx", "BiSetBatteryStatusBackWndEx", "BiCancelBatteryStatusBack",
    "BiAutoPowerOffTime", "BiPowerOff", "BiSCNMICRFunction", "BiSCNMICRCancelFunction", "BiSCNSelectScanFace",
    "BiGetInkInformation", "BiGetInkCartridgeStatus", "BiGetInkCartrigeStatus", "BiLockPrinter", "BiUnlockPrinter",
    "BiForceResetPrinter", "BiSCNGetClampStatus", "BiSCNClampPaper", "BiStampImprint", "BiGetExtendStatus",
};

// Loads the stand-in by its plain name, as the module start does, and the command table from it.
class ShippedDocumentsTest : public ::testing::Test {
protected:
  // The command table and the library are process-wide, so whatever earlier suites left is dropped
  // before loading. The library has to come before LoadCommands(), which gets the document through
  // the fetch function the library provides. The result is kept for the first test to check, and
  // the other tests use the same loaded table.
  static void SetUpTestSuite() {
    ClearCommandTable();
    CKrvStmPosDataInterface::FreeResourceLibrary();
    CKrvStmPosDataInterface::LoadResourceLibrary();
    loadResult_ = CVrcCmdFactory::LoadCommands();
  }
  // Clears the same process-wide state again, so that suites running later do not find this
  // suite's commands or library.
  static void TearDownTestSuite() {
    ClearCommandTable();
    CKrvStmPosDataInterface::FreeResourceLibrary();
  }
  // Static because SetUpTestSuite() writes it before any fixture object exists.
  static std::uint32_t loadResult_;
};
std::uint32_t ShippedDocumentsTest::loadResult_ = 0;

// Loads the document for a driver name into a new model. The model is returned even when loading
// fails, so callers look at the result before they rely on its answers. Needs the library that
// SetUpTestSuite() loads.
std::unique_ptr<CPosModelData> LoadModel(const char16_t* name, std::uint32_t* result) {
  auto model = std::make_unique<CPosModelData>();
  WString wide;
  // Copies unit by unit with a cast, because the names are char16_t literals and WChar may be a
  // different type. The names used here are plain ASCII, so one unit is one character.
  for (std::size_t i = 0; name[i] != 0; ++i) wide += static_cast<WChar>(name[i]);
  *result = model->Load(wide.c_str(), 0, 0);
  return model;
}

// Checks the suite's set-up. When several tests of this suite fail together, this one shows
// whether the library, its two fetch functions or the command document is the cause.
TEST_F(ShippedDocumentsTest, TheStandInLoadsByNameAndTheCommandDocumentLoads) {
  // Fatal, because without the library none of the checks below can hold.
  ASSERT_NE(g_hResourceLibrary, nullptr) << "KRTApiData.dll is staged next to the library";
  EXPECT_NE(g_pfnLoadVrcResource, nullptr);
  EXPECT_NE(g_pfnLoadModelResource, nullptr);
  EXPECT_EQ(loadResult_, 0u);
  EXPECT_EQ(g_VrcCommandsLoaded, 1u);
  // The same 25 keys that Usages() uses. Only their presence is checked, so extra keys in the
  // document do not fail here, and a key added to the usages should be added to this list as well.
  for (const char* key : {"DLE_DC4", "DLE_ENQ", "DLE_EOT", "ESC_3Dh", "ESC_c_1", "ESC_f", "ESC_o", "FF", "FS_28h_f",
                          "FS_28h_g", "FS_28h_z", "FS_a_0", "FS_a_1", "FS_a_2", "FS_b", "FS_c", "GS_28h_D", "GS_28h_E",
                          "GS_28h_G", "GS_28h_H", "GS_I", "GS_a", "GS_g_0", "GS_g_2", "GS_r"}) {
    EXPECT_EQ(g_VrcCommandMap.count(key), 1u) << key;
  }
}

// Builds each usage from the loaded table and compares the result byte for byte. For "crop", the
// values fn '9', n 1 and the corners 10, 20, 30, 40 must come out as 39 01 0A 14 1E 28 behind the
// prefix and the length 06 00.
TEST_F(ShippedDocumentsTest, EveryCommandOfTheDeviceOperationsBuilds) {
  for (const Usage& u : Usages()) {
    VrcCommand* command = CVrcCmdFactory::CreateCommand(u.key, u.built.data(), static_cast<std::uint32_t>(u.built.size()));
    // Fatal, since the next lines read through the pointer. The comparisons after it are not
    // fatal, so a wrong command is still released and the remaining rows still run.
    ASSERT_NE(command, nullptr) << u.id;
    EXPECT_EQ(Hex(command->bytes, command->length), u.bytes) << u.id;
    EXPECT_EQ(command->replyKind, u.kind) << u.id;
    // Each command that was created is handed back here, once its bytes and reply kind have been
    // read.
    CVrcCmdFactory::ReleaseCommand(command);
  }
}

// Building has to fail with null both for a selector value the document does not have and for a
// known one with parameters missing.
TEST_F(ShippedDocumentsTest, UnknownVariantsDoNotBuild) {
  // Each row is padded to two entries with "x", but the calls pass a count of 1, so only the first
  // entry is offered. That leaves n = 7, fn = 3 and fn = 99, none of which appears in Usages() for
  // its command.
  const P cases[][2] = {{N("n", 7), N("x", 0)}, {N("fn", 3), N("x", 0)}, {N("fn", 99), N("x", 0)}};
  EXPECT_EQ(CVrcCmdFactory::CreateCommand("DLE_EOT", cases[0], 1), nullptr);
  EXPECT_EQ(CVrcCmdFactory::CreateCommand("DLE_DC4", cases[1], 1), nullptr);
  EXPECT_EQ(CVrcCmdFactory::CreateCommand("GS_28h_G", cases[2], 1), nullptr);
  // The value 'A' does select an existing variant, the one "scan" builds, so here the refusal
  // comes from the parameters that are absent and not from the selector.
  const P number = N("fn", 'A');
  EXPECT_EQ(CVrcCmdFactory::CreateCommand("GS_28h_G", &number, 1), nullptr) << "the scan needs n, m1 and d";
}

// Compares every model document with the tables in two directions: first each asked usage against
// the model's list, then each entry of the document against the usages.
TEST_F(ShippedDocumentsTest, EveryModelAnswersItsVariants) {
  for (const ModelCase& m : Models()) {
    // Starts at a value other than 0, so that only a result really written by the load can pass as
    // success.
    std::uint32_t result = 99;
    auto model = LoadModel(m.driverName, &result);
    ASSERT_EQ(result, 0u);
    for (const Usage& u : Usages()) {
      // Usages sent without asking have no expected answer in the model lists, so they are left
      // out of this comparison.
      if (!u.asked) continue;
      // The parameters of the question, not of the command. "dc4fn7" asks with fn = 7 alone,
      // although the command is then built with m = 1 as well.
      const std::vector<P>& asked = u.askedWith.empty() ? u.built : u.askedWith;
      const bool expected = m.supported.count(u.id) != 0;
      // The answer is a number, so it is reduced to zero or non-zero before it is compared with
      // the expected bool.
      EXPECT_EQ(model->IsCommandSupported(u.key, asked.data(), static_cast<std::uint32_t>(asked.size())) != 0, expected)
          << "model " << std::string(m.driverName, m.driverName + std::char_traits<char16_t>::length(m.driverName))
          << " usage " << u.id;
    }
    // The loop above runs over the usages and would never notice a listed id that belongs to no
    // usage. This one finds it.
    for (const std::string& id : m.supported) {
      EXPECT_TRUE(std::any_of(Usages().begin(), Usages().end(), [&](const Usage& u) { return id == u.id; })) << id;
    }
    // Every entry of the document is a variant some operation asks for (catches misspelt keys
    // and parameter names).
    for (const auto& [key, variants] : model->Commands()) {
      for (const auto& [names, values] : variants) {
        for (const auto& [paramKey, value] : values) {
          // The shipped documents mark a supported variant with 1 and no other number, although
          // the question itself accepts any non-zero answer.
          EXPECT_EQ(value, 1u) << key << " " << paramKey;
          if (key == "GS_28h_H") continue; // listed, though the power-off does not ask for it
          bool used = false;
          for (const Usage& u : Usages()) {
            if (u.key != key || !u.asked) continue;
            const std::vector<P>& asked = u.askedWith.empty() ? u.built : u.askedWith;
            used = used || model->IsCommandSupported(u.key, asked.data(), static_cast<std::uint32_t>(asked.size())) != 0;
          }
          EXPECT_TRUE(used) << key << " " << paramKey;
        }
      }
    }
  }
}

// Expects exactly the exports of the model's groups. That gives 29 names for the RP-Q300, 43 for
// the RP-Q1200 (29 + 8 + 6) and 94 for the RP-Q5400V (29 + 8 + 14 + 1 + 27 + 15).
TEST_F(ShippedDocumentsTest, EveryModelAnswersItsExports) {
  std::set<std::string> all;
  for (const ModelCase& m : Models()) {
    std::uint32_t result = 99;
    auto model = LoadModel(m.driverName, &result);
    ASSERT_EQ(result, 0u);
    std::set<std::string> expected;
    for (const std::string& group : m.groups) {
      for (const std::string& name : ExportGroups().at(group)) expected.insert(name);
    }
    // Goes through all exports and not just the expected ones, so an export the model should
    // refuse is checked too.
    for (const char* name : kExportNames) {
      EXPECT_EQ(model->IsFunctionSupported(name), expected.count(name) != 0 ? 1u : 0u) << name;
    }
    // The loop above asks only for known names. Comparing the number of entries also finds a
    // misspelt or surplus name in the document, which nobody would ask for.
    EXPECT_EQ(model->Functions().size(), expected.size()) << "no entries beyond the exports";
    // Collects the names over all models for the two checks at the end.
    all.insert(expected.begin(), expected.end());
    // A twin asks its partner's name: both are listed together.
    for (auto [twin, partner] : {std::pair{"BiForceResetPrinter", "BiResetPrinter"}, {"BiDirectIO", "BiDirectIOEx"},
                                 {"BiGetInkCartrigeStatus", "BiGetInkCartridgeStatus"},
                                 {"BiMICRCancelWaitChaeckInsertion", "BiMICRCancelWaitCheckInsertion"},
                                 {"BiSCNGetClampStatus", "BiSCNGetClumpStatus"}, {"BiSCNClampPaper", "BiSCNClumpPaper"}}) {
      // Compares the two answers with each other, so a pair passes when the model has both names
      // or neither. The RP-Q300, for example, answers 0 to both spellings of the ink cartridge
      // export.
      EXPECT_EQ(model->IsFunctionSupported(twin), model->IsFunctionSupported(partner)) << twin;
    }
  }
  // The size alone would miss one name replaced by another, which the membership check on the next
  // line finds. Together they keep the group table and the ordinal list in step.
  EXPECT_EQ(all.size(), 108u);
  for (const char* name : kExportNames) EXPECT_EQ(all.count(name), 1u) << name;
}

// Four threads, 50 rounds each, read the same command table and the same model while building
// their own commands. Everything shared is loaded before the first thread starts, and nothing
// reloads it meanwhile.
TEST_F(ShippedDocumentsTest, ThreadsBuildAndAskAtTheSameTime) {
  std::uint32_t result = 99;
  auto model = LoadModel(u"KARVO RP-Q5400V", &result);
  ASSERT_EQ(result, 0u);
  // Counted atomically by the threads and checked once by the test's own thread after they have
  // all ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures by reference, which is sound only because the threads are joined below, before the
    // model and the counter go out of scope.
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (const Usage& u : Usages()) {
          VrcCommand* command = CVrcCmdFactory::CreateCommand(u.key, u.built.data(), static_cast<std::uint32_t>(u.built.size()));
          // The null check comes first and short-circuits, so a failed build is counted without
          // reading through the pointer.
          if (command == nullptr || Hex(command->bytes, command->length) != u.bytes) ++failures;
          CVrcCmdFactory::ReleaseCommand(command);
          (void)model->IsCommandSupported(u.key, u.built.data(), static_cast<std::uint32_t>(u.built.size()));
          // An export of the base group, which this model has, so the answer must be 1 in every
          // round.
          if (model->IsFunctionSupported("BiGetStatus") != 1) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Contrasts a model without custom bits with one that has two of them.
TEST_F(ShippedDocumentsTest, ModelMasksAndCustomBits) {
  std::uint32_t result = 99;
  auto plain = LoadModel(u"KARVO RP-Q300 Receipt", &result);
  ASSERT_EQ(result, 0u);
  // All 32 bits set, so applying the mask with a bitwise AND leaves a status unchanged.
  EXPECT_EQ(plain->StatusMask(), 0xFFFFFFFFu);
  EXPECT_EQ(plain->CustomBitCount(), 0u);
  // The bare model token, without the maker's name in front, finds the same kind of document as
  // the full driver name.
  auto check = LoadModel(u"RP-Q5400V", &result);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(check->InkStatusMask(), 0xFFFFu);
  EXPECT_EQ(check->CustomBitCount(), 2u);
  // The count and the list of pairs are read separately and have to agree.
  EXPECT_EQ(check->CustomBitPairs().size(), 2u);
}

// The first part tries driver names, the second calls the fetch function directly to pin down its
// two-call protocol.
TEST_F(ShippedDocumentsTest, TheStandInChoosesDocumentsByModelToken) {
  struct Case {
    const char16_t* name;
    std::uint32_t result;
  } cases[] = {
      {u"RP-Q300", 0}, {u"KARVO RP-Q1200 (USB)", 0}, {u"KARVO RP-Q5400V", 0},
      {u"KARVO RP-Q5400 Receipt", 2}, // a family member without a document of its own
      {u"KARVO RP-Q5400VX", 2},       {u"", 2}, {u"RP-../models/RP-Q300", 2},
  };
  for (const Case& c : cases) {
    std::uint32_t result = 99;
    // The returned model is dropped at once, since only the result matters here.
    LoadModel(c.name, &result);
    EXPECT_EQ(result, c.result);
  }
  // The two calls: the size, then the document; a buffer that is too small is refused.
  ASSERT_NE(g_pfnLoadVrcResource, nullptr);
  std::uint32_t size = 0;
  // With no buffer, the call reports the needed size through the second argument and still returns
  // 0.
  EXPECT_EQ(g_pfnLoadVrcResource(nullptr, &size), 0);
  // Fatal, because the size is used next to allocate the buffer, to compute size - 1 and to read
  // the first five bytes.
  ASSERT_GT(size, 100u);
  std::vector<char> buffer(size);
  // One byte short is the tightest case that must be refused. The call returns 122 and overwrites
  // the variable with the full size, so a caller could allocate again and retry.
  std::uint32_t small = size - 1;
  EXPECT_EQ(g_pfnLoadVrcResource(buffer.data(), &small), 122);
  EXPECT_EQ(small, size);
  std::uint32_t exact = size;
  // A buffer of exactly the reported size is enough, and the size comes back unchanged.
  EXPECT_EQ(g_pfnLoadVrcResource(buffer.data(), &exact), 0);
  EXPECT_EQ(exact, size);
  EXPECT_EQ(std::string(buffer.data(), 5), "<?xml");
}

// Places a document in a scratch folder, points KRTAPIDATA_DIR at it and loads one model from
// there and one that the folder does not contain.
TEST_F(ShippedDocumentsTest, TheStandInServesDocumentsOfAFolder) {
  ScratchFolder folder;
  std::filesystem::create_directories(FilePath(folder.Path()) / "models");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the load reads it. The value 3 differs from the 1 of the built-in documents and so
  // proves where the answer came from.
  std::ofstream(FilePath(folder.Path()) / "models" / "RP-QTEST.xml") << "<MODEL_INF><BiGetStatus>3</BiGetStatus></MODEL_INF>";
  std::uint32_t result = 99;
  // Declared outside the block because both models are questioned after the environment setting
  // has gone out of scope.
  std::unique_ptr<CPosModelData> custom, builtIn;
  {
    ScopedEnv documents("KRTAPIDATA_DIR", folder.Path());
    custom = LoadModel(u"KARVO RP-QTEST", &result);
    // Overwrites the result of the load before it, so the result check below speaks for this
    // model. That the custom one loaded shows in its answer of 3.
    builtIn = LoadModel(u"KARVO RP-Q300", &result);
  }
  EXPECT_EQ(custom->IsFunctionSupported("BiGetStatus"), 3u);
  EXPECT_EQ(result, 0u) << "built-in documents stay served";
  EXPECT_EQ(builtIn->IsFunctionSupported("BiGetStatus"), 1u);
}

} // namespace
} // namespace krv::test
