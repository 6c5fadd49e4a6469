#!/usr/bin/python3
"""Signs in through the desktop accessibility tree of the real program.

Starts the course-service simulator with the program attached, waits until the program's window shows
the sign-in form in the AT-SPI tree, finds the fields and the button by role and name, types with the
keyboard and checks that the signed-in root appears in the tree.
Usage: accessibility_tree.py SIMULATOR PROGRAM
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi


def nodes(node, depth=0):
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
        yield from nodes(child, depth + 1)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def find(app, role, name, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for node in nodes(app):
            try:
                if node.getRoleName() == role and node.name.startswith(name):
                    return node
            except Exception:
                pass
        time.sleep(0.2)
    return None


def describe(app):
    lines = []
    for node in nodes(app):
        try:
            lines.append(f"{node.getRoleName()}: {node.name!r}")
        except Exception:
            pass
    return "\n".join(lines[:80])


def click(node):
    try:
        node.clearCache()
    except Exception:
        pass
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                    "click", "1"], check=True)


def main():
    simulator, program = sys.argv[1], sys.argv[2]
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    work = tempfile.mkdtemp()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    environment = os.path.join(work, "environment.json")
    run = subprocess.Popen([simulator, "--port", "0", "--write-environment", environment, "--",
                            program, "--environment", environment], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.time() + 30
        app = None
        while app is None and time.time() < deadline:
            time.sleep(0.3)
            app = application("HLV_Zizer") or application("HLV Zizer")
        if app is None:
            print("the program never appeared in the accessibility tree")
            return 1
        user = find(app, "text", "Email / Tên đăng nhập")
        if user is None:
            print("no user-name field in the tree:\n" + describe(app))
            return 1
        # Qt does not expose the name of a password field; its role tells it apart.
        found = {}
        for role, name in [("password text", ""), ("push button", "Đăng nhập"),
                           ("check box", "Ghi nhớ đăng nhập"), ("push button", "Quên mật khẩu?")]:
            found[role, name] = find(app, role, name, timeout=5)
            if found[role, name] is None:
                print(f"no {role} named {name!r}:\n" + describe(app))
                return 1
        # Positions are read again right before each click: the window may still have been settling.
        click(find(app, "text", "Email / Tên đăng nhập"))
        subprocess.run(["xdotool", "type", "--delay", "20", "hocvien@hlv.vn"], check=True)
        click(find(app, "password text", ""))
        subprocess.run(["xdotool", "type", "--delay", "20", "hocvien123"], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        if find(app, "label", "Xin chào: ", timeout=30) is None:
            print("the signed-in root did not appear:\n" + describe(app))
            return 1
        print("signed in through the accessibility tree")
        return 0
    finally:
        # Each was started in a process group of its own: end the group (the program, the bus daemons).
        for process in (run, bus):
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(process.pid, signal.SIGKILL)


if __name__ == "__main__":
    sys.exit(main())
