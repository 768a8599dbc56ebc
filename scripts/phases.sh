# Sourced by scripts/test and .ci/run: `phase NAME COMMAND...` runs one pass
# of a run, says when it starts and how long it took; when the run ends, even
# by a failure, the times of every pass are listed, so that a slow pass
# shows.
_phase_lines=()

phase() {
  local name="$1"
  shift
  local start=$SECONDS status=0
  echo "==> $name" >&2
  "$@" || status=$?
  local took=$((SECONDS - start))
  local result=""
  if ((status != 0)); then result="  FAILED (status $status)"; fi
  _phase_lines+=("$(printf '%-26s %5d s%s' "$name" "$took" "$result")")
  echo "==> $name: $took s$result" >&2
  return "$status"
}

_phases_summary() {
  ((${#_phase_lines[@]})) || return 0
  echo "==> time of each pass:" >&2
  printf '    %s\n' "${_phase_lines[@]}" >&2
  printf '    %-26s %5d s\n' "all" "$SECONDS" >&2
}
trap _phases_summary EXIT
