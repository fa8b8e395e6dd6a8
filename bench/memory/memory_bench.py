#!/usr/bin/python3
"""Memory of the real application against the real server holding many work logs.

Starts tolvar-server (SQLite) with one account holding N work logs, then the real tolvar-hours on
a private X display with a private keyring, as a user without assistive technology would run it.
Reads the process's RSS and PSS (/proc/PID/smaps_rollup) on the sign-in screen, signs in through
the window (typing into it), opens "Logs History" (Ctrl+3) and reads them again once the list
has arrived and the process is idle; then deletes the first log (its delete icon) and reads them
after that reload too. Prints the figures side by side.

Run through run.sh (it provides the session bus):
    bench/memory/run.sh [--logs N] [--rounds R] BIN [BIN ...]
Each BIN is a folder holding tolvar-hours (the first one's tolvar-server serves them all); with
several, their rounds alternate against the same server and data, for a side-by-side comparison.
"""
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

import argparse

_args = argparse.ArgumentParser(description="Memory of tolvar-hours holding many work logs")
_args.add_argument("--logs", type=int, default=50_000)
_args.add_argument("--rounds", type=int, default=1)
_args.add_argument("--seeded", metavar="FILE",
                   help="an SQLite file to start from (made by an earlier run when it does not exist yet)")
_args.add_argument("--details", action="store_true", help="where the resident memory lies, by kind of mapping")
_args.add_argument("bins", nargs="*", default=["build/bin"])
_options = _args.parse_args()
BINS = [os.path.abspath(b) for b in _options.bins]
LOGS = _options.logs
ROUNDS = _options.rounds
SEEDED = os.path.abspath(_options.seeded) if _options.seeded else None
DETAILS = _options.details
EMAIL = "memory@example.org"
PASSWORD = "memory-bench-pw-1"
PROJECTS = ["Website redesign", "Acme Corp retainer", "Bookkeeping", "Mobile app QA", "Consulting",
            "Kitchen remodel", "Quarterly audit", "Client workshop"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for {what}")


def request(conn, method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    reply = conn.getresponse()
    data = reply.read()
    if reply.status >= 300:
        raise RuntimeError(f"{method} {path}: HTTP {reply.status} {data[:200]!r}")
    return json.loads(data) if data else None


def list_size(port, token):
    listed = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    listed.request("GET", "/api/work-logs", headers={"Authorization": "Bearer " + token})
    body = listed.getresponse().read()
    return len(json.loads(body)), len(body)


def sign_in(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    return request(conn, "POST", "/api/auth/login", {"email": EMAIL, "password": PASSWORD})["accessToken"]


def seed(port, count, email=EMAIL, password=PASSWORD):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    session = request(conn, "POST", "/api/auth/register", {"email": email, "password": password})
    token = session["accessToken"]
    rng = random.Random(7)
    start = time.mktime((2019, 1, 2, 8, 0, 0, 0, 0, -1))
    logs = []
    for i in range(count):
        begin = start + i * 4 * 3600 + rng.randrange(0, 3600)
        end = begin + rng.randrange(2 * 3600, 9 * 3600)
        logs.append({
            "project_name": PROJECTS[rng.randrange(len(PROJECTS))],
            "start_time": time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(begin)) + ".000",
            "end_time": time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(end)) + ".000",
            "hourly_rate": float(rng.choice([0, 35, 45, 60, 85])),
            "daily_flat_rate": float(rng.choice([0, 0, 0, 0, 400])),
            "break_minutes": rng.choice([0, 15, 30, 45, 60]),
            "include_break": rng.random() < 0.25,
            "saved_tax": float(rng.choice([19, 21, 25])),
        })
    errors = []

    def post(part):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            for log in part:
                request(c, "POST", "/api/work-logs", log, token)
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=post, args=(logs[k::4],)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return list_size(port, token)


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1]) / 1024.0
    if DETAILS:
        values["where"] = resident_by_kind(pid)
    return values


def resident_by_kind(pid):
    """Resident MB by kind of mapping: the heap, anonymous mappings, files (libraries, fonts)."""
    kinds = {}
    kind = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts[0]) > 8 and ":" not in parts[0]:
                name = parts[5] if len(parts) > 5 else ""
                kind = "heap" if name == "[heap]" else "anonymous" if not name else \
                    "stack" if name.startswith("[stack") else "other" if name.startswith("[") else "files"
            elif parts[0] == "Rss:":
                kinds[kind] = kinds.get(kind, 0) + int(parts[1]) / 1024.0
    return " ".join(f"{k} {v:.1f}" for k, v in sorted(kinds.items())) + "; largest anonymous (size/resident MB): " + \
        " ".join(f"{size:.1f}/{rss:.1f}" for rss, size in largest_anonymous(pid))


def largest_anonymous(pid, count=8):
    """The anonymous mappings holding the most resident memory, as (resident, size) in MB."""
    found = []
    size = None
    anonymous = False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts[0]) > 8 and ":" not in parts[0]:
                begin, end = (int(x, 16) for x in parts[0].split("-"))
                size = (end - begin) / 1048576.0
                anonymous = len(parts) <= 5
            elif parts[0] == "Rss:" and anonymous:
                found.append((int(parts[1]) / 1024.0, size))
    return sorted(found, reverse=True)[:count]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def bytes_read(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def settle(pid, minimum=2.0, quiet=2.0, timeout=180):
    """Waits until the process has used no CPU for `quiet` seconds (and at least `minimum`)."""
    begin = time.time()
    last = cpu_ticks(pid)
    still_since = time.time()
    while time.time() - begin < timeout:
        time.sleep(0.25)
        now = cpu_ticks(pid)
        if now != last:
            last = now
            still_since = time.time()
        elif time.time() - still_since >= quiet and time.time() - begin >= minimum:
            return
    raise RuntimeError("the application never went idle")


def xdotool(*args, env):
    return subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True, text=True).stdout


def main():
    work = tempfile.mkdtemp(prefix="tolvar-memory.")
    procs = []
    env = dict(os.environ)
    try:
        # A display and a keyring of this run's own.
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
        # A fresh keyring in the fresh home, unlocked with this run's password.
        keyring = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                                 input=b"memory-bench", capture_output=True, env=env)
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
        server = subprocess.Popen([BINS[0] + "/tolvar-server", "--listen", f"127.0.0.1:{port}",
                                   "--database", f"sqlite:{work}/data.sqlite",
                                   "--mail-outbox", os.path.join(work, "outbox")],
                                  stdout=server_log, stderr=subprocess.STDOUT, env=env)
        procs.append(server)

        def server_up():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return True
            except OSError:
                return False

        wait_for(server_up, 20, "tolvar-server")
        t0 = time.time()
        if SEEDED and os.path.exists(SEEDED):
            stored, reply_bytes = list_size(port, sign_in(port))
        else:
            stored, reply_bytes = seed(port, LOGS)
            if SEEDED:
                server.terminate()
                server.wait(10)
                for suffix in ("", "-wal"):
                    if os.path.exists(os.path.join(work, "data.sqlite" + suffix)):
                        shutil.copyfile(os.path.join(work, "data.sqlite" + suffix), SEEDED + suffix)
                server = subprocess.Popen(server.args, stdout=server_log, stderr=subprocess.STDOUT, env=env)
                procs.append(server)
                wait_for(server_up, 20, "tolvar-server")
        print(f"server: {stored} work logs, GET /api/work-logs {reply_bytes / 1e6:.1f} MB "
              f"(ready in {time.time() - t0:.0f} s)", flush=True)

        rows = []
        for round_, binary in [(r, b) for r in range(ROUNDS) for b in BINS]:
            app_log = open(os.path.join(work, f"app-{len(rows)}.log"), "w")
            app = subprocess.Popen([binary + "/tolvar-hours", "--api-base-url", f"http://127.0.0.1:{port}/api"],
                                   stdout=app_log, stderr=subprocess.STDOUT, env=env)
            procs.append(app)
            window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(app.pid), env=env).split()[0]
            settle(app.pid, minimum=3)
            signed_out = memory(app.pid)

            xdotool("windowfocus", "--sync", window, env=env)
            time.sleep(0.5)
            xdotool("type", "--delay", "15", EMAIL, env=env)
            xdotool("key", "Tab", env=env)
            xdotool("type", "--delay", "15", PASSWORD, env=env)
            before = bytes_read(app.pid)
            xdotool("key", "Return", env=env)
            settle(app.pid, minimum=3)
            xdotool("key", "ctrl+3", env=env)
            # The list has arrived once the process has read the whole reply and gone idle.
            wait_for(lambda: bytes_read(app.pid) - before >= reply_bytes, 180, "the work-log list")
            settle(app.pid, minimum=2)
            history = memory(app.pid)
            if shutil.which("import"):
                subprocess.run(["import", "-window", "root", os.path.join(work, f"history-{len(rows)}.png")],
                               env=env, stderr=subprocess.DEVNULL)

            # One change: the first card's delete icon clicked (at the right end of the card under
            # the title bar), then the list reloaded.
            geometry = dict(line.split("=", 1) for line in
                            xdotool("getwindowgeometry", "--shell", window, env=env).split())
            before = bytes_read(app.pid)
            xdotool("mousemove", "--window", window, str(int(geometry["WIDTH"]) - 44), "102", "click", "1", env=env)
            wait_for(lambda: bytes_read(app.pid) - before >= reply_bytes * 0.99, 180, "the reloaded list")
            settle(app.pid, minimum=2)
            reloaded = memory(app.pid)
            rows.append((binary, signed_out, history, reloaded))
            app.send_signal(signal.SIGTERM)
            app.wait(10)
            procs.remove(app)

        for binary, signed_out, history, reloaded in rows:
            print()
            print(f"{binary:38}{'RSS MB':>10}{'PSS MB':>10}")
            print(f"{'sign-in screen':38}{signed_out['Rss']:10.1f}{signed_out['Pss']:10.1f}")
            print(f"{'Logs History, ' + format(LOGS, ',') + ' logs':38}{history['Rss']:10.1f}{history['Pss']:10.1f}")
            print(f"{'  after one delete and reload':38}{reloaded['Rss']:10.1f}{reloaded['Pss']:10.1f}")
            print(f"{'  above the sign-in screen':38}{history['Rss'] - signed_out['Rss']:10.1f}"
                  f"{history['Pss'] - signed_out['Pss']:10.1f}")
            print(f"{'  above it after the reload':38}{reloaded['Rss'] - signed_out['Rss']:10.1f}"
                  f"{reloaded['Pss'] - signed_out['Pss']:10.1f}")
            if DETAILS:
                for label, values in (("sign-in", signed_out), ("history", history), ("reloaded", reloaded)):
                    print(f"  resident MB, {label}: {values['where']}")
        print(f"\nwork folder: {work} (screenshots history-N.png, logs)")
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
