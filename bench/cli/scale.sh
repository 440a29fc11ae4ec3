#!/usr/bin/env bash
# The command line on inputs of growing size, for one or more vexo executables side by side (an
# earlier build beside the current one): `status` and `show-config` over a .vexo.yaml of N
# environments (about 40 bytes of YAML each), and `class describe` of one class of N one-line
# methods (about 30 bytes each). Prints, per command, size and executable, the wall and user
# seconds and the peak resident memory (/usr/bin/time), one line each.
# Usage: scale.sh DIR VEXO...   (DIR: a scratch folder for the inputs; DLC from $VEXO_DLC or none)
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
dlc=${VEXO_DLC:+--dlc $VEXO_DLC}
envs() {
  local n=$1 p="$dir/envs$1"
  [ -f "$p/.vexo.yaml" ] && return
  mkdir -p "$p/src"
  awk -v n="$n" 'BEGIN { print "defaultEnvironment: e00000\nenvironments:";
    for (i = 0; i < n; i++) printf "  e%05d:\n    sourceRoots: [{path: src}]\n", i }' >"$p/.vexo.yaml"
}
methods() {
  local n=$1 p="$dir/class$1"
  [ -f "$p/src/Big.cls" ] && return
  mkdir -p "$p/src"
  echo 'common: {sourceRoots: [{path: src}], propath: [src]}' >"$p/.vexo.yaml"
  awk -v n="$n" 'BEGIN { print "CLASS Big:"; for (i = 0; i < n; i++) printf "  METHOD VOID M%d(): END.\n", i;
    print "END CLASS." }' >"$p/src/Big.cls"
}
measure() {
  local label=$1 vexo=$2
  shift 2
  /usr/bin/time -f "%e %U %M" -o "$dir/time.txt" "$vexo" "$@" >/dev/null 2>"$dir/err.txt" ||
    { echo "$label $vexo: failed: $(head -1 "$dir/err.txt")"; return; }
  read -r wall user kb <"$dir/time.txt"
  echo "$label $vexo wall_s=$wall user_s=$user peak_mb=$((kb / 1024))"
}
for n in ${SCALE_ENVIRONMENTS:-1000 2000 4000 8000 20000}; do
  envs "$n"
  for vexo in "$@"; do measure "status/$n" "$vexo" status --project "$dir/envs$n" $dlc; done
  for vexo in "$@"; do measure "show-config/$n" "$vexo" show-config --project "$dir/envs$n"; done
done
for n in ${SCALE_METHODS:-12500 50000 100000 400000}; do
  methods "$n"
  for vexo in "$@"; do measure "class-describe/$n" "$vexo" class describe --project "$dir/class$n" $dlc Big; done
done
