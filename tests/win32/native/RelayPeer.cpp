// SPDX-License-Identifier: Apache-2.0
// relay_peer: the native Linux library's side of the relay test with the DLL
// under Wine (tests/win32/relay-both-ways.sh).
//   relay_peer ports       prints two TCP ports that were free a moment ago
//   relay_peer serve P Q   listens on P; once a ring arrives it prints it and
//                          relays a hook-off of its own virtual box to Q
// Exit code 0 once the ring came and the answer was sent; 1 on a timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "DllKestrune/ClassicExports.h"
#include "tests/support/Eventually.h"

namespace {

using kestrune::testing::Eventually;
// The Wine side runs under emulation and may be slow to answer.
constexpr std::chrono::seconds kPeerLimit(90);

int FreePort(int& keep) {
  keep = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(keep, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(keep, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void KST_CALL Print(const char* text, void*) { std::fprintf(stderr, "relay_peer: %s\n", text); }

int Serve(std::uint16_t listenPort, std::uint16_t answerPort) {
  kst_set_message_handler(Print, nullptr);
  if (kst_sim_enable() != KST_OK) return 1;
  const int box = kst_sim_plug("native-peer-box");
  SetCommunicationPort(listenPort);
  SetIpServer(0);
  std::printf("listening %u\n", listenPort);
  std::fflush(stdout);

  std::int16_t device = -1, line = -1, third = -1;
  // The box's own connect event comes first; wait for the relayed ring.
  if (!Eventually([] { return GetNewAnswer(0) == 6; }, kPeerLimit)) return 1;
  GetRing(&device, &line, &third);
  std::printf("received ring device=%d line=%d third=%d\n", device, line, third);

  const unsigned char hookOff[] = {103, 3, 4};
  kst_sim_queue_message(box, hookOff, sizeof hookOff);
  if (!Eventually([] { return GetNewAnswer(0) == 4; }, kPeerLimit)) return 1;
  SetCommunicationPort(answerPort);
  SendLastCommandToNetwork("127.0.0.1");
  std::printf("sent hook-off\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "ports") == 0) {
    int first, second;
    std::printf("%d %d\n", FreePort(first), FreePort(second));
    close(first);
    close(second);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
    return Serve(static_cast<std::uint16_t>(std::atoi(argv[2])),
                 static_cast<std::uint16_t>(std::atoi(argv[3])));
  std::fprintf(stderr, "usage: relay_peer ports | relay_peer serve LISTEN_PORT ANSWER_PORT\n");
  return 2;
}
