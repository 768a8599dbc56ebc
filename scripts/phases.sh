# Sourced by scripts/test and .ci/run: `phase NAME COMMAND...` runs one pass
# of a run, says when it starts and how long it took; when the run ends, even
# by a failure, the times of every pass are listed, so that a slow pass
# shows. Beside the time on the clock each pass gives the processor time its
# programs used, which a busy shared machine changes far less.
_phase_lines=()

# The processor seconds (user and system) of this shell's finished children,
# from the kernel's count for the shell ($$ even in a subshell).
_phase_ticks="$(getconf CLK_TCK)"
_phase_cpu() {
  # After the command name (field 2, in parentheses, may hold spaces) the
  # children's user and system times are the 14th and 15th fields.
  local stat
  stat="$(cat "/proc/$$/stat")"
  awk -v tick="$_phase_ticks" '{ printf "%d", ($14 + $15) / tick }' <<<"${stat##*) }"
}

phase() {
  local name="$1"
  shift
  local start=$SECONDS status=0 cpu
  cpu="$(_phase_cpu)"
  echo "==> $name" >&2
  "$@" || status=$?
  local took=$((SECONDS - start))
  cpu=$(($(_phase_cpu) - cpu))
  local result=""
  if ((status != 0)); then result="  FAILED (status $status)"; fi
  _phase_lines+=("$(printf '%-26s %5d s  (processor %5d s)%s' "$name" "$took" "$cpu" "$result")")
  echo "==> $name: $took s (processor $cpu s)$result" >&2
  return "$status"
}

_phases_summary() {
  ((${#_phase_lines[@]})) || return 0
  echo "==> time of each pass:" >&2
  printf '    %s\n' "${_phase_lines[@]}" >&2
  printf '    %-26s %5d s  (processor %5d s)\n' "all" "$SECONDS" "$(_phase_cpu)" >&2
}
trap _phases_summary EXIT
