#!/usr/bin/env bash
# The Debian package: cpack -G DEB in the build folder BUILD makes
# quorlex_VERSION_<arch>.deb, which holds the program, its manual page, the
# bash completion, README and the copyright file, depends on what the program
# links, and whose program runs from the unpacked package. Exit 77 (skipped)
# without cpack or dpkg-deb.
# Usage: tests/package_test.sh BUILD VERSION
set -euo pipefail
build=$1
version=$2
command -v cpack >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1 || { echo "no cpack or dpkg-deb: skipped"; exit 77; }
out=$(mktemp -d "${TMPDIR:-/tmp}/qx-package-XXXXXX")
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$out"/quorlex_"$version"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { ls "$out"; echo "FAIL: no quorlex_${version}_<arch>.deb"; exit 1; }
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/quorlex ./usr/share/man/man1/quorlex.1 ./usr/share/bash-completion/completions/quorlex \
         ./usr/share/doc/quorlex/README.md ./usr/share/doc/quorlex/copyright; do
  grep -qx "$f" <<<"$contents" || { echo "FAIL: $f is not in the package"; exit 1; }
done
info=$(dpkg-deb -f "$deb" Package Version Depends)
grep -q "^Package: quorlex$" <<<"$info" || { echo "FAIL: $info"; exit 1; }
grep -q "^Version: $version$" <<<"$info" || { echo "FAIL: $info"; exit 1; }
grep -q "zlib1g" <<<"$info" || { echo "FAIL: no dependency on zlib: $info"; exit 1; }
dpkg-deb -x "$deb" "$out/root"
got=$("$out/root/usr/bin/quorlex" -V)
[ "$got" = "quorlex $version" ] || { echo "FAIL: the packaged program says '$got'"; exit 1; }
echo "ok: $(basename "$deb")"
