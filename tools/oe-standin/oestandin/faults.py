"""Fault switches: ways to make the stand-in misbehave on purpose, each needed by some test.

They are read from the installation's standin/faults.json and then from the JSON file named by the
VEXO_STANDIN_FAULTS variable, whose keys replace those of the first. README.md lists every key.
"""

import json
import os
import sys
import time


class Faults:
    def __init__(self, values=None):
        self.values = values or {}

    def get(self, key, default=None):
        return self.values.get(key, default)

    def applies(self, member):
        only = self.values.get("members")
        return not only or member in only

    def delay(self, what):
        """Sleeps for the delay configured for a step ("start", "hello", "connect", an op...)."""
        seconds = (self.values.get("delays") or {}).get(what, 0)
        if seconds:
            time.sleep(float(seconds))

    def on(self, key, op):
        """Whether a per-op switch ("crashOn", "hangOn", "stopOn") names the op."""
        value = self.values.get(key)
        if value is None:
            return False
        if isinstance(value, str):
            value = [value]
        return op in value or "*" in value

    def names_file(self, key, name):
        """Whether a per-file switch ("crashOnCompile") names the file: its name as requested, or
        a path ending in one of the switch's names."""
        value = self.values.get(key)
        if not value:
            return False
        if isinstance(value, str):
            value = [value]
        name = name.replace("\\", "/")
        for v in value:
            v = str(v).replace("\\", "/")
            if name == v or name.endswith("/" + v):
                return True
        return False

    def log(self, record):
        """Appends a record to the opt-in request log, which only tests turn on."""
        path = self.values.get("requestLog")
        if not path:
            return
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")


def load(dlc):
    values = {}
    for path in (os.path.join(dlc, "standin", "faults.json"), os.environ.get("VEXO_STANDIN_FAULTS")):
        if not path or not os.path.isfile(path):
            continue
        try:
            with open(path, "r", encoding="utf-8") as f:
                loaded = json.load(f)
        except (OSError, ValueError) as e:
            sys.stdout.write("stand-in: ignoring fault file %s: %s\n" % (path, e))
            continue
        if isinstance(loaded, dict):
            values.update(loaded)
    return Faults(values)


def wait_for_file(path):
    """Waits until the file exists, so that a test decides when a step ends rather than a clock."""
    path = path.strip()
    while not os.path.exists(path):
        time.sleep(0.02)


def hang_forever():
    """Waits until the process is killed."""
    while True:
        time.sleep(3600)
