#pragma once
// The table test every validation rule's cases share: a document and a
// substring of one of its errors (or none for a valid document).
#include <gtest/gtest.h>

#include <string>

#include "internal/gqlengine/testing/schema.h"
#include "internal/gqlengine/validate.h"

// In the rules' own namespace rather than a testing one: GoogleTest takes
// the fixture's name unqualified.
namespace olvaris::gqlengine::validation {

struct VCase {
  const char* name;
  const char* query;
  const char* error;  // nullptr: valid; else a substring of one error
};

class ValidationTable : public ::testing::TestWithParam<VCase> {};

inline std::string CaseName(const ::testing::TestParamInfo<VCase>& info) { return info.param.name; }

}  // namespace olvaris::gqlengine::validation
