#include <string>
#include <vector>

#include "shell/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const hum::Platform platform{hum::platform::posixFileSystem(), hum::platform::standardOutput(),
                               hum::platform::systemClock()};
  return hum::runHum(arguments, platform);
}
