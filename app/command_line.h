#pragma once

#include <string>
#include <vector>

// The arguments Qalt takes, checked before anything starts, and the usage text that lists them.
namespace qalt::app {

struct CommandLineOption {
  // As typed. A name ending in '=' takes its value after it ("-fps=60"); any other name is a
  // switch, given alone. Compared without regard to ASCII case, as the option readers do.
  const char* name;
  const char* value;  // what the value is, for the usage ("N"); empty for a switch
  const char* help;   // the usage's line for it
};

// Every option Qalt reads. A new one is added here, which lets it through the check and lists
// it in the usage.
const std::vector<CommandLineOption>& commandLineOptions();

struct CommandLineCheck {
  enum Verdict { kRun, kHelp, kUnknown } verdict = kRun;
  std::string argument;  // the first unknown one
  std::string hint;      // for an unknown one that looks like an option, how to give it
};

// kHelp when any argument is -h or --help; kUnknown for the first argument that is no option.
CommandLineCheck checkCommandLine(const std::vector<std::string>& arguments);

// Every option, where settings and content are looked for, and where to read more.
std::string usageText();

}  // namespace qalt::app
