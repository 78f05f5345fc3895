#!/usr/bin/env bash
# A sweep on a real Slurm cluster of one node, started here: munged, slurmctld and slurmd with a
# generated configuration in a temporary folder, on free ports of 127.0.0.1. Submits a small sweep
# with scripts/optimize-slurm, waits for it (bounded), and checks that its results.csv equals the
# same sweep's made by solvane-optimize on this machine. Stops the daemons it started, by their
# process ids, and nothing else; daemons left by others (even another run of this test) are no
# concern of it.
#   tests/slurm/run-slurm-test.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${1:-${SOLVANE_BUILD_DIR:-$ROOT/build}}"
OPTIMIZER="$BUILD_DIR/solvane-optimize"
LIMIT=300  # seconds the cluster may take for the sweep

fail() { echo "slurm test: $*" >&2; exit 1; }
[ -x "$OPTIMIZER" ] || fail "no $OPTIMIZER: build first"
PATH="$PATH:/usr/sbin:/sbin"
for tool in munged slurmctld slurmd sbatch sinfo squeue scancel; do
  command -v "$tool" >/dev/null || fail "$tool not found: scripts/setup installs slurm-wlm and munge"
done

work="$(mktemp -d /tmp/solvane-slurm.XXXXXX)"
chmod 711 "$work"  # munged wants its socket's folder searchable by all
pids=()
cleanup() {
  local status=$?
  if [ -f "$work/slurm.conf" ]; then SLURM_CONF="$work/slurm.conf" scancel --quiet --user "$(id -un)" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log "$work"/cluster/slurm-*.out; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# A port of 127.0.0.1 nothing listens on.
taken=()
free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 40000 ))
    [[ " ${taken[*]} " == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then taken+=("$port"); echo "$port"; return; fi
  done
}

# munge: a key of our own and a socket in the folder.
head -c 1024 /dev/urandom > "$work/munge.key"
chmod 600 "$work/munge.key"
munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.sock" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed" 2>"$work/munged.out.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/munge.sock" ] && break; sleep 0.1; done
[ -S "$work/munge.sock" ] || fail "munged did not start"

ctld_port="$(free_port)"
node_port="$(free_port)"
node="solvane$$"
mkdir -p "$work/state" "$work/spool"
user="$(id -un)"
cat > "$work/slurm.conf" <<CONF
ClusterName=solvane$$
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$(hostname) CPUs=$(nproc) State=UNKNOWN
PartitionName=solvane Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
slurmctld -D -c -f "$SLURM_CONF" > "$work/slurmctld.out.log" 2>&1 &
pids+=($!)
slurmd -D -N "$node" -f "$SLURM_CONF" > "$work/slurmd.out.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  state="$(sinfo -h -n "$node" -o %T 2>/dev/null || true)"
  [ "$state" = "idle" ] && break
  sleep 0.2
done
[ "$state" = "idle" ] || fail "the node did not come up (state '$state')"

# A small sweep over two synthetic days: the same on this machine and on the cluster.
awk 'BEGIN {
  print "time,open,high,low,close,tick_volume,spread,real_volume"
  price = 2650; seed = 12345
  for (day = 0; day < 2; ++day) for (m = 0; m < 1440; ++m) {
    seed = (seed * 1103515245 + 12345) % 2147483648; step = (seed / 2147483648 - 0.5) * 1.6
    trend = sin((day * 1440 + m) / 180.0) * 0.35
    o = price; c = price + step + trend
    hi = (o > c ? o : c) + 0.3; lo = (o < c ? o : c) - 0.3
    printf "2026-12-%02d %02d:%02d:00,%.2f,%.2f,%.2f,%.2f,%d,20,0\n", 14 + day, m / 60, m % 60, o, hi, lo, c, 100 + m % 50
    price = c
  }
}' > "$work/m1.csv"
echo '{"tp1-rr": [1.5, 3], "expiry": [30, 90], "limit-only": [false, true]}' > "$work/space.json"
sweep=(--m1 "$work/m1.csv" --weights "$ROOT/config/weights_scalp.json" --from 2026-12-15T06:00 --to 2026-12-15T18:00
       --space "$work/space.json" --min-legs 1)
"$OPTIMIZER" "${sweep[@]}" --out "$work/local" --workers 2 2>"$work/local.log" || fail "the local sweep failed"
"$OPTIMIZER" "${sweep[@]}" --out "$work/cluster" --plan-only 2>"$work/plan.log" || fail "the plan failed"
SOLVANE_RUNS_PER_TASK=3 "$ROOT/scripts/optimize-slurm" "$work/cluster" --partition=solvane --time=10 \
  > "$work/submit.log" 2>&1 || fail "optimize-slurm failed: $(cat "$work/submit.log")"
grep -q "8 runs in 3 tasks of up to 3" "$work/submit.log" || fail "unexpected submission: $(cat "$work/submit.log")"
read -r array_job report_job < "$work/cluster/slurm-jobs"

waited=0
while squeue -h -j "$array_job,$report_job" 2>/dev/null | grep -q .; do
  [ "$waited" -ge "$((LIMIT * 5))" ] && fail "the cluster did not finish the sweep in $LIMIT s"
  sleep 0.2
  waited=$((waited + 1))
done
# The node idle again: its job steps have ended before the daemons are stopped.
for _ in $(seq 150); do
  [ "$(sinfo -h -n "$node" -o %T 2>/dev/null || true)" = "idle" ] && break
  sleep 0.2
done
[ -f "$work/cluster/report.html" ] || fail "the report job wrote no report.html"
cmp "$work/local/results.csv" "$work/cluster/results.csv" || fail "results.csv differs between this machine and the cluster"
cmp <(sed '/"weights_file"\|"command"/d' "$work/local/best.json" | sed "s#$work/local#DIR#g") \
    <(sed '/"weights_file"\|"command"/d' "$work/cluster/best.json" | sed "s#$work/cluster#DIR#g") \
  || fail "best.json differs between this machine and the cluster"
echo "slurm test: 8 runs on a one-node cluster (jobs $array_job, $report_job) equal the local sweep"
