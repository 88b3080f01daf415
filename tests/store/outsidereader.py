#!/usr/bin/env python3
"""Another program reading the database again and again while the program
works: a support technician's sqlite3 shell (a new process each time) or a
script with Python's sqlite3 module. Each read opens the database, checks it
(pragma quick_check), counts, and closes it again; now and then the script
holds its read a moment. It reads until its input closes, then prints one
line "reads=N errors=M" and, after it, each error (at most ten).

usage: outsidereader.py shell|module DATABASE
"""
import random
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

mode, path = sys.argv[1], sys.argv[2]
# Read-write, as a person opens it, but never made when it is not there.
uri = "file:" + urllib.parse.quote(path) + "?mode=rw"
stop = threading.Event()


def wait_for_end_of_input():
    sys.stdin.read()
    stop.set()


threading.Thread(target=wait_for_end_of_input, daemon=True).start()

reads = 0
errors = []


def shell_read():
    r = subprocess.run(["sqlite3", "-bail", "-cmd", ".timeout 10000", uri,
                        "pragma quick_check; select count(*) from sqlite_master;"],
                       capture_output=True, text=True, timeout=60)
    lines = r.stdout.split()
    if r.returncode != 0 or r.stderr or len(lines) != 2 or lines[0] != "ok":
        errors.append("shell: exit %d, said %r %r" % (r.returncode, r.stdout, r.stderr))


def module_read():
    con = sqlite3.connect(uri, uri=True, timeout=10, isolation_level=None)
    try:
        check = con.execute("pragma quick_check").fetchall()
        if check != [("ok",)]:
            errors.append("module: quick_check said %r" % (check,))
        con.execute("select count(*) from sqlite_master").fetchone()
        if random.random() < 0.3:
            con.execute("begin")
            con.execute("select count(*) from patientTable").fetchone()
            time.sleep(random.uniform(0, 0.03))
            con.execute("select count(*) from worklistTable").fetchone()
            con.execute("commit")
    finally:
        con.close()


while not stop.is_set():
    try:
        shell_read() if mode == "shell" else module_read()
    except Exception as e:  # every failure is reported, none ends the loop
        errors.append("%s: %s" % (mode, e))
    reads += 1
    time.sleep(random.uniform(0, 0.02))

print("reads=%d errors=%d" % (reads, len(errors)))
for e in errors[:10]:
    print(e)
sys.stdout.flush()
