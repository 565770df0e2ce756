// nuvik_bootgen OUT.cpp: writes the pre-scanned boot image of the program it
// is linked with (see src/boot/boot_image.h), checked to rebuild exactly what
// loading the texts gives. Run by the build; not installed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "boot/boot_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nuvik_bootgen OUT.cpp\n");
    return 2;
  }
  std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) {
    std::perror(tmp.c_str());
    return 1;
  }
  bool ok = nv::write_boot_image(out);
  if (std::fclose(out) != 0) ok = false;
  if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "nuvik_bootgen: could not write %s\n", argv[1]);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
