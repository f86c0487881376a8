// Several threads encoding and decoding different images at once, damaged data among them,
// give each the same result as one thread alone.
#include <gtest/gtest.h>

#include <thread>

#include "imaging_support.h"

namespace {

using imgtest::Bytes;
using imgtest::Image;
using imgtest::Param;

struct Job {
  std::uint32_t format;
  std::uint32_t colour;
};
constexpr Job kJobs[] = {{IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY},      {IPIMG_FORMAT_JPEG, IPIMG_COLOUR_COLOUR},
                         {IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL}, {IPIMG_FORMAT_TIFF_JPEG, IPIMG_COLOUR_COLOUR},
                         {IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_GRAY},  {IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY},
                         {IPIMG_FORMAT_PNM, IPIMG_COLOUR_BILEVEL}};

// Everything one round of a thread produces: each job's encoding and its decoded pixels, and
// the codes for a cut-off copy of each.
struct Round {
  std::vector<Bytes> encoded;
  std::vector<Bytes> decoded;
  std::vector<IpimgResult> damaged;
  bool operator==(const Round&) const = default;
};

Round RunRound(const Image& image) {
  Round round;
  for (const Job& job : kJobs) {
    IpimgResult r;
    Bytes data = imgtest::Encode(image.desc, Param(job.format, job.colour, 30), &r);
    const imgtest::Decoded d = imgtest::Decode(data);
    round.decoded.push_back(d.result == IPIMG_OK ? d.image.Packed() : Bytes{});
    Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 3));
    cut.resize(cut.size() + 16, 0xFF);
    round.damaged.push_back(imgtest::Decode(cut).result);
    round.encoded.push_back(std::move(data));
  }
  return round;
}

TEST(IpimgThreads, DifferentImagesAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::vector<Image> images;
  std::vector<Round> expected;
  for (int t = 0; t < kThreads; ++t) {
    images.push_back(imgtest::Pattern(96 + 8 * t, 40 + t, 0, static_cast<unsigned>(t + 1)));
    expected.push_back(RunRound(images.back()));
  }
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) matches[t] += RunRound(images[t]) == expected[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matches[t], kRounds) << "thread " << t;
}

} // namespace
