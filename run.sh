#!/usr/bin/env bash
# Installs what is missing, builds the desktop application with the release
# preset that test.sh uses and starts it. Arguments are passed to the application.
set -euo pipefail
cd "$(dirname "$0")"

# A window needs a display. Without one, say so plainly instead of letting Qt
# abort; QUILLBROOK_OFFSCREEN=1 starts it without a window (for headless checks).
if [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if [ "${QUILLBROOK_OFFSCREEN:-0}" = 1 ]; then
    export QT_QPA_PLATFORM=offscreen
  else
    echo "run.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Start it from a desktop session, or set QUILLBROOK_OFFSCREEN=1 to run without a window." >&2
    exit 1
  fi
fi

./tools/install-deps.sh
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu)
cmake --preset release
cmake --build --preset release -j "$jobs" --target Quillbrook
exec build/Quillbrook/Quillbrook "$@"
