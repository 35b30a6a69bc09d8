"""Two runs in one working directory at once: two conferences whose timers fire together.

They share the work files MATCH.$$$ and MATCH.@@@, so a run holds the lock file of the working directory
and the second waits for the first; the line "Waiting for another BULTEX run in this directory ..."
comes right after the banner, and only from a run that had to wait. Both page sets must come out
exactly as if the runs had been made one after the other.
"""

import os
import signal
import time

import boards as bd
import processes as ps
from boards import Item
from outcomes import Failure, Skip

PAIRS = 20
MAIN_ITEMS = [Item(n) for n in range(1, 301)]
SYSOP_ITEMS = [Item(n, code=b"002", subject=b"Sysop note %d" % n) for n in range(1, 241)]


CONSOLES = {
    "/C=1": bd.complete_console(MAIN_ITEMS, rip="made"),
    "/C=2": bd.complete_console(SYSOP_ITEMS, code=b"002", name=b"SYSOP", rip="made"),
}


def two_conferences(work, binary):
    """Both conferences' items and earlier pages in one working directory. The pages of the
    fault-free runs are those of /C=1, then /C=2: either order gives the same pages, since
    MAINR.NWS is made from the new MAINC.NWS both times."""
    return bd.Board(work, binary, MAIN_ITEMS + SYSOP_ITEMS, runs=(["/C=1"], ["/C=2"]),
                    headr=bd.HEADR,
                    pages={**bd.earlier_pages(), **bd.earlier_pages("SYSOP", rip=False)},
                    config=bd.cfg(bd.cfg_line(), bd.cfg_line(code=b"002", name=b"SYSOP")))


def check(board, root, results, checks):
    """results: {option: Result}. Returns the options whose run waited."""
    waited = []
    for option, res in results.items():
        checks.result(res, 0)
        solo = CONSOLES[option]
        cut = len(bd.BANNER)
        if res.console == solo:
            continue
        if res.console == solo[:cut] + bd.WAITING + solo[cut:]:
            waited.append(option)
            continue
        checks.equal("console of %s" % option, solo, res.console)
    tree = bd.read_tree(root)
    news = {k[len("board/NEWS/"):]: tree.pop(k) for k in list(tree)
            if k.startswith("board/NEWS/")}
    tree.pop("board/NEWS", None)
    for name in sorted(set(news) | set(board.new)):
        if name not in news or name not in board.new:
            checks.fail("page %s %s" % (name, "missing" if name not in news else "extra"))
        else:
            checks.equal(name, board.new[name], news[name])
    for rel in sorted(set(tree) ^ set(board.inputs)):
        checks.fail("%s %s" % (rel, "left behind" if rel in tree else "gone"))
    checks.no_temporaries(root)
    return waited


def cases(tally, binary):
    with bd.case_tree("together") as (work, _):
        _cases(tally, two_conferences(work, binary))


def _wait_until_queued(proc):
    deadline = time.monotonic() + 60
    while not ps.waits_for_lock(proc.pid):
        if not ps.alive(proc.pid) or time.monotonic() > deadline:
            return False
    return True


def _cases(tally, board):
    def held_lock():
        root = board.copy()
        lock = os.path.join(root, "board", bd.RUN_LOCK)
        lock_fd = bd.hold_lock_file(lock)  # another run's
        try:
            proc = board.start(root, ["/C=1"])
            queued = _wait_until_queued(proc)
            # A log that follows the console sees the line while the run waits. pread leaves the
            # offset that the program shares with this file alone.
            shown = os.pread(proc.console_file.fileno(), 1 << 16, 0)
        finally:
            bd.let_go_lock_file(lock_fd, lock)  # lets the run go on
        res = ps.finish(proc)
        checks = bd.Checks()
        if not queued:
            checks.fail("the run did not wait for the lock")
        else:
            checks.equal("console while the run waits", bd.BANNER + bd.WAITING, shown)
        checks.result(res, 0, bd.complete_console(MAIN_ITEMS, rip="made", waited=True))
        tree = bd.read_tree(root)
        for name in ("MAIN.NWS", "MAING.NWS", "MAINC.NWS", "MAINR.NWS"):
            checks.equal(name, board.new[name], tree.get("board/NEWS/" + name))
        checks.no_temporaries(root)
        checks.done()

    tally.case("together", "a run whose lock file another run holds waits, says so, then "
               "completes", held_lock)

    def second_waits_for_first():
        # The first run is stopped while it writes its pages, so the second must find it there.
        root = board.copy()
        first = board.start(root, ["/C=1"])
        news = os.path.join(root, "board", "NEWS")
        caught = False
        while ps.alive(first.pid):
            if len(bd.run_temporaries(first.pid, news)) >= 3:
                caught = ps.stop(first.pid)
                break
        if not caught:
            ps.finish(first)
            raise Skip("the first run ended before it could be stopped")
        second = board.start(root, ["/C=2"])
        queued = _wait_until_queued(second)
        os.kill(first.pid, signal.SIGCONT)
        results = {"/C=1": ps.finish(first), "/C=2": ps.finish(second)}
        checks = bd.Checks()
        if not queued:
            checks.fail("the second run did not wait for the first")
        waited = check(board, root, results, checks)
        checks.equal("runs that said they waited", ["/C=2"], waited)
        checks.done()

    tally.case("together", "a second run started while the first writes its pages waits for it",
               second_waits_for_first)

    def pairs():
        problems, waits = [], 0
        for n in range(PAIRS):
            root = board.copy()
            order = ("/C=1", "/C=2") if n % 2 == 0 else ("/C=2", "/C=1")
            procs = {option: board.start(root, [option]) for option in order}
            results = {option: ps.finish(proc) for option, proc in procs.items()}
            checks = bd.Checks()
            waited = check(board, root, results, checks)
            if len(waited) > 1:
                checks.fail("both runs said they waited")
            waits += len(waited)
            problems += ["pair %d (%s first): %s" % (n, order[0], p) for p in checks.problems]
            bd.remove_tree(root)
        if problems:
            raise Failure(problems[:20])
        return "%d pairs, %d with a run that waited" % (PAIRS, waits)

    tally.case("together", "%d pairs of runs of two conferences started together" % PAIRS, pairs)
