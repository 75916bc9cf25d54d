/*
 * Runs the capture buffers of one device. Add allocates page-rounded DeviceMemory blocks at
 * consecutive offsets. A buffer goes from optional Prepare, through Enqueue onto queued_, to
 * Advance, which fills the oldest queued buffer once per frame period and moves it onto done_.
 * Dequeue then pops it, reports it and dumps it. mapped_ holds shared references to mmapped
 * memory, so a mapping keeps its block alive after Free.
 */
#include "drivers/camera_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drivers/camera_uapi.h"

namespace boardsim {
namespace camera {

size_t Queue::FrameBytes() const {
  return FrameSize(format_.pixelformat, format_.width, format_.height, DeviceMemory::PageSize());
}

void Queue::Free() {
  // mapped_ is left alone, so existing mappings keep their memory until Unmapped.
  buffers_.clear();
  queued_.clear();
  done_.clear();
  streaming_ = false;
  // New buffers start again from offset 0.
  next_offset_ = 0;
}

long Queue::Add(uint32_t count, size_t size) {
  const size_t page = DeviceMemory::PageSize();
  // A configured length overrides the requested size as both the reported and the allocated
  // length.
  const size_t length = settings_.length > 0 ? static_cast<size_t>(settings_.length) : size;
  // Rounded up to whole pages, so each offset stays page-aligned for mmap: a length of 1000 with
  // 4096-byte pages spans 4096.
  const size_t span = (length + page - 1) / page * page;
  uint32_t added = 0;
  // The cap is kMaxBuffers across all buffers, including earlier Add calls.
  while (added < count && buffers_.size() < kMaxBuffers) {
    Buffer buffer;
    buffer.memory = std::make_shared<DeviceMemory>();
    if (int err = buffer.memory->Open("", span)) {
      // An error is returned only when no buffer was added; a later failure returns the count so
      // far.
      if (added == 0) return -err;
      break;
    }
    buffer.offset = next_offset_;
    buffer.length = static_cast<uint32_t>(length);
    next_offset_ += static_cast<uint32_t>(span);
    buffers_.push_back(buffer);
    ++added;
  }
  return added;
}

int Queue::Mappings(const DeviceMemory *memory) const {
  int n = 0;
  for (const auto &entry : mapped_) n += entry.second.get() == memory ? 1 : 0;
  return n;
}

void Queue::Fill(uint32_t index, BufferInfo &info) const {
  const Buffer &b = buffers_[index];
  info.index = index;
  // Bytes used show only while a buffer is done.
  info.bytesused = b.done ? b.bytesused : 0;
  info.flags = uapi::kBufFlagTimestampMonotonic;
  if (Mappings(b.memory.get()) > 0) info.flags |= uapi::kBufFlagMapped;
  if (b.queued) info.flags |= uapi::kBufFlagQueued;
  if (b.done) info.flags |= uapi::kBufFlagDone;
  if (b.prepared) info.flags |= uapi::kBufFlagPrepared;
  info.sequence = b.sequence;
  info.sec = b.sec;
  info.usec = b.usec;
  info.offset = b.offset;
  info.length = b.length;
}

long Queue::Query(uint32_t index, BufferInfo &info) const {
  if (index >= buffers_.size()) return -EINVAL;
  Fill(index, info);
  return 0;
}

long Queue::Prepare(uint32_t index, BufferInfo &info) {
  if (index >= buffers_.size()) return -EINVAL;
  Buffer &b = buffers_[index];
  // Only an idle, unprepared buffer can be prepared.
  if (b.queued || b.done || b.prepared) return -EINVAL;
  b.prepared = true;
  Fill(index, info);
  return 0;
}

long Queue::Enqueue(uint32_t index, BufferInfo &info) {
  if (index >= buffers_.size()) return -EINVAL;
  Buffer &b = buffers_[index];
  if (b.queued || b.done) return -EINVAL;
  // A prepared buffer may be queued, and queuing clears its prepared mark.
  b.prepared = false;
  b.queued = true;
  b.bytesused = 0;
  queued_.push_back(index);
  Fill(index, info);
  return 0;
}

void Queue::Dequeue(BufferInfo &info) {
  // Requires HasDone.
  const uint32_t index = done_.front();
  done_.pop_front();
  Buffer &b = buffers_[index];
  b.done = false;
  Fill(index, info);
  // Restored because clearing done made Fill report zero.
  info.bytesused = b.bytesused;
  Dump(b);
}

void Queue::StreamOn(double now) {
  // Repeated calls keep the running clock; a fresh start makes sequence 0 due at now.
  if (streaming_) return;
  streaming_ = true;
  start_ = now;
  next_frame_ = 0;
}

// Every buffer goes back to the program, filled or not.
void Queue::StreamOff() {
  streaming_ = false;
  queued_.clear();
  done_.clear();
  // bytesused and timestamps stay as they were.
  for (Buffer &b : buffers_) b.queued = b.done = b.prepared = false;
}

void Queue::Advance(double now) {
  if (!streaming_) return;
  for (;;) {
    const double due = static_cast<double>(next_frame_) / settings_.fps;
    // Frame k is due at start_ + k/fps: with start 10.0, 30 fps and now 10.09, frames 0 to 2 are
    // due and frame 3 at 10.1 stops the loop.
    if (start_ + due > now) break;
    // With nothing queued the frame is still counted, so sequence numbers skip it.
    if (!queued_.empty()) {
      const uint32_t index = queued_.front();
      queued_.pop_front();
      Buffer &b = buffers_[index];
      const size_t frame = FrameBytes();
      scratch_.resize(frame);
      RenderFrame(settings_.scene, format_.pixelformat, format_.width, format_.height,
                  DeviceMemory::PageSize(), next_frame_, scratch_.data());
      // Bytes past the frame are marked, so whoever copies them is seen.
      uint8_t *data = b.memory->Data();
      memset(data, 0xee, b.memory->Size());
      // A buffer shorter than the frame gets only its first length bytes.
      const size_t n = frame < b.length ? frame : b.length;
      memcpy(data, scratch_.data(), n);
      // The timestamp is the frame's due time, not the time Advance ran.
      const double stamp = start_ + due;
      b.sec = static_cast<int64_t>(stamp);
      b.usec = static_cast<int64_t>((stamp - static_cast<double>(b.sec)) * 1e6);
      // Clamped so floating-point error cannot push the fraction to a full second.
      if (b.usec > 999999) b.usec = 999999;
      b.sequence = static_cast<uint32_t>(next_frame_);
      b.bytesused = static_cast<uint32_t>(n);
      b.queued = false;
      b.done = true;
      done_.push_back(index);
    }
    ++next_frame_;
  }
}

double Queue::NextCompletion() const {
  // Nothing queued means no frame will fill a buffer, so no completion is due.
  if (!streaming_ || queued_.empty()) return -1;
  return start_ + static_cast<double>(next_frame_) / settings_.fps;
}

std::shared_ptr<DeviceMemory> Queue::MemoryAt(uint32_t offset, uint32_t *length) const {
  for (const Buffer &b : buffers_) {
    // The offset must match a buffer's start exactly, and length is written only on a match.
    if (b.offset == offset) {
      *length = b.length;
      return b.memory;
    }
  }
  return nullptr;
}

void Queue::Mapped(void *addr, const std::shared_ptr<DeviceMemory> &memory) {
  mapped_[addr] = memory;
}

void Queue::Unmapped(void *addr) { mapped_.erase(addr); }

void Queue::Dump(const Buffer &buffer) const {
  if (settings_.dump_dir.empty()) return;
  char name[48];
  // Sequence 42 is written to dump_dir/frame-000042.raw, holding bytesused bytes; if the file
  // cannot be opened, nothing is dumped.
  snprintf(name, sizeof name, "/frame-%06u.raw", buffer.sequence);
  FILE *f = fopen((settings_.dump_dir + name).c_str(), "wb");
  if (f == nullptr) return;
  fwrite(buffer.memory->Data(), 1, buffer.bytesused, f);
  fclose(f);
}

}  // namespace camera
}  // namespace boardsim
