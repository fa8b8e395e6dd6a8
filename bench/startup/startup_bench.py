#!/usr/bin/python3
"""Start-up time and memory of the real application, side by side with a minimal Qt program.

The yardstick is minimal_window (QApplication, one window holding one QLabel) from the same build.
Each round starts, in turn:
  1. minimal_window;
  2. tolvar-hours with nobody signed in: it ends on the sign-in screen; the script then signs in
     through the window (typing into it), so the keyring holds a session, and closes it;
  3. minimal_window again;
  4. tolvar-hours with that stored session: it opens on the dashboard of an account with N work
     logs; afterwards the session is removed from the keyring for the next round.

Measured for every start:
  - first window: from just before the process is started to the first MapNotify of one of its
    top-level windows (not override-redirect, _NET_WM_PID is the process), read from an X event
    watch on the root window (SubstructureNotify) through libX11, so without polling;
  - RSS and PSS from /proc/PID/smaps_rollup three seconds after that window was mapped; on the
    dashboard additionally not before the work-log list has been read and the process has been
    idle for a second (the figure is then taken later than three seconds; the time is printed).
Prints min / median / max of each figure, and of each start of the application against the
minimal program started just before it (ratio of times, difference of PSS): the verdicts on the
targets use the medians of those pairs, which the machine's changing load disturbs least.

Run through run.sh (it provides the session bus):
    bench/startup/run.sh [--rounds R] [--logs N] [--seeded FILE] [BIN]
BIN is a folder holding tolvar-hours, tolvar-server and minimal_window (default build/bin).
"""
import argparse
import ctypes
import http.client
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time
import sys

# The server, HTTP and /proc helpers it shares with the memory benchmark.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "memory"))
from memory_bench import bytes_read, cpu_ticks, free_port, list_size, memory, request, xdotool  # noqa: E402
from memory_bench import seed as seed_logs  # noqa: E402

_args = argparse.ArgumentParser(description="Start-up time and memory of tolvar-hours against a minimal Qt program")
_args.add_argument("--rounds", type=int, default=7)
_args.add_argument("--logs", type=int, default=10_000)
_args.add_argument("--seeded", metavar="FILE",
                   help="an SQLite file to start from (made by an earlier run when it does not exist yet)")
_args.add_argument("bin", nargs="?", default="build/bin")
OPTIONS = _args.parse_args()
BIN = os.path.abspath(OPTIONS.bin)
SEEDED = os.path.abspath(OPTIONS.seeded) if OPTIONS.seeded else None
EMAIL = "startup@example.org"
PASSWORD = "startup-bench-pw-1"
KEYRING_SERVICE = "Tolvar Hours"

# The targets, against the minimal program measured in the same run.
TARGET_FIRST_WINDOW_RATIO = 1.3
TARGET_SIGN_IN_PSS_ABOVE = 10.0
TARGET_DASHBOARD_PSS_ABOVE = 25.0


# ------------------------------------------------------------------ X11: the map watch

class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
XA_CARDINAL = 6


class MapWatch:
    """Reports the top-level windows the X server maps, as they are mapped (no window manager runs,
    so every top-level window is a child of the root)."""

    def __init__(self, display_name):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        # A window gone before its property is read is no reason to end the script (Xlib's default).
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._handler = handler_type(lambda display, error: 0)
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler(self._handler)
        self.x = x
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open the X display " + display_name)
        x.XSelectInput(self.display, x.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self.display)
        self.pid_atom = x.XInternAtom(self.display, b"_NET_WM_PID", 0)
        self.fd = x.XConnectionNumber(self.display)

    def drain(self):
        event = XEvent()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))

    def window_pid(self, window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.display, window, self.pid_atom, 0, 1, 0, XA_CARDINAL,
                                           ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                           ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        self.x.XFree(data)
        return pid

    def first_map(self, pid, timeout=30):
        """The moment (time.monotonic) the process's first top-level window was mapped."""
        event = XEvent()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, ctypes.byref(event))
                if event.type == MAP_NOTIFY and not event.xmap.override_redirect:
                    when = time.monotonic()
                    if self.window_pid(event.xmap.window) == pid:
                        return when, event.xmap.window
            select.select([self.fd], [], [], 0.5)
        raise RuntimeError(f"process {pid} mapped no window within {timeout} s")


# ------------------------------------------------------------------ the server and its data

def wait_for(predicate, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


def sign_in(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    return request(conn, "POST", "/api/auth/login", {"email": EMAIL, "password": PASSWORD})["accessToken"]


def seed(port, count):
    return seed_logs(port, count, EMAIL, PASSWORD)


def settle(pid, quiet=1.0, timeout=180):
    """Waits until the process has used no CPU for `quiet` seconds."""
    begin = time.time()
    last = cpu_ticks(pid)
    still_since = time.time()
    while time.time() - begin < timeout:
        time.sleep(0.1)
        now = cpu_ticks(pid)
        if now != last:
            last = now
            still_since = time.time()
        elif time.time() - still_since >= quiet:
            return
    raise RuntimeError("the application never went idle")


class Run:
    def __init__(self, work, env, watch, port):
        self.work, self.env, self.watch, self.port = work, env, watch, port
        self.starts = 0

    def start(self, argv):
        """Starts a program; returns it, the milliseconds to its first mapped window and that window."""
        log = open(os.path.join(self.work, f"start-{self.starts}.log"), "w")
        self.starts += 1
        self.watch.drain()
        begin = time.monotonic()
        process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=self.env)
        mapped, window = self.watch.first_map(process.pid)
        return process, (mapped - begin) * 1000.0, window, mapped

    @staticmethod
    def stop(process):
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def minimal(self):
        process, ms, _, mapped = self.start([BIN + "/minimal_window"])
        time.sleep(max(0.0, mapped + 3 - time.monotonic()))
        values = memory(process.pid)
        self.stop(process)
        return ms, values

    def app(self):
        return self.start([BIN + "/tolvar-hours", "--api-base-url", f"http://127.0.0.1:{self.port}/api"])


def keyring_session_cleared(env):
    subprocess.run(["secret-tool", "clear", "server", KEYRING_SERVICE], env=env, check=False,
                   capture_output=True)


def summary(values):
    return f"{min(values):8.1f}{statistics.median(values):8.1f}{max(values):8.1f}"


def main():
    work = tempfile.mkdtemp(prefix="tolvar-startup.")
    procs = []
    env = dict(os.environ)
    try:
        display_file = os.path.join(work, "display")
        with open(display_file, "w") as out:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", "1400x900x24"],
                                    pass_fds=(out.fileno(),), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        wait_for(lambda: os.path.getsize(display_file) > 0, 20, "Xvfb")
        env["DISPLAY"] = ":" + open(display_file).read().strip()
        home = os.path.join(work, "home")
        os.makedirs(home)
        runtime = os.path.join(work, "run")
        os.makedirs(runtime, mode=0o700)
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        keyring = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                                 input=b"startup-bench", capture_output=True, env=env)
        for line in keyring.stdout.decode().splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                env[key] = value

        port = free_port()
        if SEEDED and os.path.exists(SEEDED):
            for suffix in ("", "-wal"):
                if os.path.exists(SEEDED + suffix):
                    shutil.copyfile(SEEDED + suffix, os.path.join(work, "data.sqlite" + suffix))
        server_log = open(os.path.join(work, "server.log"), "w")
        server_argv = [BIN + "/tolvar-server", "--listen", f"127.0.0.1:{port}",
                       "--database", f"sqlite:{work}/data.sqlite", "--mail-outbox", os.path.join(work, "outbox")]
        server = subprocess.Popen(server_argv, stdout=server_log, stderr=subprocess.STDOUT, env=env)
        procs.append(server)

        def server_up():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return True
            except OSError:
                return False

        wait_for(server_up, 20, "tolvar-server")
        if SEEDED and os.path.exists(SEEDED):
            stored, reply_bytes = list_size(port, sign_in(port))
        else:
            stored, reply_bytes = seed(port, OPTIONS.logs)
            if SEEDED:
                server.terminate()
                server.wait(10)
                for suffix in ("", "-wal"):
                    if os.path.exists(os.path.join(work, "data.sqlite" + suffix)):
                        shutil.copyfile(os.path.join(work, "data.sqlite" + suffix), SEEDED + suffix)
                server = subprocess.Popen(server_argv, stdout=server_log, stderr=subprocess.STDOUT, env=env)
                procs.append(server)
                wait_for(server_up, 20, "tolvar-server")
        print(f"server: {stored} work logs, GET /api/work-logs {reply_bytes / 1e6:.1f} MB", flush=True)

        watch = MapWatch(env["DISPLAY"])
        run = Run(work, env, watch, port)
        # One start of each, not counted: the files they read are in the page cache for all rounds.
        run.minimal()
        warm = run.app()[0]
        time.sleep(1)
        run.stop(warm)
        keyring_session_cleared(env)

        minimal_ms, minimal_rss, minimal_pss = [], [], []
        sign_in_ms, sign_in_rss, sign_in_pss = [], [], []
        dash_ms, dash_rss, dash_pss, dash_after = [], [], [], []
        for round_ in range(OPTIONS.rounds):
            ms, values = run.minimal()
            minimal_ms.append(ms)
            minimal_rss.append(values["Rss"])
            minimal_pss.append(values["Pss"])

            # Nobody signed in: the sign-in screen.
            app, ms, window, mapped = run.app()
            procs.append(app)
            time.sleep(max(0.0, mapped + 3 - time.monotonic()))
            values = memory(app.pid)
            sign_in_ms.append(ms)
            sign_in_rss.append(values["Rss"])
            sign_in_pss.append(values["Pss"])
            # Signs in through the window so that the keyring holds a session for the next start.
            xdotool("windowfocus", "--sync", str(window), env=env)
            time.sleep(0.3)
            xdotool("type", "--delay", "10", EMAIL, env=env)
            xdotool("key", "Tab", env=env)
            xdotool("type", "--delay", "10", PASSWORD, env=env)
            before = bytes_read(app.pid)
            xdotool("key", "Return", env=env)
            wait_for(lambda: bytes_read(app.pid) - before >= reply_bytes, 120, "the work-log list after signing in")
            settle(app.pid)
            run.stop(app)
            procs.remove(app)

            ms, values = run.minimal()
            minimal_ms.append(ms)
            minimal_rss.append(values["Rss"])
            minimal_pss.append(values["Pss"])

            # The stored session: straight to the dashboard.
            app, ms, window, mapped = run.app()
            procs.append(app)
            wait_for(lambda: bytes_read(app.pid) >= reply_bytes, 120, "the work-log list on the dashboard")
            time.sleep(max(0.0, mapped + 3 - time.monotonic()))
            settle(app.pid)
            values = memory(app.pid)
            dash_after.append(time.monotonic() - mapped)
            dash_ms.append(ms)
            dash_rss.append(values["Rss"])
            dash_pss.append(values["Pss"])
            if shutil.which("import") and round_ == 0:
                subprocess.run(["import", "-window", "root", os.path.join(work, "dashboard.png")],
                               env=env, stderr=subprocess.DEVNULL)
            run.stop(app)
            procs.remove(app)
            keyring_session_cleared(env)
            print(f"round {round_ + 1}: first window ms minimal {minimal_ms[-2]:.0f}/{minimal_ms[-1]:.0f}, "
                  f"sign-in {sign_in_ms[-1]:.0f}, dashboard {ms:.0f}; PSS MB minimal {minimal_pss[-1]:.1f}, "
                  f"sign-in {sign_in_pss[-1]:.1f}, dashboard {dash_pss[-1]:.1f}", flush=True)

        # Each start of the application against the minimal program started just before it: the
        # machine's load changes between rounds, and shared libraries' PSS with it.
        sign_in_ratio = [a / m for a, m in zip(sign_in_ms, minimal_ms[0::2])]
        dash_ratio = [a / m for a, m in zip(dash_ms, minimal_ms[1::2])]
        sign_in_above = [a - m for a, m in zip(sign_in_pss, minimal_pss[0::2])]
        dash_above = [a - m for a, m in zip(dash_pss, minimal_pss[1::2])]
        print()
        print(f"{OPTIONS.rounds} rounds, {stored:,} work logs")
        print(f"{'':42}{'min':>8}{'median':>8}{'max':>8}")
        for label, values in (
                ("first window ms, minimal program", minimal_ms),
                ("first window ms, sign-in screen", sign_in_ms),
                ("first window ms, signed in", dash_ms),
                ("RSS MB, minimal program", minimal_rss),
                ("RSS MB, sign-in screen", sign_in_rss),
                ("RSS MB, dashboard", dash_rss),
                ("PSS MB, minimal program", minimal_pss),
                ("PSS MB, sign-in screen", sign_in_pss),
                ("PSS MB, dashboard", dash_pss),
                ("dashboard read, s after the window", dash_after)):
            print(f"{label:42}{summary(values)}")
        print("against the minimal program of the same round:")
        for label, values in (
                ("  first window, sign-in screen (x)", sign_in_ratio),
                ("  first window, signed in (x)", dash_ratio),
                ("  PSS above, sign-in screen (MB)", sign_in_above),
                ("  PSS above, dashboard (MB)", dash_above)):
            print(f"{label:42}{min(values):8.2f}{statistics.median(values):8.2f}{max(values):8.2f}")
        print()

        def verdict(value, target):
            return "met" if value <= target else "NOT met"

        for label, values in (("sign-in screen", sign_in_ratio), ("signed in", dash_ratio)):
            ratio = statistics.median(values)
            print(f"first window, {label}: {ratio:.2f}x the minimal program (median; target "
                  f"{TARGET_FIRST_WINDOW_RATIO}x): {verdict(ratio, TARGET_FIRST_WINDOW_RATIO)}")
        above = statistics.median(sign_in_above)
        print(f"PSS, sign-in screen: {above:+.1f} MB against the minimal program (median; target "
              f"+{TARGET_SIGN_IN_PSS_ABOVE:.0f}): {verdict(above, TARGET_SIGN_IN_PSS_ABOVE)}")
        above = statistics.median(dash_above)
        print(f"PSS, dashboard with {stored:,} logs: {above:+.1f} MB against the minimal program "
              f"(median; target +{TARGET_DASHBOARD_PSS_ABOVE:.0f}): {verdict(above, TARGET_DASHBOARD_PSS_ABOVE)}")
        print(f"\nwork folder: {work}")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if "GNOME_KEYRING_PID" in env:
            try:
                os.kill(int(env["GNOME_KEYRING_PID"]), signal.SIGTERM)
            except (ProcessLookupError, ValueError):
                pass


if __name__ == "__main__":
    main()
