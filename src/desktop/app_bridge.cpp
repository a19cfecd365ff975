#include "desktop/app_bridge.h"

namespace parlix::desktop {

void exposeApp(Bridge& bridge, App& app) {
  bridge.expose("GetServerInfo", app, &App::GetServerInfo);
  bridge.expose("GetSaveDir", app, &App::GetSaveDir);
  bridge.expose("GetLang", app, &App::GetLang);
  bridge.expose("SetLang", app, &App::SetLang, Order::LatestWins);
  bridge.expose("SelectSaveDir", app, &App::SelectSaveDir);
  bridge.expose("GetCompressSettings", app, &App::GetCompressSettings);
  bridge.expose("SetCompressSettings", app, &App::SetCompressSettings, Order::LatestWins);
  bridge.expose("GetUploadHistory", app, &App::GetUploadHistory);
}

}  // namespace parlix::desktop
