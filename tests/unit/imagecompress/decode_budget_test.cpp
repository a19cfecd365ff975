// The process-wide bounds of recompression: the budget of decoded memory
// (waits, refusals, nothing leaked by failed decodes) and the gate that lets
// a fixed number of recompressions run at once.

#include "imagecompress/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "imagecompress/imagecompress.h"
#include "imagecompress/recompress_gate.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using std::chrono::milliseconds;
using test::compressImage;

// A 38-byte lossless WebP whose header declares 16383 x 16383 pixels.
std::string hugeWebp() {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8U), static_cast<char>(v >> 16U),
                       static_cast<char>(v >> 24U)};
  };
  uint32_t bits = 16382U | (16382U << 14U);
  std::string vp8l = std::string(1, '\x2F') + le32(bits) + std::string(13, '\0');
  std::string body = "WEBP" + std::string("VP8L") + le32(static_cast<uint32_t>(vp8l.size())) + vp8l;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

TEST(DecodeBudgetTest, GrantsWaitsAndRefuses) {
  DecodeBudget budget(1000, milliseconds(0));
  {
    auto a = budget.reserve(800);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(budget.inUse(), 800U);
    auto b = budget.reserve(300);  // does not fit beside a, and no wait allowed
    ASSERT_FALSE(b.ok());
    EXPECT_NE(b.error().message().find("other images hold"), std::string::npos) << b.error().message();
    auto c = budget.reserve(200);  // fits exactly
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(budget.inUse(), 1000U);
  }
  EXPECT_EQ(budget.inUse(), 0U);
  auto never = budget.reserve(1001);  // never fits: refused at once
  ASSERT_FALSE(never.ok());
  EXPECT_NE(never.error().message().find("more than the 1000 bytes allowed"), std::string::npos);
}

TEST(DecodeBudgetTest, AWaitingRequestGetsTheMemoryGivenBack) {
  DecodeBudget budget(1000, milliseconds(60000));
  auto held = budget.reserve(900);
  ASSERT_TRUE(held.ok());
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    auto g = budget.reserve(500);
    granted = g.ok();
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(granted);
  held->release();
  waiter.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.inUse(), 0U);
}

TEST(DecodeBudgetTest, AHugeDeclaredPictureIsRefusedOrWaitsItsTurn) {
  const std::string webp = hugeWebp();
  ASSERT_EQ(webp.size(), 38U);
  // Too big for the whole budget: refused before anything is allocated.
  DecodeBudget small(uint64_t{256} << 20, milliseconds(0));
  auto refused = compressImage(webp, "x.webp", 80, DecodeLimits{.budget = &small});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("allowed"), std::string::npos) << refused.error().message();

  // Fits the budget: it is reserved, the decode fails on the missing data,
  // and the reservation is given back.
  DecodeBudget process(DecodeBudget::kProcessBytes, milliseconds(0));
  auto failed = compressImage(webp, "x.webp", 80, DecodeLimits{.budget = &process});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("failed to decode .webp image: ", 0), 0U) << failed.error().message();
  EXPECT_EQ(process.inUse(), 0U);

  // Another decode holds the budget: refused once the wait is over.
  auto holder = process.reserve(DecodeBudget::kProcessBytes / 2);
  ASSERT_TRUE(holder.ok());
  auto busy = compressImage(webp, "x.webp", 80, DecodeLimits{.budget = &process});
  ASSERT_FALSE(busy.ok());
  EXPECT_NE(busy.error().message().find("other images hold"), std::string::npos) << busy.error().message();
}

TEST(RecompressGateTest, LetsAFixedNumberThrough) {
  RecompressGate gate(2);
  std::atomic<bool> third{false};
  {
    RecompressGate::Pass a = gate.enter();
    RecompressGate::Pass b = gate.enter();
    std::thread waiter([&] {
      RecompressGate::Pass c = gate.enter();
      third = true;
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(third);
    {
      RecompressGate::Pass moved = std::move(a);  // a moved pass is given back once
    }
    waiter.join();
    EXPECT_TRUE(third);
  }
  // Every place is free again.
  RecompressGate::Pass x = gate.enter();
  RecompressGate::Pass y = gate.enter();
}

}  // namespace
}  // namespace parlix
