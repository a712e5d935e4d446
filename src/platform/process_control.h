// Ending the process.
#ifndef TARNOVE_PLATFORM_PROCESS_CONTROL_H_
#define TARNOVE_PLATFORM_PROCESS_CONTROL_H_

namespace tarnove {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  [[noreturn]] virtual void Exit(int status) = 0;
};

class HostProcessControl : public ProcessControl {
 public:
  [[noreturn]] void Exit(int status) override;
};

}  // namespace tarnove

#endif  // TARNOVE_PLATFORM_PROCESS_CONTROL_H_
