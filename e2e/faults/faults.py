"""Faults a sysop can meet, without a special disk: pages and directories the run may not write,
items and a configuration it may not read, pages that are directories or dangling links, short
items, missing or mistaken Drive/Paths and drives, the longest lines, file handles and a file-size
limit running out, a console nobody reads, work files left read-only, and files that are
directories. Each row is run as boards.run_row runs it.
"""

import os

import boards as bd
import processes as ps
from boards import (
    BANNER, HEADR, Item, ITEMS3, Row, board_files, cfg, cfg_line, complete_console, creating,
    fails_at_create, fails_in_items, lines, matches, new_pages, old_page, page_names, record,
    report, run_row, until_closing, up_to_news, work_files)
from outcomes import Failure


# --- faults without a special disk ---------------------------------------------------------------

def body_line_item(number, line):
    return Item(number, body=[b"before", line, b"after"])


SHORT_LINE = b"<in its place a long line>"


def long_line_in(length):
    """new_pages edit: the pages over body_line_item(n, SHORT_LINE) with that line this long."""
    def edit(page):
        if page.count(SHORT_LINE) != 1:
            raise Failure(["the fault-free page holds the short line %d times, not once" %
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
                    board_files(headr=HEADR), until_closing(ITEMS3) + report(75, 12590), 255,
                    modes={"board/NEWS/MAINR.NWS": 0o444}, changes=both,
                    published=new_pages(), as_root=True))
    for what, mode_of, console, changes in (
            ("a news directory the run may not write: 75 at 12500", "board/NEWS",
             fails_at_create(1, 75), both),
            ("an item file the run may not read: 75 at 12520", "board/MSG00003.001",
             fails_in_items(1, 75, 12520), both),
            ("a BULTEX.CFG the run may not read: 75 at 11000", "board/BULTEX.CFG",
             BANNER + report(75, 11000), {}),
            ("a working directory the run may not write: 75 at 10100", "board",
             BANNER + record() + report(75, 10100), {})):
        mode = 0o555 if mode_of in ("board", "board/NEWS") else 0o000
        rows.append(Row(what, board_files(), console, 255, modes={mode_of: mode},
                        changes=changes, as_user=True))
    rows.append(Row("a page that is a directory: 75 at 12500",
                    board_files(pages={"MAIN.NWS": old_page(b"MAIN"), "MAINC.NWS": b"C"},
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
        files = board_files(config=cfg(cfg_line(path=path)),
                            extra={"board/NOTADIR": b"a file, not a directory\r\n"})
        rows.append(Row(what + " at 12500", files,
                        up_to_news(ITEMS3, shown) + creating(shown, 1) +
                        report(condition, 12500), 255, env=env, changes=both))

    # Expected: the pages of a run with a short line in its place, that line then made long.
    items = [Item(1), body_line_item(2, b"x" * 32766), Item(3)]
    rows.append(Row("a body line of 32,766 bytes: copied whole", board_files(items),
                    complete_console(items), 0, published=new_pages(edit=long_line_in(32766)),
                    clean=board_files([Item(1), body_line_item(2, SHORT_LINE), Item(3)])))
    items = [Item(1), body_line_item(2, b"x" * 32767), Item(3)]
    rows.append(Row("a body line of 32,767 bytes: 5 at 12580", board_files(items),
                    fails_in_items(2, 5, 12580, items), 255, changes=work_files(items)))

    line = cfg_line()
    long_line = line + b" " * (32766 - len(line))  # the width slot "20" and blanks
    rows.append(Row("a conference line of 32,766 bytes: read whole",
                    board_files(config=cfg(long_line)), complete_console(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))
    rows.append(Row("a comment line of 32,767 bytes before the conference: 5 at 11000",
                    board_files(config=lines(b";" + b"c" * 32766, line)),
                    BANNER + report(5, 11000), 255))
    rows.append(Row("a line of 40,000 bytes after the conference line: never read",
                    board_files(config=cfg(line, b"002," + b"y" * 39996)),
                    complete_console(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))

    rows.append(Row("no free file handle for the match list: 67 at 10100", board_files(),
                    BANNER + record() + report(67, 10100), 255,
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
                    BANNER + record() + report(75, 10100), 255,
                    modes={"board/MATCH.$$$": 0o444}))
    rows.append(Row("a sorted list left read-only by someone: 75 at 12000",
                    board_files(extra={"board/MATCH.@@@": stale}),
                    BANNER + record() + matches(3) + lines(b"Sorting..") +
                    report(75, 12000), 255, modes={"board/MATCH.@@@": 0o444},
                    changes=work_files(ITEMS3, sorted_list=False)))

    sysop = [Item(n, code=b"002") for n in (4, 5)]
    files = board_files(sysop, config=cfg(cfg_line(), cfg_line(code=b"002", name=b"SYSOP")),
                        pages={"MAINR.NWS": old_page(b"MAINR")}, headr=HEADR,
                        extra={"board/NEWS/MAINC.NWS": None})
    clean = {k: v for k, v in files.items() if k != "board/NEWS/MAINC.NWS"}
    rows.append(Row("MAINC.NWS that is a directory, for another conference: 75 at 12590", files,
                    until_closing(sysop, code=b"002", name=b"SYSOP") + report(75, 12590), 255,
                    args=["/C=2"], changes=work_files(sysop),
                    published=new_pages(*page_names("SYSOP")), clean=clean))

    rows.append(Row("HEADR.RIP that is a directory: no R flavour",
                    board_files(extra={"board/HEADR.RIP": None}), complete_console(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))
    rows.append(Row("an item name that is a directory: not an item",
                    board_files(extra={"board/MSG00004.001": None}), complete_console(ITEMS3), 0,
                    published=new_pages(), clean=board_files()))
    files = board_files()
    files["board/BULTEX.CFG"] = None
    rows.append(Row("BULTEX.CFG that is a directory: refused as missing", files,
                    BANNER + lines(b"SORRY, BULTEX.CFG DOES NOT EXIST"), 0))
    return rows


# --- standard descriptors closed -----------------------------------------------------------------

def closed_descriptors_case(tally, binary, closed):
    """The program started with some of descriptors 0 to 2 closed: no file it opens takes their
    place (the console written into a work file or a page), and the run leaves the tree a run with
    them open leaves."""
    def body():
        files = board_files(headr=HEADR)
        pages = bd.clean_pages(binary, files)
        with bd.case_tree("closed") as (_, root):
            bd.write_tree(root, files)
            redirections = " ".join("%d>&-" % fd for fd in closed)
            res = ps.run(binary, os.path.join(root, "board"), ["/C=1"],
                         wrapper=["sh", "-c", 'exec "$@" ' + redirections, "sh"])
            checks = bd.Checks()
            checks.result(res, 0, None if 1 in closed else complete_console(ITEMS3, rip="made"))
            want = {**files, "board": None, "board/NEWS": None,
                    **{"board/NEWS/" + name: data for name, data in pages.items()}}
            checks.tree(root, want)
            checks.no_temporaries(root)
            checks.done()

    tally.case("faults", "descriptors %s closed at the start: the run completes, its pages and "
               "work files as with them open" % ", ".join(map(str, closed)), body)


def cases(tally, binary):
    for row in fault_rows():
        tally.case("faults", row.name, lambda row=row: run_row(binary, row))
    closed_descriptors_case(tally, binary, (0, 1, 2))
