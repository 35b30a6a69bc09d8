"""Boards and their files: the bytes of boards (conference lines, item files, earlier pages) and
of the console lines a run prints, trees before and after a run, fault-free runs (where the
expected pages come from), a board written once for many runs, the rows of faults a sysop can
meet, small disks (tmpfs mounts in a private mount namespace) and the checks a case makes of what
a run left.

Run as a script ("boards.py inside JOB") it is the part of a disk case that lives inside the
private mount namespace: it mounts the tmpfs, fills it, shrinks or freezes it, runs the program and
copies what the disk holds afterwards to a place outside the namespace.
"""

import contextlib
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import processes as ps
from outcomes import Failure, Skip, show, where_differs

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))


# --- bytes of boards -----------------------------------------------------------------------------

CRLF = b"\r\n"


def lines(*texts):
    """Each text as one line: its bytes, then CR LF."""
    return b"".join(t + CRLF for t in texts)


STYLES = (b"C1", b"C2", b"C3", b"C4", b"C5", b"C6", b"C7")


def cfg_line(code=b"001", name=b"MAIN", path=b"NEWS", lead=b"^", styles=STYLES, width=b"20"):
    """One conference line: code, FileName, Drive/Path, lead-in, slots 5 to 11, sender width."""
    return b",".join([code, name, path, lead, *styles, width])


CFG_HEAD = b"; Lantern Hollow BBS conferences"


def cfg(*records):
    return lines(CFG_HEAD, *records)


class Item:
    """One message file: MSG#####.ccc holding the sending stamp, the subject and the body."""

    def __init__(self, number, code=b"001", date=b"12-20-26", time_=b"19:30", subject=None,
                 body=None):
        self.number = number if isinstance(number, bytes) else b"%05d" % number
        self.code = code
        self.date = date
        self.time = time_
        self.subject = subject if subject is not None else b"Subject " + self.number
        self.body = body if body is not None else [b"A message numbered " + self.number + b"."]

    @property
    def name(self):
        return "MSG%s.%s" % (self.number.decode(), self.code.decode())

    def data(self):
        return lines(self.date, self.time, self.subject, *self.body)


def sort_items(items):
    """Highest item number first; equal numbers keep their order."""
    return sorted(items, key=lambda i: i.number, reverse=True)


def old_page(text):
    """A page an earlier run left; its bytes only need to be recognisable."""
    return lines(b"^CS^VN", b"Last week's news, written by an earlier run: " + text, b"^PB")


def page_names(base="MAIN"):
    """The plain, G and C pages of a conference whose FileName is base."""
    return tuple("%s%s.NWS" % (base, flavour) for flavour in ("", "G", "C"))


def earlier_pages(base="MAIN", rip=True):
    pages = {name: old_page(name[:-4].encode()) for name in page_names(base)}
    if rip:
        pages["MAINR.NWS"] = old_page(b"MAINR")
    return pages


HEADR = b"!|*|1K|w0000271610|c0F|Y00000100|@2K0ALantern Hollow News|#|#|#\r\n"

ITEMS3 = [Item(1), Item(2), Item(3)]  # the small board


def board_files(items=ITEMS3, config=None, pages=None, headr=None, news="board/NEWS", extra=None):
    """The initial tree: BULTEX.CFG, the item files, the earlier pages, HEADR.RIP if given."""
    files = {"board/BULTEX.CFG": config if config is not None else cfg(cfg_line())}
    for item in items:
        files["board/" + item.name] = item.data()
    for name, data in (pages if pages is not None else earlier_pages()).items():
        files["%s/%s" % (news, name)] = data
    if headr is not None:
        files["board/HEADR.RIP"] = headr
    files.update(extra or {})
    return files


def work_files(items, sorted_list=True):
    """The work files a run that failed in generation leaves: the match list in directory order
    (compared in any order) and the sorted list."""
    out = {"board/MATCH.$$$": lines(*[i.name.encode() for i in items])}
    if sorted_list:
        out["board/MATCH.@@@"] = lines(*[i.name.encode() for i in sort_items(items)])
    return out


# --- console lines -------------------------------------------------------------------------------

def _version():
    with open(os.path.join(SOURCE_ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(bultex VERSION ([0-9.]+)", f.read())
    return match.group(1).encode() if match else b"1.0.0"


RULE72 = b"-" * 72
BANNER = lines(b"", RULE72,
               b"News Generator from Lantern Hollow BBS, by the Lantern Hollow sysop crew, v" +
               _version(),
               b"Two nodes around the clock, 300 to 33600 baud, callers welcome",
               b"Serving message conferences from a 486DX2/66 with twin 540 MB drives",
               RULE72, b"")


WAITING = lines(b"Waiting for another BULTEX run in this directory ...")

# The lock files of a run: in its working directory, and in a news directory while it publishes.
RUN_LOCK = ".bultex-run.lock"
PUBLISH_LOCK = ".bultex-publish.lock"


def hold_lock_file(path):
    """Holds the lock file at path as another run would (made if missing, mode 0600, locked);
    returns its descriptor for let_go_lock_file."""
    fd = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def let_go_lock_file(fd, path):
    """Lets a lock of hold_lock_file go as a run does: the file removed while still locked."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    os.close(fd)
CLOSING = lines(b"", b"", b"Looks like it worked, Thank you for using BULTEX!", b"",
                b"BULTEX is brought to you by:", b"-" * 27,
                b"Lantern Hollow BBS - news pages for every conference",
                b"Sysop: the Lantern Hollow crew",
                b"Nodes 1 and 2, open around the clock",
                b"Somewhere in the hollow, behind the old mill")


NO_HEADR = lines(b"", b"HEADR.RIP not found, Sorry, cannot produce RIP Version!")
NO_MAINC = lines(b"MAINC.NWS not found, Sorry, cannot produce RIP Version!")


def rip_line(path):
    return lines(b"", b"Creating that Rip Flavor .. " + path + b"MAINR.NWS")


def record(code=b"001", name=b"MAIN", path=b"NEWS\\"):
    return lines(b"", b"[Conference]: " + code, b"[FileName  ]: " + name,
                 b"[Drive/Path]: " + path, b"")


def matches(n):
    return lines(b" %d  Match(es) found!" % n)


def sorting():
    return lines(b"Sorting..", b"Done..")


def news_set(path=b"NEWS\\", name=b"MAIN"):
    return lines(b"opening news work file ...", b"",
                 b"Creating a new " + path + name + b".NWS",
                 b"Creating a new " + path + name + b"G.NWS",
                 b"Creating a new " + path + name + b"C.NWS", b"")


def processing(items):
    return b"".join(lines(b"Processing " + i.name.encode() + b" ...") for i in sort_items(items))


CONDITIONS = {
    5: "Illegal function call", 6: "Overflow", 7: "Out of memory", 9: "Subscript out of range",
    14: "Out of string space", 24: "Device timeout", 25: "Device fault",
    52: "Bad file name or number", 53: "File not found", 55: "File already open",
    57: "Device I/O error", 61: "Disk full", 62: "Input past end of file", 64: "Bad file name",
    67: "Too many files", 68: "Device unavailable", 70: "Permission denied", 71: "Disk not ready",
    72: "Disk-media error", 73: "Feature unavailable", 75: "Path/File access error",
    76: "Path not found",
}


LABELS = (20, 30, 40, 9900, 9999, 10000, 10100, 10200, 11000, 11110, 11120, 11130, 12000, 12500,
          12520, 12540, 12550, 12560, 12580, 12590, 13000)


def location(label):
    return "1E4B:%04X" % ((label * 4 + 0x100) & 0xFFFF)


def report(condition, label):
    """The failure report of an unhandled condition at a program line label."""
    return ("\r\n%s in line %d of module BULTEX   at address %s\r\n" %
            (CONDITIONS[condition], label, location(label))).encode()


REPORT_RE = re.compile(rb"\r\n([A-Za-z/ -]+) in line ([0-9]+) of module BULTEX   at address "
                       rb"([0-9A-F]{4}:[0-9A-F]{4})\r\n\Z")


def parse_report(console):
    """(condition text, label) when the console ends in a well-formed failure report."""
    m = REPORT_RE.search(console)
    if not m:
        return None
    text, label, where = m.group(1).decode(), int(m.group(2)), m.group(3).decode()
    if text not in CONDITIONS.values() or label not in LABELS or where != location(label):
        return None
    return text, label


def complete_console(items, code=b"001", name=b"MAIN", path=b"NEWS\\", rip="none", waited=False):
    """The console of a complete run; rip is "none" (no HEADR.RIP), "made" or "no-mainc"."""
    out = BANNER + (WAITING if waited else b"") + record(code, name, path) + matches(len(items))
    out += sorting() + news_set(path, name) + processing(items)
    if rip == "none":
        out += NO_HEADR
    else:
        out += rip_line(path) + (NO_MAINC if rip == "no-mainc" else b"")
    return out + CLOSING


def until_closing(items, **kw):
    """A complete run's console up to the "Creating that Rip Flavor" line."""
    return complete_console(items, rip="made", **kw)[:-len(CLOSING)]


def up_to_news(items, path=b"NEWS\\", code=b"001", name=b"MAIN"):
    """The console of a run up to the "opening news work file" line and its empty line."""
    return (BANNER + record(code, name, path) + matches(len(items)) + sorting() +
            lines(b"opening news work file ...", b""))


def creating(path, count, name=b"MAIN"):
    """The first count "Creating a new" lines; the third is followed by an empty line."""
    out = b"".join(lines(b"Creating a new " + path + name + f + b".NWS")
                   for f in (b"", b"G", b"C")[:count])
    return out + (CRLF if count == 3 else b"")


def fails_at_create(count, condition, path=b"NEWS\\", items=ITEMS3):
    return up_to_news(items, path) + creating(path, count) + report(condition, 12500)


def fails_in_items(done, condition, label, items=ITEMS3, path=b"NEWS\\"):
    """A failure while the done-th item (highest number first) is handled."""
    return (up_to_news(items, path) + creating(path, 3) +
            processing(sort_items(items)[:done]) + report(condition, label))


# --- trees ---------------------------------------------------------------------------------------

def write_tree(root, files):
    """files: {relative path: bytes, or None for a directory}."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root):
    """{relative path: bytes} for files, None for directories, ("link", target) for links."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[rel] = ("link", os.readlink(path))
                if name in dirnames:
                    dirnames.remove(name)
            elif os.path.isdir(path):
                tree[rel] = None
            else:
                with open(path, "rb") as f:
                    tree[rel] = f.read()
    return tree


def is_temporary(name):
    """A name that starts with a dot: what the program's temporaries look like. The one exception
    is ".NWS", the plain page of a conference whose FileName is empty."""
    return name.startswith(".") and name != ".NWS"


def hidden_files(root):
    """Every entry anywhere under root whose name is_temporary."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            if is_temporary(name):
                found.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(found)


def run_temporaries(pid, news):
    """{(device, inode): (what, stat)} for the temporaries of the run pid in the directory news:
    hidden files there, and files the process holds open there that have no name of their own
    (shown as "#..." or "... (deleted)")."""
    found = {}
    news = os.path.realpath(news)
    for name in os.listdir(news):
        if is_temporary(name):
            try:
                st = os.lstat(os.path.join(news, name))
            except OSError:
                continue
            found[(st.st_dev, st.st_ino)] = (name, st)
    fd_dir = "/proc/%d/fd" % pid
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
            deleted = target.endswith(" (deleted)")
            path = target[:-len(" (deleted)")] if deleted else target
            where, base = os.path.split(path)
            if where != news or not (deleted or base.startswith("#") or is_temporary(base)):
                continue
            st = os.stat(os.path.join(fd_dir, fd))
        except OSError:
            continue
        found.setdefault((st.st_dev, st.st_ino), ("open as %s" % target, st))
    return found


def remove_tree(path):
    if not os.path.lexists(path):
        return
    for dirpath, dirnames, _ in os.walk(path):
        for d in dirnames:
            try:
                os.chmod(os.path.join(dirpath, d), 0o755)
            except OSError:
                pass
    shutil.rmtree(path, ignore_errors=True)


def make_work(label):
    return tempfile.mkdtemp(prefix="bultex-faults-%s." % label,
                            dir=os.environ.get("TMPDIR") or "/tmp")


@contextlib.contextmanager
def case_tree(label, end_leftovers=False):
    """The scratch tree of one case: (work, root), a fresh directory and the root below it that the
    case's boards go in, removed with everything in it however the case ends; with end_leftovers,
    every program the case started and left running is ended first."""
    work = make_work(label)
    try:
        yield work, os.path.join(work, "root")
    finally:
        if end_leftovers:
            ps.end_leftovers()
        remove_tree(work)


def hand_over(work):
    """Gives a case's tree to the user as_plain_user() runs the program as."""
    if os.geteuid() != 0:
        return
    os.chmod(work, 0o755)
    for dirpath, dirnames, filenames in os.walk(work):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            os.lchown(name, ps.NOBODY, ps.NOBODY)


def news_of(root):
    return {k: v for k, v in read_tree(os.path.join(root, "board", "NEWS")).items()
            if not k.startswith(".")}


# --- fault-free runs -----------------------------------------------------------------------------

class BoardRun:
    """One or more runs one after the other over a board in a fresh temporary root: their Results
    and the tree they left (as read_tree gives it)."""

    def __init__(self, results, tree, temporaries):
        self.results = results
        self.tree = tree
        self.temporaries = temporaries  # hidden entries left anywhere in the root

    @property
    def result(self):
        return self.results[-1]

    @property
    def console(self):
        return self.result.console

    def pages(self, news="board/NEWS"):
        """{file name: bytes} of the files directly in the news directory, temporaries aside."""
        prefix = news + "/"
        return {rel[len(prefix):]: data for rel, data in self.tree.items()
                if rel.startswith(prefix) and "/" not in rel[len(prefix):]
                and isinstance(data, bytes) and not is_temporary(os.path.basename(rel))}


def fresh_run(binary, files, *runs, env=None, cwd="board", timeout=120):
    """Writes files ({relative path: bytes, or None for a directory}) into a fresh temporary root
    and runs the program there once per argument list in runs (default: /C=1), one after the other,
    from root/cwd. "$ROOT" in a value of env stands for that root."""
    with case_tree("fresh") as (_, root):
        os.makedirs(os.path.join(root, cwd))
        write_tree(root, files)
        env = {k: v.replace("$ROOT", root) for k, v in (env or {}).items()}
        results = [ps.run(binary, os.path.join(root, cwd), list(args), env, timeout=timeout)
                   for args in (runs or (["/C=1"],))]
        return BoardRun(results, read_tree(root), hidden_files(root))


def clean_run(binary, files, *runs, env=None, cwd="board", timeout=120):
    """fresh_run over a board with no fault in it; Failure unless every run completed (status 0,
    nothing on standard error, no temporary left), so that a case never takes its expected bytes
    from a run that went wrong."""
    board = fresh_run(binary, files, *runs, env=env, cwd=cwd, timeout=timeout)
    problems = []
    for args, res in zip(runs or (["/C=1"],), board.results):
        if res.status != 0 or res.stderr:
            problems.append("the fault-free run %s ended with status %d%s: ...%s" % (
                " ".join(args), res.status, ", standard error %s" % show(res.stderr)
                if res.stderr else "", show(res.console[-300:], 300)))
    if board.temporaries:
        problems.append("the fault-free run left temporaries: %s" % ", ".join(board.temporaries))
    if problems:
        raise Failure(problems)
    return board


def clean_pages(binary, files, *runs, env=None, news="board/NEWS"):
    """{file name: bytes} of the pages a fault-free run over files leaves in news."""
    return clean_run(binary, files, *runs, env=env).pages(news)


# --- a board for many runs -----------------------------------------------------------------------

BIG_ITEMS = [Item(n) for n in range(1, 2001)]  # the board of the break and ending tests


def _stop_mid_generation(proc, news, limit):
    """Stops the run while its three temporaries in news are being written, each still below limit
    bytes, without reaping the process: True when it is stopped there, False when it got away (it
    is then left running)."""
    while ps.alive(proc.pid):
        if len(run_temporaries(proc.pid, news)) < 3:
            continue
        if not ps.stop(proc.pid):
            return False
        temps = run_temporaries(proc.pid, news)
        if len(temps) == 3 and max(st.st_size for _, st in temps.values()) < limit:
            return True
        os.kill(proc.pid, signal.SIGCONT)
        return False
    return False


class Board:
    """A board written once under work, every run on a copy of its own: its items, its inputs as
    written, and the pages that fault-free runs (the option lists of runs, one run after the other)
    publish over it. files: what board_files takes besides the items."""

    def __init__(self, work, binary, items, runs=(("/C=1",),), **files):
        self.work, self.binary, self.items, self.runs = work, binary, items, runs
        self.master = os.path.join(work, "master")
        write_tree(self.master, board_files(items, **files))
        self.inputs = {k: v for k, v in self.tree().items() if not k.startswith("board/NEWS")}
        self._new = None
        self.serial = 0

    @property
    def new(self):
        """The pages the fault-free runs publish (made on first use, inside a case, so that a run
        that goes wrong fails the case)."""
        if self._new is None:
            self._new = clean_pages(self.binary, self.tree(), *self.runs)
        return self._new

    def tree(self):
        """The board as written, its earlier pages included."""
        return read_tree(self.master)

    def copy(self):
        self.serial += 1
        root = os.path.join(self.work, "run%d" % self.serial)
        subprocess.run(["cp", "-a", self.master, root], check=True)
        return root

    def start(self, root, args=("/C=1",), env=None, **kw):
        """Starts a run in the copy at root (processes.start takes the rest); "$ROOT" in a value
        of env stands for that root."""
        env = {k: v.replace("$ROOT", root) for k, v in (env or {}).items()}
        return ps.start(self.binary, os.path.join(root, "board"), list(args), env=env, **kw)

    def stopped(self, edit=None, tries=5, **kw):
        """A run on a copy, stopped while its three temporaries are being written and far from the
        last item, as (root, proc); edit(root) changes the copy first, start takes the rest. Skip
        when no run could be caught so in tries."""
        # A page holds back at most 64 KB, so a temporary below half its final size means the run
        # has written at most half a page plus 64 KB: on a board this size, far from the last item
        # (MSG00001.001, the last one opened) and from publishing.
        limit = len(self.new["MAIN.NWS"]) // 2
        assert limit > 64 * 1024 + len(self.new["MAIN.NWS"]) // len(self.items) * 4
        for _ in range(tries):
            root = self.copy()
            if edit:
                edit(root)
            proc = self.start(root, **kw)
            if _stop_mid_generation(proc, os.path.join(root, "board", "NEWS"), limit):
                return root, proc
            ps.finish(proc)
            remove_tree(root)
        raise Skip("could not catch a run while it wrote its pages in %d tries" % tries)

    def failed_tree(self):
        """The tree a run that failed in generation leaves: the board, the earlier pages, both
        work files."""
        return {**self.tree(), **work_files(self.items)}

    def complete_tree(self, master=None):
        """The tree a complete run leaves over master (the board as written if not given): the
        inputs and the new pages."""
        tree = {k: v for k, v in (master or self.tree()).items()
                if not k.startswith("board/NEWS/")}
        tree.update({"board/NEWS/" + n: d for n, d in self.new.items()})
        return tree


# --- rows of faults ------------------------------------------------------------------------------

def new_pages(*names, news="board/NEWS", edit=None):
    """A row's published: the named pages (MAIN's three if none are named) as the fault-free run
    left them in news, each passed through edit if given."""
    def pick(clean):
        pages = clean.pages(news)
        wanted = names or page_names()
        missing = [n for n in wanted if n not in pages]
        if missing:
            raise Failure(["the fault-free run published no %s" % ", ".join(missing)])
        return {"%s/%s" % (news, n): edit(pages[n]) if edit else pages[n] for n in wanted}
    return pick


class Row:
    """One fault a sysop can meet: what the board holds, how the run goes, what it must leave.

    files and changes are {path: bytes, or None for a directory}: the tree before the run, and
    what the run adds or replaces in it. console None: not compared (nobody could read it).
    published (see new_pages) gives the pages the run must publish, taken from a fault-free run
    over clean, the board without the fault; clean defaults to files when the fault is not in the
    board itself (modes, limits, a disk, the console). Both runs get the same args and env.
    """

    def __init__(self, name, files, console, status, args=("/C=1",), env=None, modes=None,
                 links=None, limits=None, changes=None, unordered=("board/MATCH.$$$",),
                 disk=None, closed_console=False, published=None, clean=None,
                 needs_plain_build=False, as_root=False, as_user=False):
        self.name, self.files, self.console, self.status = name, files, console, status
        self.args, self.env = list(args), env or {}
        self.modes, self.links = modes or {}, links or {}
        self.limits, self.changes, self.unordered = limits, changes or {}, set(unordered)
        self.disk = disk  # {"mount": path, then free_pages, free_inodes or read_only}
        self.closed_console = closed_console  # standard output a pipe nobody reads
        self.published, self.clean = published, clean if clean is not None else files
        # The sanitizers' runtime needs free file handles of its own (it checks memory through a
        # pipe), so with none left it reports a fault that is not the program's.
        self.needs_plain_build = needs_plain_build
        self.as_root = as_root  # a refusal that must hold for the superuser too
        self.as_user = as_user  # permissions that only bind a user without privileges


def run_row(binary, row):
    if row.needs_plain_build and ps.sanitized(binary):
        raise Skip("a sanitizer build: its runtime needs file handles of its own")
    changes = dict(row.changes)
    if row.published:
        changes.update(row.published(clean_run(binary, row.clean, row.args, env=row.env)))
    wrapper, note = None, None
    if row.as_root:
        wrapper, note = ps.as_superuser()
    if row.as_user:
        wrapper, note = ps.as_plain_user()
    with case_tree("row") as (work, root):
        os.makedirs(os.path.join(root, "board"))
        write_tree(root, row.files)
        if row.as_user:
            hand_over(work)
        for rel, target in row.links.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            os.symlink(target, os.path.join(root, rel))
        before = read_tree(root)
        for rel, mode in row.modes.items():
            os.chmod(os.path.join(root, rel), mode)
        env = {k: v.replace("$ROOT", root) for k, v in row.env.items()}
        if row.disk:
            res = run_on_tmpfs(binary, root, row.disk["mount"], row.args, env=env,
                               free_pages=row.disk.get("free_pages"),
                               free_inodes=row.disk.get("free_inodes"),
                               read_only=row.disk.get("read_only", False), limits=row.limits)
        elif row.closed_console:
            read_end, write_end = os.pipe()
            os.close(read_end)
            proc = ps.start(binary, os.path.join(root, "board"), row.args, env, row.limits,
                            stdout=write_end)
            os.close(write_end)
            res = ps.finish(proc)
        else:
            res = ps.run(binary, os.path.join(root, "board"), row.args, env, row.limits,
                         wrapper=wrapper)
        for rel in row.modes:  # readable again, for the comparison
            path = os.path.join(root, rel)
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
        checks = Checks()
        checks.result(res, row.status, row.console)
        want = {**before, **changes}
        checks.tree(root, want, row.unordered)
        checks.no_temporaries(root)
        checks.done()
        return note


# --- private mount namespaces --------------------------------------------------------------------

_NAMESPACE = None


def namespace_prefix():
    """(command prefix, None) for a private mount namespace that may mount a tmpfs, or
    (None, reason) where that is not permitted here."""
    global _NAMESPACE
    if _NAMESPACE is not None:
        return _NAMESPACE
    if shutil.which("unshare") is None:
        _NAMESPACE = (None, "unshare (util-linux) is not installed")
        return _NAMESPACE
    probe = make_work("probe")
    reasons = []
    try:
        for prefix in (["unshare", "-m"], ["unshare", "-r", "-m"]):
            proc = subprocess.run(prefix + [sys.executable, os.path.abspath(__file__), "probe",
                                            probe],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if proc.returncode == 0:
                _NAMESPACE = (prefix, None)
                return _NAMESPACE
            reasons.append("%s: %s" % (" ".join(prefix),
                                       proc.stdout.decode(errors="replace").strip()[-120:]))
    finally:
        remove_tree(probe)
    _NAMESPACE = (None, "no private mount namespace with a tmpfs here (%s)" % "; ".join(reasons))
    return _NAMESPACE


MS_RDONLY, MS_REMOUNT = 1, 32


def mount(target, options, flags=0, fresh=False):
    """The mount system call itself: mount(8) may refuse what a user namespace allows."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if fresh:
        args = (b"tmpfs", os.fsencode(target), b"tmpfs", flags, options.encode())
    else:
        args = (None, os.fsencode(target), None, flags | MS_REMOUNT, options.encode())
    if libc.mount(*args) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "mount %s (%s): %s" % (target, options, os.strerror(err)))


def _probe(target):
    mount(target, "size=64k", fresh=True)
    mount(target, "size=128k,nr_inodes=100")
    mount(target, "", MS_RDONLY)


def run_on_tmpfs(binary, root, mount, args, cwd="board", env=None, free_pages=None,
                 free_inodes=None, read_only=False, limits=None):
    """Runs the program with the directory root/mount on a tmpfs of its own in a private mount
    namespace. What the directory holds before the run is copied onto the tmpfs; then the tmpfs is
    shrunk to leave free_pages pages and free_inodes inodes, or made read-only. Afterwards what the
    tmpfs holds is copied back into root/mount, so the caller sees the tree as the program left it.
    """
    prefix, reason = namespace_prefix()
    if prefix is None:
        raise Skip(reason)
    with case_tree("ns") as (work, _):
        seed, snap = os.path.join(work, "seed"), os.path.join(work, "snap")
        target = os.path.join(root, mount)
        shutil.copytree(target, seed, symlinks=True)
        remove_tree(target)
        os.makedirs(target)
        os.makedirs(snap)
        job = {"binary": binary, "target": target, "seed": seed, "snap": snap,
               "cwd": os.path.join(root, cwd), "args": args, "env": env or {},
               "free_pages": free_pages, "free_inodes": free_inodes, "read_only": read_only,
               "limits": limits or {}, "result": os.path.join(work, "result.json")}
        with open(os.path.join(work, "job.json"), "w", encoding="utf-8") as f:
            json.dump(job, f)
        proc = subprocess.run(prefix + [sys.executable, os.path.abspath(__file__), "inside",
                                        os.path.join(work, "job.json")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if proc.returncode != 0 or not os.path.exists(job["result"]):
            raise Failure(["the namespace side failed: " +
                           proc.stdout.decode(errors="replace")[-600:]])
        with open(job["result"], encoding="utf-8") as f:
            result = ps.Result.from_json(json.load(f))
        remove_tree(target)
        shutil.copytree(snap, target, symlinks=True)
        return result


def _inside(job_path):
    with open(job_path, encoding="utf-8") as f:
        job = json.load(f)
    target = job["target"]
    mount(target, "size=64m,nr_inodes=100000,mode=755", fresh=True)
    subprocess.run(["cp", "-a", job["seed"] + "/.", target + "/"], check=True)
    options = []
    vfs = os.statvfs(target)
    if job["free_pages"] is not None:
        used = vfs.f_blocks - vfs.f_bfree
        options.append("size=%d" % ((used + job["free_pages"]) * vfs.f_frsize))
    if job["free_inodes"] is not None:
        options.append("nr_inodes=%d" % (vfs.f_files - vfs.f_ffree + job["free_inodes"]))
    if options:
        mount(target, ",".join(options))
    if job["read_only"]:
        mount(target, "", MS_RDONLY)
    result = ps.run(job["binary"], job["cwd"], job["args"], job["env"], job["limits"] or None)
    subprocess.run(["cp", "-a", target + "/.", job["snap"] + "/"], check=True)
    with open(job["result"], "w", encoding="utf-8") as f:
        json.dump(result.to_json(), f)


# --- checks --------------------------------------------------------------------------------------

class Checks:
    """Collects what a case found wrong; raises Failure at the end if anything was."""

    def __init__(self):
        self.problems = []

    def fail(self, message):
        self.problems.append(message)

    def equal(self, what, want, got):
        if want == got:
            return True
        if isinstance(want, bytes) and isinstance(got, bytes):
            self.fail("%s differs: %s" % (what, where_differs(want, got)))
        else:
            self.fail("%s: expected %r, got %r" % (what, want, got))
        return False

    def result(self, res, status, console=None):
        """Exit status, empty standard error and, if given, the exact console bytes."""
        if res.status < 0:
            self.fail("ended by signal %d" % -res.status)
        else:
            self.equal("exit status", status, res.status)
        if res.stderr:
            self.fail("standard error is not empty: %s" % show(res.stderr, 600))
        if console is not None:
            self.equal("console", console, res.console)

    def ended_by_signal(self, res, number):
        """Ended by that signal, without a core and with nothing on standard error."""
        if res.status != -number:
            self.fail("how the run ended: expected signal %d, got %s"
                      % (number, ps.how_it_ended(res)))
        if res.core_dumped:
            self.fail("a core was dumped")
        if res.stderr:
            self.fail("standard error is not empty: %s" % show(res.stderr, 600))

    def tree(self, root, want, unordered=()):
        """The whole tree under root, every file byte for byte; the lines of the unordered paths
        (directory order of the host) in any order."""
        got = read_tree(root)
        for rel in sorted(set(want) | set(got)):
            if rel not in got:
                self.fail("missing: %s" % rel)
            elif rel not in want:
                self.fail("unexpected: %s" % rel)
            elif rel in unordered and isinstance(want[rel], bytes) and isinstance(got[rel], bytes):
                if sorted(want[rel].split(CRLF)) != sorted(got[rel].split(CRLF)):
                    self.fail("%s: other lines than expected (any order): %s" %
                              (rel, where_differs(b"".join(sorted(want[rel].split(CRLF))),
                                                  b"".join(sorted(got[rel].split(CRLF))))))
            elif want[rel] != got[rel]:
                if isinstance(want[rel], bytes) and isinstance(got[rel], bytes):
                    self.fail("%s differs: %s" % (rel, where_differs(want[rel], got[rel])))
                else:
                    self.fail("%s: expected %r, got %r" % (rel, show_entry(want[rel]),
                                                           show_entry(got[rel])))

    def no_temporaries(self, *roots):
        for root in roots:
            left = hidden_files(root)
            if left:
                self.fail("temporaries left: %s" % ", ".join(left))

    def done(self):
        if self.problems:
            raise Failure(self.problems)


def show_entry(entry):
    if entry is None:
        return "a directory"
    if isinstance(entry, tuple):
        return "a link to %s" % entry[1]
    return show(entry, 60)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "inside":
        _inside(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "probe":
        _probe(sys.argv[2])
    else:
        sys.exit("usage: boards.py inside JOB | probe DIR")
