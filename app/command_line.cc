/*
 * Checks the program's arguments against one table of options and builds the usage text from the
 * same table, so the two can't disagree about which options exist. The check gives a verdict only;
 * it doesn't read or validate option values. Help is looked for first, then the first unknown
 * argument ends the check, with a hint if it resembles an option.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "corelib/foundation/settings/settings_loader.h"
#include "corelib/foundation/settings/settings_version.h"
#include "engine/runtime/content_paths.h"

namespace qalt::app {
namespace {

// An array rather than a pointer, so that sizeof gives its length.
constexpr char kHelpOptions[] = "-h, --help";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// "-FPS=30" matches "-fps=" by prefix, and so does "-fps=" with nothing after it; "-headless=1"
// does not match the switch "-headless". The option's name must not be empty, since back() is
// called on it.
bool matches(const CommandLineOption& option, const std::string& argument) {
  const std::string name = lowerCase(option.name);
  const std::string typed = lowerCase(argument);
  return name.back() == '=' ? typed.compare(0, name.size(), name) == 0 : typed == name;
}

// The name without its dashes and anything from '=' on, to tell a mistyped option.
std::string bareName(const std::string& text) {
  const std::size_t start = text.find_first_not_of('-');
  if (start == std::string::npos) {
    return "";
  }
  // For "--FPS=30" start is 2 and '=' is at 5, so 3 characters give "fps". Without '=' the count
  // is huge and substr stops at the end of the text.
  return lowerCase(text.substr(start, text.find('=', start) - start));
}

std::string spelled(const CommandLineOption& option) {
  return std::string(option.name) + option.value;
}

}  // namespace

const std::vector<CommandLineOption>& commandLineOptions() {
  static const std::vector<CommandLineOption> options = {
      {kSettingsCommandLineOption, "PATH_OR_JSON",
       "the settings: a settings file's path, or the JSON text itself"},
      {"-fps=", "N", "the game loop's frame rate: 60 by default, 0 uncapped"},
      {"-headless", "", "no window, even where a display is there"},
      {"-windowed", "", "a window, or an error where no display is there"},
  };
  return options;
}

CommandLineCheck checkCommandLine(const std::vector<std::string>& arguments) {
  CommandLineCheck check;
  for (const std::string& argument : arguments) {
    // A separate pass, so help wins even after an unknown argument, as in "-bogus -h".
    if (argument == "-h" || argument == "--help") {
      check.verdict = CommandLineCheck::kHelp;
      return check;
    }
  }
  for (const std::string& argument : arguments) {
    const auto& options = commandLineOptions();
    if (std::any_of(options.begin(), options.end(), [&](const CommandLineOption& option) {
          return matches(option, argument);
        })) {
      continue;
    }
    check.verdict = CommandLineCheck::kUnknown;
    check.argument = argument;
    for (const CommandLineOption& option : options) {
      // "--fps=30" and "fps" both reduce to "fps" and get "did you mean -fps=N?". An argument of
      // dashes alone reduces to nothing and gets no hint.
      if (!bareName(argument).empty() && bareName(argument) == bareName(option.name)) {
        check.hint = "did you mean " + spelled(option) + "?";
      }
    }
    return check;
  }
  return check;
}

std::string usageText() {
  // Starts from the help entry, which isn't in the table, so the column fits it too.
  std::size_t width = sizeof(kHelpOptions) - 1;
  for (const CommandLineOption& option : commandLineOptions()) {
    width = std::max(width, spelled(option).size());
  }
  const auto line = [width](const std::string& options, const std::string& help) {
    // The subtraction is unsigned, so width must be at least the length of options. With a width
    // of 20, "-fps=N" is followed by 20 - 6 + 2 = 16 spaces.
    return "  " + options + std::string(width - options.size() + 2, ' ') + help + "\n";
  };
  std::string text =
      "Usage: Qalt [OPTION]...\n"
      "Runs the simulation, in a window where a display is there, and serves its RPC API (TCP\n"
      "port 41451 unless the settings choose another); Ctrl-C or SIGTERM ends the run.\n\n"
      "Options:\n";
  for (const CommandLineOption& option : commandLineOptions()) {
    text += line(spelled(option), option.help);
  }
  text += line(kHelpOptions, "print this text and exit");
  text += "\nSettings come from the first of:\n" + describeSettingsSearch();
  text +=
      "\nContent (the worlds and their assets) comes from the first folder with an "
      "assets.json of:\n" +
      engine::DescribeContentSearch();
  text += "\nSettings keys and examples: " + settingsDocsAddress() + "\n";
  return text;
}

}  // namespace qalt::app
