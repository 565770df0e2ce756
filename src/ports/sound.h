// The sound port: the port object `open` makes for a "sound://" URL, and
// what insert and close do with it (wait pumps for its `state`, in port.cpp).
// Served through the "sound" entry of the scheme table.
#pragma once
#include "core/value.h"

namespace nv {

// open of a sound:// URL: the port object, with the fields scheme (sound),
// host, port-id, user, pass, target, path (none), url, data, state, size,
// status (none), __port (true), locals (none).
bool sound_open(const Value& url, Value& out);

// insert: a sound object, or WAV bytes from the binary's index made into
// one, becomes the port's `data` (its samples) and `state` (its playing
// time in ms) and is played, replacing what was playing. WAV bytes that
// give no sound change nothing. Never raises; answers the port in out.
bool sound_insert(const Value& port, const Value& value, Value& out);

// close: stops playback; `state` becomes none.
void sound_close(const Value& port);

}  // namespace nv
