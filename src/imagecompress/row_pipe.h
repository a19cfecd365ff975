#pragma once
// Streams rows of pixels from a decoder to an encoder, so that a picture is
// never held whole: the producer runs on a thread of its own and fills a few
// fixed bands of rows while the consumer, on the calling thread, encodes the
// bands already filled. Rows arrive in order, each exactly once. A failure on
// either side stops both: the other side is released, not left waiting.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/error.h"

namespace parlix {

// Writes up to maxRows consecutive rows (rowBytes each, no padding) to dst
// and returns how many it wrote; at least one, or an error.
using RowProducer = std::function<Result<uint32_t>(uint8_t* dst, uint32_t maxRows)>;
// Takes count consecutive rows.
using RowConsumer = std::function<Status(const uint8_t* rows, uint32_t count)>;

struct PipeOutcome {
  Status produced;  // the producer's error, if it failed
  Status consumed;  // the consumer's error, if it failed
};

// Moves height rows of rowBytes bytes from produce to consume. When no thread
// can be started, alternates between the two on the calling thread.
PipeOutcome pipeRows(uint32_t height, size_t rowBytes, const RowProducer& produce, const RowConsumer& consume);

}  // namespace parlix
