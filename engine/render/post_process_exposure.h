#pragma once

namespace engine {

class FRHITexture2D;
class WorkerPool;

// Exposure and gamma of a colour image whose channels are display values (sRGB): with
// `exposure_scale` not 1 each channel is decoded to linear light, scaled and encoded again
// (clamped to 0..1); with `target_gamma` g not `reference_gamma` g0 (the gamma the image is
// drawn for) each channel v becomes v^(g0 / g), so a higher target gamma brightens the mid-tones.
// Values that change nothing cost nothing. Render thread.
void ApplyExposureAndGamma(float exposure_scale, float target_gamma, float reference_gamma,
                           FRHITexture2D& image, WorkerPool* pool);

}  // namespace engine
