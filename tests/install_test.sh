#!/usr/bin/env bash
# Installs a build into a fresh temporary prefix and checks what lands there.
#   install_test.sh BUILD_DIR layout VERSION   bin/quorlex (answering --version
#                                              with VERSION) and its manual page
#   install_test.sh BUILD_DIR manual VERSION   `man -l` renders the installed page
#                                              with every troff warning on (w)
#                                              without a warning (status 77,
#                                              skipped, when man is missing)
set -euo pipefail
build=$1
part=$2
version=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qx-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
page=$prefix/share/man/man1/quorlex.1
fail() { echo "FAIL: $*"; exit 1; }

case $part in
  layout)
    [ -x "$prefix/bin/quorlex" ] || fail "no executable bin/quorlex under the prefix"
    [ -f "$page" ] || fail "no share/man/man1/quorlex.1 under the prefix"
    got=$("$prefix/bin/quorlex" --version) || fail "--version exited with $?"
    [ "$got" = "quorlex $version" ] || fail "--version printed '$got', not 'quorlex $version'"
    grep -q "^\.TH QUORLEX 1 .*quorlex $version" "$page" || fail "the page does not carry version $version"
    ;;
  manual)
    command -v man >/dev/null 2>&1 || { echo "man is not installed: skipped"; exit 77; }
    locales=(C)
    if locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then locales+=(C.UTF-8); fi
    for loc in "${locales[@]}"; do
      out=$prefix/page.$loc.txt err=$prefix/page.$loc.err
      LC_ALL=$loc MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings=w -l "$page" >"$out" 2>"$err" \
        || { cat "$err"; fail "man -l failed in locale $loc"; }
      [ ! -s "$err" ] || { cat "$err"; fail "man -l warned in locale $loc"; }
      # every option of the help text has its entry, and the page has its sections
      for word in --pmin --pmax --nmin --nmax --output --report --save --stop-rate --minimum --babystep \
                  --hashtable --force-base --limit-base --mod --factors --newpgen --prp --pfgw --abcd --check \
                  --no-check --checkpoint --duplicates --no-filter --idle --no-idle --affinity --verbose \
                  --quiet --help --version "EXIT STATUS" FILES EXAMPLES qxfactors.txt checkpoint.txt; do
        grep -q -- "$word" "$out" || fail "the rendered page (locale $loc) lacks $word"
      done
    done
    ;;
  *) fail "unknown part $part" ;;
esac
echo "ok: $part"
