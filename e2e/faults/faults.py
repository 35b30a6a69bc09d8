#!/usr/bin/env python3
"""Fault, break, concurrency and bad-input tests on the real program.

    faults.py BIN [GROUP ...]
    groups: faults disks limits breaks together battery hostile endings terminal

Every case starts the built program in a fresh temporary root (the working directory is its
"board" directory, standard input /dev/null) and checks the console bytes or the failure report,
the exit status, the whole tree it leaves (earlier pages byte for byte, the work files) and that no
temporary (a hidden file) is left anywhere. New pages are expected byte for byte as a fault-free
run over the same board publishes them (support.clean_run), so the page layout is written in the
program alone. The last line is "N passed, N failed" (", N skipped" when a case could not run
here, with its reason printed).
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import support as s  # noqa: E402
from support import Item, lines, CRLF  # noqa: E402

CFG_HEAD = b"; Lantern Hollow BBS conferences"


def cfg(*records):
    return lines(CFG_HEAD, *records)


ITEMS3 = [Item(1), Item(2), Item(3)]


def board_files(items=ITEMS3, config=None, pages=None, headr=None, news="board/NEWS", extra=None):
    """The initial tree: BULTEX.CFG, the item files, the earlier pages, HEADR.RIP if given."""
    files = {"board/BULTEX.CFG": config if config is not None else cfg(s.cfg_line())}
    for item in items:
        files["board/" + item.name] = item.data()
    for name, data in (pages if pages is not None else s.earlier_pages()).items():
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
        out["board/MATCH.@@@"] = lines(*[i.name.encode() for i in s.sort_items(items)])
    return out


def up_to_news(items, path=b"NEWS\\", code=b"001", name=b"MAIN"):
    """The console of a run up to the "opening news work file" line and its empty line."""
    return (s.BANNER + s.record(code, name, path) + s.matches(len(items)) + s.sorting() +
            lines(b"opening news work file ...", b""))


def creating(path, count, name=b"MAIN"):
    """The first count "Creating a new" lines; the third is followed by an empty line."""
    out = b"".join(lines(b"Creating a new " + path + name + f + b".NWS")
                   for f in (b"", b"G", b"C")[:count])
    return out + (CRLF if count == 3 else b"")


def fails_at_create(count, condition, path=b"NEWS\\", items=ITEMS3):
    return up_to_news(items, path) + creating(path, count) + s.report(condition, 12500)


def fails_in_items(done, condition, label, items=ITEMS3, path=b"NEWS\\"):
    """A failure while the done-th item (highest number first) is handled."""
    return (up_to_news(items, path) + creating(path, 3) +
            s.processing(s.sort_items(items)[:done]) + s.report(condition, label))


def new_pages(*names, news="board/NEWS", edit=None):
    """A row's published: the named pages (MAIN's three if none are named) as the fault-free run
    left them in news, each passed through edit if given."""
    def pick(clean):
        pages = clean.pages(news)
        wanted = names or s.page_names()
        missing = [n for n in wanted if n not in pages]
        if missing:
            raise s.Failure(["the fault-free run published no %s" % ", ".join(missing)])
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
    if row.needs_plain_build and s.sanitized(binary):
        raise s.Skip("a sanitizer build: its runtime needs file handles of its own")
    changes = dict(row.changes)
    if row.published:
        changes.update(row.published(s.clean_run(binary, row.clean, row.args, env=row.env)))
    wrapper, note = None, None
    if row.as_root:
        wrapper, note = s.as_superuser()
    if row.as_user:
        wrapper, note = s.as_plain_user()
    work = s.make_work("row")
    try:
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "board"))
        s.write_tree(root, row.files)
        if row.as_user:
            s.hand_over(work)
        for rel, target in row.links.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            os.symlink(target, os.path.join(root, rel))
        before = s.read_tree(root)
        for rel, mode in row.modes.items():
            os.chmod(os.path.join(root, rel), mode)
        env = {k: v.replace("$ROOT", root) for k, v in row.env.items()}
        if row.disk:
            res = s.run_on_tmpfs(binary, root, row.disk["mount"], row.args, env=env,
                                 free_pages=row.disk.get("free_pages"),
                                 free_inodes=row.disk.get("free_inodes"),
                                 read_only=row.disk.get("read_only", False), limits=row.limits)
        elif row.closed_console:
            read_end, write_end = os.pipe()
            os.close(read_end)
            proc = s.start(binary, os.path.join(root, "board"), row.args, env, row.limits,
                           stdout=write_end)
            os.close(write_end)
            res = s.finish(proc)
        else:
            res = s.run(binary, os.path.join(root, "board"), row.args, env, row.limits,
                        wrapper=wrapper)
        for rel in row.modes:  # readable again, for the comparison
            path = os.path.join(root, rel)
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
        checks = s.Checks()
        checks.result(res, row.status, row.console)
        want = {**before, **changes}
        checks.tree(root, want, row.unordered)
        checks.no_temporaries(root)
        checks.done()
        return note
    finally:
        s.remove_tree(work)


def complete(items, **kw):
    return s.complete_console(items, **kw)


def until_closing(items, **kw):
    """A complete run's console up to the "Creating that Rip Flavor" line."""
    return s.complete_console(items, rip="made", **kw)[:-len(s.CLOSING)]


# --- faults without a special disk ---------------------------------------------------------------

def body_line_item(number, line):
    return Item(number, body=[b"before", line, b"after"])


SHORT_LINE = b"<in its place a long line>"


def long_line_in(length):
    """new_pages edit: the pages over body_line_item(n, SHORT_LINE) with that line this long."""
    def edit(page):
        if page.count(SHORT_LINE) != 1:
            raise s.Failure(["the fault-free page holds the short line %d times, not once" %
                             page.count(SHORT_LINE)])
        return page.replace(SHORT_LINE, b"x" * length)
    return edit


def fault_rows():
    rows = []
    both = work_files(ITEMS3)

    for count, page in enumerate(("MAIN.NWS", "MAING.NWS", "MAINC.NWS"), 1):
        rows.append(Row("%s with its owner-write bit clear: 75 at 12500" % page, board_files(),
                        fails_at_create(count, 75), 255, modes={"board/NEWS/" + page: 0o444},
                        changes=both, as_root=True))
    rows.append(Row("MAINR.NWS with its owner-write bit clear: 75 at 12590, the three pages new",
                    board_files(headr=s.HEADR), until_closing(ITEMS3) + s.report(75, 12590), 255,
                    modes={"board/NEWS/MAINR.NWS": 0o444}, changes=both,
                    published=new_pages(), as_root=True))
    for what, mode_of, console, changes in (
            ("a news directory the run may not write: 75 at 12500", "board/NEWS",
             fails_at_create(1, 75), both),
            ("an item file the run may not read: 75 at 12520", "board/MSG00003.001",
             fails_in_items(1, 75, 12520), both),
            ("a BULTEX.CFG the run may not read: 75 at 11000", "board/BULTEX.CFG",
             s.BANNER + s.report(75, 11000), {}),
            ("a working directory the run may not write: 75 at 10100", "board",
             s.BANNER + s.record() + s.report(75, 10100), {})):
        mode = 0o555 if mode_of in ("board", "board/NEWS") else 0o000
        rows.append(Row(what, board_files(), console, 255, modes={mode_of: mode},
                        changes=changes, as_user=True))
    rows.append(Row("a page that is a directory: 75 at 12500",
                    board_files(pages={"MAIN.NWS": s.old_page(b"MAIN"), "MAINC.NWS": b"C"},
                                extra={"board/NEWS/MAING.NWS": None}),
                    fails_at_create(2, 75), 255, changes=both))
    rows.append(Row("a page that is a dangling symbolic link: 75 at 12500",
                    board_files(pages={}), fails_at_create(1, 75), 255,
                    links={"board/NEWS/MAIN.NWS": "GONE.NWS"}, changes=both))

    files = board_files()
    files["board/MSG00002.001"] = lines(b"12-20-26", b"19:30")
    rows.append(Row("an item file of two lines: 62 at 12540", files,
                    fails_in_items(2, 62, 12540), 255, changes=both))

    for what, path, shown, env, condition in (
            ("a Drive/Path that does not exist: 76", b"NOWHERE", b"NOWHERE\\", None, 76),
            ("a Drive/Path that is a file: 76", b"NOTADIR", b"NOTADIR\\", None, 76),
            ("a drive letter with no directory behind it: 68", b"X:\\NEWS", b"X:\\NEWS\\", None,
             68),
            ("a drive whose directory is missing: 71", b"X:\\NEWS", b"X:\\NEWS\\",
             {"BULTEX_DRIVE_X": "$ROOT/gone"}, 71)):
        files = board_files(config=cfg(s.cfg_line(path=path)),
                            extra={"board/NOTADIR": b"a file, not a directory\r\n"})
        rows.append(Row(what + " at 12500", files,
                        up_to_news(ITEMS3, shown) + creating(shown, 1) +
                        s.report(condition, 12500), 255, env=env, changes=both))

    # Expected: the pages of a run with a short line in its place, that line then made long.
    items = [Item(1), body_line_item(2, b"x" * 32766), Item(3)]
    rows.append(Row("a body line of 32,766 bytes: copied whole", board_files(items),
                    complete(items), 0, published=new_pages(edit=long_line_in(32766)),
                    clean=board_files([Item(1), body_line_item(2, SHORT_LINE), Item(3)])))
    items = [Item(1), body_line_item(2, b"x" * 32767), Item(3)]
    rows.append(Row("a body line of 32,767 bytes: 5 at 12580", board_files(items),
                    fails_in_items(2, 5, 12580, items), 255, changes=work_files(items)))

    line = s.cfg_line()
    long_line = line + b" " * (32766 - len(line))  # the width slot "20" and blanks
    rows.append(Row("a conference line of 32,766 bytes: read whole",
                    board_files(config=cfg(long_line)), complete(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))
    rows.append(Row("a comment line of 32,767 bytes before the conference: 5 at 11000",
                    board_files(config=lines(b";" + b"c" * 32766, line)),
                    s.BANNER + s.report(5, 11000), 255))
    rows.append(Row("a line of 40,000 bytes after the conference line: never read",
                    board_files(config=cfg(line, b"002," + b"y" * 39996)), complete(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))

    rows.append(Row("no free file handle for the match list: 67 at 10100", board_files(),
                    s.BANNER + s.record() + s.report(67, 10100), 255,
                    limits={"RLIMIT_NOFILE": 5}, needs_plain_build=True))
    rows.append(Row("no free file handle for the second page: 67 at 12500", board_files(),
                    fails_at_create(2, 67), 255, limits={"RLIMIT_NOFILE": 7}, changes=both))
    rows.append(Row("no free file handle for the first item: 67 at 12520", board_files(),
                    fails_in_items(1, 67, 12520), 255, limits={"RLIMIT_NOFILE": 9},
                    changes=both))

    items = [Item(n, body=[b"z" * 30000] * 3) for n in (1, 2, 3)]
    rows.append(Row("a file-size limit reached in a page: 61 at 12580", board_files(items),
                    fails_in_items(1, 61, 12580, items), 255,
                    limits={"RLIMIT_FSIZE": 40000}, changes=work_files(items)))

    many = [Item(n) for n in range(1, 3001)]  # more than 64 KB of console
    rows.append(Row("a console that is a pipe nobody reads: the run goes on and completes",
                    board_files(many), None, 0, closed_console=True, published=new_pages()))

    stale = lines(b"MSG00009.001")
    rows.append(Row("a match list left read-only by someone: 75 at 10100",
                    board_files(extra={"board/MATCH.$$$": stale}),
                    s.BANNER + s.record() + s.report(75, 10100), 255,
                    modes={"board/MATCH.$$$": 0o444}))
    rows.append(Row("a sorted list left read-only by someone: 75 at 12000",
                    board_files(extra={"board/MATCH.@@@": stale}),
                    s.BANNER + s.record() + s.matches(3) + lines(b"Sorting..") +
                    s.report(75, 12000), 255, modes={"board/MATCH.@@@": 0o444},
                    changes=work_files(ITEMS3, sorted_list=False)))

    sysop = [Item(n, code=b"002") for n in (4, 5)]
    files = board_files(sysop, config=cfg(s.cfg_line(), s.cfg_line(code=b"002", name=b"SYSOP")),
                        pages={"MAINR.NWS": s.old_page(b"MAINR")}, headr=s.HEADR,
                        extra={"board/NEWS/MAINC.NWS": None})
    clean = {k: v for k, v in files.items() if k != "board/NEWS/MAINC.NWS"}
    rows.append(Row("MAINC.NWS that is a directory, for another conference: 75 at 12590", files,
                    until_closing(sysop, code=b"002", name=b"SYSOP") + s.report(75, 12590), 255,
                    args=["/C=2"], changes=work_files(sysop),
                    published=new_pages(*s.page_names("SYSOP")), clean=clean))

    rows.append(Row("HEADR.RIP that is a directory: no R flavour",
                    board_files(extra={"board/HEADR.RIP": None}), complete(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))
    rows.append(Row("an item name that is a directory: not an item",
                    board_files(extra={"board/MSG00004.001": None}), complete(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))
    files = board_files()
    files["board/BULTEX.CFG"] = None
    rows.append(Row("BULTEX.CFG that is a directory: refused as missing", files,
                    s.BANNER + lines(b"SORRY, BULTEX.CFG DOES NOT EXIST"), 0))
    return rows


# --- full and read-only disks --------------------------------------------------------------------

def disk_rows():
    rows = []
    both = work_files(ITEMS3)
    on_news = {"mount": "board/NEWS"}

    rows.append(Row("no inode left for the first page: 61 at 12500", board_files(),
                    fails_at_create(1, 61), 255, disk={**on_news, "free_inodes": 0},
                    changes=both))
    rows.append(Row("no inode left for the third page: 61 at 12500", board_files(),
                    fails_at_create(3, 61), 255, disk={**on_news, "free_inodes": 2},
                    changes=both))

    # A slot of 30,000 bytes puts 30 KB in one line of every item; the third item's line then
    # crosses the 64 KB the page holds back, and that write finds the disk full.
    for slot, line_name, label in ((6, "Msg", 12550), (7, "From", 12560), (5, "trailer", 12590)):
        styles = list(s.STYLES)
        styles[slot - 5] = b"C%d" % (slot - 4) + b"w" * 30000
        rows.append(Row("disk full in the %s line of the third item: 61 at %d" % (line_name, label),
                        board_files(config=cfg(s.cfg_line(styles=styles))),
                        fails_in_items(3, 61, label), 255,
                        disk={**on_news, "free_pages": 2}, changes=both))

    items = [Item(n, body=[b"z" * 30000] * 3) for n in (1, 2, 3)]
    rows.append(Row("disk full in the body of the first item, on drive X: 61 at 12580",
                    board_files(items, config=cfg(s.cfg_line(path=b"X:\\")), news="xdrive"),
                    fails_in_items(1, 61, 12580, items, b"X:\\"), 255,
                    env={"BULTEX_DRIVE_X": "$ROOT/xdrive"},
                    disk={"mount": "xdrive", "free_pages": 2}, changes=work_files(items)))
    rows.append(Row("disk full when the pages are closed: 61 at 12590", board_files(),
                    fails_in_items(3, 61, 12590), 255, disk={**on_news, "free_pages": 1},
                    changes=both))
    big_headr = s.HEADR + b"r" * 40000 + CRLF
    rows.append(Row("disk full while the R flavour is written: 61 at 12590, the pages new",
                    board_files(headr=big_headr),
                    until_closing(ITEMS3) + s.report(61, 12590), 255,
                    disk={**on_news, "free_pages": 3}, changes=both, published=new_pages()))
    rows.append(Row("a read-only news disk: 70 at 12500", board_files(), fails_at_create(1, 70),
                    255, disk={**on_news, "read_only": True}, changes=both))
    rows.append(Row("a read-only board disk: 70 at 10100", board_files(),
                    s.BANNER + s.record() + s.report(70, 10100), 255,
                    disk={"mount": "board", "read_only": True}))
    rows.append(Row("a full board disk at the match list: 61 at 10100", board_files(),
                    s.BANNER + s.record() + s.report(61, 10100), 255,
                    disk={"mount": "board", "free_pages": 0},
                    changes={"board/MATCH.$$$": b""}))
    rows.append(Row("a full board disk at the sorted list: 61 at 12000", board_files(),
                    s.BANNER + s.record() + s.matches(3) + lines(b"Sorting..") +
                    s.report(61, 12000), 255, disk={"mount": "board", "free_pages": 1},
                    changes={**work_files(ITEMS3, sorted_list=False), "board/MATCH.@@@": b""}))
    return rows


# --- the item count's limit ----------------------------------------------------------------------

def bare_item(number):
    return Item(number, subject=b"S", body=[])


def head_lengths(binary):
    """{page name: the length of its head} for MAIN's pages over bare items. A page is a head that
    does not depend on the items, then each item, highest number first, as a page over that item
    alone holds it. Fault-free runs over item 1, over item 2 and over both give the head's length
    and show that the pages are built so."""
    one, two, both = (s.clean_pages(binary, board_files([bare_item(n) for n in numbers]))
                      for numbers in ((1,), (2,), (1, 2)))
    heads = {}
    for name in s.page_names():
        head = len(one[name]) + len(two[name]) - len(both[name])
        if head <= 0 or one[name][:head] != two[name][:head] or \
                both[name] != two[name] + one[name][head:]:
            raise s.Failure(["%s over items 1 and 2 is not one head, then item 2, then item 1" %
                             name])
        heads[name] = head
    return heads


def limit_cases(tally, binary):
    """32,767 accepted items make a complete run; a 32,768th is Overflow at 10100."""
    work = s.make_work("limits")
    try:
        root = os.path.join(work, "root")
        items = [bare_item(n) for n in range(1, 32768)]
        s.write_tree(root, board_files(items))
        board = os.path.join(root, "board")

        def full_count():
            res = s.run(binary, board, ["/C=1"], timeout=300)
            checks = s.Checks()
            checks.result(res, 0, complete(items))
            # The pages over all items: those over the upper half, then the items of those over
            # the lower half, each half a fault-free run far from the limit.
            heads = head_lengths(binary)
            upper = s.clean_pages(binary, board_files(items[16383:]))
            lower = s.clean_pages(binary, board_files(items[:16383]))
            got = s.read_tree(os.path.join(root, "board", "NEWS"))
            for name in s.page_names():
                checks.equal(name, upper[name] + lower[name][heads[name]:], got.get(name))
            for name in ("MATCH.$$$", "MATCH.@@@"):
                if os.path.exists(os.path.join(board, name)):
                    checks.fail("%s left after a complete run" % name)
            checks.no_temporaries(root)
            checks.done()

        tally.case("limits", "32,767 accepted items: a complete run", full_count)

        def one_more():
            extra = Item(b"ABCDE", subject=b"S", body=[])
            pages = s.earlier_pages()
            s.write_tree(root, {"board/" + extra.name: extra.data(),
                                **{"board/NEWS/" + k: v for k, v in pages.items()}})
            res = s.run(binary, board, ["/C=1"], timeout=300)
            checks = s.Checks()
            checks.result(res, 255, s.BANNER + s.record() + s.report(6, 10100))
            names = {i.name for i in items} | {extra.name}
            listed = open(os.path.join(board, "MATCH.$$$"), "rb").read().split(CRLF)
            if listed[-1] == b"":
                listed.pop()
            else:
                checks.fail("the match list does not end in CR LF")
            checks.equal("names in the match list", 32767, len(listed))
            checks.equal("distinct names", len(listed), len(set(listed)))
            strange = [n for n in listed if n.decode(errors="replace") not in names]
            if strange:
                checks.fail("names that are no item: %r" % strange[:5])
            if os.path.exists(os.path.join(board, "MATCH.@@@")):
                checks.fail("MATCH.@@@ made although the search failed")
            got = s.read_tree(os.path.join(board, "NEWS"))
            checks.equal("the earlier pages", pages, got)
            checks.no_temporaries(root)
            checks.done()

        tally.case("limits", "a 32,768th accepted item: 6 at 10100, 32,767 names listed", one_more)
    finally:
        s.remove_tree(work)


# --- the whole run -------------------------------------------------------------------------------

GROUPS = ("faults", "disks", "limits", "breaks", "together", "battery", "hostile",
          "endings", "terminal")


def main(argv):
    if len(argv) < 2:
        print("usage: faults.py BIN [GROUP ...]", file=sys.stderr)
        return 2
    binary = os.path.realpath(argv[1])
    if not os.access(binary, os.X_OK):
        print("no program at %s" % argv[1])
        print("0 passed, 1 failed")
        return 1
    groups = argv[2:] or list(GROUPS)
    tally = s.Tally()
    print("running as %s" % ("root" if os.geteuid() == 0 else "uid %d" % os.geteuid()))
    for group in groups:
        if group == "faults":
            for row in fault_rows():
                tally.case(group, row.name, lambda row=row: run_row(binary, row))
        elif group == "disks":
            prefix, reason = s.namespace_prefix()
            if prefix:
                print("disks: a private mount namespace through `%s`" % " ".join(prefix))
            for row in disk_rows():
                tally.case(group, row.name, lambda row=row: run_row(binary, row))
        elif group == "limits":
            limit_cases(tally, binary)
        elif group == "breaks":
            import breaks
            breaks.break_cases(tally, binary)
        elif group == "together":
            import together
            together.together_cases(tally, binary)
        elif group == "battery":
            import battery
            battery.battery_cases(tally, binary)
        elif group == "hostile":
            import hostile
            hostile.hostile_cases(tally, binary)
        elif group == "endings":
            import endings
            endings.endings_cases(tally, binary)
        elif group == "terminal":
            import terminal
            terminal.terminal_cases(tally, binary)
        else:
            print("no such group: %s (groups: %s)" % (group, " ".join(GROUPS)))
            tally.failed += 1
    print(tally.summary())
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
