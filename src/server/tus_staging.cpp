/*
 * Keeps the two staging files of each resumable upload in its save folder, with the journal of its
 * store. createTusStaging writes the empty data file and then the info file. readTusStaging checks
 * the info file and finishes a store that a crash cut short. noteTusStoring and noteTusStored
 * rewrite the info file before and after the whole file takes its name, and tusOffset is the data
 * file's size. sweepTusStaging and unfinishedTusBytes find uploads only by their file names in the
 * folder.
 */
#include "server/tus_staging.h"

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_parse.h"
#include "platform/kept_file.h"
#include "platform/log.h"
#include "platform/temp_file_names.h"
#include "server/naming.h"
#include "server/tus_metadata.h"

namespace parlix {
namespace {

// Every staging name is kPrefix, then a 32-digit hex id, then one of the two suffixes; idOfName
// takes the id back out of such a name.
constexpr std::string_view kPrefix = ".parlix-tus-";
constexpr std::string_view kDataSuffix = ".upload";
constexpr std::string_view kInfoSuffix = ".json";
constexpr size_t kIdLength = 32;
// An info file holds little more than one Upload-Metadata header.
constexpr uint64_t kMaxInfoBytes = uint64_t{4} * 1024 * 1024;

// The id of a staging file's name with the given suffix, or "".
std::string_view idOfName(std::string_view name, std::string_view suffix) {
  // Other files, or an id of the wrong form, give "", which callers skip.
  if (!name.starts_with(kPrefix) || !name.ends_with(suffix)) return {};
  std::string_view id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - suffix.size());
  return isTusUploadId(id) ? id : std::string_view{};
}

std::string infoText(const TusUploadInfo& info) {
  json::Members members{
      {"created", static_cast<int64_t>(info.created)},
      {"expires", static_cast<int64_t>(info.expires)},
      {"length", static_cast<int64_t>(info.length)},
      {"metadata", info.metadata},
  };
  // Only one of storedAs and the storing journal is written, storedAs first, so the two notes
  // below clear the other before writing.
  if (!info.storedAs.empty()) {
    members.emplace_back("storedAs", info.storedAs);
  } else if (!info.storingAs.empty()) {
    members.emplace_back("storing", json::Members{{"name", info.storingAs}, {"file", info.storingFile}});
  }
  return json::encode(members, json::Layout::Indented) + "\n";
}

Status writeInfo(const TusUploadInfo& info) {
  return replaceFile(joinSavePath(info.dir, tusInfoName(info.id)), infoText(info));
}

// True when the journal says that a file took a name, and the name holds
// that very file: the store got that far before it was cut short.
bool storedBeforeStop(const TusUploadInfo& info) {
  // The journalled name is joined to the folder only when it is a single path element. Comparing
  // identities then tells the journalled file apart from anything else found under that name.
  if (info.storingAs.empty() || info.storingFile.empty() || !isSingleElement(info.storingAs)) return false;
  Result<std::string> there = fileIdentityAt(joinSavePath(info.dir, info.storingAs));
  return there && *there == info.storingFile;
}

void removeName(const std::string& dir, const std::string& name) {
  // Failures are only logged, so callers go on to clean up the other file.
  if (Status st = removeFileIfPresent(joinSavePath(dir, name)); !st.ok()) logf("Failed to {}", st.error().message());
}

std::vector<std::string> namesIn(const std::string& dir) { return namesStartingWith(dir, kPrefix); }

}  // namespace

bool isTusUploadId(std::string_view id) {
  return id.size() == kIdLength && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string tusDataName(std::string_view id) { return fmt::format("{}{}{}", kPrefix, id, kDataSuffix); }
std::string tusInfoName(std::string_view id) { return fmt::format("{}{}{}", kPrefix, id, kInfoSuffix); }

Status createTusStaging(const TusUploadInfo& info) {
  const std::string dataPath = joinSavePath(info.dir, tusDataName(info.id));
  // The data file comes before the info file: a crash between them leaves a data file with no info
  // file, which sweepTusStaging removes.
  if (Status st = createEmptyFile(dataPath); !st.ok()) return st;
  if (Status s = writeInfo(info); !s.ok()) {
    removeName(info.dir, tusDataName(info.id));
    return s;
  }
  return {};
}

Result<TusUploadInfo> readTusStaging(const std::string& dir, std::string_view id) {
  // Checked first: an id of hex digits only cannot lead the joined path out of dir.
  if (!isTusUploadId(id)) return Error("not an upload id");
  const std::string infoPath = joinSavePath(dir, tusInfoName(id));
  // Never through a link: only a plain file is read.
  Result<uint64_t> size = regularFileSize(infoPath);
  if (!size) return size.error();
  // The size is checked before reading, so an oversized info file is refused without being loaded.
  if (*size > kMaxInfoBytes) return Error(fmt::format("failed to read {}: too large", infoPath));
  Result<std::string> text = readFile(infoPath);
  if (!text) return text.error().wrap("failed to read " + infoPath);
  TusUploadInfo info;
  info.id = std::string(id);
  info.dir = dir;
  // Whatever the file holds is checked before it is used: it lies in the
  // save folder, where anything may have been written over it.
  auto malformed = [&](std::string_view why) { return Error(fmt::format("failed to read {}: {}", infoPath, why)); };
  Result<json::Value> parsed = json::parse(*text);
  if (!parsed) return malformed(parsed.error().message());
  if (parsed->asObject() == nullptr) return malformed("not an object");
  const json::Value* metadata = parsed->find("metadata");
  const json::Value* length = parsed->find("length");
  const json::Value* created = parsed->find("created");
  const json::Value* expires = parsed->find("expires");
  if (metadata == nullptr || length == nullptr || created == nullptr || expires == nullptr) {
    return malformed("a member is missing");
  }
  const std::optional<uint64_t> lengthValue = length->asUint64();
  const std::optional<int64_t> createdValue = created->asInt64();
  const std::optional<int64_t> expiresValue = expires->asInt64();
  if (metadata->asString() == nullptr || !lengthValue || !createdValue || !expiresValue) {
    return malformed("a member has the wrong type");
  }
  info.metadata = *metadata->asString();
  info.length = *lengthValue;
  info.created = static_cast<std::time_t>(*createdValue);
  info.expires = static_cast<std::time_t>(*expiresValue);
  if (info.length > kTusMaxSize) return malformed("length too large");
  // The raw header is kept, so it is parsed here only as a check. "" skips the parse, which would
  // fail on an empty header.
  if (!info.metadata.empty() && !parseUploadMetadata(info.metadata)) return malformed("bad metadata");
  if (const json::Value* storedAs = parsed->find("storedAs"); storedAs != nullptr) {
    // A stored upload returns without any look at its offset.
    if (storedAs->asString() == nullptr || !isSingleElement(*storedAs->asString())) return malformed("bad storedAs");
    info.storedAs = *storedAs->asString();
    // A crash between noting the store and removing the data file leaves
    // the data file: it was stored, and goes now.
    removeName(dir, tusDataName(id));
    return info;
  }
  if (const json::Value* storing = parsed->find("storing"); storing != nullptr) {
    const json::Value* name = storing->asObject() != nullptr ? storing->find("name") : nullptr;
    const json::Value* file = storing->asObject() != nullptr ? storing->find("file") : nullptr;
    if (name == nullptr || file == nullptr || name->asString() == nullptr || file->asString() == nullptr) {
      return malformed("bad storing");
    }
    info.storingAs = *name->asString();
    info.storingFile = *file->asString();
    // When the journalled name holds the journalled file, the rename happened, and the store is
    // completed here instead of being done again. Otherwise the upload is read as unfinished, and
    // its data file must still exist.
    if (storedBeforeStop(info)) {
      logf("Resumable upload {} had been stored as {} before the last stop: finishing its clean-up", info.id,
           info.storingAs);
      noteTusStored(info, info.storingAs);
      info.storedAs = info.storingAs;
      return info;
    }
  }
  // A missing data file fails the read. An offset equal to the length is a whole upload still
  // waiting to be stored.
  Result<uint64_t> offset = tusOffset(info);
  if (!offset) return offset.error();
  if (*offset > info.length) return malformed("more bytes than the length");
  return info;
}

Status noteTusStoring(const TusUploadInfo& info, const std::string& name, const std::string& fileId) {
  TusUploadInfo noted = info;
  noted.storingAs = name;
  noted.storingFile = fileId;
  // Cleared so that infoText writes the storing journal.
  noted.storedAs.clear();
  if (Status s = writeInfo(noted); !s.ok()) return s.error().wrap("failed to note the store of upload " + info.id);
  return {};
}

void noteTusStored(const TusUploadInfo& info, const std::string& name) {
  TusUploadInfo noted = info;
  noted.storingAs.clear();
  noted.storingFile.clear();
  noted.storedAs = name;
  // A failed write is only logged and the data file goes anyway. The storing journal left behind
  // is finished by readTusStaging at the next read, as long as the name still holds that file.
  // Writing before removing means a crash in between leaves a stored info file whose data file
  // readTusStaging removes.
  if (Status s = writeInfo(noted); !s.ok())
    logf("Failed to note upload {} as stored: {}", info.id, s.error().message());
  removeName(info.dir, tusDataName(info.id));
}

Result<uint64_t> tusOffset(const TusUploadInfo& info) {
  const std::string path = joinSavePath(info.dir, tusDataName(info.id));
  return regularFileSize(path);
}

void removeTusStaging(const std::string& dir, std::string_view id) {
  removeName(dir, tusDataName(id));
  removeName(dir, tusInfoName(id));
}

uint64_t unfinishedTusBytes(const std::string& dir) {
  uint64_t total = 0;
  for (const std::string& name : namesIn(dir)) {
    // Only data files count; info files add nothing.
    if (idOfName(name, kDataSuffix).empty()) continue;
    Result<uint64_t> size = regularFileSize(joinSavePath(dir, name));
    if (size) total += *size;  // gone meanwhile: holds nothing
  }
  return total;
}

std::vector<std::string> stagedTusUploads(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : namesIn(dir)) {
    if (std::string_view id = idOfName(name, kInfoSuffix); !id.empty()) out.emplace_back(id);
  }
  return out;
}

std::vector<std::string> sweepTusStaging(const std::string& dir, std::time_t now) {
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> withInfo;
  // Reading may itself finish an interrupted store. Any read failure, like expiry at or before
  // now, removes both files.
  for (const std::string& id : stagedTusUploads(dir)) {
    withInfo.insert(id);
    Result<TusUploadInfo> info = readTusStaging(dir, id);
    if (!info || now >= info->expires) {
      logf("Removed the unfinished upload {} from {} ({})", id, dir, info ? "expired" : info.error().message());
      removeTusStaging(dir, id);
      continue;
    }
    kept.push_back(id);
  }
  // Second pass: data files whose id had no info file in the first listing are orphans of a crash
  // inside createTusStaging.
  for (const std::string& name : namesIn(dir)) {
    std::string_view id = idOfName(name, kDataSuffix);
    if (!id.empty() && !withInfo.contains(id)) removeName(dir, name);
  }
  return kept;
}

}  // namespace parlix
