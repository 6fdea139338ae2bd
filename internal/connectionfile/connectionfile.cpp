/*
 * Writes a ConnectionInfo as a JSON object through a constant field table that pairs each JSON key
 * with a pointer to the member it reads.
 */
#include "internal/connectionfile/connectionfile.h"

#include "internal/utils/json_fields.h"

namespace olvaris::connectionfile {

namespace {

using utils::json::Member;

// The order of the entries is the key order of the written object, which the test checks byte for
// byte; a member not listed here never reaches the file.
constexpr utils::json::Fields kFields{
    "ConnectionInfo",
    Member("ApplicationName", &ConnectionInfo::ApplicationName),
    Member("ApplicationVersion", &ConnectionInfo::ApplicationVersion),
    Member("AuthenticationTokenUri", &ConnectionInfo::AuthenticationTokenUri),
    Member("BlobApiKey", &ConnectionInfo::BlobApiKey),
    Member("BlobApiUserName", &ConnectionInfo::BlobApiUserName),
    Member("ConnectionFileVersion", &ConnectionInfo::ConnectionFileVersion),
    Member("ContainerType", &ConnectionInfo::ContainerType),
    Member("ContentDestinationAsNTPServer", &ConnectionInfo::ContentDestinationAsNTPServer),
    Member("FullStoreAndReadSupport", &ConnectionInfo::FullStoreAndReadSupport),
    Member("HttpsCertificate", &ConnectionInfo::HttpsCertificate),
    Member("PublicKey", &ConnectionInfo::PublicKey),
    Member("PublicKeyId", &ConnectionInfo::PublicKeyId),
    Member("SiteName", &ConnectionInfo::SiteName),
    Member("WantEncryption", &ConnectionInfo::WantEncryption)};

}  // namespace

// Only v and the constant table are read.
utils::json::Json ToJson(const ConnectionInfo& v) { return kFields.Write(v); }

}  // namespace olvaris::connectionfile
