/*
 * Implements the libjpeg callbacks that jpeg_glue.h declares. Fatal errors, data-losing warnings
 * and failed reads or writes all end in jumpOut or jumpOutWith, which record a message, set failed
 * and longjmp to the target that guarded set, so errorOf can report why. The source manager
 * refills a fixed buffer from a ByteReader, and the destination manager hands a fixed bounce
 * buffer to a ByteSink. initErrorState, attachSource and initSinkDest install these callbacks, and
 * a libjpeg call made while no guarded target is set aborts.
 */
#include "imagecompress/jpeg_glue.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

namespace parlix::jpeg {
namespace {

// ---- Errors -------------------------------------------------------------------

ErrorState* errorState(j_common_ptr c) { return reinterpret_cast<ErrorState*>(c->err); }

[[noreturn]] void jumpOut(j_common_ptr c) {
  ErrorState* e = errorState(c);
  (*c->err->format_message)(c, e->message);
  e->failed = true;
  // error_exit must not return to libjpeg, so with nowhere to jump the only way out is to abort.
  if (e->target == nullptr) std::abort();  // a libjpeg call outside guarded
  std::longjmp(*e->target, 1);
}

void onErrorExit(j_common_ptr c) { jumpOut(c); }

// Ends the libjpeg call with a message of our own (a failed read or write).
[[noreturn]] void jumpOutWith(j_common_ptr c, const char* message) {
  ErrorState* e = errorState(c);
  std::snprintf(e->message, sizeof e->message, "%s", message);
  e->failed = true;
  if (e->target == nullptr) std::abort();
  std::longjmp(*e->target, 1);
}

// Warnings that mean image data is missing or damaged.
bool losesData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

void onEmitMessage(j_common_ptr c, int level) {
  // Negative levels are warnings; zero and up are trace messages, which are dropped.
  if (level >= 0) return;  // trace messages
  // Data-losing warnings become fatal; other warnings are only counted.
  if (losesData(c->err->msg_code)) jumpOut(c);
  c->err->num_warnings++;
}

void onOutputMessage(j_common_ptr /*c*/) {}

// ---- Input ----------------------------------------------------------------------

ReaderSource* readerSource(j_decompress_ptr c) { return reinterpret_cast<ReaderSource*>(c->src); }

// The byte count read, or -1 after a failure (its message in readError).
long pullInput(ReaderSource* s) noexcept {
  try {
    Result<size_t> n = s->reader->read(std::span<char>(reinterpret_cast<char*>(s->buffer), kInputBytes));
    // The clamp keeps bytes_in_buffer within the buffer even if a reader reports more than it was
    // asked for.
    if (n) return static_cast<long>(std::min(*n, kInputBytes));
    std::snprintf(s->readError, sizeof s->readError, "%s", n.error().message().c_str());
  } catch (...) {
    std::snprintf(s->readError, sizeof s->readError, "%s", "reading the image failed");
  }
  return -1;
}

void sourceInit(j_decompress_ptr /*c*/) {}

boolean sourceFill(j_decompress_ptr c) {
  ReaderSource* s = readerSource(c);
  long n = pullInput(s);
  if (n < 0) jumpOutWith(reinterpret_cast<j_common_ptr>(c), s->readError);
  if (n == 0) {
    // With the handlers of initErrorState, this warning counts as data loss, so onEmitMessage
    // jumps out here and the read fails.
    WARNMS(c, JWRN_JPEG_EOF);
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->mgr.next_input_byte = s->buffer;
  s->mgr.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void sourceSkip(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* m = c->src;
  auto left = static_cast<size_t>(count);
  // Each refill either supplies bytes or jumps out. For example, skipping 100 bytes with 30
  // buffered discards the 30, refills, then advances 70.
  while (left > m->bytes_in_buffer) {
    left -= m->bytes_in_buffer;
    m->bytes_in_buffer = 0;
    (*m->fill_input_buffer)(c);
  }
  m->next_input_byte += left;
  m->bytes_in_buffer -= left;
}

void sourceTerm(j_decompress_ptr /*c*/) {}

// ---- Output -----------------------------------------------------------------------

bool writeNoThrow(SinkDest* d, const JOCTET* data, size_t n) noexcept {
  try {
    Status st = d->out->write(std::string_view(reinterpret_cast<const char*>(data), n));
    if (st.ok()) return true;
    std::snprintf(d->writeError, sizeof d->writeError, "%s", st.error().message().c_str());
  } catch (...) {
    std::snprintf(d->writeError, sizeof d->writeError, "%s", "out of memory for the encoded image");
  }
  return false;
}

SinkDest* sinkDest(j_compress_ptr c) { return reinterpret_cast<SinkDest*>(c->dest); }

void destInit(j_compress_ptr c) {
  SinkDest* d = sinkDest(c);
  d->mgr.next_output_byte = d->bounce;
  d->mgr.free_in_buffer = kBounceBytes;
}

// Called when the whole bounce buffer is full.
boolean destFlush(j_compress_ptr c) {
  SinkDest* d = sinkDest(c);
  // libjpeg calls this only when the buffer is full, so all kBounceBytes are written.
  if (!writeNoThrow(d, d->bounce, kBounceBytes)) jumpOutWith(reinterpret_cast<j_common_ptr>(c), d->writeError);
  d->mgr.next_output_byte = d->bounce;
  d->mgr.free_in_buffer = kBounceBytes;
  return TRUE;
}

void destTerm(j_compress_ptr c) {
  SinkDest* d = sinkDest(c);
  // Only the used part is written: with 1000 bytes still free, 65536 - 1000 = 64536 bytes go to
  // the sink.
  if (!writeNoThrow(d, d->bounce, kBounceBytes - d->mgr.free_in_buffer)) {
    jumpOutWith(reinterpret_cast<j_common_ptr>(c), d->writeError);
  }
}

}  // namespace

void initErrorState(ErrorState& e) {
  jpeg_std_error(&e.mgr);
  e.mgr.error_exit = onErrorExit;
  e.mgr.emit_message = onEmitMessage;
  e.mgr.output_message = onOutputMessage;
  e.target = nullptr;
  e.message[0] = '\0';
  e.failed = false;
}

// Without failed set, there is no recorded message to report.
Error errorOf(const ErrorState& e) { return Error(e.failed ? e.message : "libjpeg failed"); }

void attachSource(j_decompress_ptr c, ReaderSource& s, ByteReader& reader, void* owner) {
  s.reader = &reader;
  s.owner = owner;
  s.mgr.init_source = sourceInit;
  s.mgr.fill_input_buffer = sourceFill;
  s.mgr.skip_input_data = sourceSkip;
  s.mgr.resync_to_restart = jpeg_resync_to_restart;
  s.mgr.term_source = sourceTerm;
  // An empty buffer makes libjpeg's first read call sourceFill.
  s.mgr.next_input_byte = nullptr;
  s.mgr.bytes_in_buffer = 0;
  c->src = &s.mgr;
}

void* ownerOf(j_decompress_ptr c) { return readerSource(c)->owner; }

void initSinkDest(SinkDest& d, ByteSink& out) {
  // The buffer pointers are left unset here; destInit sets them when compression starts.
  d.mgr.init_destination = destInit;
  d.mgr.empty_output_buffer = destFlush;
  d.mgr.term_destination = destTerm;
  d.out = &out;
}

}  // namespace parlix::jpeg
