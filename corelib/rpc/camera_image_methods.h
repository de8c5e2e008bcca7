#pragma once

namespace qalt {

class GeneralMethodTable;
class RpcLibServerBase;

// The image and detection methods of the world's cameras: a list of image requests, one
// compressed image, and each camera's detection filter per image type. The camera name, the
// vehicle name and the external flag of a call become one CameraRef; the world finds the camera.
void addCameraImageMethods(GeneralMethodTable& methods, const RpcLibServerBase& server);

}  // namespace qalt
