// Files in and out. Input is made seekable (a pipe is first copied to an
// unlinked temporary file), because the clip length must be known before the
// first frame: it sets the plug-in's frame limit. Output goes to a temporary
// name beside the target and is renamed only when complete, so a failed run
// never leaves a file that looks finished.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vandrel::render {

class InputFile {
 public:
  // path "-" is standard input. Throws RenderError naming the problem.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  FILE* file() const { return file_; }
  const std::string& name() const { return name_; }  // for messages
  int64_t size() const { return size_; }

 private:
  FILE* file_ = nullptr;
  std::string name_;
  int64_t size_ = 0;
};

class OutputFile {
 public:
  // path "-" is standard output, written as it goes.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* file() const { return file_; }
  const std::string& name() const { return name_; }
  void Write(const void* data, size_t bytes);
  // Flushes, closes and gives the file its final name.
  void Commit();

 private:
  FILE* file_ = nullptr;
  std::string name_;
  std::string temporary_;  // empty for standard output
  bool committed_ = false;
};

// Reads a whole small file (a keyframe block). Throws RenderError.
std::string ReadSmallFile(const std::string& path, size_t limit);

// Creates a directory and its missing parents. Throws RenderError.
void MakeDirectories(const std::string& path);

}  // namespace vandrel::render
