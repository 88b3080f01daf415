#!/usr/bin/python3
"""Reads a program's accessibility tree over AT-SPI, as a screen reader does:
on the session bus, from outside the program's process, through libatspi.

  atspi_walk.py PID

Answers commands on standard input, one a line, each with one line of JSON:
  tree          every showing node of the application of process PID, depth
                first: {"nodes": [{"path", "depth", "role", "name", "states",
                "actions"}, ...]}
  node PATH     that node of the last tree, read again: {"node": {...}}
  text PATH     that node's text, as its Text interface gives it: {"text": "..."}
  do PATH NAME  performs the action NAME of that node: {"done": true|false}
  doat PATH I   performs the action at index I of that node, whatever actions
                it lists now, as a screen reader does that read them before:
                {"done": true|false}
A failure answers {"error": "..."}. The first line says whether AT-SPI can be
read here: {"ready": true} or {"ready": false, "why": "..."}."""
import json
import sys

try:
    import pyatspi
except Exception as e:  # no python3-pyatspi, or its GObject introspection
    print(json.dumps({"ready": False, "why": "pyatspi can't be loaded (%s)" % e}), flush=True)
    sys.exit(0)

STATES = {
    pyatspi.STATE_CHECKED: "checked", pyatspi.STATE_CHECKABLE: "checkable",
    pyatspi.STATE_ENABLED: "enabled", pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_FOCUSABLE: "focusable", pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SHOWING: "showing", pyatspi.STATE_EDITABLE: "editable",
    pyatspi.STATE_SELECTED: "selected", pyatspi.STATE_MODAL: "modal",
}

pid = int(sys.argv[1])
# Nodes of the last tree by their object path.
known = {}


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                # Every read goes to the program, none to a cache.
                app.clearCache()
                return app
        except Exception:
            continue
    return None


def describe(node, depth):
    states = node.getState()
    actions = []
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    return {"path": node.path, "depth": depth, "role": node.getRoleName(), "name": node.name or "",
            "states": [word for state, word in STATES.items() if states.contains(state)],
            "actions": actions}


def walk(node, depth, out):
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    # The application and its windows are walked whatever they say.
    if not showing and depth > 1:
        return
    known[node.path] = node
    if depth > 0:
        out.append(describe(node, depth))
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def answer(words):
    if words[0] == "tree":
        app = application()
        if app is None:
            return {"error": "no application of process %d on the accessibility bus" % pid}
        known.clear()
        nodes = []
        walk(app, 0, nodes)
        return {"nodes": nodes}
    node = known.get(words[1]) if len(words) > 1 else None
    if node is None:
        return {"error": "no node %s in the last tree" % (words[1] if len(words) > 1 else "")}
    node.clearCache()
    if words[0] == "node":
        return {"node": describe(node, 0)}
    if words[0] == "text":
        text = node.queryText()
        return {"text": text.getText(0, -1)}
    if words[0] == "do" and len(words) > 2:
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == words[2]:
                return {"done": bool(action.doAction(i))}
        return {"done": False}
    if words[0] == "doat" and len(words) > 2:
        return {"done": bool(node.queryAction().doAction(int(words[2])))}
    return {"error": "unknown command: " + " ".join(words)}


try:
    pyatspi.Registry.getDesktop(0).childCount
except Exception as e:
    print(json.dumps({"ready": False, "why": "no AT-SPI registry on the session bus (%s)" % e}), flush=True)
    sys.exit(0)
print(json.dumps({"ready": True}), flush=True)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    try:
        reply = answer(words)
    except Exception as e:
        reply = {"error": "%s: %s" % (type(e).__name__, e)}
    print(json.dumps(reply), flush=True)
