#pragma once

#include <string>

namespace qalt {

// The environment variable that turns on the flight commands' debug values (the chosen
// lookahead, each path segment done, the overshoot of the progress point): set to anything but
// "" or "0". They are off otherwise, since a person flying the vehicle has no use for them.
inline constexpr char kFlightDebugVariable[] = "QALT_FLIGHT_DEBUG";

// Whether the variable asks for the debug values now. Any thread.
bool flightDebugEnabled();

// Logs the text at level 0 when the debug values are asked for. Any thread.
void logFlightDebug(const std::string& text);

}  // namespace qalt
