# Sourced by the scripts. run_step NAME COMMAND... runs one step with its output
# in a log file of its own under $STEP_LOGS, prints one line with the step's name
# as it starts and its elapsed time once it ends (so a long step reads as work,
# not a hang), and when the step fails names it, prints the last 40 lines of its
# log and ends the script with status 1.
: "${STEP_LOGS:?STEP_LOGS must name the log directory}"
mkdir -p "$STEP_LOGS"
rm -f "$STEP_LOGS"/*.log
step_number=0

run_step() {
  local name=$1
  shift
  step_number=$((step_number + 1))
  local log
  log=$(printf '%s/%02d-%s.log' "$STEP_LOGS" "$step_number" "${name//[^A-Za-z0-9]/-}")
  local start
  start=$(date +%s%N)
  printf '%-52s ' "$name"
  local status=0
  "$@" >"$log" 2>&1 </dev/null || status=$?
  local tenths=$((($(date +%s%N) - start) / 100000000))
  local elapsed="$((tenths / 10)).$((tenths % 10)) s"
  if [[ $status -eq 0 ]]; then
    printf '%8s\n' "$elapsed"
    return 0
  fi
  printf '%8s  FAILED (status %d)\n' "$elapsed" "$status"
  echo "---- last 40 lines of $log"
  tail -n 40 "$log"
  exit 1
}
