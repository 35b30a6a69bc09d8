"""Full and read-only disks: the news directory, another drive or the working directory on a small
tmpfs of its own (boards.run_on_tmpfs) with no inode or page left at a given write, or read-only.
Where no private mount namespace is permitted these rows are skipped with the reason printed.
"""

from boards import (
    BANNER, CRLF, HEADR, Item, ITEMS3, Row, STYLES, board_files, cfg, cfg_line, fails_at_create,
    fails_in_items, lines, matches, namespace_prefix, new_pages, record, report, run_row,
    until_closing, work_files)


# --- full and read-only disks --------------------------------------------------------------------

def disk_rows():
    rows = []
    both = work_files(ITEMS3)
    on_news = {"mount": "board/NEWS"}

    rows.append(Row("no inode left for the first page: 61 at 12500", board_files(),
                    fails_at_create(1, 61), 255, disk={**on_news, "free_inodes": 0},
                    changes=both))
    rows.append(Row("no inode left for the third page: 61 at 12500", board_files(),
                    fails_at_create(3, 61), 255, disk={**on_news, "free_inodes": 2},
                    changes=both))

    # A slot of 30,000 bytes puts 30 KB in one line of every item; the third item's line then
    # crosses the 64 KB the page holds back, and that write finds the disk full.
    for slot, line_name, label in ((6, "Msg", 12550), (7, "From", 12560), (5, "trailer", 12590)):
        styles = list(STYLES)
        styles[slot - 5] = b"C%d" % (slot - 4) + b"w" * 30000
        rows.append(Row("disk full in the %s line of the third item: 61 at %d" % (line_name, label),
                        board_files(config=cfg(cfg_line(styles=styles))),
                        fails_in_items(3, 61, label), 255,
                        disk={**on_news, "free_pages": 2}, changes=both))

    items = [Item(n, body=[b"z" * 30000] * 3) for n in (1, 2, 3)]
    rows.append(Row("disk full in the body of the first item, on drive X: 61 at 12580",
                    board_files(items, config=cfg(cfg_line(path=b"X:\\")), news="xdrive"),
                    fails_in_items(1, 61, 12580, items, b"X:\\"), 255,
                    env={"BULTEX_DRIVE_X": "$ROOT/xdrive"},
                    disk={"mount": "xdrive", "free_pages": 2}, changes=work_files(items)))
    rows.append(Row("disk full when the pages are closed: 61 at 12590", board_files(),
                    fails_in_items(3, 61, 12590), 255, disk={**on_news, "free_pages": 1},
                    changes=both))
    big_headr = HEADR + b"r" * 40000 + CRLF
    rows.append(Row("disk full while the R flavour is written: 61 at 12590, the pages new",
                    board_files(headr=big_headr),
                    until_closing(ITEMS3) + report(61, 12590), 255,
                    disk={**on_news, "free_pages": 3}, changes=both, published=new_pages()))
    rows.append(Row("a read-only news disk: 70 at 12500", board_files(), fails_at_create(1, 70),
                    255, disk={**on_news, "read_only": True}, changes=both))
    rows.append(Row("a read-only board disk: 70 at 10100", board_files(),
                    BANNER + record() + report(70, 10100), 255,
                    disk={"mount": "board", "read_only": True}))
    rows.append(Row("a full board disk at the match list: 61 at 10100", board_files(),
                    BANNER + record() + report(61, 10100), 255,
                    disk={"mount": "board", "free_pages": 0},
                    changes={"board/MATCH.$$$": b""}))
    rows.append(Row("a full board disk at the sorted list: 61 at 12000", board_files(),
                    BANNER + record() + matches(3) + lines(b"Sorting..") +
                    report(61, 12000), 255, disk={"mount": "board", "free_pages": 1},
                    changes={**work_files(ITEMS3, sorted_list=False), "board/MATCH.@@@": b""}))
    return rows


def cases(tally, binary):
    prefix, _ = namespace_prefix()
    if prefix:
        print("disks: a private mount namespace through `%s`" % " ".join(prefix))
    for row in disk_rows():
        tally.case("disks", row.name, lambda row=row: run_row(binary, row))
