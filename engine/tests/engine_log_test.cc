#include "engine/core/engine_log.h"

#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace engine {
namespace {

// A person reads warnings and errors on the standard error stream and everything else on the
// standard output stream, so a run's two streams can be told apart by what they hold.
TEST(EngineLogEcho, ProblemsGoToStandardErrorOtherLinesToStandardOutput) {
  struct Case {
    ELogVerbosity verbosity;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {ELogVerbosity::Log, "LogTemp: StartupModule: Vonrel plugin\n", ""},
      {ELogVerbosity::Display, "LogTemp: StartupModule: Vonrel plugin\n", ""},
      {ELogVerbosity::Warning, "", "LogTemp: Warning: StartupModule: Vonrel plugin\n"},
      {ELogVerbosity::Error, "", "LogTemp: Error: StartupModule: Vonrel plugin\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    EngineLog(LogTemp, c.verbosity, "StartupModule: Vonrel plugin");
    // A line printed by its caller is not echoed a second time.
    EngineLogWithoutEcho(LogTemp, c.verbosity, "printed elsewhere");
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_EQ(out.str(), c.out) << VerbosityName(c.verbosity);
    EXPECT_EQ(err.str(), c.err) << VerbosityName(c.verbosity);
  }
}

}  // namespace
}  // namespace engine
