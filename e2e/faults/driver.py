#!/usr/bin/env python3
"""Fault, break, concurrency and bad-input tests on the real program: the table of groups and main.
Nothing imports this module.

    driver.py BIN [GROUP ...]

Every case starts the built program in a fresh temporary root (the working directory is its
"board" directory, standard input /dev/null unless the case says otherwise) and checks the console
bytes or the failure report, the exit status, the whole tree it leaves (earlier pages byte for
byte, the work files) and that no temporary (a hidden file) is left anywhere. New pages are
expected byte for byte as a fault-free run over the same board publishes them
(boards.clean_run), so the page layout is written in the program alone. The last line is
"N passed, N failed" (", N skipped" when a case could not run here, with its reason printed).

The modules, each using only those above it: outcomes (how a case ends, the tally), processes
(starting the program and seeing how it ends), boards (boards and their files, fault-free runs,
small disks, the checks), the three in e2e/lib; then one module per group.
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))

import battery  # noqa: E402
import breaks  # noqa: E402
import disks  # noqa: E402
import endings  # noqa: E402
import faults  # noqa: E402
import hostile  # noqa: E402
import key_signals  # noqa: E402
import limits  # noqa: E402
import lock_files  # noqa: E402
import replacing  # noqa: E402
import terminal  # noqa: E402
import root_runs  # noqa: E402
import stop_windows  # noqa: E402
import together  # noqa: E402
from outcomes import Tally  # noqa: E402

# The groups in the order they run; each module's cases(tally, binary) runs its cases.
GROUPS = {
    "faults": faults,  # faults a sysop can meet, without a special disk
    "disks": disks,  # full and read-only disks
    "limits": limits,  # the item count's limit
    "breaks": breaks,  # the operator's break
    "together": together,  # two runs in one working directory at once
    "battery": battery,  # random bad input
    "hostile": hostile,  # links and pages planted by other users
    "endings": endings,  # stop signals, kills, memory, metadata, syncs
    "terminal": terminal,  # the key wait on a terminal
    "replacing": replacing,  # earlier pages kept on every file system, planted names, ACLs
    "keysignals": key_signals,  # every stop signal at the key wait; searches starved of handles
    "lockfiles": lock_files,  # locks no stranger can hold; two boards sharing a news directory
    "rootruns": root_runs,  # root runs in another user's board act as that user
    "stopwindows": stop_windows,  # a stop signal just as a wait begins ends the wait
}


def main(argv):
    if len(argv) < 2:
        print("usage: driver.py BIN [GROUP ...]", file=sys.stderr)
        return 2
    binary = os.path.realpath(argv[1])
    if not os.access(binary, os.X_OK):
        print("no program at %s" % argv[1])
        print("0 passed, 1 failed")
        return 1
    tally = Tally()
    print("running as %s" % ("root" if os.geteuid() == 0 else "uid %d" % os.geteuid()))
    for group in argv[2:] or list(GROUPS):
        if group in GROUPS:
            GROUPS[group].cases(tally, binary)
        else:
            print("no such group: %s (groups: %s)" % (group, " ".join(GROUPS)))
            tally.failed += 1
    print(tally.summary())
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
