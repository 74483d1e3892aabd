// vestrel-bench-firstpaint: time from starting a program to its first window showing painted
// content on the X display (run it under Xvfb).
//
//   vestrel-bench-firstpaint [--timeout-ms N] -- PROGRAM [ARGS...]
//
// It watches the root window for top-level windows being mapped, notes the clock, starts the
// program, and waits (sleeping in select) for the first mapped window of at least 64 x 64 pixels
// that is not override-redirect. A mapped window of the tool shows the black root through it until
// the tool has drawn into it (Qt gives its windows no background), so from then on a 64 x 64
// patch at the window's centre is read back every millisecond until any pixel of it is not black:
// that is the first painted frame. Then the program is ended with SIGTERM.
//
// Prints one JSON object: {"map_ms": ..., "paint_ms": ..., "title": "..."}; exit status 0 when a
// painted window was seen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool ChildGone(pid_t child) {
  int status = 0;
  return waitpid(child, &status, WNOHANG) == child;
}

void EndChild(pid_t child) {
  kill(child, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (ChildGone(child)) return;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// X errors (a window that went away between the event and the query) are not fatal here.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

bool Painted(Display* display, Window window, int width, int height) {
  const int size = 64;
  const int w = width < size ? width : size;
  const int h = height < size ? height : size;
  XImage* image = XGetImage(display, window, (width - w) / 2, (height - h) / 2,
                            static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return false;
  bool any = false;
  for (int y = 0; y < h && !any; ++y)
    for (int x = 0; x < w && !any; ++x)
      any = XGetPixel(image, x, y) != 0;
  XDestroyImage(image);
  return any;
}

}  // namespace

int main(int argc, char* argv[]) {
  int timeoutMs = 20000;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--timeout-ms" && first + 1 < argc) {
      timeoutMs = std::atoi(argv[++first]);
    } else if (arg == "--") {
      ++first;
      break;
    } else {
      first = argc;
    }
  }
  if (first >= argc || timeoutMs <= 0) {
    std::fprintf(stderr, "usage: vestrel-bench-firstpaint [--timeout-ms N] -- PROGRAM [ARGS...]\n");
    return 2;
  }

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vestrel-bench-firstpaint: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const double start = NowMs();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("vestrel-bench-firstpaint: fork");
    return 1;
  }
  if (child == 0) {
    close(ConnectionNumber(display));
    execvp(argv[first], argv + first);
    std::perror("vestrel-bench-firstpaint: exec");
    _exit(127);
  }

  const double deadline = start + timeoutMs;
  Window window = 0;
  int width = 0;
  int height = 0;
  double mapMs = -1;
  while (!window) {
    while (XPending(display) > 0 && !window) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, event.xmap.window, &attributes)) continue;
      if (attributes.width < 64 || attributes.height < 64) continue;
      window = event.xmap.window;
      width = attributes.width;
      height = attributes.height;
      mapMs = NowMs() - start;
    }
    if (window) break;
    const double left = deadline - NowMs();
    if (left <= 0 || ChildGone(child)) {
      std::fprintf(stderr, "vestrel-bench-firstpaint: no window was mapped\n");
      EndChild(child);
      return 1;
    }
    // Sleeps until the server sends something, at most 50 ms (to notice the program ending).
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(display), &fds);
    timeval wait{0, static_cast<suseconds_t>(left < 50 ? left * 1000 : 50000)};
    if (select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &wait) < 0 && errno != EINTR)
      break;
  }

  double paintMs = -1;
  while (NowMs() < deadline) {
    if (Painted(display, window, width, height)) {
      paintMs = NowMs() - start;
      break;
    }
    if (ChildGone(child)) break;
    usleep(1000);
  }

  std::string title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  EndChild(child);
  XCloseDisplay(display);

  std::string quoted;
  for (char c : title) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
  }
  std::printf("{\"map_ms\": %.3f, \"paint_ms\": %.3f, \"title\": \"%s\"}\n", mapMs, paintMs,
              quoted.c_str());
  return paintMs >= 0 ? 0 : 1;
}
