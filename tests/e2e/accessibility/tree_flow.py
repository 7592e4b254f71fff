#!/usr/bin/python3
"""What a screen reader reads in the real program, through AT-SPI, under Xvfb + openbox with the
accessibility bus. Run with HOME, XDG folders and VISTELO_CACHE_DIR already temporary (the tier
sets them):
    tree_flow.py LAUNCHER CLI WORK ARTIFACTS LANGUAGE
LANGUAGE is the stored language (en or zh-Hans). One table of surfaces says what each must
expose; every row is checked, the count per surface printed, and the flow fails when any row
does. Every wait is a bounded poll."""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, HERE)
from flow import Flow, end, png, seed_state, screenshot, state_path  # noqa: E402
import tree  # noqa: E402
from tree import find, name, description, role, states, text, walk  # noqa: E402

launcher, cli, work, artifacts, language = sys.argv[1:6]
log_path = os.path.join(work, "program.log")
flow = Flow(f"accessibility-flow ({language})", log_path)
TABLES = {"en": "en.ts", "zh-Hans": "zh_hans.ts"}


def texts(lang):
    """The page's own text table for a language: key to text."""
    path = os.path.join(HERE, "..", "..", "..", "ui", "src", "i18n", TABLES[lang])
    with open(path, encoding="utf-8") as f:
        return dict(re.findall(r'^  "([^"]+)": "((?:[^"\\]|\\.)*)",?$', f.read(), re.M))


T = texts(language)
# The stored language is the main window's; the other windows show the system's, English under
# the tier's C locale.
SYSTEM = texts("en")


def tr(key, **values):
    out = T[key]
    for k, v in values.items():
        out = out.replace("{" + k + "}", str(v))
    return out


# ---- the record of what was found ----
results = []  # (surface, what, ok, detail)


def expect(surface, what, ok, detail=""):
    results.append((surface, what, bool(ok), detail))
    print(f"{'ok  ' if ok else 'FAIL'} {surface}: {what}{'' if ok else ' (' + str(detail) + ')'}")
    return ok


def poll(seconds, condition):
    return tree.wait_for(seconds, condition)


def app():
    return tree.application()


def document_titled(window_title):
    current = app()
    if not current:
        return None
    for title, doc in tree.documents(current):
        if title == window_title:
            return doc
    return None


def main_document():
    return document_titled("Vistelo")


def press_named(root, roles, label, seconds=20):
    node = poll(seconds, lambda: find(root, roles, label, lambda n: "showing" in states(n)))
    if node is None:
        return False
    tree.press(node)
    return True


BUTTONS = {"push button", "toggle button"}


def within(node, *parts):
    """True when every part is in the node's name, description or text."""
    spoken = " ".join((name(node), description(node), text(node)))
    return all(part in spoken for part in parts)


def reachable(root, part):
    """Some object under root says `part` in its name, description or text."""
    return find(root, where=lambda n: part in name(n) or part in description(n) or part in text(n))


def unnamed(surface, root):
    missing = tree.unnamed_controls(root)
    expect(surface, "no control unnamed", not missing, missing)


def announces(surface_name, window, rows):
    """Presses each row's key in `window` and checks what a screen reader hears for it: one polite
    announcement for each picture the step shows, in the words that name it, and none when no
    picture changes. A row's events run until the next row's key, so a late or doubled one
    still counts against its row."""
    heard = tree.Heard()
    # WebKitGTK reports a change only in objects a client has read: a screen reader reads the
    # document before it hears anything in it.
    list(walk(document_titled(window)))
    starts = []
    for key, pictures in rows:
        subprocess.run(["xdotool", "search", "--name", f"^{window}$", "windowactivate", "--sync"], check=False,
                       timeout=30)
        starts.append(len(heard.events))
        subprocess.run(["xdotool", "key", key], check=False, timeout=30)
        heard.wait(20, lambda events: all(any(says(e.words, parts) for e in events[starts[-1]:]) for parts in pictures))
    heard.close()
    for (key, pictures), start, stop in zip(rows, starts, starts[1:] + [len(heard.events)]):
        spoken = [e for e in heard.events[start:stop] if e.politeness and e.window == window]
        expect(surface_name, f"{key} announces {' and '.join(p[0] for p in pictures) or 'nothing'} once, politely",
               len(spoken) == len(pictures) and all(e.politeness == "polite" for e in spoken)
               and all(sum(says(e.words, parts) for e in spoken) == 1 for parts in pictures),
               heard.events[start:stop])


def says(words, parts):
    return all(part in words for part in parts)


# ---- fixtures ----
photos = os.path.join(work, "photos")
left, right = os.path.join(work, "left"), os.path.join(work, "right")
for folder in (photos, left, right):
    os.makedirs(folder, exist_ok=True)
SIZES = {"a.png": (64, 48), "b.png": (80, 60), "c.png": (40, 30)}
for i, (file, (w, h)) in enumerate(SIZES.items()):
    png(os.path.join(photos, file), w, h, (200, 40 * i, 90))
    png(os.path.join(left, file), w, h, (20, 40 * i, 200))
    png(os.path.join(right, file), w, h, (20, 40 * i, 210))
consent = language == "zh-Hans"  # one run meets the terms dialog, the other has accepted them
if consent:
    os.makedirs(os.path.dirname(state_path()), exist_ok=True)
    with open(state_path(), "w", encoding="utf-8") as f:
        json.dump({"language_mode": language}, f)
else:
    seed_state(language_mode=language)


def dims(file):
    w, h = SIZES[file]
    return f"{w} × {h}"


def position(index, table=None):
    return (table or T)["a11y.position"].replace("{current}", str(index)).replace("{total}", str(len(SIZES)))


with open(log_path, "w", encoding="utf-8") as log:
    program = subprocess.Popen([launcher, os.path.join(photos, "a.png")], stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
flow.children.append(program)
flow.before_fail = lambda: screenshot(os.path.join(artifacts, f"accessibility-{language}.png"))

doc = poll(90, main_document)
if doc is None:
    flow.fail("no main document in the accessibility tree")

# ---- the document: its language and title ----
surface = "document"
expect(surface, "title in the language shown", poll(20, lambda: name(main_document()) == tr("app.documentTitle")),
       name(doc))
first_child = poll(20, lambda: tree.children(main_document())[0] if tree.children(main_document()) else None)
expect(surface, "objects report the language shown", tree.locale(first_child) == language, tree.locale(first_child))

# ---- the terms dialog (one run): the box named by its whole sentence, links as links ----
if consent:
    surface = "terms"
    sentence = (tr("legalConsent.checkboxPrefix") + tr("settings.userAgreement") + tr("legalConsent.checkboxAnd")
                + tr("settings.privacyPolicy") + tr("legalConsent.checkboxSuffix"))
    box = poll(30, lambda: find(main_document(), "check box"))
    expect(surface, "checkbox named by its sentence", box is not None and name(box) == sentence,
           name(box) if box else "no checkbox")
    for key in ("settings.userAgreement", "settings.privacyPolicy"):
        expect(surface, f"{T[key]} is a link", find(main_document(), "link", tr(key)))
    unnamed(surface, main_document())
    if box is not None:
        tree.press(box)
    accept = poll(10, lambda: find(main_document(), "push button", tr("legalConsent.accept")))
    if not (box is not None and accept is not None and poll(10, lambda: "checked" in states(box))):
        flow.fail("the terms could not be accepted through the accessibility tree")
    tree.press(accept)
    if not poll(30, lambda: find(main_document(), "check box") is None):
        flow.fail("the terms dialog stayed")

# ---- Browse ----
surface = "browse"
d = main_document
stage = poll(30, lambda: find(d(), "image", lambda n: n.startswith("a.png")))
expect(surface, "stage names the shown file, position and size",
       stage is not None and within(stage, "a.png", position(1), dims("a.png")), name(stage) if stage else "none")
# A picture opened at start closes the list; it opens again for the rows.
press_named(d(), BUTTONS, tr("toolbar.expandSidebar"))
listbox = poll(20, lambda: find(d(), "list box", "photos"))
expect(surface, "the list is a list box named for the folder", listbox)
press_named(d(), BUTTONS, tr("toolbar.nextSingle"))
stage = poll(20, lambda: find(d(), "image", lambda n: n.startswith("b.png")))
expect(surface, "stage follows a step", stage is not None and within(stage, position(2), dims("b.png")),
       name(stage) if stage else [name(n) for n in walk(d()) if role(n) == "image"])
row = poll(20, lambda: find(d(), {"list item"}, lambda n: n.startswith("b.png"), lambda n: "selected" in states(n)))
expect(surface, "the current row is selected", row)
other = find(d(), {"list item"}, lambda n: n.startswith("a.png"))
expect(surface, "another row is not", other is not None and "selected" not in states(other))
expect(surface, "a row reads as words", row is not None and within(row, "b.png, PNG, " + dims("b.png") + ", "),
       name(row) if row else "")
press_named(d(), BUTTONS, tr("single.openDirectoryMenu"))
expect(surface, "the parent-folder row is named in words",
       poll(20, lambda: find(d(), None, tr("toolbar.parentFolder"))))
press_named(d(), BUTTONS, tr("single.openDirectoryMenu"))
expect(surface, "the pan indicator is no button", find(d(), "image", tr("toolbar.pan"))
       and not find(d(), BUTTONS, tr("toolbar.pan")))

def toggles(surface_name, labels):
    for label in labels:
        node = poll(20, lambda: find(d(), BUTTONS, label, lambda n: "showing" in states(n)))
        if not expect(surface_name, f"toggle {label[:24]}… found", node):
            continue
        before = "pressed" in states(node)
        tree.press(node)
        after = poll(10, lambda: "pressed" in states(node))
        # A toggle that starts work (a new scan) is disabled until it is done.
        poll(30, lambda: "enabled" in states(node))
        tree.press(node)
        again = poll(10, lambda: "pressed" not in states(node))
        expect(surface_name, f"toggle {label[:24]}… pressed off, on, off", not before and after and again,
               (before, after, again))


toggles(surface, [tr("multi.pickPixel")])


def menu_checked(surface_name, opener, item_roles, want, choices):
    """Opens a menu and finds its entry `want` checked and no other of `choices`; closes it."""
    press_named(d(), BUTTONS, opener)
    entry = poll(10, lambda: find(d(), item_roles, want))
    expect(surface_name, f"menu {opener[:20]}… marks {want} checked", entry is not None and "checked" in states(entry),
           states(entry) if entry else "no entry")
    others = [name(n) for n in walk(d()) if role(n) in item_roles and name(n) in choices and name(n) != want
              and "checked" in states(n)]
    expect(surface_name, f"menu {opener[:20]}… checks no other", not others, others)
    press_named(d(), BUTTONS, opener)


menu_checked(surface, tr("toolbar.sort"), {"radio menu item"}, tr("sort.natural"),
             [tr(k) for k in ("sort.natural", "sort.name", "sort.modified", "sort.size")])
menu_checked(surface, tr("toolbar.playbackManual"), {"radio button"}, tr("playback.manual"),
             [tr(k) for k in ("playback.manual", "playback.auto", "playback.loop")])
unnamed(surface, d())
# Right at the last picture shows no new one but a toast, heard again when it shows again.
announces(surface, "Vistelo", [("Right", [("c.png", position(3), dims("c.png"))]),
                               ("Right", [(tr("navigation.lastImage"),)]), ("Right", [(tr("navigation.lastImage"),)]),
                               ("Left", [("b.png", position(2), dims("b.png"))])])

# ---- the full-screen viewer and a pin of the stage ----
surface = "full screen"
press_named(d(), BUTTONS, tr("toolbar.fullscreen"))
viewer = poll(30, lambda: document_titled("Vistelo Fullscreen"))
shown = viewer and poll(20, lambda: find(viewer, "image", lambda n: n.startswith("b.png")))
expect(surface, "the viewer names the shown file, position and size",
       shown and within(shown, position(2, SYSTEM), dims("b.png")), name(shown) if shown else "none")
if viewer:
    expect(surface, "the viewer's document is in the language shown",
           name(viewer) == SYSTEM["app.documentTitle"] and tree.children(viewer)
           and tree.locale(tree.children(viewer)[0]) == "en", (name(viewer), [tree.locale(c) for c in tree.children(viewer)]))
    unnamed(surface, viewer)
    announces(surface, "Vistelo Fullscreen", [("Right", [("c.png", position(3, SYSTEM), dims("c.png"))]),
                                              ("Right", [(SYSTEM["navigation.lastImage"],)]),
                                              ("Left", [("b.png", position(2, SYSTEM), dims("b.png"))])])
    subprocess.run(["xdotool", "key", "Escape"], check=False)
    poll(20, lambda: document_titled("Vistelo Fullscreen") is None)

surface = "pin"
press_named(d(), BUTTONS, tr("toolbar.pinCurrentView"))
pin = poll(30, lambda: document_titled("Vistelo Pin"))
body = pin and poll(20, lambda: find(pin, BUTTONS, SYSTEM["pin.window"], lambda n: "b.png" in description(n)))
expect(surface, "the pin keeps its name and describes its source", body, 
       [(name(n), description(n)) for n in walk(pin)] if pin else "no pin window")

# ---- the settings panel, and the agent and about dialogs ----
surface = "settings"
press_named(d(), BUTTONS, tr("settings.open"))
DROPDOWNS = [  # (label, the value it shows)
    (tr("settings.language"), tr("settings.english") if language == "en" else tr("settings.zhHans")),
    (tr("settings.appearance"), tr("settings.followSystem")),
    (tr("settings.pinWindowSize"), "480"),
]
for label, value in DROPDOWNS:
    box = poll(20, lambda: find(d(), "combo box", label))
    shown_value = box and (text(box) or tree.value_text(box))
    expect(surface, f"dropdown {label} shows {value}", box and value in (shown_value or ""), shown_value)
box = find(d(), "combo box", tr("settings.appearance"))
if box:
    closed = "expanded" in states(box)
    tree.press(box)
    opened = poll(10, lambda: "expanded" in states(box))
    tree.press(box)
    shut = poll(10, lambda: "expanded" not in states(box))
    expect(surface, "a dropdown exposes expanded", not closed and opened and shut, (closed, opened, shut))
TEXTS = [  # texts on screen a screen reader must reach
    tr("settings.autoPinDescription"),
    tr("settings.pinWindowSizeDescription", size=480),
    tr("settings.thumbnailCacheDescription"),
    tr("settings.autoPinStatus"),
    tr("settings.autoPinDisabled"),
    tr("settings.autoPinShortcut"),
    tr("settings.autoPinShortcutDescription"),
    tr("updates.currentVersionBuild"),
    "1.3.5",
]
for part in TEXTS:
    expect(surface, f"text {part!r} reachable", reachable(d(), part))
unnamed(surface, d())

surface = "agent"
press_named(d(), BUTTONS, lambda n: n.startswith(tr("settings.agent")))
dialog = poll(20, lambda: find(d(), "dialog", tr("agent.title")))
if expect(surface, "the dialog opens", dialog):
    expect(surface, "the badge MCP stdio reachable", reachable(dialog, "MCP stdio"))
    closers = [name(n) for n in walk(dialog) if role(n) in BUTTONS]
    expect(surface, "no two buttons share a name", len(closers) == len(set(closers)), closers)
    disclosure = find(dialog, BUTTONS, tr("agent.diagnostics"))
    if expect(surface, "the diagnostics disclosure is a button", disclosure,
              [(role(n), name(n)) for n in walk(dialog)]):
        before = "expanded" in states(disclosure)
        tree.press(disclosure)
        after = poll(10, lambda: "expanded" in states(disclosure))
        expect(surface, "the disclosure exposes expanded", not before and after, (before, after))
    unnamed(surface, dialog)
    press_named(dialog, BUTTONS, tr("agent.close"))
    poll(20, lambda: find(d(), "dialog", tr("agent.title")) is None)

surface = "about"
press_named(d(), BUTTONS, tr("settings.open"))
press_named(d(), BUTTONS, lambda n: n.startswith(tr("settings.about")))
dialog = poll(20, lambda: find(d(), "dialog", tr("about.title")))
if expect(surface, "the dialog opens", dialog):
    expect(surface, "the contact row reachable", reachable(dialog, tr("about.contact")))
    for key in ("about.website", "settings.userAgreement", "settings.privacyPolicy"):
        expect(surface, f"{T[key]} is a link", find(dialog, "link", tr(key)))
    unnamed(surface, dialog)
    press_named(dialog, BUTTONS, tr("about.close"))
    poll(20, lambda: find(d(), "dialog", tr("about.title")) is None)

# ---- Folder Compare ----
surface = "folder compare"
env = dict(os.environ, VISTELO_APP_BIN=launcher)
subprocess.run([cli, "--json", "dir-compare", "--a-dir", left, "--b-dir", right], env=env, capture_output=True,
               timeout=60, check=False)


def pane(side, file):
    """The picture in pane `side` when it shows `file`."""
    box = find(d(), None, f"{side} image preview")
    return box and find(box, "image", lambda n: n.startswith(f"{side}: {file}"))


for side in "AB":
    node = poll(30, lambda: pane(side, "a.png"))
    expect(surface, f"pane {side} keeps its name and names its file", node and within(node, position(1),
           dims("a.png")), [(role(n), name(n)) for n in walk(d()) if "preview" in name(n) or role(n) == "image"])
press_named(d(), BUTTONS, tr("toolbar.nextCompare"))
for side in "AB":
    node = poll(20, lambda: pane(side, "b.png"))
    expect(surface, f"pane {side} follows a step", node and within(node, position(2), dims("b.png")))
# A step moves both panes, and at the last pair neither.
announces(surface, "Vistelo", [
    ("Right", [(f"{side}: c.png", position(3), dims("c.png")) for side in "AB"]), ("Right", []),
    ("Left", [(f"{side}: b.png", position(2), dims("b.png")) for side in "AB"])])
toggles(surface, [tr("multi.pickPixel"), tr("compare.scopeCurrentTooltip")])
expect(surface, "the pan indicator is no button", not find(d(), BUTTONS, tr("toolbar.pan")))
unnamed(surface, d())

# ---- Free Compare ----
surface = "free compare"
subprocess.run([cli, "--json", "board", "--folder", photos, "--replace"], env=env, capture_output=True,
               timeout=60, check=False)
for file in SIZES:
    expect(surface, f"a tile names {file}", poll(30, lambda: find(d(), "panel", file)))
toggles(surface, [tr("multi.syncPan"), tr("multi.pickPixel")])
unnamed(surface, d())

# ---- a change of language reaches the document at once ----
surface = "document"
other_language = "zh-Hans" if language == "en" else "en"
press_named(d(), "page tab", tr("tabs.single"))
if poll(3, lambda: find(d(), "combo box", tr("settings.language"))) is None:  # the gear toggles the panel
    press_named(d(), BUTTONS, tr("settings.open"))
press_named(d(), "combo box", tr("settings.language"))
# An option's own action selects without choosing: it is chosen from the keyboard, as a user does.
option_name = tr("settings.english" if other_language == "en" else "settings.zhHans")
# The key goes to the main window, in front of the pin made above.
subprocess.run(["xdotool", "search", "--name", "^Vistelo$", "windowactivate", "--sync"], check=False, timeout=30)


def focused_option():
    option = find(d(), "list item", option_name)
    return option is not None and tree.focus(option) and poll(2, lambda: "focused" in states(option))


if poll(20, focused_option):
    subprocess.run(["xdotool", "key", "Return"], check=False, timeout=30)
changed = poll(20, lambda: name(main_document()) == texts(other_language)["app.documentTitle"])
expect(surface, "the title follows a change of language", changed, name(main_document()))
# WebKitGTK keeps the language an object had when it was made: the panel made anew reads the new one.
new_texts = texts(other_language)


def language_box():
    return find(d(), "combo box", new_texts["settings.language"])


if language_box() is not None:
    press_named(d(), BUTTONS, new_texts["settings.open"])
    poll(20, lambda: language_box() is None)
press_named(d(), BUTTONS, new_texts["settings.open"])
fresh = poll(20, language_box)
expect(surface, "the language follows a change", fresh is not None and tree.locale(fresh) == other_language,
       tree.locale(fresh) if fresh else "no panel")

# ---- the count per surface ----
print(f"\n{'surface':16} exposed")
for surface_name in dict.fromkeys(r[0] for r in results):
    rows = [r for r in results if r[0] == surface_name]
    print(f"{surface_name:16} {sum(r[2] for r in rows)}/{len(rows)}")
failed = [r for r in results if not r[2]]
if failed:
    flow.fail(f"{len(failed)} of {len(results)} checks failed")
end(program)
print(f"accessibility-flow ({language}): {len(results)} checks passed")
