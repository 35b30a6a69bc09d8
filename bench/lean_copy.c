/* The lean floor of the benchmark: the least a program must do to make the news pages of a
 * conference. It lists the directory, keeps the names MSG?????.<conference> (any case, the full
 * 12 characters), sorts them highest item number first, reads each item in 64 KiB blocks and
 * appends it to three buffered files, then syncs the three and renames them into place.
 * With "calls", it also makes the two calls per item that the program's rules add to that copy:
 * it reads each item's DOS attribute before the copy, and looks at each opened item's handle.
 * With a byte count after "calls", it also writes that many bytes after each item into each file:
 * the pages hold each item's header block and trailer besides the item's own bytes, and the
 * benchmark passes their share per item so that this copy writes as many bytes as the pages hold.
 *
 *   lean_copy BOARD_DIR CONFERENCE OUT_DIR [calls [PAD]]     writes OUT_DIR/lean1 .. lean3
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

enum { kBlock = 64 * 1024, kOutputs = 3 };

struct out {
  int fd;
  size_t used;
  char buffer[kBlock];
  char temp[4096];
  char final[4096];
};

static void die(const char* what) {
  perror(what);
  exit(1);
}

static void put(struct out* o, const char* bytes, size_t n) {
  while (n > 0) {
    size_t take = kBlock - o->used;
    if (take > n) take = n;
    memcpy(o->buffer + o->used, bytes, take);
    o->used += take;
    bytes += take;
    n -= take;
    if (o->used == kBlock) {
      if (write(o->fd, o->buffer, kBlock) != kBlock) die("write");
      o->used = 0;
    }
  }
}

static int by_item_number_descending(const void* a, const void* b) {
  return -memcmp(*(char* const*)a + 3, *(char* const*)b + 3, 5);
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 || (argc >= 5 && strcmp(argv[4], "calls") != 0)) {
    fprintf(stderr, "usage: lean_copy BOARD_DIR CONFERENCE OUT_DIR [calls [PAD]]\n");
    return 2;
  }
  const int calls = argc >= 5;
  const size_t pad = argc == 6 ? strtoul(argv[5], NULL, 10) : 0;
  char* const filler = pad ? calloc(pad, 1) : NULL;
  if (pad && !filler) die("calloc");
  const char* board = argv[1];
  const char* conference = argv[2];

  DIR* dir = opendir(board);
  if (!dir) die("opendir");
  size_t count = 0, capacity = 1024;
  char** names = malloc(capacity * sizeof *names);
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    const char* n = e->d_name;
    if (strlen(n) != 12 || strncasecmp(n, "MSG", 3) != 0 || n[8] != '.' ||
        strncasecmp(n + 9, conference, 3) != 0) {
      continue;
    }
    if (count == capacity) names = realloc(names, (capacity *= 2) * sizeof *names);
    names[count++] = strdup(n);
  }
  closedir(dir);
  qsort(names, count, sizeof *names, by_item_number_descending);

  static struct out outs[kOutputs];
  for (int i = 0; i < kOutputs; ++i) {
    snprintf(outs[i].final, sizeof outs[i].final, "%s/lean%d", argv[3], i + 1);
    snprintf(outs[i].temp, sizeof outs[i].temp, "%s/lean%d.tmp", argv[3], i + 1);
    outs[i].fd = open(outs[i].temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outs[i].fd < 0) die("open");
  }

  static char block[kBlock];
  char path[4096];
  if (calls) {  // the search reads every matching item's attribute before the copy begins
    for (size_t k = 0; k < count; ++k) {
      snprintf(path, sizeof path, "%s/%s", board, names[k]);
      char value[256];
      if (lgetxattr(path, "user.DOSATTRIB", value, sizeof value) < 0 && errno != ENODATA &&
          errno != ENOTSUP) {
        die("lgetxattr");
      }
    }
  }
  for (size_t k = 0; k < count; ++k) {
    snprintf(path, sizeof path, "%s/%s", board, names[k]);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) die("open item");
    struct stat st;
    if (calls && fstat(fd, &st) != 0) die("fstat");
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) {
      for (int i = 0; i < kOutputs; ++i) put(&outs[i], block, (size_t)n);
    }
    if (n < 0) die("read");
    close(fd);
    if (pad) {
      for (int i = 0; i < kOutputs; ++i) put(&outs[i], filler, pad);
    }
  }

  for (int i = 0; i < kOutputs; ++i) {
    if (outs[i].used && write(outs[i].fd, outs[i].buffer, outs[i].used) != (ssize_t)outs[i].used) {
      die("write");
    }
    if (fsync(outs[i].fd) != 0) die("fsync");
    close(outs[i].fd);
    if (rename(outs[i].temp, outs[i].final) != 0) die("rename");
  }
  return 0;
}
