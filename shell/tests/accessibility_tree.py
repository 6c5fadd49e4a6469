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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testsupport"))
import atspi_tree  # noqa: E402

# The program's binary name and its display name: the desktop may list it under either.
APPLICATION_NAMES = ("HLV_Zizer", "HLV Zizer")
MAX_DEPTH = 60  # the sign-in page lies far above this


def find(app, role, name, timeout=30):
    """The first node with this role whose name starts with `name`, waited for; None once the time is up."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        node = next(atspi_tree.matching(app, role, name, match="prefix", max_depth=MAX_DEPTH), None)
        if node is not None:
            return node
        time.sleep(0.2)
    return None


def describe(app):
    return atspi_tree.describe(app, limit=80, max_depth=MAX_DEPTH)


def click(node):
    box = atspi_tree.extents(node)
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
            app = atspi_tree.application(APPLICATION_NAMES)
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
