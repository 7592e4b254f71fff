"""The program's accessibility tree as a screen reader reads it, through AT-SPI: finding
objects by role and name, their states, text and locale, and pressing them."""
import collections
import time

import pyatspi
from gi.repository import GLib

STATES = {"pressed": pyatspi.STATE_PRESSED, "checked": pyatspi.STATE_CHECKED,
          "selected": pyatspi.STATE_SELECTED, "expanded": pyatspi.STATE_EXPANDED,
          "focused": pyatspi.STATE_FOCUSED, "showing": pyatspi.STATE_SHOWING, "enabled": pyatspi.STATE_ENABLED}
# Roles a user acts on: each must carry a name.
CONTROLS = {"push button", "toggle button", "check box", "radio button", "menu item", "radio menu item",
            "check menu item", "combo box", "entry", "page tab", "link", "list item", "slider", "spin button",
            "switch", "tree item"}


def application(name="vistelo"):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # an object that went away while it was read
        return []


def walk(node):
    stack = [node]
    while stack:
        current = stack.pop()
        if current is None:
            continue
        yield current
        stack.extend(reversed(children(current)))


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def description(node):
    try:
        return node.description or ""
    except Exception:
        return ""


def text(node):
    try:
        body = node.queryText()
        return body.getText(0, body.characterCount)
    except Exception:
        return ""


def states(node):
    try:
        present = node.getState()
    except Exception:
        return set()
    return {label for label, state in STATES.items() if present.contains(state)}


def locale(node):
    try:
        return node.get_object_locale() or ""
    except Exception:
        return ""


def attributes(node):
    try:
        return dict(item.split(":", 1) for item in node.getAttributes() if ":" in item)
    except Exception:
        return {}


def window_of(node):
    """The title of the window that holds node; empty when it went away."""
    while node is not None and role(node) != "frame":
        try:
            node = node.parent
        except Exception:
            return ""
    return name(node)


def documents(app):
    """The web documents of every window, with the window's title."""
    found = []
    for frame in children(app):
        for node in walk(frame):
            if role(node) == "document web":
                found.append((name(frame), node))
    return found


def find(root, roles=None, named=None, where=None):
    """The first object under root of one of `roles` whose name is `named` (or, when `named` is
    callable, satisfies it) and for which `where` holds; None when none does."""
    roles = {roles} if isinstance(roles, str) else roles
    for node in walk(root):
        if roles and role(node) not in roles:
            continue
        if named is not None and not (named(name(node)) if callable(named) else name(node) == named):
            continue
        if where is not None and not where(node):
            continue
        return node
    return None


def press(node):
    """Does the node's action; False when the node went away meanwhile."""
    try:
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        chosen = next((i for i, n in enumerate(names) if n in ("press", "click", "activate", "jump")), 0)
        return bool(action.doAction(chosen))
    except Exception:
        return False


def focus(node):
    """Gives the node the focus; False when it went away meanwhile."""
    try:
        return bool(node.queryComponent().grabFocus())
    except Exception:
        return False


def unnamed_controls(root):
    """(role, text) of every showing control under root that has no name."""
    return [(role(node), text(node)[:40]) for node in walk(root)
            if role(node) in CONTROLS and not name(node).strip() and "showing" in states(node)]


def wait_for(seconds, condition, interval=0.1):
    """The condition's first true value within `seconds`, polled; None when it never held."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def value_text(node):
    """What a combo box shows: its own text, else its children's."""
    return text(node) or " ".join(text(child) or name(child) for child in children(node))


Spoken = collections.namedtuple("Spoken", "window politeness words")


class Heard:
    """What a screen reader hears from live regions, through AT-SPI events as they arrive: an
    object added to a region, text inserted into one, and a plain announcement. Each event is one
    Spoken(window, politeness, words); politeness is empty for an addition outside any live region,
    which a screen reader does not speak."""
    EVENTS = ("object:children-changed:add", "object:text-changed:insert", "object:announcement")
    POLITENESS = {1: "polite", 2: "assertive"}

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(self._hear, *self.EVENTS)

    def _hear(self, event):
        # Read at once: the region drops the object again at the next step.
        if event.type.startswith("object:announcement"):
            politeness = self.POLITENESS.get(event.detail1, "")
        else:
            politeness = attributes(event.source).get("container-live", "")
        words = event.any_data if isinstance(event.any_data, str) else text(event.any_data) or name(event.any_data)
        self.events.append(Spoken(window_of(event.source), "" if politeness == "off" else politeness, words))

    def wait(self, seconds, condition):
        """Delivers the events that came meanwhile until `condition(events)` holds, polled."""
        context = GLib.MainContext.default()

        def delivered():
            while context.pending():
                context.iteration(False)
            return condition(self.events)
        return wait_for(seconds, delivered)

    def close(self):
        self.wait(0, lambda _: True)
        pyatspi.Registry.deregisterEventListener(self._hear, *self.EVENTS)
