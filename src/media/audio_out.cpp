// Audio output over SDL2's audio subsystem, loaded with dlopen on first use.
// Only the audio subsystem is started (the window layer keeps its own use of
// SDL); the device runs in queue mode (no callback), opened with exactly the
// sound's format so that SDL converts to whatever the hardware wants.
#define SDL_MAIN_HANDLED
#include "media/audio_out.h"
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace nv {

namespace {

struct SdlAudioApi {
  decltype(&SDL_SetHint) set_hint = nullptr;
  decltype(&SDL_InitSubSystem) init_subsystem = nullptr;
  decltype(&SDL_WasInit) was_init = nullptr;
  decltype(&SDL_GetError) get_error = nullptr;
  decltype(&SDL_OpenAudioDevice) open_device = nullptr;
  decltype(&SDL_CloseAudioDevice) close_device = nullptr;
  decltype(&SDL_PauseAudioDevice) pause_device = nullptr;
  decltype(&SDL_QueueAudio) queue = nullptr;
  decltype(&SDL_ClearQueuedAudio) clear_queue = nullptr;
  bool ok = false;
};

const SdlAudioApi& sdl() {
  static const SdlAudioApi api = [] {
    SdlAudioApi a;
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    auto get = [lib](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name)); };
    get(a.set_hint, "SDL_SetHint");
    get(a.init_subsystem, "SDL_InitSubSystem");
    get(a.was_init, "SDL_WasInit");
    get(a.get_error, "SDL_GetError");
    get(a.open_device, "SDL_OpenAudioDevice");
    get(a.close_device, "SDL_CloseAudioDevice");
    get(a.pause_device, "SDL_PauseAudioDevice");
    get(a.queue, "SDL_QueueAudio");
    get(a.clear_queue, "SDL_ClearQueuedAudio");
    a.ok = a.set_hint && a.init_subsystem && a.was_init && a.get_error && a.open_device && a.close_device && a.pause_device &&
           a.queue && a.clear_queue;
    return a;
  }();
  return api;
}

bool g_exit_hook = false;        // audio_stop is registered to run at exit
SDL_AudioDeviceID g_device = 0;  // the open device, or 0
PcmFormat g_open_format;         // its format

bool same_format(const PcmFormat& a, const PcmFormat& b) {
  return a.rate == b.rate && a.channels == b.channels && a.bits == b.bits;
}

SDL_AudioFormat sdl_format(int64_t bits) {
  switch (bits) {
    case 8: return AUDIO_U8;
    case 16: return AUDIO_S16LSB;
    default: return AUDIO_S32LSB;   // 24-bit samples are widened to 32 bits
  }
}

// Opens the device for the format (reusing it when the format is the same).
bool open_for(const PcmFormat& f, std::string& why) {
  const SdlAudioApi& api = sdl();
  if (!api.ok) {
    why = "SDL2 audio library not available";
    return false;
  }
  // Asked every time: another user of SDL in the process (the window layer)
  // may have shut SDL down, which closes every audio device too.
  if (!api.was_init(SDL_INIT_AUDIO)) {
    g_device = 0;
    // Ctrl-C stays the interpreter's.
    api.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (api.init_subsystem(SDL_INIT_AUDIO) != 0) {
      why = std::string("audio init failed: ") + api.get_error();
      return false;
    }
    if (!g_exit_hook) atexit(audio_stop);
    g_exit_hook = true;
  }
  if (g_device && same_format(f, g_open_format)) return true;
  audio_stop();
  SDL_AudioSpec want{}, have{};
  want.freq = int(f.rate);
  want.format = sdl_format(f.bits);
  want.channels = Uint8(f.channels);
  // At most 20 ms per buffer (a power of two of frames, down to one frame
  // for rates under 100 Hz): closing the device waits for its thread, which
  // may be sleeping for a whole buffer (SDL's dummy and disk drivers run at
  // the sound's own rate, so 64 frames at 1 Hz would be a minute).
  Uint16 frames = 1;
  while (frames < 4096 && int64_t(frames) * 2 * 50 <= f.rate) frames = Uint16(frames * 2);
  want.samples = frames;
  want.callback = nullptr;
  g_device = api.open_device(nullptr, 0, &want, &have, 0);
  if (!g_device) {
    why = std::string("no audio device: ") + api.get_error();
    return false;
  }
  g_open_format = f;
  return true;
}

// 24-bit little-endian samples as 32-bit ones (the low byte zero).
std::vector<uint8_t> widen24(std::string_view s) {
  std::vector<uint8_t> out(s.size() / 3 * 4);
  for (size_t i = 0, o = 0; i + 3 <= s.size(); i += 3, o += 4) {
    out[o] = 0;
    out[o + 1] = uint8_t(s[i]);
    out[o + 2] = uint8_t(s[i + 1]);
    out[o + 3] = uint8_t(s[i + 2]);
  }
  return out;
}

}  // namespace

bool pcm_playable(const PcmFormat& f) {
  return f.rate >= 1 && f.rate <= 384000 && f.channels >= 1 && f.channels <= 8 &&
         (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
}

int64_t pcm_frame_bytes(const PcmFormat& f) { return pcm_playable(f) ? f.channels * (f.bits / 8) : 0; }

bool audio_play(const PcmFormat& f, std::string_view samples, std::string& why) {
  if (!pcm_playable(f)) {
    if (g_device) sdl().clear_queue(g_device);
    why = "format not playable";
    return false;
  }
  int64_t frame = pcm_frame_bytes(f);
  samples = samples.substr(0, samples.size() - samples.size() % size_t(frame));
  if (samples.empty()) {
    if (g_device) sdl().clear_queue(g_device);
    why = "no whole frame";
    return false;
  }
  if (!open_for(f, why)) return false;
  const SdlAudioApi& api = sdl();
  api.clear_queue(g_device);
  std::vector<uint8_t> wide;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(samples.data());
  size_t n = samples.size();
  if (f.bits == 24) {
    wide = widen24(samples);
    p = wide.data();
    n = wide.size();
  }
  // SDL takes a 32-bit length per call; the queue is one stream, so the
  // pieces need not end on frames.
  constexpr size_t kPiece = size_t(1) << 30;
  for (size_t at = 0; at < n;) {
    size_t len = std::min(kPiece, n - at);
    if (api.queue(g_device, p + at, Uint32(len)) != 0) {
      why = std::string("queueing failed: ") + api.get_error();
      api.clear_queue(g_device);
      return false;
    }
    at += len;
  }
  api.pause_device(g_device, 0);
  return true;
}

void audio_stop() {
  if (!g_device) return;
  const SdlAudioApi& api = sdl();
  api.clear_queue(g_device);
  api.close_device(g_device);
  g_device = 0;
}

}  // namespace nv
