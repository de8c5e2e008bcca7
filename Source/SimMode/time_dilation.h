#pragma once

namespace engine {
class UObject;
}

namespace qalt {

// Makes the context world's time run at the clock speed by setting its world settings' time
// dilation; without world settings it posts "Failed:" / "WorldSettings was nullptr" (Failure,
// 60 s) and the dilation stays as it was. Game thread.
void setTimeDilationFromClockSpeed(const engine::UObject* context, float clock_speed);

}  // namespace qalt
