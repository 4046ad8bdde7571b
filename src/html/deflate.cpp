// Raw deflate of the view's data: see deflate.h.
#include "html/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/failure.h"

namespace qm::html {
namespace {

// Raw deflate at level 3: on the view of a large hierarchy (placements by
// the million, much alike) its longer search finds long matches, and it
// packs both faster and about three times smaller than levels 1 and 2.
class Packer {
 public:
  Packer() {
    if (deflateInit2(&z_, 3, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fatal("Out of memory. Aborting...\n");
  }
  ~Packer() { deflateEnd(&z_); }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // Packs `in` after the bytes `dictionary` (which it may refer back to),
  // ended on a byte boundary with more to come (flush Z_SYNC_FLUSH), or
  // ending the stream (Z_FINISH).
  std::string pack(std::string_view in, std::string_view dictionary, int flush) {
    if (!dictionary.empty() &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size())) !=
            Z_OK)
      fatal("Internal error: the view's data could not be compressed. Aborting...\n");
    std::string out;
    std::size_t used = 0;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t left = in.size();
    for (;;) {
      const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      z_.avail_in = n;
      const bool all = n == left;
      for (;;) {
        if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, used + (1u << 17)));
        z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
        const uInt before = z_.avail_out;
        const int rc = deflate(&z_, all ? flush : Z_NO_FLUSH);
        used += before - z_.avail_out;
        if (rc == Z_STREAM_ERROR) fatal("Internal error: the view's data could not be compressed. Aborting...\n");
        if (rc == Z_STREAM_END || (z_.avail_in == 0 && z_.avail_out != 0)) break;
      }
      left -= n;
      if (all) break;
    }
    out.resize(used);
    return out;
  }

 private:
  z_stream z_{};
};

}  // namespace

Deflater::Deflater(bool threaded) {
  if (threaded) {
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // No thread: packed on the caller's.
    }
  }
}

std::string Deflater::push(std::string&& piece) {
  auto c = std::make_unique<Piece>();
  const std::string& before = last_;
  c->dictionary = before.substr(before.size() - std::min<std::size_t>(before.size(), kWindow));
  last_.assign(piece, piece.size() - std::min<std::size_t>(piece.size(), kWindow), std::string::npos);
  c->in = std::move(piece);
  if (!worker_.joinable()) {
    run(*c);
    pieces_.push_back(std::move(c));
    ++taken_;
  } else {
    {
      std::lock_guard<std::mutex> l(m_);
      pieces_.push_back(std::move(c));
    }
    wake_.notify_one();
  }
  std::string room;
  std::lock_guard<std::mutex> l(m_);
  if (!spare_.empty()) {
    room = std::move(spare_.back());
    spare_.pop_back();
  }
  return room;
}

std::string Deflater::finish() {
  for (;;) {
    Piece* c = nullptr;
    {
      std::lock_guard<std::mutex> l(m_);
      if (taken_ < pieces_.size()) c = pieces_[taken_++].get();
    }
    if (!c) break;
    run(*c);
  }
  stop();
  if (error_) std::rethrow_exception(error_);
  std::string out;
  for (const auto& c : pieces_) out += c->out;
  Packer end;
  out += end.pack({}, {}, Z_FINISH);
  return out;
}

void Deflater::run(Piece& c) {
  Packer p;
  c.out = p.pack(c.in, c.dictionary, Z_SYNC_FLUSH);
  std::string in = std::move(c.in);
  c.in = std::string();
  in.clear();
  std::lock_guard<std::mutex> l(m_);
  if (spare_.size() < kSpare) spare_.push_back(std::move(in));
}

void Deflater::stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void Deflater::work() {
  try {
    for (;;) {
      Piece* c = nullptr;
      {
        std::unique_lock<std::mutex> l(m_);
        wake_.wait(l, [this] { return done_ || taken_ < pieces_.size(); });
        if (taken_ >= pieces_.size()) return;
        c = pieces_[taken_++].get();
      }
      run(*c);
    }
  } catch (...) {
    error_ = std::current_exception();
  }
}

std::string packHead(const std::string& head) {
  Packer p;
  return p.pack(head, {}, Z_SYNC_FLUSH);
}

}  // namespace qm::html
