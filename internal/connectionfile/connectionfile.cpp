#include "internal/connectionfile/connectionfile.h"

namespace olvaris::connectionfile {

utils::json::Json ToJson(const ConnectionInfo& v) {
  utils::json::Json j = utils::json::Json::object();
  j["ApplicationName"] = v.ApplicationName;
  j["ApplicationVersion"] = v.ApplicationVersion;
  j["AuthenticationTokenUri"] = v.AuthenticationTokenUri;
  j["BlobApiKey"] = v.BlobApiKey;
  j["BlobApiUserName"] = v.BlobApiUserName;
  j["ConnectionFileVersion"] = v.ConnectionFileVersion;
  j["ContainerType"] = v.ContainerType;
  j["ContentDestinationAsNTPServer"] = v.ContentDestinationAsNTPServer;
  j["FullStoreAndReadSupport"] = v.FullStoreAndReadSupport;
  j["HttpsCertificate"] = v.HttpsCertificate;
  j["PublicKey"] = v.PublicKey;
  j["PublicKeyId"] = v.PublicKeyId;
  j["SiteName"] = v.SiteName;
  j["WantEncryption"] = v.WantEncryption;
  return j;
}

}  // namespace olvaris::connectionfile
