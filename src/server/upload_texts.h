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
};

// The field names, in field order; the page template refers to the texts by
// these names.
inline constexpr std::array<std::string_view, 19> kUploadTextFields = {
    "PageTitle",          "Heading",         "SelectFiles",       "FileHint",         "UploadBtn",
    "Uploading",          "UploadingPct",    "SuccessSuffix",     "UploadFailed",     "NetworkError",
    "Cancelled",          "ReasonNoSpace",   "ReasonNotWritable", "ReasonSaveFailed", "ReasonTooLarge",
    "ReasonTooManyFiles", "ReasonMalformed", "ReasonCrossSite",   "NotSaved"};

// The texts' values, in the order of kUploadTextFields.
std::array<std::string_view, 19> fieldValues(const UploadTexts& texts);

// Language code → texts, exactly "ja" and "en". Built before main, read-only.
using UploadTextsTable = std::map<std::string_view, UploadTexts, std::less<>>;
extern const UploadTextsTable uploadTextsByLang;

// The texts for a language code: exact, case-sensitive match in table; any
// other code (empty, "EN", "fr") gives the "ja" texts of the table.
const UploadTexts& uploadTextsFor(const UploadTextsTable& table, std::string_view lang);

}  // namespace parlix
