/*
 * Holds the upload page's texts in Japanese and English, and picks a record for a requested
 * language code. fieldValues reads a record through kUploadTextMembers, so each value sits at the
 * same index as its name in kUploadTextFields. uploadLangFor settles the code first, falling back
 * to "ja" when the table lacks it, and uploadTextsFor then looks the record up under that code.
 */
#include "server/upload_texts.h"

namespace parlix {

// Designated initializers must follow the member order of UploadTexts. Keys and values are string
// literals, so the views stay valid for the whole run. The trailing spaces in uploadingPct,
// notSaved, savedAs and removeFile matter, because a number or file name is appended to them.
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
         .sendingTo = "送信先:",
         .fileListLabel = "送信するファイル",
         .removeFile = "一覧から外す: ",
         .overallProgress = "全体の進み具合",
         .stateWaiting = "待機中",
         .stateSaved = "保存しました",
         .savedAs = "保存名: ",
         .stuck = "接続が止まっているようです。",
         .ofTotal = " / ",
         .perSecond = "/秒",
         .timeLeft = "残り約 {time}",
         .seconds = "{n} 秒",
         .minutes = "{n} 分",
         .summary = "保存 {saved} 件、失敗 {failed} 件",
         .cancel = "キャンセル",
         .retry = "再試行",
         .retryFailed = "失敗したファイルを再送",
         .sendMore = "ほかのファイルを送る",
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
         .sendingTo = "Sending to",
         .fileListLabel = "Files to send",
         .removeFile = "Remove ",
         .overallProgress = "Overall progress",
         .stateWaiting = "Waiting",
         .stateSaved = "Saved",
         .savedAs = "Saved as ",
         .stuck = "The connection seems stuck.",
         .ofTotal = " of ",
         .perSecond = "/s",
         .timeLeft = "about {time} left",
         .seconds = "{n} s",
         .minutes = "{n} min",
         .summary = "{saved} saved, {failed} failed",
         .cancel = "Cancel",
         .retry = "Retry",
         .retryFailed = "Retry failed",
         .sendMore = "Send more",
     }},
};

// Index i holds the text named kUploadTextFields[i]; for example, index 0 is pageTitle, which the
// template calls "PageTitle".
std::array<std::string_view, kUploadTextCount> fieldValues(const UploadTexts& t) {
  std::array<std::string_view, kUploadTextCount> values;
  for (size_t i = 0; i < kUploadTextCount; ++i) values[i] = t.*kUploadTextMembers[i];
  return values;
}

// Returns the table's own key, not lang, so the view points at the table's storage and outlives
// the caller's buffer. For example, "en" gives "en", while "EN" or "fr" gives "ja".
std::string_view uploadLangFor(const UploadTextsTable& table, std::string_view lang) {
  auto it = table.find(lang);
  return it == table.end() ? std::string_view("ja") : it->first;
}

const UploadTexts& uploadTextsFor(const UploadTextsTable& table, std::string_view lang) {
  // Relies on the table holding "ja": a code it lacks becomes "ja", and the second lookup is
  // dereferenced without a check against end().
  return table.find(uploadLangFor(table, lang))->second;
}

}  // namespace parlix
