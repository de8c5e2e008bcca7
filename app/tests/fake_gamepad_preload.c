// A gamepad for the process tests, preloaded into Qalt (LD_PRELOAD): the event interface's folder
// "/dev/input" is the folder named by QALT_FAKE_INPUT_DIR, and a FIFO there named "eventN" is a
// gamepad whose events the test writes into it. The gamepad's description (what the kernel
// answers a reader's ioctl requests with) is that of a wired pad of the usual layout: sticks on
// x, y and the x and y rotations (-32768 … 32767), triggers on z and the z rotation (0 … 255), a
// d-pad hat and the gamepad buttons, all at rest; it has no force feedback. Removing the FIFO
// unplugs the pad: reading it then fails as reading a removed device does.

#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/input.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define INPUT_DIR "/dev/input"
#define MAX_FDS 1024

static pthread_mutex_t fds_lock = PTHREAD_MUTEX_INITIALIZER;
// The fake node each open descriptor reads, or an empty text.
static char fake_paths[MAX_FDS][PATH_MAX];

static const unsigned pad_abs[] = {ABS_X,  ABS_Y,  ABS_Z,     ABS_RX,
                                   ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y};
static const unsigned pad_buttons[] = {BTN_SOUTH, BTN_EAST,   BTN_NORTH, BTN_WEST,
                                       BTN_TL,    BTN_TR,     BTN_SELECT, BTN_START,
                                       BTN_MODE,  BTN_THUMBL, BTN_THUMBR};

static void* next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

// The path under the fake folder for a path under /dev/input; 0 when the path is elsewhere or
// no folder is set.
static int redirect(const char* path, char* out) {
  const char* dir = getenv("QALT_FAKE_INPUT_DIR");
  const size_t n = strlen(INPUT_DIR);
  if (dir == NULL || path == NULL || strncmp(path, INPUT_DIR, n) != 0 ||
      (path[n] != '\0' && path[n] != '/'))
    return 0;
  return snprintf(out, PATH_MAX, "%s%s", dir, path + n) < PATH_MAX;
}

static void remember(int fd, const char* path) {
  struct stat st;
  if (fd < 0 || fd >= MAX_FDS || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
    return;
  pthread_mutex_lock(&fds_lock);
  snprintf(fake_paths[fd], PATH_MAX, "%s", path);
  pthread_mutex_unlock(&fds_lock);
}

// Whether fd reads a fake node; its path into `path` when given.
static int fake(int fd, char* path) {
  if (fd < 0 || fd >= MAX_FDS)
    return 0;
  pthread_mutex_lock(&fds_lock);
  const int is_fake = fake_paths[fd][0] != '\0';
  if (is_fake && path != NULL)
    memcpy(path, fake_paths[fd], PATH_MAX);
  pthread_mutex_unlock(&fds_lock);
  return is_fake;
}

static int needs_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static int open_redirected(const char* path, int flags, mode_t mode,
                           int (*real)(const char*, int, ...)) {
  char fake_path[PATH_MAX];
  if (!redirect(path, fake_path))
    return real(path, flags, mode);
  const int fd = real(fake_path, flags, mode);
  remember(fd, fake_path);
  return fd;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = needs_mode(flags) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_redirected(path, flags, mode, (int (*)(const char*, int, ...))next("open"));
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = needs_mode(flags) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_redirected(path, flags, mode, (int (*)(const char*, int, ...))next("open64"));
}

int __open_2(const char* path, int flags) {
  return open_redirected(path, flags, 0, (int (*)(const char*, int, ...))next("open"));
}

int __open64_2(const char* path, int flags) {
  return open_redirected(path, flags, 0, (int (*)(const char*, int, ...))next("open64"));
}

DIR* opendir(const char* path) {
  DIR* (*real)(const char*) = (DIR * (*)(const char*)) next("opendir");
  char fake_path[PATH_MAX];
  return real(redirect(path, fake_path) ? fake_path : path);
}

int close(int fd) {
  if (fake(fd, NULL)) {
    pthread_mutex_lock(&fds_lock);
    fake_paths[fd][0] = '\0';
    pthread_mutex_unlock(&fds_lock);
  }
  int (*real)(int) = (int (*)(int))next("close");
  return real(fd);
}

ssize_t read(int fd, void* buffer, size_t size) {
  char path[PATH_MAX];
  if (fake(fd, path) && access(path, F_OK) != 0) {
    errno = ENODEV;
    return -1;
  }
  ssize_t (*real)(int, void*, size_t) = (ssize_t (*)(int, void*, size_t))next("read");
  return real(fd, buffer, size);
}

static void set_bit(void* bits, size_t size, unsigned bit) {
  if (bit / 8 < size)
    ((unsigned char*)bits)[bit / 8] |= (unsigned char)(1u << (bit % 8));
}

static int answer(unsigned long request, void* arg) {
  const unsigned type = _IOC_TYPE(request), nr = _IOC_NR(request), size = _IOC_SIZE(request);
  if (type != 'E') {
    errno = ENOTTY;
    return -1;
  }
  if (request == EVIOCGID) {
    struct input_id* id = arg;
    memset(id, 0, sizeof(*id));
    id->bustype = BUS_USB;
    id->vendor = 0x045e;
    id->product = 0x028e;
    return 0;
  }
  if (_IOC_DIR(request) == _IOC_READ && nr >= 0x20 && nr < 0x20 + EV_MAX) {  // EVIOCGBIT
    memset(arg, 0, size);
    const unsigned ev = nr - 0x20;
    if (ev == 0) {
      set_bit(arg, size, EV_SYN);
      set_bit(arg, size, EV_KEY);
      set_bit(arg, size, EV_ABS);
    } else if (ev == EV_KEY) {
      for (size_t i = 0; i < sizeof(pad_buttons) / sizeof(pad_buttons[0]); ++i)
        set_bit(arg, size, pad_buttons[i]);
    } else if (ev == EV_ABS) {
      for (size_t i = 0; i < sizeof(pad_abs) / sizeof(pad_abs[0]); ++i)
        set_bit(arg, size, pad_abs[i]);
    }
    return (int)size;
  }
  if (_IOC_DIR(request) == _IOC_READ && nr >= 0x40 && nr < 0x40 + ABS_CNT) {  // EVIOCGABS
    const unsigned code = nr - 0x40;
    struct input_absinfo* info = arg;
    memset(info, 0, sizeof(*info));
    if (code == ABS_Z || code == ABS_RZ) {
      info->maximum = 255;
    } else if (code == ABS_HAT0X || code == ABS_HAT0Y) {
      info->minimum = -1;
      info->maximum = 1;
    } else {
      info->minimum = -32768;
      info->maximum = 32767;
      info->fuzz = 16;
      info->flat = 128;
    }
    return 0;
  }
  if (_IOC_DIR(request) == _IOC_READ && nr == 0x18) {  // EVIOCGKEY: nothing pressed
    memset(arg, 0, size);
    return (int)size;
  }
  errno = (request == EVIOCSFF || request == EVIOCRMFF) ? ENOTSUP : EINVAL;
  return -1;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fake(fd, NULL))
    return answer(request, arg);
  int (*real)(int, unsigned long, ...) = (int (*)(int, unsigned long, ...))next("ioctl");
  return real(fd, request, arg);
}
