// Cases of bench_view for image effects and faces rendered to images,
// included by view_bench.cpp inside its anonymous namespace (they use its
// Prepared, kW and kH).
//
// blur:       the `blur` effect over an 800x600 image (the pipeline copies
//             the image, the filter writes a new one: 2 reads and 2 writes
//             of the image at least).
// face tree:  to image! of an 800x600 face whose pane holds 500 faces of
//             32x24, each with a colour, an edge and a text; at least the
//             image written once and each sub-face written, read and
//             composed once.
// (view_bench.cpp includes core/context.h, core/series.h, view/effects.h
// and view/render_face.h for them.)

Prepared fx_blur(nv::Surface&) {
  auto src = std::make_shared<std::vector<uint8_t>>(size_t(kW) * kH * 4);
  Rng r;
  for (size_t i = 0; i < src->size(); i++) (*src)[i] = uint8_t(r.next());
  nv::Value effect = block_of("blur");
  auto out = std::make_shared<nv::PixelBuf>();
  return {[src, effect, out] { nv::apply_effects(src->data(), kW, kH, effect, *out); },
          4.0 * kW * kH * 4};
}

Prepared fx_face_tree(nv::Surface&) {
  using namespace nv;
  auto field = [](Context* c, const char* name, const Value& v) { ctx_append(c, intern(name), v); };
  Value root = make_object(ctx_new(nullptr));
  field(root.obj, "size", make_pair(kW, kH));
  field(root.obj, "color", make_tuple4(236, 236, 230, 255));
  Value pane = make_block(500);
  Value edge = make_object(ctx_new(nullptr));
  field(edge.obj, "color", make_tuple4(20, 20, 20, 255));
  field(edge.obj, "size", make_pair(1, 1));
  double bytes = double(kW) * kH * 4;
  for (int k = 0; k < 500; k++) {
    Value f = make_object(ctx_new(nullptr));
    field(f.obj, "offset", make_pair(k % 25 * 32, k / 25 * 30));
    field(f.obj, "size", make_pair(32, 24));
    field(f.obj, "color", make_tuple4(uint8_t(k * 7), uint8_t(k * 13), uint8_t(k * 29), 255));
    field(f.obj, "edge", edge);
    field(f.obj, "text", make_string("F" + std::to_string(k)));
    series_append_value(pane.ser.s, f);
    bytes += 3.0 * 32 * 24 * 4;
  }
  field(root.obj, "pane", pane);
  // Kept alive through the rounds: nothing collects without a safe point.
  auto keep = std::make_shared<Value>(root);
  return {[keep] { nv::render_face(*keep); }, bytes};
}
