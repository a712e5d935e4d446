// SPDX-License-Identifier: GPL-2.0-or-later
// The door reaches the process environment through its platform, as every
// other host service; the classes live in util/environment.h, so that
// tarnove-cmd reads its environment the same way.
#ifndef TARNOVE_PLATFORM_ENVIRONMENT_H_
#define TARNOVE_PLATFORM_ENVIRONMENT_H_

#include "util/environment.h"

#endif  // TARNOVE_PLATFORM_ENVIRONMENT_H_
