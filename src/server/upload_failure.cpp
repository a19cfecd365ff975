#include "server/upload_failure.h"

#include <array>
#include <cerrno>
#include <system_error>

#include "server/multipart_error.h"

namespace parlix {
namespace {

// What each reason shows: its code, its English text and its answer's status.
struct ReasonRow {
  UploadFailureReason reason;
  std::string_view code;
  std::string_view text;
  int status;
};

constexpr std::array kReasons{
    ReasonRow{UploadFailureReason::noSpace, "no_space", "Not enough disk space to save the upload", 507},
    ReasonRow{UploadFailureReason::notWritable, "not_writable", "The save folder cannot be written to", 500},
    ReasonRow{UploadFailureReason::saveFailed, "save_failed", "Failed to save the upload", 500},
    ReasonRow{UploadFailureReason::tooLarge, "too_large", "Failed to parse upload. File may be too large (max 2GB).",
              400},
    ReasonRow{UploadFailureReason::tooManyFiles, "too_many_files", "Too many files in one upload (max 1000)", 400},
    ReasonRow{UploadFailureReason::malformed, "malformed", "The upload was cut off or malformed", 400},
    ReasonRow{UploadFailureReason::crossSite, "cross_site", "Cross-site upload refused", 403},
};

// One row per reason, in the enumeration's order, so a reason is its row's
// index.
constexpr bool inReasonOrder() {
  for (size_t i = 0; i < kReasons.size(); ++i) {
    if (static_cast<size_t>(kReasons[i].reason) != i) return false;
  }
  return true;
}
static_assert(inReasonOrder(), "kReasons holds one row per reason, in the enumeration's order");

// The row of a reason; a value outside the enumeration reads as saveFailed.
const ReasonRow& rowOf(UploadFailureReason reason) {
  const auto i = static_cast<size_t>(reason);
  return kReasons[i < kReasons.size() ? i : static_cast<size_t>(UploadFailureReason::saveFailed)];
}

bool hasErrno(const Error& error, int errnum) { return error.is(std::error_code(errnum, std::generic_category())); }

// A full disk, or a full quota where the system has quotas of its own code
// (Windows reports a full quota as a full disk).
#ifdef EDQUOT
constexpr int kQuotaFull = EDQUOT;
#else
constexpr int kQuotaFull = ENOSPC;
#endif

}  // namespace

std::string_view reasonCode(UploadFailureReason reason) { return rowOf(reason).code; }

std::optional<UploadFailureReason> reasonOfCode(std::string_view code) {
  for (const ReasonRow& row : kReasons) {
    if (row.code == code) return row.reason;
  }
  return std::nullopt;
}

std::string_view reasonText(UploadFailureReason reason) { return rowOf(reason).text; }

int failureStatus(UploadFailureReason reason) { return rowOf(reason).status; }

UploadFailureReason storeFailureReason(const Error& error) {
  for (int errnum : {ENOSPC, kQuotaFull}) {
    if (hasErrno(error, errnum)) return UploadFailureReason::noSpace;
  }
  for (int errnum : {EACCES, EPERM, EROFS, ENOENT}) {
    if (hasErrno(error, errnum)) return UploadFailureReason::notWritable;
  }
  return UploadFailureReason::saveFailed;
}

UploadFailureReason parseFailureReason(const Error& error) {
  if (error.is(MultipartErrc::bodyTooLarge)) return UploadFailureReason::tooLarge;
  if (error.is(MultipartErrc::tooManyParts)) return UploadFailureReason::tooManyFiles;
  // Content written to the save folder while the body arrives can meet a
  // full disk or a folder gone read-only.
  if (error.code().category() == std::generic_category()) {
    const UploadFailureReason stored = storeFailureReason(error);
    if (stored != UploadFailureReason::saveFailed) return stored;
  }
  return UploadFailureReason::malformed;
}

}  // namespace parlix
