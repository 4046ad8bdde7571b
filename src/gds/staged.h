// How the reader gathers the elements of the structure being read before
// they go to the structure's own vectors.
#pragma once

#include <cstdint>
#include <iterator>
#include <new>
#include <vector>

#include "common/bigmem.h"
#include "gds/model.h"

namespace qm {

// The elements of one kind of the structure being read. While they are few
// they gather in a buffer that every structure reuses, and go to the
// structure's vector, sized exactly, when the structure ends: the store
// then holds no grown-out copies. Past a megabyte they go straight to the
// structure's vector, which grows as vectors do. `plain` always goes
// straight.
template <class T>
class Staged {
 public:
  // `most` bounds the elements the rest of the input can hold, 0 when
  // unknown: a structure that goes straight reserves that much address
  // space at once, and never grows (the pages it does not fill cost
  // nothing).
  void start(GDSstruct::Elements<T>& dest, bool plain, uint64_t most, Prefaulter* pf) {
    dest_ = &dest;
    buf_.clear();
    direct_ = plain;
    most_ = most;
    pf_ = pf;
  }
  std::size_t size() const { return direct_ ? dest_->size() : buf_.size(); }
  void push(T&& x) {
    if (direct_) {
      dest_->push_back(std::move(x));
      if (pf_) ahead_.at(*pf_, dest_->data() + dest_->size(), dest_->data() + dest_->capacity());
      return;
    }
    buf_.push_back(std::move(x));
    if (buf_.size() * sizeof(T) >= kDirect) {
      reserveAhead();
      move();
      std::vector<T>().swap(buf_);  // a structure this large may be the only one
      direct_ = true;
    }
  }
  void finish() {
    if (!direct_) {
      dest_->reserve(dest_->size() + buf_.size());
      move();
    }
  }

 private:
  void reserveAhead() {
    const std::size_t twice = buf_.size() * 2;
    if (most_ > twice && most_ < dest_->max_size()) {
      try {
        dest_->reserve(static_cast<std::size_t>(most_));
        return;
      } catch (const std::bad_alloc&) {
        // No such address space (a strict overcommit policy): grow as usual.
      }
    }
    dest_->reserve(twice);
  }
  void move() {
    dest_->insert(dest_->end(), std::make_move_iterator(buf_.begin()), std::make_move_iterator(buf_.end()));
    buf_.clear();
  }
  static constexpr std::size_t kDirect = std::size_t{1} << 20;
  std::vector<T> buf_;
  GDSstruct::Elements<T>* dest_ = nullptr;
  bool direct_ = false;
  uint64_t most_ = 0;
  Prefaulter* pf_ = nullptr;
  FillAhead ahead_;
};

}  // namespace qm
