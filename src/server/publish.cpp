#include "server/publish.h"

#include <fmt/format.h>

#include <utility>

#include "server/naming.h"

namespace parlix {
namespace {

TakenNumbers& takenNumbers() {
  static TakenNumbers numbers;
  return numbers;
}

}  // namespace

Result<StoredFile> publishUnique(TempFile& tmp, std::string_view name, int64_t maxStampNumber,
                                 const BeforeNaming& beforeNaming) {
  // A file that cannot take any name (closed, already stored, a name that is
  // not one path element) fails its first candidate, which ends the walk.
  const std::string step = fmt::format("failed to store {}", name);
  Result<std::string> placed = placeUnderFreeName(
      name,
      [&](const std::string& candidate) -> Status {
        if (beforeNaming) {
          if (Status s = beforeNaming(tmp, candidate); !s.ok()) return s;
        }
        if (Status s = tmp.linkAs(candidate); !s.ok())
          return s.error().wrap("store as " + joinSavePath(tmp.dir(), candidate));
        return {};
      },
      FreeNameSearch{.taken = &takenNumbers(), .folder = tmp.dir(), .maxStampNumber = maxStampNumber});
  if (!placed) return placed.error().wrap(step);
  return StoredFile{joinSavePath(tmp.dir(), *placed), std::move(*placed)};
}

}  // namespace parlix
