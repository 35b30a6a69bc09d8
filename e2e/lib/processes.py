"""Starting the program and seeing how it ends: the one way a fault test starts it (every signal
at its default action unless the case ignores one, nothing blocked, core files allowed as far as
the hard limit lets them, limits, a umask, a controlling terminal, a seccomp filter that refuses
unnamed files), the one way it is waited for (wait4, for the raw status), stopping it, what the
kernel shows of it under /proc, running it as another user, and reading an strace log. The
program is started so whatever the shell or Python that started these tests inherited (a
background job ignores SIGINT and SIGQUIT; Python ignores SIGPIPE).

This module knows nothing of boards; it uses outcomes only.
"""

import base64
import ctypes
import errno
import fcntl
import os
import platform
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time

from outcomes import Skip


# --- the result of a run -------------------------------------------------------------------------

class Result:
    """How a run ended: its exit status (minus the signal number when a signal ended it), its
    console and its standard error; from finish also core_dumped and ended_at (time.monotonic()
    when its end was seen)."""

    def __init__(self, status, console, stderr, core_dumped=False, ended_at=None):
        self.status = status
        self.console = console
        self.stderr = stderr
        self.core_dumped = core_dumped
        self.ended_at = ended_at

    def to_json(self):
        return {"status": self.status, "console": base64.b64encode(self.console).decode(),
                "stderr": base64.b64encode(self.stderr).decode()}

    @staticmethod
    def from_json(d):
        return Result(d["status"], base64.b64decode(d["console"]), base64.b64decode(d["stderr"]))


_SANITIZED = {}


def sanitized(binary):
    """True for a build with AddressSanitizer or UndefinedBehaviorSanitizer linked in."""
    if binary not in _SANITIZED:
        with open(binary, "rb") as f:
            data = f.read()
        _SANITIZED[binary] = b"__asan_init" in data or b"__ubsan_handle" in data
    return _SANITIZED[binary]


def program_env(extra=None):
    """What the program sees: PATH, the sanitizers' settings if any, and the case's variables."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for key, value in os.environ.items():
        if key.endswith("SAN_OPTIONS"):
            env[key] = value
    env.update(extra or {})
    return env


# --- starting and ending the program -------------------------------------------------------------

CATCHABLE = [n for n in signal.valid_signals()
             if n not in (signal.SIGKILL, signal.SIGSTOP) and n < signal.SIGRTMIN]


def _unnamed_refusal():
    """A seccomp filter that fails every open of an unnamed file (O_TMPFILE) with EOPNOTSUPP, as a
    file system without them does (overlayfs before Linux 6.6), so that the program falls back to
    named temporaries; None where it cannot be built (it is written for x86-64)."""
    if platform.machine() != "x86_64":
        return None
    load, equal, has_bits, skip, answer = 0x20, 0x15, 0x45, 0x05, 0x06  # BPF opcodes
    allow, fail = 0x7FFF0000, 0x00050000 | errno.EOPNOTSUPP
    o_tmpfile = 0o20000000  # the bit that tells O_TMPFILE from O_DIRECTORY
    program = [
        (load, 0, 0, 4), (equal, 0, 8, 0xC000003E),  # x86-64, else allow
        (load, 0, 0, 0), (equal, 3, 0, 257), (equal, 0, 5, 2),  # openat or open, else allow
        (load, 0, 0, 24), (skip, 0, 0, 1),  # open: its flags are the second argument
        (load, 0, 0, 32),  # openat: the third
        (has_bits, 0, 1, o_tmpfile), (answer, 0, 0, fail), (answer, 0, 0, allow)]
    return b"".join(struct.pack("=HBBI", *step) for step in program), len(program)


def exchange_refusal(hard_links=True):
    """A seccomp filter that fails every renameat2 with RENAME_EXCHANGE with EINVAL, as NFS, CIFS
    and many FUSE file systems do, and without hard_links also every linkat that gives a file a
    second name (flags 0; an unnamed file named through /proc is not refused) with EPERM, as vfat
    and exfat do; None where it cannot be built (it is written for x86-64)."""
    if platform.machine() != "x86_64":
        return None
    load, equal, has_bits, answer = 0x20, 0x15, 0x45, 0x06  # BPF opcodes
    allow = 0x7FFF0000
    no_exchange, no_link = 0x00050000 | errno.EINVAL, 0x00050000 | errno.EPERM
    renameat2, linkat, rename_exchange = 316, 265, 2
    refused_link = 0xFFFFFFFF if hard_links else linkat  # no call has that number
    program = [
        (load, 0, 0, 4), (equal, 0, 9, 0xC000003E),  # x86-64, else allow
        (load, 0, 0, 0), (equal, 3, 0, renameat2), (equal, 0, 6, refused_link),
        (load, 0, 0, 48), (equal, 3, 4, 0),  # linkat: its flags, the fifth argument, 0
        (load, 0, 0, 48), (has_bits, 0, 2, rename_exchange),  # renameat2: its flags
        (answer, 0, 0, no_exchange), (answer, 0, 0, no_link), (answer, 0, 0, allow)]
    return b"".join(struct.pack("=HBBI", *step) for step in program), len(program)


class _Filter(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]


def _refuse_unnamed(filter_):
    raw, count = filter_
    libc = ctypes.CDLL(None, use_errno=True)
    code = ctypes.create_string_buffer(raw, len(raw))
    prog = _Filter(count, ctypes.addressof(code))
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    if libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0 or \
            libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(prog), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "seccomp filter refused")


def _child_setup(limits, umask, refusal, terminal=None, ignored=()):
    def setup():
        for number in CATCHABLE:
            signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        if terminal is not None:  # a session of its own, whose controlling terminal it is
            os.setsid()
            fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
        _, hard = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        if umask is not None:
            os.umask(umask)
        for what, value in (limits or {}).items():
            resource.setrlimit(getattr(resource, what), (value, value))
        if refusal:
            _refuse_unnamed(refusal)
    return setup


STARTED = []  # every process started and not yet reaped, so that no case leaves one behind


def start(binary, cwd, args=("/C=1",), env=None, limits=None, stdout=None, wrapper=None,
          umask=None, named_only=False, stdin=subprocess.DEVNULL, terminal=None, ignored=(),
          refusal=None):
    """Starts the program with standard input /dev/null unless stdin is given, every signal at
    its default action (the ignored ones ignored, as the caller left them) and unblocked; console
    and standard error to files unless stdout is given. named_only: every open of an unnamed file
    fails as on a file system without them (Skip where that cannot be arranged). terminal: the
    descriptor of a terminal in the program (0 or 1) that becomes its controlling terminal, in a
    session of its own. refusal: a seccomp filter of its own (exchange_refusal), in place of
    named_only's."""
    if named_only:
        refusal = _unnamed_refusal()
        if refusal is None:
            raise Skip("unnamed files are refused by a seccomp filter written for x86-64")
    console = tempfile.TemporaryFile() if stdout is None else None
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen([*(wrapper or []), binary, *args], cwd=cwd, env=program_env(env),
                            stdin=stdin, stdout=console or stdout, stderr=errors,
                            preexec_fn=_child_setup(limits, umask, refusal, terminal, ignored))
    proc.console_file, proc.error_file = console, errors
    STARTED.append(proc)
    return proc


def end_leftovers():
    """Kills what a case that went wrong left running (or stopped), and reaps it."""
    for proc in list(STARTED):
        if alive(proc.pid):
            os.kill(proc.pid, signal.SIGKILL)
        finish(proc)


def _drain(file):
    if file is None:
        return b""
    file.seek(0)
    data = file.read()
    file.close()
    return data


def finish(proc, timeout=120):
    """Waits for the process and reaps it here, with wait4 for the raw status (Popen's own wait,
    poll, send_signal and kill would reap it first: signals go by os.kill); kills it after
    timeout seconds. Returns its Result."""
    deadline = time.monotonic() + timeout
    note = b""
    while True:
        pid, status, _ = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            os.kill(proc.pid, signal.SIGKILL)
            _, status, _ = os.wait4(proc.pid, 0)
            note = b"\n[the run was killed after %d seconds]" % timeout
            break
        time.sleep(0.001)
    ended_at = time.monotonic()
    STARTED.remove(proc)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return Result(proc.returncode, _drain(proc.console_file), _drain(proc.error_file) + note,
                  os.WIFSIGNALED(status) and os.WCOREDUMP(status), ended_at)


def run(binary, cwd, args, env=None, limits=None, timeout=120, wrapper=None):
    """start, then finish."""
    return finish(start(binary, cwd, args, env, limits, wrapper=wrapper), timeout)


# --- the process as the kernel shows it ----------------------------------------------------------

def alive(pid):
    """Running or stopped, not ended (a process that ended and is not yet reaped is not alive)."""
    return process_state(pid) not in (None, "Z", "X")


def process_state(pid):
    """The state letter /proc shows for the process (R, S, T, Z, ...); None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def stop(pid):
    """SIGSTOP, then wait until the kernel shows it stopped; False if it ended first."""
    try:
        os.kill(pid, signal.SIGSTOP)
    except ProcessLookupError:
        return False
    while True:
        state = process_state(pid)
        if state in ("T", "t"):
            return True
        if state in (None, "Z", "X"):
            return False


def how_it_ended(res):
    if res.status < 0:
        try:
            name = signal.Signals(-res.status).name
        except ValueError:  # a real-time signal past SIGRTMIN has no name of its own
            name = "SIGRTMIN+%d" % (-res.status - signal.SIGRTMIN)
        return "ended by signal %d (%s)" % (-res.status, name)
    return "exit status %d" % res.status


# --- other users ---------------------------------------------------------------------------------

NOBODY = 65534


def as_plain_user():
    """(command prefix, note) that runs the program without privileges: as it is when the tests
    are not run as root, else as the user nobody."""
    if os.geteuid() != 0:
        return None, "as uid %d" % os.geteuid()
    return (["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"],
            "as the user nobody")


def as_superuser():
    """(command prefix, note) that runs the program as the superuser: none needed when the tests
    run as root, else a user namespace where this user is root, where that is permitted."""
    if os.geteuid() == 0:
        return None, "as root"
    if shutil.which("unshare") and subprocess.run(["unshare", "-r", "true"],
                                                  stderr=subprocess.DEVNULL).returncode == 0:
        return ["unshare", "-r"], "as root in a user namespace"
    return None, "not as root: no user namespace here"


# --- what the process waits for ------------------------------------------------------------------

def wait_for_break_handler(pid, give_up=30.0):
    """Waits until the process catches SIGINT (its handler is in place); False if it ended."""
    deadline = time.monotonic() + give_up
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/status" % pid, encoding="ascii") as f:
                for line in f:
                    if line.startswith("SigCgt:"):
                        if int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)):
                            return True
                        break
                    if line.startswith("State:") and line.split()[1] == "Z":
                        return False
        except OSError:
            return False
    return False


# The number of ppoll(2), which the run sleeps in between two tries at a lock another holds.
PPOLL = {"x86_64": 271, "aarch64": 73}.get(platform.machine())


def waits_for_lock(pid, give_up=0.25):
    """True when the process waits for a lock someone else holds: seen within give_up seconds
    in the sleep between two tries, a ppoll with no descriptors (the only one the program makes).
    """
    if PPOLL is None:
        raise Skip("no ppoll number known for %s" % platform.machine())
    deadline = time.monotonic() + give_up
    while True:
        try:
            with open("/proc/%d/syscall" % pid, encoding="ascii") as f:
                fields = f.read().split()
        except OSError:
            return False
        if len(fields) > 2 and fields[0] == str(PPOLL) and int(fields[2], 16) == 0:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)


# --- strace logs ---------------------------------------------------------------------------------

STRACE_LINE = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)")  # [pid] call(args) = result
DECORATED = re.compile(r"^(?:AT_FDCWD|\d+)<(.*)>$")


def strace_args(text):
    """The top-level arguments of a traced call, strings unquoted."""
    args, depth, cur, quoted, escaped = [], 0, "", False, False
    for c in text:
        if quoted:
            cur += c
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
            continue
        if c == '"':
            quoted = True
        elif c in "[{(<":
            depth += 1
        elif c in "]})>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(cur.strip())
            cur = ""
            continue
        cur += c
    args.append(cur.strip())
    return args


def unquote(arg):
    if arg.startswith('"'):
        return arg[1:arg.rindex('"')].encode().decode("unicode_escape")
    return None


def where_is(dirfd, path, cwd):
    """The host path a traced (dirfd, path) pair names."""
    if path.startswith("/"):
        return os.path.normpath(path)
    m = DECORATED.match(dirfd or "")
    base = m.group(1) if m else cwd
    return os.path.normpath(os.path.join(base, path))


def strace_usable():
    """None where strace can trace a run here, else the reason it cannot."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    probe = subprocess.run(["strace", "-f", "-o", os.devnull, "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    if probe.returncode != 0:
        return "strace cannot trace here: %s" % probe.stderr.decode(errors="replace").strip()
    return None
