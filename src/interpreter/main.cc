// Placeholder interpreter until the parser and dispatch are built.
#include <cstdio>

int main() {
  std::fputs("tarnove-cmd: not built yet\n", stderr);
  return 1;
}
