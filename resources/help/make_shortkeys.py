#!/usr/bin/env python3
"""Writes the shortcut help page from the editor's key tables, at build time,
so that the page lists exactly the keys the editor binds: the menu entries'
shortcuts, the keys the main window's handler maps to menu entries, and the
keys the handler serves itself. A key the handler tests that no table names
stops the build.

Usage: make_shortkeys.py MAINWINDOWUI_CPP MAINWINDOWCONTROL_CPP OUTPUT_HTML [SOURCE...]
The further sources are searched for entries renamed at run time
('QAction *x = act("name"); ... x->setText(QStringLiteral("Text"))').
"""
import html
import re
import sys

ENTRY = re.compile(r'\{&U::(\w+),\s*"([^"]*)",\s*"([^"]*)",\s*"([^"]*)",\s*([^,]+),\s*(&U::\w+|kNone)')
TOP = re.compile(r'\{&U::(\w+),\s*"(\w+)",\s*"([^"]*)"\}')
KEY_ACTION = re.compile(r'\{Qt::Key_(\w+),\s*([^,]+),\s*"(\w+)"\}')
KEY_HELP = re.compile(r'\{Qt::Key_(\w+),\s*"([^"]*)"\}')
RENAMED = re.compile(r'QAction \*(\w+) = act\("(\w+)"\);((?:(?!QAction \*).)*?)\1->setText\(QStringLiteral\("([^"]*)"\)\)',
                     re.S)

KEY_NAMES = {"PageUp": "PgUp", "PageDown": "PgDown", "Slash": "/", "BracketLeft": "[", "BracketRight": "]",
             "Delete": "Del", "Escape": "Esc", "Return": "Return", "Space": "Space"}
MODIFIERS = [("ControlModifier", "Ctrl"), ("AltModifier", "Alt"), ("ShiftModifier", "Shift")]


def fail(message):
    sys.exit("make_shortkeys.py: " + message)


def block(text, start):
    at = text.find(start)
    if at < 0:
        fail(f"no '{start}' in the sources")
    end = text.find("};", at)
    return text[at:end]


def key_text(key, modifiers):
    name = KEY_NAMES.get(key, key)
    if modifiers.strip() == "kAnyModifiers":
        return name, True
    parts = [label for flag, label in MODIFIERS if flag in modifiers]
    return "+".join(parts + [name]), False


def function_body(text, signature):
    at = text.find(signature)
    if at < 0:
        fail(f"no '{signature}' in the sources")
    depth = 0
    for i in range(text.index("{", at), len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[at:i]
    fail(f"'{signature}' does not end")


def main():
    if len(sys.argv) < 4:
        fail("usage: make_shortkeys.py MAINWINDOWUI_CPP MAINWINDOWCONTROL_CPP OUTPUT_HTML [SOURCE...]")
    ui = open(sys.argv[1], encoding="utf-8").read()
    control = open(sys.argv[2], encoding="utf-8").read()
    renamed = {}
    for source in sys.argv[4:]:
        for _, name, _, text in RENAMED.findall(open(source, encoding="utf-8").read()):
            renamed[name] = text

    titles = {m: t for m, _, t in TOP.findall(block(ui, "const TopMenu kTopMenus[]"))}
    entries = ENTRY.findall(block(ui, "const Entry kEntries[]"))
    if not titles or not entries:
        fail("the menu tables are empty")
    # Submenus are named by their entry in the parent menu.
    for menu, _, text, _, flags, sub in entries:
        if "SubMenu" in flags and sub != "kNone":
            titles[sub[4:]] = titles.get(menu, menu) + " > " + text.replace("&", "")
    actions = {}
    rows = []  # (key, what, where)
    for menu, name, text, shortcut, flags, _ in entries:
        if "Separator" in flags or "SubMenu" in flags:
            continue
        text = renamed.get(name, text).replace("&", "")
        actions[name] = (text, titles.get(menu, menu))
        if shortcut:
            rows.append((shortcut, text, "Menu " + titles.get(menu, menu)))

    listed = {key for key, _, _ in rows}
    scopes = [("const KeyAction kGlobalKeys[]", "Everywhere"),
              ("const KeyAction kEditKeys[]", "Where the canvas is edited")]
    handled = set()
    for start, scope in scopes:
        found = KEY_ACTION.findall(block(control, start))
        if not found:
            fail(f"'{start}' is empty")
        for key, modifiers, action in found:
            handled.add(key)
            text, any_modifier = key_text(key, modifiers)
            if action not in actions:
                fail(f"{text} names the unknown entry {action}")
            if text in listed:
                continue
            listed.add(text)
            what = actions[action][0] + (" (with any modifier keys)" if any_modifier else "")
            rows.append((text, what, scope))
    for key, what in KEY_HELP.findall(block(control, "const KeyHelp kWindowKeys[]")):
        handled.add(key)
        # The handler's own action replaces a menu entry's on the same key.
        name = KEY_NAMES.get(key, key)
        rows = [row for row in rows if row[0] != name]
        rows.append((name, what, "Main window"))

    for key in set(re.findall(r"Qt::Key_(\w+)", function_body(control, "bool MainWindow::handleKeys("))):
        if key not in handled:
            fail(f"the key handler tests Key_{key}, which no key table names")

    def order(row):
        parts = row[0].split("+")
        function = re.fullmatch(r"F(\d+)", parts[-1])
        return (len(parts), 0 if function else 1, int(function.group(1)) if function else 0, row[0])

    out = ['<!DOCTYPE html>', '<html><head><meta charset="utf-8"><title>Shortcut keys</title></head><body>',
           '<h2>Shortcut keys</h2>',
           '<table border="0" cellspacing="2" cellpadding="4">',
           '<tr><th align="left">Key</th><th align="left">Command</th><th align="left">Where</th></tr>']
    for key, what, where in sorted(rows, key=order):
        out.append(f'<tr><td><b>{html.escape(key)}</b></td><td>{html.escape(what)}</td>'
                   f'<td>{html.escape(where)}</td></tr>')
    out += ['</table>', '</body></html>', '']
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
