"""Links and pages planted by other users in directories everybody may write.

A sysop's cron job often runs as root in a board whose upload or news directory is shared:
sticky and world-writable like /tmp, or writable by the board's group (root:bbs 2775). In a shared
directory, sticky or not, a symbolic link is followed only when it belongs to the running user or
to the directory's owner; anybody else's is refused (Path/File access error) or, for an item,
passed over by the search, and what it points to stays as it was. Links the rules allow are
followed as ever: a page behind one is published at its target, an item behind one is read.

A run that stays root follows a link in a directory of another, non-root user (the board's own,
most likely to be taken over) only to that user's files: a news directory of the user's with a
link to a file of root's is refused at 12500, and the file stays as it was.

Every case runs the program as root on a board with a planted link and compares with a clean
run of the same board without it (what a refused run must leave is the earlier pages and the
work files). The links are given to the user nobody, which needs root; elsewhere the cases are
skipped.
"""

import os

import boards as bd
import processes as ps
from boards import Item, lines
from outcomes import Skip

NOBODY = ps.NOBODY
ROOT = 0
MEMBER = 4242  # a member of the board's group, another user than the directory's owner
TARGET = b"The sysop's own file, which no page may overwrite.\r\n"


class Plant:
    """What is planted in a board: links {path: target}, their owners {path: uid}, files outside
    the board, and the modes of directories (chmod after everything is made)."""

    def __init__(self, links, owner, modes, outside=None, dir_owners=None):
        self.links, self.owner, self.modes = links, owner, modes
        self.outside = outside or {}
        self.dir_owners = dir_owners or {}

    def make(self, root, files):
        files = {k: v for k, v in files.items() if k not in self.links}
        bd.write_tree(root, {**files, **self.outside})
        for rel, target in self.links.items():
            path = os.path.join(root, rel)
            os.symlink(target.replace("$ROOT", root), path)
            os.lchown(path, self.owner, self.owner)
        for rel, uid in self.dir_owners.items():
            os.chown(os.path.join(root, rel), uid, uid)
        for rel, mode in self.modes.items():
            os.chmod(os.path.join(root, rel), mode)


def clean_run(binary, files):
    """The console, status and tree of a run on a fresh copy of the board, nothing planted."""
    with bd.case_tree("clean") as (_, root):
        os.makedirs(os.path.join(root, "board"))
        bd.write_tree(root, files)
        res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
        return res, bd.read_tree(root)


def planted_run(binary, files, plant, check):
    """Runs the program on the board with the plant; check(root, res, before, checks) judges."""
    if os.geteuid() != 0:
        raise Skip("needs root, to give links to the user nobody")
    with bd.case_tree("hostile") as (_, root):
        os.makedirs(os.path.join(root, "board"))
        plant.make(root, files)
        before = bd.read_tree(root)
        res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
        checks = bd.Checks()
        check(root, res, before, checks)
        checks.no_temporaries(root)
        checks.done()


def refused(binary, files, plant, console, changes):
    """A run that fails with Path/File access error: the console given, the tree as before but
    for the work files in changes, the link and its target untouched."""
    def check(root, res, before, checks):
        checks.result(res, 255, console)
        checks.tree(root, {**before, **changes}, unordered=("board/MATCH.$$$",))
    planted_run(binary, files, plant, check)


def as_clean(binary, files, plant, moved):
    """A run that goes as the clean one: the same console and status, the same tree but for the
    plant. moved: {path in the clean tree: path in the planted one}, for a page published at a
    link's target."""
    clean, clean_tree = clean_run(binary, files)

    def check(root, res, before, checks):
        checks.result(res, clean.status, clean.console)
        want = dict(clean_tree)
        for rel in plant.links:
            want[rel] = before[rel]  # the link itself stays
        for rel in plant.outside:
            want[rel] = before[rel]
            want[os.path.dirname(rel)] = None
        for rel, there in moved.items():
            want[there] = clean_tree[rel]
        checks.tree(root, want)
    planted_run(binary, files, plant, check)


def cases(tally, binary):
    items = bd.ITEMS3
    board = bd.board_files()
    outside = {"outside/target.txt": TARGET}
    page_link = {"board/NEWS/MAIN.NWS": "$ROOT/outside/target.txt"}
    with_page = {"outside/target.txt": bd.old_page(b"MAIN")}  # the page, kept elsewhere
    item_link = {"board/MSG00002.001": "../outside/MSG00002.001"}
    item_there = {"outside/MSG00002.001": Item(2).data()}
    sticky, open_to_all, group_writes = 0o1777, 0o777, 0o2775

    tally.case("hostile", "a stranger's MAIN.NWS link in a sticky news directory: 75 at 12500",
               lambda: refused(binary, board,
                               Plant(page_link, NOBODY, {"board/NEWS": sticky}, outside),
                               bd.fails_at_create(1, 75), bd.work_files(items)))
    # A stranger's own page there is not replaced either, and nothing of the run is left beside
    # it (a temporary given to the stranger could not be removed again).
    tally.case("hostile", "a stranger's MAIN.NWS in a sticky news directory: 75 at 12500",
               lambda: refused(binary, board,
                               Plant({}, NOBODY, {"board/NEWS": sticky},
                                     dir_owners={"board/NEWS/MAIN.NWS": NOBODY}),
                               bd.fails_at_create(1, 75), bd.work_files(items)))
    tally.case("hostile", "a stranger's MATCH.@@@ link in a sticky working directory: 75 at 12000",
               lambda: refused(binary, board,
                               Plant({"board/MATCH.@@@": "$ROOT/outside/target.txt"}, NOBODY,
                                     {"board": sticky}, outside),
                               bd.BANNER + bd.record() + bd.matches(3) + lines(b"Sorting..") +
                               bd.report(75, 12000),
                               bd.work_files(items, sorted_list=False)))
    tally.case("hostile", "a stranger's MATCH.$$$ link in a sticky working directory: 75 at 10100",
               lambda: refused(binary, board,
                               Plant({"board/MATCH.$$$": "$ROOT/outside/target.txt"}, NOBODY,
                                     {"board": sticky}, outside),
                               bd.BANNER + bd.record() + bd.report(75, 10100), {}))

    # A stranger's item link is no item: the run is the clean run of the other two.
    two = bd.board_files([Item(1), Item(3)])
    tally.case("hostile", "a stranger's item link in a sticky working directory: passed over",
               lambda: as_clean(binary, two,
                                Plant(item_link, NOBODY, {"board": sticky}, item_there), {}))

    # Links the rules allow: the run goes as if the file were where the link is.
    # (The page's target is the news directory owner's: where that is another user than root,
    # a link of theirs leads a root run only to a file of theirs.)
    for what, owner, mode, dir_owner in (
            ("root's, in a sticky news directory", ROOT, sticky, ROOT),
            ("the news directory owner's, in a sticky one", NOBODY, sticky, NOBODY),
            ("the news directory owner's, in one its group may write", NOBODY, group_writes,
             NOBODY)):
        plant = Plant(page_link, owner, {"board/NEWS": mode}, with_page,
                      {"board/NEWS": dir_owner, "outside/target.txt": dir_owner})
        tally.case("hostile", "a MAIN.NWS link %s: the page published at its target" % what,
                   lambda plant=plant: as_clean(binary, board, plant,
                                                {"board/NEWS/MAIN.NWS": "outside/target.txt"}))
    tally.case("hostile", "a root run, a MAIN.NWS link of the news directory's owner to a file of "
               "root's: 75 at 12500",
               lambda: refused(binary, board,
                               Plant(page_link, NOBODY, {"board/NEWS": 0o755, "outside": 0o755},
                                     {"outside/target.txt": TARGET}, {"board/NEWS": NOBODY}),
                               bd.fails_at_create(1, 75), bd.work_files(items)))
    for what, owner, mode in (("root's, in a sticky working directory", ROOT, sticky),
                              ("root's, in a working directory its group may write", ROOT,
                               group_writes)):
        plant = Plant(item_link, owner, {"board": mode}, item_there)
        tally.case("hostile", "an item link %s: read as the item" % what,
                   lambda plant=plant: as_clean(binary, board, plant, {}))

    # A shared directory that is not sticky (anyone but its owner may write it: the board's
    # group, say, or everybody) binds links as a sticky one does: a link of anybody's but the
    # running user's and the directory owner's is not followed. Of these cases the first two
    # were followed before that rule (the page published at the link's target, the item read).
    tally.case("hostile", "a stranger's MAIN.NWS link in a news directory that is not sticky: "
               "75 at 12500",
               lambda: refused(binary, board,
                               Plant(page_link, NOBODY, {"board/NEWS": open_to_all}, outside),
                               bd.fails_at_create(1, 75), bd.work_files(items)))
    tally.case("hostile", "a stranger's item link in a working directory that is not sticky: "
               "passed over",
               lambda: as_clean(binary, two,
                                Plant(item_link, NOBODY, {"board": open_to_all}, item_there), {}))
    # A root:bbs 2775 board and news directory, links planted by a member of the group.
    member = MEMBER
    tally.case("hostile", "a group member's MATCH.$$$ link in a root board its group may write: "
               "75 at 10100",
               lambda: refused(binary, board,
                               Plant({"board/MATCH.$$$": "$ROOT/outside/target.txt"}, member,
                                     {"board": group_writes}, outside),
                               bd.BANNER + bd.record() + bd.report(75, 10100), {}))
    tally.case("hostile", "a group member's MAIN.NWS link in a root news directory its group may "
               "write: 75 at 12500",
               lambda: refused(binary, board,
                               Plant(page_link, member, {"board/NEWS": group_writes}, outside),
                               bd.fails_at_create(1, 75), bd.work_files(items)))
    tally.case("hostile", "a group member's item link in a root board its group may write: "
               "passed over",
               lambda: as_clean(binary, two,
                                Plant(item_link, member, {"board": group_writes}, item_there), {}))
    # The searches pass over a refused link: BULTEX.CFG as if there were none, HEADR.RIP too.
    no_config = {k: v for k, v in board.items() if k != "board/BULTEX.CFG"}
    tally.case("hostile", "a group member's BULTEX.CFG link in a root board its group may write: "
               "SORRY, BULTEX.CFG DOES NOT EXIST",
               lambda: as_clean(binary, no_config,
                                Plant({"board/BULTEX.CFG": "../outside/BULTEX.CFG"}, member,
                                      {"board": group_writes},
                                      {"outside/BULTEX.CFG": board["board/BULTEX.CFG"]}), {}))
    tally.case("hostile", "a group member's HEADR.RIP link in a root board its group may write: "
               "no RIP page, as without one",
               lambda: as_clean(binary, board,
                                Plant({"board/HEADR.RIP": "../outside/HEADR.RIP"}, member,
                                      {"board": group_writes}, {"outside/HEADR.RIP": bd.HEADR}),
                                {}))
