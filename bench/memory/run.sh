#!/bin/sh
# Memory benchmark: the real application against the real server holding many work logs.
#   bench/memory/run.sh [--logs N] [--rounds R] BIN [BIN ...]   (default: build/bin, 50,000 logs)
# Needs Xvfb, xdotool, gnome-keyring and dbus (scripts/install-deps installs them). Runs in a
# session bus, display and keyring of its own.
exec dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/memory_bench.py" "$@"
