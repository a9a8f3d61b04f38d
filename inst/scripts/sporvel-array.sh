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
#   sporvel migrate params_<t>.txt --seed <SPORVEL_SEED_BASE + t> --overwrite
#
# so every task has a seed of its own, fixed by its number alone: the same
# command run by hand, in any order and on any machine, gives the same files.
# --overwrite: a task run again replaces its earlier outputs as a whole, so a
# re-run stopped part way (or with fewer replicates) cannot be gathered as
# complete alongside the summaries of the run before it.
# Give every parameter file its own simulName: that is the task's output
# folder (under SCENARIO_DIR), created here when missing.
#
# Outside Slurm, the task number (decimal) is the second argument:
#   sporvel-array.sh SCENARIO_DIR 3
#
# "gather" writes one table of the summary lines of all tasks' output folders
# (the folders named by the parameter files, in task order: every
# params_<t>.txt present, gaps and all), with the header
# once and the task number first; R's Sporvel::sv_gather() reads the same
# folders into a data frame. It names on standard error every replicate that
# has no summary (and then exits 1, the table holding the others) and every
# summary of a replicate beyond the task's replicateNb, left by an earlier run
# (left out).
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

# The last value of a keyword in a parameter file (empty when it has none).
param_value() {
  sed -n "s/^$2[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p" "$1" | tail -n 1
}

# The simulName of a parameter file: its output folder.
simul_name() {
  local name
  name=$(param_value "$1" simulName)
  echo "${name:-SporvelTest}"
}

# The summary names of a task's replicates, in order, as the tool names them:
# the folder's name alone for a single replicate, else with the number after it.
replicate_names() {
  local folder=$1 n=$2 k
  if [ "$n" -eq 1 ]; then echo "$folder"; else for ((k = 1; k <= n; k++)); do echo "$folder$k"; done; fi
}

# The task numbers of the parameter files in the working directory, in
# numeric order, whatever gaps there are between them (a task's file is
# params_<t>.txt with t in decimal; leading zeros name the same task).
task_numbers() {
  local file t
  for file in params_*.txt; do
    t=${file#params_}
    t=${t%.txt}
    case "$t" in '' | *[!0-9]*) continue ;; esac
    echo $((10#$t))
  done | sort -n -u
}

# Prints the table of every task's summaries. A replicate without a summary
# is reported and makes the status 1; a summary of a replicate beyond the
# task's replicateNb (left by an earlier run) is reported and left out.
gather() {
  local dir=$1 t first=true lacking=0 file
  export LC_ALL=C
  cd "$dir"
  local tasks
  tasks=$(task_numbers)
  [ -n "$tasks" ] || { echo "No parameter files params_<task>.txt in $dir." >&2; return 1; }
  for t in $tasks; do
    local folder n name
    if [ ! -f "params_$t.txt" ]; then
      # Only a name with leading zeros: the task runs params_<t>.txt.
      echo "task $t: no params_$t.txt in $dir" >&2
      lacking=1
      continue
    fi
    folder=$(simul_name "params_$t.txt")
    n=$(param_value "params_$t.txt" replicateNb)
    n=$((10#${n:-1}))
    local -A expected=()
    while read -r name; do
      expected[$name]=1
      file="$folder/${name}_summary.txt"
      if [ ! -f "$file" ]; then
        echo "task $t: no summary of replicate $name in $dir/$folder" >&2
        lacking=1
        continue
      fi
      if $first; then
        printf 'task\t'
        head -n 1 "$file"
        first=false
      fi
      awk -v task="$t" 'NR > 1 { print task "\t" $0 }' "$file"
    done < <(replicate_names "$folder" "$n")
    for file in "$folder"/*_summary.txt; do
      [ -f "$file" ] || continue
      name=$(basename "$file" _summary.txt)
      [ -n "${expected[$name]:-}" ] ||
        echo "task $t: $dir/$file is not a replicate of the last run (replicateNb $n): left out" >&2
    done
    unset expected
  done
  return $lacking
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
task=$((10#$task)) # 010 is task 10, not octal 8
cd "$1"
params="params_$task.txt"
[ -f "$params" ] || { echo "$PWD/$params: no such parameter file" >&2; exit 2; }
seed=$((${SPORVEL_SEED_BASE:-0} + task))
mkdir -p "$(simul_name "$params")"
echo "task $task: $sporvel migrate $params --seed $seed --overwrite (in $PWD, on $(hostname))"
# exec: the tool itself receives the scheduler's signals.
exec "$sporvel" migrate "$params" --seed "$seed" --overwrite
