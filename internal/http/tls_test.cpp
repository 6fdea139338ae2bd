// The certificate file and the TLS settings, the latter checked from the
// outside with openssl s_client.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "internal/http/testing/support.h"
#include "internal/http/tls.h"
#include "internal/testutil/testutil.h"

namespace olvaris::http {
namespace {

using testutil::Pkcs12;

// Reads the subject's common name into a zeroed 256-byte buffer, so a certificate without one
// yields "".
std::string SubjectCn(const std::shared_ptr<X509>& x) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x.get()), NID_commonName, buf, sizeof buf);
  return buf;
}

// Only the common name is set, so the tests can tell a chain's members apart by subject.
testutil::Cert Named(const testutil::Key& key, const std::string& cn) {
  testutil::CertOptions o;
  o.commonName = cn;
  return testutil::NewCert(key, o);
}

TEST(HttpTlsTest, Pkcs12Files) {
  (void)DecodePkcs12("");  // loads the legacy provider before the old files are made
  // The leaf carries `key` while the intermediate and root carry `other`, which lets the "key of a
  // later certificate" case hand over a key that matches a certificate other than the first.
  auto key = testutil::NewKey(), other = testutil::NewKey();
  auto leaf = Named(key, "leaf"), mid = Named(other, "intermediate"), root = Named(other, "root");
  // One file's bytes and its expected outcome.
  struct Case {
    const char* name;
    std::string file;
    std::string error;  // part of the error; empty: loads
  };
  const Case cases[] = {
      {"empty password", Pkcs12(key, {leaf, mid, root}), ""},
      {"no password at all", Pkcs12(key, {leaf, mid}, nullptr), ""},
      {"older ciphers (RC2, 3DES)",
       Pkcs12(key, {leaf, mid}, "", NID_pbe_WithSHA1And40BitRC2_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC), ""},
      {"a password", Pkcs12(key, {leaf}, "secret"), "password incorrect"},
      {"key of a later certificate", testutil::Pkcs12(other, {leaf, mid}), "does not match"},
      {"not PKCS#12", "-----BEGIN CERTIFICATE-----", "not a PKCS#12 file"},
  };
  // An error case must fail with a message containing its fragment. A loading case must come back
  // in file order: leaf first, intermediate second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards against a case whose file was never built, which would only exercise the decoder's
    // empty-input path.
    ASSERT_FALSE(c.file.empty());
    auto chain = DecodePkcs12(c.file);
    if (!c.error.empty()) {
      ASSERT_FALSE(chain.ok());
      // A substring match, so the fragment need not be the whole message.
      EXPECT_NE(chain.error().message().find(c.error), std::string::npos) << chain.error().message();
      continue;
    }
    ASSERT_TRUE(chain.ok()) << chain.error().message();
    // Every loading case packs at least the leaf and the intermediate.
    ASSERT_GE(chain->certificates.size(), 2u);
    EXPECT_EQ(SubjectCn(chain->certificates[0]), "leaf");
    EXPECT_EQ(SubjectCn(chain->certificates[1]), "intermediate");
    // Only the first case packs the root, so the third name is checked only when three
    // certificates come back.
    if (chain->certificates.size() == 3) {
      EXPECT_EQ(SubjectCn(chain->certificates[2]), "root");
    }
  }
}

// Points the registry lookup at a JSON file through the environment, then tries four stores in
// turn: a good certificate path, a missing file, a plugin key without CertificatePath, and an
// empty store.
TEST(HttpTlsTest, CertificateFromTheRegistry) {
  testutil::TempDir dir;
  auto key = testutil::NewKey();
  const std::string p12 = dir.Write("component.p12", Pkcs12(key, {Named(key, "component")}));
  // Rewrites registry.json on each call, and setenv with overwrite 1 makes every step replace the
  // previous store.
  auto writeStore = [&](const std::string& body) {
    const std::string store = dir.Write("registry.json", body);
    ::setenv("OLVARIS_REGISTRY_FILE", store.c_str(), 1);
  };
  // The plugin's key as a JSON string literal, with each backslash doubled for JSON.
  const std::string plugin = R"("SOFTWARE\\Quembra Communications\\QUEMBRA Stavelin Server\\Plugins\\quembra_olvaris")";
  writeStore("{" + plugin + R"(: {"CertificatePath": {"type": "REG_SZ", "value": ")" + p12 + R"("}}})");
  auto chain = getCertificate();
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  EXPECT_EQ(SubjectCn(chain->certificates[0]), "component");
  EXPECT_TRUE(getTlsConfig().ok());

  // Each of these three stores leaves no loadable certificate, so no TLS configuration can be
  // built.
  writeStore("{" + plugin + R"(: {"CertificatePath": {"type": "REG_SZ", "value": "/nonexistent.p12"}}})");
  EXPECT_FALSE(getTlsConfig().ok());
  writeStore("{" + plugin + ": {}}");
  EXPECT_FALSE(getTlsConfig().ok());
  writeStore("{}");
  EXPECT_FALSE(getTlsConfig().ok());
  ::unsetenv("OLVARIS_REGISTRY_FILE");
}

// s_client's output for one connection (stdin closed right away).
std::string SClient(unsigned short port, const std::string& args) {
  // Stdin comes from /dev/null so s_client ends after the handshake, stderr is merged into the
  // output, and "exit=$?" is appended so the exit status can be read from the text.
  const std::string cmd =
      "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + args + " </dev/null 2>&1; echo \"exit=$?\"";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A finished handshake requires three signs: s_client exited 0, it did not report "Cipher is
// (NONE)", and it printed a "New, " session line.
bool HandshakeDone(const std::string& out) {
  return out.find("exit=0") != std::string::npos && out.find("Cipher is (NONE)") == std::string::npos &&
         out.find("New, ") != std::string::npos;
}

TEST(HttpTlsTest, ProtocolsSuitesAlpnAndChainSeenFromOutside) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl not installed";
  // The ec server must offer the ECDSA suites and the rsa server, with its 2048-bit RSA key, the
  // RSA ones.
  auto ecKey = testutil::NewKey(), other = testutil::NewKey();
  testutil::Key rsaKey(EVP_RSA_gen(2048), EVP_PKEY_free);
  // Builds a two-certificate chain: "component" with the given key, then "issuer". A decoding
  // failure throws, which stops the test before any server starts.
  auto tlsFor = [&](const testutil::Key& key) {
    auto chain = DecodePkcs12(Pkcs12(key, {Named(key, "component"), Named(other, "issuer")}));
    if (!chain) throw std::runtime_error(chain.error().message());
    return *NewTlsConfig(*chain);
  };
  // One embedded file is enough for the servers to have routes; only the handshake is examined.
  const EmbeddedFile files[] = {{"index.html", "x", "1"}};
  Tree tree(files);
  testing::RunningServer ec(testing::FileRoutes(tree), tlsFor(ecKey));
  testing::RunningServer rsa(testing::FileRoutes(tree), tlsFor(rsaKey));

  // Debian's client refuses old protocols by itself; lower its floor so the
  // refusal seen is the server's.
  const std::string old = "-cipher DEFAULT@SECLEVEL=0 ";
  struct Case {
    const char* name;
    bool rsaServer;
    std::string args;
    bool ok;
    std::string expect;  // in the output when set
  };
  // Old protocols are refused for both key types. TLS 1.2 is limited to ECDHE with AES-GCM, TLS
  // 1.3 excludes ChaCha20, and ALPN agrees only on http/1.1. Where the client leaves the choice to
  // the server, the expected suite shows AES-256 preferred over AES-128.
  const Case cases[] = {
      {"TLS 1.1", false, old + "-tls1_1", false, ""},
      {"TLS 1.1 (RSA)", true, old + "-tls1_1", false, ""},
      {"TLS 1.2 prefers suite 1", false, "-tls1_2", true, "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"TLS 1.2 suite 2", false, "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true,
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2 suite 3", true, "-tls1_2", true, "ECDHE-RSA-AES256-GCM-SHA384"},
      {"TLS 1.2 suite 4", true, "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true, "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS 1.2 CBC", false, "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false, ""},
      {"TLS 1.2 ChaCha20", false, "-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", false, ""},
      {"TLS 1.2 RSA key exchange", true, "-tls1_2 -cipher AES128-GCM-SHA256", false, ""},
      {"TLS 1.2 DHE", true, "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false, ""},
      {"TLS 1.3", false, "-tls1_3", true, "TLS_AES_256_GCM_SHA384"},
      {"TLS 1.3 suite 6", false, "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", true, "TLS_AES_128_GCM_SHA256"},
      {"TLS 1.3 ChaCha20", false, "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", false, ""},
      {"ALPN", false, "-alpn h2,http/1.1", true, "ALPN protocol: http/1.1"},
      {"ALPN without http/1.1", false, "-alpn h2", true, "No ALPN negotiated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = SClient(c.rsaServer ? rsa.Port() : ec.Port(), c.args);
    EXPECT_EQ(HandshakeDone(out), c.ok) << out;
    // This client-side message would mean the client never offered the protocol, so a failed
    // handshake would prove nothing about the server.
    EXPECT_EQ(out.find("no protocols available"), std::string::npos) << out;
    if (!c.expect.empty()) {
      EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    }
  }

  // The chain in file order, the component's own certificate first.
  const std::string out = SClient(ec.Port(), "-showcerts");
  // s_client numbers the sent certificates from 0 on their " s:" subject lines; finding the
  // component's line before the issuer's proves the order.
  const auto own = out.find(" 0 s:CN = component"), issuer = out.find(" 1 s:CN = issuer");
  EXPECT_NE(own, std::string::npos) << out;
  EXPECT_NE(issuer, std::string::npos) << out;
  EXPECT_LT(own, issuer);
}

}  // namespace
}  // namespace olvaris::http
