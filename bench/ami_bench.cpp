// Round trips per second over the AMI link against the scripted peer on loopback:
// 10,000 sequential Ping actions from one caller, then the same number spread over
// 8 concurrent callers (which queue on the link lock: one action in flight at a time).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "asterisk/ami.h"
#include "peer.h"

using tellovarix::asterisk::NewAMIClient;

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
  tellovarix::ami_peer::Peer peer;
  if (!peer.Start()) {
    std::fprintf(stderr, "ami_bench: cannot listen\n");
    return 1;
  }
  auto client =
      NewAMIClient("127.0.0.1", std::to_string(peer.port()), "tellovaami", "tellova-secret-5038");
  if (auto s = client->Connect(); !s.ok()) {
    std::fprintf(stderr, "ami_bench: %s\n", s.error().Message().c_str());
    return 1;
  }
  for (int i = 0; i < 200; ++i) (void)client->SendAction({{"Action", "Ping"}});  // warm-up

  auto t0 = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < total; ++i) failed += client->SendAction({{"Action", "Ping"}}).ok() ? 0 : 1;
  double seq = Seconds(std::chrono::steady_clock::now() - t0);

  const int callers = 8;
  std::vector<std::thread> threads;
  std::vector<int> fails(callers, 0);
  t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      for (int i = c; i < total; i += callers) {
        fails[c] += client->SendAction({{"Action", "Ping"}}).ok() ? 0 : 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  double conc = Seconds(std::chrono::steady_clock::now() - t0);
  for (int f : fails) failed += f;

  std::printf("AMI round trips against the scripted peer on loopback (%d actions each)\n", total);
  std::printf("  sequential, 1 caller:   %9.0f actions/s  (%.1f us per round trip)\n", total / seq,
              seq * 1e6 / total);
  std::printf("  concurrent, 8 callers:  %9.0f actions/s  (%.1f us per round trip)\n", total / conc,
              conc * 1e6 / total);
  std::printf("  ratio concurrent/sequential: %.2f\n", seq / conc);
  std::printf("  failed actions: %d\n", failed);
  (void)client->Disconnect();
  peer.Stop();
  return failed == 0 ? 0 : 1;
}
