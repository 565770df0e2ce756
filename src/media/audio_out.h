// Audio output: PCM samples played on the system's audio device through
// SDL2, which is opened with dlopen on the first play, so that start-up and
// scripts without sound never load it.
//
// One device is kept open with the format of the last sound played; a sound
// of another format reopens it. Playing copies the samples into SDL's queue
// and returns at once: the caller's buffer may go away while it plays. SDL's
// choice of driver follows SDL_AUDIODRIVER ("dummy" and "disk" serve tests);
// SDL installs no signal handlers of its own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

// Little-endian signed PCM (unsigned for 8 bits), channels interleaved.
struct PcmFormat {
  int64_t rate = 0;       // frames per second, 1 to 384000
  int64_t channels = 0;   // 1 to 8
  int64_t bits = 0;       // 8, 16, 24 or 32
};

// True when the device can be opened with that format.
bool pcm_playable(const PcmFormat& f);
// Bytes of one frame (all channels of one sample), 0 when not playable.
int64_t pcm_frame_bytes(const PcmFormat& f);

// Replaces whatever is playing with the whole frames of `samples` (a partial
// last frame is dropped). False, with nothing playing and the reason in
// `why`, when the format is not playable, there is no whole frame, or SDL or
// the device cannot be opened.
bool audio_play(const PcmFormat& f, std::string_view samples, std::string& why);

// Stops playback and closes the device (SDL's disk driver then has written
// its file). Nothing happens when no device is open.
void audio_stop();

}  // namespace nv
