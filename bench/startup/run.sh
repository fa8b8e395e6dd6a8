#!/bin/sh
# Start-up benchmark: the real application against a Qt Widgets program with one label, built by
# the same build, alternating over several rounds.
#   bench/startup/run.sh [--rounds R] [--logs N] [--seeded FILE] [BIN]   (default: build/bin)
# Needs Xvfb, xdotool, secret-tool, gnome-keyring and dbus (scripts/install-deps installs them).
# Runs in a session bus, display and keyring of its own.
exec dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/startup_bench.py" "$@"
