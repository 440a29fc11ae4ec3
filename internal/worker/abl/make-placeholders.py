#!/usr/bin/env python3
"""Writes the placeholder worker libraries that the executable carries where OpenEdge is not
installed, and their build records. Each placeholder names its release and its three members in the
text format that tools/oe-standin reads (see tools/oe-standin/README.md); only the stand-in runs it.

    python3 internal/worker/abl/make-placeholders.py
"""

import datetime
import hashlib
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
RELEASES = ("11.6", "12.2", "12.8", "13.0")
MEMBERS = ("vexo_worker.r", "vexo_run.r", "vexo_tests.r")
SOURCES = ("vexo_worker.p", "vexo_run.p", "vexo_tests.p", "vexo_databases.i")


def placeholder(release):
    lines = ["VEXO STAND-IN PROCEDURE LIBRARY",
             "# Placeholder for the OpenEdge procedure library of this release, built by",
             "# internal/worker/abl/build-libraries.sh where OpenEdge is installed. Only the",
             "# OpenEdge stand-in (tools/oe-standin) runs it.",
             "release: %s" % release]
    lines += ["member: %s" % m for m in MEMBERS]
    return "\n".join(lines) + "\n"


def main():
    sources = {}
    for name in SOURCES:
        with open(os.path.join(HERE, name), "rb") as f:
            sources[name] = hashlib.sha256(f.read()).hexdigest()
    built = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z")
    for release in RELEASES:
        base = os.path.join(HERE, "vexo-oe%s" % release)
        with open(base + ".pl", "w", encoding="utf-8", newline="\n") as f:
            f.write(placeholder(release))
        record = {"openEdge": "none: stand-in placeholder for %s" % release, "built": built, "sources": sources}
        with open(base + ".json", "w", encoding="utf-8", newline="\n") as f:
            json.dump(record, f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
