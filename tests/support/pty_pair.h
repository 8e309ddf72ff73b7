// A pseudo-terminal pair for tests, closed when it goes.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <string>

namespace testsupport {

struct PtyPair {
  PtyPair() {
    char name[64] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~PtyPair() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  bool ok() const { return slave >= 0; }

  int master = -1, slave = -1;
  std::string path;  // the slave's
};

}  // namespace testsupport
