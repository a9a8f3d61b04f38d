#!/usr/bin/env bash
# Starts a private one-node Slurm cluster on this host, runs a command against
# it, and stops the cluster again:
#
#   tools/slurm-cluster.sh [--check] COMMAND [ARGS...]
#
# Everything lives in a fresh folder of its own (configuration, munge key and
# socket, spool and state folders, logs), so no system-wide Slurm or munge
# setup is read or changed. This host is both the controller and the one
# compute node, without cgroups (processes are tracked by the Linux process
# list) and without accounting; memory is a consumable resource and a job
# step that grows past its memory request is killed by the resource-usage
# sampler, as cgroups would on a production cluster.
#
# COMMAND runs with SLURM_CONF pointing at the cluster, SPORVEL_SLURM=1 (the
# tests' signal that a live cluster is up), SPORVEL_SLURM_CPUS (job slots of
# the node) and SPORVEL_SLURM_DIR (the cluster's folder, which also serves as
# the shared file system). The script's exit status is COMMAND's.
#
# With --check it only tells whether a cluster can be started here (exit 0)
# or why not (exit 1, reason on standard output), starting nothing.
#
# Environment: SPORVEL_SLURM_CPUS (default 4), SPORVEL_SLURM_MEMORY (MB the
# node offers, default 4096), SPORVEL_SLURM_START_TIMEOUT (seconds to wait
# for the node, default 60), SPORVEL_SLURM_TIMEOUT (seconds COMMAND may run,
# default 1200), SPORVEL_SLURM_KEEP=1 keeps the folder for inspection.
set -euo pipefail

check_only=false
if [ "${1:-}" = "--check" ]; then
  check_only=true
  shift
fi

# Why a cluster cannot start here, or nothing.
cannot_start() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root (slurmd must run as root to start jobs)"
    return
  fi
  local tool
  for tool in munged mungekey slurmctld slurmd sbatch sinfo scontrol squeue; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool not found (Debian packages slurm-wlm and munge)"
      return
    fi
  done
}

reason=$(cannot_start)
if $check_only; then
  if [ -n "$reason" ]; then
    echo "$reason"
    exit 1
  fi
  exit 0
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--check] COMMAND [ARGS...]" >&2
  exit 2
fi
if [ -n "$reason" ]; then
  echo "slurm-cluster: cannot start a cluster: $reason" >&2
  exit 1
fi

cpus=${SPORVEL_SLURM_CPUS:-4}
memory=${SPORVEL_SLURM_MEMORY:-4096}
start_timeout=${SPORVEL_SLURM_START_TIMEOUT:-60}
run_timeout=${SPORVEL_SLURM_TIMEOUT:-1200}
# The node's name is the host's; its address is the loopback, so the cluster
# needs no name resolution and no network.
node=$(hostname -s)

dir=$(mktemp -d "${TMPDIR:-/tmp}/sporvel-slurm-XXXXXX")
chmod 0755 "$dir"
mkdir -p "$dir/munge" "$dir/spool" "$dir/state" "$dir/log" "$dir/shared"
chmod 0700 "$dir/munge"

pids=()
command_pid=
stop_cluster() {
  local status=$?
  trap - EXIT INT TERM
  local pid waited=0
  if [ -n "$command_pid" ]; then
    kill -TERM "$command_pid" 2>/dev/null || true
    while kill -0 "$command_pid" 2>/dev/null && [ $waited -lt 100 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -KILL "$command_pid" 2>/dev/null || true
  fi
  # Jobs still queued or running would keep their processes alive: cancel
  # them and give the node a few seconds to end them.
  if [ -f "$dir/slurm.conf" ] && [ ${#pids[@]} -gt 0 ]; then
    export SLURM_CONF="$dir/slurm.conf"
    timeout 10 scancel --full --quiet --user="$(id -un)" >/dev/null 2>&1 || true
    waited=0
    while [ -n "$(timeout 5 squeue -h -o %i 2>/dev/null)" ] && [ $waited -lt 20 ]; do
      sleep 0.5
      waited=$((waited + 1))
    done
  fi
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  waited=0
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 100 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "${SPORVEL_SLURM_KEEP:-0}" = 1 ]; then
    echo "slurm-cluster: kept $dir" >&2
  else
    rm -rf "$dir"
  fi
  exit $status
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "slurm-cluster: $*" >&2
  local log
  for log in "$dir"/log/*.log; do
    [ -s "$log" ] || continue
    echo "--- $(basename "$log") (last lines)" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

# Two free TCP ports for the controller and the node daemon, so that the
# cluster never meets another one on this host.
port_free() { ! ss -Htln "sport = :$1" 2>/dev/null | grep -q .; }
free_port() {
  local port tries=0
  while [ $tries -lt 200 ]; do
    port=$((20000 + RANDOM % 20000))
    if port_free "$port" && [ "$port" != "${1:-}" ]; then
      echo "$port"
      return
    fi
    tries=$((tries + 1))
  done
  fail "no free TCP port found"
}
ctld_port=$(free_port)
slurmd_port=$(free_port "$ctld_port")

socket="$dir/munge/munge.socket"
mungekey --create --keyfile="$dir/munge/munge.key" >/dev/null 2>&1 ||
  fail "mungekey could not create a key"
chmod 0400 "$dir/munge/munge.key"

cat >"$dir/slurm.conf" <<EOF
ClusterName=sporvel
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=task=1
JobAcctGatherParams=OverMemoryKill
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=600
KillWait=5
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=60
DefMemPerCPU=256
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$node CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=$node Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
EOF
: >"$dir/cgroup.conf"

export SLURM_CONF="$dir/slurm.conf"
unset SLURM_JOB_ID SLURM_JOBID SLURM_ARRAY_JOB_ID SLURM_ARRAY_TASK_ID

munged --foreground --force --key-file="$dir/munge/munge.key" --socket="$socket" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
  --seed-file="$dir/munge/munged.seed" >>"$dir/log/munged.log" 2>&1 &
pids+=($!)
waited=0
until [ -S "$socket" ]; do
  kill -0 "${pids[0]}" 2>/dev/null || fail "munged stopped"
  [ $waited -lt $((start_timeout * 10)) ] || fail "munged did not open its socket"
  sleep 0.1
  waited=$((waited + 1))
done

slurmctld -D -i -f "$SLURM_CONF" >>"$dir/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$node" >>"$dir/log/slurmd.out" 2>&1 &
pids+=($!)

# The node is ready when the controller reports it idle.
waited=0
while :; do
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "a daemon stopped early"; done
  state=$(timeout 5 sinfo -h -n "$node" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  [ $waited -lt "$start_timeout" ] || fail "node not idle after $start_timeout s (state: ${state:-none})"
  sleep 1
  waited=$((waited + 1))
done
echo "slurm-cluster: node $node idle with $cpus CPUs after ${waited} s (folder $dir)"

export SPORVEL_SLURM=1 SPORVEL_SLURM_CPUS="$cpus" SPORVEL_SLURM_DIR="$dir/shared"
# In the background, so that a signal to this script is handled at once and
# the command (which timeout puts in a process group of its own) is stopped
# with the cluster.
timeout --kill-after=10 "$run_timeout" "$@" &
command_pid=$!
set +e
wait "$command_pid"
status=$?
set -e
command_pid=
[ $status -ne 124 ] || echo "slurm-cluster: the command ran longer than $run_timeout s" >&2
exit $status
