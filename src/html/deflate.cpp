// Raw deflate of the view's data: see deflate.h.
#include "html/deflate.h"

#include <libdeflate.h>

#include <system_error>
#include <utility>

#include "common/failure.h"

namespace qm::html {

// Level 1: on the views of large hierarchies (placements by the million,
// much alike; routed tiles by the hundred) it packs within a few percent of
// the higher levels, several times faster.
Packer::Packer() : c_(libdeflate_alloc_compressor(1)) {
  if (!c_) fatal("Out of memory. Aborting...\n");
}

Packer::~Packer() { libdeflate_free_compressor(c_); }

std::string Packer::pack(const std::string& in) {
  // Packed into room kept for the next piece, then copied at its size: the
  // streams kept until the end take no more than they need.
  scratch_.resize(libdeflate_deflate_compress_bound(c_, in.size()));
  const std::size_t n = libdeflate_deflate_compress(c_, in.data(), in.size(), scratch_.data(), scratch_.size());
  if (n == 0) fatal("Internal error: the view's data could not be compressed. Aborting...\n");
  return std::string(scratch_.data(), n);
}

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
  c->in = std::move(piece);
  if (!worker_.joinable()) {
    run(mine_, *c);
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

Packed Deflater::finish() {
  for (;;) {
    Piece* c = nullptr;
    {
      std::lock_guard<std::mutex> l(m_);
      if (taken_ < pieces_.size()) c = pieces_[taken_++].get();
    }
    if (!c) break;
    run(mine_, *c);
  }
  stop();
  if (error_) std::rethrow_exception(error_);
  Packed packed;
  std::size_t size = 0;
  for (const auto& c : pieces_) size += c->out.size();
  packed.bytes.reserve(size);
  for (const auto& c : pieces_) {
    packed.bytes += c->out;
    packed.sizes.push_back(c->out.size());
  }
  return packed;
}

void Deflater::run(Packer& p, Piece& c) {
  c.out = p.pack(c.in);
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
    Packer p;
    for (;;) {
      Piece* c = nullptr;
      {
        std::unique_lock<std::mutex> l(m_);
        wake_.wait(l, [this] { return done_ || taken_ < pieces_.size(); });
        if (taken_ >= pieces_.size()) return;
        c = pieces_[taken_++].get();
      }
      run(p, *c);
    }
  } catch (...) {
    error_ = std::current_exception();
  }
}

}  // namespace qm::html
