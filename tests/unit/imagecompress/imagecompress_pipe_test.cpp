// The row pipe between a decoder thread and an encoder: order, and stopping
// cleanly when either side fails.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "imagecompress/row_pipe.h"

namespace parlix {
namespace {

// Rows whose bytes all hold the row number (mod 256); a producer that gives
// one to three rows per call.
struct Numbered {
  size_t rowBytes;
  uint32_t next = 0;
  int64_t failAt = -1;
  Result<uint32_t> operator()(uint8_t* dst, uint32_t maxRows) {
    if (failAt >= 0 && next >= failAt) return Error("decoder broke");
    uint32_t n = std::min<uint32_t>(maxRows, 1 + next % 3);
    for (uint32_t i = 0; i < n; i++) std::fill_n(dst + i * rowBytes, rowBytes, static_cast<uint8_t>(next + i));
    next += n;
    return n;
  }
};

TEST(ImageCompressPipeTest, RowsArriveInOrderOrTheFailingSideIsReported) {
  struct Case {
    const char* label;
    uint32_t height;
    size_t rowBytes;
    int64_t produceFailAt;
    int64_t consumeFailAt;
  };
  const Case cases[] = {
      {"one row", 1, 10, -1, -1},
      {"many bands of wide rows", 1000, 30000, -1, -1},
      {"narrow rows", 777, 3, -1, -1},
      {"decoder fails at once", 500, 100, 0, -1},
      {"decoder fails midway", 500, 100000, 300, -1},
      {"encoder fails at once", 500, 100000, -1, 0},
      {"encoder fails midway", 500, 100000, -1, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Numbered producer{c.rowBytes, 0, c.produceFailAt};
    uint32_t seen = 0;
    bool ordered = true;
    PipeOutcome out = pipeRows(
        c.height, c.rowBytes, [&](uint8_t* dst, uint32_t maxRows) { return producer(dst, maxRows); },
        [&](const uint8_t* rows, uint32_t count) -> Status {
          if (c.consumeFailAt >= 0 && seen >= c.consumeFailAt) return Error("encoder broke");
          for (uint32_t i = 0; i < count; i++) {
            ordered = ordered && rows[i * c.rowBytes] == static_cast<uint8_t>(seen + i) &&
                      rows[(i + 1) * c.rowBytes - 1] == static_cast<uint8_t>(seen + i);
          }
          seen += count;
          return {};
        });
    EXPECT_TRUE(ordered);
    EXPECT_EQ(!out.produced.ok(), c.produceFailAt >= 0);
    EXPECT_EQ(!out.consumed.ok(), c.consumeFailAt >= 0);
    if (c.produceFailAt < 0 && c.consumeFailAt < 0) {
      EXPECT_EQ(seen, c.height);
    }
    if (c.produceFailAt >= 0) {
      EXPECT_LE(seen, c.produceFailAt);
    }
    if (c.consumeFailAt >= 0) {  // the decoder stops within the few bands in flight
      EXPECT_LT(producer.next, c.consumeFailAt + 4 * 256);
    }
  }
}

}  // namespace
}  // namespace parlix
