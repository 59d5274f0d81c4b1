#include "lib/dispatcher.h"

namespace tavlo::app {

std::vector<Command> standard_commands() {
  return {};
}

}  // namespace tavlo::app
