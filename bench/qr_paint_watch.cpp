// Watches the X screen until a QR code on it can be read, for
// bench/window_startup.sh: the moment a window first shows its upload
// address is the moment this sees a readable code, whoever drew it.
//
// Usage: qr_paint_watch [timeout-seconds]
// Prints "ready" once it watches; then, when a code is read,
// "<wall-clock microseconds since the epoch> <the code's text>" (the clock of
// bash's EPOCHREALTIME) and exits 0; exits 1 on timeout or without a display.
//
// The screen is grabbed as fast as it goes; a grab that equals the previous
// one is not scanned again, so the time between a paint and its detection
// is about one grab plus one scan.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zbar.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

long long wallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The screen as 8-bit grey (the green channel is enough for black on white).
bool grabGrey(Display* dpy, Window root, int w, int h, std::vector<unsigned char>& out) {
  XImage* img = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<unsigned char>((XGetPixel(img, x, y) & img->green_mask) >> 8);
    }
  }
  XDestroyImage(img);
  return true;
}

std::string scan(zbar::zbar_image_scanner_t* scanner, const std::vector<unsigned char>& grey, int w, int h) {
  zbar::zbar_image_t* image = zbar::zbar_image_create();
  zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
  zbar::zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
  std::string text;
  if (zbar::zbar_scan_image(scanner, image) > 0) {
    const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image);
    if (symbol != nullptr) text = zbar::zbar_symbol_get_data(symbol);
  }
  zbar::zbar_image_destroy(image);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double timeout = argc > 1 ? std::atof(argv[1]) : 60.0;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fputs("qr_paint_watch: cannot open display\n", stderr);
    return 1;
  }
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);

  std::puts("ready");
  std::fflush(stdout);
  const long long deadline = wallMicros() + static_cast<long long>(timeout * 1e6);
  std::vector<unsigned char> grey;
  std::vector<unsigned char> previous;
  while (wallMicros() < deadline) {
    const long long grabbed = wallMicros();
    if (!grabGrey(dpy, root, attrs.width, attrs.height, grey)) break;
    if (grey == previous) continue;
    std::string text = scan(scanner, grey, attrs.width, attrs.height);
    if (!text.empty()) {
      std::printf("%lld %s\n", grabbed, text.c_str());
      return 0;
    }
    previous.swap(grey);
  }
  std::fputs("qr_paint_watch: no QR code seen\n", stderr);
  return 1;
}
