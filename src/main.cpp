// Entry point: command line, banner, signal watcher, start.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/server.h"
#include "cli/command_line.h"
#include "common/log.h"
#include "common/version.h"

namespace {

using tellovarix::kVersion;
using tellovarix::log::WriteAll;

// Waits for SIGINT or SIGTERM and ends the process at once. Nothing needs closing:
// SQLite's journal protects every committed write, and clients retry cut requests.
void watchSignals(sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  tellovarix::log::Line("🛑 Shutdown signal received, stopping Tellovarix...");
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  namespace cli = tellovarix::cli;
  // Block the two signals from the start, in every thread (threads inherit the mask), so
  // that only the watcher receives them; one that arrives before it runs waits for it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cli::ParseResult parsed = cli::Parse(argc > 0 ? argv[0] : "tellovarix", args);
  switch (parsed.outcome) {
    case cli::Outcome::kUsageShown:
      WriteAll(STDERR_FILENO, parsed.err);
      return 0;
    case cli::Outcome::kError:
      WriteAll(STDERR_FILENO, parsed.err);
      return 2;
    case cli::Outcome::kRun:
      break;
  }
  if (parsed.options.show_version) {
    WriteAll(STDOUT_FILENO, cli::VersionText(kVersion));
    return 0;
  }
  if (parsed.options.show_help) {
    WriteAll(STDOUT_FILENO, cli::HelpText(kVersion));
    WriteAll(STDERR_FILENO, cli::OptionList());
    WriteAll(STDOUT_FILENO, cli::HelpTrailer());
    return 0;
  }

  WriteAll(STDOUT_FILENO, cli::Banner(kVersion));
  auto server = tellovarix::app::New();

  // A peer closing a socket must surface as a write error, never kill the process.
  signal(SIGPIPE, SIG_IGN);
  std::thread(watchSignals, set).detach();

  tellovarix::log::Line("🚀 Starting Tellovarix v" + std::string(kVersion) + " (Zo Edition)...");
  if (tellovarix::Status s = server->Start(); !s.ok()) {
    tellovarix::log::Fatal("❌ Failed to start server: " + s.error().Message());
  }
  return 0;
}
