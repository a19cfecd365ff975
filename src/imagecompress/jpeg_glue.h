#pragma once
// What JpegSource and JpegEncoder share of libjpeg: its error handling, its
// input pulled from a ByteReader and its output handed to a ByteSink.
//
// libjpeg reports fatal errors through a callback that must not return; here
// it jumps back (longjmp) into `guarded`, which made the call. The functions
// run by `guarded` and the callbacks keep only trivially destructible data in
// the frames the jump crosses, so the jump skips no destructor. Nothing is
// printed.

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstddef>

#include "imagecompress/byte_sink.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix::jpeg {

// The error manager of one libjpeg object and where its fatal errors jump.
struct ErrorState {
  jpeg_error_mgr mgr;  // first member: libjpeg hands callbacks &mgr
  std::jmp_buf* target;
  char message[JMSG_LENGTH_MAX];
  bool failed;
};

// Sets up e to jump to its target on a fatal error, and to treat the
// warnings that mean image data is missing or damaged as fatal: libjpeg would
// carry on and fill the gap with grey, and the result could then replace an
// upload that a better reader might still show whole.
void initErrorState(ErrorState& e);

// The error that ended a guarded call.
Error errorOf(const ErrorState& e);

// Runs fn, which makes libjpeg calls on the object of e. A fatal error in
// those calls jumps back here and guarded returns false (errorOf(e) says
// why); otherwise it returns true. fn holds only trivially destructible
// locals.
template <class Fn>
bool guarded(ErrorState& e, Fn&& fn) {
  std::jmp_buf env;
  e.target = &env;
  if (setjmp(env) != 0) {
    e.target = nullptr;
    return false;
  }
  fn();
  e.target = nullptr;
  return true;
}

// Rows handed to libjpeg in one call at most.
constexpr JDIMENSION kRowsPerCall = 16;

// ---- Input from a ByteReader ----------------------------------------------------
//
// libjpeg pulls the file through a buffer that is refilled from the reader.
// The end of the data inserts an end marker after the warning that a file
// ends early, which ends decoding. A failed read ends it with the reader's
// message.

constexpr size_t kInputBytes = size_t{64} << 10;

struct ReaderSource {
  jpeg_source_mgr mgr;  // first member
  ByteReader* reader;
  void* owner;  // the decoder's state, for the marker readers
  JOCTET buffer[kInputBytes];
  char readError[JMSG_LENGTH_MAX];
};

// Makes s read from reader for the decompressor c; owner is handed back by
// ownerOf.
void attachSource(j_decompress_ptr c, ReaderSource& s, ByteReader& reader, void* owner);
void* ownerOf(j_decompress_ptr c);

// ---- Output into a ByteSink -------------------------------------------------------
//
// libjpeg writes into a small bounce buffer that is handed to the sink
// whenever it fills, and at the end. A failed write ends encoding with the
// sink's message.

constexpr size_t kBounceBytes = size_t{64} << 10;

struct SinkDest {
  jpeg_destination_mgr mgr;  // first member
  ByteSink* out;
  JOCTET bounce[kBounceBytes];
  char writeError[JMSG_LENGTH_MAX];
};

// Sets d up to write to out; the compressor is pointed at it later
// (c->dest = &d.mgr), once it exists.
void initSinkDest(SinkDest& d, ByteSink& out);

}  // namespace parlix::jpeg
