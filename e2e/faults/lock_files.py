"""Locks that only a user who may write the board can hold, on the real kernel.

A run holds ".bultex-run.lock" in its working directory and, from the publication of its page set
through the RIP page, ".bultex-publish.lock" in the news directory: hidden files nobody else can
open (0600, 0660 where the directory's group may write it), removed when the run ends. So:

- a stranger's flock on the board directory, or on anything a stranger may open, holds no run;
- a plant at a lock file's name (a stranger's file in a sticky directory, a link, anything but a
  regular file) is never opened, locked or removed, and the run does not go on unlocked: it fails
  with Permission denied where it takes that lock (40, or 12590 for the publication's), before any
  page is placed, and leaves the plant as it was;
- runs of one conference from two working directories that share a news directory publish one
  after the other: the set is never mixed (MAIN, MAING and MAINC of one run, MAINR made from that
  run's MAINC), also when one run is held while it publishes, and when one news directory is the
  other run's working directory.
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import time

import boards as bd
import processes as ps
from boards import Item
from outcomes import Failure, Skip

NOBODY = ps.NOBODY
ROUNDS = 20


def as_nobody(code, *args):
    """Starts python code as the user nobody; it prints "ready" once it holds what it holds."""
    proc = subprocess.Popen(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                             "--clear-groups", sys.executable, "-c", code, *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = proc.stdout.readline()
    if line.strip() != b"ready":
        proc.kill()
        proc.wait()
        raise Failure(["the stranger could not start: %r %r" % (line, proc.stderr.read())])
    return proc


STRANGER_FLOCKS = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("ready", flush=True)
time.sleep(120)
"""

# Makes a lock file of the stranger's own in a sticky directory and holds it.
STRANGER_PLANTS = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o644)
fcntl.flock(fd, fcntl.LOCK_EX)
print("ready", flush=True)
time.sleep(120)
"""

STRANGER_OPENS = """
import os, sys
try:
    os.open(sys.argv[1], os.O_RDONLY)
    print("opened")
except PermissionError:
    print("refused")
"""


def needs_root():
    if os.geteuid() != 0:
        raise Skip("needs root to run a stranger (the user nobody)")


def complete_run(binary, root, cwd="board", env=None, args=("/C=1",)):
    return ps.run(binary, os.path.join(root, cwd), list(args), env=env, timeout=60)


def stranger_cases(tally, binary):
    def flock_on(what):
        def body():
            needs_root()
            work = bd.make_work("locks")
            stranger = None
            try:
                root = os.path.join(work, "root")
                bd.write_tree(root, bd.board_files())
                os.chmod(work, 0o755)
                os.chmod(root, 0o755)
                pages = bd.clean_pages(binary, bd.board_files())
                target = {"the board directory": "board", "the news directory": "board/NEWS",
                          "BULTEX.CFG": "board/BULTEX.CFG"}[what]
                stranger = as_nobody(STRANGER_FLOCKS, os.path.join(root, target))
                res = complete_run(binary, root)
                checks = bd.Checks()
                checks.result(res, 0, bd.complete_console(bd.ITEMS3))
                got = bd.read_tree(os.path.join(root, "board", "NEWS"))
                for name in bd.page_names():
                    checks.equal(name, pages.get(name), got.get(name))
                checks.no_temporaries(root)
                checks.done()
            finally:
                if stranger:
                    stranger.kill()
                    stranger.wait()
                bd.remove_tree(work)
        return body

    for what in ("the board directory", "the news directory", "BULTEX.CFG"):
        tally.case("lockfiles", "a stranger's flock on %s holds no run" % what, flock_on(what))

    def stopped_holder(umask, group_writes):
        """The lock file of a run stopped while it writes its pages: its mode, and that the user
        nobody cannot open it."""
        def body():
            needs_root()
            work = bd.make_work("locks")
            proc = None
            try:
                root = os.path.join(work, "root")
                items = [Item(n) for n in range(1, 1201)]
                bd.write_tree(root, bd.board_files(items))
                os.chmod(work, 0o755)
                os.chmod(root, 0o755)
                board = os.path.join(root, "board")
                os.chmod(board, 0o775 if group_writes else 0o755)
                news = os.path.join(board, "NEWS")
                proc = ps.start(binary, board, umask=umask)
                while ps.alive(proc.pid) and len(bd.run_temporaries(proc.pid, news)) < 3:
                    pass
                if not ps.stop(proc.pid):
                    raise Skip("the run ended before it could be stopped")
                lock = os.path.join(board, bd.RUN_LOCK)
                st = os.lstat(lock)
                opened = subprocess.run(
                    ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                     sys.executable, "-c", STRANGER_OPENS, lock],
                    capture_output=True).stdout.strip()
                os.kill(proc.pid, signal.SIGCONT)
                res = ps.finish(proc, timeout=60)
                checks = bd.Checks()
                checks.equal("mode of the lock file", "%04o" % (0o660 if group_writes else 0o600),
                             "%04o" % stat.S_IMODE(st.st_mode))
                checks.equal("the lock file is a regular file", True, stat.S_ISREG(st.st_mode))
                checks.equal("a stranger opening it", b"refused", opened)
                checks.result(res, 0)
                checks.no_temporaries(root)
                checks.done()
            finally:
                ps.end_leftovers()
                bd.remove_tree(work)
        return body

    tally.case("lockfiles", "the lock file of a live run, umask 0: mode 0600, a stranger cannot "
               "open it, gone at the end", stopped_holder(0, False))
    tally.case("lockfiles", "the lock file in a directory its group may write: mode 0660",
               stopped_holder(0o077, True))

    def planted(kind, where):
        """A stranger's lock file, or a link to a file of root's, planted in sticky directories
        (at both lock files' names, or at the publication's alone): the run fails with
        Permission denied where it would take that lock, before any page is placed, instead of
        going on unlocked; the plants and the file behind the links are left as they were."""
        def body():
            needs_root()
            with bd.case_tree("locks") as (work, root):
                strangers = []
                files = bd.board_files()
                bd.write_tree(root, files)
                os.chmod(work, 0o755)
                os.chmod(root, 0o755)
                board = os.path.join(root, "board")
                news = os.path.join(board, "NEWS")
                secret = os.path.join(root, "secret")
                with open(secret, "wb") as out:
                    out.write(b"root's own\n")
                os.chmod(secret, 0o600)
                for d in (board, news):
                    os.chmod(d, 0o1777)
                planted_at = [os.path.join(news, bd.PUBLISH_LOCK)]
                if where == "both":
                    planted_at.insert(0, os.path.join(board, bd.RUN_LOCK))
                try:
                    if kind == "lock files":
                        for path in planted_at:
                            strangers.append(as_nobody(STRANGER_PLANTS, path))
                    else:
                        for path in planted_at:
                            os.symlink(secret, path)
                            os.lchown(path, NOBODY, NOBODY)
                    res = complete_run(binary, root)
                finally:
                    for proc in strangers:
                        proc.kill()
                        proc.wait()
                checks = bd.Checks()
                if where == "both":
                    checks.result(res, 255, bd.BANNER + bd.report(70, 40))
                else:
                    checks.result(res, 255, bd.fails_in_items(3, 70, 12590))
                got = bd.read_tree(news)
                for name in bd.page_names():
                    checks.equal(name, files.get("board/NEWS/" + name), got.get(name))
                for path in planted_at:
                    st = os.lstat(path)
                    checks.equal("the planted %s: its owner" % os.path.basename(path), NOBODY,
                                 st.st_uid)
                with open(secret, "rb") as inp:
                    checks.equal("the file of root's behind the links", b"root's own\n",
                                 inp.read())
                checks.equal("its mode", "0600", "%04o" % stat.S_IMODE(os.stat(secret).st_mode))
                left = sorted(set(bd.hidden_files(root)) -
                              {os.path.relpath(p, root) for p in planted_at})
                if left:
                    checks.fail("temporaries left: %s" % ", ".join(left))
                checks.done()
        return body

    tally.case("lockfiles", "lock files a stranger planted and holds in sticky directories: 70 at "
               "40, nothing published", planted("lock files", "both"))
    tally.case("lockfiles", "links to a file of root's planted as lock files in sticky "
               "directories: not followed, 70 at 40", planted("links", "both"))
    tally.case("lockfiles", "a publication lock file a stranger planted and holds in a sticky news "
               "directory: 70 at 12590, the earlier pages kept", planted("lock files", "news"))
    tally.case("lockfiles", "a link planted as the publication lock file in a sticky news "
               "directory: 70 at 12590, the earlier pages kept", planted("links", "news"))


# --- two working directories, one news directory --------------------------------------------------

class Shared:
    """Boards A and B (working directories board and other) of the conference MAIN, one news
    directory: A's board/NEWS through drive C, or in the news-is-A's-working-directory variant,
    A's own working directory. Their items and lead-ins differ, so every page tells its run."""

    def __init__(self, binary, news_is_working_directory):
        self.binary = binary
        self.own = news_is_working_directory
        path = b"C:\\BOARD" if self.own else b"C:\\BOARD\\NEWS"
        self.shown = path + b"\\"
        config = bd.cfg(bd.cfg_line(path=path))
        a_items = [Item(n, subject=b"From board A %d" % n) for n in range(1, 301)]
        b_items = [Item(n, subject=b"From board B %d" % n) for n in range(1, 241)]
        self.items = {"board": a_items, "other": b_items}
        files = {"board/BULTEX.CFG": config, "board/HEADR.RIP": bd.HEADR + b"board A\r\n",
                 "other/BULTEX.CFG": config, "other/HEADR.RIP": bd.HEADR + b"board B\r\n"}
        for where, items in self.items.items():
            files.update({"%s/%s" % (where, i.name): i.data() for i in items})
        if not self.own:
            files["board/NEWS"] = None
        self.files = files
        self.env = {"BULTEX_DRIVE_C": "$ROOT"}
        self.news = "board" if self.own else "board/NEWS"
        self.sets = {}
        for where in ("board", "other"):
            run = bd.clean_run(binary, files, env=self.env, cwd=where)
            self.sets[where] = {n: d for n, d in run.pages(self.news).items()
                                if n in bd.page_names() + ("MAINR.NWS",)}

    def fresh(self, work, n):
        root = os.path.join(work, "r%d" % n)
        os.makedirs(os.path.join(root, "board"))
        bd.write_tree(root, self.files)
        return root

    def start(self, root, where):
        return ps.start(self.binary, os.path.join(root, where), ["/C=1"],
                        env={"BULTEX_DRIVE_C": root})

    def console(self, where, waited_at=None):
        """The console of a complete run from where; waited_at "run" or "publication": where the
        waiting line stands."""
        out = bd.complete_console(self.items[where], path=self.shown, rip="made",
                                 waited=waited_at == "run")
        if waited_at == "publication":  # right after the last item, before the pages go out
            items = bd.processing(self.items[where])
            cut = out.index(items) + len(items)
            out = out[:cut] + bd.WAITING + out[cut:]
        return out

    def check(self, root, results, checks):
        """The set in the news directory is one run's whole, the RIP page made from its MAINC;
        each console is a complete run's, with the waiting line where the run waited."""
        got = bd.read_tree(os.path.join(root, self.news))
        pages = {n: got.get(n) for n in bd.page_names() + ("MAINR.NWS",)}
        whose = [w for w, want in self.sets.items() if want == pages]
        if not whose:
            mixed = {n: [w for w in self.sets if self.sets[w][n] == d] for n, d in pages.items()}
            checks.fail("a mixed set: %s" % mixed)
        for where, res in results.items():
            checks.result(res, 0)
            plain = self.console(where)
            if res.console not in (plain, self.console(where, "publication"),
                                   self.console(where, "run")):
                checks.equal("console of the run in %s" % where, plain, res.console)
        checks.no_temporaries(root)
        return whose[0] if whose else None


def publish_lock_pid(news):
    """The pid holding a lock on the publication lock file in news, or None."""
    try:
        ino = os.lstat(os.path.join(news, bd.PUBLISH_LOCK)).st_ino
    except FileNotFoundError:
        return None
    with open("/proc/locks", encoding="ascii") as locks:
        for line in locks:
            parts = line.split()
            if "FLOCK" in parts and "->" not in parts:
                at = parts.index("FLOCK")
                if parts[at + 4].split(":")[-1] == str(ino):
                    return int(parts[at + 3])
    return None


def shared_news_cases(tally, binary):
    for own in (False, True):
        variant = " (the news directory is A's working directory)" if own else ""

        def rounds(own=own):
            shared = Shared(binary, own)
            with bd.case_tree("shared") as (work, _):
                problems, winners = [], {"board": 0, "other": 0}
                for n in range(ROUNDS):
                    root = shared.fresh(work, n)
                    order = ("board", "other") if n % 2 == 0 else ("other", "board")
                    procs = {w: shared.start(root, w) for w in order}
                    results = {w: ps.finish(p) for w, p in procs.items()}
                    checks = bd.Checks()
                    whose = shared.check(root, results, checks)
                    if whose:
                        winners[whose] += 1
                    problems += ["round %d: %s" % (n, p) for p in checks.problems]
                    bd.remove_tree(root)
                if problems:
                    raise Failure(problems[:10])
                return "last publisher: A %d times, B %d times" % (winners["board"],
                                                                   winners["other"])

        tally.case("lockfiles", "%d rounds of one conference from two working directories and "
                   "one news directory%s: never a mixed set" % (ROUNDS, variant), rounds)

        def held_while_publishing(own=own):
            # A is stopped while it holds the publication lock (a lead-in of 32 MB makes its RIP
            # page slow to copy); B, started then, must wait for A and publish after it.
            shared = Shared(binary, own)
            with bd.case_tree("shared", end_leftovers=True) as (work, _):
                for attempt in range(20):
                    root = shared.fresh(work, attempt)
                    big = bd.HEADR + b"r" * (32 << 20) + b"\r\n"
                    with open(os.path.join(root, "board", "HEADR.RIP"), "wb") as out:
                        out.write(big)
                    news = os.path.join(root, shared.news)
                    a = shared.start(root, "board")
                    caught = False
                    while ps.alive(a.pid):  # looked at about every millisecond
                        if publish_lock_pid(news) == a.pid:
                            # Stopped, and still holding it (the stop may come just after).
                            caught = ps.stop(a.pid) and publish_lock_pid(news) == a.pid
                            if not caught:
                                os.kill(a.pid, signal.SIGCONT)
                            break
                    if not caught:
                        ps.finish(a)
                        bd.remove_tree(root)
                        continue
                    b = shared.start(root, "other")
                    deadline = time.monotonic() + 30
                    while not ps.waits_for_lock(b.pid) and ps.alive(b.pid) and \
                            time.monotonic() < deadline:
                        time.sleep(0.002)
                    queued = ps.waits_for_lock(b.pid)
                    os.kill(a.pid, signal.SIGCONT)
                    res_a, res_b = ps.finish(a), ps.finish(b)
                    checks = bd.Checks()
                    if not queued:
                        checks.fail("B did not wait for A's publication")
                    checks.equal("console of B", shared.console("other", "publication"),
                                 res_b.console)
                    checks.result(res_b, 0)
                    checks.result(res_a, 0)
                    got = bd.read_tree(news)
                    for name, want in shared.sets["other"].items():
                        checks.equal("%s (B published last)" % name, want, got.get(name))
                    checks.no_temporaries(root)
                    checks.done()
                    return "caught in %d tries" % (attempt + 1)
                raise Skip("could not catch run A while it held the publication lock")

        tally.case("lockfiles", "a run held while it publishes keeps the other run's publication "
                   "waiting%s: one whole set, the later one's" % variant, held_while_publishing)


HOLDS_LOCK = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
print("ready", flush=True)
sys.stdin.read()
"""


def linked_pages_case(tally, binary):
    """A board whose news directory's MAIN.NWS, MAING.NWS, MAINC.NWS and MAINR.NWS are links into
    a directory shared with another board (as a page published elsewhere is), while the other
    board's run holds its publication lock there: the run waits for it before it places a page,
    then publishes its whole set there."""
    def body():
        items = [Item(n) for n in range(1, 4)]
        files = {"board/BULTEX.CFG": bd.cfg(bd.cfg_line()), "board/HEADR.RIP": bd.HEADR,
                 "board/NEWS": None}
        files.update({"board/" + i.name: i.data() for i in items})
        names = bd.page_names() + ("MAINR.NWS",)
        want = {n: d for n, d in bd.clean_run(binary, files).pages("board/NEWS").items()
                if n in names}
        with bd.case_tree("linked", end_leftovers=True) as (_, root):
            bd.write_tree(root, files)
            shared = os.path.join(root, "shared")
            os.mkdir(shared)
            for name in names:  # the earlier set, where the board's links lead
                with open(os.path.join(shared, name), "wb") as out:
                    out.write(bd.old_page(name[:-4].encode()))
                os.symlink("../../shared/" + name, os.path.join(root, "board", "NEWS", name))
            holder = subprocess.Popen([sys.executable, "-c", HOLDS_LOCK,
                                       os.path.join(shared, bd.PUBLISH_LOCK)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            try:
                if holder.stdout.readline().strip() != b"ready":
                    raise Failure(["the other board's run could not take its lock"])
                run = ps.start(binary, os.path.join(root, "board"), ["/C=1"])
                deadline = time.monotonic() + 30
                while not ps.waits_for_lock(run.pid) and ps.alive(run.pid) and \
                        time.monotonic() < deadline:
                    time.sleep(0.002)
                queued = ps.waits_for_lock(run.pid)
                before = bd.read_tree(shared)
            finally:
                holder.stdin.close()
                holder.wait()
            res = ps.finish(run)
            checks = bd.Checks()
            if not queued:
                checks.fail("the run did not wait for the lock of the directory its pages are in")
            for name in names:
                checks.equal("%s while the other run held the lock" % name,
                             bd.old_page(name[:-4].encode()), before.get(name))
            checks.result(res, 0)
            got = bd.read_tree(shared)
            for name, page in want.items():
                checks.equal(name, page, got.get(name))
            checks.no_temporaries(root)
            checks.done()

    tally.case("lockfiles", "pages that are links into a directory another board's run holds "
               "locked: the run waits there before placing a page, then publishes its set", body)


def without_fowner_cases(tally, binary):
    """Root runs without the capability to override file owners (CAP_FOWNER), in a board of
    root's whose news directory is another user's (4242), sticky: bound by the sticky rule like
    any other user, and leaving nothing behind."""
    def without_fowner(earlier_page):
        def body():
            needs_root()
            if not shutil.which("setpriv"):
                raise Skip("setpriv (util-linux) is not installed")
            with bd.case_tree("nofowner") as (_, root):
                files = bd.board_files(pages={}, extra={"board/NEWS": None})
                if earlier_page:
                    files["board/NEWS/MAIN.NWS"] = bd.old_page(b"MAIN.NWS")
                bd.write_tree(root, files)
                news = os.path.join(root, "board", "NEWS")
                if earlier_page:  # a third user's: only root's override may rename over it
                    os.chown(os.path.join(news, "MAIN.NWS"), 4343, 4343)
                os.chown(news, 4242, 4242)
                os.chmod(news, 0o1755)
                res = ps.run(binary, os.path.join(root, "board"), ["/C=1"],
                             wrapper=["setpriv", "--bounding-set=-fowner", "--inh-caps=-fowner"])
                checks = bd.Checks()
                if earlier_page:
                    checks.result(res, 255, bd.fails_at_create(1, 75))
                else:
                    checks.result(res, 0, bd.complete_console(bd.ITEMS3))
                left = [n for n in os.listdir(news) if n.startswith(".")]
                if left:
                    checks.fail("left in the news directory: %s" % ", ".join(sorted(left)))
                checks.done()
        return body

    tally.case("lockfiles", "a root run without the capability to override owners, publishing "
               "into another user's sticky directory: no lock file left behind",
               without_fowner(False))
    tally.case("lockfiles", "a root run without the capability to override owners, a third "
               "user's page in another user's sticky directory: 75 at 12500, before any item",
               without_fowner(True))


def cases(tally, binary):
    stranger_cases(tally, binary)
    shared_news_cases(tally, binary)
    linked_pages_case(tally, binary)
    without_fowner_cases(tally, binary)
