// tarnove-zip PKUNZIP|PKZIP ARGUMENTS...
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "interpreter/archive_tool.h"

// Exits with RunArchiveTool's result, or with 1 when a std::exception ends it.
int main(int argc, char** argv) {
  try {
    // Skips argv[0], so PKUNZIP or PKZIP comes first.
    return tarnove::RunArchiveTool(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "tarnove-zip: " << e.what() << "\n";
    return 1;
  }
}
