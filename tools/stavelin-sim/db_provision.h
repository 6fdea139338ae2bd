#pragma once
// Database provisioning as the real server does it: when the simulator is
// given a PostgreSQL server (--pg-host, --pg-port, --pg-admin-user,
// --pg-admin-password), "internal.dbms.user" gets a login role of the
// component on that server with a password of this run, and
// "internal.dbms.database" creates the component's database, owned by that
// role, named "<componentId>_<name>". --pg-name-prefix puts a prefix before
// every role and database name, so tests sharing a server stay apart.
//
// A scenario "nats.replies" entry for one of the two subjects still wins.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/utils/error.h"
#include "tools/stavelin-sim/nats_side.h"

namespace stavelinsim {

struct DbProvisionSettings {
  std::string host = "127.0.0.1";
  int port = 5432;
  std::string adminUser = "postgres";
  std::string adminPassword;
  std::string namePrefix;
  std::string rolePassword;  // empty: a random one per run
};

class DbProvisioner {
 public:
  explicit DbProvisioner(DbProvisionSettings s);

  // The answer JSON for the subject's request body.
  Json AnswerUser(const Json& request);
  Json AnswerDatabase(const Json& request);

  const DbProvisionSettings& Settings() const { return s_; }

 private:
  DbProvisionSettings s_;
  std::mutex mu_;
};

// From the command line's "--pg-<key> value" pairs (keys without "--pg-");
// an unknown key or a bad port is an error. Starts provisioning for the
// NATS side.
olvaris::utils::Error StartDbProvisioning(const std::map<std::string, std::string>& options);

// Called by the NATS side for every request: replaces the answer of the two
// provisioning subjects when provisioning runs and the scenario gives no
// reply of its own.
void ProvisionIfAsked(const std::string& subject, const Json& section, const std::string& body, NatsAnswer& answer);

}  // namespace stavelinsim
