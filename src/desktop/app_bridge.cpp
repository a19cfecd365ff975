#include "desktop/app_bridge.h"

namespace parlix::desktop {

void exposeApp(Bridge& bridge, App& app) {
  bridge.expose("GetServerInfo", app, &App::getServerInfo);
  bridge.expose("GetSaveDir", app, &App::getSaveDir);
  bridge.expose("GetLang", app, &App::getLang);
  bridge.expose("SetLang", app, &App::setLang, Order::LatestWins);
  bridge.expose("SelectSaveDir", app, &App::selectSaveDir);
  bridge.expose("GetCompressSettings", app, &App::getCompressSettings);
  bridge.expose("SetCompressSettings", app, &App::setCompressSettings, Order::LatestWins);
  bridge.expose("SetConvertHeic", app, &App::setConvertHeic, Order::LatestWins);
  bridge.expose("GetUploadHistory", app, &App::getUploadHistory);
  bridge.expose("SetAddress", app, &App::setAddress, Order::LatestWins);
  bridge.expose("SetRequireKey", app, &App::setRequireKey, Order::LatestWins);
  bridge.expose("OpenFile", app, &App::openFile);
  bridge.expose("ShowInFolder", app, &App::showInFolder);
  bridge.expose("OpenSaveDir", app, &App::openSaveDir);
  bridge.expose("GetUnfinishedUploads", app, &App::getUnfinishedUploads);
  bridge.expose("DiscardUpload", app, &App::discardUpload);
}

}  // namespace parlix::desktop
