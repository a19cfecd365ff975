#pragma once
// The localized texts of the upload page, one record per language.

#include <array>
#include <map>
#include <string_view>

namespace parlix {

struct uploadTexts {
  std::string_view PageTitle;
  std::string_view Heading;
  std::string_view SelectFiles;
  std::string_view FileHint;
  std::string_view UploadBtn;
  std::string_view Uploading;
  std::string_view UploadingPct;
  std::string_view SuccessSuffix;
  std::string_view UploadFailed;
  std::string_view NetworkError;
  std::string_view Cancelled;
};

// The field names, in field order; the page template refers to the texts by
// these names.
inline constexpr std::array<std::string_view, 11> uploadTextFields = {
    "PageTitle",    "Heading",       "SelectFiles",  "FileHint",     "UploadBtn", "Uploading",
    "UploadingPct", "SuccessSuffix", "UploadFailed", "NetworkError", "Cancelled"};

// The texts' values, in the order of uploadTextFields.
std::array<std::string_view, 11> fieldValues(const uploadTexts& texts);

// Language code → texts, exactly "ja" and "en". Built before main, read-only.
using UploadTextsTable = std::map<std::string_view, uploadTexts, std::less<>>;
extern const UploadTextsTable uploadTextsByLang;

// The texts for a language code: exact, case-sensitive match in table; any
// other code (empty, "EN", "fr") gives the "ja" texts of the table.
const uploadTexts& uploadTextsFor(const UploadTextsTable& table, std::string_view lang);

}  // namespace parlix
