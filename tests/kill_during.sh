#!/bin/sh
# kill_during.sh MOMENT COMMAND...: runs COMMAND and kills it with SIGKILL at MOMENT: a number
# of seconds, or "when:PATTERN", as soon as a file matching the shell pattern exists (checked
# without pause, so the kill comes while that file is being written). Prints "killed", or
# "ended" when the command had ended by then; exits 0 either way.
moment=$1
shift
"$@" >/dev/null 2>&1 &
pid=$!
case $moment in
  when:*)
    pattern=${moment#when:}
    while kill -0 "$pid" 2>/dev/null; do
      for file in $pattern; do
        [ -e "$file" ] && break 2
      done
    done
    ;;
  *) sleep "$moment" ;;
esac
if kill -9 "$pid" 2>/dev/null; then
  echo killed
else
  echo ended
fi
wait "$pid" 2>/dev/null
exit 0
