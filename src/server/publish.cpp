#include "server/publish.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "server/naming.h"

namespace parlix {
namespace {

std::atomic<int64_t> stampedNameLimit{kMaxStampNumber};

TakenNumbers& takenNumbers() {
  static TakenNumbers numbers;
  return numbers;
}

}  // namespace

void setStampedNameLimit(int64_t limit) { stampedNameLimit = limit; }

Result<StoredFile> publishUnique(TempFile& tmp, std::string_view name) {
  // A file that cannot take any name (closed, already stored, a name that is
  // not one path element) fails its first candidate, which ends the walk.
  const std::string step = fmt::format("failed to store {}", name);
  Result<std::string> placed = placeUnderFreeName(
      name,
      [&](const std::string& candidate) -> Status {
        if (Status s = tmp.linkAs(candidate); !s.ok())
          return s.error().wrap("store as " + joinSavePath(tmp.dir(), candidate));
        return {};
      },
      FreeNameSearch{.taken = &takenNumbers(), .folder = tmp.dir(), .maxStampNumber = stampedNameLimit});
  if (!placed) return placed.error().wrap(step);
  return StoredFile{joinSavePath(tmp.dir(), *placed), std::move(*placed)};
}

Result<StoredFile> publishBytes(const std::string& saveDir, std::string_view name, std::string_view bytes, mode_t mode,
                                TempFile::Kind kind) {
  Result<TempFile> tmp = TempFile::create(saveDir, mode, kind);
  if (!tmp) return tmp.error();
  if (Status s = tmp->write(bytes); !s.ok()) return s.error();
  return publishUnique(*tmp, name);
}

}  // namespace parlix
