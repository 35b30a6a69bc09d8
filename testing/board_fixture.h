// A board on the in-memory disk with neighbours to tell the drives apart, for the name and
// search tests.
#pragma once

#include <initializer_list>
#include <utility>

#include "run/dos/host_names.h"
#include "testing/memory_disk.h"

namespace bultex {

// Drive letters and their roots: drives({{'C', "/srv/bbs"}}).
inline DriveMap drives(std::initializer_list<std::pair<char, const char*>> roots) {
  DriveMap map;
  for (const auto& [letter, root] : roots) map.roots[static_cast<std::size_t>(letter - 'A')] = root;
  return map;
}

// A board at /srv/bbs/board on drive C, with neighbours to tell the drives apart.
struct Board {
  MemoryDisk disk{"/srv/bbs/board"};
  Board() {
    disk.add_file("/srv/bbs/board/newsfile.s", "short\r\n");
    disk.add_file("/srv/bbs/board/newsfiles", "long\r\n");
    disk.add_file("/srv/bbs/board/msg12345.001", "item\r\n");
    disk.add_file("/srv/bbs/board/FOO", "foo\r\n");
    disk.add_file("/srv/bbs/board/sub/x.txt", "x\r\n");
    disk.add_file("/srv/bbs/news/main.nws", "main\r\n");
    disk.add_file("/srv/bbs/root.txt", "root1\r\n");
    disk.add_file("/srv/bbs2/root.txt", "root2\r\n");
    disk.add_file("/srv/bbs2/board/other.txt", "other\r\n");
    disk.add_symlink("/srv/link", "/srv/bbs");
    disk.add_file("/home/sysop/boardnews/long.txt", "long dir\r\n");
  }
};

}  // namespace bultex
