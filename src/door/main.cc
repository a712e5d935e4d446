// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove: the upload-testing door. Everything but wiring the host to the
// run driver lives in the door library.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dospath/dos_name.h"
#include "dospath/dos_path.h"
#include "platform/environment.h"
#include "platform/file_system_host.h"
#include "platform/platform.h"
#include "platform/process_control.h"
#include "platform/program_runner.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "run/door_options.h"
#include "run/run_driver.h"
#include "run/setup_check.h"
#include "run_engine/run_engine.h"
#include "state/run_state.h"
#include "util/private_dir.h"
#include "util/program_dir.h"

namespace {

// A path that can stand on a command line: separators and DOS name
// characters only.
bool CommandLineSafePath(std::string_view path) {
  for (char c : path) {
    if (c != '/' && c != '.' && !tarnove::IsDosNameCharacter(c)) return false;
  }
  return true;
}

// Where the guides are: installed with the programs, or in the source
// tree of a build.
std::string GuidesDirectory() {
  return tarnove::InstalledGuidesDirectory().value_or("docs/ of the source tree");
}

// tarnove --check: the set-up checked as the door would meet it, in plain
// lines on standard output, its own temporary files in a private directory.
int CheckSetup(const std::string& argument) {
  tarnove::HostEnvironment environment;
  tarnove::OpenClosedStandardDescriptors(environment);
  tarnove::TranscriptScreen screen(1);
  tarnove::HostFileSystem files(tarnove::DriveLookupFrom(environment));
  tarnove::HostProgramRunner programs;
  // Everything SCAN --check has to say is in its report.
  programs.set_errors_discarded(true);
  tarnove::HostSerialPorts serial_ports(environment);
  tarnove::HostProcessControl process;
  tarnove::Platform platform{files, environment, programs, screen, serial_ports, process};
  tarnove::RunState state(platform);
  std::string dir = tarnove::MakeNewPrivateDirectory(environment.Get("TMPDIR"), "tarnove-check-",
                                                     48, CommandLineSafePath);
  const int status = tarnove::RunSetupCheck(state, argument, dir);
  if (!dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The SCANs of this run share one ClamAV engine, which loads the
  // signatures once; it is stopped when the process ends by exit(), on
  // every way out, and stops by itself should the door be killed.
  static tarnove::scanner::RunEngineScope scan_engine;

  // A caller who hangs up must not stop the checks of the uploads.
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // A stop asked for by the board or the sysop lets the command in hand
  // end, then cleans up (exit status 1).
  tarnove::HostProcessControl::CatchStopSignals();

  std::string command_tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_tail += ' ';
    command_tail += argv[i];
  }

  if (std::optional<std::string> argument = tarnove::SetupCheckArgument(command_tail)) {
    return CheckSetup(*argument);
  }
  std::string out, error;
  if (std::optional<int> status =
          tarnove::DoorOption(command_tail, GuidesDirectory(), &out, &error)) {
    std::fputs(out.c_str(), stdout);
    std::fputs(error.c_str(), stderr);
    return *status;
  }

  tarnove::HostEnvironment environment;
  tarnove::OpenClosedStandardDescriptors(environment);
  tarnove::KeepScreenFromCallerOnStandardOutput(environment);
  // When the caller is on standard output, the local screen and the outside
  // commands' own output go to standard error, so the caller gets the echo
  // and nothing else.
  const bool caller_on_stdout = tarnove::CallerOnStandardOutput(environment);
  auto screen = tarnove::MakeHostScreen(caller_on_stdout ? 2 : 1);
  tarnove::HostFileSystem files(tarnove::DriveLookupFrom(environment));
  tarnove::HostProgramRunner programs;
  programs.set_output_to_stderr(caller_on_stdout);
  tarnove::HostSerialPorts serial_ports(environment);
  tarnove::HostProcessControl process;
  tarnove::Platform platform{files, environment, programs, *screen, serial_ports, process};

  tarnove::RunState state(platform);
  tarnove::RunDoor(state, command_tail);
}
