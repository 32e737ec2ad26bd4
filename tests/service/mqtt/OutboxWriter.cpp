// SPDX-License-Identifier: Apache-2.0
// A service whose broker is unreachable: stores call updates (and so their outbox
// rows), writes how many to <db>.stored, and waits to be killed.
#include <fstream>
#include <string>
#include <thread>

#include "tests/service/mqtt/Calls.h"
#include "tests/service/mqtt/Publishers.h"

using namespace kestrune::mqtt;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string db = argv[1];
  test::PublisherUnderTest site(test::TestSettings(std::string("mqtt://127.0.0.1:") + argv[2], "office"), db);
  const auto updates = test::CallUpdates(std::stoi(argv[3]), 1);
  for (const auto& call : updates) test::Store(*site.log, *site.publisher, call);
  std::ofstream(db + ".stored") << updates.size();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
