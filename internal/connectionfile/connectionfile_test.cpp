// The connection file pinned to the byte: the camera systems that read it
// take its keys in this order.
#include "internal/connectionfile/connectionfile.h"

#include <gtest/gtest.h>

namespace olvaris::connectionfile {
namespace {

// Checks one record twice: first with every member at its default and written compactly, then with
// every member set and written indented.
TEST(ConnectionFileTest, WritesEveryFieldInOrder) {
  ConnectionInfo info;
  // With nothing set, strings are empty, arrays are [], flags are false and PublicKey is null, and
  // the compact form has no blanks anywhere.
  EXPECT_EQ(utils::json::Write(ToJson(info)),
            R"({"ApplicationName":"","ApplicationVersion":"","AuthenticationTokenUri":[],"BlobApiKey":"",)"
            R"("BlobApiUserName":"","ConnectionFileVersion":"","ContainerType":"",)"
            R"("ContentDestinationAsNTPServer":false,"FullStoreAndReadSupport":false,"HttpsCertificate":[],)"
            R"("PublicKey":null,"PublicKeyId":"","SiteName":"","WantEncryption":false})");
  info.ApplicationName = "Olvaris";
  info.ApplicationVersion = "1.2.3";
  // Two URIs, so that the indented form shows an array with more than one element and the comma
  // between them.
  info.AuthenticationTokenUri = {"https://a/token", "https://b/token"};
  info.BlobApiKey = "k";
  info.BlobApiUserName = "u";
  info.ConnectionFileVersion = "2";
  info.ContainerType = "c";
  info.ContentDestinationAsNTPServer = true;
  info.FullStoreAndReadSupport = true;
  info.HttpsCertificate = {"Y2VydA=="};
  // An object value for PublicKey is written nested, with its own keys one level deeper.
  info.PublicKey = utils::json::Json::object({{"kty", "RSA"}, {"n", "x"}});
  info.PublicKeyId = "kid";
  // The angle brackets come out unescaped in the expected text.
  info.SiteName = "site <1>";
  info.WantEncryption = true;
  // indent = 1 gives one space per nesting level and a space after each colon.
  EXPECT_EQ(utils::json::Write(ToJson(info), {.indent = 1}),
            "{\n"
            " \"ApplicationName\": \"Olvaris\",\n"
            " \"ApplicationVersion\": \"1.2.3\",\n"
            " \"AuthenticationTokenUri\": [\n"
            "  \"https://a/token\",\n"
            "  \"https://b/token\"\n"
            " ],\n"
            " \"BlobApiKey\": \"k\",\n"
            " \"BlobApiUserName\": \"u\",\n"
            " \"ConnectionFileVersion\": \"2\",\n"
            " \"ContainerType\": \"c\",\n"
            " \"ContentDestinationAsNTPServer\": true,\n"
            " \"FullStoreAndReadSupport\": true,\n"
            " \"HttpsCertificate\": [\n"
            "  \"Y2VydA==\"\n"
            " ],\n"
            " \"PublicKey\": {\n"
            "  \"kty\": \"RSA\",\n"
            "  \"n\": \"x\"\n"
            " },\n"
            " \"PublicKeyId\": \"kid\",\n"
            " \"SiteName\": \"site <1>\",\n"
            " \"WantEncryption\": true\n"
            "}");
}

}  // namespace
}  // namespace olvaris::connectionfile
