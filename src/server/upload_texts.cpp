#include "server/upload_texts.h"

namespace parlix {

const UploadTextsTable uploadTextsByLang = {
    {"ja",
     {
         .PageTitle = "Parlix - アップロード",
         .Heading = "Parlix",
         .SelectFiles = "ファイルを選択",
         .FileHint = "画像・動画・PDF など",
         .UploadBtn = "アップロード",
         .Uploading = "アップロード中...",
         .UploadingPct = "アップロード中... ",
         .SuccessSuffix = " 件のファイルをアップロードしました",
         .UploadFailed = "アップロードに失敗しました",
         .NetworkError = "ネットワークエラーです。接続を確認してください。",
         .Cancelled = "アップロードがキャンセルされました。",
     }},
    {"en",
     {
         .PageTitle = "Parlix - Upload",
         .Heading = "Parlix",
         .SelectFiles = "Select Files",
         .FileHint = "Images, videos, PDFs, etc.",
         .UploadBtn = "Upload",
         .Uploading = "Uploading...",
         .UploadingPct = "Uploading... ",
         .SuccessSuffix = " file(s) uploaded successfully!",
         .UploadFailed = "Upload failed",
         .NetworkError = "Network error. Please check your connection.",
         .Cancelled = "Upload cancelled.",
     }},
};

std::array<std::string_view, 11> fieldValues(const uploadTexts& t) {
  return {t.PageTitle,    t.Heading,       t.SelectFiles,  t.FileHint,     t.UploadBtn, t.Uploading,
          t.UploadingPct, t.SuccessSuffix, t.UploadFailed, t.NetworkError, t.Cancelled};
}

const uploadTexts& uploadTextsFor(const UploadTextsTable& table, std::string_view lang) {
  auto it = table.find(lang);
  if (it == table.end()) it = table.find("ja");
  return it->second;
}

}  // namespace parlix
