#include <string>
#include <vector>

#include "shell/run.h"

int main(int argc, char** argv) {
  // Before anything else, so that no file of the run is opened on the
  // number of a closed standard stream and receives console text.
  if (const int failure = hum::platform::openClosedStandardDescriptors(); failure != 0)
    return failure;
  hum::platform::ignoreWriteSignals();
  hum::platform::removeMadeFilesOnTerminate();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const hum::RunServices services{hum::platform::posixFileSystem(), hum::platform::standardOutput(),
                                  hum::platform::systemClock(), &hum::platform::standardError(),
                                  &hum::platform::processEnvironment()};
  return hum::runHum(arguments, services);
}
