// The headless window system: replayed events in order, the fake clock that
// a wait moves no further than its time limit, key names and modifiers,
// screenshots of presented pixels, and the Quit that ends every replay.
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <string>
#include "core/value.h"
#include "media/image.h"
#include "view/window_system.h"

namespace {

using namespace nv;

std::unique_ptr<WindowSystem> headless(const std::string& replay) {
  std::unique_ptr<WindowSystem> ws(make_headless_window_system());
  EXPECT_TRUE(headless_feed(*ws, replay));
  return ws;
}

TEST(HeadlessWindowSystem, MouseKeysAndTextGoToTheNewestVisibleWindow) {
  auto ws = headless(
      "# a comment\n"
      "move 5 6\n"
      "click 7 8\n"
      "key c ctrl\n"
      "key f5 ctrl shift\n"
      "type ab # c\n"
      "resize 30 40\n"
      "close\n"
      "key nonsense\n");
  WinId a = ws->create_window("a", 0, 0, 100, 50);
  WinId b = ws->create_window("b", 0, 0, 100, 50);
  ws->show_window(a);
  ws->show_window(b);
  ws->hide_window(b);   // hidden: events go to a
  WsEvent ev;
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::MouseMove);
  EXPECT_EQ(ev.win, a);
  EXPECT_EQ(ev.x * 100 + ev.y, 506);
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::MouseDown);
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::MouseUp);
  EXPECT_EQ(ev.x * 100 + ev.y, 708);
  int px, py;
  ASSERT_TRUE(ws->pointer(a, px, py));
  EXPECT_EQ(px * 100 + py, 708);
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::Key);
  EXPECT_EQ(ev.key, 'C');
  EXPECT_TRUE(ev.mods.control);
  EXPECT_FALSE(ev.mods.shift);
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.key, kKeyF1 + 4);
  EXPECT_TRUE(ev.mods.control && ev.mods.shift && !ev.mods.alt);
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::Text);
  EXPECT_EQ(ev.text, "ab # c");
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::Resize);
  int w, h;
  ASSERT_TRUE(ws->client_size(a, w, h));
  EXPECT_EQ(w * 100 + h, 3040);
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::Close);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ws->poll_event(ev));   // the bad key line is skipped with a note
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bad line: key nonsense"), std::string::npos);
  ASSERT_TRUE(ws->wait_event(ev, -1));
  EXPECT_EQ(ev.kind, WsEventKind::Quit);
}

TEST(HeadlessWindowSystem, AWaitNeverMovesTheFakeClockPastItsLimit) {
  auto ws = headless("tick 100\nmove 1 1\ntick 30\n");
  WinId a = ws->create_window("a", 0, 0, 10, 10);
  ws->show_window(a);
  WsEvent ev;
  EXPECT_FALSE(ws->poll_event(ev));   // a tick is time, which only a wait lets pass
  EXPECT_EQ(ws->now_ms(), 0u);
  EXPECT_FALSE(ws->wait_event(ev, 40));
  EXPECT_EQ(ws->now_ms(), 40u);
  EXPECT_FALSE(ws->wait_event(ev, 40));
  EXPECT_EQ(ws->now_ms(), 80u);
  ASSERT_TRUE(ws->wait_event(ev, 40));   // the rest of the tick, then the move
  EXPECT_EQ(ev.kind, WsEventKind::MouseMove);
  EXPECT_EQ(ws->now_ms(), 100u);
  ASSERT_TRUE(ws->wait_event(ev, -1));   // the last tick passes, then the replay is over
  EXPECT_EQ(ev.kind, WsEventKind::Quit);
  EXPECT_EQ(ws->now_ms(), 130u);
  ASSERT_TRUE(ws->wait_event(ev, 25));   // and so does every later wait
  EXPECT_EQ(ev.kind, WsEventKind::Quit);
  EXPECT_EQ(ws->now_ms(), 130u);
}

TEST(HeadlessWindowSystem, ShotsWriteThePresentedPixelsAfterPendingPaints) {
  std::string file = testing::TempDir() + "headless_shot.png";
  auto ws = headless("window 1\nshot " + file + "\nquit\nmove 1 1\n");
  WinId a = ws->create_window("a", 0, 0, 3, 2);
  static WindowSystem* self;
  static WinId win;
  self = ws.get();
  win = a;
  ws->before_capture = [] {
    // The pending repaint: a red pixel at 2, 1 on the class background.
    ImageRec img(3, 2);
    for (int i = 0; i < 6; i++) {
      img.pixels[i * 4] = 212, img.pixels[i * 4 + 1] = 208, img.pixels[i * 4 + 2] = 200;
    }
    img.pixels[5 * 4] = 255, img.pixels[5 * 4 + 1] = 0, img.pixels[5 * 4 + 2] = 0;
    self->present(win, surface_of(&img));
  };
  WsEvent ev;
  ASSERT_TRUE(ws->poll_event(ev));
  EXPECT_EQ(ev.kind, WsEventKind::Quit);   // quit ends the replay: the move is gone
  EXPECT_FALSE(ws->poll_event(ev));
  FILE* f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  remove(file.c_str());
  Value img;
  ASSERT_TRUE(image_decode_strict(bytes, img));
  ASSERT_EQ(img.type, TypeId::Image);
  ImageRec* r = img.img;
  ASSERT_EQ(r->width * 10 + r->height, 32);
  EXPECT_EQ(r->pixels[0], 212);
  EXPECT_EQ(r->pixels[5 * 4], 255);
  EXPECT_EQ(r->pixels[5 * 4 + 1], 0);
}

TEST(NoWindowSystem, RefusesWindowsAndNeverWaits) {
  unsetenv("N2_VIEW_BACKEND");
  set_window_system(nullptr);
  WindowSystem& ws = window_system();
  EXPECT_EQ(ws.create_window("x", 0, 0, 10, 10), 0u);
  int w, h;
  EXPECT_FALSE(ws.display_size(w, h));
  WsEvent ev;
  ASSERT_TRUE(ws.wait_event(ev, -1));
  EXPECT_EQ(ev.kind, WsEventKind::Quit);
}

}  // namespace

namespace {

// Typed text reaches the controls as Latin-1: UTF-8 up to U+00FF becomes one
// byte, characters beyond Latin-1 are dropped, bytes that are no UTF-8 are
// kept as they are.
TEST(HeadlessWindowSystem, TypedTextIsLatin1) {
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"type caf\xC3\xA9", "caf\xE9"},
      {"type a\xE2\x82\xAC" "b", "ab"},          // the euro sign is not Latin-1
      {"type \xF0\x9F\x98\x80!", "!"},           // nor is an emoji
      {"type x\xE9y", "x\xE9y"},                 // Latin-1 already
      {"type \xC3", "\xC3"},                     // a cut sequence
  };
  for (const Case& c : cases) {
    std::unique_ptr<nv::WindowSystem> ws(nv::make_headless_window_system());
    ASSERT_TRUE(nv::headless_feed(*ws, std::string(c.line) + "\n"));
    nv::WinId a = ws->create_window("a", 0, 0, 10, 10);
    ws->show_window(a);
    nv::WsEvent ev;
    ASSERT_TRUE(ws->poll_event(ev)) << c.line;
    EXPECT_EQ(ev.kind, nv::WsEventKind::Text);
    EXPECT_EQ(ev.text, c.text) << c.line;
  }
}

}  // namespace
