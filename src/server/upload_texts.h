#pragma once
// The localized texts of the upload page, one record per language.

#include <array>
#include <map>
#include <string_view>

namespace parlix {

struct UploadTexts {
  std::string_view pageTitle;
  std::string_view heading;
  std::string_view selectFiles;
  std::string_view fileHint;
  std::string_view uploadBtn;
  std::string_view uploading;
  std::string_view uploadingPct;
  std::string_view successSuffix;
  std::string_view uploadFailed;
  std::string_view networkError;
  std::string_view cancelled;
  // Why an upload or some of its files were not saved, one text per reason
  // code of the answer.
  std::string_view reasonNoSpace;
  std::string_view reasonNotWritable;
  std::string_view reasonSaveFailed;
  std::string_view reasonTooLarge;
  std::string_view reasonTooManyFiles;
  std::string_view reasonMalformed;
  std::string_view reasonCrossSite;
  // Put before the names of the files that were not saved.
  std::string_view notSaved;
  // Put before the computer's host name ("Sending to mypc").
  std::string_view sendingTo;
  // Accessible names: the file list, a row's remove button (followed by the
  // file's name), the overall progress bar.
  std::string_view fileListLabel;
  std::string_view removeFile;
  std::string_view overallProgress;
  // A row's state.
  std::string_view stateWaiting;
  std::string_view stateSaved;
  std::string_view savedAs;  // followed by the stored name when it differs
  std::string_view stuck;
  // The overall line: "12.0 MB of 64.0 MB", "5.0 MB/s", "about {time} left"
  // with "{n} s" or "{n} min" for {time}.
  std::string_view ofTotal;
  std::string_view perSecond;
  std::string_view timeLeft;
  std::string_view seconds;
  std::string_view minutes;
  // The end of a send with failures: "{saved} saved, {failed} failed".
  std::string_view summary;
  // Buttons.
  std::string_view cancel;
  std::string_view retry;
  std::string_view retryFailed;
  std::string_view sendMore;
};

inline constexpr size_t kUploadTextCount = 37;

// The field names, in field order; the page template refers to the texts by
// these names.
inline constexpr std::array<std::string_view, kUploadTextCount> kUploadTextFields = {
    "PageTitle",         "Heading",          "SelectFiles",     "FileHint",
    "UploadBtn",         "Uploading",        "UploadingPct",    "SuccessSuffix",
    "UploadFailed",      "NetworkError",     "Cancelled",       "ReasonNoSpace",
    "ReasonNotWritable", "ReasonSaveFailed", "ReasonTooLarge",  "ReasonTooManyFiles",
    "ReasonMalformed",   "ReasonCrossSite",  "NotSaved",        "SendingTo",
    "FileListLabel",     "RemoveFile",       "OverallProgress", "StateWaiting",
    "StateSaved",        "SavedAs",          "Stuck",           "OfTotal",
    "PerSecond",         "TimeLeft",         "Seconds",         "Minutes",
    "Summary",           "Cancel",           "Retry",           "RetryFailed",
    "SendMore"};

// The members behind the field names, in the same order.
inline constexpr std::array<std::string_view UploadTexts::*, kUploadTextCount> kUploadTextMembers = {
    &UploadTexts::pageTitle,
    &UploadTexts::heading,
    &UploadTexts::selectFiles,
    &UploadTexts::fileHint,
    &UploadTexts::uploadBtn,
    &UploadTexts::uploading,
    &UploadTexts::uploadingPct,
    &UploadTexts::successSuffix,
    &UploadTexts::uploadFailed,
    &UploadTexts::networkError,
    &UploadTexts::cancelled,
    &UploadTexts::reasonNoSpace,
    &UploadTexts::reasonNotWritable,
    &UploadTexts::reasonSaveFailed,
    &UploadTexts::reasonTooLarge,
    &UploadTexts::reasonTooManyFiles,
    &UploadTexts::reasonMalformed,
    &UploadTexts::reasonCrossSite,
    &UploadTexts::notSaved,
    &UploadTexts::sendingTo,
    &UploadTexts::fileListLabel,
    &UploadTexts::removeFile,
    &UploadTexts::overallProgress,
    &UploadTexts::stateWaiting,
    &UploadTexts::stateSaved,
    &UploadTexts::savedAs,
    &UploadTexts::stuck,
    &UploadTexts::ofTotal,
    &UploadTexts::perSecond,
    &UploadTexts::timeLeft,
    &UploadTexts::seconds,
    &UploadTexts::minutes,
    &UploadTexts::summary,
    &UploadTexts::cancel,
    &UploadTexts::retry,
    &UploadTexts::retryFailed,
    &UploadTexts::sendMore};

// The texts' values, in the order of kUploadTextFields.
std::array<std::string_view, kUploadTextCount> fieldValues(const UploadTexts& texts);

// Language code → texts, exactly "ja" and "en". Built before main, read-only.
using UploadTextsTable = std::map<std::string_view, UploadTexts, std::less<>>;
extern const UploadTextsTable uploadTextsByLang;

// The language code the page is served in: lang itself when table has it
// (exact, case-sensitive), else "ja" (empty, "EN", "fr").
std::string_view uploadLangFor(const UploadTextsTable& table, std::string_view lang);

// The texts for a language code, chosen by uploadLangFor.
const UploadTexts& uploadTextsFor(const UploadTextsTable& table, std::string_view lang);

}  // namespace parlix
