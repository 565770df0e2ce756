// The net natives (get-modes, set-modes).
#include <string_view>
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "ports/port.h"
#include "ports/socket.h"

namespace nv {

namespace {

// Set-words and lit-words count as mode names here as well as plain words, so get-modes accepts
// all three while set-modes accepts only words and set-words.
bool is_mode_word(const Value& v) {
  return v.type == TypeId::Word || v.type == TypeId::SetWord || v.type == TypeId::LitWord;
}

}  // namespace

// Sets modes only on a TCP or UDP port whose socket is open; any other target, or modes that are
// not a block, leave none and change nothing. Each value is reduced to its truth, so [no-delay on]
// turns the no-delay mode on.
static NV_NATIVE(net_set_modes) {
  out = make_none();
  PortHandle* h = port_handle(arg(args, nargs, 0));
  const Value& modes = arg(args, nargs, 1);
  if (!h || (h->kind != PortKind::Tcp && h->kind != PortKind::Udp) || h->socket < 0 || modes.type != TypeId::Block)
    return;
  Series* s = modes.ser.s;
  // Pairs of a name and a value; an item that is not a name is skipped alone.
  for (int64_t i = clamped_index(modes); i < s->length;) {
    const Value& name = s->values[i];
    if (name.type != TypeId::Word && name.type != TypeId::SetWord) {
      i++;
      continue;
    }
    // A name in last place has no value after it, so the walk ends there without setting it.
    if (i + 1 >= s->length) break;
    Value v = s->values[i + 1];
    // A plain word as the value is looked up, and an unbound word counts as none, hence false.
    if (v.type == TypeId::Word) {
      Value* ref = lookup_word(v);
      v = ref ? *ref : make_none();
    }
    socket_mode_set(*h, spelling(name.word.sym), is_true(v));
    i += 2;
  }
}

// A single mode word answers one logic; a block answers set-word and logic pairs for its known
// mode names only, in their order, and unknown names are dropped.
static NV_NATIVE(net_get_modes) {
  out = make_none();
  PortHandle* h = port_handle(arg(args, nargs, 0));
  const Value& modes = arg(args, nargs, 1);
  if (!h) return;
  if (is_mode_word(modes)) {
    out = make_logic(socket_mode_get(*h, spelling(modes.word.sym)));
    return;
  }
  if (modes.type != TypeId::Block) return;
  Value blk = make_block(8);
  Series* s = modes.ser.s;
  for (int64_t i = clamped_index(modes); i < s->length; i++) {
    const Value& name = s->values[i];
    if (!is_mode_word(name) || !socket_mode_known(spelling(name.word.sym))) continue;
    series_append_value(blk.ser.s, make_word(TypeId::SetWord, name.word.sym));
    series_append_value(blk.ser.s, make_logic(socket_mode_get(*h, spelling(name.word.sym))));
  }
  out = blk;
}

static const NativeRow rows[] = {
    {"get-modes", "target modes", net_get_modes},
    {"set-modes", "target modes", net_set_modes},
};
extern const NativeGroup natives_net = {rows, std::size(rows)};

}  // namespace nv
