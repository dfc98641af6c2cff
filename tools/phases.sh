# Sourced by setup.sh, test.sh and tools/build.sh (needs ROOT): runs the steps of a long command as named
# phases, each with its output in a log file, so that the console shows what runs and how far it got.
#
#   phase_run   NAME "title" [options] command...   run one phase and wait for it
#   phase_start NAME "title" [options] command...   start a phase in the background (phases run side by side)
#   phase_wait  [NAME...]                           wait for these phases (default: every phase started)
# options: --after OTHER  start when the phase OTHER has passed (inside phase_wait); not run when it failed
#          --later OTHER  start when the phase OTHER has ended, whatever its result (an order, not a need)
#          --nice         run at a lower CPU priority (builds beside tests that need the CPU in short bursts)
#          --progress F   read how far the phase got from the file F (a log the phase's command writes itself)
#
# A phase prints one line when it starts, with the time and its log (build/logs/NAME.log, or PHASE_LOGS), and
# one when it ends: passed or FAILED, how long it took and the summary line of its output (the test count, the
# build steps...). A failed phase also shows the lines of its log that say what failed (or the last lines).
# Compiler warnings in a log are shown after the phase. While phases run, a progress line at least every
# PHASE_TICK seconds (default 50) names each running phase with its time and how far it got (pytest's percent,
# ctest's and ninja's count). These lines and the closing ones are wrapped to PHASE_COLUMNS characters (default
# 120). PHASE_FAILED lists the failed phases' titles; phase_run and phase_wait return 1
# when one of theirs failed.

PHASE_LOGS="${PHASE_LOGS:-$ROOT/build/logs}"
PHASE_TICK="${PHASE_TICK:-50}"
PHASE_FAILED=()
declare -gA _PH_PID=() _PH_START=() _PH_TITLE=() _PH_CMD=() _PH_NICE=() _PH_AFTER=() _PH_RC=() _PH_PROGRESS=() _PH_NEEDS=()
_PH_ORDER=()

_ph_now() { date +%H:%M:%S; }

_ph_took() {  # seconds -> "42 s" / "3 min 05 s"
  local s=$1
  if [ "$s" -lt 60 ]; then echo "$s s"; else printf '%d min %02d s\n' $((s / 60)) $((s % 60)); fi
}

_ph_rel() {  # path relative to ROOT when inside it
  case "$1" in "$ROOT"/*) echo "${1#"$ROOT"/}" ;; *) echo "$1" ;; esac
}

_ph_log() { echo "$PHASE_LOGS/$1.log"; }

# How far a running phase got, from the end of its log: pytest's "[ 42%]", ctest's "17/140 Test", ninja's
# "[45/112]" or libFuzzer's "#12345".
_ph_progress() {
  local tail_text
  tail_text="$(tail -c 8192 "$1" 2>/dev/null | tr '\r' '\n')"
  local p
  p="$(grep -oE '\[ *[0-9]+%\]' <<<"$tail_text" | tail -n 1 | tr -d '[] ')"
  [ -n "$p" ] && { echo "$p"; return; }
  p="$(grep -oE '^ *[0-9]+/[0-9]+ Test' <<<"$tail_text" | tail -n 1 | sed -E 's/ *([0-9]+)\/([0-9]+).*/\1 of \2 tests/')"
  [ -n "$p" ] && { echo "$p"; return; }
  p="$(grep -oE '^\[[0-9]+/[0-9]+\]' <<<"$tail_text" | tail -n 1 | tr -d '[]' | sed 's#/# of #')"
  [ -n "$p" ] && { echo "$p steps"; return; }
  p="$(grep -oE '^#[0-9]+' <<<"$tail_text" | tail -n 1)"
  [ -n "$p" ] && echo "${p#\#} runs"
  return 0  # nothing known: no progress shown (callers run under set -e)
}

# The line that sums up a finished phase's output.
_ph_summary() {
  local log="$1" line
  line="$(grep -aE '^=* *[0-9]+ (passed|failed|error|errors|skipped|deselected)\b.* in [0-9.]+s' "$log" | tail -n 1)"
  [ -z "$line" ] && line="$(grep -aE 'tests passed(, [0-9]+ tests failed)? out of [0-9]+' "$log" | tail -n 1)"
  [ -z "$line" ] && line="$(grep -aE '^(\[[a-z_]+\]|reply parser fuzzer:|[0-9]+ shared object)' "$log" | tail -n 1)"
  [ -z "$line" ] && line="$(grep -aE '^\[[0-9]+/[0-9]+\]' "$log" | grep -av 'Re-checking globbed' | tail -n 1 \
                              | sed -E 's/^\[[0-9]+\/([0-9]+)\].*/\1 build steps/')"
  [ -z "$line" ] && grep -aq '^ninja: no work to do' "$log" && line="nothing to rebuild"
  line="$(sed -E 's/^=+ *//; s/ *=+$//' <<<"$line")"
  echo "$line"
}

# What a failed phase's log says about the failure: pytest's FAILED/ERROR lines, ctest's list of failed tests,
# compiler errors, sanitizer summaries; else its last lines.
_ph_failure_lines() {
  local log="$1" lines
  lines="$(grep -aE '^(FAILED|ERROR) |^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)|error: |^SUMMARY: |^FAILED: ' "$log" | head -n 40)"
  if [ -z "$lines" ]; then lines="$(tail -n 25 "$log")"; fi
  sed 's/^/    /' <<<"$lines"
}

# Compiler warnings of the phase (our own sources; generated code is compiled without warnings).
_ph_warnings() {
  local log="$1" lines count
  lines="$(grep -aE ':[0-9]+:[0-9]+: warning: ' "$log" | sort -u)"
  [ -z "$lines" ] && return 0
  count="$(wc -l <<<"$lines")"
  echo "    $count compiler warning(s):"
  head -n 20 <<<"$lines" | sed 's/^/    /'
  [ "$count" -gt 20 ] && echo "    ... (all in $(_ph_rel "$log"))"
  return 0
}

phase_start() {  # NAME TITLE [--after OTHER] [--nice] command...
  local name="$1" title="$2" after="" nice=0; shift 2
  _PH_NEEDS[$name]=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --after) after="$2"; _PH_NEEDS[$name]=1; shift 2 ;;
      --later) after="$2"; shift 2 ;;
      --nice) nice=1; shift ;;
      --progress) _PH_PROGRESS[$name]="$2"; shift 2 ;;
      *) break ;;
    esac
  done
  _PH_TITLE[$name]="$title"
  _PH_NICE[$name]=$nice
  _PH_CMD[$name]="$(printf '%q ' "$@")"
  _PH_ORDER+=("$name")
  if [ -n "$after" ] && { [ -n "${_PH_PID[$after]:-}" ] || [ -n "${_PH_AFTER[$after]:-}" ]; }; then
    _PH_AFTER[$name]="$after"
    return 0
  fi
  _ph_launch "$name"
}

_ph_launch() {
  local name="$1" log; log="$(_ph_log "$1")"
  mkdir -p "$PHASE_LOGS"
  : > "$log"
  echo "[$(_ph_now)] ${_PH_TITLE[$name]} ... (log: $(_ph_rel "$log"))"
  (
    [ "${_PH_NICE[$name]}" = 1 ] && renice -n 10 -p "$BASHPID" >/dev/null 2>&1
    eval "${_PH_CMD[$name]}"
  ) >"$log" 2>&1 </dev/null &
  _PH_PID[$name]=$!
  _PH_START[$name]=$SECONDS
}

# Starts the queued phases whose predecessor has ended.
_ph_launch_ready() {
  local name
  for name in "${_PH_ORDER[@]}"; do
    local after="${_PH_AFTER[$name]:-}"
    [ -n "$after" ] || continue
    [ -n "${_PH_PID[$after]:-}" ] || [ -n "${_PH_AFTER[$after]:-}" ] && continue
    unset "_PH_AFTER[$name]"
    if [ "${_PH_NEEDS[$name]}" = 1 ] && [ "${_PH_RC[$after]:-1}" -ne 0 ]; then
      echo "[$(_ph_now)] ${_PH_TITLE[$name]}: not run (${_PH_TITLE[$after]} failed)"
      PHASE_FAILED+=("${_PH_TITLE[$name]}")
      _PH_RC[$name]=1
      _ph_launch_ready
      return 0
    fi
    _ph_launch "$name"
  done
}

_ph_finish() {  # NAME RC: prints the result line; returns RC != 0
  local name="$1" rc="$2" log; log="$(_ph_log "$name")"
  local took; took="$(_ph_took $((SECONDS - _PH_START[$name])))"
  local summary; summary="$(_ph_summary "$log")"
  if [ "$rc" -eq 0 ]; then
    _ph_closing_line "[$(_ph_now)] ${_PH_TITLE[$name]}: ok in $took${summary:+ ($summary)}"
    _ph_warnings "$log"
    return 0
  fi
  _ph_closing_line "[$(_ph_now)] ${_PH_TITLE[$name]}: FAILED (exit $rc) after $took${summary:+ ($summary)}; log: $(_ph_rel "$log")"
  _ph_failure_lines "$log"
  PHASE_FAILED+=("${_PH_TITLE[$name]}")
  return 1
}

phase_wait() {  # [NAME...]
  local names=("$@") name status=0 last_tick=$SECONDS
  [ ${#names[@]} -eq 0 ] && names=("${_PH_ORDER[@]}")
  local pending=()
  for name in "${names[@]}"; do
    { [ -n "${_PH_PID[$name]:-}" ] || [ -n "${_PH_AFTER[$name]:-}" ]; } && pending+=("$name")
  done
  while [ ${#pending[@]} -gt 0 ]; do
    local still=() rc
    for name in "${pending[@]}"; do
      if [ -n "${_PH_AFTER[$name]:-}" ]; then still+=("$name"); continue; fi
      if [ -z "${_PH_PID[$name]:-}" ]; then status=1; continue; fi  # not run: its predecessor failed
      if kill -0 "${_PH_PID[$name]}" 2>/dev/null; then still+=("$name"); continue; fi
      rc=0; wait "${_PH_PID[$name]}" || rc=$?
      unset "_PH_PID[$name]"
      _PH_RC[$name]=$rc
      _ph_finish "$name" "$rc" || status=1
    done
    # every phase that has ended is reported before those that follow it start
    _ph_launch_ready
    pending=("${still[@]}")
    [ ${#pending[@]} -eq 0 ] && break
    if [ $((SECONDS - last_tick)) -ge "$PHASE_TICK" ]; then
      last_tick=$SECONDS
      local entries=() p
      for name in "${_PH_ORDER[@]}"; do
        [ -n "${_PH_PID[$name]:-}" ] || continue
        p="$(_ph_progress "${_PH_PROGRESS[$name]:-$(_ph_log "$name")}")"
        entries+=("${_PH_TITLE[$name]} $(_ph_took $((SECONDS - _PH_START[$name])))${p:+, $p}")
      done
      [ ${#entries[@]} -gt 0 ] && _ph_running_lines "[$(_ph_now)]   running: " "${entries[@]}"
    fi
    sleep 1
  done
  return $status
}

# PREFIX, then the ITEMs joined by SEP, in lines of at most PHASE_COLUMNS characters (default 120): an item that
# does not fit goes on the next line, after INDENT; one longer than a whole line is cut.
_ph_pack() {  # PREFIX INDENT SEP ITEM...
  local prefix="$1" indent="$2" sep="$3" width="${PHASE_COLUMNS:-120}"; shift 3
  local line="$prefix" fresh=1 item room
  for item in "$@"; do
    room=$((width - ${#indent}))
    [ "${#item}" -gt "$room" ] && item="${item:0:$((room - 3))}..."
    if [ "$fresh" = 1 ] && [ $((${#line} + ${#item})) -le "$width" ]; then
      line+="$item"
    elif [ "$fresh" = 0 ] && [ $((${#line} + ${#sep} + ${#item})) -le "$width" ]; then
      line+="$sep$item"
    else
      [ "$line" != "$indent" ] && echo "$line"
      line="$indent$item"
    fi
    fresh=0
  done
  echo "$line"
}

# The running phases, "a | b | c", continued under the first after the prefix.
_ph_running_lines() {  # PREFIX ENTRY...
  local prefix="$1"; shift
  _ph_pack "$prefix" "$(printf '%*s' "${#prefix}" '')" " | " "$@"
}

# A phase's closing line: its words wrapped, the summary continued on indented lines.
_ph_closing_line() {  # TEXT
  local words
  read -ra words <<<"$1"
  _ph_pack "" "    " " " "${words[@]}"
}

phase_run() {  # NAME TITLE command...
  phase_start "$@"
  phase_wait "$1"
}

# Ends the phases still running when the calling script ends early (an error or Ctrl-C).
_ph_stop_all() {
  local name pid
  for name in "${!_PH_PID[@]}"; do
    pid="${_PH_PID[$name]}"
    pkill -P "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null
  done
}
trap _ph_stop_all EXIT
