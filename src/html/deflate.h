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

namespace qm::html {

// Raw deflate of the data. The pieces handed in are packed each on its
// own, after the last 32 KiB of the one before as its dictionary (the
// window deflate looks back on), and ended on a byte boundary: laid end to
// end they are one stream, which an empty last block ends. A second thread
// packs them while the data is built, and the caller packs what is left
// alongside it once the data is complete: the stream is the same whoever
// packs a piece.
class Deflater {
 public:
  explicit Deflater(bool threaded);
  ~Deflater() { stop(); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Takes the next piece; returns the room of one packed already, emptied,
  // when there is one (new memory costs a page fault every 4 KiB).
  std::string push(std::string&& piece);

  // The whole stream, once every piece is in.
  std::string finish();

 private:
  static constexpr std::size_t kWindow = 32768;
  struct Piece {
    std::string in, dictionary, out;
  };

  void run(Piece& c);
  void stop();
  void work();

  static constexpr std::size_t kSpare = 8;
  std::vector<std::string> spare_;  // the room of pieces packed, for the next ones (under m_)
  std::string last_;  // the end of the last piece pushed
  std::thread worker_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Piece>> pieces_;  // in order
  std::size_t taken_ = 0;                      // pieces_ given to a packer
  bool done_ = false;
  std::exception_ptr error_;
};

// Raw deflate of the data's head, ended on a byte with more to come: the
// stream of the rest follows it, and the two read as one.
std::string packHead(const std::string& head);

}  // namespace qm::html
