#pragma once

#include <string>
#include <vector>

// The process command line as the application received it. The app fills it from argv at start;
// readers look option values up in it. Arguments are kept whole, so a value keeps its quotes and
// spaces exactly as the shell passed them.
namespace qalt {
namespace platform {

// Keeps argv[1] .. argv[argc - 1]; argv[0] (the program) is not an option.
void setProcessCommandLine(int argc, const char* const* argv);
void setProcessCommandLine(std::vector<std::string> arguments);
std::vector<std::string> processCommandLine();

// Finds the first argument that starts with `option` (for example "-settings=", compared without
// regard to ASCII case, as the engine's option parser does) and returns the rest of it in value.
// False, with value unchanged, when no argument carries the option.
bool findCommandLineValue(const std::string& option, std::string& value);

}  // namespace platform
}  // namespace qalt
