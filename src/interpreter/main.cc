// tarnove-cmd /C LINE
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"

int main(int argc, char** argv) {
  try {
    return tarnove::RunInterpreter(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "tarnove-cmd: " << e.what() << "\n";
    return 1;
  }
}
