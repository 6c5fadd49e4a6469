"""The step library of the end-to-end journeys.

It runs the real HLV_Zizer program against the course-service simulator on a private desktop (an X server,
a D-Bus session with an unlocked keyring and an AT-SPI bus of its own, so nothing a parallel test does can
take a click or a keyring entry) and drives it as a student would, through the accessibility tree: controls
are found by role and accessible name, clicked with the pointer and typed into with the keyboard (xdotool).
Every step may save a screenshot; a failing step saves one named after it and raises StepFailed with the
step's name.
"""
import contextlib
import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testsupport"))
import atspi_tree  # noqa: E402


class StepFailed(Exception):
    pass


try:
    _prctl = ctypes.CDLL("libc.so.6", use_errno=True).prctl  # resolved here, not between fork and exec
except OSError:
    _prctl = None


def _own_session():
    """For every process the run starts: a session of its own (so it can be ended with all it started), and
    death with this script, so that a run stopped by a time-out leaves nothing behind."""
    os.setsid()
    if _prctl is not None:
        _prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG


def _kill_group(process, grace=10):
    """Ends a process started in a session of its own, with everything it started."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(grace)
    except (ProcessLookupError, PermissionError):
        pass
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(5)


class Desktop:
    """A private X server, D-Bus session, keyring and accessibility bus."""

    def __init__(self, workdir, width=1280, height=900):
        self.workdir = workdir
        self.size = (width, height)
        self.env = {}
        self._processes = []

    def start(self):
        home = os.path.join(self.workdir, "home")
        runtime = os.path.join(self.workdir, "runtime")
        os.makedirs(home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        # The simulator's clips stay where the test run made them, not in the private home's cache.
        env.setdefault("HLV_SIM_MEDIA", os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                     os.path.expanduser("~/.cache"), "hlv-course-sim", "media"))
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for name in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            env.pop(name, None)

        # The X server tells its display number on a pipe once it accepts clients. It must not reset when its
        # last client leaves (the helpers connect and go before the program starts): a program that connects
        # during a reset fails to start.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=_own_session)
        os.close(write_end)
        self._processes.append(xvfb)
        display = self._read_line(read_end, 20, "the X server did not start")
        os.close(read_end)
        env["DISPLAY"] = ":" + display.strip()
        env["QT_QPA_PLATFORM"] = "xcb"
        self._wait_for_display(env, xvfb, 20)

        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, preexec_fn=_own_session)
        self._processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = self._read_line(bus.stdout.fileno(), 20,
                                                          "the D-Bus session did not start").strip()

        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=env, preexec_fn=_own_session)
        keyring.stdin.write(b"hlv-e2e-keyring")
        keyring.stdin.close()
        self._processes.append(keyring)

        atspi = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                 preexec_fn=_own_session)
        self._processes.append(atspi)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_ACCESSIBILITY"] = "1"
        env["NO_AT_BRIDGE"] = "0"
        self.env = env
        # pyatspi reads the session bus from this process's environment.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        self._wait_for_bus_name("org.a11y.Bus", 20)
        self._wait_for_bus_name("org.freedesktop.secrets", 20)
        return env

    @staticmethod
    def _wait_for_display(env, xvfb, timeout):
        """Waits until a client can connect to the X server: its display number can come a moment early, and
        a program started before that fails at once."""
        deadline = time.time() + timeout
        while subprocess.run(["xdotool", "getmouselocation"], env=env, capture_output=True).returncode != 0:
            if xvfb.poll() is not None:
                raise StepFailed(f"the X server on {env['DISPLAY']} ended with status {xvfb.returncode}")
            if time.time() >= deadline:
                raise StepFailed(f"no client could connect to the X server on {env['DISPLAY']}")
            time.sleep(0.1)

    def _wait_for_bus_name(self, name, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                                    env=self.env, capture_output=True, text=True)
            if f'"{name}"' in result.stdout:
                return
            # The keyring's secret service starts on demand.
            if name == "org.freedesktop.secrets":
                subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.StartServiceByName",
                                f"string:{name}", "uint32:0"], env=self.env, capture_output=True)
            time.sleep(0.2)
        raise StepFailed(f"{name} never appeared on the private session bus")

    @staticmethod
    def _read_line(fd, timeout, failure):
        data = b""
        deadline = time.time() + timeout
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
            if not ready:
                raise StepFailed(failure)
            chunk = os.read(fd, 256)
            if not chunk:
                raise StepFailed(failure)
            data += chunk
        return data.decode()

    def stop(self):
        for process in reversed(self._processes):
            _kill_group(process)
        self._processes.clear()


class Simulator:
    """The course-service simulator on a free loopback port, for the whole run."""

    def __init__(self, binary, workdir, env):
        self.binary = binary
        self.workdir = workdir
        self.env = env
        self.environment_file = os.path.join(workdir, "environment.json")
        self.base_url = None
        self.port = 0
        self._process = None
        self._drain = None

    def start(self):
        """Starts it; a restart keeps the port, the state and so the program's environment file."""
        self._process = subprocess.Popen([self.binary, "--port", str(self.port), "--write-environment",
                                          self.environment_file, "--state", os.path.join(self.workdir, "sim-state")],
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env,
                                         preexec_fn=_own_session)
        line = Desktop._read_line(self._process.stdout.fileno(), 30, "the simulator did not start")
        match = re.match(r"listening (http://\S+)", line)
        if not match:
            raise StepFailed(f"the simulator said {line!r}")
        self.base_url = match.group(1)
        self.port = int(self.base_url.rsplit(":", 1)[1])
        # Its further output is not read: drain it so that it never blocks on a full pipe.
        self._drain = subprocess.Popen(["cat"], stdin=self._process.stdout, stdout=subprocess.DEVNULL)

    def control(self, method, path, body=None):
        """A call under /__sim/; the answer as JSON (None for an empty one)."""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"{self.base_url}/__sim/{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                text = answer.read().decode()
        except urllib.error.HTTPError as error:
            raise StepFailed(f"simulator control {method} {path}: {error.code} {error.read()[:200]!r}")
        return json.loads(text) if text.strip() else None

    def put_bytes(self, path, data, content_type="application/octet-stream"):
        """A PUT under /__sim/ with a raw body (an update package); the answer as JSON."""
        request = urllib.request.Request(f"{self.base_url}/__sim/{path}", data=data, method="PUT",
                                         headers={"Content-Type": content_type})
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return json.loads(answer.read().decode() or "null")
        except urllib.error.HTTPError as error:
            raise StepFailed(f"simulator control PUT {path}: {error.code} {error.read()[:200]!r}")

    def requests(self, since=0):
        return self.control("GET", f"requests?since={since}")

    def add_fault(self, **rule):
        """A fault rule: method, path (regex), action (delay|status|close|redirect-login|trickle|oversize),
        status, body, delayMs, times, ..."""
        return self.control("POST", "faults", rule)

    def clear_faults(self):
        self.control("DELETE", "faults")

    def stop(self):
        _kill_group(self._process)
        if self._drain is not None:
            self._drain.wait(10)
            self._drain = None

    def running(self):
        return self._process is not None and self._process.poll() is None

    def last_request(self):
        """The sequence number of the newest logged request (a start gives a fresh log)."""
        return (self.requests(0) or {}).get("next", 0)

    def find_request(self, path, since, status=None, faulted=False):
        """The first logged request after `since` whose whole path matches the regex (and status, one or a
        tuple of them, or a fault rule's answer), or None."""
        for entry in (self.requests(since) or {}).get("requests", []):
            if not re.fullmatch(path, entry.get("path", "")):
                continue
            if status is not None and entry.get("status") not in (status if isinstance(status, tuple) else (status,)):
                continue
            if faulted and "fault" not in entry:
                continue
            return entry
        return None

    def wait_for_request(self, path, since, status=None, faulted=False, timeout=30):
        deadline = time.time() + timeout
        while True:
            entry = self.find_request(path, since, status, faulted)
            if entry is not None:
                return entry
            if time.time() >= deadline:
                raise StepFailed(f"the simulator saw no request for {path} (status {status}) after #{since}")
            time.sleep(0.2)


class Program:
    """One start of the real program; its stderr goes to a file of its own."""

    def __init__(self, binary, environment_file, env, logdir):
        self.binary = binary
        self.environment_file = environment_file
        self.env = env
        self.logdir = logdir
        self.starts = 0
        self._process = None
        self.stderr_files = []

    @property
    def log_file(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "HLV", "HLV Zizer", "logs", "hlv_zizer.log")

    def start(self, environment_file=None):
        """Starts the program, with the simulator's environment file or the one given for this start."""
        self.starts += 1
        path = os.path.join(self.logdir, f"program-{self.starts}.stderr.txt")
        self.stderr_files.append(path)
        with open(path, "wb") as stderr:
            self._process = subprocess.Popen([self.binary, "--environment", environment_file or self.environment_file],
                                             stdout=stderr, stderr=stderr, env=self.env, preexec_fn=_own_session)

    def wait_exit(self, timeout):
        """Waits for the program to end by itself; its exit status (negative: the signal that ended it)."""
        if self._process is None:
            raise StepFailed("the program was not started")
        try:
            return self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed(f"the program was still running {timeout} s later")

    def log_text(self):
        with contextlib.suppress(OSError):
            with open(self.log_file, encoding="utf-8", errors="replace") as handle:
                return handle.read()
        return ""

    def running(self):
        return self._process is not None and self._process.poll() is None

    def stop(self):
        _kill_group(self._process)
        self._process = None

    def kill(self):
        """Ends the program at once (SIGKILL), as a crash or a power cut would."""
        if self.running():
            os.killpg(self._process.pid, signal.SIGKILL)
            self._process.wait(10)
        self._process = None


class _Keymap:
    """Gives each character that the X server's keyboard map has no key for (Vietnamese letters with their
    marks) a spare key code of its own, for the rest of the run. xdotool would map such a character only for
    the moment of its key press; the program reads the map when it handles the press, by which time it is
    gone, and the character is lost."""

    def __init__(self, display):
        self.display = display.encode()
        self.mapped = set()
        self.x11 = None
        with contextlib.suppress(OSError):
            x11 = ctypes.CDLL("libX11.so.6")
            x11.XOpenDisplay.restype = ctypes.c_void_p
            x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_int)]
            x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
            x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                                ctypes.POINTER(ctypes.c_int)]
            x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
            x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            x11.XFree.argtypes = [ctypes.c_void_p]
            x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
            self.x11 = x11

    @staticmethod
    def keysym(char):
        code = ord(char)
        return code if code < 0x100 else 0x1000000 + code

    def ensure(self, text):
        wanted = sorted({char for char in text if ord(char) > 0x7E and char not in self.mapped})
        if not wanted or self.x11 is None:
            return
        x11 = self.x11
        display = x11.XOpenDisplay(self.display)
        if not display:
            raise StepFailed("the X server's keyboard map cannot be reached")
        try:
            low, high = ctypes.c_int(), ctypes.c_int()
            x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
            per = ctypes.c_int()
            count = high.value - low.value + 1
            table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
            rows = [[table[i * per.value + j] for j in range(per.value)] for i in range(count)]
            x11.XFree(table)
            present = {sym for row in rows for sym in row}
            spare = [low.value + i for i, row in enumerate(rows) if not any(row)]
            for char in wanted:
                sym = self.keysym(char)
                if sym not in present:
                    if not spare:
                        raise StepFailed(f"no spare key left for {char!r}")
                    syms = (ctypes.c_ulong * 2)(sym, sym)
                    x11.XChangeKeyboardMapping(display, spare.pop(), 2, syms, 1)
                self.mapped.add(char)
            x11.XSync(display, 0)
        finally:
            x11.XCloseDisplay(display)


class Driver:
    """Finds, clicks, types and waits through the accessibility tree of the running program."""

    APPLICATION_NAMES = ("HLV_Zizer", "HLV Zizer")

    def __init__(self, env, shots_dir):
        import pyatspi  # after the private session bus is in the environment
        self.pyatspi = pyatspi
        self.env = env
        self.shots_dir = shots_dir
        self.step_number = 0
        self.current_step = None
        self.keymap = _Keymap(env["DISPLAY"])
        os.makedirs(shots_dir, exist_ok=True)

    # The tree.

    def application(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            app = atspi_tree.application(self.APPLICATION_NAMES, populated=True)
            if app is not None:
                return app
            time.sleep(0.3)
        raise StepFailed("the program never appeared in the accessibility tree")

    def nodes(self, role=None, name=None, exact=True):
        """The showing nodes with this role (a role name such as "push button") and name (the whole name, or
        with `exact` false a part of it), in tree order."""
        return list(atspi_tree.matching(self.application(), role, name, match="exact" if exact else "contains",
                                        showing_only=True))

    def find(self, role, name=None, timeout=20, exact=True, index=0, scroll=False):
        """Waits for the node; with `scroll`, one that has not shown after two seconds is also looked for
        above and below the fold (see seek)."""
        started = time.time()
        deadline = started + timeout
        sought = False
        while True:
            found = self.nodes(role, name, exact)
            if len(found) > index:
                return found[index]
            if scroll and not sought and time.time() - started > 2:
                sought = True
                with contextlib.suppress(StepFailed):
                    return self.seek(role, name, exact, index)
            if time.time() >= deadline:
                raise StepFailed(f"no {role or 'node'} named {name!r} (#{index}) in the tree:\n{self.describe()}")
            time.sleep(0.2)

    def seek(self, role, name=None, exact=True, index=0, pages=12):
        """Finds a node that may lie below (or above) the fold: Qt leaves controls scrolled out of a view out
        of the tree, so this turns the wheel over the window's middle, up and then down, a few notches at a
        time, until the node shows, and brings it into the window."""
        window = self.window_extents()
        middle = (str(window.x + window.width // 2), str(window.y + window.height // 2))
        for button, turns in (("4", pages), ("5", 2 * pages)):  # wheel up, then down past the start
            for _ in range(turns):
                found = self.nodes(role, name, exact)
                if len(found) > index:
                    self.reveal(found[index])
                    return found[index]
                self._pointer_to(*middle, "click", "--repeat", "4", "--delay", "20", button)
                time.sleep(0.15)
        raise StepFailed(f"no {role or 'node'} named {name!r} (#{index}) anywhere in the scrolled page")

    def wait_for(self, name, role=None, timeout=20, exact=True):
        return self.find(role, name, timeout, exact)

    def wait_gone(self, name, role=None, timeout=20, exact=True):
        deadline = time.time() + timeout
        while self.nodes(role, name, exact):
            if time.time() >= deadline:
                raise StepFailed(f"{role or 'node'} {name!r} is still shown")
            time.sleep(0.2)

    def exists(self, name, role=None, exact=True):
        return bool(self.nodes(role, name, exact))

    def describe(self, limit=150):
        with contextlib.suppress(StepFailed):
            return atspi_tree.describe(self.application(timeout=2), limit, showing_only=True)
        return ""

    @staticmethod
    def text_of(node):
        """The text of an editable or a label node."""
        with contextlib.suppress(Exception):
            text = node.queryText()
            return text.getText(0, text.characterCount)
        return node.name or ""

    # Input.

    def _xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, env=self.env, capture_output=True)

    def _pointer_to(self, x, y, *then):
        """Moves the pointer to (x, y), waiting until it is there, then runs the xdotool commands `then`.
        xdotool's wait for the move lasts many seconds when the pointer already stands there, so such a move
        is left out."""
        here = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env, capture_output=True,
                              text=True).stdout
        position = dict(line.split("=", 1) for line in here.splitlines() if "=" in line)
        if (position.get("X"), position.get("Y")) == (str(x), str(y)):
            if then:
                self._xdotool(*then)
        else:
            self._xdotool("mousemove", "--sync", str(x), str(y), *then)

    def window_extents(self):
        for node in atspi_tree.walk(self.application()):
            with contextlib.suppress(Exception):
                if node.getRoleName() in ("frame", "window"):
                    return atspi_tree.extents(node)
        raise StepFailed("the program shows no window")

    def reveal(self, node, attempts=30):
        """Scrolls (with the mouse wheel over the window's middle) until the node's centre lies inside the
        window, as a user would before clicking something below the fold."""
        window = self.window_extents()
        top, bottom = window.y + 4, window.y + window.height - 4
        for _ in range(attempts):
            box = atspi_tree.extents(node)
            centre = box.y + box.height // 2
            if top <= centre <= bottom:
                return box
            button = "5" if centre > bottom else "4"  # wheel down, wheel up
            self._pointer_to(window.x + window.width // 2, window.y + window.height // 2, "click", button)
            time.sleep(0.1)
        raise StepFailed(f"{node.getRoleName()} {node.name!r} could not be scrolled into the window")

    def click(self, role_or_node, name=None, timeout=20, exact=True, index=0):
        node = role_or_node if name is None and not isinstance(role_or_node, str) else \
            self.find(role_or_node, name, timeout, exact, index, scroll=True)
        # Positions are read right before the click: the window may still have been settling.
        box = atspi_tree.extents(node)
        if box.width <= 0 or box.height <= 0:
            raise StepFailed(f"{node.getRoleName()} {node.name!r} has no area to click")
        box = self.reveal(node)
        self._pointer_to(box.x + box.width // 2, box.y + box.height // 2, "click", "1")
        return node

    def type(self, text):
        if text:
            self.keymap.ensure(text)
            self._xdotool("type", "--delay", "15", "--", text)

    def key(self, *keys):
        self._xdotool("key", "--delay", "30", *keys)

    def fill(self, role, name, text, index=0, exact=True):
        """Clicks a field, empties it and types the text."""
        self.click(role, name, index=index, exact=exact)
        self.key("ctrl+a", "BackSpace")
        self.type(text)

    FIELD_ROLES = ("text", "password text")

    def field(self, label, timeout=20):
        """The text field a form labels `label`: the field of that name, or the one inside the group of that
        name (Qt names no password field in the tree; the form names the group around it)."""
        deadline = time.time() + timeout
        while True:
            for role in self.FIELD_ROLES:
                found = self.nodes(role, label)
                if found:
                    return found[0]
            for group in self.nodes("panel", label):
                for role in self.FIELD_ROLES:
                    inside = list(atspi_tree.matching(group, role, showing_only=True))
                    if inside:
                        return inside[0]
            if time.time() >= deadline:
                raise StepFailed(f"no field labelled {label!r} in the tree:\n{self.describe()}")
            time.sleep(0.2)

    def fill_field(self, label, text):
        """Clicks the field labelled `label`, empties it and types the text."""
        self.click(self.field(label))
        self.key("ctrl+a", "BackSpace")
        self.type(text)

    def press(self, role_or_node, name=None, timeout=20):
        """Activates a control through its accessible "Press" action, as a screen reader does."""
        node = role_or_node if name is None and not isinstance(role_or_node, str) else \
            self.find(role_or_node, name, timeout, scroll=True)
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if "Press" not in names:
            raise StepFailed(f"{node.getRoleName()} {node.name!r} offers no Press action (only {names})")
        action.doAction(names.index("Press"))
        return node

    def go_back(self, role, name, attempts=3, exact=True):
        """Clicks the page's back button until the page beneath shows the node (role, name): a click that
        lands while a page is still sliding in is not taken by the page. Returns once the page it left has
        gone: while that page fades out the navigator takes no press, so a click right away would be lost."""
        for attempt in range(attempts):
            back = self.click("push button", "Quay lại")
            try:
                found = self.find(role, name, timeout=6, exact=exact)
                self.wait_until(lambda: atspi_tree.gone(back), "the page left behind to go", timeout=6)
                return found
            except StepFailed:
                if attempt == attempts - 1:
                    raise

    def move_pointer(self, x, y):
        self._pointer_to(x, y)

    def in_window(self, node):
        """Whether the node's centre lies inside the window as it is scrolled now."""
        window, box = self.window_extents(), atspi_tree.extents(node)
        centre = box.y + box.height // 2
        return box.height > 0 and window.y <= centre <= window.y + window.height

    def matching(self, role, pattern):
        """The showing nodes with this role whose name matches the regular expression (as a whole)."""
        expression = re.compile(pattern)
        return [node for node in self.nodes(role) if expression.fullmatch(node.name or "")]

    def child_names(self, node):
        """The names of a node's showing children (the rows of a list as far as they are drawn)."""
        names = []
        for i in range(node.childCount):
            with contextlib.suppress(Exception):
                child = node.getChildAtIndex(i)
                if child is not None and atspi_tree.showing(child) and child.name:
                    names.append(child.name)
        return names

    # Evidence.

    def screenshot(self, label):
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "-", label).strip("-")[:80]
        path = os.path.join(self.shots_dir, f"{self.step_number:02d}-{safe}.png")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.env["DISPLAY"],
                        "-frames:v", "1", path], env=self.env, capture_output=True, timeout=30)
        return path

    @contextlib.contextmanager
    def step(self, name, screenshot=True):
        """One named step: a screenshot when it ends, and on failure one named after it and StepFailed."""
        self.step_number += 1
        self.current_step = name
        started = time.time()
        print(f"  step {self.step_number:02d}: {name}", flush=True)
        try:
            yield
        except Exception as error:
            shot = self.screenshot(f"{name}-FAILED")
            message = str(error) if isinstance(error, StepFailed) else f"{type(error).__name__}: {error}"
            raise StepFailed(f"step {self.step_number:02d} '{name}' failed: {message}\n(screenshot: {shot})") \
                from error
        if screenshot:
            self.screenshot(name)
        print(f"           ({time.time() - started:.1f} s)", flush=True)

    def wait_until(self, condition, what, timeout=20):
        deadline = time.time() + timeout
        while not condition():
            if time.time() >= deadline:
                raise StepFailed(f"timed out waiting for {what}")
            time.sleep(0.2)


class Secrets:
    """Every secret a journey used or saw; none may appear in the program's stderr or its log file."""

    MIN_LENGTH = 6  # shorter values (flags such as "1") say nothing about a leak

    def __init__(self):
        self.values = {}

    def add(self, value, what):
        if isinstance(value, str) and len(value) >= self.MIN_LENGTH:
            self.values.setdefault(value, what)

    def collect_from_simulator(self, simulator, users):
        """Device keys and session ids of the accounts, and every cookie value and reset token the program sent."""
        for user in users:
            record = simulator.control("GET", f"users/{user}") or {}
            self.add(record.get("deviceKey"), f"device key of {user}")
            for session in record.get("sessions", []):
                self.add(session.get("sessionId"), f"session id of {user}")
        log = simulator.requests(0) or {}
        for entry in log.get("requests", []):
            headers = entry.get("headers", {})
            for part in headers.get("cookie", "").split(";"):
                name, _, value = part.strip().partition("=")
                self.add(value, f"cookie {name}")
            form = entry.get("form") or {}
            for field in ("password", "passwordOld", "passwordNew", "resetToken", "code", "tks", "deviceId"):
                self.add(form.get(field), f"form field {field} of {entry.get('path')}")
            for header in ("x-tkx",):
                self.add(headers.get(header), f"header {header}")

    def leaks(self, paths):
        found = []
        for path in paths:
            if not os.path.exists(path):
                continue
            with open(path, "rb") as handle:
                text = handle.read().decode("utf-8", "replace")
            for value, what in self.values.items():
                if value in text:
                    found.append(f"{what} appears in {os.path.basename(path)}")
        return found


class Run:
    """Everything a journey run needs, started together and stopped together."""

    def __init__(self, simulator_binary, program_binary, output_dir):
        self.output_dir = output_dir
        shutil.rmtree(output_dir, ignore_errors=True)
        os.makedirs(output_dir)
        self.workdir = tempfile.mkdtemp(prefix="hlv-e2e-")
        self.desktop = Desktop(self.workdir)
        env = self.desktop.start()
        self.simulator = Simulator(simulator_binary, self.workdir, env)
        self.simulator.start()
        self.program = Program(program_binary, self.simulator.environment_file, env, output_dir)
        self.driver = Driver(env, os.path.join(output_dir, "screenshots"))
        self.secrets = Secrets()

    def restart_program(self, environment_file=None):
        self.program.stop()
        self.program.start(environment_file)
        self.driver.application()

    def environment_with(self, name, **sections):
        """A copy of the simulator's environment file with some sections replaced, for a program start of its
        own (the written file keeps its CA certificate beside the original)."""
        with open(self.simulator.environment_file, encoding="utf-8") as handle:
            environment = json.load(handle)
        environment.update(sections)
        path = os.path.join(self.workdir, name)
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(environment, handle, ensure_ascii=False)
        return path

    def close(self):
        self.program.stop()
        self.simulator.stop()
        self.desktop.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)
