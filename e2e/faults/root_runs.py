"""Runs started as root in a board that belongs to another user.

Such a run gives up root for the owner of its working directory before it opens any file of the
board (that account's groups but group 0, or the directory's group alone where the owner has no
account, nogroup where that is group 0 or a system group), so that every file it makes is that
user's and no link that user planted can lead it to a file of root's: a page or a work file planted as a link to a root-only file is refused (Path/File access
error) with the file untouched, an item planted so is no item. A run as root in root's own board
stays root.
"""

import os
import shutil
import stat
import subprocess

import boards as bd
import processes as ps
from boards import Item
from outcomes import Skip

NOBODY = ps.NOBODY
NOGROUP = 65534
NO_ACCOUNT = (4242, 4343)  # a user id without an account, and the directory's group
SECRET = b"root's own secret\r\n"


def needs_root():
    if os.geteuid() != 0:
        raise Skip("needs root")


def board_of(root, uid, gid):
    """Gives the board's tree to uid:gid, as the board's user's own."""
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, "board")):
        os.lchown(dirpath, uid, gid)
        for name in dirnames + filenames:
            os.lchown(os.path.join(dirpath, name), uid, gid)


def root_secret(root):
    """A file only root may read or write, in a directory only root may enter."""
    safe = os.path.join(root, "safe")
    os.mkdir(safe, 0o700)
    secret = os.path.join(safe, "secret")
    with open(secret, "wb") as out:
        out.write(SECRET)
    os.chmod(secret, 0o600)
    return secret


def prepared(work, files, uid, gid):
    root = os.path.join(work, "root")
    bd.write_tree(root, files)
    for d in (work, root):
        os.chmod(d, 0o755)
    board_of(root, uid, gid)
    return root


def owners(root, rel):
    st = os.lstat(os.path.join(root, rel))
    return st.st_uid, st.st_gid


def cases(tally, binary):
    def made_as(uid, gid, want_gid):
        def body():
            needs_root()
            with bd.case_tree("rootrun") as (work, _):
                files = bd.board_files(pages={}, headr=bd.HEADR, extra={"board/NEWS": None})
                pages = bd.clean_pages(binary, files)
                root = prepared(work, files, uid, gid)
                res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
                checks = bd.Checks()
                checks.result(res, 0, bd.complete_console(bd.ITEMS3, rip="made"))
                for name in sorted(pages):
                    rel = "board/NEWS/" + name
                    with open(os.path.join(root, rel), "rb") as page:
                        checks.equal(name, pages[name], page.read())
                    checks.equal("owner of %s" % name, (uid, want_gid), owners(root, rel))
                checks.no_temporaries(root)
                checks.done()
        return body

    tally.case("rootruns", "a root run in a board of the user nobody: the pages it makes are "
               "nobody's", made_as(NOBODY, NOBODY, NOGROUP))
    tally.case("rootruns", "a root run in a board of a user without an account: the pages are "
               "that user's, with the directory's group", made_as(*NO_ACCOUNT, NO_ACCOUNT[1]))
    for what, group in (("root's group", 0), ("a system group", 100)):
        tally.case("rootruns", "a root run in a board of a user without an account whose "
                   "directory has %s: the pages are that user's, with nogroup" % what,
                   made_as(NO_ACCOUNT[0], group, NOGROUP))

    def stays_root():
        needs_root()
        with bd.case_tree("rootrun") as (work, _):
            files = bd.board_files(pages={}, extra={"board/NEWS": None})
            root = prepared(work, files, 0, 0)
            res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(bd.ITEMS3))
            checks.equal("owner of MAIN.NWS", (0, 0), owners(root, "board/NEWS/MAIN.NWS"))
            checks.done()

    tally.case("rootruns", "a root run in root's own board stays root", stays_root)

    both = bd.work_files(bd.ITEMS3)
    for what, rel, console, changes in (
            ("a page", "board/NEWS/MAIN.NWS", bd.fails_at_create(1, 75), both),
            ("the match list", "board/MATCH.$$$", bd.BANNER + bd.record() + bd.report(75, 10100),
             {})):
        def planted(rel=rel, console=console, changes=changes):
            needs_root()
            with bd.case_tree("rootrun") as (work, _):
                files = bd.board_files(pages={}, extra={"board/NEWS": None})
                root = prepared(work, files, NOBODY, NOBODY)
                secret = root_secret(root)
                path = os.path.join(root, rel)
                os.symlink(secret, path)
                os.lchown(path, NOBODY, NOBODY)
                before = bd.read_tree(root)
                res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
                checks = bd.Checks()
                checks.result(res, 255, console)
                with open(secret, "rb") as inp:
                    checks.equal("the root-only file", SECRET, inp.read())
                st = os.stat(secret)
                checks.equal("its owner and mode", (0, "0600"),
                             (st.st_uid, "%04o" % stat.S_IMODE(st.st_mode)))
                want = {**before, **changes}
                got = bd.read_tree(root)
                for name in set(want) | set(got):
                    if name in ("board/MATCH.$$$",) and name in got and name in want:
                        continue  # its lines are in directory order
                    if want.get(name) != got.get(name):
                        checks.fail("%s: expected %s, got %s" % (
                            name, bd.show_entry(want.get(name)), bd.show_entry(got.get(name))))
                checks.no_temporaries(root)
                checks.done()

        tally.case("rootruns", "%s planted by the board's user as a link to a root-only file: "
                   "75, the file untouched" % what, planted)

    def item_link():
        needs_root()
        with bd.case_tree("rootrun") as (work, _):
            items = [Item(1), Item(3)]
            files = bd.board_files(items, pages={}, extra={"board/NEWS": None})
            pages = bd.clean_pages(binary, files)
            root = prepared(work, files, NOBODY, NOBODY)
            secret = root_secret(root)
            path = os.path.join(root, "board", "MSG00002.001")
            os.symlink(secret, path)
            os.lchown(path, NOBODY, NOBODY)
            res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(items))
            for name in sorted(pages):
                with open(os.path.join(root, "board/NEWS", name), "rb") as page:
                    data = page.read()
                checks.equal(name, pages[name], data)
                if b"secret" in data:
                    checks.fail("%s shows the root-only file" % name)
            checks.no_temporaries(root)
            checks.done()

    tally.case("rootruns", "an item planted by the board's user as a link to a root-only file: "
               "no item, the file in no page", item_link)

    privileged_cases(tally, binary)


def owned_tree(root):
    """{relative path: (content as read_tree gives it, owner, group, mode)} of a whole tree."""
    tree = {}
    for rel, content in bd.read_tree(root).items():
        st = os.lstat(os.path.join(root, rel))
        tree[rel] = (content, st.st_uid, st.st_gid, "%04o" % stat.S_IMODE(st.st_mode))
    return tree


def privileged_cases(tally, binary):
    """A copy of the program with a set-user-ID or set-group-ID bit, or with file capabilities,
    started by the user nobody in a board (root's or nobody's own) whose news directory only root
    may write: it does exactly what the program started by nobody does (fails where nobody may
    not write), instead of making files with rights its caller does not have."""
    def shown(entry):
        return entry and (entry[0] if not isinstance(entry[0], bytes) else "%d bytes" %
                          len(entry[0]),) + entry[1:]

    def privileged(mode, owner, capabilities=None):
        def body():
            needs_root()
            if capabilities and not shutil.which("setcap"):
                raise Skip("setcap (libcap) is not installed")
            wrapper, _ = ps.as_plain_user()
            outcomes = []
            with bd.case_tree("privileged") as (work, _):
                os.chmod(work, 0o755)
                copy = os.path.join(work, "bultex")
                shutil.copy(binary, copy)
                os.chmod(copy, mode)
                if capabilities:
                    subprocess.run(["setcap", capabilities, copy], check=True)
                for program in (binary, copy):
                    files = bd.board_files(pages={}, headr=bd.HEADR, extra={"board/NEWS": None})
                    tree = os.path.join(work, "tree%d" % len(outcomes))
                    os.mkdir(tree, 0o755)
                    root = prepared(tree, files, owner, owner)
                    news = os.path.join(root, "board", "NEWS")
                    os.chown(news, 0, 0)
                    os.chmod(news, 0o755)
                    res = ps.run(program, os.path.join(root, "board"), ["/C=1"], wrapper=wrapper)
                    outcomes.append((res.status, res.console, owned_tree(root)))
                checks = bd.Checks()
                plain, copied = outcomes
                checks.equal("exit status", plain[0], copied[0])
                checks.equal("console", plain[1], copied[1])
                for rel in sorted(set(plain[2]) | set(copied[2])):
                    if plain[2].get(rel) != copied[2].get(rel) and rel != "board/MATCH.$$$":
                        checks.fail("%s: %s by the program, %s by the copy" % (
                            rel, shown(plain[2].get(rel)), shown(copied[2].get(rel))))
                checks.done()
        return body

    tally.case("rootruns", "a set-user-ID root copy started by nobody in root's board acts as "
               "nobody", privileged(0o4755, 0))
    tally.case("rootruns", "a set-group-ID root copy started by nobody in nobody's board acts as "
               "nobody", privileged(0o2755, NOBODY))
    tally.case("rootruns", "a copy with file capabilities started by nobody in nobody's board "
               "acts as nobody",
               privileged(0o755, NOBODY, "cap_dac_override,cap_fowner,cap_chown+ep"))
