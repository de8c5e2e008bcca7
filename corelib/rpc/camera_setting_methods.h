#pragma once

namespace qalt {

class GeneralMethodTable;
class RpcLibServerBase;

// The methods that read and change one camera: lens, filmback and focus (value first, then the
// camera), and pose, field of view, distortion and camera information (camera name first). The
// camera name, vehicle name and external flag become one CameraRef; the world finds the camera.
void addCameraSettingMethods(GeneralMethodTable& methods, const RpcLibServerBase& server);

}  // namespace qalt
