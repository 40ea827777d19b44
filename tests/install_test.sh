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
#   install_test.sh BUILD_DIR library VERSION SOURCE_DIR LIBDIR
#                                              the library, its header, CMake
#                                              package and pkg-config file; the
#                                              example of SOURCE_DIR/examples
#                                              built against them both ways
#                                              writes the program's file and
#                                              prints its factor lines (77 when
#                                              pkg-config is missing); the
#                                              compiler and its flags from CXX
#                                              and QX_EXAMPLE_FLAGS
set -euo pipefail
build=$1
part=$2
version=$3
source_dir=${4:-}
libdir=${5:-lib}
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
  library)
    command -v pkg-config >/dev/null 2>&1 || { echo "pkg-config is not installed: skipped"; exit 77; }
    for f in "$libdir/libquorlex.a" include/quorlex/quorlex.h "$libdir/cmake/quorlex/quorlexConfig.cmake" \
             "$libdir/pkgconfig/quorlex.pc"; do
      [ -f "$prefix/$f" ] || fail "no $f under the prefix"
    done
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    got=$(pkg-config --modversion quorlex) || fail "pkg-config does not know quorlex"
    [ "$got" = "$version" ] || fail "pkg-config gives version '$got', not '$version'"
    cxx=${CXX:-c++}
    flags=${QX_EXAMPLE_FLAGS:-}
    example=$source_dir/examples/two_sequences.cpp
    # shellcheck disable=SC2046,SC2086 # the flags are words
    "$cxx" -std=c++20 $flags -o "$prefix/by-pkg-config" "$example" $(pkg-config --cflags --libs quorlex) \
      || fail "the example does not build with pkg-config"
    cmake -S "$source_dir/examples" -B "$prefix/examples" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$prefix/cmake.log" 2>&1 \
      || { cat "$prefix/cmake.log"; fail "find_package(quorlex) fails"; }
    cmake --build "$prefix/examples" >"$prefix/build.log" 2>&1 \
      || { cat "$prefix/build.log"; fail "the example does not build with find_package"; }
    # The program's run of the example's sieve: its file, and its factor lines.
    mkdir "$prefix/program"
    (cd "$prefix/program" && "$prefix/bin/quorlex" -P 1e6 -n 1000 -N 5000 -m 1000 -t 2 -o two_sequences.txt \
      '3*2^n-1' '5*2^n+1' | grep ' | ' >factors) || fail "the program's run failed"
    [ -s "$prefix/program/factors" ] || fail "the program printed no factor"
    for build_way in by-pkg-config examples/two_sequences; do
      run=$prefix/run-${build_way%%/*}
      mkdir "$run"
      (cd "$run" && "$prefix/$build_way" out.txt >stdout) || fail "$build_way exited with $?"
      cmp "$prefix/program/two_sequences.txt" "$run/out.txt" >&2 \
        || fail "$build_way wrote another file than the program"
      grep ' | ' "$run/stdout" | cmp "$prefix/program/factors" - >&2 \
        || fail "$build_way printed other factors than the program"
    done
    ;;
  *) fail "unknown part $part" ;;
esac
echo "ok: $part"
