// The operations that the desktop window calls: reading the server state and
// the settings, and changing the language, the save folder and the image
// compression settings. Every change goes into the live settings record and
// is written to the settings file at once.
#include <algorithm>
#include <cerrno>

#include "core/app.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "server/file_server.h"

namespace parlix {
namespace {

constexpr int64_t kMinQuality = 30;
constexpr int64_t kMaxQuality = 95;

}  // namespace

json::Value toJson(const ServerInfo& info) {
  // Keys in ascending byte order.
  json::Array addresses;
  for (const LanAddress& a : info.addresses) addresses.push_back(toJson(a));
  json::Members out{
      {"addresses", std::move(addresses)},
      {"interface", info.interfaceName},
      {"lanIP", info.lanIp},
      {"lang", info.lang},
      {"port", info.port},
      {"requireKey", info.requireKey},
      {"running", info.running},
      {"saveDir", info.saveDir},
      {"url", info.url},
      {"waiting", info.waiting},
  };
  // Present only when there is something to tell, in their byte-order place.
  auto insert = [&out](const std::string& key, json::Value value) {
    auto at = std::find_if(out.begin(), out.end(), [&](const auto& member) { return member.first > key; });
    out.insert(at, {key, std::move(value)});
  };
  if (info.portTaken != 0) {
    insert("portNotice", info.portNotice);
    insert("portTaken", info.portTaken);
  }
  if (!info.saveDirProblem.empty()) insert("saveDirProblem", info.saveDirProblem);
  return out;
}

json::Value toJson(const CompressSettings& settings) {
  return json::Members{
      {"compressImages", settings.compressImages},
      {"imageQuality", settings.imageQuality},
      {"keepOriginal", settings.keepOriginal},
      {"convertHeic", settings.convertHeic},
  };
}

ServerInfo App::getServerInfo() {
  ServerInfo info;
  info.running = fileServer_->isRunning();
  info.url = fileServer_->uploadUrl();
  info.port = fileServer_->port();
  info.lanIp = fileServer_->lanIp();
  info.interfaceName = fileServer_->interfaceName();
  if (info.running && fileServer_->takenPort() != 0) {
    info.portTaken = fileServer_->takenPort();
    info.portNotice = portTakenText(info.portTaken, info.port);
  }
  {
    std::lock_guard lock(saveDirMu_);
    info.saveDirProblem = saveDirProblem_;
  }
  // Running without an address, or stopped until the network offers one.
  info.waiting = info.running ? info.url.empty() : waiting_.load();
  if (info.running) info.addresses = getAddresses();
  config_.read([&](const Config& c) {
    info.saveDir = c.saveDir;
    info.lang = c.lang;
    info.requireKey = c.requireKey;
  });
  return info;
}

std::string App::getSaveDir() {
  return config_.read([](const Config& c) { return c.saveDir; });
}

std::string App::getLang() {
  return config_.read([](const Config& c) { return c.lang; });
}

Status App::setLang(const std::string& lang) {
  const std::string code = (lang == "ja" || lang == "en") ? lang : "ja";
  return config_.update([&](Config& c) { c.lang = code; }, services_.saveConfig);
}

Result<std::string> App::selectSaveDir() {
  // The settings lock is held only to copy the start folder and, after the
  // picker has closed, to store the choice: an open picker blocks nobody.
  const std::string start = getSaveDir();
  if (!start.empty()) {
    if (Status bad = requireFolder(start); !bad.ok()) return bad.error().wrap("failed to open folder picker");
  }
  const std::shared_ptr<ShellContext> ctx = context();
  if (!ctx) return Error("failed to open folder picker: the window is not ready yet");

  // The picker's title in the window's language.
  const std::string title = getLang() == "en" ? "Select Save Folder" : "保存先フォルダを選択";
  Result<std::string> picked = ctx->pickFolder(title, start);
  if (!picked) return picked.error();
  if (picked->empty()) return getSaveDir();  // cancelled: nothing changes

  const std::string& chosen = *picked;
  if (Status saved = config_.update([&](Config& c) { c.saveDir = chosen; }, services_.saveConfig); !saved.ok()) {
    logf("Failed to save config: {}", saved->message());
  }
  checkSaveDir(chosen);
  announceServer();
  return chosen;
}

CompressSettings App::getCompressSettings() {
  return config_.read([](const Config& c) {
    return CompressSettings{c.compressImages, c.imageQuality, c.keepOriginal, c.convertHeic};
  });
}

Status App::setCompressSettings(bool compressImages, int64_t imageQuality, bool keepOriginal) {
  const int64_t quality = std::clamp(imageQuality, kMinQuality, kMaxQuality);
  return config_.update(
      [&](Config& c) {
        c.compressImages = compressImages;
        c.imageQuality = quality;
        c.keepOriginal = keepOriginal;
      },
      services_.saveConfig);
}

Status App::setConvertHeic(bool convertHeic) {
  return config_.update([&](Config& c) { c.convertHeic = convertHeic; }, services_.saveConfig);
}

}  // namespace parlix
