"""Bad input: random bytes as BULTEX.CFG, as a conference line, as item files, as HEADR.RIP and as
the option text, with a fixed seed.

Every run must end with exit status 0 or 255, never by a signal, with nothing on standard error;
its console must start with the banner and end in one of the program's closing or refusal lines
(status 0) or in a well-formed failure report (status 255); no temporary may be left, the earlier
pages must be untouched unless the run completed, and a complete run leaves no work file. Where
the inputs allow it the outcome is also compared byte for byte with a fault-free run: item files
without NUL bytes give the console, the exit status and the pages of a run over the same lines
written plainly; a lead-in file gives the R page of a run over an empty one, the lead-in in front.
"""

import os
import random
import re

import boards as bd
import processes as ps
from boards import Item, CRLF
from outcomes import Failure, show

SEED = 1995
RUNS = {"cfg bytes": 40, "cfg line": 40, "item bytes": 40, "item text": 40, "lead-in file": 20,
        "option": 40}

# Refusals and complaints that end a run with status 0, as the last console line.
REFUSALS = [re.compile(p) for p in (
    rb"Usage: BULTEX\.EXE /C=<conference code>",
    rb"SORRY, BULTEX\.CFG DOES NOT EXIST",
    rb"Sorry, [0-9]{3} not defined in BULTEX\.CFG!!",
    rb"BULTEX\.CFG has the Wrong Format!  Check conference: [0-9]{3}",
    rb"NO FILES FOUND FOR THE SPECIFIED CONFERENCE",
    rb".* ignored!  Use: MSG#####\.### for news items!",
)]


def noisy(rng, n, alphabet=b""):
    """n bytes: half from the alphabet given, the rest any byte, with line ends and Ctrl-Z mixed
    in often enough to matter."""
    special = alphabet + b"\r\n\r\n,,;^\x1a\x00 \t0123"
    return bytes(rng.choice(special) if rng.random() < 0.5 else rng.randrange(256)
                 for _ in range(n))


def ends_well(res, checks):
    """The checks every run must pass; returns "complete", "refused" or "failed"."""
    if res.status < 0:
        checks.fail("ended by signal %d" % -res.status)
        return "broken"
    if res.stderr:
        checks.fail("standard error: %s" % show(res.stderr, 400))
    if not res.console.startswith(bd.BANNER):
        checks.fail("the console does not start with the banner: %s" % show(res.console))
    if res.status == 255:
        if bd.parse_report(res.console) is None:
            checks.fail("status 255 without a failure report at the end: ...%s" %
                        show(res.console[-160:]))
        return "failed"
    if res.status != 0:
        checks.fail("exit status %d" % res.status)
        return "broken"
    if res.console.endswith(bd.CLOSING):
        return "complete"
    if not res.console.endswith(CRLF):
        checks.fail("the console ends in the middle of a line: ...%s" % show(res.console[-120:]))
        return "broken"
    last = res.console[:-2].rsplit(CRLF, 1)[-1]
    if not any(p.fullmatch(last) for p in REFUSALS):
        checks.fail("status 0 with an unknown last line: %s" % show(last))
    return "refused"


def after(root, res, ended, checks, earlier):
    """The tree rules: no temporary; earlier pages untouched unless complete; a complete run
    leaves no work file."""
    checks.no_temporaries(root)
    board = os.path.join(root, "board")
    if ended == "complete":
        for name in ("MATCH.$$$", "MATCH.@@@"):
            if os.path.exists(os.path.join(board, name)):
                checks.fail("%s left after a complete run" % name)
        return
    got = {k: v for k, v in bd.read_tree(os.path.join(board, "NEWS")).items()}
    for name, data in earlier.items():
        if got.get(name) != data:
            checks.fail("the earlier %s changed although the run did not complete" % name)


# --- the same item files written plainly ---------------------------------------------------------

def line_rules(data):
    """The lines a file holds: up to the first Ctrl-Z; CR or CR LF ends a line; an LF that ends
    nothing stays in the line, and so does a CR right after such an LF; no phantom line after a
    last line end. (Only for data without NUL bytes.)"""
    data = data.split(b"\x1a", 1)[0]
    out, cur, i, after_lf = [], bytearray(), 0, False
    while i < len(data):
        c = data[i]
        i += 1
        if c == 13 and not after_lf:
            out.append(bytes(cur))
            cur = bytearray()
            if i < len(data) and data[i] == 10:
                i += 1
            continue
        cur.append(c)
        after_lf = c == 10
    if cur:
        out.append(bytes(cur))
    return out


def written_plainly(data):
    """The lines of data, each ended by CR LF, with no Ctrl-Z. A line that ends in an LF can only be
    the last, unended one (a CR after the LF would stay in it), so it stays unended."""
    lns = line_rules(data)
    ended = [ln + CRLF for ln in lns[:-1]]
    if lns:
        ended.append(lns[-1] if lns[-1].endswith(b"\n") else lns[-1] + CRLF)
    return b"".join(ended)


# --- the battery ---------------------------------------------------------------------------------

ENV = {"BULTEX_DRIVE_C": "$ROOT"}  # rooted paths stay in the case's root


def cases(tally, binary):
    rng = random.Random(SEED)
    earlier = bd.earlier_pages()
    base_config = bd.cfg(bd.cfg_line(), bd.cfg_line(code=b"002", name=b"SYSOP"))

    def one(files, args, extra_check=None):
        with bd.case_tree("battery") as (_, root):
            os.makedirs(os.path.join(root, "board"))
            bd.write_tree(root, files)
            env = {k: v.replace("$ROOT", root) for k, v in ENV.items()}
            res = ps.run(binary, os.path.join(root, "board"), args, env, timeout=60)
            checks = bd.Checks()
            ended = ends_well(res, checks)
            after(root, res, ended, checks, earlier)
            if extra_check:
                extra_check(root, res, ended, checks)
            return ended, checks.problems

    def battery(kind, make):
        def body():
            problems, ends = [], {}
            for n in range(RUNS[kind]):
                files, args, extra = make(n)
                ended, found = one(files, args, extra)
                ends[ended] = ends.get(ended, 0) + 1
                problems += ["%s #%d: %s" % (kind, n, p) for p in found]
            if problems:
                raise Failure(problems[:20])
            return ", ".join("%d %s" % (v, k) for k, v in sorted(ends.items()))
        tally.case("battery", "random %s (%d runs)" % (kind, RUNS[kind]), body)

    def cfg_bytes(n):
        data = noisy(rng, rng.randrange(0, 400), b"001,002,MAIN,NEWS,")
        if n % 2:
            data = b"001," + data
        return bd.board_files(config=data), ["/C=1"], None

    def cfg_line(n):
        def pick(*choices):
            return rng.choice(choices)

        def word(size, alphabet):
            return bytes(rng.choice(alphabet) for _ in range(rng.randrange(size + 1)))

        name = pick(b"MAIN", b"", b" MAIN ", word(8, b"ABCDEFGHIJ. "), noisy(rng, 4))
        path = pick(b"NEWS", b"", b"\\", b"C:\\NEWS\\", b"NEWS/SUB", word(12, b"NEWS\\/.: "),
                    noisy(rng, 6))
        lead = pick(b"^", b"", b"@", b" ^ ", bytes([rng.randrange(256)]), noisy(rng, 2))
        styles = [pick(b"C%d" % k, b"", noisy(rng, rng.randrange(8))) for k in range(1, 8)]
        width = pick(b"20", b"", b"31", b"31.5", b"32", b"-5", b"1E999", b"&HFFFF", b"1 2",
                     noisy(rng, 5))
        fields = [b"001", name, path, lead, *styles, width]
        fields += [b""] * rng.randrange(3) + ([noisy(rng, 3)] if rng.random() < 0.1 else [])
        line = b",".join(fields)
        line = line.replace(b"\r", b"").replace(b"\n", b"").split(b"\x1a")[0]
        files = bd.board_files(config=bd.cfg(line), extra={"board/NEWS/SUB": None})
        return files, ["/C=1"], None

    def item_bytes(n):
        numbers = rng.sample(range(1, 40), rng.randrange(1, 4))
        items = {"board/MSG%05d.001" % k: noisy(rng, rng.randrange(0, 1500)) for k in numbers}
        for name in items:  # half the files without a Ctrl-Z, so that more of them are read far
            if rng.random() < 0.5:
                items[name] = items[name].replace(b"\x1a", b"")
        return bd.board_files([], config=base_config, extra=items), ["/C=1"], None

    def item_text(n):
        numbers = rng.sample(range(1, 40), rng.randrange(1, 4))
        datas = []
        for _ in numbers:
            data = noisy(rng, rng.randrange(0, 1500)).replace(b"\x00", b"")
            if rng.random() < 0.5:
                data = data.replace(b"\x1a", b"")
            if rng.random() < 0.15:  # a line at the longest, or one byte over
                data = data.replace(b"\x1a", b"") + CRLF + b"L" * rng.choice((32766, 32767))
            datas.append(data)
        names = ["board/MSG%05d.001" % k for k in numbers]
        files = bd.board_files([], config=base_config, extra=dict(zip(names, datas)))
        plain = bd.board_files([], config=base_config, extra={
            name: written_plainly(data) for name, data in zip(names, datas)})

        def exact(root, res, ended, checks):
            # The run over the plain files may end in a failure report too: whatever it does,
            # the run over the noisy ones must do the same.
            want = bd.fresh_run(binary, plain, ["/C=1"], env=ENV, timeout=60)
            checks.equal("exit status (as over the lines written plainly)", want.result.status,
                         res.status)
            checks.equal("console", want.console, res.console)
            if want.result.status == 0:
                got = bd.read_tree(os.path.join(root, "board", "NEWS"))
                for name, data in want.pages().items():
                    checks.equal(name, data, got.get(name))
        return files, ["/C=1"], exact

    lead_in_items = [Item(1), Item(2)]
    r_page_after = {}  # the R page over an empty lead-in file, made once

    def lead_in(n):
        headr = noisy(rng, rng.randrange(0, 3000))
        files = bd.board_files(lead_in_items, config=base_config, headr=headr)

        def exact(root, res, ended, checks):
            checks.equal("console", bd.complete_console(lead_in_items, rip="made"), res.console)
            if not r_page_after:
                r_page_after["MAINR.NWS"] = bd.clean_pages(binary, bd.board_files(
                    lead_in_items, config=base_config, headr=b""), env=ENV)["MAINR.NWS"]
            got = bd.read_tree(os.path.join(root, "board", "NEWS"))
            # The lead-in file up to its first Ctrl-Z, then what follows an empty one.
            checks.equal("MAINR.NWS", headr.split(b"\x1a", 1)[0] + r_page_after["MAINR.NWS"],
                         got.get("MAINR.NWS"))
        return files, ["/C=1"], exact

    def option(n):
        pieces = [noisy(rng, rng.randrange(0, 12), b"/C=c&HhOoEeDd.+-12 ").replace(b"\x00", b"")
                  for _ in range(rng.randrange(1, 4))]
        if n % 3 == 0:
            pieces[0] = b"/C=" + pieces[0]
        return bd.board_files(config=base_config), [os.fsdecode(p) for p in pieces], None

    battery("cfg bytes", cfg_bytes)
    battery("cfg line", cfg_line)
    battery("item bytes", item_bytes)
    battery("item text", item_text)
    battery("lead-in file", lead_in)
    battery("option", option)
