#pragma once
// Throw-away server certificates with a chosen expiry, for scenarios that
// play an expired or expiring Stavelin certificate.
#include <string>

#include "internal/utils/error.h"

namespace stavelinsim {

// A self-signed certificate for "localhost" as PEM text that expires at
// `notAfter` ("YYYY-MM-DDTHH:MM:SSZ"); it became valid a year before that,
// or a day before now when the expiry is close, so expired ones are valid
// certificates too. The same expiry gives the same text for the run.
olvaris::utils::Result<std::string> CertificateExpiringAt(const std::string& notAfter);

}  // namespace stavelinsim
