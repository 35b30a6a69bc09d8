"""The operator's break (SIGINT) and an item file that vanishes while the pages are written.

A break is taken before the next statement: the console ends in "*Break*", the exit status is 0,
and the pages are either all the earlier ones byte for byte or all the new ones, never partial or
missing, with no temporary left. The random loop sends one SIGINT per run at a random moment of a
run over 2,000 items; the fixed cases catch the run at a known place first (queued for the
directory lock, or stopped with SIGSTOP while its temporaries are being written).
"""

import os
import random
import signal
import time

import boards as bd
import processes as ps
from boards import lines
from outcomes import Failure, show

RUNS = 60
SEED = 6
ITEMS = bd.BIG_ITEMS
CONSOLE = bd.complete_console(ITEMS, rip="made")
OLD = bd.earlier_pages()
NAMES = [i.name.encode() for i in ITEMS]
SORTED_NAMES = [i.name.encode() for i in bd.sort_items(ITEMS)]


def check_after_break(board, root, res, checks):
    """What a run ended by a break or run to its end must leave; returns how it ended:
    "complete", "break, earlier pages" or "break, new pages"."""
    checks.result(res, 0)
    news = bd.news_of(root)
    tree = bd.read_tree(root)
    work = {k: tree.pop(k) for k in ("board/MATCH.$$$", "board/MATCH.@@@") if k in tree}
    for rel in list(tree):
        if rel.startswith("board/NEWS"):
            del tree[rel]
    if tree != board.inputs:
        checks.fail("the inputs changed: %s" % sorted(set(tree) ^ set(board.inputs)))
    checks.no_temporaries(root)
    three = ("MAIN.NWS", "MAING.NWS", "MAINC.NWS")
    if set(news) != set(board.new):
        checks.fail("pages missing or extra: %s" % sorted(news))
        return "broken"

    if res.console == CONSOLE:
        for name in board.new:
            checks.equal(name, board.new[name], news[name])
        if work:
            checks.fail("work files left after a complete run: %s" % sorted(work))
        return "complete"

    if not res.console.endswith(b"*Break*") or not CONSOLE.startswith(res.console[:-7]):
        checks.fail("the console is neither a complete run nor one ended by a break: ... %s" %
                    show(res.console[-200:], 200))
        return "broken"
    if all(news[n] == OLD[n] for n in three):
        ended = "break, earlier pages"
        checks.equal("MAINR.NWS", OLD["MAINR.NWS"], news["MAINR.NWS"])
    elif all(news[n] == board.new[n] for n in three):
        ended = "break, new pages"
        if news["MAINR.NWS"] not in (OLD["MAINR.NWS"], board.new["MAINR.NWS"]):
            checks.fail("MAINR.NWS is neither the earlier nor the new page")
    else:
        checks.fail("a partial page set: %s" %
                    {n: ("earlier" if news[n] == OLD[n] else
                         "new" if news[n] == board.new[n] else "other") for n in three})
        return "broken"
    # Work files are left as far as they got.
    listed = work.get("board/MATCH.$$$")
    if listed is not None:
        names = listed.split(b"\r\n")
        if names[-1] != b"" and listed:
            checks.fail("MATCH.$$$ ends in the middle of a line")
        names = [n for n in names if n]
        if len(set(names)) != len(names) or not set(names) <= set(NAMES):
            checks.fail("MATCH.$$$ holds other lines than item names")
    ordered = work.get("board/MATCH.@@@")
    if ordered is not None:
        names = [n for n in ordered.split(b"\r\n") if n]
        if names != SORTED_NAMES[:len(names)]:
            checks.fail("MATCH.@@@ is not the start of the sorted list")
    return ended


def cases(tally, binary):
    with bd.case_tree("breaks") as (work, _):
        _cases(tally, bd.Board(work, binary, ITEMS, headr=bd.HEADR))


def _cases(tally, board):
    def while_waiting():
        root = board.copy()
        lock = os.path.join(root, "board", bd.RUN_LOCK)
        lock_fd = bd.hold_lock_file(lock)  # another run's
        try:
            proc = board.start(root)
            deadline = time.monotonic() + 60
            while not ps.waits_for_lock(proc.pid):
                if not ps.alive(proc.pid) or time.monotonic() > deadline:
                    os.kill(proc.pid, signal.SIGKILL)
                    ps.finish(proc)
                    raise Failure(["the run did not wait for the lock held by another"])
            os.kill(proc.pid, signal.SIGINT)
            res = ps.finish(proc)
            checks = bd.Checks()
            checks.result(res, 0, bd.BANNER + bd.WAITING + b"*Break*")
            checks.tree(root, {**board.tree(), "board/" + bd.RUN_LOCK: b""})
        finally:
            bd.let_go_lock_file(lock_fd, lock)
        checks.no_temporaries(root)
        checks.done()

    tally.case("breaks", "a break while waiting for another run's lock: *Break*, nothing touched",
               while_waiting)

    def while_writing():
        root, proc = board.stopped()
        os.kill(proc.pid, signal.SIGINT)
        os.kill(proc.pid, signal.SIGCONT)
        res = ps.finish(proc)
        checks = bd.Checks()
        ended = check_after_break(board, root, res, checks)
        checks.equal("how the run ended", "break, earlier pages", ended)
        if b"Creating a new NEWS\\MAINC.NWS" not in res.console:
            checks.fail("the break came before the pages were created")
        tree = bd.read_tree(root)
        checks.equal("MATCH.$$$ (sorted here)", sorted(NAMES),
                     sorted(n for n in tree.get("board/MATCH.$$$", b"").split(b"\r\n") if n))
        checks.equal("MATCH.@@@", lines(*SORTED_NAMES), tree.get("board/MATCH.@@@"))
        checks.done()

    tally.case("breaks", "a break while the pages are written: earlier pages, no temporary",
               while_writing)

    def item_vanishes():
        root, proc = board.stopped()
        os.unlink(os.path.join(root, "board", "MSG00001.001"))
        os.kill(proc.pid, signal.SIGCONT)
        res = ps.finish(proc)
        checks = bd.Checks()
        last = b"Processing MSG00001.001 ...\r\n"
        upto = CONSOLE[:CONSOLE.index(last) + len(last)]
        checks.result(res, 255, upto + bd.report(53, 12520))
        want = board.tree()
        del want["board/MSG00001.001"]
        want.update(bd.work_files(ITEMS))
        checks.tree(root, want, unordered={"board/MATCH.$$$"})
        checks.no_temporaries(root)
        checks.done()

    tally.case("breaks", "an item file removed after the search: 53 at 12520, earlier pages",
               item_vanishes)

    def random_breaks():
        # How long a whole run takes here, from the moment it can take a break.
        spans = []
        for _ in range(2):
            root = board.copy()
            proc = board.start(root)
            ps.wait_for_break_handler(proc.pid)
            began = time.monotonic()
            res = ps.finish(proc)
            spans.append(time.monotonic() - began)
            checks = bd.Checks()
            checks.equal("an undisturbed run", "complete",
                         check_after_break(board, root, res, checks))
            checks.done()
            bd.remove_tree(root)
        span = max(spans)
        rng = random.Random(SEED)
        ends = {}
        problems = []
        for n in range(RUNS):
            root = board.copy()
            delay = rng.uniform(0, span * 1.1)
            proc = board.start(root)
            if not ps.wait_for_break_handler(proc.pid):
                problems.append("run %d ended before it could take a break" % n)
            time.sleep(delay)
            try:
                os.kill(proc.pid, signal.SIGINT)
            except ProcessLookupError:
                pass
            res = ps.finish(proc)
            checks = bd.Checks()
            ended = check_after_break(board, root, res, checks)
            ends[ended] = ends.get(ended, 0) + 1
            if checks.problems:
                problems += ["run %d (SIGINT after %.1f ms): %s" % (n, delay * 1000, p)
                             for p in checks.problems]
            bd.remove_tree(root)
        if problems:
            raise Failure(problems[:20])
        return "%d runs of %.0f ms: %s" % (RUNS, span * 1000, ", ".join(
            "%d %s" % (v, k) for k, v in sorted(ends.items())))

    tally.case("breaks", "SIGINT at random moments of %d runs over %s items" %
               (RUNS, "{:,}".format(len(ITEMS))), random_breaks)
