/*
 * Builds the table that lets several names reach the same camera pointer.
 */
#include "Source/Vehicles/pawn_camera_names.h"

namespace qalt {

NamedObjectMap<APIPCamera> namePawnCameras(APIPCamera* front_center, APIPCamera* front_right,
                                           APIPCamera* front_left, APIPCamera* bottom_center,
                                           APIPCamera* back_center) {
  NamedObjectMap<APIPCamera> cameras;
  // All five parameters share one type, so swapped arguments would still compile; their order
  // follows the digits, "0" for front_center to "4" for back_center.
  for (const char* name : {"front_center", "0", "", "fpv"}) cameras.insert(name, front_center);
  for (const char* name : {"front_right", "1"}) cameras.insert(name, front_right);
  for (const char* name : {"front_left", "2"}) cameras.insert(name, front_left);
  for (const char* name : {"bottom_center", "3"}) cameras.insert(name, bottom_center);
  for (const char* name : {"back_center", "4"}) cameras.insert(name, back_center);
  return cameras;
}

}  // namespace qalt
