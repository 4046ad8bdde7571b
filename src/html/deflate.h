// Raw deflate of the view's data, as the browser's
// DecompressionStream('deflate-raw') reads it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct libdeflate_compressor;

namespace qm::html {

// The packed data: raw-deflate streams laid end to end, one a piece, and
// the size of each in order.
struct Packed {
  std::string bytes;
  std::vector<std::size_t> sizes;
};

// One compressor (not to be shared between threads).
class Packer {
 public:
  Packer();
  ~Packer();
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  // `in` as one raw-deflate stream.
  std::string pack(const std::string& in);

 private:
  libdeflate_compressor* c_;
  std::string scratch_;
};

// Raw deflate of the data, piece by piece: each piece handed in becomes a
// stream of its own (a reader inflates them one after another). A second
// thread packs them while the data is built, and the caller packs what is
// left alongside it once the data is complete: each stream is the same
// whoever packs it.
class Deflater {
 public:
  explicit Deflater(bool threaded);
  ~Deflater() { stop(); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Takes the next piece; returns the room of one packed already, emptied,
  // when there is one (new memory costs a page fault every 4 KiB).
  std::string push(std::string&& piece);

  // Every piece packed, in order, once every piece is in.
  Packed finish();

 private:
  struct Piece {
    std::string in, out;
  };

  void run(Packer& p, Piece& c);
  void stop();
  void work();

  static constexpr std::size_t kSpare = 8;
  Packer mine_;                     // the caller's
  std::vector<std::string> spare_;  // the room of pieces packed, for the next ones (under m_)
  std::thread worker_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Piece>> pieces_;  // in order
  std::size_t taken_ = 0;                      // pieces_ given to a packer
  bool done_ = false;
  std::exception_ptr error_;
};

}  // namespace qm::html
