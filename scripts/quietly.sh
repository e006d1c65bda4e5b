# Sourced by the scripts: quietly NAME COMMAND... runs a build step with its
# output held back, and when the step fails shows all of it, names the step
# and ends the script with status 1. Quiet on success, never silent on failure.
quietly() {
  local name=$1 log
  shift
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  cat "$log" >&2
  rm -f "$log"
  echo "$name: this step failed: $*" >&2
  exit 1
}
