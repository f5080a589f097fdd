#include "standin/standin_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vandrel::standin {

namespace {

// redisplay_tracks gets only the record; the record leads back to its host.
// Hosts are made, called and destroyed on several threads at once.
class HostsByTable {
 public:
  static void Add(const FilterTable* table, StandinHost* host) {
    std::lock_guard<std::mutex> hold(lock_);
    hosts_[table] = host;
  }
  static void Remove(const FilterTable* table) {
    std::lock_guard<std::mutex> hold(lock_);
    hosts_.erase(table);
  }
  static StandinHost* Find(const FilterTable* table) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = hosts_.find(table);
    return found == hosts_.end() ? nullptr : found->second;
  }

 private:
  static inline std::mutex lock_;
  static inline std::map<const FilterTable*, StandinHost*> hosts_;
};

StandinHost* HostOf(void* host_handle) { return static_cast<StandinHost*>(host_handle); }

int32_t VANDREL_CALL FetchCurrentFrame(void* host_handle) {
  StandinHost* host = HostOf(host_handle);
  ++host->current_frame_requests;
  return host->current_frame;
}

int32_t VANDREL_CALL CheckCurrentFrame(void* host_handle) {
  StandinHost* host = HostOf(host_handle);
  ++host->current_frame_checks;
  return host->current_frame_available;
}

int32_t VANDREL_CALL FetchSourceSize(void* host_handle, int32_t* width, int32_t* height) {
  StandinHost* host = HostOf(host_handle);
  ++host->source_size_requests;
  *width = host->source_width;
  *height = host->source_height;
  return 1;
}

int32_t VANDREL_CALL MoveToFrame(void* host_handle, int32_t frame) {
  HostOf(host_handle)->moves.push_back(frame);
  return 1;
}

int32_t VANDREL_CALL RedisplayTracks(FilterTable* record) {
  StandinHost* host = HostsByTable::Find(record);
  if (host == nullptr) std::abort();  // a record no host handed out
  ++host->redisplay_count;
  return 1;
}

int32_t VANDREL_CALL FetchSystemInfo(void* host_handle, SystemInfo* info) {
  StandinHost* host = HostOf(host_handle);
  ++host->system_info_requests;
  *info = host->system_info;
  return 1;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Copies the library into a file of its own, so that the loader maps a fresh
// instance with the plug-in's load-time statics, whatever else is loaded. The
// file lives only in memory and has no name in any folder, so nothing is left
// behind however the process ends, even when it is stopped (SIGKILL
// included) while it loads its plug-ins. Returns the file's descriptor.
int PrivateCopy(const std::string& path) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("cannot read plug-in library " + path);
  const int copy = memfd_create("vandrel-plugin", MFD_CLOEXEC);
  if (copy < 0) {
    close(in);
    throw std::runtime_error("cannot create a private copy of " + path);
  }
  char buffer[1 << 16];
  ssize_t got;
  while ((got = read(in, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || !WriteAll(copy, buffer, static_cast<size_t>(got))) {
      close(in);
      close(copy);
      throw std::runtime_error((got < 0 ? "cannot read plug-in library " : "cannot write a private copy of ") +
                               path);
    }
  }
  close(in);
  return copy;
}

}  // namespace

FrameBuffers::FrameBuffers(int32_t stride, int32_t line_count) : line_stride(stride), lines(line_count) {
  const size_t pixels = static_cast<size_t>(stride) * line_count;
  frame.resize(pixels);
  work.resize(pixels);
}

StandinHost::StandinHost(const std::string& plugin_path) {
  // The loader knows the copy as /proc/self/fd/N, and takes a name it has
  // loaded already for that library: so the descriptor stays open until the
  // library is closed, and no other host's copy can have the number.
  copy_ = PrivateCopy(plugin_path);
  const std::string copy = "/proc/self/fd/" + std::to_string(copy_);
  library_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    close(copy_);
    // The loader names the private copy; the user knows the path given.
    std::string reason = dlerror();
    for (size_t at = reason.find(copy); at != std::string::npos; at = reason.find(copy, at + plugin_path.size()))
      reason.replace(at, copy.size(), plugin_path);
    throw std::runtime_error("cannot load plug-in " + plugin_path + ": " + reason);
  }
  using GetFilterTableFn = FilterTable* (*)();
  auto get_table = reinterpret_cast<GetFilterTableFn>(dlsym(library_, "GetFilterTable"));
  if (get_table == nullptr) {
    dlclose(library_);
    close(copy_);
    throw std::runtime_error("plug-in has no GetFilterTable: " + plugin_path);
  }
  table_ = get_table();

  functions_.fetch_current_frame = FetchCurrentFrame;
  functions_.check_current_frame = CheckCurrentFrame;
  functions_.fetch_source_size = FetchSourceSize;
  functions_.move_to_frame = MoveToFrame;
  functions_.redisplay_tracks = RedisplayTracks;
  functions_.fetch_system_info = FetchSystemInfo;

  std::copy(table_->track_defaults, table_->track_defaults + kTrackCount, values_.begin());
  table_->track_values = values_.data();
  table_->host_functions = &functions_;
  HostsByTable::Add(table_, this);
}

StandinHost::~StandinHost() {
  HostsByTable::Remove(table_);
  dlclose(library_);
  close(copy_);
}

FilterTable* StandinHost::CallGetFilterTable() const {
  using GetFilterTableFn = FilterTable* (*)();
  return reinterpret_cast<GetFilterTableFn>(dlsym(library_, "GetFilterTable"))();
}

int32_t StandinHost::SetTrack(int32_t index, int32_t value) {
  values_[index] = std::clamp(value, minimum(index), std::max(minimum(index), maximum(index)));
  return SendTrackCode(kTrackChangeCode + index);
}

int32_t StandinHost::SendTrackCode(int32_t code) {
  return table_->track_update_callback(table_, code);
}

int32_t StandinHost::SendMessage(int32_t message) {
  return table_->window_message_callback(0, message, 0, 0, handle(), table_);
}

void StandinHost::Setup(const SystemInfo& info, int32_t width, int32_t height) {
  system_info = info;
  source_width = width;
  source_height = height;
  SendMessage(MsgSetup);
  SendMessage(MsgFrameSizeRefresh);
}

std::array<uint8_t, sizeof(KeyframeBlock)> StandinHost::StoreBlock() const {
  std::array<uint8_t, sizeof(KeyframeBlock)> bytes;
  std::memcpy(bytes.data(), table_->persisted_block, bytes.size());
  return bytes;
}

void StandinHost::RestoreBlock(const std::array<uint8_t, sizeof(KeyframeBlock)>& bytes) {
  std::memcpy(table_->persisted_block, bytes.data(), bytes.size());
}

FrameRecord StandinHost::MakeFrameRecord(FrameBuffers& buffers, int32_t width, int32_t height,
                                         int32_t frame_number) {
  FrameRecord record{};
  record.frame_buffer = buffers.frame.data();
  record.work_buffer = buffers.work.data();
  record.width = width;
  record.height = height;
  record.line_stride = buffers.line_stride;
  record.frame_number = frame_number;
  return record;
}

int32_t StandinHost::FilterFrame(FrameRecord& record) {
  return table_->frame_callback(table_, &record);
}

std::string DefaultPluginPath() { return VANDREL_PLUGIN_PATH; }

}  // namespace vandrel::standin
