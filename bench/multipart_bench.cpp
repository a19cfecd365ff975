// Throughput of the multipart parser on one large file part: a body made in
// memory is fed in 64 KiB chunks, and the part goes to a temporary file in
// the given folder. The reference is plain write() of the same chunks to a
// file in the same folder, measured in the same run; runs rotate, each after
// warming the page cache, and the best of each is compared. The parse runs
// with the default 32 MiB memory budget (the part's first 32 MiB are held in
// memory, then moved to the file) and with budget 0 (straight to the file).
// A last figure shows the parser with the content discarded (framing only).
//
// Usage: multipart_bench [folder [MiB]]   (default: the temp folder, 1024)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "server/multipart.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
const std::string kBoundary = "----ParlixBenchBoundary7MA4YWxkTrZu0gW";

// The body as a stream of chunks: headers, content from a random pattern
// whose length is prime to the chunk size, then the closing delimiter.
class BodySource {
 public:
  explicit BodySource(uint64_t contentSize) : contentSize_(contentSize) {
    std::mt19937_64 rng(42);
    pattern_.resize(kChunk + 4093);
    for (char& c : pattern_) c = static_cast<char>(rng());
    head_ = "--" + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n";
    tail_ = "\r\n--" + kBoundary + "--\r\n";
  }
  [[nodiscard]] uint64_t size() const { return head_.size() + contentSize_ + tail_.size(); }
  [[nodiscard]] uint64_t contentSize() const { return contentSize_; }

  // Fills buf with the body bytes at offset; returns how many.
  size_t fill(uint64_t offset, char* buf, size_t n) const {
    n = static_cast<size_t>(std::min<uint64_t>(n, size() - offset));
    for (size_t done = 0; done < n;) {
      const uint64_t at = offset + done;
      size_t k;
      if (at < head_.size()) {
        k = std::min(n - done, static_cast<size_t>(head_.size() - at));
        std::copy_n(head_.data() + at, k, buf + done);
      } else if (at < head_.size() + contentSize_) {
        const uint64_t c = at - head_.size();
        const size_t p = static_cast<size_t>(c % pattern_.size());
        k = static_cast<size_t>(std::min<uint64_t>({n - done, pattern_.size() - p, contentSize_ - c}));
        std::copy_n(pattern_.data() + p, k, buf + done);
      } else {
        const size_t t = static_cast<size_t>(at - head_.size() - contentSize_);
        k = std::min(n - done, tail_.size() - t);
        std::copy_n(tail_.data() + t, k, buf + done);
      }
      done += k;
    }
    return n;
  }

 private:
  uint64_t contentSize_;
  std::string pattern_;
  std::string head_;
  std::string tail_;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) {
      std::perror("write");
      std::exit(1);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Writes and deletes a scratch file, so that the timed runs do not pay for
// memory the machine has handed back meanwhile.
void warmPageCache(const std::string& dir, uint64_t bytes, std::vector<char>& buf) {
  const std::string path = dir + "/warm.tmp";
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) std::exit(1);
  for (uint64_t done = 0; done < bytes; done += buf.size()) writeAll(fd, buf.data(), buf.size());
  ::close(fd);
  ::unlink(path.c_str());
}

double timeWrite(const BodySource& src, const std::string& dir, std::vector<char>& buf) {
  const std::string path = dir + "/reference.tmp";
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) std::exit(1);
  for (uint64_t off = 0; off < src.size();) {
    const size_t n = src.fill(off, buf.data(), buf.size());
    writeAll(fd, buf.data(), n);
    off += n;
  }
  ::close(fd);
  const double t = seconds(std::chrono::steady_clock::now() - start);
  ::unlink(path.c_str());
  return t;
}

double timeParse(const BodySource& src, const std::string& dir, std::vector<char>& buf, bool keep,
                 uint64_t memoryBudget = parlix::MultipartLimits{}.memoryBudget) {
  parlix::MultipartOptions options;
  options.tempDir = dir;
  options.limits.memoryBudget = memoryBudget;
  if (!keep) options.keepField = "nothing";
  const auto start = std::chrono::steady_clock::now();
  auto parser = parlix::MultipartParser::create("multipart/form-data; boundary=" + kBoundary, options);
  if (!parser.ok()) std::exit(1);
  for (uint64_t off = 0; off < src.size();) {
    const size_t n = src.fill(off, buf.data(), buf.size());
    if (parlix::Status s = parser->feed({buf.data(), n}); !s.ok()) {
      std::fprintf(stderr, "%s\n", s->message().c_str());
      std::exit(1);
    }
    off += n;
  }
  if (parlix::Status s = parser->finish(); !s.ok()) {
    std::fprintf(stderr, "%s\n", s->message().c_str());
    std::exit(1);
  }
  parlix::MultipartForm form = parser->takeForm();
  const double t = seconds(std::chrono::steady_clock::now() - start);
  if (form.parts().size() != 1 || form.parts()[0].size() != src.contentSize() || form.parts()[0].hasContent() != keep) {
    std::fprintf(stderr, "unexpected parse result\n");
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const BodySource src(mib * 1024 * 1024);
  std::vector<char> buf(kChunk);
  src.fill(0, buf.data(), buf.size());

  double bestWrite = 1e9;
  double bestParse = 1e9;
  double bestDirect = 1e9;
  double bestScan = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Rotate which contender goes first; warm the page cache before each.
    for (int turn = 0; turn < 3; ++turn) {
      warmPageCache(dir, 2 * src.size(), buf);
      switch ((round + turn) % 3) {
        case 0:
          bestWrite = std::min(bestWrite, timeWrite(src, dir, buf));
          break;
        case 1:
          bestParse = std::min(bestParse, timeParse(src, dir, buf, true));
          break;
        default:
          bestDirect = std::min(bestDirect, timeParse(src, dir, buf, true, 0));
          break;
      }
    }
    bestScan = std::min(bestScan, timeParse(src, dir, buf, false));
  }
  const double gib = static_cast<double>(src.size()) / (1024.0 * 1024 * 1024);
  std::printf("body: %.2f GiB fed in %zu KiB chunks, folder %s\n", gib, kChunk / 1024, dir.c_str());
  std::printf("plain write() of the same bytes:        %.3f s  (%.2f GiB/s)\n", bestWrite, gib / bestWrite);
  std::printf("parse, part spilled to a temporary file: %.3f s  (%.2f GiB/s)\n", bestParse, gib / bestParse);
  std::printf("  the same with memory budget 0:        %.3f s  (%.2f GiB/s)\n", bestDirect, gib / bestDirect);
  std::printf("parse, content discarded:               %.3f s  (%.2f GiB/s)\n", bestScan, gib / bestScan);
  std::printf("ratio parse+spill / write: %.3f\n", bestParse / bestWrite);
  std::printf("ratio parse+spill / write, budget 0: %.3f\n", bestDirect / bestWrite);
  std::printf("ratio parse-only / write:  %.3f\n", bestScan / bestWrite);
  return 0;
}
