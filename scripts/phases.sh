# Sourced by the build and test scripts: `phase <name> <command...>` runs one step and remembers how
# long it took; the table of every step is printed when the script ends, whether it passed or not,
# so a slow or failing CI run shows at once where its time went.

PHASE_LINES=()
PHASE_CURRENT=""
PHASE_CURRENT_START=$SECONDS
PHASE_SCRIPT_START=$SECONDS

phase() {
  PHASE_CURRENT="$1"
  PHASE_CURRENT_START=$SECONDS
  shift
  "$@"
  PHASE_LINES+=("$(printf '%-24s %6ss' "$PHASE_CURRENT" $((SECONDS - PHASE_CURRENT_START)))")
  PHASE_CURRENT=""
}

phase_report() {
  local line
  {
    echo "--- time of each phase ---"
    for line in "${PHASE_LINES[@]}"; do echo "$line"; done
    if [ -n "$PHASE_CURRENT" ]; then
      printf '%-24s %6ss  (stopped here)\n' "$PHASE_CURRENT" $((SECONDS - PHASE_CURRENT_START))
    fi
    printf '%-24s %6ss\n' "total" $((SECONDS - PHASE_SCRIPT_START))
  } >&2
}
trap phase_report EXIT
