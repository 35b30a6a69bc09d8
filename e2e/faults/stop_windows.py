"""A stop signal sent at the very moment a wait begins: it must end that wait, not be noted and
then slept through.

A run that finds another run's lock prints the waiting line, flushes it, and waits; a failed run
on a terminal writes its prompt and waits for a key. Here every write of the run is held up for
0.1 s as it returns (strace's delay injection), and SIGTERM is sent as soon as the waiting line or
the prompt arrives: its handler then runs after the write, before the wait has begun. The run must
end by SIGTERM while the other run still holds its lock (or while no key is typed), again and
again: the wait for a lock, the publication's lock and the key.
"""

import os
import select
import signal
import time

import boards as bd
import processes as ps
import terminal as t
from outcomes import Failure, Skip, show

ROUNDS = 6
DELAY_US = 100000  # each write of the run returns this much later (less than the 0.2 s between
# two flushes of a console that is not a terminal, so that they come no more often)
WAIT_BOUND = 10  # seconds the run may take to end after the signal


def delayed_writes():
    """The strace prefix that holds up the return of every write; Skip where it cannot."""
    reason = ps.strace_usable()
    if reason:
        raise Skip(reason)
    return ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=write",
            "-e", "inject=write:delay_exit=%d" % DELAY_US]


def traced_program(tracer, binary, give_up=30.0):
    """The pid of the program strace started: its child that runs binary (strace may first start
    children of its own, to try what the kernel can)."""
    deadline = time.monotonic() + give_up
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (tracer, tracer), encoding="ascii") as f:
                children = [int(pid) for pid in f.read().split()]
        except OSError:
            children = []
        for pid in children:
            try:
                if os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(binary):
                    return pid
            except OSError:
                pass
        time.sleep(0.001)
    raise Failure(["strace started no program"])


def read_until(fd, until, give_up=30.0):
    """What arrives on fd up to and with until; None when it does not come within give_up s."""
    shown = b""
    deadline = time.monotonic() + give_up
    while until not in shown:
        wait = deadline - time.monotonic()
        if wait <= 0 or not select.select([fd], [], [], wait)[0]:
            return None
        data = os.read(fd, 65536)
        if not data:
            return None
        shown += data
    return shown


def ends_within(pid, seconds):
    deadline = time.monotonic() + seconds
    while ps.alive(pid) and time.monotonic() < deadline:
        time.sleep(0.005)
    return not ps.alive(pid)


def cases(tally, binary):
    lock_cases(tally, binary)
    key_case(tally, binary)


def lock_cases(tally, binary):
    def held(lock_of, until, left):
        def case():
            wrapper = delayed_writes()
            with bd.case_tree("stopwindows", end_leftovers=True) as (work, _):
                board = bd.Board(work, binary, bd.ITEMS3)
                problems = []
                for n in range(ROUNDS):
                    root = board.copy()
                    before = bd.read_tree(root)
                    lock = lock_of(root)
                    lock_fd = bd.hold_lock_file(lock)  # another run's
                    reader, writer = os.pipe()
                    try:
                        proc = ps.start(binary, os.path.join(root, "board"), wrapper=wrapper,
                                        stdout=writer)
                        os.close(writer)
                        writer = None
                        program = traced_program(proc.pid, binary)
                        shown = read_until(reader, until)
                        if shown is not None:
                            os.kill(program, signal.SIGTERM)
                        ended = shown is not None and ends_within(program, WAIT_BOUND)
                    finally:
                        bd.let_go_lock_file(lock_fd, lock)  # lets a run that waits on go on
                        if writer is not None:
                            os.close(writer)
                    res = ps.finish(proc)
                    os.close(reader)
                    checks = bd.Checks()
                    if shown is None:
                        checks.fail("the run never said it waits: %s" % ps.how_it_ended(res))
                    elif not ended:
                        checks.fail("the run was still waiting %d s after SIGTERM, which came "
                                    "as its wait began" % WAIT_BOUND)
                    checks.ended_by_signal(res, signal.SIGTERM)
                    # A run stopped after its search leaves its work files, the pages as they were.
                    checks.tree(root, {**before, **left}, {"board/MATCH.$$$"})
                    checks.no_temporaries(root)
                    problems += ["round %d: %s" % (n, p) for p in checks.problems]
                    bd.remove_tree(root)
                if problems:
                    raise Failure(problems[:10])
                return "%d rounds" % ROUNDS
        return case

    tally.case("stopwindows", "SIGTERM as the wait for another run's lock begins ends the run by "
               "it, while the other still holds the lock",
               held(lambda root: os.path.join(root, "board", bd.RUN_LOCK), bd.WAITING, {}))
    # The publication's lock is waited for after the last item: the waiting line follows it.
    tally.case("stopwindows", "SIGTERM as the wait for another run's publication begins ends the "
               "run by it, the earlier pages as they were",
               held(lambda root: os.path.join(root, "board", "NEWS", bd.PUBLISH_LOCK),
                    bd.processing(bd.ITEMS3) + bd.WAITING, bd.work_files(bd.ITEMS3)))


def key_case(tally, binary):
    def at_key_wait(root, board):
        wrapper = delayed_writes()
        problems = []
        before = bd.read_tree(root)
        for n in range(ROUNDS):
            tty = t.Terminal()
            try:
                proc = ps.start(binary, board, ["/C=9E9"], stdin=tty.side, stdout=tty.side,
                                terminal=0, wrapper=wrapper)
                program = traced_program(proc.pid, binary)
                shown = tty.read(until=t.PROMPT)
                if shown is not None:
                    os.kill(program, signal.SIGTERM)
                ended = shown is not None and ends_within(program, WAIT_BOUND)
                if not ended:
                    tty.type(b"k")  # lets a run that waits for a key go on
                res = ps.finish(proc, timeout=WAIT_BOUND)
                checks = bd.Checks()
                if shown is None:
                    checks.fail("the run never came to the prompt: %s, console %s" %
                                (ps.how_it_ended(res), show(tty.shown, 600)))
                elif not ended:
                    checks.fail("the run was still waiting for a key %d s after SIGTERM, which "
                                "came as its wait began" % WAIT_BOUND)
                checks.ended_by_signal(res, signal.SIGTERM)
                t.same_modes(checks, tty)
                problems += ["round %d: %s" % (n, p) for p in checks.problems]
            finally:
                tty.close()
        checks = bd.Checks()
        checks.tree(root, before)
        problems += checks.problems
        if problems:
            raise Failure(problems[:10])
        return "%d rounds" % ROUNDS

    tally.case("stopwindows", "SIGTERM as the key wait on a terminal begins ends the run by it, "
               "the terminal's modes restored", lambda: t.on_board(binary, at_key_wait))
