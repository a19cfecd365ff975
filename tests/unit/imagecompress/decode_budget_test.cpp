// The process-wide bounds of recompression: the budget of decoded memory
// (waits, refusals, nothing leaked by failed decodes) and the gate that lets
// a fixed number of recompressions run at once.

#include "imagecompress/decode_budget.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imagecompress/imagecompress.h"
#include "imagecompress/recompress_gate.h"
#include "support/image_fixtures.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using std::chrono::milliseconds;
using test::compressImage;

// A 38-byte lossless WebP whose header declares width x height pixels (and
// holds none of them).
std::string losslessWebpHeader(uint32_t width, uint32_t height) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8U), static_cast<char>(v >> 16U),
                       static_cast<char>(v >> 24U)};
  };
  uint32_t bits = (width - 1) | ((height - 1) << 14U);
  std::string vp8l = std::string(1, '\x2F') + le32(bits) + std::string(13, '\0');
  std::string body = "WEBP" + std::string("VP8L") + le32(static_cast<uint32_t>(vp8l.size())) + vp8l;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string hugeWebp() { return losslessWebpHeader(16383, 16383); }

void putBe16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8U);
  s[at + 1] = static_cast<char>(v);
}
void putBe32(std::string& s, size_t at, uint32_t v) {
  putBe16(s, at, v >> 16U);
  putBe16(s, at + 2, v & 0xFFFFU);
}

// A small real JPEG whose frame header is made to declare width x height.
std::string jpegDeclaring(uint32_t width, uint32_t height, int channels, bool progressive) {
  std::string f =
      testimg::makeJpeg(testimg::photoLike(16, 16, channels), testimg::JpegOptions{.progressive = progressive});
  for (size_t i = 2; i + 9 < f.size(); ++i) {
    const auto m = static_cast<uint8_t>(f[i + 1]);
    if (static_cast<uint8_t>(f[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
      putBe16(f, i + 5, height);
      putBe16(f, i + 7, width);
      return f;
    }
  }
  return f;
}

// The signature, header chunk and an empty data chunk of an 8-bit RGB PNG
// of width x height.
std::string pngDeclaring(uint32_t width, uint32_t height, bool interlaced) {
  std::string ihdr = "IHDR" + std::string(13, '\0');
  putBe32(ihdr, 4, width);
  putBe32(ihdr, 8, height);
  ihdr[12] = 8;                         // bit depth
  ihdr[13] = 2;                         // RGB
  ihdr[16] = interlaced ? '\1' : '\0';  // Adam7
  std::string f = "\x89PNG\r\n\x1a\n" + std::string(4, '\0') + ihdr + std::string(4, '\0');
  putBe32(f, 8, 13);
  auto crc = [](const std::string& chunk) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  };
  putBe32(f, 8 + 4 + ihdr.size(), crc(ihdr));
  std::string idat = std::string(4, '\0') + "IDAT" + std::string(4, '\0');
  putBe32(idat, 8, crc("IDAT"));
  return f + idat;
}

// A small real lossy WebP whose frame header is made to declare width x height.
std::string lossyWebpDeclaring(uint32_t width, uint32_t height) {
  std::string f = testimg::makeWebp(testimg::photoLike(16, 16), testimg::WebpKind::lossy);
  const size_t frame = f.find("VP8 ") + 8;  // the key frame: tag (3), start code (3), sizes (2 + 2)
  f[frame + 6] = static_cast<char>(width & 0xFFU);
  f[frame + 7] = static_cast<char>(width >> 8U);
  f[frame + 8] = static_cast<char>(height & 0xFFU);
  f[frame + 9] = static_cast<char>(height >> 8U);
  return f;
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
  auto refused = compressImage(webp, "x.webp", 80, DecodeLimits{.maxHeldBytes = uint64_t{1} << 40, .budget = &small});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("allowed"), std::string::npos) << refused.error().message();

  // Fits the budget: it is reserved, the decode fails on the missing data,
  // and the reservation is given back.
  DecodeBudget process(DecodeBudget::kProcessBytes, milliseconds(0));
  auto failed = compressImage(losslessWebpHeader(8192, 8192), "x.webp", 80, DecodeLimits{.budget = &process});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("failed to decode .webp image: ", 0), 0U) << failed.error().message();
  EXPECT_EQ(process.inUse(), 0U);

  // Another decode holds the budget: refused once the wait is over.
  auto holder = process.reserve(DecodeBudget::kProcessBytes - (uint64_t{100} << 20));
  ASSERT_TRUE(holder.ok());
  auto busy = compressImage(losslessWebpHeader(8192, 8192), "x.webp", 80, DecodeLimits{.budget = &process});
  ASSERT_FALSE(busy.ok());
  EXPECT_NE(busy.error().message().find("other images hold"), std::string::npos) << busy.error().message();
}

// Which pictures one recompression may take on: those a decoder must hold
// whole are refused past 512 MiB (and stored as they came), those decoded a
// band at a time are taken on at any size the pixel limit allows. Each file
// declares its size and holds no pixels, so a picture taken on fails later,
// on the missing data.
TEST(DecodeBudgetTest, APictureHeldWholeIsTakenOnUpTo512MiB) {
  struct Case {
    const char* what;
    std::string file;
    const char* name;
    bool storedAsItCame;
  };
  const Case cases[] = {
      {"lossless WebP 16383 x 16383 (768 MiB whole)", losslessWebpHeader(16383, 16383), "a.webp", true},
      {"lossless WebP 13000 x 13000 (484 MiB whole)", losslessWebpHeader(13000, 13000), "a.webp", false},
      {"lossless WebP 8192 x 8192", losslessWebpHeader(8192, 8192), "a.webp", false},
      {"lossy WebP 16383 x 16383 (decoded whole too)", lossyWebpDeclaring(16383, 16383), "a.webp", true},
      {"lossy WebP 12000 x 12000", lossyWebpDeclaring(12000, 12000), "a.webp", false},
      {"interlaced PNG 16000 x 16000 RGB (732 MiB whole)", pngDeclaring(16000, 16000, true), "a.png", true},
      {"interlaced PNG 10000 x 10000 RGB", pngDeclaring(10000, 10000, true), "a.png", false},
      {"PNG 16383 x 16383 RGB, rows streamed", pngDeclaring(16383, 16383, false), "a.png", false},
      {"progressive JPEG 16383 x 16383 colour (1.5 GiB of coefficients)", jpegDeclaring(16383, 16383, 3, true), "a.jpg",
       true},
      {"progressive JPEG 16383 x 16383 grey (just under 512 MiB)", jpegDeclaring(16383, 16383, 1, true), "a.jpg",
       false},
      {"baseline JPEG 16383 x 16383 colour, rows streamed", jpegDeclaring(16383, 16383, 3, false), "a.jpg", false},
  };
  DecodeBudget process(DecodeBudget::kProcessBytes, milliseconds(0));
  for (const Case& c : cases) {
    auto got = compressImage(c.file, c.name, 80, DecodeLimits{.budget = &process});
    ASSERT_FALSE(got.ok()) << c.what;
    const bool refused = got.error().message().find("MiB one recompression may take") != std::string::npos;
    EXPECT_EQ(refused, c.storedAsItCame) << c.what << ": " << got.error().message();
    EXPECT_EQ(process.inUse(), 0U) << c.what;
  }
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

// Waiters that declare no size get a free place smallest file first, the
// earliest among equals, and one passed over kMaxPassedOver times goes next.
TEST(RecompressGateTest, AFreePlaceGoesToTheSmallestWaitingFile) {
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;  // in order of arrival
    std::vector<uint64_t> order;  // in order of entry
  };
  std::vector<uint64_t> manySmall(10, 1);
  std::vector<uint64_t> bigThenSmall = {100};
  bigThenSmall.insert(bigThenSmall.end(), manySmall.begin(), manySmall.end());
  std::vector<uint64_t> eightSmallBigThenSmall(RecompressGate::kMaxPassedOver, 1);
  eightSmallBigThenSmall.push_back(100);
  eightSmallBigThenSmall.insert(eightSmallBigThenSmall.end(), 2, 1);
  const Case cases[] = {
      {"smallest first", {50, 10, 30}, {10, 30, 50}},
      {"equals in order of arrival", {7, 3, 7, 3}, {3, 3, 7, 7}},
      {"a big file waits for at most eight smaller ones", bigThenSmall, eightSmallBigThenSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecompressGate gate(1);
    std::mutex mu;
    std::vector<uint64_t> entered;
    std::vector<std::thread> waiters;
    {
      RecompressGate::Pass holder = gate.enter();
      for (uint64_t size : c.sizes) {
        waiters.emplace_back([&gate, &mu, &entered, size] {
          RecompressGate::Pass pass = gate.enter({.bytes = size, .pixels = std::nullopt});
          std::lock_guard lock(mu);
          entered.push_back(size);
        });
        // Each one waits before the next arrives, so that arrival order is known.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             gate.waiting() < waiters.size() && std::chrono::steady_clock::now() < end;) {
          std::this_thread::yield();
        }
        ASSERT_EQ(gate.waiting(), waiters.size());
      }
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(entered, c.order);
  }
}

// Files that arrive at and leave a gate, each on a thread of its own that
// holds its pass until told to go. After each step the scene settles: every
// file that arrived is either running or counted as waiting.
class GateScene {
 public:
  explicit GateScene(unsigned places) : gate_(places) {}
  ~GateScene() {
    {
      std::lock_guard lock(mu_);
      for (auto& [name, t] : threads_) gone_.insert(name);
    }
    cv_.notify_all();
    for (auto& [name, t] : threads_) t.join();
  }

  void arrive(const std::string& name, RecompressGate::Cost cost) {
    threads_.emplace(name, std::thread([this, name, cost] {
                       RecompressGate::Pass pass = gate_.enter(cost);
                       std::unique_lock lock(mu_);
                       running_.insert(pass.smallPlace() ? name + "*" : name);
                       cv_.notify_all();
                       cv_.wait(lock, [&] { return gone_.contains(name); });
                       running_.erase(pass.smallPlace() ? name + "*" : name);
                     }));
    live_++;
    settle();
  }
  void leave(const std::string& name) {
    {
      std::lock_guard lock(mu_);
      gone_.insert(name);
    }
    cv_.notify_all();
    threads_.at(name).join();  // its place is given back
    threads_.erase(name);
    live_--;
    settle();
  }
  // Who runs: a name with a * holds the place kept for small pictures.
  std::set<std::string> running() {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  void settle() {
    std::unique_lock lock(mu_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running_.size() + gate_.waiting() != live_ && std::chrono::steady_clock::now() < end) {
      cv_.wait_for(lock, milliseconds(1));
    }
  }

  RecompressGate gate_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> running_;
  std::set<std::string> gone_;
  std::map<std::string, std::thread> threads_;
  size_t live_ = 0;
};

// Arrivals and departures at a gate of two general places, and who runs
// after each: a small picture never waits behind long recompressions that
// already hold every general place, the place kept for it never goes to a
// big picture or one of unknown size, and waiters are ranked by the pixels
// their headers declare (by bytes when they declare none).
TEST(RecompressGateTest, SmallPicturesHaveAPlaceOfTheirOwn) {
  using Cost = RecompressGate::Cost;
  const Cost huge{.bytes = 800'000, .pixels = uint64_t{16383} * 16383};  // a PNG of one colour
  const Cost photo{.bytes = 2'800, .pixels = 640 * 480};
  const Cost limit{.bytes = 9'000'000, .pixels = RecompressGate::kSmallPicturePixels};
  const Cost overLimit{.bytes = 9'000'000, .pixels = RecompressGate::kSmallPicturePixels + 1};
  const Cost unknown{.bytes = 2'800, .pixels = std::nullopt};
  const Cost bigJpeg{.bytes = 12'000'000, .pixels = 48'000'000};
  const Cost mid{.bytes = 5'000'000, .pixels = 20'000'000};
  struct Step {
    std::string name;  // +name arrives, -name leaves
    Cost cost;
    std::set<std::string> after;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a photo runs at once beside two long ones, a third long one waits",
       {{"+p1", huge, {"p1"}},
        {"+p2", huge, {"p1", "p2"}},
        {"+p3", huge, {"p1", "p2"}},
        {"+s", photo, {"p1", "p2", "s*"}},
        {"-s", {}, {"p1", "p2"}},
        {"-p1", {}, {"p2", "p3"}}}},
      {"a photo takes a free general place first and leaves the small place to the next",
       {{"+s1", photo, {"s1"}},
        {"+p1", huge, {"s1", "p1"}},
        {"+s2", photo, {"s1", "p1", "s2*"}},
        {"+s3", photo, {"s1", "p1", "s2*"}},
        {"-s1", {}, {"p1", "s2*", "s3"}}}},
      {"the limit itself is small; over it, or unknown, never takes the small place",
       {{"+p1", huge, {"p1"}},
        {"+p2", huge, {"p1", "p2"}},
        {"+u", unknown, {"p1", "p2"}},
        {"+o", overLimit, {"p1", "p2"}},
        {"+l", limit, {"p1", "p2", "l*"}},
        {"-l", {}, {"p1", "p2"}},
        {"-p1", {}, {"p2", "u"}},
        {"-p2", {}, {"u", "o"}}}},
      {"a second photo takes whichever place frees first",
       {{"+p1", huge, {"p1"}},
        {"+p2", huge, {"p1", "p2"}},
        {"+s1", photo, {"p1", "p2", "s1*"}},
        {"+s2", photo, {"p1", "p2", "s1*"}},
        {"-p1", {}, {"p2", "s1*", "s2"}}}},
      {"the small place goes to the smallest small waiter",
       {{"+p1", huge, {"p1"}},
        {"+p2", huge, {"p1", "p2"}},
        {"+m1", mid, {"p1", "p2", "m1*"}},
        {"+m2", mid, {"p1", "p2", "m1*"}},
        {"+s", photo, {"p1", "p2", "m1*"}},
        {"-m1", {}, {"p1", "p2", "s*"}},
        {"-s", {}, {"p1", "p2", "m2*"}}}},
      {"waiters are ranked by declared pixels, not bytes",
       {{"+p1", huge, {"p1"}},
        {"+p2", huge, {"p1", "p2"}},
        {"+h", huge, {"p1", "p2"}},
        {"+j", bigJpeg, {"p1", "p2"}},
        {"-p1", {}, {"p2", "j"}},
        {"-p2", {}, {"j", "h"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GateScene scene(2);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.name);
      if (step.name[0] == '+') {
        scene.arrive(step.name.substr(1), step.cost);
      } else {
        scene.leave(step.name.substr(1));
      }
      EXPECT_EQ(scene.running(), step.after);
    }
  }
}

}  // namespace
}  // namespace parlix
