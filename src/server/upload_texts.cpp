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
         .reasonNoSpace = "パソコンのディスクの空き容量が足りません。",
         .reasonNotWritable = "パソコンの保存先フォルダに書き込めません。",
         .reasonSaveFailed = "パソコンでファイルを保存できませんでした。",
         .reasonTooLarge = "ファイルが大きすぎます（最大 2GB）。",
         .reasonTooManyFiles = "一度に送れるファイルが多すぎます（最大 1000 件）。",
         .reasonMalformed = "アップロードが途中で途切れました。もう一度お試しください。",
         .reasonCrossSite = "このページ以外からのアップロードは受け付けません。",
         .notSaved = "保存されなかったファイル: ",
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
         .reasonNoSpace = "The computer has run out of disk space.",
         .reasonNotWritable = "The save folder on the computer cannot be written to.",
         .reasonSaveFailed = "The computer could not save the files.",
         .reasonTooLarge = "The upload is too large (max 2GB).",
         .reasonTooManyFiles = "Too many files at once (max 1000).",
         .reasonMalformed = "The upload was cut off. Please try again.",
         .reasonCrossSite = "Uploads are only accepted from this page.",
         .notSaved = "Not saved: ",
     }},
};

std::array<std::string_view, 19> fieldValues(const UploadTexts& t) {
  return {t.pageTitle,          t.heading,         t.selectFiles,       t.fileHint,         t.uploadBtn,
          t.uploading,          t.uploadingPct,    t.successSuffix,     t.uploadFailed,     t.networkError,
          t.cancelled,          t.reasonNoSpace,   t.reasonNotWritable, t.reasonSaveFailed, t.reasonTooLarge,
          t.reasonTooManyFiles, t.reasonMalformed, t.reasonCrossSite,   t.notSaved};
}

const UploadTexts& uploadTextsFor(const UploadTextsTable& table, std::string_view lang) {
  auto it = table.find(lang);
  if (it == table.end()) it = table.find("ja");
  return it->second;
}

}  // namespace parlix
