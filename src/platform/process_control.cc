// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/process_control.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnove {

namespace {

volatile sig_atomic_t stop_requested = 0;

void OnStopSignal(int) { stop_requested = 1; }

}  // namespace

void ProcessControl::RunExitActions() {
  // Taken out first, so an action that ends in Exit again runs no action twice.
  std::vector<std::function<void()>> actions = std::move(exit_actions_);
  exit_actions_.clear();
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
}

void HostProcessControl::CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void HostProcessControl::Exit(int status) {
  RunExitActions();
  std::exit(status);
}

bool HostProcessControl::StopRequested() { return stop_requested != 0; }

void ProcessControl::Sleep(int milliseconds) {
  timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // A signal ends the wait early (EINTR); the caller then asks StopRequested.
  nanosleep(&wait, nullptr);
}

int ProcessControl::ProcessId() { return static_cast<int>(::getpid()); }

}  // namespace tarnove
