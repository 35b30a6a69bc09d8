"""Signals while a failed run waits for a key on a terminal, and searches starved of handles.

A run that failed with its keyboard and screen on a terminal puts the terminal in raw mode and
waits for one key (the terminal group's pseudo-terminals). Every stop signal (SIGQUIT, SIGALRM,
SIGXCPU, SIGUSR1, SIGUSR2, SIGPWR, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT and SIGRTMIN to SIGRTMAX;
SIGTERM and SIGHUP are the terminal group's) must end it by that signal with the terminal's modes
as they were; SIGPIPE and SIGXFSZ are ignored there, and a key then ends the run as usual.

Under every limit on open files, from one free handle up to a complete run, a search the system
could not carry out is condition 67 at the search's line; it is never taken for a missing
BULTEX.CFG, a conference without items or a missing HEADR.RIP.
"""

import os
import signal
import time

import boards as bd
import processes as ps
import terminal as t
from outcomes import Failure, Skip, show, where_differs


def stop_signals():
    """The stop signals beyond SIGTERM and SIGHUP (the terminal group's), the real-time ones at
    both ends and in between."""
    names = ("SIGQUIT", "SIGALRM", "SIGXCPU", "SIGUSR1", "SIGUSR2", "SIGPWR", "SIGVTALRM",
             "SIGPROF", "SIGIO", "SIGSTKFLT")
    fixed = [getattr(signal, n) for n in names if hasattr(signal, n)]
    return fixed + [signal.SIGRTMIN, signal.SIGRTMIN + 1,
                    (signal.SIGRTMIN + signal.SIGRTMAX) // 2, signal.SIGRTMAX]


def signal_name(number):
    if number == signal.SIGRTMAX:
        return "SIGRTMAX"
    if signal.SIGRTMIN <= number < signal.SIGRTMAX:
        return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)
    return signal.Signals(number).name


def cases(tally, binary):
    key_wait_cases(tally, binary)
    handle_limit_cases(tally, binary)


def key_wait_cases(tally, binary):
    for number in stop_signals():
        name = signal_name(number)

        def stopped(root, board, number=number):
            before = bd.read_tree(root)
            tty = t.Terminal()
            try:
                proc, shown = t.at_prompt(binary, board, tty)
                os.kill(proc.pid, number)
                res = ps.finish(proc, timeout=t.WAIT_BOUND)
                console = shown + tty.read()
                checks = bd.Checks()
                checks.ended_by_signal(res, number)
                checks.equal("console", t.FAILED + t.PROMPT, console)
                t.same_modes(checks, tty)
                checks.tree(root, before)
                checks.done()
            finally:
                tty.close()

        tally.case("keysignals", "%s at the key wait on a terminal: ended by it, the terminal's "
                   "modes restored" % name, lambda stopped=stopped: t.on_board(binary, stopped))

    for number in (signal.SIGPIPE, signal.SIGXFSZ):
        name = signal.Signals(number).name

        def ignored(root, board, number=number, name=name):
            tty = t.Terminal()
            try:
                proc, shown = t.at_prompt(binary, board, tty)
                os.kill(proc.pid, number)
                time.sleep(0.3)
                checks = bd.Checks()
                if not ps.alive(proc.pid):
                    checks.fail("the run ended on %s" % name)
                tty.type(b"k")
                res = ps.finish(proc, timeout=t.WAIT_BOUND)
                res.console = shown + tty.read()
                checks.result(res, 255, t.FAILED + t.PROMPT + b"\r\n")
                t.same_modes(checks, tty)
                checks.done()
            finally:
                tty.close()

        tally.case("keysignals", "%s at the key wait is ignored; a key then ends the run" % name,
                   lambda ignored=ignored: t.on_board(binary, ignored))


# --- searches starved of handles -----------------------------------------------------------------

REFUSED_AS_MISSING = (b"SORRY, BULTEX.CFG DOES NOT EXIST", b"NO FILES FOUND",
                      b"HEADR.RIP not found")


def handle_limit_cases(tally, binary):
    def one_free_handle():
        if ps.sanitized(binary):
            raise Skip("a sanitizer build: its runtime needs file handles of its own")
        with bd.case_tree("nofile") as (_, root):
            bd.write_tree(root, bd.board_files(headr=bd.HEADR))
            before = bd.read_tree(root)
            got = ps.run(binary, os.path.join(root, "board"), ["/C=1"],
                        limits={"RLIMIT_NOFILE": 4})
            checks = bd.Checks()
            checks.result(got, 255, bd.BANNER + bd.report(67, 10200))
            checks.tree(root, before)
            checks.no_temporaries(root)
            checks.done()

    tally.case("keysignals", "one free file handle: 67 at 10200, not a missing BULTEX.CFG",
               one_free_handle)

    def every_limit():
        if ps.sanitized(binary):
            raise Skip("a sanitizer build: its runtime needs file handles of its own")
        seen = []
        complete = bd.complete_console(bd.ITEMS3, rip="made")
        for limit in range(4, 40):
            with bd.case_tree("nofile") as (_, root):
                bd.write_tree(root, bd.board_files(headr=bd.HEADR))
                res = ps.run(binary, os.path.join(root, "board"), ["/C=1"],
                            limits={"RLIMIT_NOFILE": limit})
                left = bd.hidden_files(root)
            problems = ["limit %d: %s" % (limit, p) for p in
                        _judge(res, complete, left)]
            if problems:
                raise Failure(problems)
            if res.status == 0:
                return "failures at %s below %d handles, then complete" % (
                    ", ".join(str(label) for label in sorted(set(seen))), limit)
            seen.append(bd.parse_report(res.console)[1])
        raise Failure(["no limit below 40 handles lets the run complete"])

    tally.case("keysignals", "every handle limit up to a complete run: 67 at some line or "
               "complete, never a missing file", every_limit)


def _judge(res, complete, left):
    problems = []
    if res.stderr:
        problems.append("standard error: %s" % show(res.stderr))
    if left:
        problems.append("temporaries left: %s" % ", ".join(left))
    for text in REFUSED_AS_MISSING:
        if text in res.console:
            problems.append("the console says %r" % text)
    if res.status == 0:
        if res.console != complete:
            problems.append("a complete run's console differs: %s" %
                            where_differs(complete, res.console))
        return problems
    if res.status != 255:
        problems.append("exit status %d" % res.status)
        return problems
    report = bd.parse_report(res.console)
    if report is None or report[0] != "Too many files":
        problems.append("not Too many files: ...%s" % show(res.console[-160:]))
    return problems
