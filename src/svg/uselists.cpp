// Instance lists of the SVG drawing formatted aside: see uselists.h.
#include "svg/uselists.h"

#include <system_error>
#include <utility>

namespace qm::svg {

UseLists::UseLists(Out& file, Format format) : file_(file), format_(std::move(format)) {
  try {
    worker_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
  }
}

Out& UseLists::add(int32_t idx, std::vector<Ref> refs, bool lookUp) {
  auto job = std::make_unique<Job>();
  job->idx = idx;
  job->refs = std::move(refs);
  job->lookUp = lookUp;
  Out& tail = job->tail;
  bool wake = false;
  {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
    // The worker is woken for two lists at a time, and only then: lists
    // are short work, waking is not.
    wake = first_ + jobs_.size() - taken_ == 2;
  }
  if (wake) wake_.notify_all();
  // Help when the worker is behind, then write out what is complete.
  if (Job* j = take(4)) run(*j);
  writeDone(false);
  return tail;
}

void UseLists::finish() {
  while (Job* j = take(1)) run(*j);
  writeDone(true);
  stop();
  if (error_) std::rethrow_exception(error_);
}

UseLists::Job* UseLists::take(std::size_t waiting) {
  std::lock_guard lock(m_);
  if (first_ + jobs_.size() - taken_ < waiting) return nullptr;
  return jobs_[taken_++ - first_].get();
}

void UseLists::run(Job& j) {
  format_(j.list, j.idx, j.refs, j.lookUp);
  {
    std::lock_guard lock(m_);
    j.done = true;
  }
  wake_.notify_all();
}

void UseLists::writeDone(bool all) {
  std::unique_lock writing(write_, std::defer_lock);
  if (all)
    writing.lock();
  else if (!writing.try_lock())
    return;
  for (;;) {
    std::unique_ptr<Job> j;
    {
      std::unique_lock lock(m_);
      if (jobs_.empty() || (!all && jobs_.size() == 1)) return;
      if (all) wake_.wait(lock, [&] { return jobs_.front()->done; });
      if (!jobs_.front()->done) return;
      j = std::move(jobs_.front());
      jobs_.pop_front();
      ++first_;
    }
    file_.put(j->list.str());
    file_.put(j->tail.str());
  }
}

void UseLists::work() {
  for (;;) {
    Job* j = nullptr;
    {
      std::unique_lock lock(m_);
      wake_.wait(lock, [&] { return stop_ || taken_ < first_ + jobs_.size(); });
      if (stop_) return;
      j = jobs_[taken_++ - first_].get();
    }
    // Out of memory here: the writing thread fails in its place (a list
    // that failed counts as done, so that nobody waits for it; once
    // written out, a list is gone and is not touched again).
    try {
      run(*j);
    } catch (...) {
      fail(j);
      continue;
    }
    try {
      writeDone(false);
    } catch (...) {
      fail(nullptr);
    }
  }
}

void UseLists::fail(Job* j) {
  {
    std::lock_guard lock(m_);
    if (!error_) error_ = std::current_exception();
    if (j) j->done = true;
  }
  wake_.notify_all();
}

void UseLists::stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

}  // namespace qm::svg
