#!/usr/bin/env bash
# The BOINC project's validator and merge scripts (dist/boinc/qx_check,
# qx_merge) on the results of work units run here without BOINC:
#   boinc_scripts_test.sh BUILD_DIR SOURCE_DIR
# A small master sieve, three units run over sub-ranges of it, their results
# named as the server uploads them; a table of tampered results, each
# refused with its reason, the honest ones accepted; the merge over a gap,
# over no unit at P0 and over the whole tiling (byte for byte the sieve of
# one uninterrupted run).
set -u
build=$(realpath "$1") src=$(realpath "$2")
command -v factor >/dev/null || { echo "no factor (coreutils)"; exit 77; }
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir -p proj/bin proj/qx/results up
for s in qx_check qx_merge qx_canon qx_assimilate; do cp "$src/dist/boinc/$s" proj/bin/; done
ln -s "$build/quorlex" proj/qx/quorlex
qx=$build/quorlex
failed=0
ok() { echo "PASS: $1"; }
bad() { echo "FAIL: $1"; failed=$((failed + 1)); }

"$qx" -q -n 1 -N 20000 -P 100000 -o proj/qx/1396_5.out '1396*5^n-1' 2>/dev/null || { echo "no master"; exit 1; }
units=(qx_1396_5_100000_300000 qx_1396_5_300000_600000 qx_1396_5_600000_1000000)
for u in "${units[@]}"; do
  a=${u%_*}; a=${a##*_}; b=${u##*_}
  mkdir -p "run_$u" && (cd "run_$u" && "$qx" -q -s 0 -C -f -m 0 -p "$a" -P "$b" ../proj/qx/1396_5.out 2>/dev/null) ||
    { echo "unit $u did not run"; exit 1; }
  cp "run_$u/qxfactors.txt" "up/${u}_0_r11_0" && cp "run_$u/quorlex.log" "up/${u}_0_r11_1"
  [ -s "up/${u}_0_r11_0" ] || { echo "unit $u found no factor"; exit 1; }
done
U1=${units[0]} U2=${units[1]}
up=$scratch/up
f1=$up/${U1}_0_r11_0 l1=$up/${U1}_0_r11_1 f2=$up/${U2}_0_r11_0 l2=$up/${U2}_0_r11_1

# The honest results, and a unit that found nothing (what the quorum decides).
for u in "${units[@]}"; do
  if out=$(proj/bin/qx_check "up/${u}_0_r11_0" "up/${u}_0_r11_1" 2>&1); then ok "the result of $u is valid"
  else bad "the result of $u is valid: $out"; fi
done
: > "up/${U1}_1_r12_0"; cp "$l1" "up/${U1}_1_r12_1"
if proj/bin/qx_check "up/${U1}_1_r12_0" "up/${U1}_1_r12_1" 2>/dev/null; then ok "an empty factors file alone is valid"
else bad "an empty factors file alone is valid"; fi

# Tampered results: NAME ~ how the files are made ~ the reason logged.
# Each case makes t/F (factors) and t/L (log) of result $U1_0_r99.
p1=$(head -n 1 "$f1" | sed 's/ .*//') t1=$(head -n 1 "$f1" | sed 's/.* | //')
# a prime of unit 1's range dividing a term the master no longer holds
gone=$(cd run_gone 2>/dev/null || { mkdir run_gone && cd run_gone; } &&
  "$qx" -q -C -f -m 0 -n 1 -N 20000 -p 100000 -P 300000 '1396*5^n-1' 2>/dev/null &&
  grep -v -x -F -f "$f1" qxfactors.txt | head -n 1)
[ -n "$gone" ] || { echo "no factor of a removed term"; exit 1; }
# a prime of the range dividing a term of another sequence
other=$(mkdir run_other && cd run_other &&
  "$qx" -q -C -f -m 0 -n 1 -N 20000 -p 100000 -P 300000 '1398*5^n-1' 2>/dev/null && head -n 1 qxfactors.txt)
[ -n "$other" ] || { echo "no factor of another sequence"; exit 1; }
stamp='Mon Jan  4 10:00:00 2027'
cases=(
  "another unit's factors~cp $f2 F; cp $l1 L~is outside the range 100000 <= p <= 300000"
  "another unit's log~cp $f1 F; cp $l2 L~starts at 300000 <= p <= 600000, not the range"
  "a log of another result~cp $f1 F; cp $l1 L; mv L $up/${U1}_0_r98_1; ln -s $up/${U1}_0_r98_1 L~is not the log of result"
  "a factor above the range~cp $f1 F; head -n 1 $f2 >> F; cp $l1 L~factor $(head -n 1 "$f2" | sed 's/ .*//') is outside the range"
  "a composite factor~echo '1106993 | 1396*5^18689-1' | sed 's/^1106993/426103151104759/' > F; printf '%s\n' '$stamp quorlex started: 161 <= n <= 19985, 1000000 <= p <= 500000000000000' '$stamp quorlex stopped: at p=500000000000000 because --pmax was reached.' > L; UNIT=qx_1396_5_1000000_500000000000000~factor 426103151104759 is not a prime"
  "a term outside the sieve~cp $f1 F; echo '$other' >> F; cp $l1 L~name a term outside the sieve"
  "a term no longer in the sieve~cp $f1 F; echo '$gone' >> F; cp $l1 L~term(s) not in the sieve"
  "a wrong factor~cp $f1 F; echo '100003 | $t1' >> F; cp $l1 L~quorlex -x refused a line"
  "a line of another form~cp $f1 F; echo '$p1 divides $t1' >> F; cp $l1 L~is not a line \"p | term\""
  "a cut log~cp $f1 F; head -n 1 $l1 > L~does not end at p=300000"
  "a log with no start line~cp $f1 F; tail -n 1 $l1 > L~has no start line"
  "a forged range in the log~cp $f1 F; sed 's/100000 <= p <= 300000/100000 <= p <= 600000/' $l1 > L~starts at 100000 <= p <= 600000"
  "a resume outside the range~cp $f1 F; { head -n 1 $l1; echo '$stamp quorlex stopped: at p=200000 because the client asked the work unit to stop.'; echo '$stamp quorlex started: 161 <= n <= 19985, 50000 <= p <= 300000'; tail -n 1 $l1; } > L~resumes at 50000 <= p <= 300000, outside"
  "a unit name out of the scheme~cp $f1 F; cp $l1 L; UNIT=qx_../1396_5_100000_300000~is not named qx_SIEVE_P0_P1"
  "a line of another kind in the log~cp $f1 F; { head -n 1 $l1; echo 'factors: none'; tail -n 1 $l1; } > L~line 2 is no line of a quorlex log"
)
for c in "${cases[@]}"; do
  IFS='~' read -r name make reason <<<"$c"
  rm -rf t && mkdir t && UNIT='' && (cd t && eval "$make" && echo "UNIT=${UNIT-}" > unit) ||
    { bad "$name: the case was not made"; continue; }
  . t/unit
  mv t/F "t/${U1}_0_r99_0"
  if [ -L t/L ]; then log=$(readlink -f t/L); else mv t/L "t/${U1}_0_r99_1"; log=t/${U1}_0_r99_1; fi
  if [ -n "$UNIT" ]; then
    out=$(proj/bin/qx_check --unit "$UNIT" "t/${U1}_0_r99_0" "$log" 2>&1); status=$?
  else
    out=$(proj/bin/qx_check "t/${U1}_0_r99_0" "$log" 2>&1); status=$?
  fi
  if [ $status != 0 ] && grep -q -F -- "$reason" <<<"$out"; then ok "refused: $name"
  else bad "refused: $name (status $status): $out"; fi
done

# The merge. Units' canonical factors as qx_assimilate writes them.
for u in "${units[@]}"; do
  proj/bin/qx_assimilate 7 "up/${u}_0_r11_0" "up/${u}_0_r11_1" || bad "qx_assimilate $u"
done
res=proj/qx/results
for u in "${units[@]}"; do [ -s "$res/$u.txt" ] || bad "qx_assimilate wrote $res/$u.txt"; done
proj/bin/qx_assimilate --error 3 qx_1396_5_1000000_1400000 8 0 || bad "qx_assimilate --error"
whole() {  # whole P OUT: one uninterrupted run of the master to P
  mkdir -p "w$1" && (cd "w$1" && "$qx" -q -P "$1" -o "../$2" ../proj/qx/1396_5.out 2>/dev/null)
}
merge_at() { proj/bin/qx_merge proj/qx/1396_5.out "$@"; }
merge() { merge_at 100000 "$@"; }
# the whole tiling, a failed unit beyond it
if out=$(merge 1000000 "$res" all.out 2>merge.err) && whole 1000000 whole_1e6.out && cmp -s all.out whole_1e6.out &&
   grep -q "covered 100000 <= p <= 1000000" <<<"$out" && grep -q "failed unit qx_1396_5_1000000_1400000" merge.err
then ok "the merge of the whole tiling is the uninterrupted run"; else bad "the merge of the whole tiling: $out $(cat merge.err)"; fi
# P1 beyond the units: the covered prefix only, the gap and the failed unit
if out=$(merge 1400000 "$res" part.out 2>merge.err) && cmp -s part.out whole_1e6.out &&
   grep -q "gap: no validated unit covers 1000001 <= p <= 1400000" merge.err
then ok "the merge stops at the end of the units"; else bad "the merge stops at the end of the units: $out $(cat merge.err)"; fi
# a gap: unit 2 missing
mkdir gap && cp "$res/${units[0]}.txt" "$res/${units[2]}.txt" gap/
if out=$(merge 1000000 gap gap.out 2>merge.err) && whole 300000 whole_3e5.out && cmp -s gap.out whole_3e5.out &&
   grep -q "covered 100000 <= p <= 300000" <<<"$out" && grep -q "gap: no validated unit covers 300001 <= p < 600000" merge.err &&
   grep -q "left out ${units[2]}" merge.err
then ok "the merge over a gap advances only to the gap"; else bad "the merge over a gap: $out $(cat merge.err)"; fi
# no unit at P0: nothing merged, no file
mkdir none && cp "$res/${units[1]}.txt" none/
if ! merge 1000000 none none.out >/dev/null 2>merge.err && [ ! -e none.out ] && grep -q "nothing merged" merge.err
then ok "nothing merged without a unit at P0"; else bad "nothing merged without a unit at P0: $(cat merge.err)"; fi
# a master below P0 would leave its primes up to P0 unclaimed
if ! merge_at 300000 1000000 "$res" x.out >/dev/null 2>merge.err && [ ! -e x.out ] &&
   grep -q "is at p=100000: the primes from there to P0=300000 are not covered" merge.err
then ok "a master above P0 is refused"; else bad "a master above P0 is refused: $(cat merge.err)"; fi
# units that end above P1 are left out
if out=$(merge 600000 "$res" p6.out 2>merge.err) && whole 600000 whole_6e5.out && cmp -s p6.out whole_6e5.out &&
   grep -q "left out ${units[2]}: it ends above P1=600000" merge.err
then ok "a unit ending above P1 is left out"; else bad "a unit ending above P1 is left out: $out $(cat merge.err)"; fi

echo "$failed failed"
[ $failed = 0 ]
