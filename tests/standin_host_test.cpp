#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "standin/large_pages.h"
#include "standin/standin_host.h"

namespace vandrel {
namespace {

using standin::StandinHost;

// Hosts alive side by side, and a host made after another was destroyed,
// each see the plug-in's statics as they are at load.
TEST(StandinHost, EveryHostLoadsItsOwnInstance) {
  auto first = std::make_unique<StandinHost>(standin::DefaultPluginPath());
  const int32_t loaded = first->table()->track_defaults[14];
  first->table()->track_defaults[14] = loaded + 1;
  StandinHost second(standin::DefaultPluginPath());
  EXPECT_NE(second.table(), first->table());
  EXPECT_EQ(second.table()->track_defaults[14], loaded);
  second.table()->track_defaults[14] = loaded + 2;
  first.reset();
  StandinHost third(standin::DefaultPluginPath());
  EXPECT_NE(third.table(), second.table());
  EXPECT_EQ(third.table()->track_defaults[14], loaded);
}

std::set<int> OpenDescriptors(pid_t pid) {
  std::set<int> found;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') found.insert(std::atoi(entry->d_name));
    closedir(dir);
  }
  return found;
}

// A host being loaded holds its copy of the library in no file that a
// folder names, so a process stopped at that moment, even by SIGKILL,
// leaves nothing behind. The library comes through a FIFO that is never
// finished, which holds the loading child where its copy is open.
TEST(StandinHost, ACopyBeingLoadedHasNoName) {
  char folder[] = "/tmp/vandrel-standin-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/plugin.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::set<int> inherited = OpenDescriptors(getpid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      StandinHost host(fifo);
    } catch (const std::exception&) {
    }
    _exit(0);
  }
  const int feed = open(fifo.c_str(), O_WRONLY);  // waits for the child to open it
  ASSERT_GE(feed, 0);
  ASSERT_EQ(write(feed, "\x7f" "ELF", 4), 4);

  // The child's descriptors of its own other than the FIFO: the copy.
  std::set<int> copies;
  for (int wait = 0; wait < 500 && copies.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int fd : OpenDescriptors(child)) {
      const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
      char target[4096];
      const ssize_t length = readlink(link.c_str(), target, sizeof target);
      if (inherited.count(fd) == 0 && length > 0 && std::string(target, static_cast<size_t>(length)) != fifo)
        copies.insert(fd);
    }
  }
  EXPECT_FALSE(copies.empty()) << "the child opened no copy";
  for (int fd : copies) {
    struct stat about;
    const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
    ASSERT_EQ(stat(link.c_str(), &about), 0);
    EXPECT_EQ(about.st_nlink, 0u) << "descriptor " << fd << " is a named file";
  }
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);
  close(feed);
  unlink(fifo.c_str());
  rmdir(folder);
}

// Blocks under a megabyte take whole 64-byte lines, larger ones whole 2 MB
// pages, each aligned to its unit; the frame buffers of both the stand-in
// host and the renderer come from here.
TEST(LargePages, BlocksAreWholeUnitsOnTheirAlignment) {
  constexpr size_t kMb = size_t{1} << 20;
  struct Case {
    size_t bytes;
    size_t taken;
    size_t alignment;
  };
  const Case cases[] = {
      {0, 64, 64},
      {1, 64, 64},
      {64, 64, 64},
      {65, 128, 64},
      {kMb - 1, kMb, 64},
      {kMb, 2 * kMb, 2 * kMb},
      {2 * kMb, 2 * kMb, 2 * kMb},
      {2 * kMb + 1, 4 * kMb, 2 * kMb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standin::LargePageBlockBytes(c.bytes), c.taken) << c.bytes;
    EXPECT_EQ(standin::LargePageBlockAlignment(c.bytes), c.alignment) << c.bytes;
    auto* block = static_cast<unsigned char*>(standin::AllocateLarge(c.bytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u) << c.bytes;
    block[c.taken - 1] = 1;  // the whole unit is the block's
    standin::FreeLarge(block);
  }
}

TEST(LargePages, RequestsPastTheAddressSpaceAreRefused) {
  EXPECT_EQ(standin::LargePageBlockBytes(SIZE_MAX - 1), 0u);
  EXPECT_THROW(standin::AllocateLarge(PTRDIFF_MAX), std::bad_alloc);
  EXPECT_THROW(standin::LargePageAllocator<uint32_t>().allocate(SIZE_MAX / 2), std::bad_alloc);
}

TEST(LargePages, FrameBuffersStartOnAPage) {
  standin::FrameBuffers buffers(1024, 512);  // 3 MB each
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers.frame.data()) % standin::kLargePage, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers.work.data()) % standin::kLargePage, 0u);
}

}  // namespace
}  // namespace vandrel
