// SPDX-License-Identifier: GPL-2.0-or-later
#include "clamav/helper.h"

// Passes the arguments on unchanged and exits with the helper's status.
int main(int argc, char** argv) { return tarnove::scanner::RunClamavHelper(argc, argv); }
