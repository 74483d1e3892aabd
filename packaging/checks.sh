# The pass/fail bookkeeping shared by the packaging checks (sourced, not run).
#   check "what" command...   runs the command and counts it as passed or failed
#   checks_summary            prints "N passed, N failed" and fails when any check failed
checks=0
failures=0
check() {
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
checks_summary() {
  echo "$((checks - failures)) passed, $failures failed"
  [[ $failures -eq 0 ]]
}
