// The store enters the recompression gate with what the file's header
// declares: while every general place is held by long recompressions, a
// small photo is recompressed at once, and a picture declaring a huge size,
// or a file whose size cannot be read, waits for a place.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imagecompress/recompress_gate.h"
#include "server/received_file.h"
#include "server/upload_store.h"
#include "support/image_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using testimg::makeJpeg;
using testimg::makePng;
using testimg::photoLike;
using testimg::pngOf;

// A real PNG whose IHDR declares 16383 x 16383 (its CRC no longer matches,
// so decoding it fails quickly once it runs).
std::string hugePng() {
  std::string f = makePng(pngOf(5, 3, PNG_COLOR_TYPE_RGB, 8));
  for (size_t at : {size_t{16}, size_t{20}}) {
    f[at] = 0;
    f[at + 1] = 0;
    f[at + 2] = static_cast<char>(0x3F);
    f[at + 3] = static_cast<char>(0xFF);
  }
  return f;
}

ReceivedFile received(const std::string& name, const std::string& data) {
  auto content = std::make_shared<MemoryContent>();
  content->append(data.data(), data.size());
  return {name, std::move(content)};
}

TEST(UploadStoreGateTest, ASmallPhotoDoesNotWaitBehindTheGeneralPlaces) {
  struct Case {
    const char* what;
    std::string name;
    std::string data;
    bool waits;
  };
  const Case cases[] = {
      {"a small photo", "photo.jpg", makeJpeg(photoLike(64, 48)), false},
      {"a png declaring 16383x16383", "huge.png", hugePng(), true},
      {"a file named .jpg with no readable header", "text.jpg", "not a picture at all", true},
  };
  test::TempDir dir;
  CompressSettings settings{.compressImages = true, .imageQuality = 80};
  RecompressGate& gate = RecompressGate::process();
  const unsigned places = std::max(1U, std::thread::hardware_concurrency());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    std::vector<RecompressGate::Pass> held;
    for (unsigned i = 0; i < places; ++i) held.push_back(gate.enter());
    ASSERT_EQ(gate.waiting(), 0U);

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool stored = false;
    std::thread store([&] {
      ReceivedFile file = received(c.name, c.data);
      Result<StoredUpload> r = storeUpload(file, dir.path(), settings);
      std::lock_guard lock(mu);
      done = true;
      stored = r.ok();
      cv.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (c.waits) {
      while (gate.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_EQ(gate.waiting(), 1U);
      {
        std::lock_guard lock(mu);
        EXPECT_FALSE(done);
      }
      held.clear();  // the long ones end
    }
    {
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_until(lock, deadline, [&] { return done; })) << "still waiting";
    }
    held.clear();
    store.join();
    EXPECT_TRUE(stored);  // stored, compressed or as it came
  }
}

}  // namespace
}  // namespace parlix
