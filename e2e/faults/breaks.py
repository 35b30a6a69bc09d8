"""The operator's break (SIGINT) and an item file that vanishes while the pages are written.

A break is taken before the next statement: the console ends in "*Break*", the exit status is 0,
and the pages are either all the earlier ones byte for byte or all the new ones, never partial or
missing, with no temporary left. The random loop sends one SIGINT per run at a random moment of a
run over 2,000 items; the fixed cases catch the run at a known place first (queued for the
directory lock, or stopped with SIGSTOP while its temporaries are being written).
"""

import os
import random
import subprocess
import signal
import time

import support as s
from support import Item, lines
import faults as f

RUNS = 60
SEED = 6
ITEMS = [Item(n) for n in range(1, 2001)]


class Board:
    """The 2,000-item board, written once; every run gets a copy of its own."""

    def __init__(self, work, binary):
        self.binary = binary
        self.master = os.path.join(work, "master")
        s.write_tree(self.master, f.board_files(ITEMS, headr=s.HEADR))
        self.old = s.earlier_pages()
        self._new = None
        self.console = s.complete_console(ITEMS, rip="made")
        self.names = [i.name.encode() for i in ITEMS]
        self.sorted_names = [i.name.encode() for i in s.sort_items(ITEMS)]
        self.inputs = {k: v for k, v in s.read_tree(self.master).items()
                       if not k.startswith("board/NEWS")}
        self.serial = 0
        self.work = work

    @property
    def new(self):
        """The four pages a fault-free run over the board publishes (made on first use, inside a
        case, so that a run that goes wrong fails the case)."""
        if self._new is None:
            self._new = s.clean_pages(self.binary, s.read_tree(self.master))
        return self._new

    def copy(self):
        self.serial += 1
        root = os.path.join(self.work, "run%d" % self.serial)
        subprocess.run(["cp", "-a", self.master, root], check=True)
        return root

    def start(self, root, args=("/C=1",)):
        return s.start(self.binary, os.path.join(root, "board"), list(args))


def news_of(root):
    return {k: v for k, v in s.read_tree(os.path.join(root, "board", "NEWS")).items()
            if not k.startswith(".")}


def check_after_break(board, root, res, checks):
    """What a run ended by a break or run to its end must leave; returns how it ended:
    "complete", "break, earlier pages" or "break, new pages"."""
    checks.result(res, 0)
    news = news_of(root)
    tree = s.read_tree(root)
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

    if res.console == board.console:
        for name in board.new:
            checks.equal(name, board.new[name], news[name])
        if work:
            checks.fail("work files left after a complete run: %s" % sorted(work))
        return "complete"

    if not res.console.endswith(b"*Break*") or not board.console.startswith(res.console[:-7]):
        checks.fail("the console is neither a complete run nor one ended by a break: ... %s" %
                    s.show(res.console[-200:], 200))
        return "broken"
    if all(news[n] == board.old[n] for n in three):
        ended = "break, earlier pages"
        checks.equal("MAINR.NWS", board.old["MAINR.NWS"], news["MAINR.NWS"])
    elif all(news[n] == board.new[n] for n in three):
        ended = "break, new pages"
        if news["MAINR.NWS"] not in (board.old["MAINR.NWS"], board.new["MAINR.NWS"]):
            checks.fail("MAINR.NWS is neither the earlier nor the new page")
    else:
        checks.fail("a partial page set: %s" %
                    {n: ("earlier" if news[n] == board.old[n] else
                         "new" if news[n] == board.new[n] else "other") for n in three})
        return "broken"
    # Work files are left as far as they got.
    listed = work.get("board/MATCH.$$$")
    if listed is not None:
        names = listed.split(b"\r\n")
        if names[-1] != b"" and listed:
            checks.fail("MATCH.$$$ ends in the middle of a line")
        names = [n for n in names if n]
        if len(set(names)) != len(names) or not set(names) <= set(board.names):
            checks.fail("MATCH.$$$ holds other lines than item names")
    ordered = work.get("board/MATCH.@@@")
    if ordered is not None:
        names = [n for n in ordered.split(b"\r\n") if n]
        if names != board.sorted_names[:len(names)]:
            checks.fail("MATCH.@@@ is not the start of the sorted list")
    return ended


def catch_mid_generation(board, proc, root):
    """Stops the run while its three temporaries are being written and far from the last item:
    True when it is stopped there, False when it got away (it is then left running)."""
    news = os.path.join(root, "board", "NEWS")
    # A page holds back at most 64 KB, so a temporary below half its final size means the run has
    # written at most half a page plus 64 KB: on a board this size, far from the last item
    # (MSG00001.001, the last one opened) and from publishing.
    limit = len(board.new["MAIN.NWS"]) // 2
    assert limit > 64 * 1024 + len(board.new["MAIN.NWS"]) // len(ITEMS) * 4
    while proc.poll() is None:
        if len(s.run_temporaries(proc.pid, news)) < 3:
            continue
        if not s.stop_process(proc):
            return False
        temps = s.run_temporaries(proc.pid, news)
        if len(temps) == 3 and max(st.st_size for _, st in temps.values()) < limit:
            return True
        proc.send_signal(signal.SIGCONT)
        return False
    return False


def stopped_run(board, tries=5):
    """A run stopped mid-generation, as (root, proc); Skip when none could be caught."""
    for _ in range(tries):
        root = board.copy()
        proc = board.start(root)
        if catch_mid_generation(board, proc, root):
            return root, proc
        s.finish(proc)
    raise s.Skip("could not catch a run while it wrote its pages in %d tries" % tries)


def break_cases(tally, binary):
    work = s.make_work("breaks")
    try:
        _cases(tally, Board(work, binary))
    finally:
        s.remove_tree(work)


def _cases(tally, board):
    def while_waiting():
        root = board.copy()
        dir_fd = os.open(os.path.join(root, "board"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            import fcntl
            fcntl.flock(dir_fd, fcntl.LOCK_EX)
            proc = board.start(root)
            deadline = time.monotonic() + 60
            while not s.waits_for_lock(proc.pid):
                if proc.poll() is not None or time.monotonic() > deadline:
                    proc.kill()
                    raise s.Failure(["the run did not wait for the lock held by another"])
            proc.send_signal(signal.SIGINT)
            res = s.finish(proc)
        finally:
            os.close(dir_fd)
        checks = s.Checks()
        checks.result(res, 0, s.BANNER + s.WAITING + b"*Break*")
        checks.tree(root, s.read_tree(board.master))
        checks.no_temporaries(root)
        checks.done()

    tally.case("breaks", "a break while waiting for another run's lock: *Break*, nothing touched",
               while_waiting)

    def while_writing():
        root, proc = stopped_run(board)
        proc.send_signal(signal.SIGINT)
        proc.send_signal(signal.SIGCONT)
        res = s.finish(proc)
        checks = s.Checks()
        ended = check_after_break(board, root, res, checks)
        checks.equal("how the run ended", "break, earlier pages", ended)
        if b"Creating a new NEWS\\MAINC.NWS" not in res.console:
            checks.fail("the break came before the pages were created")
        tree = s.read_tree(root)
        checks.equal("MATCH.$$$ (sorted here)", sorted(board.names),
                     sorted(n for n in tree.get("board/MATCH.$$$", b"").split(b"\r\n") if n))
        checks.equal("MATCH.@@@", lines(*board.sorted_names), tree.get("board/MATCH.@@@"))
        checks.done()

    tally.case("breaks", "a break while the pages are written: earlier pages, no temporary",
               while_writing)

    def item_vanishes():
        root, proc = stopped_run(board)
        os.unlink(os.path.join(root, "board", "MSG00001.001"))
        proc.send_signal(signal.SIGCONT)
        res = s.finish(proc)
        checks = s.Checks()
        last = b"Processing MSG00001.001 ...\r\n"
        upto = board.console[:board.console.index(last) + len(last)]
        checks.result(res, 255, upto + s.report(53, 12520))
        want = s.read_tree(board.master)
        del want["board/MSG00001.001"]
        want.update(f.work_files(ITEMS))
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
            s.wait_for_break_handler(proc.pid)
            began = time.monotonic()
            res = s.finish(proc)
            spans.append(time.monotonic() - began)
            checks = s.Checks()
            checks.equal("an undisturbed run", "complete",
                         check_after_break(board, root, res, checks))
            checks.done()
            s.remove_tree(root)
        span = max(spans)
        rng = random.Random(SEED)
        ends = {}
        problems = []
        for n in range(RUNS):
            root = board.copy()
            delay = rng.uniform(0, span * 1.1)
            proc = board.start(root)
            if not s.wait_for_break_handler(proc.pid):
                problems.append("run %d ended before it could take a break" % n)
            time.sleep(delay)
            try:
                proc.send_signal(signal.SIGINT)
            except ProcessLookupError:
                pass
            res = s.finish(proc)
            checks = s.Checks()
            ended = check_after_break(board, root, res, checks)
            ends[ended] = ends.get(ended, 0) + 1
            if checks.problems:
                problems += ["run %d (SIGINT after %.1f ms): %s" % (n, delay * 1000, p)
                             for p in checks.problems]
            s.remove_tree(root)
        if problems:
            raise s.Failure(problems[:20])
        return "%d runs of %.0f ms: %s" % (RUNS, span * 1000, ", ".join(
            "%d %s" % (v, k) for k, v in sorted(ends.items())))

    tally.case("breaks", "SIGINT at random moments of %d runs over %s items" %
               (RUNS, "{:,}".format(len(ITEMS))), random_breaks)
