// ami_peer: a scripted stand-in for Asterisk 22.10.1's manager interface, for the
// integration tests and benchmarks. It listens on 127.0.0.1 only.
//
//   ami_peer --port N [--username U] [--secret S] [--bad-login-delay-ms MS]
//            [--channel FIELDS]... [--endpoint NAME]... [--script FILE [--time-scale X]]
//
//   --port N              port to listen on; 0 picks a free one. Once listening, one line
//                         "ami_peer listening on 127.0.0.1:<port>" goes to standard output.
//   --username U          AMI user accepted by Login (default tellovaami)
//   --secret S            its secret (default tellova-secret-5038). A wrong one is answered
//                         "Authentication failed" after the delay, then the connection closes.
//   --bad-login-delay-ms  that delay (default 1000, as Asterisk)
//   --channel FIELDS      a live channel for CoreShowChannels and Hangup; repeatable.
//                         FIELDS is Key=Value pairs joined by commas, for example
//                         "Channel=PJSIP/101-00000001,CallerIDNum=101,Exten=102,Linkedid=1797315090.0";
//                         fields not given take the recorded Local/600 channel's values, and
//                         Uniqueid defaults to 1797315090.<n> (Linkedid to the Uniqueid).
//                         Default: no channels.
//   --endpoint NAME       a known PJSIP endpoint; repeatable. Default: 101 and 102.
//   --script FILE         replay a recorded transcript (tests/ami_peer/transcripts/*.txt) on
//                         every connection instead of the healthy behaviour below.
//   --time-scale X        multiply the transcript's delays by X (default 1).
//   --answer FILE         answer each action recorded in FILE's section under study (a live
//                         transcript) with its recorded blocks, byte for byte, when the action
//                         carries exactly the recorded headers (ActionID aside); repeatable,
//                         tried in order before the built-in answers.
//   --answer-any FILE     the same, for any action of the recorded name whatever its headers
//                         (events_call.txt answers every Originate with the recorded call).
//   --after-login FILE    send FILE's recorded unsolicited events (those before its first
//                         action under study) right after each successful Login.
//   --event-repeat N      send a recorded answer's events N times over (default 1): a busy
//                         exchange for benchmarks.
//   --event-pause-ms MS   pause MS after every 256 KiB of those events (default 0).
//
// Healthy behaviour, byte for byte as Asterisk sends it:
//   Login          right user and secret: Success, then FullyBooted and SuccessfulAuth events
//   Command        "core show version": the version line; another command: Response Error with
//                  "No such command ..."; no Command header: "No command provided"
//   CoreShowChannels   list start, one CoreShowChannel per channel, CoreShowChannelsComplete
//   PJSIPShowEndpoints list of the endpoints
//   PJSIPShowEndpoint  a known endpoint: Success and its detail events; otherwise Error
//                  "Unable to retrieve endpoint <name>" (ending in a bare LF, as Asterisk does)
//   Originate      Channel PJSIP/<known endpoint> (or any non-PJSIP channel): "Originate
//                  successfully queued" and an OriginateResponse Success event; Channel
//                  PJSIP/<unknown endpoint> (for example PJSIP/999): Error "Originate failed"
//   Hangup         a listed channel: "Channel Hungup", a Hangup event, and the channel leaves
//                  the list; otherwise Error "No such channel"
//   Ping           Pong; Logoff: Goodbye and close; anything else: unknown-command error
//   Before Login, every action but Login and Logoff gets "Permission denied".
// SIGINT or SIGTERM ends it with status 0; a bad command line with status 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "peer.h"

using tellovarix::ami_peer::Headers;
using tellovarix::ami_peer::ParseChannelFields;
using tellovarix::ami_peer::Peer;

namespace {

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "ami_peer: " << why << "\n"
            << "usage: ami_peer --port N [--username U] [--secret S] [--bad-login-delay-ms MS]\n"
               "                [--channel FIELDS]... [--endpoint NAME]... [--script FILE "
               "[--time-scale X]]\n";
  std::exit(2);
}

bool HasField(const Headers& h, const std::string& name) {
  for (const auto& [k, v] : h) {
    if (k == name) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Peer::Options options;
  long port = -1;
  bool endpoints_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "--port") {
        port = std::stol(value());
      } else if (arg == "--username") {
        options.username = value();
      } else if (arg == "--secret") {
        options.secret = value();
      } else if (arg == "--bad-login-delay-ms") {
        options.bad_login_delay = std::chrono::milliseconds(std::stol(value()));
      } else if (arg == "--channel") {
        Headers ch = ParseChannelFields(value());
        if (!HasField(ch, "Uniqueid")) {
          ch.emplace_back("Uniqueid", "1797315090." + std::to_string(options.channels.size()));
        }
        if (!HasField(ch, "Linkedid")) {
          for (const auto& [k, v] : ch) {
            if (k == "Uniqueid") {
              ch.emplace_back("Linkedid", v);
              break;
            }
          }
        }
        options.channels.push_back(ch);
      } else if (arg == "--endpoint") {
        if (!endpoints_given) options.endpoints.clear();
        endpoints_given = true;
        options.endpoints.push_back(value());
      } else if (arg == "--script") {
        std::string path = value();
        std::ifstream in(path, std::ios::binary);
        if (!in) Usage("cannot read " + path);
        std::ostringstream text;
        text << in.rdbuf();
        options.transcript = text.str();
        if (options.transcript.empty()) Usage(path + " is empty");
      } else if (arg == "--answer" || arg == "--answer-any" || arg == "--after-login") {
        std::string path = value();
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        auto recording = tellovarix::ami_peer::LoadRecording(text.str(), arg == "--answer-any");
        if (!in || !recording) Usage("cannot read a recording from " + path);
        if (arg == "--after-login") {
          options.after_login += recording->unsolicited;
        } else {
          for (auto& a : recording->answers) options.recorded.push_back(std::move(a));
        }
      } else if (arg == "--event-pause-ms") {
        options.event_pause = std::chrono::milliseconds(std::stol(value()));
      } else if (arg == "--event-repeat") {
        options.event_repeat = std::stol(value());
      } else if (arg == "--time-scale") {
        options.time_scale = std::stod(value());
      } else {
        Usage("unknown option " + arg);
      }
    } catch (const std::exception&) {
      Usage("bad value for " + arg);
    }
  }
  if (port < 0 || port > 65535) Usage("--port N (0-65535) is required");

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  Peer peer(options);
  if (!peer.Start(static_cast<std::uint16_t>(port))) {
    std::perror("ami_peer: listen");
    return 1;
  }
  std::printf("ami_peer listening on 127.0.0.1:%u\n", static_cast<unsigned>(peer.port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  peer.Stop();
  return 0;
}
