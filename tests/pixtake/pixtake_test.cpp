// pixtake end to end on the emulated camera: command line, each pixel format
// at both sizes (console text, request sequence, files recomputed from the
// raw frames the camera delivered), and every failure path.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bayer_reference.h"
#include "tool_run.h"
#include "v4l2_records.h"

namespace {

using boardtest::RunTool;
using boardtest::ToolRun;
using boardtest::WithSim;
using nlohmann::json;

// Printed first on every run, even a rejected command line, so each expected stdout below starts
// with it.
const std::string kBanner =
    "\n\n   ***   pixtake   ***\n\n"
    "Basic image grab with V4L2 compatible PXA camera driver\n\n";
// A rejected command line must print exactly the banner followed by this text on stdout, with
// nothing on stderr.
const std::string kUsage =
    "Error. Call syntax is: pixtake image_format pixel_format nr_grab\n"
    "  image_format: vga for 640x480 image, qvga for 320x240.\n"
    "  pixel_format: one of the following strings\n"
    "                UYVY packed UYVY format.\n"
    "                YUYV packed YUYV format.\n"
    "                YUV422P planarized YUV422 format.\n"
    "                GRB422 packed GRB422 format.\n"
    "                GRB422P planarized GRB422 format.\n"
    "  nr_grab     : number of grabbed images.\n";
// The five register lines follow the order of the five VIDIOC_DBG_G_REGISTER reads checked in the
// format test: 0x08, 0x10, 0x00, 0x13, 0x14.
const std::string kOpened =
    "/dev/video0 open succeeded.\n"
    "AECH (0x8) current value = 0x00\n"
    "AEC (0x10) current value = 0x40\n"
    "AGC (0x0) current value = 0x00\n"
    "COM8 (0x13) current value = 0x8f\n"
    "COM9 (0x14) current value = 0x4a\n";
// In the failure tails this text comes just before the discard dequeues. A DQBUF#2 EAGAIN shows it
// followed directly by "Image not grabbed yet.".
const std::string kWait = "Wait for sensor auto adjust... Done.\n";

// The camera runs fast so runs do not wait on real time.
std::vector<std::string> Fast(std::vector<std::string> more = {}) {
  // The frame rate goes first, so options a caller passes in are appended after it.
  std::vector<std::string> sim = {"--camera-fps", "1000"};
  sim.insert(sim.end(), more.begin(), more.end());
  return sim;
}

// Returns the file's bytes unchanged. A file that cannot be opened reads as an empty string, which
// the last format test relies on to tell a written file.
std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Every argument is passed as long long, so each conversion in fmt must be %lld-style. Unused
// trailing arguments are ignored, and the result is cut at 159 characters. For example, Format("P5
// %lld %lld 255\n", 320, 480) gives "P5 320 480 255\n".
std::string Format(const char *fmt, long long a, long long b = 0, long long c = 0,
                   long long d = 0) {
  char text[160];
  snprintf(text, sizeof text, fmt, a, b, c, d);
  return text;
}

// Builds one line per buffer index, each with bytesused 0. For example, n = 2 gives the lines for
// buffers 0 and 1. Expected stdout uses one such block per per-buffer step that the program
// prints.
std::string BufferLines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += Format("buffer %lld: bytesused = %lld\n", i, 0);
  return text;
}

// Rounds up to a whole number of pages. With 4096-byte pages, 76800 becomes 77824 (19 pages) and
// 38400 becomes 40960 (10 pages).
int PageAlign(size_t size) {
  size_t page = static_cast<size_t>(getpagesize());
  return static_cast<int>((size + page - 1) / page * page);
}

// Successful dequeues of the grab phase: the last n.
std::vector<json> GrabbedFrames(const ToolRun &run, int n) {
  // Failed dequeues (EAGAIN, EIO) are skipped, so only frames that were actually delivered count.
  std::vector<json> ok;
  for (const json &call : run.Calls("VIDIOC_DQBUF")) {
    if (call["ret"] == 0) ok.push_back(call);
  }
  // With fewer than n good dequeues the result is empty. Callers then see a size mismatch instead
  // of a partial list.
  if (static_cast<int>(ok.size()) < n) return {};
  // The discard dequeues come before the grab dequeues, so the last n are the grabbed ones. With n
  // = 2 and four good dequeues, this keeps the third and fourth.
  return std::vector<json>(ok.end() - n, ok.end());
}

// Each line shows seconds, a dot, microseconds padded to six digits, and the index padded to two.
// For example, sec 12, usec 345, index 1, sequence 7 gives "12.000345 DQBUF 01 end, frame 7.".
std::string DqbufLines(const std::vector<json> &frames) {
  std::string text;
  for (const json &f : frames) {
    text += Format("%lld.%06lld DQBUF %02lld end, frame %lld.\n",
                   f["timestamp_sec"].get<long long>(), f["timestamp_usec"].get<long long>(),
                   f["index"].get<long long>(), f["sequence"].get<long long>());
  }
  return text;
}

// arg is the command-line spelling and code is the pixelformat expected in VIDIOC_S_FMT. planar
// decides whether plane start addresses are expected on stdout. files is the exact set of names
// expected in /var/tmp.
struct PixelFormat {
  const char *arg;
  uint32_t code;
  bool planar;
  std::vector<std::string> files;  // in opening order
};

// The order of entries matters: LongBuffersContributeOnlyTheFrame takes kFormats[3] as GRB422.
// GRB422P lists no image.ppm, so it expects four files instead of five.
const PixelFormat kFormats[] = {
    {"UYVY", v4l2rec::kPixFmtUyvy, false, {"image_y.pgm", "image_u.pgm", "image_v.pgm"}},
    {"YUYV", v4l2rec::kPixFmtYuyv, false, {"image_y.pgm", "image_u.pgm", "image_v.pgm"}},
    {"YUV422P", v4l2rec::kPixFmtYuv422p, true, {"image_y.pgm", "image_u.pgm", "image_v.pgm"}},
    {"GRB422",
     v4l2rec::kPixFmtGrb422,
     false,
     {"image_g.pgm", "image_r.pgm", "image_b.pgm", "image.ppm", "image_bayer.ppm"}},
    {"GRB422P",
     v4l2rec::kPixFmtGrb422p,
     true,
     {"image_g.pgm", "image_r.pgm", "image_b.pgm", "image_bayer.ppm"}},
};

// The contents every file must have, recomputed from the delivered frames.
std::map<std::string, std::string> ExpectedFiles(const PixelFormat &fmt, unsigned w, unsigned h,
                                                 const std::vector<std::string> &frames) {
  // Headers are sized for all frames stacked vertically, so each height is h times n. For example,
  // qvga with n = 2 gives "P5 320 480 255".
  const unsigned n = static_cast<unsigned>(frames.size());
  std::map<std::string, std::string> files;
  auto pgm = [&](unsigned width, unsigned height) {
    return Format("P5 %lld %lld 255\n", width, height);
  };
  auto ppm = [&](unsigned width, unsigned height) {
    return Format("P6 %lld %lld 255\n", width, height);
  };
  const size_t plane = static_cast<size_t>(w) * h;
  // In a planar frame the second plane starts at the page-aligned plane size, and the third starts
  // one page-aligned half plane later. For qvga that puts the second at 77824 and the third at
  // 118784.
  const size_t second = PageAlign(plane);
  const size_t third = second + PageAlign(plane / 2);
  if (fmt.code == v4l2rec::kPixFmtGrb422) {
    files["image_g.pgm"] = pgm(w, h * n);
    files["image_r.pgm"] = pgm(w / 2, h * n);
    files["image_b.pgm"] = pgm(w / 2, h * n);
    // The demosaiced picture is two pixels narrower and two rows shorter per frame. For qvga that
    // is 318 by 238 per frame.
    files["image.ppm"] = ppm(w - 2, (h - 2) * n);
    files["image_bayer.ppm"] = ppm(w, h * n);
  } else if (fmt.code == v4l2rec::kPixFmtGrb422p) {
    files["image_g.pgm"] = pgm(w, h * n);
    files["image_r.pgm"] = pgm(w / 2, h * n);
    files["image_b.pgm"] = pgm(w / 2, h * n);
    files["image_bayer.ppm"] = ppm(w, h * n);
  } else {
    files["image_y.pgm"] = pgm(w, h * n);
    files["image_u.pgm"] = pgm(w / 2, h * n);
    files["image_v.pgm"] = pgm(w / 2, h * n);
  }
  // The headers are written before any samples, so each file holds its header followed by the
  // frames in delivery order.
  for (const std::string &frame : frames) {
    const uint8_t *f = reinterpret_cast<const uint8_t *>(frame.data());
    // These three slices are used only by the planar cases. A packed frame of 2*w*h bytes is still
    // long enough for each of these offsets.
    const std::string first(frame, 0, plane);
    const std::string mid(frame, second, plane / 2);
    const std::string last(frame, third, plane / 2);
    switch (fmt.code) {
      case v4l2rec::kPixFmtUyvy:
        // The packed frame holds 2 bytes per pixel, hence plane * 2. The numbers are byte
        // positions inside each four-byte group: UYVY puts U at 0, luma at 1 and 3, and V at 2.
        files["image_y.pgm"] += pixref::GroupBytes(f, plane * 2, 1, 3);
        files["image_u.pgm"] += pixref::GroupBytes(f, plane * 2, 0);
        files["image_v.pgm"] += pixref::GroupBytes(f, plane * 2, 2);
        break;
      case v4l2rec::kPixFmtYuyv:
        // YUYV puts luma at 0 and 2, U at 1 and V at 3.
        files["image_y.pgm"] += pixref::GroupBytes(f, plane * 2, 0, 2);
        files["image_u.pgm"] += pixref::GroupBytes(f, plane * 2, 1);
        files["image_v.pgm"] += pixref::GroupBytes(f, plane * 2, 3);
        break;
      case v4l2rec::kPixFmtYuv422p:
        files["image_y.pgm"] += first;
        files["image_u.pgm"] += mid;
        files["image_v.pgm"] += last;
        break;
      case v4l2rec::kPixFmtGrb422:
        // GRB422 uses the UYVY positions, with G in the luma slots, B at 0 and R at 2.
        files["image_g.pgm"] += pixref::GroupBytes(f, plane * 2, 1, 3);
        files["image_r.pgm"] += pixref::GroupBytes(f, plane * 2, 2);
        files["image_b.pgm"] += pixref::GroupBytes(f, plane * 2, 0);
        files["image.ppm"] += pixref::Demosaic(f, w, h, 0);
        files["image_bayer.ppm"] += pixref::FalseColourPacked(f, w, h);
        break;
      // GRB422P is the only code left for this default branch. Its planes run G, B, R, so the
      // second plane goes to image_b and the third to image_r.
      default:
        files["image_g.pgm"] += first;
        files["image_b.pgm"] += mid;
        files["image_r.pgm"] += last;
        files["image_bayer.ppm"] += pixref::FalseColourPlanar({f, f + second, f + third}, w, h);
        break;
    }
  }
  return files;
}

// netpbm's own reading of a file: its description, or "" when it cannot
// read the whole picture.
std::string NetpbmView(const std::filesystem::path &path) {
  // The path is wrapped in single quotes so the shell passes it as one word.
  std::string quoted = "'" + path.string() + "'";
  // pnmtopng must read the entire picture to succeed. Its output is thrown away, and a nonzero
  // exit gives the empty "cannot read" answer.
  if (system(("pnmtopng " + quoted + " >/dev/null 2>&1").c_str()) != 0) return "";
  FILE *p = popen(("pamfile " + quoted + " 2>&1").c_str(), "r");
  std::string text;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, p) != nullptr) text += chunk;
  pclose(p);
  size_t tab = text.find('\t');
  // Only the text after the first tab is kept. The format test compares it with a line such as
  // "PGM raw, 320 by 480  maxval 255".
  return tab == std::string::npos ? text : text.substr(tab + 1);
}

// Only pamfile is looked up. The format test skips the netpbm checks when it is absent.
bool HaveNetpbm() { return system("command -v pamfile >/dev/null 2>&1") == 0; }

// The exit record lists descriptors, mappings and streams still held when the program ended, and
// all three must be empty. ASSERT_FALSE returns from this helper only, so the calling test goes
// on.
void ExpectNothingClaimed(const ToolRun &run) {
  json exit = run.ExitRecord();
  ASSERT_FALSE(exit.is_null());
  EXPECT_EQ(exit["open"].size(), 0u) << exit.dump();
  EXPECT_EQ(exit["mappings"].size(), 0u) << exit.dump();
  EXPECT_EQ(exit["streaming"].size(), 0u) << exit.dump();
}

struct UsageCase {
  const char *what;
  std::vector<std::string> args;
};

// A call to open never appearing proves that every argument check runs before the device is
// touched.
TEST(PixtakeUsage, RejectsBadCommandLinesBeforeOpeningTheCamera) {
  // "Vga" is rejected while both "vga" and "VGA" are accepted by the next test. The huge negative
  // count must be rejected, not wrapped round into a positive one.
  const UsageCase cases[] = {
      {"no arguments", {}},
      {"two arguments", {"vga", "UYVY"}},
      {"four arguments", {"vga", "UYVY", "1", "1"}},
      {"mixed-case image format", {"Vga", "UYVY", "1"}},
      {"unknown image format", {"svga", "UYVY", "1"}},
      {"lower-case pixel format", {"vga", "uyvy", "1"}},
      {"unknown pixel format", {"vga", "RGB565", "1"}},
      {"zero frames", {"vga", "UYVY", "0"}},
      {"negative frames", {"vga", "UYVY", "-3"}},
      {"letters only", {"vga", "UYVY", "abc"}},
      {"empty count", {"qvga", "GRB422", ""}},
      {"huge negative count", {"qvga", "GRB422", "-99999999999999999999"}},
  };
  for (const UsageCase &c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = RunTool("pixtake", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + kUsage);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.Calls("open").empty());
  }
}

// Accepted spellings: the count asked of the driver shows how nr_grab read.
TEST(PixtakeUsage, AcceptsUpperCaseSizesAndLeadingDigits) {
  struct Case {
    std::vector<std::string> args;
    unsigned width;
    long long count;
  };
  // Leading spaces and a plus sign are accepted, and trailing text after the digits is ignored. So
  // "2frames" asks for 2 and " +3" asks for 3.
  const Case cases[] = {
      {{"VGA", "UYVY", "2frames"}, 640, 2},
      {{"QVGA", "YUYV", " +3"}, 320, 3},
      // Far beyond an int: read as the largest int, not wrapped round.
      {{"qvga", "YUYV", "4294967297"}, 320, 2147483647},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[2]);
    // Stop right after the request, before any streaming.
    ToolRun run = RunTool("pixtake", c.args, WithSim({"--fail", "VIDIOC_REQBUFS=EIO"}));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.Calls("VIDIOC_REQBUFS").size(), 1u);
    EXPECT_EQ(run.Calls("VIDIOC_S_FMT").at(0)["width"], c.width);
    // The control value is 0 for vga and 1 for qvga.
    EXPECT_EQ(run.Calls("VIDIOC_S_CTRL").at(0)["value"], c.width == 640 ? 0 : 1);
  }
  // The count itself, seen by a driver that answers.
  ToolRun run = RunTool("pixtake", {"qvga", "YUYV", "4294967297"},
                        WithSim({"--fail", "VIDIOC_QUERYBUF=EIO"}));
  ASSERT_EQ(run.Calls("VIDIOC_REQBUFS").size(), 1u);
  EXPECT_EQ(run.Calls("VIDIOC_REQBUFS")[0]["count"], 2147483647);
  EXPECT_EQ(run.Calls("VIDIOC_REQBUFS")[0]["granted"], 4);
}

// bytes[i] is the raw dump of frames[i], matched by the dequeue's sequence number.
struct Capture {
  ToolRun run;
  std::vector<json> frames;        // grab-phase dequeue records
  std::vector<std::string> bytes;  // the delivered frames, from the camera's dump
  std::shared_ptr<std::filesystem::path> dump;
};

// The dump option comes before the caller's options. If fewer than n dequeues succeeded, frames
// and bytes are both empty.
Capture Grab(const std::string &size, const std::string &format, int n,
             std::vector<std::string> sim = {}) {
  Capture c;
  c.dump = boardtest::MakeTempDir();
  std::vector<std::string> opts = Fast({"--camera-dump", c.dump->string()});
  opts.insert(opts.end(), sim.begin(), sim.end());
  c.run = RunTool("pixtake", {size, format, std::to_string(n)}, WithSim(opts));
  c.frames = GrabbedFrames(c.run, n);
  for (const json &f : c.frames) {
    // Dump files are named by sequence number; for example, sequence 7 reads frame-000007.raw.
    c.bytes.push_back(
        ReadFile(*c.dump / Format("frame-%06lld.raw", f["sequence"].get<long long>())));
  }
  return c;
}

// Buffers are assumed to number n, as granted by the emulated camera with default settings. The
// order is: registers, setup, query and map each buffer, queue them all, stream on, discard,
// re-queue, grab, stream off, unmap, close. For n = 2 this gives 28 entries.
std::vector<std::string> ExpectedSequence(int n) {
  std::vector<std::string> seq = {"open"};
  for (int i = 0; i < 5; ++i) seq.push_back("VIDIOC_DBG_G_REGISTER");
  for (const char *r : {"VIDIOC_S_INPUT", "VIDIOC_S_CTRL", "VIDIOC_S_FMT", "VIDIOC_REQBUFS"}) {
    seq.push_back(r);
  }
  for (int i = 0; i < n; ++i) seq.insert(seq.end(), {"VIDIOC_QUERYBUF", "mmap"});
  for (int i = 0; i < n; ++i) seq.push_back("VIDIOC_QBUF");
  seq.push_back("VIDIOC_STREAMON");
  for (const char *phase : {"VIDIOC_DQBUF", "VIDIOC_QBUF", "VIDIOC_DQBUF"}) {
    for (int i = 0; i < n; ++i) seq.push_back(phase);
  }
  seq.push_back("VIDIOC_STREAMOFF");
  for (int i = 0; i < n; ++i) seq.push_back("munmap");
  seq.insert(seq.end(), {"close", "exit"});
  return seq;
}

TEST(Pixtake, EveryFormatAtBothSizesSavesTheDeliveredFrames) {
  const bool netpbm = HaveNetpbm();
  if (!netpbm) std::cerr << "netpbm not installed: files are checked by this test alone\n";
  struct Size {
    const char *arg;
    unsigned w, h;
  };
  std::vector<Size> sizes = {{"qvga", 320, 240}};
  // vga is tried first, and only when not on the board.
  if (!boardtest::OnBoard()) sizes.insert(sizes.begin(), {"vga", 640, 480});
  const int n = 2;
  for (const Size &size : sizes) {
    for (const PixelFormat &fmt : kFormats) {
      SCOPED_TRACE(std::string(size.arg) + " " + fmt.arg);
      Capture c = Grab(size.arg, fmt.arg, n);
      const ToolRun &run = c.run;
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.Sequence(), ExpectedSequence(n));
      ExpectNothingClaimed(run);
      ASSERT_EQ(c.frames.size(), static_cast<size_t>(n));

      // Registers are read from the sensor at 0x21 before any configuration.
      std::vector<json> regs = run.Calls("VIDIOC_DBG_G_REGISTER");
      // These are the registers behind the five kOpened lines, in the same order.
      const int numbers[] = {0x08, 0x10, 0x00, 0x13, 0x14};
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(regs.at(i)["match_type"], 2);
        EXPECT_EQ(regs.at(i)["match_chip"], 0x21);
        EXPECT_EQ(regs.at(i)["reg"], numbers[i]);
      }
      EXPECT_EQ(run.Calls("VIDIOC_S_INPUT").at(0)["input"], 0);
      json ctrl = run.Calls("VIDIOC_S_CTRL").at(0);
      EXPECT_EQ(ctrl["id"], 0x08000000);
      EXPECT_EQ(ctrl["value"], size.w == 640 ? 0 : 1);
      json fmt_req = run.Calls("VIDIOC_S_FMT").at(0);
      EXPECT_EQ(fmt_req["type"], 1);
      EXPECT_EQ(fmt_req["width"], size.w);
      EXPECT_EQ(fmt_req["height"], size.h);
      EXPECT_EQ(fmt_req["pixelformat"], fmt.code);
      EXPECT_EQ(fmt_req["field"], 1);
      json req = run.Calls("VIDIOC_REQBUFS").at(0);
      EXPECT_EQ(req["count"], n);
      EXPECT_EQ(req["type"], 1);
      EXPECT_EQ(req["memory"], 1);

      // Console text, with the plane addresses the program really mapped.
      std::string saving = "Saving images...";
      std::vector<json> maps = run.Calls("mmap");
      const size_t plane = static_cast<size_t>(size.w) * size.h;
      // Only planar formats print plane starts, one triple per buffer. The triples sit between
      // "Saving images..." and "done." with no newline before the first.
      for (int i = 0; fmt.planar && i < n; ++i) {
        // Only the low 32 bits of each mapped address are kept in the expected text. For qvga the
        // next two planes start 0x13000 and 0x1D000 past it.
        long long at = maps.at(i)["addr"].get<unsigned long long>() & 0xffffffffULL;
        long long second = at + PageAlign(plane);
        long long third = second + PageAlign(plane / 2);
        if (fmt.code == v4l2rec::kPixFmtYuv422p) {
          saving += Format("Y plane start = 0x%08llx\n", at) +
                    Format("Cb/U plane start = 0x%08llx\n", second) +
                    Format("Cr/V plane start = 0x%08llx\n", third);
        } else {
          saving += Format("G plane start = 0x%08llx\n", at) +
                    Format("B plane start = 0x%08llx\n", second) +
                    Format("R plane start = 0x%08llx\n", third);
        }
      }
      saving += "done.\n";
      EXPECT_EQ(run.out, kBanner + kOpened + BufferLines(n) + BufferLines(n) + kWait +
                             BufferLines(n) + DqbufLines(c.frames) + saving);

      // Files: exactly these, each its header and the frames' samples.
      std::map<std::string, std::string> expected = ExpectedFiles(fmt, size.w, size.h, c.bytes);
      // Every directory entry is counted, so a stray or missing file fails the size check.
      std::vector<std::string> present;
      for (const auto &entry : std::filesystem::directory_iterator(run.root / "var/tmp")) {
        present.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(present.size(), expected.size());
      for (const auto &[name, contents] : expected) {
        SCOPED_TRACE(name);
        std::string got = run.VarTmpFile(name);
        EXPECT_EQ(got.size(), contents.size());
        // EXPECT_TRUE on == reports only a mismatch, rather than printing whole images the way
        // EXPECT_EQ would.
        EXPECT_TRUE(got == contents);
        if (netpbm) {
          // image.ppm is two pixels narrower, and the U, V, R and B files are half width. Matching
          // "_b." keeps image_bayer.ppm at full width.
          unsigned width =
              name == "image.ppm" ? size.w - 2
              : name.find("_u") != std::string::npos || name.find("_v") != std::string::npos ||
                      name.find("_r") != std::string::npos || name.find("_b.") != std::string::npos
                  ? size.w / 2
                  : size.w;
          unsigned height = name == "image.ppm" ? (size.h - 2) * n : size.h * n;
          std::string kind = name.find(".ppm") != std::string::npos ? "PPM" : "PGM";
          EXPECT_EQ(NetpbmView(run.root / "var/tmp" / name),
                    Format((kind + " raw, %lld by %lld  maxval 255\n").c_str(), width, height));
        }
      }
    }
  }
}

TEST(Pixtake, ConsecutiveFramesDifferAndDroppedFramesShowAsGaps) {
  Capture c = Grab("qvga", "GRB422", 3);
  ASSERT_EQ(c.run.status, 0);
  ASSERT_EQ(c.bytes.size(), 3u);
  EXPECT_NE(c.bytes[0], c.bytes[1]);
  EXPECT_NE(c.bytes[1], c.bytes[2]);
  // Discarded frames come straight after STREAMON; the grabbed ones only
  // after the program slept a second with no buffer queued.
  std::vector<json> all = c.run.Calls("VIDIOC_DQBUF");
  // The first discard dequeue takes sequence 0. With three buffers the discards take 0 to 2, so a
  // first grab above 3 proves frames were dropped while nothing was queued.
  EXPECT_EQ(all.at(0)["sequence"], 0);
  EXPECT_GT(c.frames[0]["sequence"].get<int>(), 3);
  for (int i = 1; i < 3; ++i) {
    EXPECT_GT(c.frames[i]["sequence"].get<int>(), c.frames[i - 1]["sequence"].get<int>());
  }
}

TEST(Pixtake, FewerBuffersGrantedGrabsAndSavesThatMany) {
  // The test asks for 4 images and the camera grants 2. Four dequeues means two discards and two
  // grabs, and the 480-row header is two 240-row frames.
  Capture c = Grab("qvga", "YUYV", 4, {"--camera-buffers", "2"});
  EXPECT_EQ(c.run.status, 0);
  EXPECT_NE(c.run.out.find(kOpened + "   !!! Only 2 buffers available\n" + BufferLines(2)),
            std::string::npos);
  EXPECT_EQ(c.run.Calls("VIDIOC_QUERYBUF").size(), 2u);
  EXPECT_EQ(c.run.Calls("VIDIOC_DQBUF").size(), 4u);
  EXPECT_EQ(c.run.VarTmpFile("image_y.pgm").substr(0, 15), "P5 320 480 255\n");
  ExpectNothingClaimed(c.run);
}

TEST(Pixtake, LongBuffersContributeOnlyTheFrame) {
  // The buffer is three pages longer than a qvga GRB422 frame of 153600 bytes. Because the files
  // must match the frame-only recomputation, none of the padding may be written.
  const size_t frame = 320 * 240 * 2;
  Capture c = Grab("qvga", "GRB422", 2, {"--camera-length", std::to_string(frame + 3 * 4096)});
  EXPECT_EQ(c.run.status, 0);
  EXPECT_EQ(c.run.Calls("VIDIOC_QUERYBUF").at(0)["length"], frame + 3 * 4096);
  ASSERT_EQ(c.bytes.size(), 2u);
  PixelFormat fmt = kFormats[3];
  for (const auto &[name, contents] : ExpectedFiles(fmt, 320, 240, c.bytes)) {
    EXPECT_TRUE(c.run.VarTmpFile(name) == contents) << name;
  }
  ExpectNothingClaimed(c.run);
}

TEST(Pixtake, ShortBuffersAreReportedAndNotReadPast) {
  struct Case {
    const char *format;
    size_t length;
    size_t need;
  };
  // A planar frame needs the page-aligned Y plane, the page-aligned U plane and an unaligned final
  // half plane: 77824 + 40960 + 38400 = 157184 bytes for qvga.
  const size_t planar = PageAlign(320 * 240) + PageAlign(320 * 240 / 2) + 320 * 240 / 2;
  // The UYVY buffer is one page short of 153600. The GRB422P buffer holds only its first plane.
  const Case cases[] = {
      {"UYVY", 320 * 240 * 2 - 4096, 320 * 240 * 2},
      {"GRB422P", static_cast<size_t>(PageAlign(320 * 240)), planar},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    ToolRun run = RunTool("pixtake", {"qvga", c.format, "2"},
                          WithSim(Fast({"--camera-length", std::to_string(c.length)})));
    EXPECT_EQ(run.status, 1);
    // A zero signal means the program exited on its own instead of being killed for reading past
    // the mapping.
    EXPECT_EQ(run.signal, 0);
    std::string report;
    for (int i = 0; i < 2; ++i) {
      report += Format("??? buffer %lld: length %lld is shorter than a frame (%lld bytes).\n", i,
                       static_cast<long long>(c.length), static_cast<long long>(c.need));
    }
    EXPECT_NE(run.out.find(report), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Saving images..."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(run.root / "var/tmp/image_y.pgm"));
    EXPECT_FALSE(std::filesystem::exists(run.root / "var/tmp/image_g.pgm"));
    // The short lengths are reported after streaming started, yet the stream is still stopped
    // once.
    EXPECT_EQ(run.Calls("VIDIOC_STREAMOFF").size(), 1u);
    ExpectNothingClaimed(run);
  }
}

// The cases run qvga GRB422 with two buffers. Output is matched by its tail, because earlier text
// depends on how far the run got.
struct FailureCase {
  const char *what;
  std::vector<std::string> fail;  // --fail rules
  std::string out_tail;           // what standard output ends with
  std::string err;
  bool stream_stopped;  // STREAMOFF was asked
};

TEST(PixtakeFailures, EachFailureIsReportedAndReleasesTheDevice) {
  const int n = 2;
  const std::string grabbed = "Saving images...done.\n";
  // A rule "name#k" fails the k-th call of that kind, as the tails show. For example, QBUF#2 fails
  // after one pre-stream queue line, and QUERYBUF#2 fails after one buffer line.
  const FailureCase cases[] = {
      {"missing device",
       {"open:/dev/video0=ENOENT"},
       kBanner + "/dev/video0 ",
       "open failed: No such file or directory\n",
       false},
      {"S_INPUT",
       {"VIDIOC_S_INPUT=EINVAL"},
       kOpened,
       "ioctl VIDIOC_S_INPUT: Invalid argument\n",
       false},
      {"S_CTRL",
       {"VIDIOC_S_CTRL=EIO"},
       kOpened,
       "ioctl VIDIOC_S_CTRL OV7720_CID_QVGA: Input/output error\n",
       false},
      {"S_FMT",
       {"VIDIOC_S_FMT=EBUSY"},
       kOpened,
       "ioctl VIDIOC_S_FMT: Device or resource busy\n",
       false},
      {"REQBUFS EINVAL",
       {"VIDIOC_REQBUFS=EINVAL"},
       kOpened + "Video capturing or mmap-streaming is not supported\n",
       "",
       false},
      {"REQBUFS ENOMEM",
       {"VIDIOC_REQBUFS=ENOMEM"},
       kOpened,
       "ioctl VIDIOC_REQBUFS: Cannot allocate memory\n",
       false},
      {"mmap",
       {"mmap#2=ENOMEM"},
       kOpened + BufferLines(2),
       "mmap: Cannot allocate memory\n",
       false},
      {"QBUF before streaming",
       {"VIDIOC_QBUF#2=EIO"},
       kOpened + BufferLines(2) + BufferLines(1),
       "ioctl VIDIOC_QBUF: Input/output error\n",
       false},
      {"STREAMON",
       {"VIDIOC_STREAMON=EIO"},
       BufferLines(2) + BufferLines(2),
       "ioctl VIDIOC_STREAMON: Input/output error\n",
       false},
      {"DQBUF EAGAIN while discarding",
       {"VIDIOC_DQBUF#2=EAGAIN"},
       kWait + "Image not grabbed yet.\n",
       "",
       false},
      {"DQBUF EIO while discarding",
       {"VIDIOC_DQBUF#1=EIO"},
       kWait,
       "ioctl VIDIOC_DQBUF: Input/output error\n",
       false},
      {"QBUF while re-queueing",
       {"VIDIOC_QBUF#4=EIO"},
       kWait + BufferLines(1),
       "ioctl VIDIOC_QBUF: Input/output error\n",
       true},
      {"DQBUF EAGAIN while grabbing",
       {"VIDIOC_DQBUF#4=EAGAIN"},
       "Image not grabbed yet.\n",
       "",
       true},
      {"DQBUF EIO while grabbing",
       {"VIDIOC_DQBUF#3=EIO"},
       BufferLines(2),
       "ioctl VIDIOC_DQBUF: Input/output error\n",
       true},
      {"STREAMOFF",
       {"VIDIOC_STREAMOFF=EIO"},
       grabbed,
       "ioctl VIDIOC_STREAMOFF: Input/output error\n",
       true},
      {"/var/tmp not writable",
       {"open:/var/tmp/*=EACCES"},
       " frame 0.\n",
       "fopen: Permission denied\n",
       true},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sim = Fast();
    for (const std::string &rule : c.fail) sim.insert(sim.end(), {"--fail", rule});
    ToolRun run = RunTool("pixtake", {"qvga", "GRB422", std::to_string(n)}, WithSim(sim));
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), c.out_tail.size()) << run.out;
    // The frame number in the last dequeue line depends on drops, so it cannot be matched. Instead
    // the test demands a final newline, no saving, and no file created at all.
    if (std::string(c.what) == "/var/tmp not writable") {
      // The last dequeue line, then nothing more.
      EXPECT_EQ(run.out.back(), '\n');
      EXPECT_EQ(run.out.find("Saving images..."), std::string::npos);
      EXPECT_TRUE(std::filesystem::is_empty(run.root / "var/tmp"));
    } else {
      EXPECT_EQ(run.out.substr(run.out.size() - c.out_tail.size()), c.out_tail) << run.out;
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.Calls("VIDIOC_STREAMOFF").size(), c.stream_stopped ? 1u : 0u);
    // Only the STREAMOFF case reaches saving before failing.
    if (c.out_tail != grabbed) {
      EXPECT_EQ(run.out.find("Saving images..."), std::string::npos);
    }
    ExpectNothingClaimed(run);
  }
}

// After a failed query the program exits with the device still open and the first buffer still
// mapped. This test pins that down instead of using ExpectNothingClaimed.
TEST(PixtakeFailures, FailedQueryEndsAtOnceWithoutRelease) {
  ToolRun run =
      RunTool("pixtake", {"qvga", "UYVY", "3"}, WithSim(Fast({"--fail", "VIDIOC_QUERYBUF#2=EIO"})));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + kOpened + BufferLines(1));
  EXPECT_EQ(run.err, "ioctl VIDIOC_QUERYBUF: Input/output error\n");
  json exit = run.ExitRecord();
  EXPECT_EQ(exit["open"].size(), 1u);
  EXPECT_EQ(exit["mappings"].size(), 1u);
  EXPECT_EQ(run.Calls("munmap").size(), 0u);
}

TEST(PixtakeFailures, RegisterReadFailuresAreReportedAndTheRunGoesOn) {
  // The third register read, AGC, fails. The run still succeeds, and stdout simply lacks the AGC
  // line between AEC and COM8.
  ToolRun run = RunTool("pixtake", {"qvga", "GRB422P", "1"},
                        WithSim(Fast({"--fail", "VIDIOC_DBG_G_REGISTER#3=EIO"})));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "ioctl VIDIOC_DBG_G_REGISTER: Input/output error\n");
  EXPECT_NE(run.out.find("AEC (0x10) current value = 0x40\nCOM8 (0x13)"), std::string::npos);
  EXPECT_NE(run.out.find("done.\n"), std::string::npos);
}

// Both runs share one root. GRB422P never writes image_y.pgm, so the UYVY run's file must stay
// unchanged while GRB422P still writes its own image_bayer.ppm.
TEST(PixtakeFailures, EarlierFilesOfAnotherFormatStayUntouched) {
  auto dir = boardtest::MakeTempDir();
  std::vector<std::string> sim = Fast({"--root", (*dir / "root").string()});
  ToolRun first = RunTool("pixtake", {"qvga", "UYVY", "1"}, WithSim(sim));
  ASSERT_EQ(first.status, 0);
  std::string y = ReadFile(*dir / "root/var/tmp/image_y.pgm");
  ToolRun second = RunTool("pixtake", {"qvga", "GRB422P", "1"}, WithSim(sim));
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(ReadFile(*dir / "root/var/tmp/image_y.pgm"), y);
  EXPECT_FALSE(ReadFile(*dir / "root/var/tmp/image_bayer.ppm").empty());
}

}  // namespace

namespace {

// Only image_b.pgm is denied. The other four names must exist but stay empty, no saving is
// reported, and streaming is still stopped once.
TEST(PixtakeFailures, OneFileThatCannotBeCreatedLeavesTheOthersEmpty) {
  ToolRun run = RunTool("pixtake", {"qvga", "GRB422", "1"},
                        WithSim(Fast({"--fail", "open:/var/tmp/image_b.pgm=EACCES"})));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "fopen: Permission denied\n");
  EXPECT_EQ(run.out.find("Saving images..."), std::string::npos);
  for (const char *name : {"image_g.pgm", "image_r.pgm", "image.ppm", "image_bayer.ppm"}) {
    EXPECT_TRUE(std::filesystem::exists(run.root / "var/tmp" / name)) << name;
    EXPECT_EQ(run.VarTmpFile(name), "") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(run.root / "var/tmp/image_b.pgm"));
  EXPECT_EQ(run.Calls("VIDIOC_STREAMOFF").size(), 1u);
  ExpectNothingClaimed(run);
}

}  // namespace
