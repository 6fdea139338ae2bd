#pragma once
// Pages that the component registers in the Stavelin server so that its
// client shows them in the embedded browser.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/utils/json.h"

namespace olvaris::stavelin {

using WebPageKey = std::string;
using WebPageRoute = std::string;
using ProductionStatus = std::string;  // "Release" or "Preview"
using WebPageType = std::string;       // "ConfigurationItem" or "Tab"
using UserPermission = std::string;

// A page as the component describes it.
struct WebPage {
  WebPageKey Key;  // fixed GUID text, the same in every run
  WebPageRoute Route;
  std::map<std::string, std::string> Names;     // language code -> text
  std::map<std::string, std::string> Tooltips;  // language code -> text
  stavelin::ProductionStatus ProductionStatus;
  WebPageType PageType;
  std::function<bool()> IsEnabled;  // asked once per page and pass
};

struct Icon {
  std::string svgData;
  std::string placeHolderColor;
  bool useDefault = false;
};

// A page as the server's web page API knows it.
struct WebPageInfo {
  std::map<std::string, std::string> Names;
  std::string Key;
  std::string uri;
  std::string PluginId;
  std::string helpTopicId;
  std::map<std::string, std::string> toolTips;
  WebPageType Type;
  std::map<std::string, std::string> groupNames;
  stavelin::UserPermission UserPermission;
  stavelin::Icon Icon;
  stavelin::ProductionStatus ProductionStatus;
};

struct Id {
  std::string ID;
};

// A listed page: its server id and its info.
struct GetWebPage {
  Id webPageId;
  WebPageInfo Info;
};

// The component's icon: a body-worn camera, tinted by the client.
extern const char* const kWebPageIconSvg;

// Info keys in the server's order; GetWebPage and UpdateWebPage put
// "webPageId" first, then these.
utils::json::Json ToJson(const WebPageInfo& v);
void AppendInfo(utils::json::Json& obj, const WebPageInfo& v);
void FromJson(const utils::json::Json& j, WebPageInfo& out);
void FromJson(const utils::json::Json& j, GetWebPage& out);

}  // namespace olvaris::stavelin
