#include "server/upload_texts.h"

namespace parlix {

const UploadTextsTable uploadTextsByLang = {
    {"ja",
     {
         .pageTitle = "Parlix - アップロード",
         .heading = "Parlix",
         .selectFiles = "ファイルを選択",
         .fileHint = "画像・動画・PDF など",
         .uploadBtn = "アップロード",
         .uploading = "アップロード中...",
         .uploadingPct = "アップロード中... ",
         .successSuffix = " 件のファイルをアップロードしました",
         .uploadFailed = "アップロードに失敗しました",
         .networkError = "ネットワークエラーです。接続を確認してください。",
         .cancelled = "アップロードがキャンセルされました。",
     }},
    {"en",
     {
         .pageTitle = "Parlix - Upload",
         .heading = "Parlix",
         .selectFiles = "Select Files",
         .fileHint = "Images, videos, PDFs, etc.",
         .uploadBtn = "Upload",
         .uploading = "Uploading...",
         .uploadingPct = "Uploading... ",
         .successSuffix = " file(s) uploaded successfully!",
         .uploadFailed = "Upload failed",
         .networkError = "Network error. Please check your connection.",
         .cancelled = "Upload cancelled.",
     }},
};

std::array<std::string_view, 11> fieldValues(const UploadTexts& t) {
  return {t.pageTitle,    t.heading,       t.selectFiles,  t.fileHint,     t.uploadBtn, t.uploading,
          t.uploadingPct, t.successSuffix, t.uploadFailed, t.networkError, t.cancelled};
}

const UploadTexts& uploadTextsFor(const UploadTextsTable& table, std::string_view lang) {
  auto it = table.find(lang);
  if (it == table.end()) it = table.find("ja");
  return it->second;
}

}  // namespace parlix
