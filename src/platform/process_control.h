// SPDX-License-Identifier: GPL-2.0-or-later
// Ending the process, and the signals that ask it to stop.
#ifndef TARNOVE_PLATFORM_PROCESS_CONTROL_H_
#define TARNOVE_PLATFORM_PROCESS_CONTROL_H_

#include <functional>
#include <vector>

namespace tarnove {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Runs the exit actions, the last added first, and ends the process with
  // `status`. Every way out of the door comes here: the normal end, a stop
  // asked for by a signal, a fatal error.
  [[noreturn]] virtual void Exit(int status) = 0;
  // True once SIGTERM or SIGINT has asked the run to stop. By default
  // never: only a process that catches them (HostProcessControl) can tell.
  virtual bool StopRequested() { return false; }
  // Waits `milliseconds`, or less when a stop is asked for meanwhile.
  virtual void Sleep(int milliseconds);
  // The process's id, which names the run's own files in shared places.
  virtual int ProcessId();

  // Adds an action for Exit to run, such as stopping a helper process that
  // the run started.
  void AddExitAction(std::function<void()> action) { exit_actions_.push_back(std::move(action)); }

 protected:
  void RunExitActions();

 private:
  std::vector<std::function<void()>> exit_actions_;
};

class HostProcessControl : public ProcessControl {
 public:
  // Makes SIGTERM and SIGINT set the stop request instead of ending the
  // process at once. They interrupt waits (no SA_RESTART).
  static void CatchStopSignals();

  [[noreturn]] void Exit(int status) override;
  bool StopRequested() override;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_PROCESS_CONTROL_H_
