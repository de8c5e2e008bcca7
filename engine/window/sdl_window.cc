/*
 * Shows frames through SDL2's 2D renderer and turns SDL's event queue into engine events. The
 * constructor brings up video, window, renderer and fonts in that order; Impl holds the handles
 * and the caches of fonts, texts and render-target pictures, and releases them. Pump also keeps
 * the focus flag current, so HasKeyboardFocus is only as fresh as the last Pump. Present draws the
 * world, then the canvas items over it, and afterwards drops cached textures that have fallen out
 * of use. Measure and DrawText share one font cache, so measured sizes match the drawn text.
 */
#include "engine/window/sdl_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include "engine/core/engine_log.h"
#include "engine/window/window_keys.h"

namespace engine {
namespace {

// Debian's fonts-dejavu-core.
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kProportionalFont = "DejaVuSans.ttf";
constexpr const char* kMonospaceFont = "DejaVuSansMono.ttf";
// Pixel size of text drawn at scale 1.
constexpr float kFontPixels = 15.0F;

// Rounds to whole pixels and never goes below 6: scale 1.5 gives 22.5 and so 23, scale 0.2 gives 3
// and so 6. Caches are keyed by this result, so scales that round alike share a font.
int FontPixels(float scale) {
  return std::max(6, static_cast<int>(std::lround(kFontPixels * scale)));
}

}  // namespace

struct FSdlWindow::Impl {
  struct CachedText {
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
    uint64_t used = 0;
  };
  struct CachedTexture {
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
  };

  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // The world picture's texture, kept between frames; SizedTexture replaces it when the picture's
  // size changes.
  SDL_Texture* world = nullptr;
  int world_width = 0;
  int world_height = 0;
  bool ttf = false;
  bool font_missing_said = false;
  // Mutable because measuring text, a const operation, may open a font. A null value records a
  // font that failed to open.
  mutable std::map<std::pair<int, ECanvasFont>, TTF_Font*> fonts;
  std::map<std::tuple<int, ECanvasFont, std::string>, CachedText> texts;
  // The render target's address serves only as a key here; the pixels come from the map given to
  // Present.
  std::map<const UTextureRenderTarget2D*, CachedTexture> textures;
  bool focused = false;

  // Also runs when the window's constructor throws halfway, hence the null checks. Textures go
  // before the renderer that owns them, and fonts before TTF_Quit.
  ~Impl() {
    for (auto& [key, text] : texts) SDL_DestroyTexture(text.texture);
    for (auto& [key, texture] : textures) SDL_DestroyTexture(texture.texture);
    if (world != nullptr)
      SDL_DestroyTexture(world);
    for (auto& [key, font] : fonts) {
      if (font != nullptr)
        TTF_CloseFont(font);
    }
    if (ttf)
      TTF_Quit();
    if (renderer != nullptr)
      SDL_DestroyRenderer(renderer);
    if (window != nullptr)
      SDL_DestroyWindow(window);
    // SDL's video stays up until the process ends: shutting it down unloads the display's
    // libraries with what they allocated, which leak checkers then report as lost.
  }

  // Null when the font file cannot be opened; asked once per size.
  TTF_Font* Font(float scale, ECanvasFont kind) const {
    if (!ttf)
      return nullptr;
    const auto key = std::make_pair(FontPixels(scale), kind);
    auto found = fonts.find(key);
    if (found != fonts.end())
      return found->second;
    const std::string path = std::string(kFontFolder) +
                             (kind == ECanvasFont::Monospace ? kMonospaceFont : kProportionalFont);
    TTF_Font* font = TTF_OpenFont(path.c_str(), key.first);
    if (font == nullptr)
      EngineLog(LogEngine, ELogVerbosity::Warning,
                "the window draws no text: cannot open the font " + path + " (" + TTF_GetError() +
                    "); install fonts-dejavu-core");
    // Failures are stored too, so the file is not tried again and the warning not repeated for
    // every text drawn.
    fonts[key] = font;
    return font;
  }

  void SetColor(const FColor& color) {
    SDL_SetRenderDrawColor(renderer, color.R, color.G, color.B, color.A);
  }

  // Draws one text from a texture cached by pixel size, font and string. Colour is left out of the
  // key: the glyphs are rendered white and tinted at each draw, so a text that only changes colour
  // is not rendered again.
  void DrawText(const FCanvasItem& item, uint64_t frame) {
    TTF_Font* font = Font(item.scale, item.font);
    if (font == nullptr || item.text.empty())
      return;
    const auto key = std::make_tuple(FontPixels(item.scale), item.font, item.text);
    // If rendering fails below, the new entry keeps a null texture and `used` at 0; a later call
    // tries again, or Present's sweep removes it.
    CachedText& cached = texts[key];
    if (cached.texture == nullptr) {
      SDL_Surface* surface =
          TTF_RenderUTF8_Blended(font, item.text.c_str(), SDL_Color{255, 255, 255, 255});
      if (surface == nullptr)
        return;
      cached.texture = SDL_CreateTextureFromSurface(renderer, surface);
      cached.width = surface->w;
      cached.height = surface->h;
      SDL_FreeSurface(surface);
      if (cached.texture == nullptr)
        return;
      SDL_SetTextureBlendMode(cached.texture, SDL_BLENDMODE_BLEND);
    }
    cached.used = frame;
    // The modulation multiplies each channel by colour/255, so white glyphs take exactly the
    // item's colour.
    SDL_SetTextureColorMod(cached.texture, item.color.R, item.color.G, item.color.B);
    SDL_SetTextureAlphaMod(cached.texture, item.color.A);
    const SDL_FRect to{item.position.X, item.position.Y, static_cast<float>(cached.width),
                       static_cast<float>(cached.height)};
    SDL_RenderCopyF(renderer, cached.texture, nullptr, &to);
  }

  // A streaming texture of the size, made again when the size changed.
  static bool SizedTexture(SDL_Renderer* renderer, SDL_Texture*& texture, int& width, int& height,
                           int new_width, int new_height) {
    if (texture != nullptr && width == new_width && height == new_height)
      return true;
    if (texture != nullptr)
      SDL_DestroyTexture(texture);
    // ARGB8888 is a packed 32-bit format, which on a little-endian machine lies in memory as B, G,
    // R, A, the order of the pixels handed to Present.
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                new_width, new_height);
    // The size is recorded even when creation failed; the null texture still makes the next call
    // try again.
    width = new_width;
    height = new_height;
    return texture != nullptr;
  }

  // Uploads the target's pixels at every draw, since they may change from frame to frame while the
  // size stays. A target without an entry in `pixels`, or with an empty size, is left out.
  void DrawTexture(const FCanvasItem& item, const FCanvasTextures& pixels) {
    auto source = pixels.find(item.texture);
    if (source == pixels.end() || source->second.width <= 0 || source->second.height <= 0)
      return;
    const FCanvasTexturePixels& image = source->second;
    CachedTexture& cached = textures[item.texture];
    if (!SizedTexture(renderer, cached.texture, cached.width, cached.height, image.width,
                      image.height))
      return;
    SDL_UpdateTexture(cached.texture, nullptr, image.pixels.data(),
                      image.width * static_cast<int>(sizeof(FColor)));
    const SDL_FRect to{item.position.X, item.position.Y, item.extent.X, item.extent.Y};
    SDL_RenderCopyF(renderer, cached.texture, nullptr, &to);
  }

  // For a line, `extent` is the end point, not a size as it is for rectangles and textures.
  void DrawLine(const FCanvasItem& item) {
    SetColor(item.color);
    const float dx = item.extent.X - item.position.X;
    const float dy = item.extent.Y - item.position.Y;
    const float length = std::sqrt(dx * dx + dy * dy);
    const int strands = std::max(1, static_cast<int>(std::lround(item.thickness)));
    // Thick lines as parallel strands across the line's direction.
    for (int i = 0; i < strands; ++i) {
      // Centres the strands on the line: 3 strands get offsets -1, 0 and 1, and 2 strands get -0.5
      // and 0.5. The offset is then applied along the unit normal (-dy, dx) / length; a line of
      // zero length has no normal and stays unshifted.
      const float offset = static_cast<float>(i) - 0.5F * static_cast<float>(strands - 1);
      const float ox = length > 0 ? -dy / length * offset : 0;
      const float oy = length > 0 ? dx / length * offset : 0;
      SDL_RenderDrawLineF(renderer, item.position.X + ox, item.position.Y + oy, item.extent.X + ox,
                          item.extent.Y + oy);
    }
  }
};

FSdlWindow::FSdlWindow(const std::string& title, int32_t width, int32_t height)
    : impl_(std::make_unique<Impl>()) {
  // The process keeps its own SIGINT and SIGTERM handling.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Hints are read when video, window and renderer are created, so they must all be set before
  // those calls. Without vsync, Present does not wait for the display's refresh.
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  // The click that brings the window to the front also arrives as a normal click.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Drawn by the processor on this thread (SDL_RENDER_DRIVER in the environment still chooses):
  // one picture and a few panels need no graphics card, and a software GL, where there is no
  // card, would start threads of its own on every core beside the physics and the server.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  // The software renderer shows its picture through the window's surface, which SDL could
  // otherwise back with an accelerated texture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The display the environment names, and only a display: never a console's frame buffer or
  // an off-screen stand-in (SDL_VIDEODRIVER in the environment still chooses).
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no Wayland display.
  const bool on_wayland = wayland != nullptr && *wayland != '\0';
  const char* x11 = std::getenv("DISPLAY");
  const std::string display = on_wayland ? std::string(wayland) : x11 != nullptr ? x11 : "";
  // SDL tries the listed drivers in order, so a Wayland session falls back to X11.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, on_wayland ? "wayland,x11" : "x11");
  const std::string cannot = "cannot open a window on the display \"" + display + "\": ";
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(cannot + SDL_GetError());
  impl_->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (impl_->window == nullptr)
    throw std::runtime_error(cannot + SDL_GetError());
  impl_->renderer = SDL_CreateRenderer(impl_->window, -1, 0);
  if (impl_->renderer == nullptr)
    throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
  // Applies to filled rectangles and lines, so translucent colours mix with what lies beneath;
  // textures carry a blend mode of their own.
  SDL_SetRenderDrawBlendMode(impl_->renderer, SDL_BLENDMODE_BLEND);
  // Failure here is not fatal: Font then returns null, DrawText draws nothing and Measure uses
  // fixed cells.
  impl_->ttf = TTF_Init() == 0;
  if (!impl_->ttf)
    EngineLog(LogEngine, ELogVerbosity::Warning,
              std::string("the window draws no text: ") + TTF_GetError());
}

// Defined here because unique_ptr needs the complete Impl to delete it.
FSdlWindow::~FSdlWindow() = default;

FIntPoint FSdlWindow::Size() const {
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(impl_->renderer, &width, &height);
  return {width, height};
}

bool FSdlWindow::HasKeyboardFocus() const {
  return impl_->focused;
}

// Empties SDL's queue. Within the switch, `continue` drops an event and `break` leads to the push
// at the end.
std::vector<FWindowEvent> FSdlWindow::Pump() {
  std::vector<FWindowEvent> events;
  // Mouse positions come in points; the canvas is in drawable pixels.
  int points_x = 1;
  int points_y = 1;
  SDL_GetWindowSize(impl_->window, &points_x, &points_y);
  const FIntPoint pixels = Size();
  // A window 800 points wide with 1600 drawable pixels gives 2, so a click at point 100 lands at
  // pixel 200. A window without size uses 1 and avoids dividing by zero.
  const float sx = points_x > 0 ? static_cast<float>(pixels.X) / static_cast<float>(points_x) : 1;
  const float sy = points_y > 0 ? static_cast<float>(pixels.Y) / static_cast<float>(points_y) : 1;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    FWindowEvent out;
    switch (event.type) {
      case SDL_QUIT:
        out.kind = FWindowEvent::EKind::Close;
        break;
      case SDL_WINDOWEVENT:
        // SDL also queues SDL_QUIT when its last window is closed, so one closing can yield two
        // Close events.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          out.kind = FWindowEvent::EKind::Close;
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          impl_->focused = true;
          continue;
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          impl_->focused = false;
          out.kind = FWindowEvent::EKind::FocusLost;
        } else {
          continue;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        // The display's own auto-repeat of a held key changes nothing.
        if (event.key.repeat != 0)
          continue;
        out.key = WindowScancodeKeyName(event.key.keysym.scancode);
        if (out.key.empty())
          continue;
        out.pressed = event.type == SDL_KEYDOWN;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        out.key = WindowMouseButtonKeyName(event.button.button);
        if (out.key.empty())
          continue;
        out.pressed = event.type == SDL_MOUSEBUTTONDOWN;
        // A left press yields two events: the Click with its position first, then the Key event
        // pushed below.
        if (out.pressed && event.button.button == SDL_BUTTON_LEFT) {
          FWindowEvent click;
          click.kind = FWindowEvent::EKind::Click;
          click.position = {static_cast<float>(event.button.x) * sx,
                            static_cast<float>(event.button.y) * sy};
          events.push_back(click);
        }
        break;
      case SDL_MOUSEMOTION:
        out.kind = FWindowEvent::EKind::MouseMotion;
        out.position = {static_cast<float>(event.motion.xrel) * sx,
                        static_cast<float>(event.motion.yrel) * sy};
        break;
      case SDL_MOUSEWHEEL:
        out.kind = FWindowEvent::EKind::MouseWheel;
        out.position = {0, event.wheel.preciseY};
        break;
      default:
        continue;
    }
    events.push_back(std::move(out));
  }
  return events;
}

// The returned function holds a plain pointer to Impl, so it must not be called after the window
// is destroyed.
FCanvas::FMeasure FSdlWindow::Measure() const {
  const Impl* impl = impl_.get();
  return [impl](const std::string& line, float scale, ECanvasFont font) {
    TTF_Font* ttf = impl->Font(scale, font);
    if (ttf == nullptr)
      return FVector2D(static_cast<float>(line.size()) * FCanvas::kCellWidth * scale,
                       FCanvas::kCellHeight * scale);
    int width = 0;
    int height = 0;
    if (!line.empty())
      TTF_SizeUTF8(ttf, line.c_str(), &width, &height);
    // The height is the font's line spacing whatever the text, so an empty line has width 0 but
    // still takes up a row.
    return FVector2D(static_cast<float>(width), static_cast<float>(TTF_FontLineSkip(ttf)));
  };
}

void FSdlWindow::Present(const std::vector<FColor>* world, int32_t width, int32_t height,
                         const FCanvas& canvas, const FCanvasTextures& textures) {
  Impl& impl = *impl_;
  // Counted before drawing, so the first frame is 1 and texts drawn now are stamped with this
  // frame's number.
  ++presented_;
  SDL_SetRenderDrawColor(impl.renderer, 0, 0, 0, 255);
  SDL_RenderClear(impl.renderer);
  // A picture whose pixel count does not match its size is skipped and the background stays black.
  // The product is taken in size_t so that it cannot overflow 32 bits.
  if (world != nullptr && width > 0 && height > 0 &&
      world->size() == static_cast<size_t>(width) * static_cast<size_t>(height) &&
      Impl::SizedTexture(impl.renderer, impl.world, impl.world_width, impl.world_height, width,
                         height)) {
    SDL_UpdateTexture(impl.world, nullptr, world->data(), width * static_cast<int>(sizeof(FColor)));
    SDL_RenderCopy(impl.renderer, impl.world, nullptr, nullptr);
  }
  for (const FCanvasItem& item : canvas.Items()) {
    switch (item.kind) {
      case FCanvasItem::EKind::Rect: {
        impl.SetColor(item.color);
        const SDL_FRect rect{item.position.X, item.position.Y, item.extent.X, item.extent.Y};
        SDL_RenderFillRectF(impl.renderer, &rect);
        break;
      }
      case FCanvasItem::EKind::Line:
        impl.DrawLine(item);
        break;
      case FCanvasItem::EKind::Text:
        impl.DrawText(item, presented_);
        break;
      case FCanvasItem::EKind::Texture:
        impl.DrawTexture(item, textures);
        break;
    }
  }
  SDL_RenderPresent(impl.renderer);
  // Texts and targets no longer drawn give their textures back.
  for (auto it = impl.texts.begin(); it != impl.texts.end();) {
    // A text survives one frame without being drawn: last used in frame 10, it is kept after frame
    // 11 and freed after frame 12.
    if (it->second.used + 1 < presented_) {
      SDL_DestroyTexture(it->second.texture);
      it = impl.texts.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = impl.textures.begin(); it != impl.textures.end();) {
    // What counts is whether the caller still supplies the target's pixels, not whether an item
    // drew it this frame.
    if (textures.count(it->first) == 0) {
      SDL_DestroyTexture(it->second.texture);
      it = impl.textures.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace engine
