// The sound port: open, insert and close (see ports/sound.h). Playback goes
// through media/audio_out; a sound that cannot be played is silent, never an
// error, with one trace line under N2_PORT_DEBUG.
#include "ports/sound.h"
#include <climits>
#include <cstdlib>
#include <string>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "media/audio_out.h"
#include "media/wav.h"
#include "ports/port.h"

namespace nv {

namespace {

const Value* field(const Value& obj, const char* name) { return ctx_lookup(obj.obj, intern(name)); }

int64_t integer_field(const Value& obj, const char* name, int64_t otherwise) {
  const Value* v = field(obj, name);
  return v && v->type == TypeId::Integer ? v->i : otherwise;
}

// Bytes per second times 1000 can pass 64 bits for a script-made object
// (rate and channels are any integers), so the playing time is worked out
// in 128 bits.
int64_t playing_ms(int64_t rate, int64_t channels, int64_t bits, int64_t length) {
  __int128 per_second = __int128(rate) * channels * (bits / 8);
  if (per_second <= 0 || length <= 0) return 0;
  __int128 ms = __int128(length) * 1000 / per_second;
  return ms > INT64_MAX ? INT64_MAX : int64_t(ms);
}

void trace(const std::string& what) {
  if (getenv("N2_PORT_DEBUG")) write_diagnostic("[sound] " + what + "\n");
}

// insert of a sound object (any object: missing fields take their defaults).
void insert_sound(const Value& port, const Value& snd) {
  int64_t rate = integer_field(snd, "rate", 0);
  int64_t channels = integer_field(snd, "channels", 1);
  int64_t bits = integer_field(snd, "bits", 16);
  const Value* dp = field(snd, "data");
  Value data = dp ? *dp : make_none();
  int64_t length = is_series(data.type) ? remaining(data) : 0;
  port_set_field(port, "data", data);
  port_set_field(port, "state", make_integer(playing_ms(rate, channels, bits, length)));
  std::string why;
  if (data.type == TypeId::Binary && length > 0) {
    if (!audio_play(PcmFormat{rate, channels, bits}, text_of(data), why)) trace("nothing played: " + why);
  } else {
    audio_stop();
    trace("nothing played: no sample bytes");
  }
}

}  // namespace

bool sound_open(const Value& url, Value& out) {
  Value port = make_object(ctx_new(g_root));
  Context* c = port.obj;
  ctx_append(c, intern("scheme"), make_word(TypeId::Word, "sound"));
  for (const char* n : {"host", "port-id", "user", "pass", "target", "path"}) ctx_append(c, intern(n), make_none());
  ctx_append(c, intern("url"), url);
  for (const char* n : {"data", "state", "size", "status"}) ctx_append(c, intern(n), make_none());
  ctx_append(c, intern("__port"), make_logic(true));
  ctx_append(c, intern("locals"), make_none());
  out = port;
  return true;
}

bool sound_insert(const Value& port, const Value& value, Value& out) {
  out = port;
  if (value.type == TypeId::Binary) {
    Value snd;
    if (!wav_sound(text_of(value), snd)) {
      trace("nothing played: not a PCM WAV sound");
      return true;
    }
    insert_sound(port, snd);
  } else if (value.type == TypeId::Object) {
    insert_sound(port, value);
  }
  return true;
}

void sound_close(const Value& port) {
  audio_stop();
  port_set_field(port, "state", make_none());
}

}  // namespace nv
