"""Reading the desktop accessibility tree (AT-SPI) of a running program, for the tests that drive it.

Nodes are found by role name ("push button", "text", "password text", "label", ...) and accessible name.
Any node may vanish while it is read (the program changes its pages under the reader), so every read of a
node that fails counts as "not this node" rather than an error.

pyatspi is imported on first use, not here: it connects to the session bus named in the environment at that
moment, and a caller may set up a private one after importing this module.
"""
import contextlib

MAX_DEPTH = 80


def _pyatspi():
    import pyatspi
    return pyatspi


def application(names, populated=False):
    """The first application on the desktop whose name is one of `names` (with `populated`, only one that
    already shows children), or None."""
    desktop = _pyatspi().Registry.getDesktop(0)
    for i in range(desktop.childCount):
        with contextlib.suppress(Exception):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name in names and (not populated or app.childCount > 0):
                return app
    return None


def walk(node, max_depth=MAX_DEPTH):
    """The node and all beneath it, in tree order; a branch that cannot be read is left out."""
    yield from _walk(node, 0, max_depth)


def _walk(node, depth, max_depth):
    if node is None or depth > max_depth:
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
        yield from _walk(child, depth + 1, max_depth)


def showing(node):
    """Shown, or visible but scrolled out of the window (Qt then drops "showing"; a click reveals it)."""
    pyatspi = _pyatspi()
    with contextlib.suppress(Exception):
        state = node.getState()
        return state.contains(pyatspi.STATE_SHOWING) or state.contains(pyatspi.STATE_VISIBLE)
    return False


def gone(node):
    """Whether the node has left the program (destroyed or no longer showing), read afresh, not from pyatspi's
    cache."""
    with contextlib.suppress(Exception):
        node.clearCache()
    return not showing(node)


_NAME_MATCHES = {
    "exact": lambda label, name: label == name,
    "prefix": lambda label, name: label.startswith(name),
    "contains": lambda label, name: name in label,
}


def matching(root, role=None, name=None, match="exact", showing_only=False, max_depth=MAX_DEPTH):
    """The nodes under `root` with this role name and accessible name, in tree order. `match` says how the
    name is compared: "exact", "prefix" or "contains"; None for `role` or `name` matches any."""
    if match not in _NAME_MATCHES:
        raise ValueError(f"unknown name match {match!r}")
    name_matches = _NAME_MATCHES[match]
    for node in walk(root, max_depth):
        try:
            if role is not None and node.getRoleName() != role:
                continue
            if name is not None and not name_matches(node.name or "", name):
                continue
            if showing_only and not showing(node):
                continue
        except Exception:
            continue
        yield node


def extents(node):
    """The node's box in desktop coordinates, read afresh (not from pyatspi's cache)."""
    with contextlib.suppress(Exception):
        node.clearCache()
    return node.queryComponent().getExtents(_pyatspi().DESKTOP_COORDS)


def describe(root, limit, showing_only=False, max_depth=MAX_DEPTH):
    """One "role: 'name'" line per node under `root` (the first `limit` of them), for a failure message."""
    lines = []
    for node in matching(root, showing_only=showing_only, max_depth=max_depth):
        with contextlib.suppress(Exception):
            lines.append(f"{node.getRoleName()}: {node.name!r}")
        if len(lines) >= limit:
            break
    return "\n".join(lines)
