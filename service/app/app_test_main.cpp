// The main of the app's tests: the service signals are blocked before anything else, as
// tickora_server's main does, so that a signal a test sends goes to a SignalThread only.
#include <gtest/gtest.h>

#include "signals.h"

int main(int argc, char **argv) {
  tickora::service::block_service_signals();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
