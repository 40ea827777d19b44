#!/usr/bin/env bash
# quorlex under BOINC, end to end on one machine: a BOINC project on
# 127.0.0.1 with its own database and web server, a client with its own
# data folder, and the work units of one sieve from the master file to the
# merged result. Run as root on a Debian machine:
#
#   bash dist/boinc/e2e/run.sh
#
# It installs what it needs (apt-get), builds the BOINC server from
# QX_BOINC_SRC (default: ../shared/boinc/boinc-src.tar.xz beside the work
# tree) once into QX_E2E_CACHE (default /var/cache/quorlex-boinc), builds
# quorlex twice from this work tree (the BOINC application, statically
# linked with that tree's API, and the plain program for the validator and
# the merge), and then:
#   - makes the project in QX_E2E_WORK (default /tmp/qx-e2e, made anew) with
#     the app quorlex, the templates and the scripts of dist/boinc/;
#   - stages a master sieve and makes 4 work units of 2 results each;
#   - attaches a client, suspends and resumes a running task, stops and
#     restarts the client while a task runs, alters one result's factors;
#   - waits until every unit has a canonical result, merges them and
#     compares the merged sieve with an uninterrupted run.
# Every service it starts listens on 127.0.0.1 only and is stopped at the
# end. It prints one line per check and "N passed, N failed"; the status is
# 0 when every check passed.
set -uo pipefail
# Debian's python and php (with MySQLdb and mysqli) before any other on PATH
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

here=$(cd "$(dirname "$0")" && pwd)
dist=$(dirname "$here")
repo=$(cd "$dist/../.." && pwd)
src=${QX_BOINC_SRC:-$repo/../shared/boinc/boinc-src.tar.xz}
cache=${QX_E2E_CACHE:-/var/cache/quorlex-boinc}
work=${QX_E2E_WORK:-/tmp/qx-e2e}
http_port=${QX_E2E_HTTP_PORT:-8024}
db_port=${QX_E2E_DB_PORT:-3306}
rpc_port=${QX_E2E_RPC_PORT:-31426}
jobs=${QX_E2E_JOBS:-6}
project=qxtest
url=http://127.0.0.1:$http_port/$project/
db_user=qxboinc db_pass=qxboinc-e2e

t0=$(date +%s)
passed=0 failed=0
say() { echo "[$(( $(date +%s) - t0 ))s] $*"; }
check() {  # check NAME COMMAND...: one line per check
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "PASS: $name"; else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
die() {
  echo "FAIL: $*"
  failed=$((failed + 1))
  exit 1
}
timing() { echo "TIME: $1 $(( $(date +%s) - $2 ))s"; }

[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 2; }
[ -f "$src" ] || { echo "BOINC source $src not found (QX_BOINC_SRC)" >&2; exit 2; }

# --------------------------------------------------------------------------
# Stop what was started, by process id, whatever the way out.
client_pid='' mysqld_pid=''
stop_all() {
  set +e
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    rpc --quit >/dev/null 2>&1
    for _ in $(seq 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$client_pid" 2>/dev/null
  fi
  [ -x "$work/project/bin/stop" ] && (cd "$work/project" && bin/stop) >/dev/null 2>&1
  [ -f "$work/apache/httpd.pid" ] && apache2 -f "$work/apache/httpd.conf" -k stop >/dev/null 2>&1
  if [ -n "$mysqld_pid" ] && kill -0 "$mysqld_pid" 2>/dev/null; then
    kill "$mysqld_pid"
    for _ in $(seq 100); do kill -0 "$mysqld_pid" 2>/dev/null || break; sleep 0.2; done
  fi
  for _ in $(seq 50); do [ -f "$work/apache/httpd.pid" ] || break; sleep 0.2; done
  echo "$passed passed, $failed failed"
  say "stopped everything it started"
}
trap 'stop_all' EXIT
trap 'echo "FAIL: interrupted"; failed=$((failed + 1)); exit 130' INT TERM

# --------------------------------------------------------------------------
say "1. packages"
packages=(mariadb-server mariadb-client apache2 libapache2-mod-php php-cli php-mysql php-xml php-mbstring
  boinc-client libboinc-app-dev autoconf automake libtool m4 make g++ cmake pkg-config libmariadb-dev-compat
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libzip-dev python3-mysqldb python-is-python3 xz-utils
  curl iproute2 procps)
missing=()
for p in "${packages[@]}"; do dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update >/dev/null
  # the packages' own services are started by this script, not by the install
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >"$work.apt.log" 2>&1
  status=$?
  rm -f /usr/sbin/policy-rc.d
  [ $status -eq 0 ] || die "apt-get install ${missing[*]} (see $work.apt.log)"
fi

# --------------------------------------------------------------------------
say "2. the BOINC server, built once per source"
key=$(sha256sum "$src" | cut -c1-16)
server=$cache/boinc-$key
t=$(date +%s)
if [ ! -f "$server/.built" ]; then
  rm -rf "$server" && mkdir -p "$server" || die "cannot make $server"
  tar -xJf "$src" -C "$server" --strip-components=1 || die "unpacking $src"
  (
    cd "$server" && ./_autosetup && ./configure --disable-client --disable-manager --enable-server &&
      # a parallel make of this tree is racy: a second, serial one finishes it
      { make -j"$jobs" || make; }
  ) >"$server.build.log" 2>&1 || die "building the BOINC server (see $server.build.log)"
  touch "$server/.built"
  timing "server-build" "$t"
else
  say "   reusing $server"
fi
check "the server's tools, daemons and API archives are built" test -x "$server/tools/create_work" \
  -a -x "$server/sched/script_validator" -a -x "$server/sched/script_assimilator" \
  -a -f "$server/api/libboinc_api.a" -a -f "$server/lib/libboinc.a"

# --------------------------------------------------------------------------
say "3. quorlex: the BOINC application (static API of the server's tree) and the plain program"
t=$(date +%s)
app_build=$repo/build-e2e-boinc host_build=$repo/build-e2e
cmake -S "$repo" -B "$app_build" -DCMAKE_BUILD_TYPE=Release -DQX_BOINC=ON -DQX_BENCH=OFF \
  -DQX_BOINC_API="$server/api/libboinc_api.a" -DQX_BOINC_LIB="$server/lib/libboinc.a" >/dev/null &&
  cmake --build "$app_build" -j4 --target quorlex >"$work.app-build.log" 2>&1 ||
  die "the BOINC build of quorlex (see $work.app-build.log)"
cmake -S "$repo" -B "$host_build" -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=OFF >/dev/null &&
  cmake --build "$host_build" -j4 --target quorlex >"$work.host-build.log" 2>&1 ||
  die "the build of quorlex (see $work.host-build.log)"
timing "quorlex-builds" "$t"
check "the application compiles against the headers of its archives' tree" \
  grep -q "QX_BOINC_INCLUDE:STRING=$server/api;$server/lib;$server\$" "$app_build/CMakeCache.txt"
check "the application needs no BOINC shared library" bash -c "! ldd '$app_build/quorlex' | grep -q boinc"

# --------------------------------------------------------------------------
say "4. services on 127.0.0.1: MariaDB and Apache"
t_project=$(date +%s)
rm -rf "$work" && mkdir -p "$work"/{db,apache,client} && chmod 755 "$work" || die "cannot make $work"
chown mysql:mysql "$work/db"
mariadb-install-db --user=mysql --datadir="$work/db/data" --auth-root-authentication-method=normal \
  >"$work/db/install.log" 2>&1 || die "mariadb-install-db (see $work/db/install.log)"
mkdir -p /run/mysqld && chown mysql:mysql /run/mysqld
sock=$work/db/mysqld.sock
mariadbd --no-defaults --user=mysql --datadir="$work/db/data" --bind-address=127.0.0.1 --port="$db_port" \
  --socket="$sock" --pid-file="$work/db/mysqld.pid" --skip-name-resolve --log-error="$work/db/error.log" \
  >"$work/db/stdout.log" 2>&1 &
mysqld_pid=$!
sql() { mariadb --no-defaults --socket="$sock" -u root "$@"; }
for _ in $(seq 100); do sql -e 'select 1' >/dev/null 2>&1 && break; sleep 0.2; done
sql -e "create user '$db_user'@'127.0.0.1' identified by '$db_pass';
        grant all on *.* to '$db_user'@'127.0.0.1' with grant option;" || die "MariaDB did not start (see $work/db/error.log)"

# --------------------------------------------------------------------------
say "5. the project"
export USER=root
(
  cd "$server/tools" &&
    ./make_project --no_query --delete_prev_inst --drop_db_first --srcdir "$server" \
      --project_root "$work/project" --url_base "http://127.0.0.1:$http_port/" \
      --db_host 127.0.0.1:"$db_port" --db_user "$db_user" --db_passwd "$db_pass" "$project" "quorlex test"
) >"$work/make_project.log" 2>&1 || die "make_project (see $work/make_project.log)"
P=$work/project
# make_project cuts the URL's host at its first dot; the daemons run only
# where <host> is this machine's name
sed -i "s|<host>.*</host>|<host>$(hostname)</host>|" "$P/config.xml"
# what the web server's scheduler, upload handler and PHP write to: group
# www-data (the scheduler logs in log_HOST, which bin/start would make root's)
mkdir -p "$P/log_$(hostname)" "$P/tmp_$(hostname)"
for d in html/inc html/cache html/languages upload "log_$(hostname)" "tmp_$(hostname)"; do
  chgrp -R www-data "$P/$d" && chmod -R g+w "$P/$d" && find "$P/$d" -type d -exec chmod g+s {} + || die "group www-data for $d"
done

cat >"$work/apache/httpd.conf" <<EOF
ServerRoot /etc/apache2
ServerName 127.0.0.1
Listen 127.0.0.1:$http_port
PidFile $work/apache/httpd.pid
ErrorLog $work/apache/error.log
User www-data
Group www-data
LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authz_host_module /usr/lib/apache2/modules/mod_authz_host.so
LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so
LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
LoadModule cgid_module /usr/lib/apache2/modules/mod_cgid.so
LoadModule php_module /usr/lib/apache2/modules/libphp8.2.so
TypesConfig /etc/mime.types
DirectoryIndex index.php index.html
ScriptSock $work/apache/cgid.sock
<FilesMatch "\.php\$">
  SetHandler application/x-httpd-php
</FilesMatch>
Include $P/$project.httpd.conf
EOF
apache2 -f "$work/apache/httpd.conf" -k start || die "Apache did not start (see $work/apache/error.log)"
for _ in $(seq 50); do curl -sf -o /dev/null "$url" && break; sleep 0.2; done
check "the project's web site answers on 127.0.0.1" curl -sf -o /dev/null "$url"
check "no service listens beyond 127.0.0.1" bash -c "! ss -ltnH | awk '{print \$4}' | grep -E ':($http_port|$db_port)\$' | grep -vq '^127\.0\.0\.1:'"

# --------------------------------------------------------------------------
say "6. the app quorlex: version, templates, validator, assimilator"
app_version=1.00 platform=x86_64-pc-linux-gnu
python3 - "$P/project.xml" <<'PY' || die "adding the app to project.xml"
import sys
p = sys.argv[1]
s = open(p).read()
s = s.replace("</boinc>", "    <app>\n        <name>quorlex</name>\n        <user_friendly_name>quorlex</user_friendly_name>\n    </app>\n</boinc>")
open(p, "w").write(s)
PY
(cd "$P" && bin/xadd) >"$work/xadd.log" 2>&1 || die "bin/xadd (see $work/xadd.log)"
vdir=$P/apps/quorlex/$app_version/$platform
mkdir -p "$vdir" && cp "$app_build/quorlex" "$vdir/quorlex_${app_version}_$platform" || die "app version files"
(cd "$P" && bin/update_versions --noconfirm) >"$work/update_versions.log" 2>&1 ||
  die "bin/update_versions (see $work/update_versions.log)"
check "the app version is in the database" test "$(sql -N qxtest -e "select count(*) from app_version av join app a on av.appid=a.id where a.name='quorlex'")" = 1
# the templates start at their root element: the server reads them from the first character
cp "$dist/quorlex_in.xml" "$dist/quorlex_out.xml" "$P/templates/" && cp "$dist"/qx_{check,canon,compare,assimilate,merge} "$P/bin/" &&
  mkdir -p "$P/qx/results" && cp "$host_build/quorlex" "$P/qx/quorlex" || die "copying the templates and scripts"
python3 - "$P/config.xml" <<'PY' || die "adding the daemons to config.xml"
import sys
p = sys.argv[1]
s = open(p).read()
# the validator waits (disabled) until one result has been altered
d = ("        <daemon>\n            <cmd>script_validator -d 3 --app quorlex --init_script qx_check --compare_script qx_compare</cmd>\n            <disabled>1</disabled>\n        </daemon>\n"
     "        <daemon>\n            <cmd>script_assimilator -d 3 --app quorlex --script qx_assimilate</cmd>\n        </daemon>\n")
s = s.replace("    </daemons>", d + "    </daemons>", 1)
open(p, "w").write(s)
PY
timing "project-created" "$t_project"

# --------------------------------------------------------------------------
say "7. the client, with its own data folder"
C=$work/client
echo "qx-e2e-rpc" > "$C/gui_rpc_auth.cfg" && chmod 600 "$C/gui_rpc_auth.cfg"
# 4 tasks at once, results reported at once, a checkpoint every 2 seconds
cat >"$C/cc_config.xml" <<EOF
<cc_config><options>
  <ncpus>4</ncpus>
  <report_results_immediately>1</report_results_immediately>
  <skip_cpu_benchmarks>1</skip_cpu_benchmarks>
  <allow_remote_gui_rpc>0</allow_remote_gui_rpc>
</options></cc_config>
EOF
cat >"$C/global_prefs_override.xml" <<EOF
<global_preferences>
  <disk_interval>2</disk_interval>
  <run_if_user_active>1</run_if_user_active>
  <run_on_batteries>1</run_on_batteries>
  <suspend_if_no_recent_input>0</suspend_if_no_recent_input>
  <work_buf_min_days>0.2</work_buf_min_days>
  <work_buf_additional_days>0.2</work_buf_additional_days>
  <max_ncpus_pct>100</max_ncpus_pct>
  <cpu_usage_limit>100</cpu_usage_limit>
  <leave_apps_in_memory>0</leave_apps_in_memory>
  <suspend_cpu_usage>0</suspend_cpu_usage>
</global_preferences>
EOF
rpc() { boinccmd --host "127.0.0.1:$rpc_port" --passwd qx-e2e-rpc "$@"; }
start_client() {
  (cd "$C" && exec boinc --dir "$C" --gui_rpc_port "$rpc_port" --allow_multiple_clients) >>"$C/client.log" 2>&1 &
  client_pid=$!
  for _ in $(seq 100); do rpc --get_state >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
start_client || die "the client did not answer (see $C/client.log)"
for _ in $(seq 50); do grep -q '<p_fpops>' "$C/client_state.xml" 2>/dev/null && break; sleep 0.2; done
p_fpops=$(sed -n 's|.*<p_fpops>\(.*\)</p_fpops>.*|\1|p' "$C/client_state.xml" | head -n 1)
check "the client runs, with its speed known (p_fpops $p_fpops)" test -n "$p_fpops"

# --------------------------------------------------------------------------
say "8. the master sieve and 4 work units over prime ranges, quorum 2"
Q=$P/qx
P0=1000000 width=1500000000 units=4
P_end=$((width * units))
(cd "$Q" && ./quorlex -q -n 1 -N 20000 -P $P0 -o master.out '1396*5^n-1') || die "the master sieve"
# the validator's master of the units qx_1396_5_A_B
cp "$Q/master.out" "$Q/1396_5.out" || die "the validator's master"
# rsc_fpops_est from a timed range: one thread on a tenth of a unit, times 10
mkdir -p "$work/timing"
t=$(date +%s%N)
(cd "$work/timing" && "$Q/quorlex" -q -t 1 -C -f -m 0 -p $((width * 2)) -P $((width * 2 + width / 10)) "$Q/master.out") 2>/dev/null ||
  die "the timed range"
ms=$(( ($(date +%s%N) - t) / 100000 ))
fpops=$(python3 -c "print('%.0f' % ($ms / 1000 * $p_fpops))")
say "   a unit takes about $((ms / 1000)) s: rsc_fpops_est $fpops, rsc_fpops_bound 100 times that"
sed -i -e "s|<rsc_fpops_est>.*</rsc_fpops_est>|<rsc_fpops_est>$fpops</rsc_fpops_est>|" \
  -e "s|<rsc_fpops_bound>.*</rsc_fpops_bound>|<rsc_fpops_bound>${fpops}00</rsc_fpops_bound>|" "$P/templates/quorlex_in.xml"
master=qx_1396_5_$P0.out
cp "$Q/master.out" "$work/$master" && (cd "$P" && bin/stage_file_native --copy "$work/$master") >"$work/stage.log" 2>&1 ||
  die "staging the master (see $work/stage.log)"
staged=$(cd "$P" && bin/dir_hier_path "$master" | sed 's/.* //')
check "the staged master is in the download area, the copy for the merge kept" \
  cmp -s "$work/$master" "$staged"
wus=()
for i in $(seq 0 $((units - 1))); do
  A=$((i * width)) B=$(((i + 1) * width))
  [ $A -lt $P0 ] && A=$P0
  wu=qx_1396_5_${A}_$B
  (cd "$P" && bin/create_work --appname quorlex --wu_name "$wu" \
    --wu_template templates/quorlex_in.xml --result_template templates/quorlex_out.xml \
    --command_line "-q -s 0 -C -f -m 0 -p $A -P $B master.out" "$master") >>"$work/create_work.log" 2>&1 ||
    die "create_work $wu (see $work/create_work.log)"
  wus+=("$wu")
done
(cd "$P" && bin/start) >"$work/start.log" 2>&1 || die "bin/start (see $work/start.log)"
daemons_run() {
  local d
  for d in feeder transitioner script_assimilator "$@"; do
    kill -0 "$(cat "$P"/pid_*/$d.pid 2>/dev/null)" 2>/dev/null || return 1
  done
}
for _ in $(seq 50); do [ "$(sql -N qxtest -e "select count(*) from result")" = 8 ] && break; sleep 0.2; done
check "the daemons run (feeder, transitioner, assimilator; the validator waits)" daemons_run
check "4 work units of 2 results each" test "$(sql -N qxtest -e "select count(*) from result")" = 8

# --------------------------------------------------------------------------
say "9. the client fetches and runs the units: suspended, resumed, stopped and restarted"
t_attach=$(date +%s)
out=$(rpc --create_account "$url" volunteer@example.com qx-e2e-volunteer qxvolunteer 2>&1)
key=$(sed -n 's/.*account key: *//p' <<<"$out")
[ -n "$key" ] || die "no account: $out"
rpc --project_attach "$url" "$key" || die "attaching the client"
# tasks: one line per task, "name state active_task_state fraction_done"
tasks() {
  rpc --get_tasks 2>/dev/null | awk '
    / name: / && !/WU name/ { if (n != "") print n, st, at, fd; n = $2; st = "-"; at = "-"; fd = 0 }
    /^ *state: / { st = $2 } /active_task_state: / { at = $2 } /fraction done: / { fd = $3 }
    END { if (n != "") print n, st, at, fd }'
}
running() { tasks | awk -v min="${1:-0}" '$3 == "EXECUTING" && $4 > min { print $1; exit }'; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local limit=$1; shift
  for _ in $(seq $((limit * 2))); do "$@" && return 0; sleep 0.5; done
  return 1
}
one_runs() { [ -n "$(running 0.05)" ]; }
executing() { tasks | grep -q "^$1 .* EXECUTING "; }
not_executing() { ! executing "$1"; }
client_gone() { ! kill -0 "$client_pid" 2>/dev/null && ! pgrep -f "quorlex_${app_version}_$platform" >/dev/null; }
wait_for 180 one_runs || die "no task runs"
timing "first-task-running" "$t_attach"
task=$(running 0.05)
pid=$(pgrep -f "quorlex_${app_version}_$platform" | head -n 1)
threads=$(awk '/^Threads:/ { print $2 }' /proc/"$pid"/status 2>/dev/null)
# one sieving thread, beside the main thread and the API's timer thread
check "a task runs the threads the client gave it, not one per processor ($threads)" test "${threads:-99}" -le 3
rpc --task "$url" "$task" suspend
sleep 4
check "a suspended task stops" not_executing "$task"
rpc --task "$url" "$task" resume
check "a resumed task runs again" wait_for 60 executing "$task"
wait_for 60 one_runs
restarted=$(running 0.05)
sleep 5  # a checkpoint every 2 seconds
rpc --quit
check "the client and its tasks stop" wait_for 30 client_gone
check "the task stopped with the client has its checkpoint" bash -c "ls '$C'/slots/*/checkpoint.txt >/dev/null 2>&1"
start_client || die "the client did not start again"
reported() {  # every result of the first round back and reported
  [ "$(sql -N qxtest -e "select count(*) from result where server_state = 5 and outcome = 1")" = 8 ]
}
for _ in $(seq 120); do reported && break; rpc --project "$url" update >/dev/null 2>&1; sleep 5; done
check "the 8 results came back" reported
timing "first-results-back" "$t_attach"

# --------------------------------------------------------------------------
say "10. one result is altered before validation (a wrong factor line); the validator starts"
victim='' victim_file=''
for r in $(sql -N qxtest -e "select name from result order by id"); do
  f=$(find "$P/upload" -name "${r}_r*_0" | head -n 1)
  [ -s "$f" ] || continue
  line=$(head -n 1 "$f"); p=${line%% |*}; rest=${line#* |}
  for d in 2 4 6 8; do  # another odd prime of the same length, of the unit's range
    q=${p%?}$(( (${p: -1} + d) % 10 ))
    [ "$(factor "$q" | wc -w)" = 2 ] || continue
    printf '%s |%s\n' "$q" "$rest" > "$work/wrong.txt"
    if ! (cd "$work/timing" && "$Q/quorlex" -q -x "$work/wrong.txt" -o /dev/null "$Q/master.out") >/dev/null 2>&1; then
      sed -i "1s/^$p |/$q |/" "$f" && victim=$r victim_file=$f && break 2
    fi
  done
done
[ -n "$victim" ] || die "no result to alter"
say "   $victim: its first line names $q instead of $p"
sed -i 's|<disabled>1</disabled>|<disabled>0</disabled>|' "$P/config.xml"
(cd "$P" && bin/start) >>"$work/start.log" 2>&1
check "the validator runs" wait_for 10 daemons_run script_validator
t_validate=$(date +%s)
validated() { [ "$(sql -N qxtest -e "select count(*) from workunit where canonical_resultid <> 0")" -ge 1 ]; }
all_done() { [ "$(sql -N qxtest -e "select count(*) from workunit where canonical_resultid <> 0 and assimilate_state = 2")" = 4 ]; }
wait_for 60 validated && timing "first-validated-result(from-start)" "$t0"
for _ in $(seq 120); do all_done && break; rpc --project "$url" update >/dev/null 2>&1; sleep 5; done
timing "all-validated" "$t_validate"
check "every unit has a canonical result, assimilated" all_done
check "the altered result is refused" \
  test "$(sql -N qxtest -e "select validate_state from result where name = '$victim'")" = 2
victim_wu=$(sql -N qxtest -e "select workunitid from result where name = '$victim'")
check "its unit is decided by the other result and a third one" \
  test "$(sql -N qxtest -e "select count(*) from result where workunitid = $victim_wu and validate_state = 1")" = 2
check "the validator logs why" grep -q "does not divide" "$P/log_$(hostname)/script_validator.log"

# --------------------------------------------------------------------------
say "11. the results: what the units logged, the merge, and one uninterrupted run"
logs_of() { find "$P/upload" -name "${1}_r*_1"; }
restarted_log=$(logs_of "$restarted")
A_restarted=$(sed -n '1s/.*, \([0-9]*\) <= p <= .*/\1/p' "$restarted_log")
check "the task stopped with the client resumed from its checkpoint" \
  bash -c "[ \$(grep -c ' started: ' '$restarted_log') -ge 2 ] && \
    [ \$(grep ' started: ' '$restarted_log' | tail -n 1 | sed 's/.*, \([0-9]*\) <= p <= .*/\1/') -gt $A_restarted ]"
check "a stop asked by the client is logged as such" \
  grep -q "because the client asked the work unit to stop\.$" "$restarted_log"
check "no result's standard error holds a warning" \
  test "$(sql -N qxtest -e "select count(*) from result where stderr_out like '%WARNING%'")" = 0
check "4 canonical factors files collected" test "$(ls "$Q/results"/qx_*.txt | wc -l)" = 4
mkdir -p "$work/merge" && cd "$work/merge" || die "no folder for the merge"
"$P/bin/qx_merge" "$Q/1396_5.out" $P0 $P_end "$Q/results" master_P.out >merge.out 2>merge.err
merged=$?
check "the merge applies every unit (exit status $merged)" test $merged = 0
check "the merge covers the whole range without a gap" grep -q "^covered $P0 <= p <= $P_end: " merge.out
mkdir -p whole && (cd whole && "$Q/quorlex" -q -P $P_end -o ../whole.out "$Q/master.out") 2>/dev/null
check "the merged sieve is the sieve of one uninterrupted run to $P_end, byte for byte" cmp master_P.out whole.out
timing "whole-run" "$t0"
[ "$failed" -eq 0 ]
