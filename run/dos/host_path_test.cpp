/*
 * Checks the path helpers on literal strings, with no file system involved. A table puts each path
 * through splitting, the directory test and the parent, and single expectations then cover joining
 * and lexical resolution.
 */
#include "run/dos/host_path.h"

#include <gtest/gtest.h>

namespace bultex {
namespace {

using Parts = std::vector<std::string>;

// The edges every user of the helpers meets: doubled, final and "." separators, "..", the root,
// relative and empty paths.
TEST(HostPath, SplitParentAndTheDirectoryAtTheEnd) {
  struct Case {
    const char* path;
    Parts parts;
    bool directory;  // ends_in_directory
    const char* parent;
  };
  // The helpers see one path differently: in "/a/." the final "." is dropped as a part, yet it
  // makes the path a directory and is what the parent cuts off.
  const Case cases[] = {
      {"/a/b", {"a", "b"}, false, "/a"},
      {"/a//./b/", {"a", "b"}, true, "/a//./b"},
      {"/a/..", {"a", ".."}, true, "/a"},
      {"/a/.", {"a"}, true, "/a"},
      {"/a", {"a"}, false, "/"},
      {"/", {}, true, "/"},
      {"a/b", {"a", "b"}, false, "a"},
      {"a", {"a"}, false, "."},
      {"", {}, true, "."},
      {".bultex-1-0.tmp", {".bultex-1-0.tmp"}, false, "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_host_path(c.path), c.parts) << c.path;
    EXPECT_EQ(ends_in_directory(c.path), c.directory) << c.path;
    EXPECT_EQ(parent_host_path(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(join_host_path("/bbs", "MAIN.NWS"), "/bbs/MAIN.NWS");
  EXPECT_EQ(join_host_path("/bbs/", "MAIN.NWS"), "/bbs/MAIN.NWS");
  EXPECT_EQ(join_host_path("", "a"), "/a");
  // news is appended and taken off again by "..", and "." is already gone after the split.
  EXPECT_EQ(lexical_host_path("/srv/bbs", "news/../pages/./MAIN.NWS"), "/srv/bbs/pages/MAIN.NWS");
  EXPECT_EQ(lexical_host_path("/srv/bbs", "/var/./news"), "/var/news");
  EXPECT_EQ(lexical_host_path("/", "../.."), "/");
  EXPECT_EQ(lexical_host_path("/srv", ""), "/srv");
}

}  // namespace
}  // namespace bultex
