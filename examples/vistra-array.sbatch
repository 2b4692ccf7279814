#!/bin/bash
# vistra over many molecule directories as a Slurm job array: task N runs vistra in the
# directory on line N of a list, writing the run's console output to vistra.log there.
#
#   ls -d mol*/ > dirs.txt
#   sbatch --array=1-$(wc -l < dirs.txt) vistra-array.sbatch dirs.txt [VISTRA OPTIONS...]
#
# Relative directories are taken from where sbatch was called. VISTRA names the program when
# it is not on PATH; each task uses the CPUs Slurm gives it (VISTRA_THREADS, unless set).
#SBATCH --job-name=vistra
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:30:00
#SBATCH --output=vistra-%A_%a.out
set -euo pipefail

list=${1:?usage: sbatch --array=1-N vistra-array.sbatch LIST [VISTRA OPTIONS...]}
shift
task=${SLURM_ARRAY_TASK_ID:?not a job array task: submit with sbatch --array=1-N}
dir=$(sed -n "${task}p" "$list")
[ -n "$dir" ] || { echo "vistra-array: no line $task in $list" >&2; exit 1; }

export VISTRA_THREADS=${VISTRA_THREADS:-${SLURM_CPUS_PER_TASK:-1}}
cd "$dir"
status=0
"${VISTRA:-vistra}" "$@" > vistra.log 2>&1 || status=$?
[ "$status" -eq 0 ] || echo "vistra-array: vistra failed in $dir with status $status; see vistra.log there" >&2
exit "$status"
