#!/usr/bin/env bash
# Builds the web application and the query editor page into website/dist,
# which the service program embeds. Installs the locked packages (npm ci)
# when the lock file changed and rebuilds only when a source changed.
# The GraphQL types in src/graphql/generated are generated from the schema
# (api/*.graphql) and the operation documents (src/graphql/*.graphql); under
# CI the build only checks that the committed ones are current.
# Usage: website/build.sh [--force]
set -euo pipefail
cd "$(dirname "$0")"

font="${OLVARIS_DISPLAY_FONT:-/usr/share/fonts/opentype/inter/InterDisplay-SemiBold.otf}"
[ -f "$font" ] || { echo "website/build.sh: display font $font missing (Debian package fonts-inter)" >&2; exit 1; }

# One build per checkout at a time (test.sh and run.sh may start together).
exec 9>.build.lock
flock 9

lock_hash="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ "$(cat node_modules/.olvaris-lock 2>/dev/null || true)" != "$lock_hash" ]; then
  echo "== website: npm ci" >&2
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" >node_modules/.olvaris-lock
fi

src_hash="$(
  {
    find src public playground ../api -path src/graphql/generated -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
    sha256sum package.json package-lock.json index.html vite.config.ts vite.playground.config.ts tsconfig.json eslint.config.js codegen.ts build.sh "$font"
  } | sha256sum | cut -d' ' -f1
)"
if [ "${1:-}" != "--force" ] && [ -f dist/index.html ] && [ "$(cat .build-stamp 2>/dev/null || true)" = "$src_hash" ]; then
  exit 0
fi
rm -f .build-stamp
if [ -n "${CI:-}" ]; then
  echo "== website: check the generated GraphQL types" >&2
  npx --no-install graphql-codegen --check >/dev/null ||
    { echo "website/build.sh: src/graphql/generated is stale; run website/build.sh and commit it" >&2; exit 1; }
else
  echo "== website: generate the GraphQL types" >&2
  npx --no-install graphql-codegen >/dev/null
fi
echo "== website: type check, lint and build into website/dist" >&2
npx --no-install tsc --noEmit
npx --no-install eslint --max-warnings 0 .
npx --no-install vite build --logLevel warn
npx --no-install vite build --config vite.playground.config.ts --logLevel warn
echo "$src_hash" >.build-stamp
