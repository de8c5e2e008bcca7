#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qalt {

// The methods that only the sim mode's server serves, beside the general methods every mode
// serves: some for "Multirotor" and "Car", none for any other mode.
std::vector<std::string_view> simModeMethods(const std::string& sim_mode);

// The sim mode ("Multirotor" or "Car") whose server alone serves `method`; empty for any other
// name.
std::string simModeServingMethod(std::string_view method);

// For a call of a method the running sim mode's server does not serve: where it is served and
// what runs now, or empty when no mode serves it.
std::string otherSimModeNote(std::string_view method, const std::string& running_sim_mode);

}  // namespace qalt
