// Feeds arbitrary bodies to the multipart parser twice, once whole and once
// cut into chunks whose sizes derive from the input, and checks that both
// parses agree in every detail and that no temporary file is left behind.
//
// Input: byte 0 selects options (temporary file kind, memory budget, a body
// cap, which field keeps its files), bytes 1-2 seed the chunk sizes, the rest
// is the body. The boundary is short so that delimiters are found often.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/multipart.h"

namespace {

const std::string& scratchDir() {
  static char path[64];  // plain storage: still there when the exit handler runs
  static const std::string dir = [] {
    std::snprintf(path, sizeof path, "%s/parlix-mpfuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (mkdtemp(path) == nullptr) std::abort();
    std::atexit([] { rmdir(path); });  // empty by then, unless the run aborted
    return std::string(path);
  }();
  return dir;
}

// Names in the scratch folder; with visibleOnly, those that are not hidden
// temporary names.
size_t countEntries(bool visibleOnly) {
  DIR* d = opendir(scratchDir().c_str());
  if (d == nullptr) std::abort();
  size_t n = 0;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (visibleOnly && name.starts_with(".parlix-") && name.ends_with(".part")) continue;
    ++n;
  }
  closedir(d);
  return n;
}

std::string describe(parlix::MultipartForm& form) {
  std::string out;
  for (const parlix::MultipartPart& p : form.parts()) {
    out += p.fieldName() + '\0' + p.fileName() + '\0' + p.contentType() + '\0' + std::to_string(p.size()) + '\0';
    if (!p.hasContent()) continue;
    auto reader = p.open();
    if (!reader.ok()) std::abort();
    char buf[1000];
    std::string content;
    for (;;) {
      auto n = (*reader)->read(buf);
      if (!n.ok()) std::abort();
      if (*n == 0) break;
      content.append(buf, *n);
    }
    if (content.size() != p.size()) std::abort();
    out += content + '\0';
  }
  return out;
}

struct Chunker {
  uint32_t state;
  size_t maxLen;
  size_t next() {
    state = state * 1103515245U + 12345U;
    return 1 + (state >> 16) % maxLen;
  }
};

std::string parse(std::string_view body, const parlix::MultipartOptions& options, Chunker* chunker) {
  auto parser = parlix::MultipartParser::create("multipart/form-data; boundary=zz", options);
  if (!parser.ok()) std::abort();
  std::string result;
  {
    size_t pos = 0;
    parlix::Status s;
    while (s.ok() && pos < body.size()) {
      const size_t n = chunker != nullptr ? std::min(chunker->next(), body.size() - pos) : body.size();
      s = parser->feed({body.data() + pos, n});
      pos += n;
    }
    if (s.ok()) s = parser->finish();
    if (!s.ok()) {
      if (countEntries(false) != 0) std::abort();  // a failed parse leaves nothing
      return "error: " + s->message();
    }
    parlix::MultipartForm form = parser->takeForm();
    if (countEntries(true) != 0) std::abort();  // nothing under a visible name
    result = describe(form);
  }
  if (countEntries(false) != 0) std::abort();  // the form's files are gone with it
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const auto seed = static_cast<uint32_t>(data[1] | (data[2] << 8));
  const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);

  parlix::MultipartOptions options;
  options.tempDir = scratchDir();
  options.unnamedTempFiles = (flags & 1) != 0;
  static constexpr uint64_t kBudgets[] = {0, 7, 64, UINT64_MAX};
  options.limits.memoryBudget = kBudgets[(flags >> 1) & 3];
  if ((flags & 8) != 0) options.limits.maxBodyBytes = body.size() / 2;
  if ((flags & 16) != 0) options.keepField = "files";
  options.limits.maxParts = 16;
  options.limits.maxHeaderBytes = 200;
  options.limits.maxHeaderLines = 6;

  const std::string whole = parse(body, options, nullptr);
  Chunker chunker{seed, 1 + seed % 64};
  const std::string chunked = parse(body, options, &chunker);
  if (whole != chunked) {
    std::fprintf(stderr, "whole:   %s\nchunked: %s\n", whole.c_str(), chunked.c_str());
    std::abort();
  }
  return 0;
}
