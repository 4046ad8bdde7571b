// Buffered output streams, and the drawing files written through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A write-only stream with a large buffer. It writes to a file descriptor,
// or, when built with Out::Memory, collects everything in a string (tests).
// Destroying a stream writes out what it holds: a stream open when a
// failure unwinds keeps every byte written to it.
class Out {
 public:
  struct Memory {};
  // Keeps what is written, however much, for spoolTo: large blocks, no
  // copying as it grows.
  struct Spool {};
  explicit Out(int fd, bool ownsFd = false, std::size_t bufSize = 1 << 20);
  explicit Out(Memory);
  explicit Out(Spool);
  ~Out();
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void write(const char* p, std::size_t n) {
    if (n <= cap_ - len_) {
      std::memcpy(buf_ + len_, p, n);
      len_ += n;
    } else {
      writeSlow(p, n);
    }
  }
  void put(std::string_view s) { write(s.data(), s.size()); }
  // The same bytes as put(s), for bytes the caller keeps unchanged at the
  // same address until the stream is next flushed, closed or spooled (text
  // owned by the library being drawn): long ones are handed to the
  // descriptor from where they are, without a copy, and a spool keeps where
  // they are.
  void putStable(std::string_view s) {
    if (spool_) {
      putRef(s);
    } else if (s.size() < kStableMin || memory_) {
      put(s);
    } else {
      putStableSlow(s);
    }
  }
  // Writes out what putStable left where it was, so that its owner may
  // change or free it; nothing when there is none.
  void releaseStable() {
    if (!pieces_.empty()) drain();
  }
  void put(char c) {
    if (len_ == cap_) drain();
    buf_[len_++] = c;
  }
  // Direct access for hot formatting loops: at least n bytes of room at
  // the returned pointer; commit(end) makes them part of the stream.
  char* reserve(std::size_t n) {
    if (cap_ - len_ < n) {
      drain();
      if (cap_ < n) grow(n);
    }
    return buf_ + len_;
  }
  void commit(char* end) { len_ = static_cast<std::size_t>(end - buf_); }
  // Same bytes as printf("%d") / printf("%lld").
  void putInt(long long v);
  // Same bytes as printf("%f") of a value that is a whole number of small
  // magnitude; falls back to printf otherwise.
  void putFixed6(double v);
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // For a long file on a disk: once `from` bytes are written, each further
  // stretch is handed to the disk as soon as it is written, and dropped
  // from the page cache once the disk has it. The bytes are the same; a
  // writer of gigabytes no longer leaves the kernel to reclaim them under
  // pressure.
  void writeBehind(std::uint64_t from);

  void flush();
  // Flushes and closes the descriptor if the stream owns it. Returns false
  // when any write failed.
  bool close();
  bool failed() const { return failed_; }
  // Whether the stream goes to the null device, where no byte written is
  // ever seen: writers of heavy text for it alone may leave it unwritten.
  bool discards() const { return discards_; }
  std::uint64_t bytesWritten() const { return total_ + len_ + stableBytes_; }
  // Memory streams only: everything written so far.
  const std::string& str();
  // Spool streams only: writes everything written so far into `to` (what
  // came through putStable goes on as putStable).
  void spoolTo(Out& to);
  // Called before the buffered bytes are written to the descriptor (a
  // status line on the same terminal erases itself there). Null: none.
  void setBeforeWrite(void (*fn)(void*), void* ctx) {
    beforeWrite_ = fn;
    beforeWriteCtx_ = ctx;
  }

 private:
  static constexpr std::size_t kStableMin = 4096;
  static constexpr std::size_t kMaxPieces = 1024;  // one writev per this many
  void putStableSlow(std::string_view s);
  void writeSlow(const char* p, std::size_t n);
  void writeOut(const char* p, std::size_t n);
  void writePieces();
  void pushBehind();
  void grow(std::size_t n);
  void drain();
  void putRef(std::string_view s);
  int fd_;
  bool owns_;
  bool memory_ = false;
  bool failed_ = false;
  bool discards_ = false;
  char* buf_;
  std::size_t len_ = 0;
  std::size_t cap_;
  std::uint64_t total_ = 0;
  // Bytes waiting to be written in this order: runs of the buffer (up to
  // an offset) and bytes put with putStable.
  struct Piece {
    const char* stable;  // null: the buffer up to `size`
    std::size_t size;
  };
  std::vector<Piece> pieces_;
  std::size_t piecedLen_ = 0;  // buffer bytes already listed in pieces_
  std::uint64_t stableBytes_ = 0;
  bool behind_ = false;
  std::uint64_t behindFrom_ = 0;
  std::uint64_t behindTo_ = 0;  // handed to the disk up to here
  std::string mem_;
  struct Block {
    char* p;
    std::size_t len;
    std::size_t cap;
  };
  std::vector<Block> blocks_;          // spool streams: the bytes they own
  struct Seg {
    std::string_view v;
    bool stable;  // put with putStable: not in the blocks
  };
  std::vector<Seg> segs_;  // everything, in order
  bool spool_ = false;
  void (*beforeWrite_)(void*) = nullptr;
  void* beforeWriteCtx_ = nullptr;
};

// Opens path for writing (created or truncated). Null when it cannot.
std::unique_ptr<Out> openOutFile(const std::string& path);

// Closes a drawing file; a file that could not be written whole is not
// left looking complete: "Couldn't write %s. Aborting...\n", status 1.
void closeOutFile(Out& f, const std::string& path);

}  // namespace qm
