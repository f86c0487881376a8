// What the parser asks of the process: no allocation while a document is parsed, and nothing
// shared between parsers running on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "xml_test_support.h"

namespace {
// Replaces the global operator new and delete so that requests made through them are counted while
// g_counting is set. The first test raises the flag around SetInput and the Next loop and expects
// a count of zero. The second runs eight threads, each with parsers of its own over the shared
// g_PxpParserConfig, and counts the runs that reach event 2.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
} // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero size asks for one byte, because malloc(0) may return null without having failed.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Memory comes from malloc in the forms above, so the deletes must hand it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using xmltest::ToUtf16;

TEST(XmlResources, NothingIsAllocatedWhileParsing) {
  // The text, CDATA and comment runs (20000, 9000 and 9000 characters) are each longer than the
  // 8192 of textBufferSize, so a buffer that grew to fit them would show up in the count.
  const std::string body = "<r xmlns:p='u' p:a='&#x3042;'>" + std::string(20000, 't') + "<![CDATA[" +
                           std::string(9000, 'c') + "]]><!--" + std::string(9000, 'm') + "--></r>";
  const std::string documents[] = {
      body,
      "<?xml version='1.0' encoding='Shift_JIS'?>" + body,
      "<?xml version='1.0' encoding='EUC-JP'?>" + body,
      ToUtf16("<?xml version='1.0' encoding='UTF-16'?>" + body, false, true),
      ToUtf16(body, true, true),
  };
  for (const std::string& document : documents) {
    // The stream's copy of the document and the parser's Init come before counting starts, so what
    // they allocate is left out.
    xmltest::MemoryStream stream(document, 1000);
    PXP_Parser parser;
    ASSERT_TRUE(parser.Init(&g_PxpParserConfig));
    g_allocations = 0;
    g_counting = true;
    parser.SetInput(&stream);
    int event = 0;
    int events = 0;
    while ((event = parser.Next()) != 0 && event != 2) ++events;
    // Counting stops before the checks, since the test framework may allocate for its messages.
    g_counting = false;
    EXPECT_EQ(event, 2);
    EXPECT_GT(events, 5);
    EXPECT_EQ(g_allocations.load(), 0);
  }
}

TEST(XmlResources, ParsersOnSeveralThreadsShareNothing) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&good, t] {
      for (int round = 0; round < 20; ++round) {
        PXP_Parser parser; // constructing a parser writes nothing process-wide
        xmltest::MemoryStream stream("<a n='" + std::to_string(t) + "'><b/>text</a>", 3);
        // A failed Init ends the whole thread, and its missing rounds leave the total below 8 x 20
        // = 160.
        if (!parser.Init(&g_PxpParserConfig)) return;
        parser.SetInput(&stream);
        int event;
        while ((event = parser.Next()) != 0 && event != 2) {
        }
        if (event == 2) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 160);
  EXPECT_EQ(g_PxpParserConfig.textBufferSize, 8192u);
}

} // namespace
