#pragma once
// Why an upload, or one file of it, was not saved: the reason codes the
// answer and the window carry, the English text of each, and how a failure is
// told from its error.

#include <optional>
#include <string_view>

#include "platform/error.h"

namespace parlix {

enum class UploadFailureReason {
  noSpace,       // the save folder's disk (or quota) is full
  notWritable,   // the save folder is missing, read-only or not ours to write
  saveFailed,    // any other failure to store a file
  tooLarge,      // the body runs past the 2 GiB cap
  tooManyFiles,  // more parts than the parser takes
  malformed,     // bad framing, a cut body, a client gone, not a form at all
  crossSite,     // sent by a page of another site
};

// The code of the answer's "reason" and of the window's event: "no_space",
// "not_writable", "save_failed", "too_large", "too_many_files", "malformed",
// "cross_site".
std::string_view reasonCode(UploadFailureReason reason);

// The reason of a code, or nothing for a code that names none.
std::optional<UploadFailureReason> reasonOfCode(std::string_view code);

// The answer's "error" text for a reason.
std::string_view reasonText(UploadFailureReason reason);

// The reason of a file that was received but not stored, from the system
// code in its error: ENOSPC or EDQUOT → noSpace; EACCES, EPERM, EROFS or
// ENOENT (the folder went away) → notWritable; anything else → saveFailed.
UploadFailureReason storeFailureReason(const Error& error);

// The reason of a body that could not be parsed, from its multipart code:
// bodyTooLarge → tooLarge, tooManyParts → tooManyFiles; a system code that
// storeFailureReason takes for noSpace or notWritable (content written to the
// save folder as it arrives) → that; everything else (a cut body, a client
// gone, a content type that is no form) → malformed.
UploadFailureReason parseFailureReason(const Error& error);

// The status of an answer whose files failed for reason: 507 for noSpace,
// 403 for crossSite, 400 for the reasons of the body, else 500.
int failureStatus(UploadFailureReason reason);

}  // namespace parlix
