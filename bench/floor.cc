// The floor for file digests: a bare loop that reads a file 8192 bytes at a time into the hash
// library and prints the digest text. Whatever digestbox adds shows against this.
// Usage: digestbox_floor ALGORITHM FILE   (ALGORITHM: md5 sha1 sha256 sha384 sha512 sha3-224 ...)
#include <fcntl.h>
#include <gcrypt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int algo = gcry_md_map_name(argv[1]);
  if (algo == 0) return 2;
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  int fd = open(argv[2], O_RDONLY);
  if (fd < 0) return 1;
  gcry_md_hd_t h;
  if (gcry_md_open(&h, algo, 0) != 0) return 1;
  static char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) gcry_md_write(h, buf, static_cast<size_t>(n));
  if (n < 0) return 1;
  const unsigned char* d = gcry_md_read(h, algo);
  for (unsigned i = 0; i < gcry_md_get_algo_dlen(algo); ++i) printf("%02x", d[i]);
  printf("  %s\n", argv[2]);
  return 0;
}
