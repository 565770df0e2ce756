// WAV data: the RIFF/WAVE reader that turns WAV bytes into sound objects,
// and the sound object's fields.
//
// A sound object is a plain object! with the fields, in order: `type` (the
// word sound), `rate`, `channels`, `bits` (integers), `volume` (0.5, never
// applied) and `data` (a binary! of the sample bytes, no header).
//
// WAV bytes are outside input: chunk sizes may lie (each is cut to the bytes
// that remain), chunks may come in any order, and every offset is kept in
// 64 bits so that no size wraps around.
#pragma once
#include <cstdint>
#include <string_view>
#include "core/value.h"

namespace nv {

// The largest WAV file `load` reads as a sound (64 MiB); a RIFF/WAVE file
// above it loads as none.
constexpr int64_t kMaxWavFileBytes = int64_t(64) << 20;

// What the chunks of WAV data say. `samples` points into the bytes given.
struct WavInfo {
  int64_t rate = 0;       // samples per second
  int64_t channels = 0;
  int64_t bits = 0;       // bits per sample
  int format_tag = 0;     // 1 PCM, 0xFFFE extensible, anything else not PCM
  bool pcm = false;       // PCM, directly or as the extensible form's subformat
  bool has_fmt = false, has_data = false;
  std::string_view samples;
};

// True when the first 12 bytes read "RIFF", a length and "WAVE".
bool wav_header(std::string_view bytes);

// Walks the chunks. False when the bytes are not RIFF/WAVE data of at least
// 20 bytes; otherwise true with what was found (which may still not be a
// sound: see wav_sound).
bool wav_read(std::string_view bytes, WavInfo& info);

// WAV bytes to a new sound object with a fresh copy of the samples: false,
// `out` untouched, unless the data holds a data chunk and a PCM format chunk
// with a rate above 0 and at least one channel. Never raises.
bool wav_sound(std::string_view bytes, Value& out);

}  // namespace nv
