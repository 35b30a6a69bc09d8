"""Two runs in one working directory at once: two conferences whose timers fire together.

They share the work files MATCH.$$$ and MATCH.@@@, so a run holds a lock on the working directory
and the second waits for the first; the line "Waiting for another BULTEX run in this directory ..."
comes right after the banner, and only from a run that had to wait. Both page sets must come out
exactly as if the runs had been made one after the other.
"""

import fcntl
import os
import signal
import subprocess
import time

import support as s
from support import Item
import faults as f

PAIRS = 20
MAIN_ITEMS = [Item(n) for n in range(1, 301)]
SYSOP_ITEMS = [Item(n, code=b"002", subject=b"Sysop note %d" % n) for n in range(1, 241)]


class Board:
    def __init__(self, work, binary):
        self.work, self.binary, self.serial = work, binary, 0
        self.master = os.path.join(work, "master")
        pages = {**s.earlier_pages(), **s.earlier_pages("SYSOP", rip=False)}
        s.write_tree(self.master, f.board_files(
            MAIN_ITEMS + SYSOP_ITEMS, headr=s.HEADR, pages=pages,
            config=f.cfg(s.cfg_line(), s.cfg_line(code=b"002", name=b"SYSOP"))))
        self._pages = None
        self.consoles = {
            "/C=1": s.complete_console(MAIN_ITEMS, rip="made"),
            "/C=2": s.complete_console(SYSOP_ITEMS, code=b"002", name=b"SYSOP", rip="made"),
        }
        self.inputs = {k: v for k, v in s.read_tree(self.master).items()
                       if not k.startswith("board/NEWS")}

    @property
    def pages(self):
        """The pages of fault-free runs of /C=1, then /C=2, over the board. Either order gives the
        same pages: MAINR.NWS is made from the new MAINC.NWS both times."""
        if self._pages is None:
            self._pages = s.clean_pages(self.binary, s.read_tree(self.master), ["/C=1"], ["/C=2"])
        return self._pages

    def copy(self):
        self.serial += 1
        root = os.path.join(self.work, "run%d" % self.serial)
        subprocess.run(["cp", "-a", self.master, root], check=True)
        return root

    def start(self, root, option):
        return s.start(self.binary, os.path.join(root, "board"), [option])

    def check(self, root, results, checks):
        """results: {option: Result}. Returns the options whose run waited."""
        waited = []
        for option, res in results.items():
            checks.result(res, 0)
            solo = self.consoles[option]
            cut = len(s.BANNER)
            if res.console == solo:
                continue
            if res.console == solo[:cut] + s.WAITING + solo[cut:]:
                waited.append(option)
                continue
            checks.equal("console of %s" % option, solo, res.console)
        tree = s.read_tree(root)
        news = {k[len("board/NEWS/"):]: tree.pop(k) for k in list(tree)
                if k.startswith("board/NEWS/")}
        tree.pop("board/NEWS", None)
        for name in sorted(set(news) | set(self.pages)):
            if name not in news or name not in self.pages:
                checks.fail("page %s %s" % (name, "missing" if name not in news else "extra"))
            else:
                checks.equal(name, self.pages[name], news[name])
        for rel in sorted(set(tree) ^ set(self.inputs)):
            checks.fail("%s %s" % (rel, "left behind" if rel in tree else "gone"))
        checks.no_temporaries(root)
        return waited


def together_cases(tally, binary):
    work = s.make_work("together")
    try:
        _cases(tally, Board(work, binary))
    finally:
        s.remove_tree(work)


def _wait_until_queued(proc):
    deadline = time.monotonic() + 60
    while not s.waits_for_lock(proc.pid):
        if proc.poll() is not None or time.monotonic() > deadline:
            return False
    return True


def _cases(tally, board):
    def held_lock():
        root = board.copy()
        dir_fd = os.open(os.path.join(root, "board"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(dir_fd, fcntl.LOCK_EX)
            proc = board.start(root, "/C=1")
            queued = _wait_until_queued(proc)
            # A log that follows the console sees the line while the run waits. pread leaves the
            # offset that the program shares with this file alone.
            shown = os.pread(proc.console_file.fileno(), 1 << 16, 0)
        finally:
            os.close(dir_fd)  # lets the run go on
        res = s.finish(proc)
        checks = s.Checks()
        if not queued:
            checks.fail("the run did not wait for the lock")
        else:
            checks.equal("console while the run waits", s.BANNER + s.WAITING, shown)
        checks.result(res, 0, s.complete_console(MAIN_ITEMS, rip="made", waited=True))
        tree = s.read_tree(root)
        for name in ("MAIN.NWS", "MAING.NWS", "MAINC.NWS", "MAINR.NWS"):
            checks.equal(name, board.pages[name], tree.get("board/NEWS/" + name))
        checks.no_temporaries(root)
        checks.done()

    tally.case("together", "a run whose directory is locked waits, says so, then completes",
               held_lock)

    def second_waits_for_first():
        # The first run is stopped while it writes its pages, so the second must find it there.
        root = board.copy()
        first = board.start(root, "/C=1")
        news = os.path.join(root, "board", "NEWS")
        caught = False
        while first.poll() is None:
            if len(s.run_temporaries(first.pid, news)) >= 3:
                caught = s.stop_process(first)
                break
        if not caught:
            s.finish(first)
            raise s.Skip("the first run ended before it could be stopped")
        second = board.start(root, "/C=2")
        queued = _wait_until_queued(second)
        first.send_signal(signal.SIGCONT)
        results = {"/C=1": s.finish(first), "/C=2": s.finish(second)}
        checks = s.Checks()
        if not queued:
            checks.fail("the second run did not wait for the first")
        waited = board.check(root, results, checks)
        checks.equal("runs that said they waited", ["/C=2"], waited)
        checks.done()

    tally.case("together", "a second run started while the first writes its pages waits for it",
               second_waits_for_first)

    def pairs():
        problems, waits = [], 0
        for n in range(PAIRS):
            root = board.copy()
            order = ("/C=1", "/C=2") if n % 2 == 0 else ("/C=2", "/C=1")
            procs = {option: board.start(root, option) for option in order}
            results = {option: s.finish(proc) for option, proc in procs.items()}
            checks = s.Checks()
            waited = board.check(root, results, checks)
            if len(waited) > 1:
                checks.fail("both runs said they waited")
            waits += len(waited)
            problems += ["pair %d (%s first): %s" % (n, order[0], p) for p in checks.problems]
            s.remove_tree(root)
        if problems:
            raise s.Failure(problems[:20])
        return "%d pairs, %d with a run that waited" % (PAIRS, waits)

    tally.case("together", "%d pairs of runs of two conferences started together" % PAIRS, pairs)
