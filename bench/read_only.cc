// Reading alone: every file named read in 8192-byte pieces, one after another, and nothing
// hashed. Beside a list's digests it shows what share of the time the reads would take.
// Usage: digestbox_read_only FILE...
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char buf[8192];
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    close(fd);
    if (n < 0) return 1;
  }
  return 0;
}
