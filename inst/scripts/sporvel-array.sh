#!/usr/bin/env bash
# One Sporvel migration scenario per task of a Slurm job array, with the
# command-line tool only (no R needed on the nodes).
#
#   sbatch --array=1-N [sbatch options] sporvel-array.sh SCENARIO_DIR
#   sporvel-array.sh gather SCENARIO_DIR > summaries.txt
#
# SCENARIO_DIR (on a file system that every node sees) holds the parameter
# files params_1.txt ... params_N.txt and the inputs they name; names inside
# the parameter files are relative to SCENARIO_DIR. Task t runs, in
# SCENARIO_DIR,
#
#   sporvel migrate params_<t>.txt --seed <SPORVEL_SEED_BASE + t>
#
# so every task has a seed of its own, fixed by its number alone: the same
# command run by hand, in any order and on any machine, gives the same files.
# Give every parameter file its own simulName: that is the task's output
# folder (under SCENARIO_DIR), created here when missing.
#
# Outside Slurm, the task number is the second argument:
#   sporvel-array.sh SCENARIO_DIR 3
#
# "gather" writes one table of the summary lines of all tasks' output folders
# (the folders named by the parameter files, in task order), with the header
# once and the task number first; R's Sporvel::sv_gather() reads the same
# folders into a data frame.
#
# Environment: SPORVEL (the tool, default "sporvel" on the PATH),
# SPORVEL_SEED_BASE (default 0).
#
# Exit status: sporvel's: 0 success, 1 failed run, 2 bad arguments, 130 when
# interrupted. Submit with --signal=B:INT@120 to let a task that reaches its
# time limit stop cleanly (between dispersal steps) two minutes before it.
#
# Suggested sbatch options (edit to your cluster; see the "On a cluster"
# article of the R package for sizing):
#SBATCH --job-name=sporvel
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --time=01:00:00
#SBATCH --mem=1G
#SBATCH --signal=B:INT@120
#SBATCH --output=sporvel_%A_%a.log
set -euo pipefail

sporvel=${SPORVEL:-sporvel}

# The simulName of a parameter file: its output folder.
simul_name() {
  local name
  name=$(sed -n 's/^simulName[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' "$1" | tail -n 1)
  echo "${name:-SporvelTest}"
}

gather() {
  local dir=$1 t=1 first=true file
  export LC_ALL=C # replicates' files in one order everywhere
  cd "$dir"
  while [ -f "params_$t.txt" ]; do
    local folder
    folder=$(simul_name "params_$t.txt")
    for file in "$folder"/*_summary.txt; do
      [ -f "$file" ] || { echo "no summary in $dir/$folder (task $t)" >&2; return 1; }
      if $first; then
        printf 'task\t'
        head -n 1 "$file"
        first=false
      fi
      awk -v task="$t" 'NR > 1 { print task "\t" $0 }' "$file"
    done
    t=$((t + 1))
  done
  [ $t -gt 1 ] || { echo "no params_1.txt in $dir" >&2; return 1; }
}

if [ "${1:-}" = gather ]; then
  [ $# -eq 2 ] || { echo "usage: $0 gather SCENARIO_DIR" >&2; exit 2; }
  gather "$2"
  exit
fi

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: sbatch --array=1-N $0 SCENARIO_DIR  |  $0 SCENARIO_DIR TASK  |  $0 gather SCENARIO_DIR" >&2
  exit 2
fi
task=${2:-${SLURM_ARRAY_TASK_ID:-}}
case "$task" in
  '' | *[!0-9]*)
    echo "no task number: run under sbatch --array or give it as the second argument" >&2
    exit 2
    ;;
esac
cd "$1"
params="params_$task.txt"
[ -f "$params" ] || { echo "$PWD/$params: no such parameter file" >&2; exit 2; }
seed=$((${SPORVEL_SEED_BASE:-0} + task))
mkdir -p "$(simul_name "$params")"
echo "task $task: $sporvel migrate $params --seed $seed (in $PWD, on $(hostname))"
# exec: the tool itself receives the scheduler's signals.
exec "$sporvel" migrate "$params" --seed "$seed"
