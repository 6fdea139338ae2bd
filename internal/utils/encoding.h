#pragma once
// Base64 (standard alphabet, padded, strict) and random identifiers.
#include <string>
#include <string_view>

#include "internal/utils/error.h"

namespace olvaris::utils {

std::string Base64Encode(std::string_view bytes);
// Strict: standard alphabet, required padding, no blanks or line breaks.
Result<std::string> Base64Decode(std::string_view text);

// Random version-4 UUID text, lower case ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string NewUuidV4();
// n random bytes as 2n lower-case hexadecimal digits.
std::string RandomHex(std::size_t nbytes);

}  // namespace olvaris::utils
