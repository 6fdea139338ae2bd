# Shared build helpers for the packages.

# GCC 12 reports std::string concatenation falsely as overlapping copies
# (its bug 105329), in tests and libraries alike.
set(OLVARIS_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(OLVARIS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(OLVARIS_FUZZ)
  # Coverage for libFuzzer everywhere; undefined behaviour ends the run
  # like a crash so that the fuzzer keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# olvaris_library(NAME SOURCES a.cpp b.cpp DEPS other_lib ...)
# Builds the static library olvaris_NAME; headers are included by their path
# from the repository root ("internal/log/log.h").
function(olvaris_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(olvaris_${name} STATIC ${A_SOURCES})
  target_include_directories(olvaris_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(olvaris_${name} PRIVATE ${OLVARIS_WARNINGS})
  target_link_libraries(olvaris_${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# olvaris_test(NAME SOURCES x_test.cpp DEPS olvaris_lib ... [LABELS l])
# A GoogleTest program registered with CTest, one CTest entry per test case.
function(olvaris_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${OLVARIS_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Tests may run the simulated Stavelin server (testutil::SimProcess).
  add_dependencies(${name} stavelin-sim)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Listing the tests of a sanitized build on a loaded machine takes longer
  # than the default 5 s, after which CTest gives up on the whole program.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# olvaris_embed(TARGET_LIB NAME FUNCTION Fn FILES f1 f2 ...)
# Compiles files into a generated source as byte arrays, reachable through
# Fn(), which its user declares (internal/db/migrate.cpp).
function(olvaris_embed lib name)
  cmake_parse_arguments(A "" "FUNCTION" "FILES" ${ARGN})
  if(NOT A_FUNCTION)
    message(FATAL_ERROR "olvaris_embed(${name}): FUNCTION is missing")
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/embed_${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${A_FUNCTION} -DBASE=${CMAKE_SOURCE_DIR}
            "-DFILES=${A_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${A_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${lib} PRIVATE ${out})
endfunction()

include(GoogleTest)
