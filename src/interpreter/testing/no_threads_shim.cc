// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded by a test: every thread a process asks for is refused, as on a
// host out of processes.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}
