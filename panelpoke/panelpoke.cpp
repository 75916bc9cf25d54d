// panelpoke: prints the frame buffer's fixed and variable screen information,
// maps its memory and paints test patterns over the whole of it: a word
// counter, three solid colours and then every 18-bit colour value in turn.
#include <fcntl.h>
#include <linux/fb.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fb_fill.h"
#include "tool_console.h"

namespace {

constexpr const char *kDevice = "/dev/fb0";
constexpr unsigned kPatternSeconds = 2;
constexpr uint32_t kColourValues = 1u << 18;

struct fb_buffer {
  void *start;
  uint32_t length;
};

struct fb_context {
  int32_t fd;
  fb_buffer buf;
};

int fb_init(fb_context *ctx) {
  ctx->fd = -1;
  ctx->fd = open(kDevice, O_RDWR);
  if (ctx->fd < 0) {
    report_open_failure(kDevice, ' ');
    return -1;
  }
  printf("%s open succeeded.\n", kDevice);

  int ret = ioctl(ctx->fd, FBIOBLANK, FB_BLANK_NORMAL);
  if (ret < 0) {
    report_error("ioctl FBIOBLANK");
    return ret;
  }

  struct fb_fix_screeninfo fix = {};
  ret = ioctl(ctx->fd, FBIOGET_FSCREENINFO, &fix);
  if (ret < 0) {
    report_error("ioctl FBIOGET_FSCREENINFO");
    return ret;
  }
  // The id need not be terminated when it fills the whole field.
  printf("id         : %.*s\n", static_cast<int>(sizeof fix.id), fix.id);
  printf("smem_start : 0x%08lx\n", static_cast<unsigned long>(fix.smem_start));
  printf("smem_len   : %u\n", fix.smem_len);
  printf("type       : %u\n", fix.type);
  printf("visual     : %u\n", fix.visual);
  printf("line_length: %u\n", fix.line_length);
  printf("mmio_start : 0x%08lx\n", static_cast<unsigned long>(fix.mmio_start));
  printf("mmio_len   : %u\n", fix.mmio_len);

  struct fb_var_screeninfo var = {};
  ret = ioctl(ctx->fd, FBIOGET_VSCREENINFO, &var);
  if (ret < 0) {
    report_error("ioctl FBIOGET_VSCREENINFO");
    return ret;
  }
  printf("xres       : %u\n", var.xres);
  printf("yres       : %u\n", var.yres);
  printf("xoffset    : %u\n", var.xoffset);
  printf("yoffset    : %u\n", var.yoffset);
  printf("bits_per_p : %u\n", var.bits_per_pixel);
  printf("grayscale  : %u\n", var.grayscale);
  printf("activate   : %u\n", var.activate);

  ctx->buf.length = fix.smem_len;
  ctx->buf.start = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, ctx->fd, 0);
  if (ctx->buf.start == MAP_FAILED) {
    report_error("mmap");
    return -1;
  }
  printf("buf.start  : 0x%08lx\n", reinterpret_cast<unsigned long>(ctx->buf.start));
  printf("buf.length : %u\n", ctx->buf.length);
  return 0;
}

int fb_display(fb_context *ctx) {
  int ret = ioctl(ctx->fd, FBIOBLANK, FB_BLANK_UNBLANK);
  if (ret < 0) {
    report_error("ioctl FBIOBLANK");
    return ret;
  }

  fb_fill_counter(ctx->buf.start, ctx->buf.length);
  sleep(kPatternSeconds);
  fb_fill_solid(ctx->buf.start, ctx->buf.length, 0x00003F);
  sleep(kPatternSeconds);
  fb_fill_solid(ctx->buf.start, ctx->buf.length, 0x000FC0);
  sleep(kPatternSeconds);
  fb_fill_solid(ctx->buf.start, ctx->buf.length, 0x03F0C0);
  sleep(kPatternSeconds);
  for (uint32_t value = 0; value < kColourValues; ++value) {
    fb_fill_solid(ctx->buf.start, ctx->buf.length, value);
  }
  return 0;
}

// Returns 0, or -1 when the open display could not be blanked again.  The
// request goes out even without a device; only then is its failure expected.
int fb_end(fb_context *ctx) {
  if (ctx->buf.start != MAP_FAILED && ctx->buf.length != 0) {
    munmap(ctx->buf.start, ctx->buf.length);
  }
  int result = 0;
  if (ioctl(ctx->fd, FBIOBLANK, FB_BLANK_NORMAL) < 0 && ctx->fd != -1) {
    report_error("ioctl FBIOBLANK");
    result = -1;
  }
  if (ctx->fd != -1) close(ctx->fd);
  return result;
}

}  // namespace

int main() {
  print_banner_and_pause("panelpoke", "Basic frame buffer test\n");

  fb_context ctx = {-1, {MAP_FAILED, 0}};
  int status = 0;
  if (fb_init(&ctx) < 0) {
    status = 1;
  } else if (fb_display(&ctx) < 0) {
    status = 1;
  }
  if (fb_end(&ctx) < 0) status = 1;
  return status;
}
