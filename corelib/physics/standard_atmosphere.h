#pragma once

namespace qalt {

// The 1976 U.S. Standard Atmosphere by geopotential altitude h (km); each layer's top bound is
// inclusive. Above 84.85 km both give fixed floor values (3 K, 0.001 Pa).
float standardAtmosphereTemperature(float h_km);                    // kelvin
float standardAtmospherePressure(float h_km, float temperature_k);  // pascal

// Density from pressure and temperature with the specific gas constant of dry air.
float airDensity(float pressure_pa, float temperature_k);  // kg/m^3

// Geopotential altitude (km) of a geometric altitude (m).
float geopotentialAltitudeKm(float altitude_m);

// Gravity magnitude (m/s^2) at a geometric altitude (m).
float gravityAtAltitude(float altitude_m);

}  // namespace qalt
