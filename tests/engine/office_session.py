"""The office instance of a session, and a workbook open in it: for the
scripts that act as a second client of an instance the back-end started
(each instance runs in a session of its own)."""
import os
import sys

import uno


def office_pipe(session):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        # Fields after the command name, which may hold spaces: state, ppid, pgrp, session.
        fields = stat[stat.rindex(b")") + 2:].split()
        if int(fields[3]) != session or not os.path.basename(args[0] if args else "").startswith("soffice.bin"):
            continue
        for a in args:
            if a.startswith("--accept=pipe,name="):
                return a[len("--accept=pipe,name="):].split(";")[0]
    sys.exit(f"no office process in session {session}")


def open_document(desktop, path):
    wanted = os.path.realpath(path)
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        doc = components.nextElement()
        url = doc.getURL() if hasattr(doc, "getURL") else ""
        if url and os.path.realpath(uno.fileUrlToSystemPath(url)) == wanted:
            return doc
    sys.exit(f"{path} is not open in that office")
