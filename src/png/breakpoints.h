// Sorted breakpoints, and where a value falls among them in about one step
// rather than a search: the span of the breakpoints is cut into equal
// buckets, and each bucket knows the breakpoints below its start. Built
// once, asked millions of times (the picture asks where each pixel edge
// falls within each small structure placed across one).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qm::png {

class Breakpoints {
 public:
  Breakpoints() = default;

  // `at`: ascending, without repeats, at most 65535 of them, all finite.
  explicit Breakpoints(std::vector<double> at) : at_(std::move(at)) {
    // Four buckets a breakpoint.
    const std::size_t n = 4 * at_.size();
    lo_ = at_.empty() ? 0 : at_.front();
    const double span = at_.empty() ? 0 : at_.back() - at_.front();
    inv_ = span > 0 ? static_cast<double>(n) / span : 0;
    first_.resize(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
      const double start = inv_ > 0 ? lo_ + static_cast<double>(j) / inv_ : lo_;
      first_[j] = static_cast<uint16_t>(std::lower_bound(at_.begin(), at_.end(), start) - at_.begin());
    }
  }

  const std::vector<double>& at() const { return at_; }
  std::size_t bytes() const { return at_.size() * sizeof(double) + first_.size() * sizeof(uint16_t); }

  // How many breakpoints lie below e (what std::lower_bound tells); false
  // where e is one of them, or NaN.
  bool below(double e, std::size_t* count) const {
    if (!(e == e)) return false;
    const double q = inv_ > 0 ? (e - lo_) * inv_ : 0;
    const double last = static_cast<double>(first_.size() - 1);
    const std::size_t j = q <= 0 ? 0 : q >= last ? first_.size() - 1 : static_cast<std::size_t>(q);
    // From the bucket's count, stepping down or up past the breakpoints
    // the rounding of its start may have put on the wrong side of e (the
    // answer does not depend on the buckets).
    std::size_t k = first_[j];
    while (k > 0 && !(at_[k - 1] < e)) --k;
    while (k < at_.size() && at_[k] < e) ++k;
    if (k < at_.size() && at_[k] == e) return false;
    *count = k;
    return true;
  }

 private:
  std::vector<double> at_;
  double lo_ = 0, inv_ = 0;       // the first breakpoint; buckets a unit
  std::vector<uint16_t> first_;   // by bucket, the breakpoints below its start
};

}  // namespace qm::png
