#!/usr/bin/env bash
# Installs a build into a fresh temporary prefix and checks what lands there.
#   install_test.sh BUILD_DIR layout VERSION   bin/quorlex (answering --version
#                                              with VERSION), its manual page and
#                                              its bash completion, which loads
#   install_test.sh BUILD_DIR manual VERSION   `man -l` renders the installed page
#                                              with every troff warning on (w)
#                                              without a warning, and its
#                                              options are those of -h (status
#                                              77, skipped, when man is missing)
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
    completion=$prefix/share/bash-completion/completions/quorlex
    [ -f "$completion" ] || fail "no share/bash-completion/completions/quorlex under the prefix"
    got=$(bash -c 'source "$1" && complete -p quorlex' bash "$completion") || fail "the completion does not load in bash"
    [ "$got" = "complete -o filenames -F _quorlex quorlex" ] || fail "the completion registered '$got'"
    ;;
  manual)
    command -v man >/dev/null 2>&1 || { echo "man is not installed: skipped"; exit 77; }
    locales=(C)
    if locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then locales+=(C.UTF-8); fi
    "$prefix/bin/quorlex" -h | awk '/^ +-/ { for (i = 1; i <= 2; i++) if ($i ~ /^--?[A-Za-z0-9]/) print $i }' \
      | sort -u >"$prefix/help.options"
    [ -s "$prefix/help.options" ] || fail "-h lists no option"
    for loc in "${locales[@]}"; do
      out=$prefix/page.$loc.txt err=$prefix/page.$loc.err
      LC_ALL=$loc MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings=w -l "$page" >"$out" 2>"$err" \
        || { cat "$err"; fail "man -l failed in locale $loc"; }
      [ ! -s "$err" ] || { cat "$err"; fail "man -l warned in locale $loc"; }
      # the page's OPTIONS list the options of the help text, no more, no less
      awk '/^OPTIONS/ { on = 1; next } /^[A-Z]/ { on = 0 }
           on && /^       -/ { gsub(",", ""); for (i = 1; i <= 2; i++) if ($i ~ /^--?[A-Za-z0-9]/) print $i }' \
        "$out" | sort -u >"$prefix/page.$loc.options"
      diff "$prefix/help.options" "$prefix/page.$loc.options" >&2 \
        || fail "the options of the page (locale $loc, >) and of -h (<) differ"
      for word in "EXIT STATUS" FILES EXAMPLES qxfactors.txt checkpoint.txt; do
        grep -q -- "$word" "$out" || fail "the rendered page (locale $loc) lacks $word"
      done
    done
    ;;
  *) fail "unknown part $part" ;;
esac
echo "ok: $part"
