#include "run/files.h"

#include <gtest/gtest.h>

#include <functional>

#include "run/break_flag.h"
#include "run/failure.h"
#include "testing/memory_disk.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Op = MemoryDisk::Op;
using Names = std::vector<std::string>;

TEST(StagedFiles, TheEarlierFileIsUntouchedUntilPublished) {
  MemoryDisk disk("/board");
  disk.add_file("/board/news/main.nws", "old\r\n");
  Files files(disk, {});
  TextFile page = files.open_staged("NEWS\\MAIN.NWS");
  TextFile fresh = files.open_staged("NEWS\\MAING.NWS");
  files.write_line(page, "new");
  files.write_line(fresh, "fresh");
  files.close(page);
  files.close(fresh);
  EXPECT_EQ(disk.contents("/board/news/main.nws"), "old\r\n");
  EXPECT_EQ(search(files, "NEWS\\*.*"), (Names{"MAIN.NWS"}));  // temporaries are hidden
  EXPECT_EQ(disk.names("/board/news").size(), 3u) << disk.dump();
  files.publish(page);
  files.publish(fresh);
  files.publish(fresh);  // once is enough
  EXPECT_EQ(disk.names("/board/news"), (Names{"main.nws", "MAING.NWS"})) << disk.dump();
  EXPECT_EQ(disk.contents("/board/news/main.nws"), "new\r\n");
  EXPECT_EQ(disk.contents("/board/news/MAING.NWS"), "fresh\r\n");
  EXPECT_EQ(search(files, "NEWS\\*.*"), (Names{"MAIN.NWS", "MAING.NWS"}));
}

TEST(StagedFiles, CloseAllDiscardsEveryUnpublishedPage) {
  MemoryDisk disk("/board");
  disk.add_file("/board/MAIN.NWS", "old\r\n");
  Files files(disk, {});
  TextFile open_one = files.open_staged("MAIN.NWS");
  TextFile closed_one = files.open_staged("MAINC.NWS");
  files.write_line(open_one, "new");
  files.write_line(closed_one, "new");
  files.close(closed_one);
  files.close_all();
  EXPECT_EQ(disk.open_handles(), 0);
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"})) << disk.dump();
  EXPECT_EQ(disk.contents("/board/MAIN.NWS"), "old\r\n");
  files.publish(open_one);  // nothing left to publish
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"}));
}

TEST(StagedFiles, APageBehindALinkReplacesTheLinkedFile) {
  MemoryDisk disk("/board");
  disk.add_file("/pub/main.nws", "old\r\n");
  disk.add_symlink("/board/MAIN.NWS", "/pub/main.nws");
  Files files(disk, {});
  TextFile page = files.open_staged("MAIN.NWS");
  EXPECT_EQ(disk.names("/pub").size(), 2u);  // the temporary sits beside the linked file
  const std::string page_temp = "/pub/" + disk.names("/pub")[1];
  files.write_line(page, "new");
  files.close(page);
  files.publish(page);
  EXPECT_EQ(disk.contents("/pub/main.nws"), "new\r\n");
  EXPECT_EQ(disk.names("/pub"), (Names{"main.nws"}));
  // Swapped with the linked file (then the old one removed), never with the link itself.
  const std::vector<std::string>& changes = disk.changes();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2], "exchange " + page_temp + " /pub/main.nws");
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"}));
  bool link = false;
  EXPECT_EQ(disk.is_symlink("/board/MAIN.NWS", link), 0);
  EXPECT_TRUE(link);
}

}  // namespace
}  // namespace bultex
