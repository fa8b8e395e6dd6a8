#!/usr/bin/python3
"""The walk of scripts/screenshots: signs in, then at each window size opens every screen,
panel and dialog and photographs the window. Controls are found through the accessibility
tree by role and name, as a screen reader finds them. Environment: SHOTS (output folder),
EMAIL, PASSWORD, RECEIPT (a picture to attach through the file dialog), DISPLAY."""
import os
import subprocess
import sys
import time

import pyatspi

SIZES = [("min", 480, 560), ("1000x700", 1000, 700), ("1280x800", 1280, 800), ("1920x1080", 1920, 1080)]
SHOTS = os.environ["SHOTS"]
WINDOW = None
NAV = ("check box", "push button", "toggle button", "page tab", "radio button")


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


class App:
    def __init__(self, name_part="Tolvar", timeout=30):
        desktop = pyatspi.Registry.getDesktop(0)
        end = time.time() + timeout
        self.root = None
        while self.root is None and time.time() < end:
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and name_part in (app.name or ""):
                    self.root = app
            if self.root is None:
                time.sleep(0.3)
        if self.root is None:
            sys.exit("the app is not on the accessibility bus")

    def nodes(self, name=None, roles=None):
        out = []
        for node in walk(self.root):
            try:
                if name is not None and node.name != name:
                    continue
                if roles and node.getRoleName() not in roles:
                    continue
                if not node.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                out.append(node)
            except Exception:
                continue
        return out

    def find(self, name, roles=None, timeout=8):
        end = time.time() + timeout
        while True:
            hits = self.nodes(name, roles)
            if hits:
                return hits[0]
            if time.time() > end:
                raise LookupError(f"nothing showing named {name!r}")
            time.sleep(0.2)

    def has(self, name, roles=None):
        return bool(self.nodes(name, roles))

    def retry(self, name, roles, act):
        # A node can go stale between finding it and using it (a screen was rebuilt).
        for attempt in range(5):
            try:
                return act(self.find(name, roles))
            except LookupError:
                raise
            except Exception:
                if attempt == 4:
                    raise
                time.sleep(0.4)

    def press(self, name, roles=None):
        self.retry(name, roles, lambda node: node.queryAction().doAction(0))
        settle()

    def type(self, name, text, roles=("text", "password text")):
        self.retry(name, roles, lambda node: node.queryEditableText().setTextContents(text))

    def focus(self, name, roles=None):
        self.find(name, roles).queryComponent().grabFocus()

    def click(self, name, roles=None):
        """A real mouse click in the middle of the control."""
        x, y, w, h = self.find(name, roles).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdo("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        settle()


def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def key(*keys):
    if WINDOW:
        xdo("windowfocus", WINDOW)
    xdo("key", "--clearmodifiers", *keys)
    settle(0.3)


def settle(seconds=0.6):
    time.sleep(seconds)


class Camera:
    def __init__(self):
        self.window = None
        for _ in range(50):
            try:
                self.window = xdo("search", "--onlyvisible", "--name", "Tolvar").split()[0]
                break
            except subprocess.CalledProcessError:
                time.sleep(0.2)
        global WINDOW
        WINDOW = self.window
        self.count = 0

    def resize(self, label, width, height):
        self.label, self.width, self.height = label, width, height
        xdo("windowmove", self.window, "0", "0")
        xdo("windowsize", self.window, str(width), str(height))
        xdo("windowfocus", "--sync", self.window)
        self.count = 0
        settle(1.0)

    def shot(self, what, wait=0.6):
        settle(wait)
        self.count += 1
        name = os.path.join(SHOTS, f"{self.label}-{self.count:02d}-{what}.png")
        subprocess.run(["import", "-window", "root", "-crop", f"{self.width}x{self.height}+0+0", "+repage", name],
                       check=True)
        print(name, flush=True)


def pick_file(path):
    """Types a path into the open file dialog (a window of its own) and accepts it."""
    settle(1.5)
    dialogs = [w for w in xdo("search", "--onlyvisible", "--name", ".").split() if w != WINDOW]
    target = dialogs[-1] if dialogs else WINDOW
    xdo("windowfocus", target)
    xdo("key", "--clearmodifiers", "ctrl+a")
    xdo("type", "--delay", "15", path)
    xdo("key", "--clearmodifiers", "Return")
    settle(1.0)


CLOSERS = ("CLOSE", "CANCEL", "Close", "DISCARD")


def close_dialog(app):
    """Closes the dialog on top with its own close or cancel button."""
    for _ in range(3):
        buttons = [n for n in app.nodes(roles=("push button",)) if n.name in CLOSERS]
        if not buttons:
            return
        try:
            buttons[-1].queryAction().doAction(0)
        except Exception:
            pass
        settle(0.8)


def scroll_down(cam, clicks=40):
    xdo("mousemove", str(cam.width // 2), str(cam.height // 2))
    xdo("click", "--repeat", str(clicks), "--delay", "20", "5")


def business(app, tab):
    app.press("Dashboard", NAV)
    if tab == "settings":
        app.press("Profile and settings")
    else:
        app.press(tab, NAV)


def row_action(app, list_name, action):
    """Presses an action button of the first card of a list."""
    lists = app.nodes(list_name)
    for node in walk(lists[0] if lists else app.root):
        try:
            if node.name == action and node.getState().contains(pyatspi.STATE_SHOWING):
                node.queryAction().doAction(0)
                settle()
                return True
        except Exception:
            continue
    return False


def tour(app, cam):
    step = lambda name, fn: attempt(app, cam, name, fn)

    # The business screen and its sub-tabs.
    business(app, "Desk")
    cam.shot("desk", 1.5)
    step("desk-end", lambda: (scroll_down(cam), cam.shot("desk-scrolled")))
    step("tab-focus", lambda: (app.focus("Invoices", NAV), cam.shot("sub-tab-focused")))
    business(app, "Invoices")
    cam.shot("invoices", 1.0)
    step("invoices-end", lambda: (scroll_down(cam), cam.shot("invoices-scrolled")))
    app.press("CREATE INVOICE")
    cam.shot("invoice-editor")

    def saved_client():
        app.click("Select Saved Client (Optional)", ("combo box",))
        cam.shot("invoice-client-dropdown")
        key("Down", "Down", "Return")
        cam.shot("invoice-client-chosen")
        for n in range(5):
            app.type("Item/Service Description", f"Design work, part {n + 1}")
            app.type("Hours", "6,5" if n % 2 else "4")
            app.type("Rate", "85")
            app.press("ADD ITEM")
        cam.shot("invoice-five-items")
    step("invoice-client", saved_client)
    close_dialog(app)

    business(app, "Tax Vault")
    cam.shot("tax-vault", 1.0)

    def overrides():
        app.type("€/hour Override", "abc")
        app.type("Tax % Override", "12,5")
        cam.shot("tax-vault-overrides")
        app.type("€/hour Override", "")
        app.type("Tax % Override", "")
    step("tax-vault-overrides", overrides)

    business(app, "Expenses")
    cam.shot("expenses", 1.0)
    app.press("LOG EXPENSE")
    cam.shot("expense-dialog")

    def attach():
        app.press("ADD RECEIPT")
        cam.shot("file-dialog", 1.5)
        pick_file(os.environ["RECEIPT"])
        app.type("Expense Description", "Printer paper")
        app.type("Gross Amount (€)", "12,50")
        cam.shot("expense-with-receipt", 1.5)
        app.press("LOG EXPENSE")
        settle(2.0)
    step("attach-receipt", attach)
    close_dialog(app)

    def preview():
        if row_action(app, "Expenses", "View receipt"):
            cam.shot("receipt-preview", 2.0)
            close_dialog(app)
    step("receipt-preview", preview)

    business(app, "Clients")
    cam.shot("clients", 1.0)
    app.press("ADD CLIENT")
    cam.shot("client-dialog")
    close_dialog(app)

    def edit_client():
        if row_action(app, "Clients", "Edit"):
            cam.shot("client-editor")
            close_dialog(app)
    step("client-editor", edit_client)

    business(app, "settings")
    cam.shot("business-settings", 1.0)

    # The other destinations.
    app.press("Track Hours", NAV)
    cam.shot("track-hours", 1.0)

    def manual():
        app.press("MANUAL ENTRY (24h)")
        cam.shot("manual-entry")
        close_dialog(app)
    step("manual-entry", manual)
    app.press("Logs History", NAV)
    cam.shot("history", 1.5)
    step("history-end", lambda: (scroll_down(cam, 200), cam.shot("history-scrolled")))
    app.press("Settings", NAV)
    cam.shot("settings", 1.0)

    def support():
        app.press("CONTACT SUPPORT")
        cam.shot("contact-support")
        close_dialog(app)
    step("contact-support", support)


def attempt(app, cam, name, fn):
    try:
        fn()
    except Exception as error:  # one step that cannot be done must not end the tour
        print(f"{cam.label}: {name} not done: {error}", flush=True)
        close_dialog(app)


def main():
    app = App()
    cam = Camera()
    cam.resize("signin", 1000, 700)
    cam.shot("sign-in", 1.0)
    app.type("Email", os.environ["EMAIL"])
    app.type("Password", os.environ["PASSWORD"])
    app.press("LOGIN")
    app.find("Navigation", timeout=30)
    settle(3.0)
    # Invoicing asks for a company logo, which the app keeps on this computer.
    app.press("Settings", NAV)
    app.press("UPLOAD LOGO")
    pick_file(os.environ["LOGO"])
    settle(2.0)
    if os.environ.get("WALK_DUMP"):
        for node in app.nodes():
            print(f"{node.getRoleName():>16} | {node.name!r}")
        return
    # SHOT_SIZES=min,1000x700 photographs only those sizes.
    only = [s for s in os.environ.get("SHOT_SIZES", "").split(",") if s]
    for label, width, height in SIZES:
        if only and label not in only:
            continue
        cam.resize(label, width, height)
        tour(app, cam)


if __name__ == "__main__":
    main()
