"""How a run ends when it is interrupted or its surroundings turn hostile: stop signals, a killed
run and the run after it, the operator's break where a read or the console could hold the run,
memory running out, a page made read-only behind the run's back, the metadata a replaced page
keeps, the modes of the temporaries, the directory syncs that make the new pages durable, and a
working directory that cannot be listed.

Every case checks the exit status (or the signal), standard error, the console where it is
deterministic, the whole tree afterwards and that no temporary is left. processes.start gives
the program the default action for every signal and core files as far as the hard limit lets
them, so that a core the program should not write would show.
"""

import errno
import fcntl
import itertools
import os
import re
import signal
import stat
import termios
import time

import boards as bd
import processes as ps
from boards import Item, lines
from outcomes import Failure, Skip, show

# The break must end a run within this long; the margin is the harness's own (polling, a loaded
# machine), not the program's.
BREAK_BOUND = 1.0
HARNESS_MARGIN = 0.5
# After a break the end still writes out the console while its reader takes something, and gives
# up after this long without progress: a run stalled on its console ends that much later.
END_PATIENCE = 1.0

STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGXCPU,
                signal.SIGUSR1, signal.SIGUSR2)
NOGROUP = 65534
BIG_CONSOLE = bd.complete_console(bd.BIG_ITEMS, rip="made")  # a complete run over the big board


# --- stop signals and a killed run ---------------------------------------------------------------

def console_up_to_stop(checks, console, complete):
    """The console of a run ended from outside: what a complete run prints, up to some point, with
    no failure report; at least up to the creation of the three pages."""
    if not complete.startswith(console):
        checks.fail("the console is not the start of a complete run's: ...%s" %
                    show(console[-200:], 200))
    elif b"Creating a new NEWS\\MAINC.NWS\r\n" not in console:
        checks.fail("the console stops before the pages were created: ...%s" %
                    show(console[-200:], 200))


# Where the run makes its temporaries: unnamed files where the file system has them, or named ones
# where it refuses them.
TEMPORARY_KINDS = (("", False), (", unnamed files refused", True))


def stop_signal_cases(tally, big):
    for (kind, named_only), number in itertools.product(TEMPORARY_KINDS, STOP_SIGNALS):
        name = signal.Signals(number).name

        def body(number=number, named_only=named_only):
            root, proc = big.stopped(named_only=named_only)
            os.kill(proc.pid, number)
            os.kill(proc.pid, signal.SIGCONT)
            res = ps.finish(proc)
            checks = bd.Checks()
            checks.ended_by_signal(res, number)
            console_up_to_stop(checks, res.console, BIG_CONSOLE)
            checks.tree(root, big.failed_tree(), {"board/MATCH.$$$"})
            checks.no_temporaries(root)
            bd.remove_tree(root)
            checks.done()

        tally.case("endings", "%s while the pages are written%s: ended by %s, no core, earlier "
                   "pages, no temporary" % (name, kind, name), body)


def killed_cases(tally, big, binary):
    for kind, named_only in TEMPORARY_KINDS:
        def after_kill(named_only=named_only):
            root, proc = big.stopped(named_only=named_only)
            os.kill(proc.pid, signal.SIGKILL)
            killed = ps.finish(proc)
            news = os.path.join(root, "board", "NEWS")
            left = sorted(n for n in os.listdir(news) if bd.is_temporary(n))
            res = ps.finish(ps.start(binary, os.path.join(root, "board"), named_only=named_only))
            checks = bd.Checks()
            checks.equal("how the killed run ended", "ended by signal 9 (SIGKILL)",
                         ps.how_it_ended(killed))
            checks.result(res, 0, BIG_CONSOLE)
            checks.tree(root, big.complete_tree())
            checks.no_temporaries(root)
            bd.remove_tree(root)
            checks.done()
            return "the killed run left %d named temporaries" % len(left)

        tally.case("endings", "SIGKILL while the pages are written, then a complete run%s: the "
                   "new pages, no temporary left" % kind, after_kill)

    # The live run works in board/, the second in other/; both name one news directory, board/NEWS,
    # through drive C, whose root is the case's root.
    small = [Item(1), Item(2), Item(3)]
    env = {"BULTEX_DRIVE_C": "$ROOT"}
    ways = (("a rooted Drive/Path", b"\\BOARD\\NEWS"), ("a drive letter", b"C:\\BOARD\\NEWS"))
    for (how, path), (kind, named_only) in itertools.product(ways, TEMPORARY_KINDS):
        def body(path=path, named_only=named_only):
            config = bd.cfg(bd.cfg_line(path=path))
            shown = path + b"\\"
            other = {"other/BULTEX.CFG": config, "other/HEADR.RIP": bd.HEADR,
                     **{"other/" + i.name: i.data() for i in small}}
            first_files = {**big.tree(), "board/BULTEX.CFG": config}
            first_pages = bd.clean_run(binary, first_files, env=env).pages()
            second_pages = bd.clean_run(binary, {**other, "board/NEWS": None}, env=env,
                                        cwd="other").pages()

            root, first = big.stopped(edit=lambda root: bd.write_tree(
                root, {"board/BULTEX.CFG": config, **other}), env=env, named_only=named_only)
            news = os.path.join(root, "board", "NEWS")
            held = bd.run_temporaries(first.pid, news)
            second = ps.finish(ps.start(binary, os.path.join(root, "other"),
                                        env={"BULTEX_DRIVE_C": root}, named_only=named_only))
            checks = bd.Checks()
            checks.result(second, 0, bd.complete_console(small, path=shown, rip="made"))
            still = bd.run_temporaries(first.pid, news)
            gone = [what for key, (what, _) in held.items() if key not in still]
            if gone:
                checks.fail("the second run removed the live run's temporaries: %s" %
                            ", ".join(sorted(gone)))
            got = bd.news_of(root)
            for name in sorted(set(got) | set(second_pages)):
                checks.equal("%s after the second run" % name, second_pages.get(name),
                             got.get(name))
            os.kill(first.pid, signal.SIGCONT)
            res = ps.finish(first)
            checks.result(res, 0, bd.complete_console(bd.BIG_ITEMS, path=shown, rip="made"))
            want = {k: v for k, v in first_files.items() if not k.startswith("board/NEWS/")}
            want.update({"other": None, **other})
            want.update({"board/NEWS/" + n: d for n, d in first_pages.items()})
            checks.tree(root, want)
            checks.no_temporaries(root)
            bd.remove_tree(root)
            checks.done()

        tally.case("endings", "a second run on the news directory of a live, stopped run (%s%s): "
                   "its temporaries kept, then both complete" % (how, kind), body)


# --- the break ends a run within a bound ---------------------------------------------------------

def timely(checks, what, sent_at, res, patience=0.0):
    """The break took effect within the bound (and the end's patience with a stalled console, where
    given); returns the note for the tally."""
    took = res.ended_at - sent_at
    if took > BREAK_BOUND + patience + HARNESS_MARGIN:
        checks.fail("%s: the run ended %.2f s after SIGINT (bound %.1f s, patience %.1f s, harness "
                    "margin %.1f s)" % (what, took, BREAK_BOUND, patience, HARNESS_MARGIN))
    return "ended %.0f ms after SIGINT" % (took * 1000)


def end_or_break(proc, grace=20):
    """Waits up to grace seconds for the run to end by itself; if it does not, sends SIGINT and
    waits for that. Returns (Result, seconds from SIGINT to the end or None)."""
    deadline = time.monotonic() + grace
    while ps.alive(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.005)
    if ps.alive(proc.pid):
        sent = time.monotonic()
        os.kill(proc.pid, signal.SIGINT)
        res = ps.finish(proc, timeout=30)
        return res, res.ended_at - sent
    return ps.finish(proc), None


def fifo_with_writer(path):
    """A FIFO at path (put there in one step) and a descriptor that writes to it and never does."""
    spare = path + "~fifo"
    os.mkfifo(spare)
    reader = os.open(spare, os.O_RDONLY | os.O_NONBLOCK)
    writer = os.open(spare, os.O_WRONLY)
    os.close(reader)
    os.rename(spare, path)
    return writer


def swapped_item_cases(tally, big):
    last = b"Processing MSG00001.001 ...\r\n"
    upto = BIG_CONSOLE[:BIG_CONSOLE.index(last) + len(last)]

    def fifo(item):
        writer = fifo_with_writer(item)
        return writer, lambda: os.close(writer)

    def zero(item):
        os.unlink(item)
        os.symlink("/dev/zero", item)
        return ("link", "/dev/zero"), None

    for what, swap in (("a FIFO whose writer never writes", fifo), ("a link to /dev/zero", zero)):
        def body(swap=swap):
            root, proc = big.stopped()
            item = os.path.join(root, "board", "MSG00001.001")
            entry, release = swap(item)
            try:
                os.kill(proc.pid, signal.SIGCONT)
                res, after_break = end_or_break(proc)
            finally:
                if release:
                    release()
            checks = bd.Checks()
            if after_break is not None:
                checks.fail("the run held on the item until a break (it ended %.2f s after "
                            "SIGINT)" % after_break)
            checks.result(res, 255, upto + bd.report(75, 12520))
            want = big.failed_tree()
            if isinstance(entry, tuple):
                want["board/MSG00001.001"] = entry
            else:
                if not stat.S_ISFIFO(os.lstat(item).st_mode):
                    checks.fail("the FIFO is gone")
                os.unlink(item)  # nobody could read it whole
                del want["board/MSG00001.001"]
            checks.tree(root, want, {"board/MATCH.$$$"})
            checks.no_temporaries(root)
            bd.remove_tree(root)
            checks.done()

        tally.case("endings", "the last item swapped for %s after the search: 75 at 12520" % what,
                   body)


STALL_ITEMS = [Item(n) for n in range(1, 8001)]  # several times the 64 KiB a pipe holds


def pipe_stalled(proc, read_end, settle=0.3, give_up=60):
    """True once the pipe to the console holds most of 64 KiB and neither it nor the sleeping
    process has moved for settle seconds. A pipe fills a page at a time and takes a write only
    where a whole page is free, so "most" is what a writer of uneven pieces leaves: above 48 KiB."""
    deadline = time.monotonic() + give_up
    last, since = None, time.monotonic()
    buf = bytearray(4)
    while time.monotonic() < deadline and ps.alive(proc.pid):
        fcntl.ioctl(read_end, termios.FIONREAD, buf)
        held = int.from_bytes(buf, "little")
        now = (held, ps.process_state(proc.pid))
        if now != last:
            last, since = now, time.monotonic()
        elif held >= 48 * 1024 and now[1] == "S" and time.monotonic() - since >= settle:
            return True
        time.sleep(0.01)
    return False


def stalled_console_case(tally, binary):
    def body():
        with bd.case_tree("stall") as (_, root):
            bd.write_tree(root, bd.board_files(STALL_ITEMS, headr=bd.HEADR))
            before = bd.read_tree(root)
            read_end, write_end = os.pipe()  # both ends blocking, as a shell's pipe is
            probe = None
            try:
                proc = ps.start(binary, os.path.join(root, "board"), stdout=write_end)
                # The program shares this open pipe with whoever started it (the shell): it must
                # leave it blocking. A second descriptor on it shows its flags after the run.
                probe = os.dup(write_end)
                os.close(write_end)
                write_end = None
                if not pipe_stalled(proc, read_end):
                    res = ps.finish(proc)
                    raise Failure(["the run never stalled on the console: %s" %
                                   ps.how_it_ended(res)])
                sent = time.monotonic()
                os.kill(proc.pid, signal.SIGINT)
                res = ps.finish(proc, timeout=30)
                left_nonblocking = fcntl.fcntl(probe, fcntl.F_GETFL) & os.O_NONBLOCK
                os.close(probe)
                probe = None
                chunks = []
                while True:
                    chunk = os.read(read_end, 65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
                console = b"".join(chunks)
            finally:
                for fd in (read_end, write_end, probe):
                    if fd is not None:
                        os.close(fd)
            checks = bd.Checks()
            checks.result(res, 0)
            if left_nonblocking:
                checks.fail("the run left the console pipe non-blocking")
            note = timely(checks, "a stalled console", sent, res, END_PATIENCE)
            complete = bd.complete_console(STALL_ITEMS, rip="made")
            if not (complete.startswith(console) or
                    (console.endswith(b"*Break*") and complete.startswith(console[:-7]))):
                checks.fail("the console is not the start of a complete run's: ...%s" %
                            show(console[-200:], 200))
            checks.tree(root, {**before, **bd.work_files(STALL_ITEMS)}, {"board/MATCH.$$$"})
            checks.no_temporaries(root)
            checks.done()
            return note

    tally.case("endings", "a break while the console is a pipe nobody reads: exit 0 within a "
               "second, earlier pages", body)


SPARSE_SIZE = 200 << 30


def reading(pid, path):
    """True once the process holds path open and has read from it."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, fd)) != path:
                    continue
                with open("/proc/%d/fdinfo/%s" % (pid, fd), encoding="ascii") as info:
                    for line in info:
                        if line.startswith("pos:") and int(line.split()[1]) > 0:
                            return True
            except OSError:
                continue
    except OSError:
        pass
    return False


def sparse_item_case(tally, binary):
    items = [Item(1), Item(2), Item(3)]

    def body():
        with bd.case_tree("sparse") as (_, root):
            bd.write_tree(root, bd.board_files(items[:2]))
            big = os.path.realpath(os.path.join(root, "board", items[2].name))
            open(big, "wb").close()
            try:
                os.truncate(big, SPARSE_SIZE)
            except OSError as e:
                raise Skip("the file system refuses a sparse file of 200 GiB: %s" % e)
            os.unlink(big)  # kept out of the tree as read, which would read it whole
            before = bd.read_tree(root)
            open(big, "wb").close()
            os.truncate(big, SPARSE_SIZE)
            proc = ps.start(binary, os.path.join(root, "board"))
            deadline = time.monotonic() + 60
            while not reading(proc.pid, big):
                if not ps.alive(proc.pid) or time.monotonic() > deadline:
                    res = ps.finish(proc)
                    raise Failure(["the run did not read the big item: %s, console ...%s" %
                                   (ps.how_it_ended(res), show(res.console[-200:], 200))])
            sent = time.monotonic()
            os.kill(proc.pid, signal.SIGINT)
            res = ps.finish(proc, timeout=30)
            checks = bd.Checks()
            checks.result(res, 0, bd.up_to_news(items) + bd.creating(b"NEWS\\", 3) +
                          lines(b"Processing MSG00003.001 ...") + b"*Break*")
            note = timely(checks, "a 200 GiB item", sent, res)
            checks.equal("size of the big item", SPARSE_SIZE, os.path.getsize(big))
            os.unlink(big)
            checks.tree(root, {**before, **bd.work_files(items)}, {"board/MATCH.$$$"})
            checks.no_temporaries(root)
            checks.done()
            return note

    tally.case("endings", "a break while a 200 GiB item of NUL bytes is read: *Break* within a "
               "second", body)


# --- memory runs out -----------------------------------------------------------------------------

PAGE = 4096
OOM_SPAN = 2 << 20


def memory_case(tally, binary):
    items = [Item(1), Item(2), Item(3)]
    files = bd.board_files(items, headr=bd.HEADR)
    complete = bd.complete_console(items, rip="made")
    report = re.compile(rb"\r\nOut of string space in line ([0-9]+) of module BULTEX   at "
                        rb"address [0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")

    def body():
        if ps.sanitized(binary):
            raise Skip("a sanitizer build: its runtime reserves memory of its own")
        new = bd.clean_pages(binary, files)
        earlier = bd.earlier_pages()
        work_files = ("board/MATCH.$$$", "board/MATCH.@@@")
        with bd.case_tree("memory") as (work, _):
            bd.write_tree(os.path.join(work, "pristine"), files)
            inputs = {k: v for k, v in bd.read_tree(os.path.join(work, "pristine")).items()
                      if not k.startswith("board/NEWS/")}

            def attempt(limit):
                """(Result or None when it could not even be started, the tree after)."""
                root = os.path.join(work, "r%d" % limit)
                bd.write_tree(root, files)
                try:
                    proc = ps.start(binary, os.path.join(root, "board"),
                                    limits={"RLIMIT_AS": limit})
                except OSError:
                    bd.remove_tree(root)
                    return None, {}, []
                res = ps.finish(proc, timeout=60)
                tree, temps = bd.read_tree(root), bd.hidden_files(root)
                bd.remove_tree(root)
                return res, tree, temps

            def reached_main(res):
                return res is not None and res.console != b""

            # The least limit at which the program prints anything, found by halving.
            low, high = 1 << 20, 1 << 30
            if reached_main(attempt(low)[0]) or not reached_main(attempt(high)[0]):
                raise Failure(["no limit between 1 MiB and 1 GiB divides runs that reach main "
                               "from those that do not"])
            while high - low > PAGE:
                mid = (low + high) // 2 // PAGE * PAGE
                if reached_main(attempt(mid)[0]):
                    high = mid
                else:
                    low = mid
            first, problems, outcomes, below = None, [], {}, {}
            for limit in range(high - 64 * PAGE, high + OOM_SPAN, PAGE):
                res, tree, temps = attempt(limit)
                if first is None:
                    if not reached_main(res):
                        early = "not started" if res is None else ps.how_it_ended(res)
                        below[early] = below.get(early, 0) + 1
                        continue
                    first = limit
                where = "RLIMIT_AS %d KiB" % (limit // 1024)
                if res is None:
                    problems.append("%s: the program could not be started" % where)
                    continue
                if res.status < 0:
                    problems.append("%s: %s" % (where, ps.how_it_ended(res)))
                if res.stderr:
                    problems.append("%s: standard error %s" % (where, show(res.stderr, 200)))
                if temps:
                    problems.append("%s: temporaries left: %s" % (where, ", ".join(temps)))
                pages = {k[len("board/NEWS/"):]: v for k, v in tree.items()
                         if k.startswith("board/NEWS/")}
                left = [k for k in work_files if k in tree]
                if {k: v for k, v in tree.items() if not k.startswith("board/NEWS/") and
                    k not in work_files} != inputs:
                    problems.append("%s: the board's files changed" % where)
                if set(pages) != set(new):
                    problems.append("%s: pages in the news directory: %s" %
                                    (where, ", ".join(sorted(pages))))
                if res.status == 0 and res.console == complete:
                    outcome = "complete"
                    if pages != new:
                        problems.append("%s: a complete run without the new pages" % where)
                    if left:
                        problems.append("%s: work files left by a complete run: %s" %
                                        (where, ", ".join(left)))
                else:
                    m = report.search(res.console)
                    outcome = "14 at %s" % (m.group(1).decode() if m else "?")
                    if res.status != 255 or not m or int(m.group(1)) not in bd.LABELS or \
                            not complete.startswith(res.console[:m.start()]):
                        problems.append("%s: neither complete nor 14: %s, console ...%s" %
                                        (where, ps.how_it_ended(res), show(res.console[-160:])))
                    three = bd.page_names()
                    if not (all(pages.get(n) == earlier[n] for n in three) or
                            all(pages.get(n) == new[n] for n in three)):
                        problems.append("%s: a partial page set" % where)
                    if pages.get("MAINR.NWS") not in (earlier["MAINR.NWS"], new["MAINR.NWS"]):
                        problems.append("%s: MAINR.NWS is neither the earlier nor the new page"
                                        % where)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
            if first is None:
                problems.append("no run reached main up to %d KiB" % ((high + OOM_SPAN) // 1024))
            if problems:
                raise Failure(problems[:20])
            return "below %d KiB: %s; from there on: %s" % (first // 1024, ", ".join(
                "%d %s" % (v, k) for k, v in sorted(below.items())) or "none scanned", ", ".join(
                "%d %s" % (v, k) for k, v in sorted(outcomes.items())))

    tally.case("endings", "RLIMIT_AS stepped by 4 KiB over 2 MiB from the least that reaches "
               "main: complete or 14, never a signal", body)


# --- a page made read-only, the temporaries' modes -----------------------------------------------

def read_only_page_case(tally, big):
    def body():
        root, proc = big.stopped()
        page = os.path.join(root, "board", "NEWS", "MAING.NWS")
        os.chmod(page, 0o444)
        os.kill(proc.pid, signal.SIGCONT)
        res = ps.finish(proc)
        os.chmod(page, 0o644)
        checks = bd.Checks()
        items = bd.BIG_ITEMS
        checks.result(res, 255, bd.up_to_news(items) + bd.creating(b"NEWS\\", 3) +
                      bd.processing(items) + bd.report(75, 12590))
        checks.tree(root, big.failed_tree(), {"board/MATCH.$$$"})
        checks.no_temporaries(root)
        bd.remove_tree(root)
        checks.done()

    tally.case("endings", "MAING.NWS made read-only while the pages are written: 75 at 12590, "
               "the whole set as before", body)


def temporary_mode_cases(tally, big):
    def no_pages(root):
        for name in os.listdir(os.path.join(root, "board", "NEWS")):
            os.unlink(os.path.join(root, "board", "NEWS", name))

    boards = (("over earlier pages", None), ("with no earlier page", no_pages))
    for (what, edit), (kind, named_only) in itertools.product(boards, TEMPORARY_KINDS):
        def body(edit=edit, named_only=named_only):
            root, proc = big.stopped(edit=edit, named_only=named_only)
            temps = bd.run_temporaries(proc.pid, os.path.join(root, "board", "NEWS"))
            master = bd.read_tree(root)  # the copy as it was before the run, but for the pages
            checks = bd.Checks()
            for which, st in sorted(temps.values()):
                checks.equal("mode of the temporary %s" % which, "0600",
                             "%04o" % stat.S_IMODE(st.st_mode))
            lock = os.lstat(os.path.join(root, "board", ".bultex-run.lock"))
            checks.equal("mode of the run's lock file", "0600", "%04o" % stat.S_IMODE(lock.st_mode))
            master.pop("board/.bultex-run.lock")  # gone once the run ends
            os.kill(proc.pid, signal.SIGCONT)
            res = ps.finish(proc)
            checks.result(res, 0, BIG_CONSOLE)
            want = big.complete_tree({k: v for k, v in master.items()
                                      if k not in ("board/MATCH.$$$", "board/MATCH.@@@")})
            checks.tree(root, want)
            checks.no_temporaries(root)
            bd.remove_tree(root)
            checks.done()
            return "%d temporaries seen" % len(temps)

        tally.case("endings", "the temporaries of a stopped run %s%s: mode 0600" % (what, kind),
                   body)


# --- the metadata of a replaced page -------------------------------------------------------------

def try_xattr(path, value):
    try:
        os.setxattr(path, "user.DOSATTRIB", value)
        return True
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP, errno.EPERM):
            return False
        raise


def metadata_cases(tally, binary):
    items = [Item(1), Item(2), Item(3)]
    files = bd.board_files(items, headr=bd.HEADR)
    complete = bd.complete_console(items, rip="made")
    names = bd.page_names() + ("MAINR.NWS",)

    def one_run(setup, wrapper=None, umask=None, pages=True, hand_over=False):
        """Runs over the small board after setup(news); returns (Result, news, root, work, the
        tree a complete run must leave)."""
        work = bd.make_work("meta")
        root = os.path.join(work, "root")
        bd.write_tree(root, files if pages else
                      {k: v for k, v in files.items() if not k.startswith("board/NEWS/")})
        os.makedirs(os.path.join(root, "board", "NEWS"), exist_ok=True)
        want = {k: v for k, v in bd.read_tree(root).items() if not k.startswith("board/NEWS/")}
        want.update({"board/NEWS/" + n: d for n, d in new_pages().items()})
        if hand_over:
            bd.hand_over(work)
        news = os.path.join(root, "board", "NEWS")
        setup(news)
        res = ps.finish(ps.start(binary, os.path.join(root, "board"), wrapper=wrapper, umask=umask))
        return res, news, root, work, want

    made = {}

    def new_pages():
        if not made:
            made.update(bd.clean_pages(binary, files))
        return made

    def kept():
        if os.geteuid() != 0:
            raise Skip("needs root: the earlier pages belong to another user")
        modes = dict(zip(names, (0o640, 0o604, 0o4755, 0o2750)))
        values = {n: b"0x%02x" % (0x20 + i) + b"\0" for i, n in enumerate(names)}
        xattrs = []

        def setup(news):
            for name in names:
                path = os.path.join(news, name)
                os.chown(path, ps.NOBODY, NOGROUP)
                os.chmod(path, modes[name])
                if try_xattr(path, values[name]):
                    xattrs.append(name)

        res, news, root, work, want = one_run(setup)
        try:
            checks = bd.Checks()
            checks.result(res, 0, complete)
            checks.tree(root, want)
            for name in names:
                path = os.path.join(news, name)
                st = os.lstat(path)
                checks.equal("%s owner and group" % name, (ps.NOBODY, NOGROUP),
                             (st.st_uid, st.st_gid))
                checks.equal("%s mode" % name, "%04o" % (modes[name] & 0o1777),
                             "%04o" % stat.S_IMODE(st.st_mode))
                if name in xattrs:
                    try:
                        got = os.getxattr(path, "user.DOSATTRIB")
                    except OSError as e:
                        got = "none (%s)" % e.strerror
                    checks.equal("%s user.DOSATTRIB" % name, values[name], got)
            checks.no_temporaries(root)
            checks.done()
        finally:
            bd.remove_tree(work)
        return "with user.DOSATTRIB" if xattrs else "no user xattrs on this file system"

    tally.case("endings", "replaced pages of 65534:65534, modes 0640, 0604, 04755, 02750: owner, "
               "group, permission bits and user.DOSATTRIB kept, set-id bits dropped", kept)

    for umask in (0o022, 0o027):
        def fresh(umask=umask):
            res, news, root, work, want = one_run(lambda news: None, umask=umask, pages=False)
            try:
                checks = bd.Checks()
                checks.result(res, 0, complete)
                checks.tree(root, want)
                for name in names:
                    checks.equal("%s mode" % name, "%04o" % (0o666 & ~umask),
                                 "%04o" % stat.S_IMODE(os.lstat(os.path.join(news, name)).st_mode))
                checks.no_temporaries(root)
                checks.done()
            finally:
                bd.remove_tree(work)

        tally.case("endings", "new pages under umask %04o: mode %04o" % (umask, 0o666 & ~umask),
                   fresh)

    def plain_user():
        if os.geteuid() != 0:
            raise Skip("needs root: a page must belong to a group its user is not in")
        wrapper, note = ps.as_plain_user()
        # (mode before, group before, mode after): the group of the superuser cannot be kept by
        # nobody, so its bits go; nobody's own group is kept with its bits.
        table = {"MAIN.NWS": (0o664, 0, 0o604), "MAING.NWS": (0o660, 0, 0o600),
                 "MAINC.NWS": (0o644, 0, 0o604), "MAINR.NWS": (0o664, NOGROUP, 0o664)}

        def setup(news):
            for name, (mode, group, _) in table.items():
                path = os.path.join(news, name)
                os.chown(path, ps.NOBODY, group)
                os.chmod(path, mode)

        res, news, root, work, want = one_run(setup, wrapper=wrapper, hand_over=True)
        try:
            checks = bd.Checks()
            checks.result(res, 0, complete)
            checks.tree(root, want)
            for name, (_, group, after) in table.items():
                st = os.lstat(os.path.join(news, name))
                checks.equal("%s owner and group" % name, (ps.NOBODY, NOGROUP),
                             (st.st_uid, st.st_gid))
                checks.equal("%s mode" % name, "%04o" % after, "%04o" % stat.S_IMODE(st.st_mode))
            checks.no_temporaries(root)
            checks.done()
        finally:
            bd.remove_tree(work)
        return note

    tally.case("endings", "pages of a group the plain user is not in: group bits cleared, never "
               "given to another group", plain_user)


# --- the directories are synced before the run says it worked ------------------------------------


def synced_before_success(log, cwd):
    """From an strace log: the directories a page was put in place in (by rename, renameat2 or
    linkat) that no fsync of that directory follows before "Looks like it worked" is written;
    and whether that line was written at all."""
    events = []
    for raw in log.splitlines():
        m = ps.STRACE_LINE.match(raw)
        if not m or int(m.group(3)) < 0:
            continue
        call, args = m.group(1), ps.strace_args(m.group(2))
        if call == "rename":
            dest = ps.where_is(None, ps.unquote(args[1]) or "", cwd)
            events.append(("placed", os.path.realpath(os.path.dirname(dest)), dest))
        elif call in ("renameat", "renameat2", "linkat"):
            dest = ps.where_is(args[2], ps.unquote(args[3]) or "", cwd)
            events.append(("placed", os.path.realpath(os.path.dirname(dest)), dest))
        elif call in ("fsync", "fdatasync"):
            d = ps.DECORATED.match(args[0])
            if d and call == "fsync":
                events.append(("synced", os.path.realpath(d.group(1)), None))
        elif call == "write" and "Looks like it worked" in m.group(2):
            events.append(("worked", None, None))
            break
    worked = any(kind == "worked" for kind, _, _ in events)
    pending = {}
    for kind, directory, dest in events:
        name = os.path.basename(dest or "")
        if kind == "placed" and name.upper().endswith(".NWS") and not bd.is_temporary(name):
            pending[directory] = name
        elif kind == "synced":
            pending.pop(directory, None)
    return pending, worked



def directory_sync_cases(tally, binary):
    items = [Item(1), Item(2), Item(3)]
    files = bd.board_files(items, headr=bd.HEADR)
    complete = bd.complete_console(items, rip="made")
    no_main = {k: v for k, v in files.items() if k != "board/NEWS/MAIN.NWS"}
    rows = (
        ("earlier pages replaced", files, {}),
        ("no earlier page", {k: v for k, v in files.items() if not k.startswith("board/NEWS/")},
         {}),
        ("MAIN.NWS a link into another directory",
         {**no_main, "board/ELSEWHERE/MAIN.NWS": bd.old_page(b"MAIN")},
         {"board/NEWS/MAIN.NWS": "../ELSEWHERE/MAIN.NWS"}),
    )
    for (what, tree, links), (kind, named_only) in itertools.product(rows, TEMPORARY_KINDS):
        def body(tree=tree, links=links, named_only=named_only):
            reason = ps.strace_usable()
            if reason:
                raise Skip(reason)
            new = bd.clean_pages(binary, files)
            with bd.case_tree("sync") as (work, root):
                bd.write_tree(root, tree)
                os.makedirs(os.path.join(root, "board", "NEWS"), exist_ok=True)
                for rel, target in links.items():
                    os.symlink(target, os.path.join(root, rel))
                before = bd.read_tree(root)
                board = os.path.join(root, "board")
                log_path = os.path.join(work, "strace.log")
                env = None
                if ps.sanitized(binary):  # LeakSanitizer cannot run under a tracer
                    options = os.environ.get("ASAN_OPTIONS", "")
                    env = {"ASAN_OPTIONS": (options + ":" if options else "") + "detect_leaks=0"}
                res = ps.finish(ps.start(binary, board, env=env, named_only=named_only, wrapper=[
                    "strace", "-f", "-qq", "-y", "-s", "100000", "-o", log_path, "-e",
                    "trace=openat,rename,renameat,renameat2,linkat,fsync,fdatasync,write"]))
                with open(log_path, encoding="utf-8", errors="replace") as log:
                    pending, worked = synced_before_success(log.read(), os.path.realpath(board))
                checks = bd.Checks()
                checks.result(res, 0, complete)
                if not worked:
                    checks.fail("no write of \"Looks like it worked\" traced")
                for directory, name in sorted(pending.items()):
                    checks.fail("%s put in %s with no fsync of that directory before the run "
                                "says it worked" % (name, os.path.relpath(directory, root)))
                want = dict(before)
                for name, data in new.items():
                    rel = "board/NEWS/" + name
                    if rel in links:
                        rel = os.path.normpath(os.path.join("board/NEWS", links[rel]))
                    want[rel] = data
                checks.tree(root, want)
                checks.no_temporaries(root)
                checks.done()

        tally.case("endings", "pages put in place, %s%s: each directory synced before \"Looks "
                   "like it worked\"" % (what, kind), body)


# --- a working directory that cannot be listed ---------------------------------------------------

def unlistable_cases(tally, binary):
    with open(os.path.join(bd.SOURCE_ROOT, "e2e", "cases", "missing-config", "expected",
                           "console"), "rb") as case:
        refusal = case.read()
    for mode, owner in ((0o311, 0), (0o711, 0), (0o311, ps.NOBODY)):
        def body(mode=mode, owner=owner):
            if os.geteuid() != 0:
                raise Skip("needs root to run as a user the directory does not let list")
            wrapper, note = ps.as_plain_user()
            with bd.case_tree("unlisted") as (work, root):
                bd.write_tree(root, bd.board_files())
                before = bd.read_tree(root)
                bd.hand_over(work)
                board = os.path.join(root, "board")
                os.chown(board, owner, owner)
                os.chmod(board, mode)
                res = ps.finish(ps.start(binary, board, wrapper=wrapper))
                os.chmod(board, 0o755)
                checks = bd.Checks()
                checks.result(res, 0, refusal)
                checks.tree(root, before)
                checks.no_temporaries(root)
                checks.done()
            return note

        tally.case("endings", "a working directory of mode %04o owned by %s, entered but not "
                   "listed: SORRY, BULTEX.CFG DOES NOT EXIST" %
                   (mode, "root" if owner == 0 else "the user"), body)


SLOW_ITEMS = [Item(n) for n in range(1, 4001)]  # far more console than a pipe holds


def slow_reader_case(tally, binary):
    """A console read by a reader that takes a while to start ("bultex | (sleep 2; cat)"), on a
    board that fails at its last item: the reader gets the whole console, the failure report
    last, however long it took to come."""
    def body():
        files = bd.board_files(SLOW_ITEMS, extra={"board/MSG00001.001": b"12-20-26\r\n"})
        with bd.case_tree("slowreader") as (_, root):
            bd.write_tree(root, files)
            read_end, write_end = os.pipe()
            try:
                proc = ps.start(binary, os.path.join(root, "board"), stdout=write_end)
                os.close(write_end)
                write_end = None
                while ps.alive(proc.pid) and ps.process_state(proc.pid) != "S":
                    time.sleep(0.01)
                time.sleep(2)  # well past any short patience of the end
                chunks = []
                while True:
                    chunk = os.read(read_end, 65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
                res = ps.finish(proc)
            finally:
                for fd in (read_end, write_end):
                    if fd is not None:
                        os.close(fd)
            checks = bd.Checks()
            checks.result(res, 255)
            checks.equal("console", bd.fails_in_items(len(SLOW_ITEMS), 62, 12540, SLOW_ITEMS),
                         b"".join(chunks))
            checks.done()

    tally.case("endings", "a failing run whose console reader starts late: the whole console, "
               "the failure report last", body)


# --- the group -----------------------------------------------------------------------------------

def cases(tally, binary):
    with bd.case_tree("endings", end_leftovers=True) as (work, _):
        big = bd.Board(work, binary, bd.BIG_ITEMS, headr=bd.HEADR)
        stop_signal_cases(tally, big)
        killed_cases(tally, big, binary)
        swapped_item_cases(tally, big)
        stalled_console_case(tally, binary)
        slow_reader_case(tally, binary)
        sparse_item_case(tally, binary)
        memory_case(tally, binary)
        read_only_page_case(tally, big)
        temporary_mode_cases(tally, big)
        metadata_cases(tally, binary)
        directory_sync_cases(tally, binary)
        unlistable_cases(tally, binary)
