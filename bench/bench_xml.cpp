// Throughput of the XML pull parser against expat on the same documents: one shaped like the
// command-definition document and a larger one (over 1 MB) in UTF-8, plus the large one as
// UTF-16LE and Shift_JIS for this parser alone. Expat runs with handlers that do nothing; this
// parser is driven to the end of the document without reading the accessors. After the runs the
// program prints each throughput and the ratio (this parser / expat).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "xml/PXP_Parser.h"

namespace {

// Hands a document held in memory to the parser in pieces of the size it asks for. There is no
// rewind, so each parse needs a new stream.
class MemoryStream : public PXP_InputStream {
public:
  MemoryStream(const std::string& data) : data_(data) {}
  int Read(char* buffer, int size) override {
    // The copy is the smaller of what is left and what is asked for: a 10-byte document read 4
    // bytes at a time gives 4, 4, 2 and then 0.
    std::size_t n = data_.size() - position_;
    if (n > static_cast<std::size_t>(size)) n = static_cast<std::size_t>(size);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }

private:
  // A reference, so no copy of the document enters the measured time; the string must outlive the
  // stream.
  const std::string& data_;
  std::size_t position_ = 0;
};

// A command-definition-shaped document: root "VRCCMD", one element per command key holding
// "def_param" and "prototype" elements with "send" and "recv" children and attributes.
std::string CommandDocument(int commands, bool withProse) {
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VRCCMD>\n";
  for (int i = 0; i < commands; ++i) {
    const std::string key = "GS_28h_" + std::to_string(i);
    d += " <" + key + ">\n";
    d += "  <def_param name=\"fn\" type=\"byte\"/>\n  <def_param name=\"n\"/>\n";
    d += "  <def_param name=\"d\" type=\"byte_array\" size=\"256\"/>\n";
    // Three prototypes per command, with fn 60, 61 and 62.
    for (int p = 0; p < 3; ++p) {
      d += "  <prototype fn=\"" + std::to_string(60 + p) + "\" n=\"0-255\">\n";
      d += "   <send>0x1D 0x28 0x47 <length/> <param>fn</param> <param>n</param> <param>d</param></send>\n";
      d += "   <recv type=\"PRINTER_INFO_BYTE\"><param index=\"0\" bit_index=\"3\">status</param></recv>\n";
      d += "  </prototype>\n";
    }
    if (withProse) {
      d += "  <!-- command " + std::to_string(i) + ": prints and reads back the state of the unit -->\n";
      // The &amp; gives the parser an entity reference to resolve inside running text; i % 40
      // keeps the section number between 0 and 39.
      d += "  <note>Sends the request &amp; waits for the reply; see the manual, section " + std::to_string(i % 40) +
           ".</note>\n";
    }
    d += " </" + key + ">\n";
  }
  d += "</VRCCMD>\n";
  return d;
}

// Widens each byte to two, low byte first, after the byte order mark: "A" becomes 41 00. This
// holds only for ASCII input.
std::string ToUtf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Changes the first match only, which in these documents is the encoding name in the XML
// declaration. Without a match the text comes back unchanged.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

const std::string& SmallDocument() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and the building falls outside the timed loop.
  static const std::string d = CommandDocument(300, false);
  return d;
}
const std::string& LargeDocument() {
  static const std::string d = CommandDocument(2000, true);
  return d;
}
const std::string& LargeUtf16() {
  // The encoding name has to be replaced before widening; afterwards zero bytes would stand
  // between its letters and the search would miss it.
  static const std::string d = ToUtf16Le(Replace(LargeDocument(), "UTF-8", "UTF-16"));
  return d;
}
const std::string& LargeShiftJis() {
  // The text is plain ASCII with the same bytes in Shift_JIS, so only the declared name changes.
  static const std::string d = Replace(LargeDocument(), "UTF-8", "Shift_JIS");
  return d;
}

// Parser and stream are made anew for each call, so their setup counts in the measured time, as
// creating the expat parser does on the other side.
bool ParseWithPxp(const std::string& document) {
  MemoryStream stream(document);
  PXP_Parser parser;
  if (!parser.Init(&g_PxpParserConfig)) return false;
  parser.SetInput(&stream);
  int event;
  // Both 0 and 2 stop the loop, but only 2 is returned as success.
  while ((event = parser.Next()) != 0 && event != 2) {
  }
  return event == 2;
}

void XMLCALL OnStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL OnEnd(void*, const XML_Char*) {}
void XMLCALL OnText(void*, const XML_Char*, int) {}

bool ParseWithExpat(const std::string& document) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  // The whole document goes in at once, and the final 1 marks it as the last piece, so an element
  // left open is an error.
  const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

void Run(benchmark::State& state, const std::string& document, bool (*parse)(const std::string&)) {
  // One untimed parse first: a document that is rejected is reported as an error instead of
  // yielding a throughput for a parse that stopped early.
  if (!parse(document)) {
    state.SkipWithError("the document did not parse");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(parse(document));
  // From this total the library derives the bytes_per_second counter that RatioReporter collects.
  // 1000 parses of a 1,000,000-byte document in 2 seconds would give 500,000,000, printed as 500.0
  // MB/s.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document.size()));
  state.counters["bytes"] = static_cast<double>(document.size());
}

void BM_Pxp_CommandDocument(benchmark::State& s) { Run(s, SmallDocument(), ParseWithPxp); }
void BM_Expat_CommandDocument(benchmark::State& s) { Run(s, SmallDocument(), ParseWithExpat); }
void BM_Pxp_LargeUtf8(benchmark::State& s) { Run(s, LargeDocument(), ParseWithPxp); }
void BM_Expat_LargeUtf8(benchmark::State& s) { Run(s, LargeDocument(), ParseWithExpat); }
void BM_Pxp_LargeUtf16(benchmark::State& s) { Run(s, LargeUtf16(), ParseWithPxp); }
void BM_Pxp_LargeShiftJis(benchmark::State& s) { Run(s, LargeShiftJis(), ParseWithPxp); }

BENCHMARK(BM_Pxp_CommandDocument);
BENCHMARK(BM_Expat_CommandDocument);
BENCHMARK(BM_Pxp_LargeUtf8);
BENCHMARK(BM_Expat_LargeUtf8);
BENCHMARK(BM_Pxp_LargeUtf16);
BENCHMARK(BM_Pxp_LargeShiftJis);

// Keeps the throughput of every run so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      // Runs that failed leave no entry, and main then omits their row. A later run of the same
      // name replaces the earlier value.
      if (it != run.counters.end() && !run.error_occurred) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so what remains besides the program name is
  // unknown.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nDocuments: command-definition shape %zu bytes, large %zu bytes (UTF-8)\n", SmallDocument().size(),
              LargeDocument().size());
  const char* pairs[][3] = {{"command document", "BM_Pxp_CommandDocument", "BM_Expat_CommandDocument"},
                            {"large UTF-8", "BM_Pxp_LargeUtf8", "BM_Expat_LargeUtf8"}};
  for (const auto& pair : pairs) {
    const auto pxp = reporter.rates.find(pair[1]);
    const auto expat = reporter.rates.find(pair[2]);
    // A command-line filter may have left out either run; the test for a positive rate also guards
    // the division below.
    if (pxp == reporter.rates.end() || expat == reporter.rates.end() || expat->second <= 0) continue;
    // Throughputs are divided, not times, so a ratio above 1 means that this parser is the faster
    // one.
    std::printf("%-17s PXP_Parser %8.1f MB/s   expat %8.1f MB/s   ratio %.2f\n", pair[0], pxp->second / 1e6,
                expat->second / 1e6, pxp->second / expat->second);
  }
  for (const char* name : {"BM_Pxp_LargeUtf16", "BM_Pxp_LargeShiftJis"}) {
    const auto it = reporter.rates.find(name);
    // Skips the seven characters of "BM_Pxp_", leaving "LargeUtf16" as the row's title.
    if (it != reporter.rates.end()) std::printf("%-17s PXP_Parser %8.1f MB/s\n", name + 7, it->second / 1e6);
  }
  return 0;
}
