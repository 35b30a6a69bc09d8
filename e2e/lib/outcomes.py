"""How a fault-test case ends and the tally of cases: a case body returns (passed, with an
optional note), raises Failure with what it found wrong, or raises Skip when it cannot run here.
Also how bytes are shown in a message. This module uses no other module of the fault tests.
"""

import sys
import traceback


class Failure(Exception):
    """What a case found wrong, one message each."""

    def __init__(self, messages):
        super().__init__("; ".join(messages))
        self.messages = messages


class Skip(Exception):
    """A case that cannot run here, with the reason."""


def show(data, limit=160):
    text = repr(data[:limit])
    return text + ("... (%d bytes)" % len(data) if len(data) > limit else "")


def where_differs(want, got):
    n = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
    start_at = max(0, n - 40)
    return ("first difference at byte %d of %d/%d\n      expected: %s\n      actual:   %s" %
            (n, len(want), len(got), show(want[start_at:n + 60], 200),
             show(got[start_at:n + 60], 200)))


class Tally:
    """Runs the cases one by one, prints PASS, FAIL or SKIP for each and counts them."""

    def __init__(self):
        self.passed = self.failed = self.skipped = 0

    def case(self, group, name, body):
        label = "%s: %s" % (group, name)
        try:
            note = body()
        except Skip as skip:
            self.skipped += 1
            print("SKIP %s (%s)" % (label, skip), flush=True)
            return
        except Failure as failure:
            self.failed += 1
            print("FAIL %s" % label)
            for message in failure.messages:
                print("  " + message.replace("\n", "\n  "))
            sys.stdout.flush()
            return
        except Exception:  # a fault in the test itself counts as a failure
            self.failed += 1
            print("FAIL %s\n  %s" % (label, traceback.format_exc().replace("\n", "\n  ")),
                  flush=True)
            return
        self.passed += 1
        print("PASS %s%s" % (label, " (%s)" % note if note else ""), flush=True)

    def summary(self):
        line = "%d passed, %d failed" % (self.passed, self.failed)
        if self.skipped:
            line += ", %d skipped" % self.skipped
        return line
