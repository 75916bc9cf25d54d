// The streaming queue of /dev/video0: memory-mapped buffers, the incoming
// and done lists, and the sensor's clock that fills the oldest queued
// buffer each frame period while streaming.  Frames are delivered when
// someone looks (any request, a poll wake-up), from the monotonic clock, so
// no thread runs behind the program.
#ifndef BOARDSIM_DRIVERS_CAMERA_QUEUE_H
#define BOARDSIM_DRIVERS_CAMERA_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/device_memory.h"
#include "drivers/camera_formats.h"
#include "drivers/camera_scene.h"
#include "v4l2_records.h"

namespace boardsim {

struct OpenFile;

namespace camera {

// What VIDIOC_QUERYBUF, QBUF and DQBUF report of a buffer.
struct BufferInfo {
  uint32_t index = 0;
  uint32_t bytesused = 0;
  uint32_t flags = 0;
  uint32_t sequence = 0;
  int64_t sec = 0;
  int64_t usec = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct QueueSettings {
  uint32_t max_buffers = 4;  // what REQBUFS grants at most
  double fps = 30;
  long long length = 0;  // reported buffer length; 0: the frame in whole pages
  Scene scene;
  std::string dump_dir;
};

class Queue {
 public:
  static constexpr uint32_t kMaxBuffers = 32;

  void Configure(const QueueSettings &settings) { settings_ = settings; }
  const QueueSettings &Settings() const { return settings_; }
  // The format of the buffers, fixed while there are any.
  FrameFormat &Format() { return format_; }
  const FrameFormat &Format() const { return format_; }
  size_t FrameBytes() const;

  bool Busy() const { return !buffers_.empty(); }
  bool Streaming() const { return streaming_; }
  uint32_t Count() const { return static_cast<uint32_t>(buffers_.size()); }

  // Frees every buffer (mapped memory stays valid until unmapped).
  void Free();
  // Adds up to count buffers of at least size bytes; returns how many, or
  // minus an errno.
  long Add(uint32_t count, size_t size);

  long Query(uint32_t index, BufferInfo &info) const;
  long Prepare(uint32_t index, BufferInfo &info);
  long Enqueue(uint32_t index, BufferInfo &info);
  // Whether a filled buffer waits; Dequeue then hands it over.
  bool HasDone() const { return !done_.empty(); }
  void Dequeue(BufferInfo &info);

  void StreamOn(double now);
  void StreamOff();

  // Fills queued buffers with every frame due by now.
  void Advance(double now);
  // When the next queued buffer will be filled (monotonic seconds), or a
  // negative value when none will be.
  double NextCompletion() const;

  // The memory behind the buffer mapped at offset, for mmap.
  std::shared_ptr<DeviceMemory> MemoryAt(uint32_t offset, uint32_t *length) const;
  void Mapped(void *addr, const std::shared_ptr<DeviceMemory> &memory);
  void Unmapped(void *addr);

 private:
  struct Buffer {
    std::shared_ptr<DeviceMemory> memory;
    uint32_t offset = 0;
    uint32_t length = 0;
    bool prepared = false;
    bool queued = false;
    bool done = false;
    uint32_t bytesused = 0;
    uint32_t sequence = 0;
    int64_t sec = 0;
    int64_t usec = 0;
  };

  void Fill(uint32_t index, BufferInfo &info) const;
  int Mappings(const DeviceMemory *memory) const;
  void Dump(const Buffer &buffer) const;

  QueueSettings settings_;
  FrameFormat format_;
  std::vector<Buffer> buffers_;
  std::deque<uint32_t> queued_;
  std::deque<uint32_t> done_;
  bool streaming_ = false;
  double start_ = 0;
  uint64_t next_frame_ = 0;
  uint32_t next_offset_ = 0;
  std::map<void *, std::shared_ptr<DeviceMemory>> mapped_;
  std::vector<uint8_t> scratch_;
};

}  // namespace camera
}  // namespace boardsim

#endif  // BOARDSIM_DRIVERS_CAMERA_QUEUE_H
