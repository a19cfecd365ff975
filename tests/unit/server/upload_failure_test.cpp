// Why an upload or a file failed, and the answer that says so.
#include "server/upload_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/multipart_error.h"
#include "server/upload_json.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

// Each case wraps a system error code zero, one or two times, and the reason still follows that
// code. ENOSPC and EDQUOT give no_space. EROFS, EACCES, EPERM and ENOENT give not_writable. Any
// other code, or an Error built from text alone, gives save_failed.
TEST(StoreFailureReason, FollowsTheSystemCodeThroughWraps) {
  struct Case {
    Error error;
    std::string reason;
  };
  // EDQUOT is listed only where the platform defines it, so the table still compiles where that
  // code is absent.
  const std::vector<Case> cases = {
      {Error::fromErrno(ENOSPC, "write x").wrap("failed to store a.txt"), "no_space"},
#ifdef EDQUOT
      {Error::fromErrno(EDQUOT, "write x"), "no_space"},
#endif
      {Error::fromErrno(EROFS, "open /save").wrap("a").wrap("b"), "not_writable"},
      {Error::fromErrno(EACCES), "not_writable"},
      {Error::fromErrno(EPERM), "not_writable"},
      {Error::fromErrno(ENOENT, "open /save/gone"), "not_writable"},
      {Error::fromErrno(EIO, "write x"), "save_failed"},
      {Error::fromErrno(EEXIST), "save_failed"},
      {Error("every candidate name is taken").wrap("failed to store a.txt"), "save_failed"},
  };
  for (const Case& c : cases) {
    // The error's message is streamed into the failure report, so a mismatch names the case that
    // broke.
    EXPECT_EQ(reasonCode(storeFailureReason(c.error)), c.reason) << c.error.message();
  }
}

// Of the multipart errors, only bodyTooLarge and tooManyParts get their own reasons. Every other
// framing error, and a failed body read with or without an errno, is malformed with 400. Storage
// codes hit while content streams to the save folder keep their storage reasons and statuses:
// ENOSPC gives 507 and EROFS gives 500.
TEST(ParseFailureReason, TellsTheCapsFromABrokenBody) {
  struct Case {
    Error error;
    std::string reason;
    int status;
  };
  const std::vector<Case> cases = {
      {multipartError(MultipartErrc::bodyTooLarge), "too_large", 400},
      {multipartError(MultipartErrc::tooManyParts), "too_many_files", 400},
      {multipartError(MultipartErrc::truncated), "malformed", 400},
      {multipartError(MultipartErrc::malformedFraming), "malformed", 400},
      {multipartError(MultipartErrc::headerTooLarge), "malformed", 400},
      {multipartError(MultipartErrc::notMultipart), "malformed", 400},
      {Error("connection reset by peer").wrap("failed to read request body"), "malformed", 400},
      {Error::fromErrno(ECONNRESET).wrap("failed to read request body"), "malformed", 400},
      // Content that goes to the save folder as it arrives.
      {Error::fromErrno(ENOSPC, "write .parlix-x"), "no_space", 507},
      {Error::fromErrno(EROFS, "open /save"), "not_writable", 500},
  };
  for (const Case& c : cases) {
    const UploadFailureReason r = parseFailureReason(c.error);
    EXPECT_EQ(reasonCode(r), c.reason) << c.error.message();
    EXPECT_EQ(failureStatus(r), c.status) << c.error.message();
  }
  // Both caps share status 400 with malformed, so only the code and this text tell a too-large
  // body apart.
  EXPECT_EQ(reasonText(UploadFailureReason::tooLarge), "Failed to parse upload. File may be too large (max 2GB).");
}

// Every reason's code, text and status, and the code read back.
TEST(UploadFailureReason, EachReasonHasItsCodeTextAndStatus) {
  struct Case {
    UploadFailureReason reason;
    std::string code;
    std::string text;
    int status;
  };
  // The seven listed reasons use four statuses: 507 only for noSpace, 500 for the two other
  // storage reasons, 400 for the three body reasons and 403 for crossSite.
  const std::vector<Case> cases = {
      {UploadFailureReason::noSpace, "no_space", "Not enough disk space to save the upload", 507},
      {UploadFailureReason::notWritable, "not_writable", "The save folder cannot be written to", 500},
      {UploadFailureReason::saveFailed, "save_failed", "Failed to save the upload", 500},
      {UploadFailureReason::tooLarge, "too_large", "Failed to parse upload. File may be too large (max 2GB).", 400},
      {UploadFailureReason::tooManyFiles, "too_many_files", "Too many files in one upload (max 1000)", 400},
      {UploadFailureReason::malformed, "malformed", "The upload was cut off or malformed", 400},
      {UploadFailureReason::crossSite, "cross_site", "Cross-site upload refused", 403},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reasonCode(c.reason), c.code);
    EXPECT_EQ(reasonText(c.reason), c.text) << c.code;
    EXPECT_EQ(failureStatus(c.reason), c.status) << c.code;
    // reasonOfCode must invert reasonCode for every listed reason, so a code sent to a client
    // reads back to the same enum value.
    EXPECT_EQ(reasonOfCode(c.code), c.reason) << c.code;
  }
  // Lookup is exact: an empty string, a different letter case, a trailing space or a word outside
  // the list all give nullopt.
  for (const char* unknown : {"", "No_Space", "no_space ", "ok"}) {
    EXPECT_EQ(reasonOfCode(unknown), std::nullopt) << unknown;
  }
}

// Builds a stored file whose JSON is exactly the string `a` in the outcome test below: size 2,
// with savePath built by putting "/save/" before the name.
UploadRecord record(std::string name) {
  UploadRecord r;
  r.fileName = name;
  r.size = 2;
  r.timestamp = "2025-03-14 09:30:05";
  r.savePath = "/save/" + name;
  return r;
}

// The wrapped Error text "x" never reaches the answers checked below; only the file name and the
// reason code do.
UploadFailure failure(std::string name, UploadFailureReason reason) {
  return UploadFailure{std::move(name), reason, Error("x")};
}

// The status and the top-level reason rank the failures. Any noSpace wins with 507, else any
// notWritable gives 500, else saveFailed gives 500. A single failure makes success false even when
// other files were stored, and an empty outcome is a 200 success.
TEST(UploadOutcome, AnswerSaysSuccessOnlyWhenEveryFileWasStored) {
  struct Case {
    const char* what;
    UploadOutcome outcome;
    int status;
    std::string answer;
  };
  const std::string a = R"({"fileName":"a.txt","size":2,"timestamp":"2025-03-14 09:30:05","savePath":"/save/a.txt"})";
  // A default outcome answers "files":null, while a failed outcome with nothing stored answers
  // "files":[].
  const std::vector<Case> cases = {
      {"all stored", {{record("a.txt")}, {}}, 200, R"({"count":1,"files":[)" + a + R"(],"success":true})"},
      {"nothing at all", {}, 200, R"({"count":0,"files":null,"success":true})"},
      {"disk full after one",
       {{record("a.txt")},
        {failure("b<1>.txt", UploadFailureReason::noSpace), failure("c.txt", UploadFailureReason::noSpace)}},
       507,
       R"({"count":1,"error":"Not enough disk space to save the upload","failed":[{"fileName":"b\u003c1\u003e.txt",)"
       R"("reason":"no_space"},{"fileName":"c.txt","reason":"no_space"}],"files":[)" +
           a + R"(],"reason":"no_space","success":false})"},
      {"lack of space outranks the others",
       {{},
        {failure("b.txt", UploadFailureReason::saveFailed), failure("c.txt", UploadFailureReason::notWritable),
         failure("d.txt", UploadFailureReason::noSpace)}},
       507,
       R"({"count":0,"error":"Not enough disk space to save the upload","failed":[{"fileName":"b.txt","reason":)"
       R"("save_failed"},{"fileName":"c.txt","reason":"not_writable"},{"fileName":"d.txt","reason":"no_space"}],)"
       R"("files":[],"reason":"no_space","success":false})"},
      {"read-only folder",
       {{}, {failure("b.txt", UploadFailureReason::notWritable), failure("c.txt", UploadFailureReason::saveFailed)}},
       500,
       R"({"count":0,"error":"The save folder cannot be written to","failed":[{"fileName":"b.txt","reason":)"
       R"("not_writable"},{"fileName":"c.txt","reason":"save_failed"}],"files":[],"reason":"not_writable",)"
       R"("success":false})"},
      {"any other failure",
       {{record("a.txt")}, {failure("b.txt", UploadFailureReason::saveFailed)}},
       500,
       R"({"count":1,"error":"Failed to save the upload","failed":[{"fileName":"b.txt","reason":"save_failed"}],)"
       R"("files":[)" +
           a + R"(],"reason":"save_failed","success":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.status(), c.status) << c.what;
    // The body goes through jsonResponse, which ends the JSON text with a newline.
    const http::Response r = jsonResponse(c.outcome.status(), c.outcome.answer());
    EXPECT_EQ(r.body, c.answer + "\n") << c.what;
  }
}

TEST(FailureAnswer, CarriesTheReasonCode) {
  EXPECT_EQ(
      json::encode(failureAnswer(UploadFailureReason::crossSite, "Cross-site upload refused"), json::Layout::Compact),
      R"({"error":"Cross-site upload refused","reason":"cross_site","success":false})");
}

// A full disk's answer says how much unfinished resumable uploads hold, the
// reason code staying as it is; other answers carry nothing of it.
TEST(FailureAnswer, AFullDiskTellsWhatUnfinishedUploadsHold) {
  // The count is 116 × 1024 × 1024 = 121634816 bytes, shown as "116.0 MB" after "; " in the error
  // text. A zero count adds only the field, a missing count adds neither, and a reason other than
  // noSpace drops a given count entirely.
  const struct {
    UploadFailureReason reason;
    std::optional<uint64_t> unfinished;
    std::string answer;
  } cases[] = {
      {UploadFailureReason::noSpace, uint64_t{116} * 1024 * 1024,
       R"({"error":"Full; unfinished uploads hold 116.0 MB","reason":"no_space","success":false,"unfinishedBytes":121634816})"},
      {UploadFailureReason::noSpace, 0, R"({"error":"Full","reason":"no_space","success":false,"unfinishedBytes":0})"},
      {UploadFailureReason::noSpace, std::nullopt, R"({"error":"Full","reason":"no_space","success":false})"},
      {UploadFailureReason::notWritable, 5, R"({"error":"Full","reason":"not_writable","success":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::encode(failureAnswer(c.reason, "Full", c.unfinished), json::Layout::Compact), c.answer);
  }
  // The answer of a request's files says it the same way.
  UploadOutcome outcome;
  // With a noSpace failure and 2048 unfinished bytes, the outcome's own answer adds "2.0 KB" to
  // its standard text and carries the byte field.
  outcome.failed.push_back(UploadFailure{"a.bin", UploadFailureReason::noSpace, Error("full")});
  outcome.unfinishedBytes = 2048;
  EXPECT_EQ(json::encode(outcome.answer(), json::Layout::Compact),
            R"({"count":0,"error":"Not enough disk space to save the upload; unfinished uploads hold 2.0 KB",)"
            R"("failed":[{"fileName":"a.bin","reason":"no_space"}],"files":[],"reason":"no_space","success":false,)"
            R"("unfinishedBytes":2048})");
}

// What unfinished uploads hold is the size of their data files; a stored
// upload's record that stays holds nothing, and a full disk alone asks.
TEST(FailureAnswer, UnfinishedBytesAreTheStagedData) {
  // Only the .upload data files count: 300 + 700 = 1000 bytes. The .json records, the stored
  // upload with only a record, an ordinary file and a .part file are left out however large.
  test::TempDir dir;
  dir.write(".parlix-tus-" + std::string(32, 'a') + ".upload", std::string(300, 'x'));
  dir.write(".parlix-tus-" + std::string(32, 'a') + ".json", "{}");
  dir.write(".parlix-tus-" + std::string(32, 'b') + ".upload", std::string(700, 'x'));
  dir.write(".parlix-tus-" + std::string(32, 'c') + ".json", "{}");  // stored: its record only
  dir.write("photo.jpg", std::string(5000, 'x'));
  dir.write(".parlix-123456.part", std::string(5000, 'x'));
  EXPECT_EQ(unfinishedOnFullDisk(UploadFailureReason::noSpace, dir.path()), 1000U);
  // An empty folder path gives nullopt rather than zero.
  EXPECT_EQ(unfinishedOnFullDisk(UploadFailureReason::noSpace, ""), std::nullopt);
  // A reason other than noSpace gives nullopt even though the folder holds staged data.
  EXPECT_EQ(unfinishedOnFullDisk(UploadFailureReason::saveFailed, dir.path()), std::nullopt);
}

}  // namespace
}  // namespace parlix
