"""The item count's limit: 32,767 accepted items make a complete run, and a 32,768th is Overflow
at 10100 with 32,767 names listed.
"""

import os

import processes as ps
from boards import (
    BANNER, Checks, CRLF, Item, board_files, case_tree, clean_pages, complete_console,
    earlier_pages, page_names, read_tree, record, report, write_tree)
from outcomes import Failure


# --- the item count's limit ----------------------------------------------------------------------

def bare_item(number):
    return Item(number, subject=b"S", body=[])


def head_lengths(binary):
    """{page name: the length of its head} for MAIN's pages over bare items. A page is a head that
    does not depend on the items, then each item, highest number first, as a page over that item
    alone holds it. Fault-free runs over item 1, over item 2 and over both give the head's length
    and show that the pages are built so."""
    one, two, both = (clean_pages(binary, board_files([bare_item(n) for n in numbers]))
                      for numbers in ((1,), (2,), (1, 2)))
    heads = {}
    for name in page_names():
        head = len(one[name]) + len(two[name]) - len(both[name])
        if head <= 0 or one[name][:head] != two[name][:head] or \
                both[name] != two[name] + one[name][head:]:
            raise Failure(["%s over items 1 and 2 is not one head, then item 2, then item 1" %
                           name])
        heads[name] = head
    return heads


def cases(tally, binary):
    """32,767 accepted items make a complete run; a 32,768th is Overflow at 10100."""
    with case_tree("limits") as (_, root):
        items = [bare_item(n) for n in range(1, 32768)]
        write_tree(root, board_files(items))
        board = os.path.join(root, "board")

        def full_count():
            res = ps.run(binary, board, ["/C=1"], timeout=300)
            checks = Checks()
            checks.result(res, 0, complete_console(items))
            # The pages over all items: those over the upper half, then the items of those over
            # the lower half, each half a fault-free run far from the limit.
            heads = head_lengths(binary)
            upper = clean_pages(binary, board_files(items[16383:]))
            lower = clean_pages(binary, board_files(items[:16383]))
            got = read_tree(os.path.join(root, "board", "NEWS"))
            for name in page_names():
                checks.equal(name, upper[name] + lower[name][heads[name]:], got.get(name))
            for name in ("MATCH.$$$", "MATCH.@@@"):
                if os.path.exists(os.path.join(board, name)):
                    checks.fail("%s left after a complete run" % name)
            checks.no_temporaries(root)
            checks.done()

        tally.case("limits", "32,767 accepted items: a complete run", full_count)

        def one_more():
            extra = Item(b"ABCDE", subject=b"S", body=[])
            pages = earlier_pages()
            write_tree(root, {"board/" + extra.name: extra.data(),
                              **{"board/NEWS/" + k: v for k, v in pages.items()}})
            res = ps.run(binary, board, ["/C=1"], timeout=300)
            checks = Checks()
            checks.result(res, 255, BANNER + record() + report(6, 10100))
            names = {i.name for i in items} | {extra.name}
            listed = open(os.path.join(board, "MATCH.$$$"), "rb").read().split(CRLF)
            if listed[-1] == b"":
                listed.pop()
            else:
                checks.fail("the match list does not end in CR LF")
            checks.equal("names in the match list", 32767, len(listed))
            checks.equal("distinct names", len(listed), len(set(listed)))
            strange = [n for n in listed if n.decode(errors="replace") not in names]
            if strange:
                checks.fail("names that are no item: %r" % strange[:5])
            if os.path.exists(os.path.join(board, "MATCH.@@@")):
                checks.fail("MATCH.@@@ made although the search failed")
            got = read_tree(os.path.join(board, "NEWS"))
            checks.equal("the earlier pages", pages, got)
            checks.no_temporaries(root)
            checks.done()

        tally.case("limits", "a 32,768th accepted item: 6 at 10100, 32,767 names listed", one_more)
