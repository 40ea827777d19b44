# The two programs of a side-by-side run, for bench/compare.sh and
# bench/same_files.sh: sourced, not a program of its own.
#
# qx_two_builds ROOT REV BUILD JOBS NAME: builds the work tree ROOT as a
# release program in BUILD and the commit REV in a temporary git worktree
# (removed again when the calling script exits), and sets sha (REV's
# commit), work (the temporary folder, for the caller's files too), new_qx
# and old_qx (the two programs).
qx_two_builds() {
  local root=$1 rev=$2 build=$3 jobs=$4 name=$5
  sha=$(git -C "$root" rev-parse --verify "$rev^{commit}")
  work=$(mktemp -d "${TMPDIR:-/tmp}/qx-$name-XXXXXX")
  qx_root=$root
  trap 'git -C "$qx_root" worktree remove --force "$work/rev" >/dev/null 2>&1 || true
        rm -rf "$work"
        git -C "$qx_root" worktree prune >/dev/null 2>&1 || true' EXIT
  echo "building the work tree in $build and ${sha:0:12} in $work/rev ..."
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON -DQX_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j"$jobs" --target quorlex >/dev/null
  git -C "$root" worktree add --detach "$work/rev" "$sha" >/dev/null 2>&1
  cmake -S "$work/rev" -B "$work/rev/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQX_BENCH=OFF >/dev/null
  cmake --build "$work/rev/build" -j"$jobs" --target quorlex >/dev/null
  new_qx=$build/quorlex
  old_qx=$work/rev/build/quorlex
}
