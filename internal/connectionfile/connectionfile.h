#pragma once
// The content of a connection file, through which a body-worn camera system
// connects to the Stavelin server.
#include <string>
#include <vector>

#include "internal/utils/json.h"

namespace olvaris::connectionfile {

struct ConnectionInfo {
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::vector<std::string> AuthenticationTokenUri;
  std::string BlobApiKey;
  std::string BlobApiUserName;
  std::string ConnectionFileVersion;
  std::string ContainerType;
  bool ContentDestinationAsNTPServer = false;
  bool FullStoreAndReadSupport = false;
  std::vector<std::string> HttpsCertificate;
  utils::json::Json PublicKey;  // null unless set
  std::string PublicKeyId;
  std::string SiteName;
  bool WantEncryption = false;
};

// The file's JSON: the field names as keys, in the order above.
utils::json::Json ToJson(const ConnectionInfo& info);

}  // namespace olvaris::connectionfile
