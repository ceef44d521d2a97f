// Times a first painted frame from outside: waits until every given point of the X screen shows one colour
// and prints two CLOCK_MONOTONIC times in nanoseconds: when the first point changed from what it showed at
// the start (a window appeared), and when all points showed the colour.
//
//   pixel_wait RRGGBB TIMEOUT_MS X,Y [X,Y ...]     (the display is $DISPLAY)
//
// Prints "ready" once connected, so the caller can start the program under test after that. Exit status 0
// when the colour was seen, 1 on timeout, 2 on bad arguments or no display, 3 when the colour
// was already on screen and stayed there. Polls about every millisecond.
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kMaxPoints = 16 };

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static unsigned long colour_at(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFFUL;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFUL;
  XDestroyImage(image);
  return pixel;
}

static int shows_colour(Display* display, Window root, int x, int y, unsigned long rgb) {
  return colour_at(display, root, x, y) == rgb;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: pixel_wait RRGGBB TIMEOUT_MS X,Y [X,Y ...]\n");
    return 2;
  }
  unsigned long rgb = strtoul(argv[1], NULL, 16);
  long long timeout_ns = atoll(argv[2]) * 1000000LL;
  int xs[kMaxPoints], ys[kMaxPoints], count = 0;
  for (int i = 3; i < argc && count < kMaxPoints; ++i, ++count) {
    if (sscanf(argv[i], "%d,%d", &xs[count], &ys[count]) != 2) {
      fprintf(stderr, "pixel_wait: bad point %s\n", argv[i]);
      return 2;
    }
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "pixel_wait: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  // A colour already on screen (a window of an earlier run) would end the wait at once: wait for it to go.
  long long clear_by = now_ns() + 5000000000LL;
  struct timespec pause = {0, 1000000L};
  for (;;) {
    int all = 1;
    for (int i = 0; i < count && all; ++i) all = shows_colour(display, root, xs[i], ys[i], rgb);
    if (!all) break;
    if (now_ns() > clear_by) {
      fprintf(stderr, "pixel_wait: the colour is already on screen\n");
      XCloseDisplay(display);
      return 3;
    }
    nanosleep(&pause, NULL);
  }
  unsigned long initial = colour_at(display, root, xs[0], ys[0]);
  printf("ready\n");
  fflush(stdout);

  long long deadline = now_ns() + timeout_ns, changed = 0;
  while (now_ns() < deadline) {
    if (!changed && colour_at(display, root, xs[0], ys[0]) != initial) changed = now_ns();
    int all = 1;
    for (int i = 0; i < count && all; ++i) all = shows_colour(display, root, xs[i], ys[i], rgb);
    if (all) {
      long long seen = now_ns();
      printf("%lld %lld\n", changed ? changed : seen, seen);
      XCloseDisplay(display);
      return 0;
    }
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(display);
  return 1;
}
