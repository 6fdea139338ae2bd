#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format; --fix rewrites them.
# Check mode also checks the naming rule (.clang-tidy, scripts/naming.sh) in
# the files changed against main, where the build has been configured.
# Usage: scripts/format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$clang_format" ]; then
  echo "clang-format is not installed" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc' ':!:website/**')
if [ "${1:-}" = "--fix" ]; then
  "$clang_format" -i "${files[@]}"
else
  "$clang_format" --dry-run -Werror "${files[@]}"
  if [ -f "${BUILD_DIR:-build}/compile_commands.json" ]; then
    scripts/naming.sh --changed
  else
    echo "format: no build configured, naming rule not checked" >&2
  fi
fi
