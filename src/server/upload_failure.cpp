#include "server/upload_failure.h"

#include <cerrno>
#include <system_error>

#include "server/multipart_error.h"

namespace parlix {
namespace {

bool hasErrno(const Error& error, int errnum) { return error.is(std::error_code(errnum, std::generic_category())); }

// A full disk, or a full quota where the system has quotas of its own code
// (Windows reports a full quota as a full disk).
#ifdef EDQUOT
constexpr int kQuotaFull = EDQUOT;
#else
constexpr int kQuotaFull = ENOSPC;
#endif

}  // namespace

std::string_view reasonCode(UploadFailureReason reason) {
  switch (reason) {
    case UploadFailureReason::noSpace:
      return "no_space";
    case UploadFailureReason::notWritable:
      return "not_writable";
    case UploadFailureReason::saveFailed:
      return "save_failed";
    case UploadFailureReason::tooLarge:
      return "too_large";
    case UploadFailureReason::tooManyFiles:
      return "too_many_files";
    case UploadFailureReason::malformed:
      return "malformed";
    case UploadFailureReason::crossSite:
      return "cross_site";
  }
  return "save_failed";
}

std::optional<UploadFailureReason> reasonOfCode(std::string_view code) {
  for (UploadFailureReason r :
       {UploadFailureReason::noSpace, UploadFailureReason::notWritable, UploadFailureReason::saveFailed,
        UploadFailureReason::tooLarge, UploadFailureReason::tooManyFiles, UploadFailureReason::malformed,
        UploadFailureReason::crossSite}) {
    if (reasonCode(r) == code) return r;
  }
  return std::nullopt;
}

std::string_view reasonText(UploadFailureReason reason) {
  switch (reason) {
    case UploadFailureReason::noSpace:
      return "Not enough disk space to save the upload";
    case UploadFailureReason::notWritable:
      return "The save folder cannot be written to";
    case UploadFailureReason::saveFailed:
      return "Failed to save the upload";
    case UploadFailureReason::tooLarge:
      return "Failed to parse upload. File may be too large (max 2GB).";
    case UploadFailureReason::tooManyFiles:
      return "Too many files in one upload (max 1000)";
    case UploadFailureReason::malformed:
      return "The upload was cut off or malformed";
    case UploadFailureReason::crossSite:
      return "Cross-site upload refused";
  }
  return "Failed to save the upload";
}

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

int failureStatus(UploadFailureReason reason) {
  switch (reason) {
    case UploadFailureReason::noSpace:
      return 507;
    case UploadFailureReason::crossSite:
      return 403;
    case UploadFailureReason::tooLarge:
    case UploadFailureReason::tooManyFiles:
    case UploadFailureReason::malformed:
      return 400;
    case UploadFailureReason::notWritable:
    case UploadFailureReason::saveFailed:
      return 500;
  }
  return 500;
}

}  // namespace parlix
