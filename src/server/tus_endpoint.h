#pragma once
// /api/tus and below: resumable uploads by the tus 1.0.0 protocol (core,
// creation, creation-with-upload, termination, expiration). A client creates
// an upload with POST to the collection, sends its bytes with PATCH to the
// upload's address (as many requests as it takes), asks with HEAD how much
// arrived after a broken connection, and may end it with DELETE. The bytes go
// straight into the upload's staging file in the save folder (tus_staging.h);
// when the last one arrives the file is stored exactly as a file of
// /api/upload is (upload_store.h), and the answer carries the same JSON.
// The route's guards (upload_routes.h) run before it: same origin only, the
// access key once the request speaks the protocol's version.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "server/server_hooks.h"
#include "server/store_options.h"
#include "server/tus_answers.h"
#include "server/tus_uploads.h"
#include "server/upload_json.h"

namespace parlix {

// The collection of resumable uploads; each upload lives at kTusPath + "/" + id.
inline constexpr std::string_view kTusPath = "/api/tus";

class TusEndpoint {
 public:
  TusEndpoint(ServerHooks hooks, StoreOptions store = {}, TusOptions tus = {});

  // kTusPath and everything below it.
  void handle(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);

  // True for the requests that must carry the access key: all but OPTIONS
  // and those of another protocol version, which handle answers first.
  static bool needsKey(const http::Request& req);
  // The refusals of the guards, with the protocol's headers.
  static http::Response keyRefusal();
  static http::Response crossSiteRefusal();

  // The unfinished uploads of the current save folder (TusUploads::unfinished).
  std::vector<TusUploads::Unfinished> unfinished();
  // Discards an unfinished upload of the current save folder at the user's
  // word, as a DELETE by its client would: its files go and its row of
  // uploads in flight ends. Fails, leaving it, while a request sends its
  // bytes or stores it, and when it is unknown or already stored.
  Status discard(const std::string& id);

  // Uploads that a previous run left unfinished in dir are resumable again;
  // the expired ones go, and those whose every byte had arrived are stored
  // now, before anybody can send to them.
  void resumeFolder(const std::string& dir);

 private:
  void createUpload(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);
  void headUpload(const std::string& id, http::ResponseWriter& w);
  void patchUpload(const http::Request& req, const std::string& id, http::BodyReader& body, http::ResponseWriter& w);
  void deleteUpload(const std::string& id, http::ResponseWriter& w);
  // Removes a claimed unfinished upload's files, forgets it, logs how it
  // ended and ends its row of uploads in flight.
  void endUpload(const TusUploads::Found& found, std::string_view how);
  // Appends the body to the claimed upload at offset and answers: done (204
  // for a PATCH, 201 for a creating POST) while bytes are missing, or the
  // stored file's answer once it is whole.
  // Reports the upload's progress to the hooks while it arrives.
  void receiveBytes(const http::Request& req, const TusUploadInfo& info, const TusUploads::Claim& claim,
                    uint64_t offset, http::BodyReader& body, http::Response done, http::ResponseWriter& w);
  // Stores the whole upload and answers; returns how many files were stored
  // (0 or 1).
  size_t finishUpload(const TusUploadInfo& info, const TusUploads::Claim& claim, const http::Response& done,
                      http::ResponseWriter& w);
  // Stores a whole upload being stored (beginStoring): once stored, its
  // description says where and its data file goes, and it is marked
  // finished; when the store fails, its bytes stay and it is given back for
  // another try (forgotten only when they are gone too).
  UploadOutcome storeWhole(const TusUploadInfo& info, const TusUploads::Claim& claim);

  const ServerHooks hooks_;
  const StoreOptions store_;
  const std::unique_ptr<TusUploads> uploads_;
};

}  // namespace parlix
