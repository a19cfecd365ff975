#pragma once
// The HEVC decoder libheif uses for HEIC pictures here: libde265 driven with
// one worker thread per core, so that decoding one photo uses the whole
// machine rather than one core (libde265 decodes wavefront rows, tiles,
// deblocking and the sample-adaptive offset on its workers). It hands libheif
// the decoded planes with the colour description the bitstream carries.
// Registered with libheif once, ahead of libheif's own decoders.

namespace parlix {

// Registers the decoder with libheif (once per process; later calls do
// nothing). Returns false when libheif refused it; libheif's own decoder is
// then used.
bool registerHevcDecoder();

}  // namespace parlix
