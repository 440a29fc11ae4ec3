"""The stand-in's batch client (bin/_progres): command line, refusals and dispatch on the member."""

import os
import signal
import subprocess
import sys

from . import cmdline, faults as faults_mod, library
from .errors import ClientRefusal
from .session import Session, read_release


def main(argv):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    dlc = os.environ.get("DLC", "")
    try:
        if not dlc or not os.path.isdir(dlc):
            raise ClientRefusal("The DLC environment variable is not set to an OpenEdge installation "
                                "folder.", 6430)
        faults = faults_mod.load(dlc)
        faults.log({"kind": "start", "argv": list(argv), "cwd": os.getcwd(),
                    "env": {k: os.environ.get(k) for k in ("DLC", "TERM", "VEXO_WORKER_TOKEN")}})
        faults.delay("start")
        release = read_release(dlc)
        cl = cmdline.parse(argv, dlc)
        if not cl.batch:
            raise ClientRefusal("This client runs in batch mode only (-b); there is no terminal to open.",
                                4443)
        if not cl.procedure:
            raise ClientRefusal("No startup procedure was given (-p).", 293)
        lib, member = library.open_member(cl.procedure, release)
        if faults.applies(member):
            _start_faults(faults)
        else:
            faults = faults_mod.Faults({"requestLog": faults.get("requestLog")})
        if cl.temp_dir and not os.path.isdir(cl.temp_dir):
            raise ClientRefusal("Unable to open or create temporary files in directory %s, errno = 2."
                                % cl.temp_dir, 45)
        session = Session(dlc, cl, faults, lib, member)
        for words in cl.databases:
            db, messages = session.databases.connect(" ".join(_quote(w) for w in words))
            if db is None:
                for m in messages:
                    sys.stdout.write(m + "\n")
                sys.stdout.flush()
                return 2
    except ClientRefusal as e:
        sys.stdout.write(e.line() + "\n")
        sys.stdout.flush()
        return 2
    if member == "vexo_worker.r":
        from . import worker
        return worker.run(session)
    if member == "vexo_run.r":
        from . import runner
        return runner.run(session)
    if member == "vexo_tests.r":
        from . import ablunit
        return ablunit.run(session)
    sys.stdout.write(ClientRefusal('"%s" was not found.' % cl.procedure, 293).line() + "\n")
    return 2


def _quote(word):
    return '"%s"' % word if " " in word else word


def _start_faults(faults):
    flood = faults.get("flood")
    if flood:
        line = "stand-in flood output " + "x" * 57 + "\n"
        remaining = int(flood)
        while remaining > 0:
            chunk = line[:remaining]
            sys.stdout.write(chunk)
            remaining -= len(chunk)
        sys.stdout.flush()
    grandchild = faults.get("grandchild")
    if grandchild:
        # A process of our own that inherits the output and outlives us.
        subprocess.Popen([sys.executable, "-c", "import time; time.sleep(%f)" % float(grandchild)],
                         stdin=subprocess.DEVNULL)
    exit_at_start = faults.get("exitAtStart")
    if exit_at_start:
        switch = exit_at_start if isinstance(exit_at_start, dict) else {}
        text = switch.get("output", "** Startup failure requested by the stand-in's faults. (1)")
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
        os._exit(int(switch.get("code", 2)))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
