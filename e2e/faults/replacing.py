"""How the pages of an earlier run are replaced, on what only the real kernel shows.

- A file system that cannot swap two names (NFS, CIFS, FUSE answer RENAME_EXCHANGE with EINVAL),
  with or without hard links: a seccomp filter makes the kernel answer so. A page made immutable
  (chattr +i) cannot be kept or replaced, so the publication fails at that page, first, second or
  third; the earlier set must then be whole, and nothing of the run left beside it.
- A backup that a run ended by a power cut left beside a missing page is put back by a later run.
- Names planted by a stranger where a run puts its temporaries: links for the process ids a run
  may get, in the form earlier runs named them, and links and files under a temporary's name
  that the tidying of leftovers must neither follow, open nor remove (strace shows every open).
- The access ACL and the extended attributes of a replaced page (written as raw
  system.posix_acl_access values, so that no ACL tools are needed).
- In a sticky news directory, root's pages are refused to another user when they are opened
  (75 at 12500), before any item is read.

The filter is written for x86-64 and the ACL, immutable and second-user cases need root; where
either is missing those cases are skipped with the reason.
"""

import errno
import os
import shutil
import stat
import struct
import subprocess

import boards as bd
import processes as ps
from boards import Item
from outcomes import Skip

ITEMS3 = bd.ITEMS3
NOGROUP = 65534


# --- a kernel without exchange (and without hard links) ------------------------------------------

def run_filtered(binary, cwd, no_hard_links):
    """The program run as ps.run does, on a kernel without exchange (and hard links)."""
    refusal = ps.exchange_refusal(hard_links=not no_hard_links)
    if refusal is None:
        raise Skip("the seccomp filter is written for x86-64")
    return ps.finish(ps.start(binary, cwd, refusal=refusal))


def immutable(path, on):
    """chattr +i or -i; False where that cannot be done here."""
    if shutil.which("chattr") is None:
        return False
    return subprocess.run(["chattr", "+i" if on else "-i", path], stderr=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL).returncode == 0


def without_exchange_cases(tally, binary):
    board = bd.board_files()
    both = bd.work_files(ITEMS3)
    made = {}

    def new_pages():
        if not made:
            made.update(bd.clean_pages(binary, board))
        return made

    def case(no_hard_links, stuck):
        if os.geteuid() != 0:
            raise Skip("needs root, to make a page immutable")
        work = bd.make_work("replacing")
        root = os.path.join(work, "root")
        pinned = None
        try:
            bd.write_tree(root, board)
            before = bd.read_tree(root)
            if stuck:
                pinned = os.path.join(root, "board/NEWS", stuck)
                if not immutable(pinned, True):
                    raise Skip("chattr +i is not possible here")
            res = run_filtered(binary, os.path.join(root, "board"), no_hard_links)
            if pinned:
                immutable(pinned, False)
            checks = bd.Checks()
            if stuck:
                checks.result(res, 255, bd.fails_in_items(3, 75, 12590))
                checks.tree(root, {**before, **both}, unordered=("board/MATCH.$$$",))
            else:
                checks.result(res, 0, bd.complete_console(ITEMS3))
                want = dict(before)
                want.update({"board/NEWS/" + n: d for n, d in new_pages().items()})
                checks.tree(root, want)
            checks.no_temporaries(root)
            checks.done()
        finally:
            if pinned:
                immutable(pinned, False)
            bd.remove_tree(work)

    for no_hard_links in (False, True):
        how = "no exchange and no hard links" if no_hard_links else "no exchange"
        tally.case("replacing", "%s: the pages replaced, no backup left" % how,
                   lambda n=no_hard_links: case(n, None))
        for position, page in enumerate(bd.page_names(), 1):
            tally.case("replacing", "%s, page %d (%s) cannot be replaced: 75 at 12590, the "
                       "earlier set whole" % (how, position, page),
                       lambda n=no_hard_links, p=page: case(n, p))


def backup_put_back_case(tally, binary):
    """A run that ended while MAIN.NWS stood under its backup's name (a power cut); a later run of
    another conference into that directory puts it back."""
    sysop = [Item(n, code=b"002") for n in (4, 5)]
    config = bd.cfg(bd.cfg_line(), bd.cfg_line(code=b"002", name=b"SYSOP"))
    kept = bd.old_page(b"MAIN")
    backup = "board/NEWS/.bultex-0123456789abcdef.MAIN.NWS.bak"
    files = bd.board_files(sysop, config=config, pages={}, extra={"board/NEWS": None})

    def body():
        clean = bd.clean_run(binary, files, ["/C=2"])
        board = bd.fresh_run(binary, {**files, backup: kept}, ["/C=2"])
        checks = bd.Checks()
        checks.result(board.result, 0, clean.console)
        want = dict(clean.tree)
        want["board/NEWS/MAIN.NWS"] = kept
        checks.equal("the tree", want, board.tree)
        checks.equal("temporaries", [], board.temporaries)
        checks.done()

    tally.case("replacing", "a backup whose page is missing: put back by the next run", body)


def linked_backup_put_back_case(tally, binary):
    """A run that ended while the page behind a link stood under its backup's name (no exchange
    nor hard links, a power cut): the link leads to nothing. The next run puts the backup back
    where the link leads before it opens the page, then publishes there as ever."""
    files = bd.board_files(pages={}, extra={"board/NEWS": None})
    names = bd.page_names()

    def body():
        want = bd.clean_pages(binary, files)
        with bd.case_tree("linkedbackup") as (_, root):
            bd.write_tree(root, files)
            shared = os.path.join(root, "shared")
            os.mkdir(shared)
            for name in names:
                there = name if name != "MAIN.NWS" else ".bultex-0123456789abcdef.MAIN.NWS.bak"
                with open(os.path.join(shared, there), "wb") as out:
                    out.write(bd.old_page(name[:-4].encode()))
                os.symlink("../../shared/" + name, os.path.join(root, "board", "NEWS", name))
            res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(ITEMS3))
            got = bd.read_tree(shared)
            for name in names:
                checks.equal(name, want.get(name), got.get(name))
            checks.no_temporaries(root)
            checks.done()

    tally.case("replacing", "a page link left leading to nothing by a run that ended with the page "
               "under its backup's name: put back there by the next run, then replaced", body)


# --- names planted by a stranger ----------------------------------------------------------------

OPENING_CALLS = ("open", "openat", "openat2", "creat")


def traced_opens(binary, cwd):
    """The run under strace: its Result and the names every opening call was given."""
    reason = ps.strace_usable()
    if reason:
        raise Skip(reason)
    log = os.path.join(os.path.dirname(cwd), "opens.log")
    env = None
    if ps.sanitized(binary):  # LeakSanitizer cannot run under a tracer
        options = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (options + ":" if options else "") + "detect_leaks=0"}
    res = ps.run(binary, cwd, ["/C=1"], env=env, wrapper=[
        "strace", "-f", "-qq", "-s", "4096", "-e", "trace=" + ",".join(OPENING_CALLS), "-o", log])
    names = []
    with open(log, encoding="utf-8", errors="replace") as traced:
        for line in traced:
            m = ps.STRACE_LINE.match(line)
            if m and m.group(1) in OPENING_CALLS:
                names += [n for n in map(ps.unquote, ps.strace_args(m.group(2))) if n]
    os.unlink(log)
    return res, names


def next_pids(count):
    try:
        with open("/proc/sys/kernel/ns_last_pid") as last:
            first = int(last.read()) + 1
    except OSError:
        first = os.getpid() + 1
    return range(first, first + count)


def planted_cases(tally, binary):
    board = bd.board_files()

    def guessed():
        """A stranger's links under every name that the next process ids' runs would once have
        taken first (101 each), in a sticky news directory."""
        if os.geteuid() != 0:
            raise Skip("needs root, to give links to the user nobody")
        with bd.case_tree("planted") as (_, root):
            bd.write_tree(root, {**board, "outside/target.txt": b"the sysop's\r\n"})
            news = os.path.join(root, "board/NEWS")
            os.chmod(news, 0o1777)
            planted = []
            for pid in next_pids(40):
                for n in range(101):
                    name = ".bultex-%d-%d.tmp" % (pid, n)
                    os.symlink(os.path.join(root, "outside/target.txt"), os.path.join(news, name))
                    os.lchown(os.path.join(news, name), ps.NOBODY, ps.NOBODY)
                    planted.append(name)
            res = ps.run(binary, os.path.join(root, "board"), ["/C=1"])
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(ITEMS3))
            left = sorted(n for n in os.listdir(news) if n.startswith("."))
            checks.equal("hidden names left", sorted(planted), left)
            with open(os.path.join(root, "outside/target.txt"), "rb") as target:
                checks.equal("the links' target", b"the sysop's\r\n", target.read())
            checks.done()

    tally.case("replacing", "4,040 links a stranger planted at the names of the next runs: "
               "passed over", guessed)

    def tidied():
        """Leftover-looking names the run must look at without following: its own link to a root
        file, its own FIFO, a stranger's regular file (in a directory that is not sticky, so that
        only the owner rule keeps it). Its own real leftover goes."""
        if os.geteuid() != 0:
            raise Skip("needs root, to give a file to the user nobody")
        with bd.case_tree("tidied") as (_, root):
            secret = os.path.join(root, "outside/secret")
            bd.write_tree(root, {**board, "outside/secret": b"root's own\r\n",
                                "board/NEWS/.bultex-4-0.tmp": b"left by a killed run",
                                "board/NEWS/.bultex-5-0.tmp": b"nobody's"})
            news = os.path.join(root, "board/NEWS")
            os.chmod(news, 0o777)
            os.symlink(secret, os.path.join(news, ".bultex-2-0.tmp"))
            os.mkfifo(os.path.join(news, ".bultex-3-0.tmp"))
            os.symlink("/dev/zero", os.path.join(news, ".bultex-0123456789abcdef.MAIN.NWS.bak"))
            os.lchown(os.path.join(news, ".bultex-5-0.tmp"), ps.NOBODY, ps.NOBODY)
            res, opened = traced_opens(binary, os.path.join(root, "board"))
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(ITEMS3))
            for name in (".bultex-2-0.tmp", ".bultex-3-0.tmp", ".bultex-5-0.tmp",
                         ".bultex-0123456789abcdef.MAIN.NWS.bak", "secret", "/dev/zero"):
                if any(o.endswith(name) for o in opened):
                    checks.fail("%s was opened" % name)
            left = sorted(n for n in os.listdir(news) if n.startswith("."))
            checks.equal("hidden names left", [".bultex-0123456789abcdef.MAIN.NWS.bak",
                                               ".bultex-2-0.tmp", ".bultex-3-0.tmp",
                                               ".bultex-5-0.tmp"], left)
            with open(secret, "rb") as kept:
                checks.equal("root's file", b"root's own\r\n", kept.read())
            checks.done()

    tally.case("replacing", "leftover names that are links, a FIFO or a stranger's file: never "
               "opened, never removed; the run's own leftover goes", tidied)


# --- the ACL and extended attributes of a replaced page -----------------------------------------

ACL_XATTR = "system.posix_acl_access"
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NO_ID = 0xFFFFFFFF


def acl(*entries):
    """The raw value of an access ACL: version 2, then (tag, rights, id) entries."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


def acl_entries(value):
    return [struct.unpack_from("<HHI", value, at) for at in range(4, len(value), 8)]


def try_setxattr(path, name, value):
    try:
        os.setxattr(path, name, value, follow_symlinks=False)
        return True
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            return False
        raise


def xattrs(path):
    return {n: os.getxattr(path, n, follow_symlinks=False)
            for n in os.listxattr(path, follow_symlinks=False)}


def reads_as_nobody(path):
    return subprocess.run(["setpriv", "--reuid=%d" % ps.NOBODY, "--regid=%d" % NOGROUP,
                           "--clear-groups", "cat", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


# A version-2 file capability (cap_net_raw permitted), which must never reach a new page.
CAPABILITY = struct.pack("<IIIII", 0x02000000, 1 << 13, 0, 0, 0)


def acl_cases(tally, binary):
    board = bd.board_files()
    made = {}

    def new_pages():
        if not made:
            made.update(bd.clean_pages(binary, board))
        return made

    def one_run(setup, wrapper=None, hand_over=False):
        work = bd.make_work("acl")
        root = os.path.join(work, "root")
        bd.write_tree(root, board)
        want = {k: v for k, v in bd.read_tree(root).items()}
        want.update({"board/NEWS/" + n: d for n, d in new_pages().items()})
        if hand_over:
            bd.hand_over(work)
        news = os.path.join(root, "board/NEWS")
        setup(news)
        res = ps.run(binary, os.path.join(root, "board"), ["/C=1"], wrapper=wrapper)
        return res, news, root, work, want

    def kept():
        if os.geteuid() != 0:
            raise Skip("needs root: the ACL names another user, the capability needs root")
        rules = acl((USER_OBJ, 6, NO_ID), (USER, 4, ps.NOBODY), (GROUP_OBJ, 0, NO_ID),
                    (MASK, 4, NO_ID), (OTHER, 0, NO_ID))
        attrs = {ACL_XATTR: rules, "user.DOSATTRIB": b"0x20", "user.sysop.note": b"kept",
                 "trusted.board": b"t"}

        def setup(news):
            path = os.path.join(news, "MAIN.NWS")
            os.chmod(path, 0o640)
            for name, value in attrs.items():
                if not try_setxattr(path, name, value):
                    raise Skip("no %s on this file system" % name)
            try_setxattr(path, "security.capability", CAPABILITY)

        res, news, root, work, want = one_run(setup)
        try:
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(ITEMS3))
            checks.tree(root, want)
            path = os.path.join(news, "MAIN.NWS")
            os.chmod(work, 0o755)  # for nobody to reach the page
            checks.equal("the attributes", attrs, xattrs(path))
            checks.equal("mode", "0640", "%04o" % stat.S_IMODE(os.lstat(path).st_mode))
            if not reads_as_nobody(path):
                checks.fail("nobody cannot read the page that its ACL lets nobody read")
            checks.no_temporaries(root)
            checks.done()
        finally:
            bd.remove_tree(work)

    tally.case("replacing", "a 0640 page with user:nobody:r, user and trusted attributes and a "
               "file capability: all kept but the capability; nobody still reads it", kept)

    def group_not_kept():
        if os.geteuid() != 0:
            raise Skip("needs root: a page must belong to a group its user is not in")
        wrapper, note = ps.as_plain_user()
        rules = acl((USER_OBJ, 6, NO_ID), (USER, 4, 1234), (GROUP_OBJ, 4, NO_ID),
                    (MASK, 4, NO_ID), (OTHER, 0, NO_ID))

        def setup(news):
            path = os.path.join(news, "MAIN.NWS")
            os.chown(path, ps.NOBODY, 0)
            os.chmod(path, 0o640)
            if not try_setxattr(path, ACL_XATTR, rules):
                raise Skip("no ACLs on this file system")

        res, news, root, work, want = one_run(setup, wrapper=wrapper, hand_over=True)
        try:
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(ITEMS3))
            checks.tree(root, want)
            path = os.path.join(news, "MAIN.NWS")
            st = os.lstat(path)
            checks.equal("owner and group", (ps.NOBODY, NOGROUP), (st.st_uid, st.st_gid))
            got = xattrs(path).get(ACL_XATTR)
            # The owning group's rights gone; the named user's and the mask as they were (a mode
            # set after the ACL would have cleared the mask).
            checks.equal("the ACL", [(USER_OBJ, 6, NO_ID), (USER, 4, 1234), (GROUP_OBJ, 0, NO_ID),
                                     (MASK, 4, NO_ID), (OTHER, 0, NO_ID)],
                         acl_entries(got) if got else None)
            checks.no_temporaries(root)
            checks.done()
        finally:
            bd.remove_tree(work)
        return note

    tally.case("replacing", "an ACL on a page of a group the plain user is not in: the owning "
               "group's entry cleared, the named user's and the mask kept", group_not_kept)


# --- a sticky news directory that is root's ------------------------------------------------------

def sticky_case(tally, binary):
    def body():
        if os.geteuid() != 0:
            raise Skip("needs root: the pages are root's, the run another user's")
        wrapper, note = ps.as_plain_user()
        with bd.case_tree("sticky") as (work, root):
            bd.write_tree(root, bd.board_files())
            bd.hand_over(work)
            news = os.path.join(root, "board/NEWS")
            for name in os.listdir(news):
                os.chown(os.path.join(news, name), 0, 0)
                os.chmod(os.path.join(news, name), 0o644)
            os.chown(news, 0, 0)
            os.chmod(news, 0o1777)
            before = bd.read_tree(root)
            res = ps.run(binary, os.path.join(root, "board"), ["/C=1"], wrapper=wrapper)
            checks = bd.Checks()
            checks.result(res, 255, bd.fails_at_create(1, 75))
            checks.tree(root, {**before, **bd.work_files(ITEMS3)}, unordered=("board/MATCH.$$$",))
            checks.no_temporaries(root)
            checks.done()
        return note

    tally.case("replacing", "root's pages in root's sticky news directory, run by another user: "
               "75 at 12500, before any item is read", body)


def shared_group_case(tally, binary):
    """An ordinary user (4242, a member of group 5000 only through its other groups) replaces
    another user's page in a news directory of that group: the new page is the user's own, but
    keeps the group and its rights, 4242:5000 0664, since the user may give a file its group."""
    def body():
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            raise Skip("needs root and setpriv: the run is another user's, with another group")
        with bd.case_tree("group") as (work, root):
            bd.write_tree(root, bd.board_files())
            os.chmod(work, 0o755)
            for dirpath, dirnames, filenames in os.walk(root):
                for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                    os.lchown(name, 4242, 5000)
            news = os.path.join(root, "board/NEWS")
            os.chown(news, 5001, 5000)
            os.chmod(news, 0o775)  # not set-group-ID: a new file gets the maker's own group
            page = os.path.join(news, "MAIN.NWS")
            os.chown(page, 5001, 5000)
            os.chmod(page, 0o664)
            res = ps.run(binary, os.path.join(root, "board"), ["/C=1"],
                         wrapper=["setpriv", "--reuid=4242", "--regid=4242", "--groups=5000"])
            checks = bd.Checks()
            checks.result(res, 0, bd.complete_console(ITEMS3))
            st = os.stat(page)
            checks.equal("owner, group and mode of MAIN.NWS", (4242, 5000, "0664"),
                         (st.st_uid, st.st_gid, "%04o" % stat.S_IMODE(st.st_mode)))
            checks.no_temporaries(root)
            checks.done()

    tally.case("replacing", "another user's page in a news directory of the run's group, by an "
               "ordinary user: the user's, the group and its rights kept", body)


def cases(tally, binary):
    without_exchange_cases(tally, binary)
    backup_put_back_case(tally, binary)
    linked_backup_put_back_case(tally, binary)
    planted_cases(tally, binary)
    acl_cases(tally, binary)
    sticky_case(tally, binary)
    shared_group_case(tally, binary)
