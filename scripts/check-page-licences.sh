#!/usr/bin/env bash
# Every npm package whose code ends up in the embedded page must be covered by the package's
# copyright file (packaging/debian/copyright, a "Files: ui/node_modules/NAME/*" stanza).
# Builds the page once more with source maps into a temporary folder and reads the packages
# from them. Usage: scripts/check-page-licences.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd ui && npx vite build --sourcemap --outDir "$out" --emptyOutDir --logLevel error)
packages=$(node -e '
  const fs = require("fs"), path = require("path");
  const found = new Set();
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).forEach((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return walk(p);
    if (!p.endsWith(".map")) return;
    for (const source of JSON.parse(fs.readFileSync(p, "utf8")).sources) {
      const at = source.lastIndexOf("node_modules/");
      if (at < 0) continue;
      const parts = source.slice(at + "node_modules/".length).split("/");
      found.add(parts[0].startsWith("@") ? `${parts[0]}/${parts[1]}` : parts[0]);
    }
  });
  walk(process.argv[1]);
  console.log([...found].sort().join("\n"));' "$out")
copyright=packaging/debian/copyright
missing=()
for package in $packages; do
  scope=${package%%/*}
  grep -qE "ui/node_modules/(${package}|${scope})/\\*" "$copyright" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: $copyright does not cover these packages of the embedded page: ${missing[*]}" >&2
  exit 1
fi
echo "package: copyright covers the page's packages:" $packages
