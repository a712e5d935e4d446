#include "clamav/helper.h"

int main(int argc, char** argv) { return tarnove::scanner::RunClamavHelper(argc, argv); }
