"""The key wait after a failure, on pseudo-terminals.

Only where both standard input and standard output are a terminal does a failed run write
"Hit any key to return to system", throw away the keys typed ahead and wait for one key; with only
one of them a terminal (`bultex /C=1 > log` typed at a terminal, or input from /dev/null) it ends
at once. A stop signal at the prompt ends the run by that signal, the terminal's modes as they
were before the run. A SIGHUP that the caller ignores (as nohup does) stays ignored: a terminal
that hangs up while the run waits does not end it.

The terminal is the program's controlling terminal, in a session of its own, with no output
processing and no echo, so that its bytes are the console's; it reads lines (canonical mode) and
makes signals of keys until the program sets its own modes for the wait.
"""

import os
import select
import signal
import termios
import time

import boards as bd
import processes as ps
from outcomes import Failure, show

PROMPT = b"\r\nHit any key to return to system"
FAILED = bd.BANNER + bd.report(6, 10000)  # /C=9E9: Overflow in the command-line stage
WAIT_BOUND = 10  # seconds a run that must not wait for a key may take


class Terminal:
    """A pseudo-terminal: the master side this harness reads and types on, the side the program
    gets, and the modes that side had before the run."""

    def __init__(self):
        self.master, self.side = os.openpty()
        modes = termios.tcgetattr(self.side)
        modes[1] &= ~termios.OPOST
        modes[3] &= ~(termios.ECHO | termios.ECHONL)
        termios.tcsetattr(self.side, termios.TCSANOW, modes)
        self.modes = termios.tcgetattr(self.side)
        self.shown = b""

    def type(self, keys):
        os.write(self.master, keys)

    def read(self, until=None, give_up=30.0):
        """What the program wrote since the last read: up to the end of until when given (None if
        it does not come within give_up seconds), else whatever is there now."""
        deadline = time.monotonic() + give_up
        while until is None or not self.shown.endswith(until):
            wait = 0 if until is None else max(0.0, deadline - time.monotonic())
            if not select.select([self.master], [], [], wait)[0]:
                if until is None:
                    break
                return None
            try:
                self.shown += os.read(self.master, 65536)
            except OSError:  # hung up
                break
        out, self.shown = self.shown, b""
        return out

    def in_raw_mode(self, give_up=30.0):
        """True once the program has put its side out of canonical mode (it waits for a key)."""
        deadline = time.monotonic() + give_up
        while time.monotonic() < deadline:
            if not termios.tcgetattr(self.side)[3] & termios.ICANON:
                return True
            time.sleep(0.005)
        return False

    def hang_up(self):
        """Closes the master side: the program's terminal hangs up."""
        os.close(self.master)
        self.master = None

    def close(self):
        for fd in (self.master, self.side):
            if fd is not None:
                os.close(fd)


def shown_modes(modes):
    iflag, oflag, cflag, lflag, _, _, cc = modes
    vmin, vtime = (ord(c) if isinstance(c, bytes) else c for c in (cc[termios.VMIN],
                                                                   cc[termios.VTIME]))
    return "iflag %#o, oflag %#o, cflag %#o, lflag %#o, VMIN %d, VTIME %d" % (
        iflag, oflag, cflag, lflag, vmin, vtime)


def same_modes(checks, tty):
    checks.equal("the terminal's modes after the run", shown_modes(tty.modes),
                 shown_modes(termios.tcgetattr(tty.side)))


def on_board(binary, body):
    """body(root, board directory) on a fresh copy of the small board; returns its note."""
    with bd.case_tree("terminal", end_leftovers=True) as (_, root):
        bd.write_tree(root, bd.board_files())
        return body(root, os.path.join(root, "board"))


def at_prompt(binary, board, tty):
    """A failed run on the terminal, waiting for a key at its prompt; Failure if it never gets
    there."""
    proc = ps.start(binary, board, ["/C=9E9"], stdin=tty.side, stdout=tty.side, terminal=0)
    shown = tty.read(until=PROMPT)
    if shown is None or not tty.in_raw_mode():
        res = ps.finish(proc, timeout=5)
        raise Failure(["the run never waited at the prompt: %s, console %s" %
                       (ps.how_it_ended(res), show(tty.shown + (shown or b""), 600))])
    return proc, shown


def cases(tally, binary):
    def one_side(stdin_is_terminal):
        def case(root, board):
            before = bd.read_tree(root)
            tty = Terminal()
            try:
                if stdin_is_terminal:
                    proc = ps.start(binary, board, ["/C=9E9"], stdin=tty.side, terminal=0)
                else:
                    proc = ps.start(binary, board, ["/C=9E9"], stdout=tty.side, terminal=1)
                res = ps.finish(proc, timeout=WAIT_BOUND)
                if not stdin_is_terminal:
                    res.console = tty.read()
                checks = bd.Checks()
                checks.result(res, 255, FAILED)
                same_modes(checks, tty)
                checks.tree(root, before)
                checks.done()
            finally:
                tty.close()
        return lambda: on_board(binary, case)

    tally.case("terminal", "a failure with only standard output a terminal: the report, no "
               "prompt, no wait", one_side(False))
    tally.case("terminal", "a failure with only standard input a terminal: the report, no "
               "prompt, no wait", one_side(True))

    def both(root, board):
        before = bd.read_tree(root)
        tty = Terminal()
        try:
            tty.type(b"x")  # typed ahead: thrown away, it does not end the wait
            proc, shown = at_prompt(binary, board, tty)
            time.sleep(0.3)
            checks = bd.Checks()
            if not ps.alive(proc.pid):
                checks.fail("the run did not wait for a key: the key typed ahead ended the wait")
            tty.type(b"k")
            res = ps.finish(proc, timeout=WAIT_BOUND)
            res.console = shown + tty.read()
            checks.result(res, 255, FAILED + PROMPT + b"\r\n")
            same_modes(checks, tty)
            checks.tree(root, before)
            checks.done()
        finally:
            tty.close()

    tally.case("terminal", "a failure with both a terminal: the report, the prompt, keys typed "
               "ahead thrown away, one key ends the wait", lambda: on_board(binary, both))

    for number in (signal.SIGTERM, signal.SIGHUP):
        name = signal.Signals(number).name

        def stopped(root, board, number=number):
            before = bd.read_tree(root)
            tty = Terminal()
            try:
                proc, shown = at_prompt(binary, board, tty)
                os.kill(proc.pid, number)
                res = ps.finish(proc, timeout=WAIT_BOUND)
                console = shown + tty.read()
                checks = bd.Checks()
                checks.ended_by_signal(res, number)
                checks.equal("console", FAILED + PROMPT, console)
                same_modes(checks, tty)
                checks.tree(root, before)
                checks.done()
            finally:
                tty.close()

        tally.case("terminal", "%s at the prompt: ended by %s, the terminal's modes restored" %
                   (name, name), lambda stopped=stopped: on_board(binary, stopped))

    def hung_up(root, board):
        new = bd.clean_pages(binary, bd.board_files())
        before = bd.read_tree(root)
        tty = Terminal()
        lock = os.path.join(board, bd.RUN_LOCK)
        lock_fd = bd.hold_lock_file(lock)  # another run's
        try:
            proc = ps.start(binary, board, stdin=tty.side, stdout=tty.side, terminal=0,
                            ignored=(signal.SIGHUP,))
            shown = tty.read(until=bd.WAITING)
            deadline = time.monotonic() + 30
            while not ps.waits_for_lock(proc.pid) and ps.alive(proc.pid) and \
                    time.monotonic() < deadline:
                time.sleep(0.005)
            queued = ps.waits_for_lock(proc.pid)
            tty.hang_up()
        finally:
            bd.let_go_lock_file(lock_fd, lock)  # lets the run go on
        try:
            res = ps.finish(proc)
            checks = bd.Checks()
            checks.equal("console up to the hang-up", bd.BANNER + bd.WAITING, shown)
            if not queued:
                checks.fail("the run was not waiting for the lock when the terminal hung up")
            checks.result(res, 0)
            want = {k: v for k, v in before.items() if not k.startswith("board/NEWS/")}
            want.update({"board/NEWS/" + n: d for n, d in new.items()})
            checks.tree(root, want)
            checks.no_temporaries(root)
            checks.done()
        finally:
            tty.close()

    tally.case("terminal", "SIGHUP ignored by the caller, as nohup does, and the terminal hung up "
               "while the run waits: it completes", lambda: on_board(binary, hung_up))
