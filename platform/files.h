// files.h - the files the game keeps in its working directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cylindrix {

class FileReader {
 public:
  virtual ~FileReader() = default;
  // n bytes, one character each; bytes missing at the end of the file read as 0.
  virtual std::string Read(size_t n) = 0;
  // A signed 64-bit integer stored as 8 little-endian bytes.
  int64_t ReadInt64();
  // Whether a read met an error rather than the end of the file: what was
  // read then says nothing about the file.
  virtual bool Failed() const { return false; }
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual void Write(std::string_view bytes) = 0;
  void WriteInt64(int64_t value);
  // Makes what was written durable under the file's name. False when any
  // part of the write failed; the previous file is then left as it was. A
  // writer dropped without a commit leaves it as it was too.
  virtual bool Commit() = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // Null when the file is missing or cannot be opened.
  virtual std::unique_ptr<FileReader> OpenRead(const std::string& name) = 0;
  // Null when the file cannot be created.
  virtual std::unique_ptr<FileWriter> OpenWrite(const std::string& name) = 0;
  virtual bool Delete(const std::string& name) = 0;
  // Whether another running copy of the game keeps these files, so that
  // this one may not write them.
  virtual bool UsedByAnotherCopy() const { return false; }
};

}  // namespace cylindrix
