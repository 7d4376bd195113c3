#!/usr/bin/env bash
# The headless runner and the controller tests must not link the window
# toolkit's GTK layer: fails when one of them loads GTK.
set -euo pipefail
dir=${1:?build folder}
bad=0
for exe in "$dir/zan_run_machine" "$dir"/tests/controller_*; do
  case "$exe" in *.cmake) continue ;; esac
  [ -x "$exe" ] || continue
  if ldd "$exe" | grep -Eq 'libgtk-3|libgdk-3'; then
    echo "links GTK: $exe" >&2
    bad=1
  fi
done
exit $bad
